// SPDX-License-Identifier: MIT
/// @file
/// The network client component: holds the account, server and proxy settings,
/// logs in through the login server to the main server and reports everything through events.
///
/// Settings are plain public members, read at each Login. Events are raised
/// only when assigned, always with the client as Sender; any handler may call
/// back into the client, log off or even destroy it.
///
/// What a client costs: one descriptor, and about 1.2 KiB of the process's
/// memory once logged in without a proxy and with DisableDirectConnections
/// (zorvel-load, 10,000 clients on one loop): the object (776 bytes: each
/// event is a byte, each rarely used setting or list a pointer until
/// written, the state of rare work one block made on first use, and its
/// connection and socket are part of it), the handlers assigned to it, and
/// a few records in the event loop. The login cookie goes when the
/// login ends. The kernel's socket buffers are not the process's. While they
/// last, a SOCKS negotiation adds a 262-byte reply area and a packet that
/// spans reads an area of its size; a direct-connection control
/// (DisableDirectConnections false) adds its listener, a second descriptor,
/// and its peers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "zorvel/client/ClientEvents.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"
#include "zorvel/platform/Rare.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/SocketEvents.h"

namespace zorvel {

/// The longest message text, in bytes on the wire, that a receiving client
/// reads whole: ASCII and code-page texts cost a byte per character, UTF-16
/// texts 2 bytes per character (4 for one past U+FFFF). The server
/// relays it in SNAC(4,7) with the sender's user information before the text:
/// at most 82 bytes from the SNAC header on (a 10-digit sender UIN), and a
/// client reads no byte past position ReadLimit (8100) of the packet. A longer
/// text would arrive cut.
constexpr size_t MaxMessageLen = ReadLimit + 1 - 82;
static_assert(MaxMessageLen == 8019);

/// How Login proves the password to the login server.
enum TLoginMethod : uint8_t {
    /// The challenge; the channel-1 request only when AllowLegacyLogin is set
    /// and the server refuses the challenge (SNAC(0x17,1), or a close before
    /// the key).
    lmAuto,
    /// The challenge only: a key from the server (SNAC(0x17,6)/(0x17,7)),
    /// answered with an MD5 hash over key and password (SNAC(0x17,2)). Nothing
    /// on the path learns the password.
    lmChallenge,
    /// The channel-1 request: the password XOR a public table, which anyone
    /// who sees one login can undo. For servers that know nothing else.
    lmLegacy,
};

class TDirectControl;
struct TListItem;
namespace detail {
struct TListEdits;
struct TClientRare;
// One recipient of a recent message, by the request ID its SNAC carried;
// the client keeps the last SentMessageSlots of them.
constexpr size_t SentMessageSlots = 256;
struct TSentMessage {
    uint32_t RequestID = 0;
    uint32_t UIN = 0;
};
}

/// The events of TICQClient, which it inherits (see the file for the rules
/// every event follows): each a one-byte TEventSlot, their handlers in one
/// table made when the first is assigned.
struct TICQClientEvents {
    /// The handlers assigned to the events below; reach them through the
    /// events.
    detail::TEventTable EventTable;

    /// @name Connection events
    ///@{
    /// The main server accepted the account: the client is logged in
    /// (LoggedIn()), the contacts and the status are announced, and the
    /// offline messages are asked for. Raised once per successful Login.
    TEventSlot<TNotifyEvent, 0> OnLogin;
    /// The login failed, or the connection ended: refused, lost, timed out,
    /// or closed by LogOff. A failed login raises it once, after the OnError
    /// that says why (LastError() keeps the reason); LogOff raises it with no
    /// OnError, twice when logged in (for the close, then for the log-off).
    /// The handler may Login again at once.
    TEventSlot<TNotifyEvent, 1> OnConnectionFailed;
    /// Something went wrong: ErrorType says what kind, ErrorMsg says what
    /// (never anything of the password). A failed login or a lost connection
    /// raises it before OnConnectionFailed; ERR_WARNING and ERR_INTERNAL
    /// (a request refused) leave the session as it is.
    TEventSlot<TOnError, 2> OnError;
    /// Every packet sent or received on a direct connection, length prefix
    /// included, message packets still scrambled.
    TEventSlot<TOnAdvPktParse, 3> OnPktDirectParse;
    ///@}

