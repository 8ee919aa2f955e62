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

#include "zorvel/platform/Classes.h"
#include "zorvel/protocol/Types.h"

namespace zorvel {

// A file offered by another user, through the server or a direct connection.
// Cleared before it is filled: what a path does not set reads 0 or empty.
struct TFTRequestRec {
    bool ViaServer = false; // false: it came over a direct connection
    uint32_t Cookie1 = 0;   // the server message cookie; 0 for direct requests
    uint32_t Cookie2 = 0;
    uint32_t UIN = 0;
    std::string Description;
    std::string FileName;
    uint32_t FileSize = 0;
    uint16_t Sequence = 0;
    uint16_t Port = 0; // the sender's transfer port; direct requests only
};

// The start of a file transfer. Nothing raises OnFTStart yet, so the record
// carries nothing so far.
struct TFTStartRec {};

// One entry of the contact list that the server stores for the account.
struct TServerListItem {
    uint32_t UIN = 0;
    std::string Nick; // UTF-8 as the server sends it, at most 255 bytes, cut between characters
    uint16_t ItemType = 0;
    uint16_t ItemID = 0;
    uint16_t GroupID = 0;
    std::string GroupName; // the same; empty when the group is unknown
};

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
using TOnFTRequest = TEvent<void(TObject* Sender, const TFTRequestRec& RequestRec)>;
using TOnUserInfoShort =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& NickName,
                       const std::string& FirstName, const std::string& LastName,
                       const std::string& Email, bool UserFound, bool AuthRequired)>;
using TOnFTInit =
    TEvent<void(TObject* Sender, uint32_t UIN, uint32_t FileCount, uint32_t TotalBytes,
                       uint32_t Speed, const std::string& NickName)>;
using TOnFTStart =
    TEvent<void(TObject* Sender, TFTStartRec& StartRec, const std::string& FileName,
                       uint32_t FileSize, uint32_t Speed)>;
using TOnFTFileData = TEvent<void(TObject* Sender, uint32_t UIN, const void* Data,
                                         uint32_t DataLen, bool LastPacket)>;

} // namespace zorvel
