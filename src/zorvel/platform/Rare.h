// SPDX-License-Identifier: MIT
/// @file
/// Settings and lists that most programs never fill, each one pointer wide
/// until it is first written: a client that uses no proxy, no away message
/// and no privacy lists pays for none of them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/RareString.h"

namespace zorvel {

/// A string list that reads and changes as a TStringList. Reading makes
/// nothing; changing makes the list, and Clear or assigning an empty list frees it.
class TRareList : public TRare<TStringList> {
public:
    /// The list, to read.
    operator const TStringList&() const { return Get(); }
    /// The list, to change (made now if it was not).
    operator TStringList&() { return Make(); }

    /// As the TStringList member of the same name, on the list.
    ///@{
    int Count() const { return Get().Count(); }
    const std::string& operator[](int index) const { return Get()[index]; }
    std::string& operator[](int index) { return Make()[index]; }
    int Add(const std::string& s) { return Make().Add(s); }
    ///@}
    /// Removes every line and frees the list.
    void Clear() { Free(); }
    /// As the TStringList member of the same name, on the list.
    ///@{
    void Delete(int index) { Make().Delete(index); }
    ///@}
    /// Copies other's lines; an empty other frees the list.
    void Assign(const TStrings& other) {
        if (other.Count() == 0)
            Free();
        else
            Make().Assign(other);
    }
    /// As the TStringList member of the same name, on the list.
    ///@{
    int IndexOf(const std::string& s) const { return Get().IndexOf(s); }
    int IndexOfName(const std::string& name) const { return Get().IndexOfName(name); }
    std::string Names(int index) const { return Get().Names(index); }
    std::string Values(const std::string& name) const { return Get().Values(name); }
    void SetValue(const std::string& name, const std::string& value) { Make().SetValue(name, value); }
    auto begin() const { return Get().begin(); }
    auto end() const { return Get().end(); }
    ///@}
};

} // namespace zorvel