    /// @name Message events
    ///@{
    /// A text message from a contact, through the server or a direct connection.
    TEventSlot<TOnMsgProc, 4> OnMessageRecv;
    /// A URL message from a contact, through the server or a direct connection.
    TEventSlot<TOnURLProc, 5> OnURLRecv;
    /// A message the server kept while we were offline, delivered after
    /// login by the information service (OfflineSentAt() tells when it was
    /// sent; the client deletes them on the server once all have come) or as
    /// a plain message that carries its sending time (OfflineSentAt() is
    /// then not set).
    TEventSlot<TOnMsgProc, 6> OnOfflineMsgRecv;
    /// A URL message the server kept while we were offline, from the
    /// information service (OfflineSentAt() tells when it was sent).
    TEventSlot<TOnURLProc, 7> OnOfflineURLRecv;
    /// The server refused a message of SendMessage (after the OnError that
    /// gives its code), naming the recipient; RefusedMessageID(), inside the
    /// handler, names the message.
    TEventSlot<TOnMsgNotDelivered, 8> OnMessageNotDelivered;
    /// The end of an edit of the stored list (AddServerContact,
    /// RenameServerContact, RemoveServerContact), after the
    /// OnSSLChangeResponse of the server's answer.
    TEventSlot<TOnServerContactChange, 9> OnServerContactChange;
    /// The server confirmed a message of SendMessage sent with AskServerAck.
    TEventSlot<TOnMsgAccepted, 10> OnMessageAccepted;
    /// A contact's client answered a channel-2 message (see TOnAdvMsgAck).
    TEventSlot<TOnAdvMsgAck, 11> OnAdvancedMsgAck;
    /// A contact's client sent its away message, asked for by a channel-2 request.
    TEventSlot<TOnAutoMsgResponse, 12> OnAutoMsgResponse;
    /// A peer acknowledged a message of SendDirectMessage.
    TEventSlot<TOnDirectPktAck, 13> OnDirectPacketAck;
    /// A contact sent contacts, through the server or a direct connection.
    TEventSlot<TOnContactListRecv, 14> OnContactListRecv;
    /// A contact asks for our contacts, through the server or a direct connection.
    TEventSlot<TOnContactListReq, 15> OnContactListRequest;
    /// A contact offers a file (see TOnFTRequest).
    TEventSlot<TOnFTRequest, 16> OnFTRequest;
    /// A peer opened a file transfer on a direct connection (see TOnFTInit).
    TEventSlot<TOnFTInit, 17> OnFTInit;
    /// An SMS answer that the server relayed as a message.
    TEventSlot<TOnSMSReply, 18> OnSMSReply;
    ///@}

    /// @name Presence events
    ///@{
    /// A contact of ContactList is online, or changed its status; its direct
    /// connection details follow in OnOnlineInfo. A handler that destroys the
    /// client hears no OnOnlineInfo.
    TEventSlot<TOnStatusChange, 19> OnStatusChange;
    /// After OnStatusChange: the contact's direct-connection details.
    TEventSlot<TOnOnlineInfo, 20> OnOnlineInfo;
    /// A contact of ContactList went offline.
    TEventSlot<TOnUserEvent, 21> OnUserOffline;
    ///@}

    /// @name Stored list and authorization events
    ///@{
    /// One part of the stored contact list, asked for by RequestServerList.
    /// A long list comes in several parts, each raised as it arrives:
    /// ServerListContinues() is true while more follow, and a list in parts
    /// ends with a part for which it is false (possibly empty). The list is
    /// the handler's (FreeServerList gives it back); an empty stored list
    /// raises nothing.
    TEventSlot<TOnServerListRecv, 22> OnServerListRecv;
    /// The server's answer to a change of the stored list (see TOnChangeResponse).
    TEventSlot<TOnChangeResponse, 23> OnSSLChangeResponse;
    /// Another user asks for the right to list us; answered by SendAuthResponse
    /// (or at once with AutoGrantAuthorization). Unanswered by default.
    TEventSlot<TOnAuthRequest, 24> OnAuthRequest;
    /// A user answered our request to list them.
    TEventSlot<TOnAuthResponse, 25> OnAuthResponse;
    /// A user added us to their list.
    TEventSlot<TOnUserEvent, 26> OnAddedYou;
    ///@}

    /// @name Directory and account events
    /// Answers of the information service (see the types for the arguments).
    /// The details come for RequestInfo and RequestShortInfo; the client
    /// makes none of the other requests (searches, changes of our details,
    /// SMS, deleting the account) itself, so those arrive only when the
    /// server sends such an answer.
    ///@{
    TEventSlot<TOnUserGeneralInfo, 27> OnUserGeneralInfo;         ///< a user's general details
    TEventSlot<TOnUserWorkInfo, 28> OnUserWorkInfo;               ///< a user's work details
    TEventSlot<TOnUserInfoMore, 29> OnUserInfoMore;               ///< a user's further details
    TEventSlot<TOnUserInfoAbout, 30> OnUserInfoAbout;             ///< a user's about text
    TEventSlot<TOnUserInfoInterests, 31> OnUserInfoInterests;     ///< a user's interests
    TEventSlot<TOnUserInfoMoreEmails, 32> OnUserInfoMoreEmails;   ///< a user's further e-mail addresses
    TEventSlot<TOnUserInfoBackground, 33> OnUserInfoBackground;   ///< a user's background
    TEventSlot<TOnUserInfoShort, 34> OnUserInfoShort;             ///< a user's short details
    TEventSlot<TOnUserFound, 35> OnUserFound;                     ///< one search result
    TEventSlot<TNotifyEvent, 36> OnUserNotFound;                  ///< a search found nobody
    TEventSlot<TOnInfoChanged, 37> OnInfoChanged;                 ///< a change of our details was made, or not
    TEventSlot<TNotifyEvent, 38> OnAuthorizationChangedOk;        ///< our authorization setting was changed
    TEventSlot<TNotifyEvent, 39> OnUnregisterOk;                  ///< the account was deleted
    TEventSlot<TNotifyEvent, 40> OnUnregisterBadPassword;         ///< deleting the account: wrong password
    TEventSlot<TOnSMSAck, 41> OnSMSAck;                           ///< an SMS delivery report
    TEventSlot<TNotifyEvent, 42> OnSMSRefused;                    ///< an SMS was refused
    ///@}

