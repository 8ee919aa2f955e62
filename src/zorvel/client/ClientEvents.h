// SPDX-License-Identifier: MIT
/// @file
/// The records and event types through which TICQClient reports what the
/// network tells it. Every event's first parameter, Sender, is the reporting
/// client. UINs arrive as decimal text, as the server sends them; every other
/// text is UTF-8.
///
/// A list handed to an event arrives as a std::unique_ptr: it belongs to the
/// handler from then on, and is freed when the handler lets it go (or at
/// once, when no handler is assigned). Texts and records passed by reference
/// live for the call only.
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

/// Which of the account's own details a change confirmation is about.
enum TInfoType : uint8_t {
    INFO_GENERAL,  ///< the general details (names, address, e-mail)
    INFO_MORE,     ///< the further details (age, gender, home page, languages)
    INFO_ABOUT,    ///< the about text
    INFO_PASSWORD, ///< the password
};

/// One entry of the contact list that the server stores for the account.
struct TServerListItem {
    uint32_t UIN = 0;  ///< the entry's name read as a UIN (0 when it is none)
    std::string Nick;  ///< UTF-8 as the server sends it, at most 255 bytes, cut between characters
    uint16_t ItemType = 0; ///< 0 a contact, 2 permitted, 3 denied, 14 ignored
    uint16_t ItemID = 0;   ///< the server's number for the entry
    uint16_t GroupID = 0;  ///< the group it belongs to (0: none)
    std::string GroupName; ///< as Nick; empty when the group is unknown
    /// The item carries TLV 0x0066: added before the contact authorized us.
    bool AwaitingAuth = false;
};

/// Which edit of the stored list an OnServerContactChange reports.
enum TServerEdit : uint8_t {
    seAdd,    ///< AddServerContact
    seRename, ///< RenameServerContact
    seRemove, ///< RemoveServerContact
};

/// The stored list, in the order the server sent its items.
using TServerList = std::vector<TServerListItem>;

/// A text message: Msg from UIN.
using TOnMsgProc =
    TEvent<void(TObject* Sender, const std::string& Msg, const std::string& UIN)>;
/// A URL message: Description and URL from UIN.
using TOnURLProc = TEvent<void(TObject* Sender, const std::string& Description,
                                      const std::string& URL, const std::string& UIN)>;
/// A contact's status: UIN and its 32-bit status word (flags in the high
/// half, the status proper in the low half; StatusToStr names it).
using TOnStatusChange =
    TEvent<void(TObject* Sender, const std::string& UIN, uint32_t Status)>;
/// What a contact's client announced about its direct connections: its
/// listening Port, its addresses in dotted form (0.0.0.0 when not given) and
/// its peer protocol version.
using TOnOnlineInfo = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t Port,
                                         const std::string& InternalIP,
                                         const std::string& ExternalIP, uint8_t ProtoVer)>;
/// Something about one user, named by UIN.
using TOnUserEvent = TEvent<void(TObject* Sender, const std::string& UIN)>;
/// A message sent with SendMessage that the server refused to deliver: to UIN,
/// with the server's error code.
using TOnMsgNotDelivered =
    TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ErrorCode)>;
/// The server took a message of SendMessage that asked it to confirm
/// (AskServerAck): to UIN, with the ID SendMessage returned for it.
using TOnMsgAccepted =
    TEvent<void(TObject* Sender, const std::string& UIN, uint32_t MessageID)>;
/// @name Directory replies
/// Answers of the information service. In the details events UIN names the
/// user that the answered request was for (RequestInfo, RequestShortInfo);
/// it is empty for an answer to no request of this login. Codes arrive as
/// the English names of the reference tables (Tables.h).
///@{
/// The general details, in the order they travel; TimeZone as sent,
/// PublishEmail whether the user lets the address be shown.
using TOnUserGeneralInfo = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& NickName,
    const std::string& FirstName, const std::string& LastName, const std::string& Email,
    const std::string& City, const std::string& State, const std::string& Phone,
    const std::string& Fax, const std::string& Street, const std::string& Cellular,
    const std::string& Zip, const std::string& Country, uint8_t TimeZone, bool PublishEmail)>;
/// The work details; WCountry and WOccupation by name.
using TOnUserWorkInfo = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& WCity, const std::string& WState,
    const std::string& WPhone, const std::string& WFax, const std::string& FAddress,
    const std::string& WZip, const std::string& WCountry, const std::string& WCompany,
    const std::string& WDepartment, const std::string& WPosition, const std::string& WOccupation,
    const std::string& WHomePage)>;
/// The further details: Age, Gender as sent, the birth date in numbers,
/// three languages by name.
using TOnUserInfoMore = TEvent<void(
    TObject* Sender, const std::string& UIN, uint16_t Age, uint8_t Gender,
    const std::string& HomePage, uint16_t BirthYear, uint16_t BirthMonth, uint16_t BirthDay,
    const std::string& Lang1, const std::string& Lang2, const std::string& Lang3)>;
