// SPDX-License-Identifier: MIT
#include "zorvel/client/ICQClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "zorvel/client/ICQNet.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/ListEdits.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/platform/Random.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/RequestBuilders.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {

namespace {

// What the login protocol's password table covers.
constexpr size_t MaxPasswordLen = 16;
// Bounds of the random numbers drawn here.
constexpr uint32_t SeqRange = 43690;
constexpr uint32_t MsgCookieRange = 0xFFFFAA;

// LocalAddress in network order: 0 for none, and for a text that is no
// dotted IPv4 address the one the socket refuses, so that the connect fails.
uint32_t LocalAddressValue(const std::string& Text) {
    if (Text.empty()) return 0;
    in_addr addr{};
    return inet_pton(AF_INET, Text.c_str(), &addr) == 1 ? addr.s_addr : INADDR_NONE;
}

} // namespace

TICQClient::TICQClient(TComponent* Owner, TEventLoop& loop)
    : TComponent(Owner), FLoop(loop), FNet(loop) {
    // The connection's notifications never change, so they are attached
    // here once rather than at every ApplySettings: the redirection runs
    // ApplySettings from inside OnFLAPPacket, which would replace the
    // handler while it runs.
    // Those of the socket's events capture nothing (they find the client
    // through the Sender): one table for every client's connection.
    FNet.FClient = this;
    FNet.EventTable.Share(NetWiring());
    // The packets come to DispatchFLAP through FClient, with no handler.
    FSeq = static_cast<uint16_t>(Random(SeqRange));
}

TICQClient::~TICQClient() {
    *Alive() = false;
    StopWatch();
    StopLoginTimer();
    FreeDirectControl();
    // Closing the connection must raise nothing into a client being destroyed.
    FNet.EventTable.Clear();
    FNet.OnFLAPPacket = nullptr;
    // FNet closes its socket without an event when it goes, after this.
}

const detail::TEventTable& TICQClient::NetWiring() {
    // Kept for the program: a connection may share it while statics go.
    static const detail::TEventTable& wiring = []() -> detail::TEventTable& {
        auto* net = new TProxySockEvents;
        net->OnError = [](TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
            TICQClient& self = Of(Sender);
            self.FNetErrorTold = true;
            self.DoError(ErrorType, ErrorMsg);
        };
        net->OnDisconnect = [](TObject* Sender) { Of(Sender).HandleDisconnect(); };
        net->OnConnectError = [](TObject* Sender) { Of(Sender).HandleConnectFail(); };
        net->OnPktDump = [](TObject* Sender, const void* Buffer, uint32_t BufLen, bool Incoming) {
            TICQNet& conn = TICQNet::OfDump(Sender, Incoming);
            // SendBuf reports what it sends itself while this wiring stands.
            if (!Incoming && Wired(conn)) return;
            TICQClient& self = *conn.FClient;
            self.Raise(self.OnPktParse, Buffer, BufLen, Incoming);
        };
        net->EventTable.Freeze();
        return net->EventTable;
    }();
    return wiring;
}

const TICQClient::TOfflineSentAt& TICQClient::OfflineSentAt() const {
    static const TOfflineSentAt none{};
    return FRare ? FRare->OfflineSentAt : none;
}

const std::string& TICQClient::LastError() const {
    static const std::string none;
    return FRare ? FRare->LastError.Get() : none;
}

TDirectControl* TICQClient::Direct() {
    return FRare ? FRare->Direct.get() : nullptr;
}

uint32_t TICQClient::RefusedMessageID() const {
    return FRare ? FRare->RefusedMessageID : 0;
}

TICQClient& TICQClient::Of(TObject* Net) {
    return *static_cast<TICQNet*>(Net)->FClient;
}

void TICQClient::StartLoginTimer() {
    StopLoginTimer();
    if (ConnectionTimeout != 0) FLoginTimer = FLoop.SetTimer(FNet.NotifyTarget(), ConnectionTimeout * 1000u);
}

void TICQClient::StopLoginTimer() {
    if (FLoginTimer != 0) FLoop.KillTimer(FLoginTimer);
    FLoginTimer = 0;
}

void TICQClient::HandleTimer(TTimerId Id) {
    if (Id == 0) return;
    if (Id == FWatchTimer)
        HandleWatch();
    else if (Id == FLoginTimer)
        HandleTimeout();
}

void TICQClient::ApplySettings() {
    FNet.Host = ICQServer;
    FNet.Port = ICQPort;
    FNet.Sock().LocalAddress = LocalAddressValue(LocalAddress);
    CopyProxySettings(*this, FNet);
    FNet.UseTLS = UseTLS;
    FNet.TLSCAFile = TLSCAFile;
    FNet.TLSPinnedSHA256 = TLSPinnedSHA256;
}