    /// @name Registration events
    /// The outcome of RegisterNewUIN.
    ///@{
    TEventSlot<TOnUserEvent, 43> OnNewUINRegistered; ///< the new account's UIN
    TEventSlot<TNotifyEvent, 44> OnNewUINRefused;    ///< the registration server refused
    ///@}

    // Last of the slots: every packet looks at it, and here it shares a
    // cache line with the client's state.

    /// Every packet sent or received on the server connection, FLAP header
    /// included; the channel-1 login request among them carries the hidden
    /// password, which a dump must mask.
    TEventSlot<TOnAdvPktParse, 45> OnPktParse;
};
/// @cond
// Each slot finds its table from where it sits.
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnLogin);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnConnectionFailed);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnError);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnPktParse);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnPktDirectParse);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnMessageRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnURLRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnOfflineMsgRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnOfflineURLRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnMessageNotDelivered);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnServerContactChange);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnMessageAccepted);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAdvancedMsgAck);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAutoMsgResponse);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnDirectPacketAck);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnContactListRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnContactListRequest);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnFTRequest);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnFTInit);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnSMSReply);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnStatusChange);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnOnlineInfo);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserOffline);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnServerListRecv);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnSSLChangeResponse);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAuthRequest);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAuthResponse);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAddedYou);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserGeneralInfo);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserWorkInfo);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoMore);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoAbout);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoInterests);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoMoreEmails);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoBackground);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserInfoShort);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserFound);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUserNotFound);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnInfoChanged);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnAuthorizationChangedOk);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUnregisterOk);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnUnregisterBadPassword);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnSMSAck);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnSMSRefused);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnNewUINRegistered);
ZORVEL_EVENT_SLOT_AT(TICQClientEvents, OnNewUINRefused);
static_assert(std::is_standard_layout_v<TICQClientEvents>);
/// @endcond

/// One account's connection to the network: configure the settings, assign
/// the events wanted, then Login (see the file for the rules every event
/// follows). Everything runs on loop's thread; the loop must outlive the
/// client.
///
/// The settings are read at each Login (the proxy's and the server's also
/// when the login server redirects), so a change applies from the next one.
/// The proxy's texts, CodePage, AutoAwayMessage and the privacy lists read
/// and assign as std::string and TStringList; each is a pointer until it is
/// written.
class ZORVEL_API TICQClient : public TComponent, public TICQClientEvents {
public:
    /// An idle client on loop; Owner is kept as TComponent's.
    explicit TICQClient(TComponent* Owner = nullptr, TEventLoop& loop = TEventLoop::Main());
    /// Closes the connection and every direct connection without raising
    /// any event. A handler of this client may destroy it, even while it
    /// raises.
    ~TICQClient() override;
    TICQClient(const TICQClient&) = delete;
    TICQClient& operator=(const TICQClient&) = delete;

    // --- Settings (see the class) -------------------------------------------

    // The settings are declared so that they pack without holes: UIN in
    // the room after TComponent's Tag, the texts and lists, then the
    // numbers, then the flags.

