// SPDX-License-Identifier: MIT
// The records and event types through which TICQClient reports what the
// network tells it. Every event's first parameter is the reporting client.
//
// A list handed to an event arrives as a std::unique_ptr: it belongs to the
// handler from then on, and is freed when the handler lets it go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorvel/direct/FileTransferEvents.h"
#include "zorvel/platform/Classes.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/SocketEvents.h"

namespace zorvel {

// Which of the account's own details a change request was about.
enum TInfoType : uint8_t { INFO_GENERAL, INFO_MORE, INFO_ABOUT, INFO_PASSWORD };

// One entry of the contact list that the server stores for the account.
struct TServerListItem {
    uint32_t UIN = 0;
    std::string Nick; // UTF-8 as the server sends it, at most 255 bytes, cut between characters
    uint16_t ItemType = 0;
    uint16_t ItemID = 0;
    uint16_t GroupID = 0;
    std::string GroupName; // the same; empty when the group is unknown
    /// The item carries TLV 0x0066: added before the contact authorized us.
    bool AwaitingAuth = false;
};

/// Which edit of the stored list an OnServerContactChange reports.
enum TServerEdit : uint8_t { seAdd, seRename, seRemove };

// The stored list, in the order the server sent its items.
using TServerList = std::vector<TServerListItem>;

using TOnMsgProc =
    TEvent<void(TObject* Sender, const std::string& Msg, const std::string& UIN)>;
using TOnURLProc = TEvent<void(TObject* Sender, const std::string& Description,
                                      const std::string& URL, const std::string& UIN)>;
using TOnStatusChange =
    TEvent<void(TObject* Sender, const std::string& UIN, uint32_t Status)>;
using TOnOnlineInfo = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t Port,
                                         const std::string& InternalIP,
                                         const std::string& ExternalIP, uint8_t ProtoVer)>;
using TOnUserEvent = TEvent<void(TObject* Sender, const std::string& UIN)>;
// A message sent with SendMessage that the server refused to deliver: to UIN,
// with the server's error code.
using TOnMsgNotDelivered =
    TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ErrorCode)>;
using TOnUserGeneralInfo = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& NickName,
    const std::string& FirstName, const std::string& LastName, const std::string& Email,
    const std::string& City, const std::string& State, const std::string& Phone,
    const std::string& Fax, const std::string& Street, const std::string& Cellular,
    const std::string& Zip, const std::string& Country, uint8_t TimeZone, bool PublishEmail)>;
using TOnUserWorkInfo = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& WCity, const std::string& WState,
    const std::string& WPhone, const std::string& WFax, const std::string& FAddress,
    const std::string& WZip, const std::string& WCountry, const std::string& WCompany,
    const std::string& WDepartment, const std::string& WPosition, const std::string& WOccupation,
    const std::string& WHomePage)>;
using TOnUserInfoMore = TEvent<void(
    TObject* Sender, const std::string& UIN, uint16_t Age, uint8_t Gender,
    const std::string& HomePage, uint16_t BirthYear, uint16_t BirthMonth, uint16_t BirthDay,
    const std::string& Lang1, const std::string& Lang2, const std::string& Lang3)>;
using TOnUserInfoAbout =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& About)>;
using TOnUserInfoInterests = TEvent<void(TObject* Sender, const std::string& UIN,
                                                std::unique_ptr<TStringList> Interests)>;
using TOnUserInfoMoreEmails = TEvent<void(TObject* Sender, const std::string& UIN,
                                                 std::unique_ptr<TStringList> Emails)>;
using TOnUserInfoBackground =
    TEvent<void(TObject* Sender, const std::string& UIN, std::unique_ptr<TStringList> Pasts,
                       std::unique_ptr<TStringList> Affiliations)>;
using TOnUserFound = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& Nick, const std::string& FirstName,
    const std::string& LastName, const std::string& Email, uint16_t Status, uint8_t Gender,
    uint8_t Age, bool SearchComplete, bool Authorize)>;
using TOnServerListRecv =
    TEvent<void(TObject* Sender, std::unique_ptr<TServerList> SrvContactList)>;
using TOnAdvMsgAck = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ID,
                                        uint8_t AcceptType, const std::string& AcceptMsg)>;
using TOnAutoMsgResponse = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ID,
                                              uint8_t RespStatus, const std::string& Msg)>;
using TOnContactListRecv = TEvent<void(TObject* Sender, const std::string& UIN,
                                              std::unique_ptr<TStringList> ContactList)>;
using TOnContactListReq =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& Reason)>;
using TOnAuthRequest =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& Reason)>;
using TOnDirectPktAck = TEvent<void(TObject* Sender, uint16_t ID)>;
using TOnSMSAck =
    TEvent<void(TObject* Sender, const std::string& Source, const std::string& Network,
                       const std::string& MsgId, bool Deliverable)>;
using TOnSMSReply =
    TEvent<void(TObject* Sender, const std::string& Source, const std::string& SmsSender,
                       const std::string& Time, const std::string& Text)>;
using TOnInfoChanged = TEvent<void(TObject* Sender, TInfoType InfoType, bool ChangedOk)>;
using TOnAuthResponse = TEvent<void(TObject* Sender, const std::string& UIN, bool Granted,
                                           const std::string& Reason)>;
using TOnChangeResponse = TEvent<void(TObject* Sender, uint16_t ErrorCode)>;
/// The server's answer to AddServerContact, RenameServerContact or
/// RemoveServerContact for UIN: ErrorCode 0 done, 2 not found, 3 already in
/// the list, 14 authorization required, 10 anything else.
using TOnServerContactChange = TEvent<void(TObject* Sender, TServerEdit Edit,
                                           const std::string& UIN, uint16_t ErrorCode)>;
using TOnUserInfoShort =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& NickName,
                       const std::string& FirstName, const std::string& LastName,
                       const std::string& Email, bool UserFound, bool AuthRequired)>;

} // namespace zorvel
