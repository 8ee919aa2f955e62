// SPDX-License-Identifier: MIT
/// @file
/// The small object basics that the components stand on: a common root, the
/// component with owner, name and tag, and the string list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvel/platform/Event.h"

#include "zorvel/platform/Export.h"
#include "zorvel/platform/RareString.h"

namespace zorvel {

/// The root of every object that is passed as an event's Sender.
class ZORVEL_API TObject {
public:
    virtual ~TObject() = default; ///< Objects are destroyed through their root.
};

/// An event that tells only that something happened, and to whom.
using TNotifyEvent = TEvent<void(TObject* Sender)>;

/// A component has an owner, a name and a tag. The owner does not free it:
/// lifetimes are held by std::unique_ptr members.
class ZORVEL_API TComponent : public TObject {
public:
    /// Remembers owner (which may be null) for Owner(); nothing else.
    explicit TComponent(TComponent* owner = nullptr) : FOwner(owner) {}
    /// The owner given on construction, or null.
    TComponent* Owner() const { return FOwner; }
    /// A name for the program's own use; the library never reads it. It
    /// reads and assigns as a std::string, and is a pointer until set.
    TRareString Name;

private:
    TComponent* FOwner;

public:
    // Last, so that a derived class's first narrow member takes the
    // padding after it.
    /// A number for the program's own use; the library never reads it.
    int32_t Tag = 0;
};

/// An ordered list of byte strings; "name=value" lines serve as a small map.
class ZORVEL_API TStrings : public TObject {
public:
    /// The number of lines.
    int Count() const { return static_cast<int>(FItems.size()); }
    /// Line index, from 0 to Count() - 1 (unchecked).
    ///@{
    const std::string& operator[](int index) const { return FItems[static_cast<size_t>(index)]; }
    std::string& operator[](int index) { return FItems[static_cast<size_t>(index)]; }
    ///@}
    /// Appends s as the last line and returns its index.
    int Add(const std::string& s);
    /// Removes every line.
    void Clear() { FItems.clear(); }
    /// Removes line index; an index out of range does nothing.
    void Delete(int index);
    /// Replaces the lines with a copy of other's.
    void Assign(const TStrings& other) { FItems = other.FItems; }
    /// Index of the first line equal to s, or -1.
    int IndexOf(const std::string& s) const;
    /// Index of the first line "name=...", or -1.
    int IndexOfName(const std::string& name) const;
    /// The part before the first '=' of line index ("" when it has none).
    std::string Names(int index) const;
    /// The text after "name=" of the first such line ("" when there is none).
    std::string Values(const std::string& name) const;
    /// Sets the value of "name=..."; an empty value deletes the line.
    void SetValue(const std::string& name, const std::string& value);

    /// The lines in order, for range-for.
    ///@{
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    ///@}

private:
    std::vector<std::string> FItems;
};

/// The string list that settings and events hold (a TStrings by another name).
class ZORVEL_API TStringList : public TStrings {};

} // namespace zorvel