    /// The account's UIN.
    uint32_t UIN = 0;

private:
    // What every message sent or received reads, right after the events
    // (which a received message reads too): a cache line or two, not one
    // at each end of the object.
    uint64_t FLastSendMs = 0;
    // The recipients of recent messages by the request ID their SNAC
    // carried, so that a refusal can name whom it was for. A ring: an entry
    // lives until the ID comes round again, long after any refusal. Made
    // with the first message sent; not in the rare block, as every message
    // writes it.
    static constexpr size_t SentMessageSlots = detail::SentMessageSlots;
    using TSentMessage = detail::TSentMessage;
    TRare<std::array<TSentMessage, SentMessageSlots>> FSentMessages;
    // Counts logins started and ended, so that a step of one login can tell
    // that a handler ended it and started the next.
    uint32_t FLoginRun = 0;
    uint32_t FLastMsgRequestID = 0;
    uint16_t FSeq = 0;
    bool FLoggedIn = false;
    // Where the login under way stands, from Login until OnLogin or its end.
    enum class TLoginStep : uint8_t {
        None,        // no login under way: idle, logged in or registering
        LoginServer, // until the login server names the main server
        Redirect,    // closing the login server's connection: the close expected
        MainServer,  // from the connection to the main server until OnLogin
    };
    TLoginStep FLoginStep = TLoginStep::None;

public:
    /// Any length for the challenge; at most 16 bytes for the channel-1
    /// request, which hides no more. No log or error text of the library
    /// holds it; only the channel-1 request carries it, hidden (OnPktParse).
    std::string Password;
    /// The login server: a host name or dotted IPv4 address (its port is ICQPort).
    std::string ICQServer;
    /// The dotted IPv4 address the server connection leaves from, bound
    /// before connecting; empty lets the system choose. A text that is no
    /// such address, or one this machine does not have, fails the connect.
    TRareString LocalAddress;
    /// The contacts whose presence the login asks for: UINs, one per line in
    /// decimal. Assigning copies the lines; AddContact adds one. Only these
    /// contacts get a direct connection opened to them.
    TRareList ContactList;
    /// The privacy lists, UINs one per line: VisibleList is sent when the
    /// status is invisible (who may see us), InvisibleList with any other
    /// status (who may not), at login and at each SetStatus.
    ///@{
    TRareList VisibleList;
    TRareList InvisibleList;
    ///@}
    /// The text sent to a contact whose client asks for our away message.
    TRareString AutoAwayMessage;
    /// The proxy to reach the servers through (see TProxySock and ProxyType):
    /// its host, the SOCKS4 user id or SOCKS5 user name, the SOCKS5 password.
    ///@{
    TRareString ProxyHost;
    TRareString ProxyUserID;
    TRareString ProxyPass;
    ///@}
    /// With UseTLS: the PEM certificates the servers' certificates must be
    /// signed by (empty: the system's store), or the SHA-256 of the one server
    /// certificate accepted (see UseTLS).
    ///@{
    TRareString TLSCAFile;
    TRareString TLSPinnedSHA256;
    ///@}
    /// (Last of the texts: every message reads it with the flags below.)
    /// The legacy code page of the wire, the single-byte set of the network's
    /// older peers: texts without a label that are not UTF-8 are read in it,
    /// and EightBitMessages writes it. Empty: ZORVEL_CHARSET, or Windows-1251.
    /// Every text the client hands over or takes is UTF-8 all the same.
    TRareString CodePage;
    /// Seconds after the last packet sent when logged in, at which a
    /// keep-alive goes out, so that a connection idle on our side still shows
    /// the server (and anything between) that it lives; 0 sends none.
    uint32_t KeepAliveInterval = 60;
    /// The login server's port (its host is ICQServer).
    uint16_t ICQPort = 0;
    /// The proxy's port.
    uint16_t ProxyPort = 0;
    /// Where each login's direct-connection listener starts looking for a free
    /// port; 0 lets the system pick one (what tests that run side by side use).
    uint16_t DirectFirstPort = 3000;
    /// The proxy kind (P_NONE: none). With a proxy no direct-connection
    /// listener is opened, as nobody could reach it.
    TProxyType ProxyType = P_NONE;
    /// Let the proxy look the servers' names up (see TProxySock).
    bool ProxyResolve = false;
    /// Authenticate to the proxy with ProxyUserID (and ProxyPass for SOCKS5).
    bool ProxyAuth = false;
    /// No listener and no peer connections: contacts' direct-connection
    /// details are ignored, and the status announces none.
    bool DisableDirectConnections = false;
    /// Reduces rich-text (`{\rtf1`) messages, offline ones too, to their plain text.
    bool ConvertToPlaintext = false;
    /// A message text that is not ASCII goes as UTF-16 (character set 2),
    /// which every modern client reads; on, one that fits the code page goes
    /// in it (character set 3) instead, for peers that read nothing else.
    bool EightBitMessages = false;
    /// Seconds allowed for a login, from Login until OnLogin, through the
    /// redirection to the main server; 0 means no limit.
    uint8_t ConnectionTimeout = 0;
    /// Grants every authorization request at once, before OnAuthRequest
    /// reports it. Off by default: the user decides, through SendAuthResponse.
    bool AutoGrantAuthorization = false;
    /// How the password is proved; see TLoginMethod.
    TLoginMethod LoginMethod = lmAuto;
    /// Lets lmAuto fall back, once per Login, to the channel-1 request on a
    /// new connection. Off by default: that request gives the password away.
    bool AllowLegacyLogin = false;
    /// TLS to the login and the main server (after the proxy's answer, when
    /// there is one). The certificate must be valid for the host name dialled
    /// (ICQServer, then the main server's host from the redirection), signed
    /// by TLSCAFile's certificates (empty: the system's store), unless
    /// TLSPinnedSHA256 names it: the SHA-256 of the server certificate (DER),
    /// in hex, colons allowed, which is then the only certificate accepted.
    /// A server that fails the check gets nothing: OnError says why,
    /// OnConnectionFailed follows.
    bool UseTLS = false;
    /// Messages of SendMessage ask the server to confirm that it took them
    /// (for the recipient or for its offline store): OnMessageAccepted. Off,
    /// the server confirms nothing and only a refusal is heard of.
    bool AskServerAck = false;


