// SPDX-License-Identifier: MIT
// The contact database reader: meant to read a local contact and message
// database of another client. Only its shell exists so far: its settings and
// events are in place, it holds two file handles that stay closed, and it
// reads nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

enum TDbType : uint8_t { DB_ICQ, DB_MIRANDA };

using TOnDbProgress = std::function<void(TObject* Sender, uint8_t Progress)>;
using TOnDbContactFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& NickName)>;
using TOnDbSelfInfoFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& NickName)>;
using TOnDbMessageFound = std::function<void(TObject* Sender, const std::string& UIN,
                                             const std::string& Msg, bool Incoming)>;
using TOnDbURLFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& Description,
                       const std::string& URL, bool Incoming)>;
using TOnDbAdvMessageFound =
    std::function<void(TObject* Sender, const std::string& UIN, const std::string& Msg,
                       uint16_t MsgType, bool Incoming)>;
using TOnDbError = std::function<void(TObject* Sender, const std::string& ErrorMsg)>;

class ZORVEL_API TICQDb : public TComponent {
public:
    // Marks both handles closed.
    explicit TICQDb(TComponent* Owner = nullptr);
    // Closes whichever handle is open.
    ~TICQDb() override;
    TICQDb(const TICQDb&) = delete;
    TICQDb& operator=(const TICQDb&) = delete;

    std::string IdxFile;
    std::string DatFile;
    TDbType DbType = DB_ICQ;
    uint32_t DbVersion = 0;

    TNotifyEvent OnParsingStarted;
    TNotifyEvent OnParsingFinished;
    TOnDbProgress OnProgress;
    TOnDbContactFound OnContactFound;
    TOnDbSelfInfoFound OnSelfInfoFound;
    TOnDbMessageFound OnMessageFound;
    TOnDbURLFound OnURLFound;
    TOnDbAdvMessageFound OnAdvMessageFound;
    TOnDbError OnError;

    // Descriptors of the index and data files; -1 while closed.
    int IdxHandle() const { return FIdxHandle; }
    int DatHandle() const { return FDatHandle; }

private:
    int FIdxHandle;
    int FDatHandle;
};

} // namespace zorvel