/// The about text.
using TOnUserInfoAbout =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& About)>;
/// The interests, one "name=text" line each (the handler's list).
using TOnUserInfoInterests = TEvent<void(TObject* Sender, const std::string& UIN,
                                                std::unique_ptr<TStringList> Interests)>;
/// Further e-mail addresses, one per line (the handler's list).
using TOnUserInfoMoreEmails = TEvent<void(TObject* Sender, const std::string& UIN,
                                                 std::unique_ptr<TStringList> Emails)>;
/// Past and present affiliations, "name=text" lines (the handler's lists).
using TOnUserInfoBackground =
    TEvent<void(TObject* Sender, const std::string& UIN, std::unique_ptr<TStringList> Pasts,
                       std::unique_ptr<TStringList> Affiliations)>;
/// One search result, UIN that of the user found. SearchComplete: the last
/// result of the search; Authorize: the user lets anyone list them without
/// asking.
using TOnUserFound = TEvent<void(
    TObject* Sender, const std::string& UIN, const std::string& Nick, const std::string& FirstName,
    const std::string& LastName, const std::string& Email, uint16_t Status, uint8_t Gender,
    uint8_t Age, bool SearchComplete, bool Authorize)>;
/// The short details. UserFound false: the user is unknown, and the texts
/// are empty; AuthRequired: listing the user needs their authorization.
using TOnUserInfoShort =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& NickName,
                       const std::string& FirstName, const std::string& LastName,
                       const std::string& Email, bool UserFound, bool AuthRequired)>;
///@}
/// One part of the stored contact list (the handler's list; see
/// TICQClient::OnServerListRecv).
using TOnServerListRecv =
    TEvent<void(TObject* Sender, std::unique_ptr<TServerList> SrvContactList)>;
/// A contact's client answered a message of the server's channel 2: UIN, the
/// message's ID (taken from its cookie), AcceptType the status word of
/// the answer (0 accepted; 4, 9, 10, 12 or 14 the contact's state), and
/// AcceptMsg the text given with any status but 0 (empty for 0).
using TOnAdvMsgAck = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ID,
                                        uint8_t AcceptType, const std::string& AcceptMsg)>;
/// A contact's client answered a request for its away message: UIN, the
/// request's ID, RespStatus the message type asked for, and the message.
using TOnAutoMsgResponse = TEvent<void(TObject* Sender, const std::string& UIN, uint16_t ID,
                                              uint8_t RespStatus, const std::string& Msg)>;
/// A contact list sent by UIN: "UIN=nickname" lines (the handler's list).
using TOnContactListRecv = TEvent<void(TObject* Sender, const std::string& UIN,
                                              std::unique_ptr<TStringList> ContactList)>;
/// UIN asks for our contact list, giving Reason.
using TOnContactListReq =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& Reason)>;
/// UIN asks for the right to list us, giving Reason.
using TOnAuthRequest =
    TEvent<void(TObject* Sender, const std::string& UIN, const std::string& Reason)>;
/// A peer acknowledged the direct message with this ID (SendDirectMessage's result).
using TOnDirectPktAck = TEvent<void(TObject* Sender, uint16_t ID)>;
/// An SMS delivery report: the values of its "source", "network" and
/// "message_id" elements, and whether its "deliverable" element says "Yes".
using TOnSMSAck =
    TEvent<void(TObject* Sender, const std::string& Source, const std::string& Network,
                       const std::string& MsgId, bool Deliverable)>;
/// An SMS answer relayed by the server: the values of its "source",
/// "sender", "time" and "text" elements.
using TOnSMSReply =
    TEvent<void(TObject* Sender, const std::string& Source, const std::string& SmsSender,
                       const std::string& Time, const std::string& Text)>;
/// The server confirms a change of the account's details of InfoType;
/// ChangedOk tells whether the change was made.
using TOnInfoChanged = TEvent<void(TObject* Sender, TInfoType InfoType, bool ChangedOk)>;
/// UIN answered our authorization request: Granted, and a Reason when refused.
using TOnAuthResponse = TEvent<void(TObject* Sender, const std::string& UIN, bool Granted,
                                           const std::string& Reason)>;
/// The server's answer to a change of the stored list: ErrorCode 0 done,
/// 2 not found, 3 already there, 14 authorization needed; 10 for any other.
using TOnChangeResponse = TEvent<void(TObject* Sender, uint16_t ErrorCode)>;
/// The server's answer to AddServerContact, RenameServerContact or
/// RemoveServerContact for UIN: ErrorCode 0 done, 2 not found, 3 already in
/// the list, 14 authorization required, 10 anything else.
using TOnServerContactChange = TEvent<void(TObject* Sender, TServerEdit Edit,
                                           const std::string& UIN, uint16_t ErrorCode)>;

} // namespace zorvel