    /// @name Limits on the server connection once logged in
    /// Each of the times ends the session with OnError (ERR_CONNTIMEOUT,
    /// "Connection timed out") and OnConnectionFailed: a server that stopped
    /// reading, that started a packet and never finished it, or that fell silent.
    ///@{

    /// Past this many bytes waiting to be sent, requests are refused with
    /// OnError (ERR_INTERNAL, "Server is not reading: message not sent") and
    /// nothing is queued.
    static constexpr size_t MaxQueuedBytes = size_t{4} << 20;
    /// Waiting bytes that the server takes none of for this long.
    static constexpr uint32_t DrainTimeMs = 60000;
    /// A packet begun and not complete after this long.
    static constexpr uint32_t PacketTimeMs = 60000;
    /// Not a byte from the server for this long.
    static constexpr uint32_t SilenceTimeMs = 180000;
    ///@}

    /// @name Operations
    /// Each may be called from any handler of this client. Those that send
    /// act only while logged in (LoggedIn()) and do nothing otherwise; a
    /// request that does not fit a packet, or one made while the server
    /// reads nothing (MaxQueuedBytes), is refused with OnError (ERR_INTERNAL).
    ///@{

    /// Connects to ICQServer:ICQPort and logs in with Status, as LoginMethod
    /// says. For lmLegacy a password longer than 16 bytes is refused before
    /// anything is sent. Every login ends in
    /// OnLogin or in one OnConnectionFailed, after the OnError that says why:
    /// a connection closed, reset or faulty before OnLogin included. The login
    /// server's close after it named the main server is the one close expected.
    void Login(uint32_t Status);
    /// Connects to the login server and asks for a new UIN with Password;
    /// OnNewUINRegistered or OnNewUINRefused tells the outcome.
    void RegisterNewUIN(const std::string& Password);
    /// Closes the connection; OnConnectionFailed follows (twice when logged in).
    void LogOff();
    /// Sends Msg to UIN through the server (message channel 1). Msg is UTF-8;
    /// it goes as EncodeMessage (WireText.h) writes it with EightBitMessages
    /// and CodePage. A message whose wire form is longer than MaxMessageLen
    /// bytes is refused with ERR_INTERNAL and nothing is sent. A refusal
    /// comes back as OnMessageNotDelivered; with AskServerAck the server's
    /// confirmation as OnMessageAccepted. Returns the message's ID (1, 2,
    /// 3... per client, wrapping past 2^32 - 1 to 1), which both name again;
    /// 0 when nothing was sent.
    uint32_t SendMessage(uint32_t UIN, const std::string& Msg);
    /// Ask the directory for UIN's details: RequestInfo for everything it
    /// holds (OnUserGeneralInfo, OnUserWorkInfo, OnUserInfoMore,
    /// OnUserInfoAbout, OnUserInfoMoreEmails, OnUserInfoInterests,
    /// OnUserInfoBackground, as far as the server answers), RequestShortInfo
    /// for OnUserInfoShort. Each event names UIN. Only while logged in.
    ///@{
    void RequestInfo(uint32_t UIN);
    void RequestShortInfo(uint32_t UIN);
    ///@}
    /// Asks for the stored contact list; it arrives through OnServerListRecv.
    void RequestServerList();
    /// Sends a keep-alive packet now (KeepAliveInterval sends them by itself).
    void SendKeepAlive();
    /// Asks the server to report UINText's presence from now on (one SNAC(3,4)
    /// with the line as it stands), for a contact added to ContactList while
    /// logged in; the login announces ContactList by itself.
    void AnnounceContact(const std::string& UINText);
    /// Sends Msg over a direct connection to UIN whose handshake has
    /// completed, and returns the message's ID (1, 2, 3... per client; 0 is
    /// never used); OnDirectPacketAck reports the same ID when the peer has
    /// it. Returns 0 and sends nothing when there is no such connection, and
    /// refuses a Msg that does not fit one peer packet with ERR_INTERNAL.
    /// A Msg that fits CodePage goes in it, as every peer of protocol 8 reads
    /// it; any other goes as UTF-8 with the UTF-8 capability after it.
    ///
    /// Choosing: a program calls SendDirectMessage first and, on 0, sends the
    /// message with SendMessage through the server. The direct road needs no
    /// server and confirms delivery to the peer's client itself; SendMessage
    /// reaches a contact wherever it is logged in, offline messages included.
    uint16_t SendDirectMessage(uint32_t UIN, const std::string& Msg);
    /// Gives back a list received through OnServerListRecv; List ends empty.
    /// Letting the unique_ptr go does the same.
    void FreeServerList(std::unique_ptr<TServerList>& List);
    /// Answers an authorization request of UIN; a granted answer carries no
    /// reason. Reason is UTF-8.
    void SendAuthResponse(uint32_t UIN, bool Granted, const std::string& Reason);
    /// Changes the status of this login (Login's Status for the next one).
    /// Invisible sends VisibleList first, any other status InvisibleList, as
    /// a login does.
    void SetStatus(uint32_t Status);
    /// Watches UIN's presence from now on and adds it to ContactList for the
    /// next login. A UIN already in ContactList is not added again.
    void AddContact(uint32_t UIN);