void TICQClient::Login(uint32_t Status) {
    // Kept once made: a reference that LastError gave stays valid.
    if (FRare && FRare->LastError.Made()) FRare->LastError.Make().clear();
    FLegacyNow = LoginMethod == lmLegacy;
    FFellBack = false;
    if (FLegacyNow && Password.size() > MaxPasswordLen) {
        if (DoError(ERR_LOGIN, "Password is longer than 16 characters")) RaiseConnectionFailed();
        return;
    }
    PrepareDirectControl();
    // Only a direct-connection control looks contacts up.
    if (FRare) FRare->Contacts.Free();
    if (Direct())
        for (const std::string& line : ContactList)
            Rare().Contacts.Make().insert(static_cast<uint32_t>(StrToNum(line)));
    FMetaSeq = 2;
    // A list cut off by the last connection's end is not continued by this one's.
    FListContinues = false;
    if (FRare) FRare->ListGroups.Free();
    FCookie.Free();
    FSendLogin = true;
    FStatus = Status;
    FLoggedIn = false;
    FRegistering = false;
    FLoginStep = TLoginStep::None;
    StartConnection();
}

void TICQClient::RegisterNewUIN(const std::string& Password) {
    FRegistering = true;
    Rare().RegPassword = Password;
    FLoggedIn = false;
    FLoginStep = TLoginStep::None;
    StartConnection();
}

// The time-out runs anew from here, for a login and a registration alike.
void TICQClient::StartConnection() {
    ApplySettings();
    if (!CloseOldConnection()) return;
    ResetListEdits();
    if (!FRegistering) FLoginStep = TLoginStep::LoginServer;
    ++FLoginRun;
    FNetErrorTold = false;
    StartLoginTimer();
    FNet.Connect();
}

// A login under way ends here without a failure of its own: the one below
// is the log-off's.
void TICQClient::LogOff() {
    EndLoginRun();
    StopLoginTimer();
    if (CloseConnection()) RaiseConnectionFailed();
}

uint32_t TICQClient::SendMessage(uint32_t UIN, const std::string& Msg) {
    if (!FLoggedIn) return 0;
    const TWireText Text = EncodeMessage(Msg, EightBitMessages, CodePage);
    if (Text.Bytes.size() > MaxMessageLen) {
        DoError(ERR_INTERNAL, "Message is longer than " + std::to_string(MaxMessageLen) +
                                  " bytes: it would arrive cut");
        return 0;
    }
    const uint32_t cookie2 = Random(MsgCookieRange);
    // Request IDs of messages count from 1; 0 is every other request's.
    if (++FLastMsgRequestID == 0) FLastMsgRequestID = 1;
    const uint32_t requestID = FLastMsgRequestID;
    FSentMessages.Make()[requestID % SentMessageSlots] = {requestID, UIN};
    const bool askAck = AskServerAck;
    // A refused packet (full queue, overflow) left nothing for the server to name.
    bool sent = false;
    const bool survived = SendBuilt("Message", [&](TPacketBuf& Buf, uint16_t& Seq) {
        BuildSendMessage(Buf, 0, cookie2, UIN, Text, Seq, requestID, askAck);
        sent = !Buf.Overflow;
    });
    if (!survived || !sent) return 0;
    return requestID;
}

void TICQClient::RequestInfo(uint32_t Target) {
    RequestDirectory(FInfoRequests, DirRequestFullInfo, Target);
}

void TICQClient::RequestShortInfo(uint32_t Target) {
    RequestDirectory(FShortInfoRequests, DirRequestShortInfo, Target);
}

void TICQClient::RequestDirectory(TRareList& Requests, uint16_t Kind, uint32_t Target) {
    if (!FLoggedIn) return;
    const uint32_t uin = UIN;
    // A sequence comes round again after the offline messages end: the
    // newest request owns it.
    Requests.SetValue(NumToStr(FMetaSeq), NumToStr(Target));
    SendBuilt("Request", [&](TPacketBuf& Buf, uint16_t& Seq) {
        BuildUserInfoRequest(Buf, uin, Kind, Target, FMetaSeq, Seq);
    });
}

void TICQClient::AnnounceContact(const std::string& UINText) {
    if (!FLoggedIn) return;
    SendBuilt("Contact", [&UINText](TPacketBuf& Buf, uint16_t& Seq) {
        BuildAddContact(Buf, UINText, Seq);
    });
}

void TICQClient::RequestServerList() {
    if (!FLoggedIn) return;
    // Edits waiting for the list need not ask for it again.
    std::unique_ptr<detail::TListEdits>& edits = Rare().Edits;
    if (!edits) edits = std::make_unique<detail::TListEdits>();
    edits->Asked = true;
    SendPlain(BuildServerListRequest);
}

