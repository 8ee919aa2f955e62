// SPDX-License-Identifier: MIT
#include "RawClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Loopback.h"
#include "TestSupport.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel::test {

namespace {

// Speaks the server's protocol over a blocking socket and builds the login steps on top. Outgoing
// bytes pass through SendRaw, framed by SendFLAP or by the packet builders, which are handed the
// same Seq; incoming bytes collect in FIn, from which Read cuts one frame at a time. LogIn runs
// the whole sequence: it gets a cookie from the login server, presents it on a second connection
// to the main server and waits until the server's log reports the user online.
uint32_t BE(const std::string& s, size_t at, int width) {
    // Most significant byte first: 01 2C gives 300. Bytes past the end count as zero, so short
    // data yields a value and no out-of-range access.
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | (at + i < s.size() ? static_cast<uint8_t>(s[at + i]) : 0u);
    return v;
}

} // namespace

bool TFlap::IsSnac(uint16_t family, uint16_t subtype) const {
    // The ten bytes are the SNAC header: family, subtype and flags of two bytes each, then a
    // request ID of four.
    return Channel == 2 && Data.size() >= 10 && BE(Data, 0, 2) == family &&
           BE(Data, 2, 2) == subtype;
}
uint16_t TFlap::Flags() const {
    return static_cast<uint16_t>(BE(Data, 4, 2));
}
uint32_t TFlap::ReqID() const {
    return BE(Data, 6, 4);
}

std::string TFlap::Body() const {
    if (Data.size() < 10) return {};
    size_t at = 10;
    // With this flag a block with its own two-byte length precedes the body: for a length of 6 the
    // body starts at 10 + 2 + 6 = 18.
    if (Flags() & 0x8000) at += 2 + BE(Data, 10, 2);
    return at < Data.size() ? Data.substr(at) : std::string();
}

std::vector<std::pair<uint16_t, std::string>> ParseTLVs(const std::string& bytes) {
    std::vector<std::pair<uint16_t, std::string>> out;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        uint16_t type = static_cast<uint16_t>(BE(bytes, at, 2));
        size_t len = BE(bytes, at + 2, 2);
        // A value cut short ends the parsing; the TLVs before it are kept.
        if (at + 4 + len > bytes.size()) break;
        out.emplace_back(type, bytes.substr(at + 4, len));
        at += 4 + len;
    }
    return out;
}

// The first match wins. A missing type and an empty value both come back as an empty string.
std::string TLVValue(const std::vector<std::pair<uint16_t, std::string>>& tlvs, uint16_t type) {
    for (const auto& [t, v] : tlvs)
        if (t == type) return v;
    return {};
}

TRawClient::~TRawClient() {
    Close();
}

bool TRawClient::Connect(uint16_t port) {
    // Closing also empties FIn, so bytes left from an earlier connection are not read as frames of
    // the new one.
    Close();
    FFd = ConnectLoopback(port);
    return FFd >= 0;
}

void TRawClient::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FIn.clear();
}

bool TRawClient::SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (FFd >= 0 && done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error; otherwise SIGPIPE could end the test program.
        ssize_t n = ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return FFd >= 0;
}

bool TRawClient::Send(const TPacketBuf& buf) {
    return !buf.Overflow && SendRaw(std::string(reinterpret_cast<const char*>(buf.Data), buf.Len));
}

bool TRawClient::SendFLAP(uint8_t channel, const std::string& data) {
    // The length field has two bytes, so data can be at most 65535 bytes long.
    std::string p = {'\x2A',
                     static_cast<char>(channel),
                     static_cast<char>(Seq >> 8),
                     static_cast<char>(Seq),
                     static_cast<char>(data.size() >> 8),
                     static_cast<char>(data.size())};
    ++Seq;
    return SendRaw(p + data);
}

bool TRawClient::SendSNAC(uint16_t family, uint16_t subtype, const std::string& body,
                          uint32_t reqId) {
    std::string h = {static_cast<char>(family >> 8),
                     static_cast<char>(family),
                     static_cast<char>(subtype >> 8),
                     static_cast<char>(subtype),
                     0,
                     0,
                     static_cast<char>(reqId >> 24),
                     static_cast<char>(reqId >> 16),
                     static_cast<char>(reqId >> 8),
                     static_cast<char>(reqId)};
    return SendFLAP(2, h + body);
}