    ///@}

    /// @name Editing the stored list
    /// The edits work on the list this login received last (RequestServerList;
    /// an edit asked for before it arrived asks for it and waits), pick item
    /// and group ids that are free in it, keep the groups' member lists (TLV
    /// 0x00C8) right, and run one at a time, each between the edit-begin and
    /// edit-end commands. Each ends in one OnServerContactChange; the list
    /// kept here follows the edits the server accepted. Nicknames and group
    /// names are UTF-8. Nothing is sent while not logged in, and edits still
    /// waiting when the connection ends are dropped.
    ///@{

    /// Adds UIN with the display name Nick to the group named GroupName
    /// (made when the list has none; empty: the list's first group, or
    /// "General"). A contact whose owner wants to authorize it first is
    /// refused with ErrorCode 14: add it again with AwaitingAuth, which lists
    /// it as waiting (TLV 0x0066), and ask with RequestAuthorization. When
    /// the owner grants it (OnAuthResponse), the client takes the mark off
    /// the item by itself.
    void AddServerContact(uint32_t UIN, const std::string& Nick, const std::string& GroupName,
                          bool AwaitingAuth = false);
    /// Gives UIN's item the display name Nick (empty: none); its other TLVs stay.
    void RenameServerContact(uint32_t UIN, const std::string& Nick);
    /// Deletes UIN's item from the list and from its group's members. A UIN
    /// the list does not hold ends at once with ErrorCode 2.
    void RemoveServerContact(uint32_t UIN);
    /// Asks UIN for the right to list it, SNAC(0x13,0x18), with Reason (UTF-8);
    /// the answer comes as OnAuthResponse.
    void RequestAuthorization(uint32_t UIN, const std::string& Reason);

    ///@}

    /// When the offline message that OnOfflineMsgRecv or OnOfflineURLRecv is
    /// reporting was sent, as the server recorded it (UTC, to the minute);
    /// read it inside the handler. All zero before the first offline message.
    struct TOfflineSentAt {
        uint16_t Year = 0; ///< the year, as 2026
        /// The month (1 to 12), the day of the month, the hour and the minute.
        ///@{
        uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0;
        ///@}
    };
    /// See TOfflineSentAt.
    const TOfflineSentAt& OfflineSentAt() const;
    /// The ID (as SendMessage returned it) of the message that
    /// OnMessageNotDelivered is reporting; read it inside the handler.
    uint32_t RefusedMessageID() const;

    /// Whether the client is logged in: from OnLogin until the connection ends.
    bool LoggedIn() const { return FLoggedIn; }
    /// While OnServerListRecv is raised: true when the part it delivers is
    /// not the last, more parts of the same stored list follow.
    bool ServerListContinues() const { return FListContinues; }
    /// The last error since the last Login: after a failed login, why it failed.
    const std::string& LastError() const;
    /// The next FLAP sequence number the server connection will use.
    uint16_t Seq() const { return FSeq; }
    /// The server connection, for observers that want its state (and for
    /// tests that feed it bytes as if they came from the socket).
    TICQNet& Net() { return FNet; }
    /// This login's direct-connection control; null before the first Login
    /// and while direct connections are disabled.
    TDirectControl* Direct();

    /// Interprets one complete FLAP packet of the server connection: the
    /// connection's OnFLAPPacket handler, also callable with packets built by hand.
    void DispatchFLAP(TFLAPHead& Head, const uint8_t* Data);

private:
    // --- Shell: settings, connection plumbing, failures (ICQClient.cpp) ---

    void ApplySettings();
    // ApplySettings, then the timer and the connection to the login server.
    void StartConnection();
    // Each of the following returns false when a handler destroyed the
    // client: the caller must then return at once.