void TICQClient::SendKeepAlive() {
    if (!FLoggedIn) return;
    SendPlain(BuildKeepAlive);
}

bool TICQClient::HandleConnectFail() {
    EndLoginRun();
    FLoggedIn = false;
    StopLoginTimer();
    return RaiseConnectionFailed();
}

void TICQClient::EndLoginRun() {
    FLoginStep = TLoginStep::None;
    FChallenge = TChallengeStep::None;
    // Accepted or not, the cookie serves no later connection: its storage goes.
    FCookie.Free();
    ++FLoginRun;
    FNetErrorTold = false;
}

bool TICQClient::FailLogin(const char* ErrorMsg) {
    const bool told = FNetErrorTold;
    EndLoginRun();
    FLoggedIn = false;
    StopLoginTimer();
    if (!told && !DoError(ERR_SOCKET, ErrorMsg)) return false;
    return RaiseConnectionFailed();
}

// Before OnLogin any close but the expected one ends the login: a program
// waiting for its result must hear of it.
void TICQClient::HandleDisconnect() {
    switch (FLoginStep) {
    case TLoginStep::Redirect: return; // the timer runs on for the main server
    case TLoginStep::LoginServer:
        // A server that knows no challenge may just hang up on the request.
        if (FChallenge == TChallengeStep::AwaitKey) {
            ChallengeRefused();
            return;
        }
        FailLogin("Connection closed during login");
        return;
    case TLoginStep::MainServer: FailLogin("Connection closed during login"); return;
    case TLoginStep::None: break;
    }
    StopLoginTimer();
    StopWatch();
    ResetListEdits();
    if (!FLoggedIn) return;
    FLoggedIn = false;
    RaiseConnectionFailed();
}

void TICQClient::HandleTimeout() {
    EndLoginRun();
    StopLoginTimer();
    if (CloseConnection() && DoError(ERR_CONNTIMEOUT, "Connection timed out"))
        RaiseConnectionFailed();
}

bool TICQClient::DoError(TErrorType ErrorType, const std::string& ErrorMsg) {
    Rare().LastError.Make() = ErrorMsg;
    return Raise(OnError, ErrorType, std::string(ErrorMsg));
}

// A connection still open is closed before the timer is armed: a proxied
// Connect would close it itself, and the disconnect it reports would stop
// the timer of the new attempt. Not logged in any more, so it raises nothing.
bool TICQClient::CloseOldConnection() {
    return !FNet.Connected() || CloseConnection();
}

bool TICQClient::CloseConnection() {
    TLiveFlag alive = Alive();
    FNet.Disconnect();
    return *alive;
}

// The table hides 16 bytes; the rest of a longer password would go out as
// plain text.
bool TICQClient::RefuseLongPassword() {
    if (Password.size() <= MaxPasswordLen) return false;
    if (DoError(ERR_LOGIN, "Password is longer than 16 characters") && HandleConnectFail())
        CloseConnection();
    return true;
}

bool TICQClient::QueueFull() const {
    return FNet.Sock().QueuedBytes() > MaxQueuedBytes;
}

bool TICQClient::RefuseUnread() {
    return DoError(ERR_INTERNAL, "Server is not reading: message not sent");
}

bool TICQClient::RefuseRequest(const char* What) {
    return DoError(ERR_INTERNAL, std::string(What) + " does not fit in a packet");
}

bool TICQClient::SendPlain(void (*Build)(TPacketBuf& Buf, uint16_t& Seq)) {
    return SendBuilt("Request", [Build](TPacketBuf& Buf, uint16_t& Seq) { Build(Buf, Seq); });
}

void TICQClient::WipeBuf(TPacketBuf& Buf) {
    explicit_bzero(Buf.Data, sizeof Buf.Data);
}

bool TICQClient::SendBuf(const TPacketBuf& Buf) {
    FLastSendMs = FLoop.Clock().NowMs();
    TLiveFlag alive = Alive();
    const bool loggingIn = FLoginStep != TLoginStep::None;
    const uint32_t run = FLoginRun;
    // The packet is reported here, where the client's own fields are at
    // hand, rather than from inside the socket's send through the
    // connection's dump: the same packets at the same moment, as long as
    // the connection's events are the client's wiring (the dump handler
    // reports them otherwise).
    if (OnPktParse && FNet.DumpsSends() && Wired(FNet)) {
        Raise(OnPktParse, static_cast<const void*>(Buf.Data), static_cast<uint32_t>(Buf.Len), false);
        if (!*alive) return false;
    }
    FNet.Send(Buf.Data, Buf.Len);
    return *alive && !(loggingIn && FLoginRun != run);
}

bool TICQClient::RaiseConnectionFailed() {
    return Raise(OnConnectionFailed);
}

} // namespace zorvel
