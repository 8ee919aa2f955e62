// SPDX-License-Identifier: MIT
/// @file
/// A value made on its first write (TRare) and a text setting built on it
/// (TRareString): one pointer wide until written. Rare.h adds the list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zorvel {

/// The value behind a rare member: made on the first write, read as an empty
/// T before it. Copies copy the value.
template <class T> class TRare {
public:
    TRare() = default; ///< Nothing made: reads as an empty T.
    /// A copy of other's value, or nothing made when other has none.
    TRare(const TRare& other) : FValue(other.FValue ? std::make_unique<T>(*other.FValue) : nullptr) {}
    TRare(TRare&&) noexcept = default; ///< Takes other's value; other reads empty.
    /// Copies other's value, or frees this one's when other has none.
    TRare& operator=(const TRare& other) {
        if (this != &other) {
            if (other.FValue)
                Make() = *other.FValue;
            else
                FValue.reset();
        }
        return *this;
    }
    TRare& operator=(TRare&&) noexcept = default; ///< Takes other's value; other reads empty.

    /// The value, or a shared empty T while none is made.
    const T& Get() const { return FValue ? *FValue : Empty(); }
    /// The value to write, made now if it was not.
    T& Make() {
        if (!FValue) FValue = std::make_unique<T>();
        return *FValue;
    }
    /// Whether the value has been made (and not freed since).
    bool Made() const { return FValue != nullptr; }
    /// Back to one pointer: the value and its storage go.
    void Free() { FValue.reset(); }

private:
    static const T& Empty() {
        static const T empty{};
        return empty;
    }
    std::unique_ptr<T> FValue;
};

/// A std::string setting that reads and assigns as one. Assigning the empty
/// text frees the storage.
class TRareString : public TRare<std::string> {
public:
    TRareString() = default; ///< The empty text, nothing made.
    /// The text s (nothing made when it is empty).
    TRareString(std::string_view s) { *this = s; }
    /// Sets the text; the empty text frees the storage.
    ///@{
    TRareString& operator=(std::string_view s) {
        if (s.empty())
            Free();
        else
            Make().assign(s);
        return *this;
    }
    TRareString& operator=(const std::string& s) { return *this = std::string_view(s); }
    TRareString& operator=(const char* s) { return *this = std::string_view(s); }
    ///@}
    /// std::string::assign on the value (made first, even for an empty result).
    template <class... TArgs> TRareString& assign(TArgs&&... args) {
        Make().assign(std::forward<TArgs>(args)...);
        return *this;
    }

    /// The text, as a std::string.
    operator const std::string&() const { return Get(); }
    /// As std::string's members of the same name, on the text.
    ///@{
    bool empty() const { return Get().empty(); }
    size_t size() const { return Get().size(); }
    const char* c_str() const { return Get().c_str(); }
    const char* data() const { return Get().data(); }
    ///@}
    /// Empties the text and frees its storage.
    void clear() { Free(); }
    /// Compares the text with b (`!=` too).
    friend bool operator==(const TRareString& a, std::string_view b) { return a.Get() == b; }
};

} // namespace zorvel