    // The connection attempt failed, or the login was refused.
    bool HandleConnectFail();
    // Ends a login under way that failed: idle, the timer stopped, then
    // OnError with ErrorMsg unless the connection already told why, then
    // OnConnectionFailed. False when a handler destroyed the client.
    bool FailLogin(const char* ErrorMsg);
    // No login under way any more (ended, failed or logged in).
    void EndLoginRun();
    // An open connection closed, by either side.
    void HandleDisconnect();
    /// The time-out of the login under way: armed for ConnectionTimeout
    /// seconds (none when 0), stopped, fired.
    void StartLoginTimer();
    void StopLoginTimer();
    void HandleTimeout();
    /// The connection's liveness flag is the client's (they live and die
    /// together): cleared on destruction, so that a path that raised an
    /// event can tell whether its handler destroyed the client.
    const TLiveFlag& Alive() const { return FNet.AliveToken(); }
    /// The client whose connection Net (an event's Sender) is.
    static TICQClient& Of(TObject* Net);
    /// The handlers every client gives its connection's events. They
    /// capture nothing, so they are made once, in one frozen table that
    /// each connection shares (see TEventSlot).
    static const detail::TEventTable& NetWiring();
    // Whether Net still has the client's wiring (none of its events was
    // changed): the client then reports the packets it sends itself.
    static bool Wired(const TICQNet& Net) { return Net.EventTable.Shares(NetWiring()); }
    /// A tick of one of the client's two timers, both on the socket's sink
    /// (TICQNet::TimerFired).
    void HandleTimer(TTimerId Id);
    // Keeps Msg as LastError and raises OnError.
    bool DoError(TErrorType ErrorType, const std::string& ErrorMsg);
    // Closes the server connection (OnDisconnect follows if it was open).
    bool CloseConnection();
    bool CloseOldConnection();
    // Sends the first Len bytes of Buf on the server connection; false when
    // the client did not survive the packet-dump event, or when the send
    // ended the login under way (a failed send closes the connection).
    bool SendBuf(const TPacketBuf& Buf);
    bool RaiseConnectionFailed();
    // Raises Event with the client as Sender when it is assigned; false when
    // the handler destroyed the client. Defined in client/detail/ClientRaise.h,
    // which every file that raises events includes.
    template <class TEvent, class... TArgs> bool Raise(const TEvent& Event, TArgs&&... Args);
    // Asks the directory for Target's details of one Kind, noting the request in Requests.
    void RequestDirectory(TRareList& Requests, uint16_t Kind, uint32_t Target);
    // Builds a packet with build(Buf, Seq) and sends it. A packet that did not
    // fit the buffer is refused with ERR_INTERNAL ("<What> does not fit in a
    // packet") and uses no sequence number, so the server still sees
    // consecutive numbers. False when the client did not survive.
    // A Secret packet (one carrying the password in any form) is wiped
    // from the stack once it is handed on.
    template <class TBuild> bool SendBuilt(const char* What, TBuild&& build, bool Secret = false) {
        if (QueueFull()) return RefuseUnread();
        TPacketBuf Buf;
        uint16_t seq = FSeq;
        build(Buf, seq);
        if (Buf.Overflow) {
            if (Secret) WipeBuf(Buf);
            return RefuseRequest(What);
        }
        FSeq = seq;
        const bool alive = SendBuf(Buf);
        if (Secret) WipeBuf(Buf);
        return alive;
    }
    static void WipeBuf(TPacketBuf& Buf);
    bool RefuseRequest(const char* What);
    // More than MaxQueuedBytes wait to be sent on the server connection.
    bool QueueFull() const;
    bool RefuseUnread();
    // SendBuilt for a builder that takes nothing but the buffer and Seq.
    bool SendPlain(void (*Build)(TPacketBuf& Buf, uint16_t& Seq));

    // --- The watch over a logged-in connection (SessionWatch.cpp) ---

    // Arms the watch's timer for the nearest limit or keep-alive, at most
    // one limit's length ahead: a limit that starts to run after the timer
    // was armed is then still met on time.
    void ArmWatch();
    void ArmWatch(uint64_t now);
    void StopWatch();
    void HandleWatch();

    // --- Login and dispatch (LoginDispatch.cpp) ---

    void HandleHello(const TFLAPHead& Head);
    void HandleSNAC(const TFLAPHead& Head, const uint8_t* Data);
    void HandleSignOff(const TFLAPHead& Head, const uint8_t* Data);
    void FinishLogin();
    // OnError naming the reason of a server's sign-off (its TLV 9), if it gives one.
    bool ReportSignOffReason(const TFLAPHead& Head, const uint8_t* Data);
    // Sends List as as many visible/invisible-list packets as it takes;
    // false when the client did not survive.
    bool SendPrivacyList(const TStrings& List, bool Visible);
    // Refuses a password the login protocol cannot hide: error, failure,
    // close. True when it was refused.
    bool RefuseLongPassword();
    // The challenge login's answers (SNAC(0x17,7), (0x17,3), (0x17,1)).
    void HandleChallengeKey(TPacketBuf& Packet, uint16_t DataLen);
    void HandleChallengeReply(TPacketBuf& Packet, uint16_t DataLen);
    // The server will not do the challenge: the failure, or with lmAuto and
    // AllowLegacyLogin the channel-1 login once on a new connection.
    void ChallengeRefused();
    // A login server's answer named the main server and gave the cookie:
    // goodbye to the login server, on to Address ("host:port").
    void FollowRedirect(const std::string& Address);
    // A refusal carrying TLV 8's Code: "Too often logins", "Bad password"
    // or the code itself.
    void RefusedWithCode(uint16_t Code);
    // "Received malformed login packet": error, failure, close.
    void MalformedLogin();
    // A login refusal: error, failure; the server closes the connection.
    void LoginRefused(TErrorType ErrorType, const std::string& ErrorMsg);

    // --- Direct connections (DirectHookup.cpp) ---