bool TRawClient::Fill(size_t need, int budgetMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    // Bytes already buffered count even after the peer has closed, and those that arrive before a
    // timeout stay in FIn for the next call.
    while (FIn.size() < need) {
        if (FFd < 0) return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(deadline)) <= 0) return false;
        char chunk[16384];
        ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream and errors both drop the descriptor, which is how WaitClosed notices the
        // close.
        if (n <= 0) {
            ::close(FFd);
            FFd = -1;
            return false;
        }
        FIn.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

std::optional<TFlap> TRawClient::Read(int budgetMs) {
    // The six-byte header holds the data length at offset 4. Nothing is erased until the whole
    // frame is there, so a call after a timeout can resume it. Each of the two waits gets the full
    // budget.
    if (!Fill(6, budgetMs)) return std::nullopt;
    size_t len = BE(FIn, 4, 2);
    if (!Fill(6 + len, budgetMs)) return std::nullopt;
    TFlap f{static_cast<uint8_t>(FIn[1]), static_cast<uint16_t>(BE(FIn, 2, 2)), FIn.substr(6, len)};
    FIn.erase(0, 6 + len);
    return f;
}

std::optional<TFlap> TRawClient::ReadSnac(uint16_t family, uint16_t subtype, int budgetMs) {
    for (;;) {
        // Frames that don't match are discarded, and the budget starts anew for each one.
        auto f = Read(budgetMs);
        if (!f || f->IsSnac(family, subtype)) return f;
    }
}

bool TRawClient::WaitClosed(int budgetMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (FFd >= 0 && MsLeft(deadline) > 0) {
        // A buffered byte would satisfy Fill at once without touching the socket, and the close
        // would go unseen.
        FIn.clear();
        Fill(1, MsLeft(deadline));
    }
    return FFd < 0;
}

std::optional<TJson> TServerProcess::WaitEvent(const std::string& name, int budgetMs) {
    return WaitLog([&](const TJson& j) { return j.value("event", "") == name; }, budgetMs);
}

std::optional<TJson> TServerProcess::Control(const std::string& command) {
    if (!Proc().WriteLine(command)) return std::nullopt;
    // Commands that begin with "who" are answered by an event of that name, the others by
    // "control".
    return WaitEvent(command.rfind("who", 0) == 0 ? "who" : "control");
}

std::optional<TTLVs> AskLoginServer(TServerProcess& server, TRawClient& c, uint32_t uin,
                                    const std::string& password) {
    if (!c.Connect(server.LoginPort())) return std::nullopt;
    auto hello = c.Read();
    if (!hello || hello->Channel != 1) return std::nullopt;
    TPacketBuf buf;
    BuildLoginRequest(buf, uin, password, c.Seq);
    if (!c.Send(buf)) return std::nullopt;
    // The reply on channel 4 has no SNAC header, so its TLVs are parsed from Data and not from
    // Body.
    auto reply = c.Read();
    if (!reply || reply->Channel != 4) return std::nullopt;
    return ParseTLVs(reply->Data);
}

std::unique_ptr<TRawClient> LogIn(TServerProcess& server, uint32_t uin,
                                  const std::string& password,
                                  const std::function<void(TRawClient&)>& beforeReady) {
    TRawClient login;
    auto tlvs = AskLoginServer(server, login, uin, password);
    // TLV 6 is the cookie for the main server; without it the login counts as refused.
    if (!tlvs || TLVValue(*tlvs, 6).empty()) return nullptr;
    auto c = std::make_unique<TRawClient>();
    if (!c->Connect(server.MainPort()) || !c->Read()) return nullptr;
    TPacketBuf buf;
    BuildCookieHello(buf, TLVValue(*tlvs, 6), c->Seq);
    c->Send(buf);
    if (!c->ReadSnac(1, 3)) return nullptr;
    // The hook runs after the server's SNAC(1,3) and before the client reports ready, for whatever
    // a test must send in between.
    if (beforeReady) beforeReady(*c);
    BuildClientReady(buf, c->Seq);
    c->Send(buf);
    // Waiting for the log line makes sure the server has the user online before the test goes on.
    if (!server.WaitLog([&](const TJson& j) {
            return j.value("event", "") == "online" && j.value("uin", 0u) == uin;
        }))
        return nullptr;
    return c;
}

} // namespace zorvel::test
