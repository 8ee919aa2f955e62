// SPDX-License-Identifier: MIT
// Settings and lists that most programs never fill, each one pointer wide
// until it is first written: a client that uses no proxy, no away message
// and no privacy lists pays for none of them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zorvel/platform/Classes.h"

namespace zorvel {

// The value behind a rare member: made on the first write, read as an empty
// T before it. Copies copy the value.
template <class T> class TRare {
public:
    TRare() = default;
    TRare(const TRare& other) : FValue(other.FValue ? std::make_unique<T>(*other.FValue) : nullptr) {}
    TRare(TRare&&) noexcept = default;
    TRare& operator=(const TRare& other) {
        if (this != &other) {
            if (other.FValue)
                Make() = *other.FValue;
            else
                FValue.reset();
        }
        return *this;
    }
    TRare& operator=(TRare&&) noexcept = default;

    const T& Get() const { return FValue ? *FValue : Empty(); }
    // The value to write, made now if it was not.
    T& Make() {
        if (!FValue) FValue = std::make_unique<T>();
        return *FValue;
    }
    bool Made() const { return FValue != nullptr; }
    // Back to one pointer: the value and its storage go.
    void Free() { FValue.reset(); }

private:
    static const T& Empty() {
        static const T empty{};
        return empty;
    }
    std::unique_ptr<T> FValue;
};

// A std::string setting that reads and assigns as one.
class TRareString : public TRare<std::string> {
public:
    TRareString() = default;
    TRareString(std::string_view s) { *this = s; }
    TRareString& operator=(std::string_view s) {
        if (s.empty())
            Free();
        else
            Make().assign(s);
        return *this;
    }
    TRareString& operator=(const std::string& s) { return *this = std::string_view(s); }
    TRareString& operator=(const char* s) { return *this = std::string_view(s); }
    template <class... TArgs> TRareString& assign(TArgs&&... args) {
        Make().assign(std::forward<TArgs>(args)...);
        return *this;
    }

    operator const std::string&() const { return Get(); }
    bool empty() const { return Get().empty(); }
    size_t size() const { return Get().size(); }
    const char* c_str() const { return Get().c_str(); }
    const char* data() const { return Get().data(); }
    void clear() { Free(); }
    friend bool operator==(const TRareString& a, std::string_view b) { return a.Get() == b; }
};

// A string list that reads and changes as a TStringList.
class TRareList : public TRare<TStringList> {
public:
    operator const TStringList&() const { return Get(); }
    operator TStringList&() { return Make(); }

    int Count() const { return Get().Count(); }
    const std::string& operator[](int index) const { return Get()[index]; }
    std::string& operator[](int index) { return Make()[index]; }
    int Add(const std::string& s) { return Make().Add(s); }
    void Clear() { Free(); }
    void Delete(int index) { Make().Delete(index); }
    void Assign(const TStrings& other) {
        if (other.Count() == 0)
            Free();
        else
            Make().Assign(other);
    }
    int IndexOf(const std::string& s) const { return Get().IndexOf(s); }
    int IndexOfName(const std::string& name) const { return Get().IndexOfName(name); }
    std::string Names(int index) const { return Get().Names(index); }
    std::string Values(const std::string& name) const { return Get().Values(name); }
    void SetValue(const std::string& name, const std::string& value) { Make().SetValue(name, value); }
    auto begin() const { return Get().begin(); }
    auto end() const { return Get().end(); }
};

} // namespace zorvel