    // Replaces the direct-connection control of the previous login.
    void PrepareDirectControl();
    // Frees the control, if any, without a single event.
    void FreeDirectControl();
    // The address and port to announce with the status; false while there is
    // no direct-connection control, so the status carries IP 0, port 0, cookie 0.
    bool DirectAnnouncement(uint32_t& IP, uint16_t& Port);

    // --- Handlers of server packets ---
    // Each gets the packet in Packet, read position just after the SNAC
    // header; the data area beyond the packet is zeros.

    void ParseIncomingMsg(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseMsgAck(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    // The server's refusal of a message we sent, SNAC(4,1), with the
    // request ID the message's SNAC carried.
    void ParseMsgError(TPacketBuf& Packet, uint32_t RequestID);
    // The server's confirmation, SNAC(4,0x0C), of a message that asked for one.
    void ParseServerMsgAck(TPacketBuf& Packet, uint32_t RequestID);
    void ParseMetaReply(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseNewUINReply(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseServerList(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseListChangeAck(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseAuthRequest(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseAuthReply(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseAddedYou(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    void ParseUserOnline(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC);
    // A message packet from a direct connection, still scrambled; Packet.Len
    // is its total length.
    void ParsePeerPacket(TObject* Sender, uint32_t PeerUIN, TPacketBuf& Packet, uint32_t Len);

    // --- Steps of the information-service and stored-list handlers
    //     (MetaHandlers.cpp, ServerListHandlers.cpp) ---

    void ParseOfflineMsg(TPacketBuf& Packet);
    void EndOfflineMsgs();
    void ParseDirectoryReply(TPacketBuf& Packet);
    void ParseUserInfo(TPacketBuf& Packet, uint16_t RequestSeq, uint16_t SubType);
    void ParseShortInfo(TPacketBuf& Packet, uint16_t RequestSeq);
    void ParseSearchResult(TPacketBuf& Packet, uint16_t SubType);
    void ParseSMSReport(TPacketBuf& Packet);
    // Sends BuildAuthResponse; false when the client did not survive.
    bool SendAuthReply(uint32_t UIN, bool Granted, const std::string& Reason);

    // --- Editing the stored list (ServerListEdits.cpp) ---

    // The list kept for edits: a part of a received list; Last: it is whole
    // (StartListEdit then runs the edits that waited for it).
    void KeepListPart(std::vector<TListItem>&& Items, bool First, bool Last);
    // Queues an edit and starts it when none is under way.
    void QueueListEdit(uint8_t Edit, uint32_t UIN, const std::string& Nick,
                       const std::string& Group, bool Awaiting);
    // Starts the queued edits in turn until one waits for the server.
    void StartListEdit();
    // A change acknowledgement with this request id and first result code.
    void ListEditAnswered(uint32_t RequestID, uint16_t Code);
    // The edit under way got its answer: the list kept, the group's members,
    // the edit's end, its event, then the next edit.
    void FinishListEdit(uint16_t Code);
    // Sends one edit SNAC (0x11, 0x12, or 8, 9, 0x0A with Item), awaiting its
    // answer unless it is a begin or end; Decides: that answer ends the edit.
    bool SendListEdit(uint16_t SubType, const TListItem* Item = nullptr, bool Decides = false);
    // After OnAuthResponse: a granted contact loses its waiting mark.
    void AuthorizationGranted(uint32_t UIN);
    void ResetListEdits();

    // --- State ---
    // Widest first, so that the fields pack without holes.

    TEventLoop& FLoop;
    /// The connection, with its socket, is part of the client: one object.
    TICQNet FNet;
    /// The login's time-out and the watch over a session, ticking on the
    /// socket's sink (no sink of the client's own).
    TTimerId FLoginTimer = 0;
    TTimerId FWatchTimer = 0;
    TRareString FCookie; // the login server's, until the main server accepted it
    // Lines "sequence=UIN" of pending information requests.
    TRareList FInfoRequests;
    TRareList FShortInfoRequests;
    // What only rare work needs (detail/ClientRare.h), made by Rare().
    std::unique_ptr<detail::TClientRare> FRare;
    detail::TClientRare& Rare();
    uint32_t FDCCookie = 0;
    uint32_t FStatus = 0;
    uint16_t FDirectSeq = 0;
    uint16_t FMetaSeq = 0;
    // The connection reported an error since it was opened: the close that
    // follows needs no reason of its own.
    bool FNetErrorTold = false;
    bool FRegistering = false;
    bool FSendLogin = false;
    // Where the challenge of this login server connection stands.
    enum class TChallengeStep : uint8_t { None, AwaitKey, AwaitReply };
    TChallengeStep FChallenge = TChallengeStep::None;
    // This login's connection to the login server uses the channel-1 request.
    bool FLegacyNow = false;
    // lmAuto has fallen back to the channel-1 request once in this login.
    bool FFellBack = false;
    bool FListContinues = false;

    // Lets unit tests fill the request look-up lists and read FMetaSeq.
    friend struct TICQClientProbe;
    // Its timers tick through the connection.
    friend class TICQNet;
};

} // namespace zorvel
