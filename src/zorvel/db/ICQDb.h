// SPDX-License-Identifier: MIT
/// @file
/// The contact database reader: meant to read a local contact and message
/// database of another client. Only its shell exists so far: its settings and
/// events are in place, it holds two file handles that stay closed, and it
/// reads nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

/// The kind of database a TICQDb would read.
enum TDbType : uint8_t {
    DB_ICQ,     ///< the index and data files of the network's own client
    DB_MIRANDA, ///< a Miranda database
};

/// @name The reader's event types
/// Each receives the reader as Sender. No reader raises them yet: see TICQDb.
///@{
/// Progress: how far the parsing got.
using TOnDbProgress = std::function<void(TObject* Sender, uint8_t Progress)>;
/// A contact (UIN as decimal text, nick name) found in the database.
using TOnDbContactFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& NickName)>;
/// The database owner's own account (UIN as decimal text, nick name).
using TOnDbSelfInfoFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& NickName)>;
/// A stored message with that contact, and whether it was received.
using TOnDbMessageFound = std::function<void(TObject* Sender, const std::string& UIN,
                                             const std::string& Msg, bool Incoming)>;
/// A stored URL message with that contact, and whether it was received.
using TOnDbURLFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& Description,
                       const std::string& URL, bool Incoming)>;
/// A stored message of another type (MsgType as the network numbers them).
using TOnDbAdvMessageFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& Msg,
                       uint16_t MsgType, bool Incoming)>;
/// The reader could not read or parse; ErrorMsg says why.
using TOnDbError = std::function<void(TObject* Sender, const std::string& ErrorMsg)>;
///@}

/// The reader of a local contact and message database (see the file). It
/// keeps its settings and events but reads nothing, so none of its events is
/// ever raised in this release; a program may assign them all the same.
class ZORVEL_API TICQDb : public TComponent {
public:
    /// Marks both handles closed.
    explicit TICQDb(TComponent* Owner = nullptr);
    /// Closes whichever handle is open.
    ~TICQDb() override;
    TICQDb(const TICQDb&) = delete;
    TICQDb& operator=(const TICQDb&) = delete;

    std::string IdxFile;     ///< the path of the index file
    std::string DatFile;     ///< the path of the data file
    TDbType DbType = DB_ICQ; ///< the kind of database the files hold
    uint32_t DbVersion = 0;  ///< the format version of the files; 0: not known

    /// The events a reading would raise, in this order: started, then
    /// progress and what was found, then finished (or an error). None is
    /// raised in this release.
    ///@{
    TNotifyEvent OnParsingStarted;
    TNotifyEvent OnParsingFinished;
    TOnDbProgress OnProgress;
    TOnDbContactFound OnContactFound;
    TOnDbSelfInfoFound OnSelfInfoFound;
    TOnDbMessageFound OnMessageFound;
    TOnDbURLFound OnURLFound;
    TOnDbAdvMessageFound OnAdvMessageFound;
    TOnDbError OnError;
    ///@}

    /// Descriptors of the index and data files; -1 while closed.
    ///@{
    int IdxHandle() const { return FIdxHandle; }
    int DatHandle() const { return FDatHandle; }
    ///@}

private:
    int FIdxHandle;
    int FDatHandle;
};

} // namespace zorvel
