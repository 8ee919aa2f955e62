// SPDX-License-Identifier: MIT
// zorvel-bare-client: the yardstick of zorvel-load. N clients in one
// process, written straight on sockets and epoll with nothing of the
// library, make the same exchange with a zorvel-testserver that TICQClient
// makes with its default settings (the challenge login, the redirect, the
// cookie, every set-up packet, the offline-message request and its delete),
// then optionally send messages round the ring and idle with keep-alives.
// It prints its figures as one JSON line under the names zorvel-load uses.
//
// A bare client here is what a careful program needs and no more: one
// small record per client, a receive area shared by all, every answer to one
// server packet in one send, no write readiness asked for (the server
// speaks first, so its hello shows that the connect went through).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../load/Procs.h"
#include "../load/ServerChild.h"
#include "BareMd5.h"
#include "ProgramInfo.h"

namespace {

using zorvel::load::FindTestServer;
using zorvel::load::TServerChild;

const char* const Usage =
    "usage: zorvel-bare-client [--clients N] [--in-flight W] [--messages M]\n"
    "                          [--message-window K] [--keep-alive S] [--idle S]\n"
    "                          [--timeout S] [--first-uin U] [--procs N]\n"
    "                          [--testserver PATH | --server 127.0.0.1:PORT --accounts FILE]\n"
    "       zorvel-bare-client --help | -h | --version\n"
    "The same login exchange as zorvel-load's clients, on bare sockets; one JSON line.\n";

// --- Packets ------------------------------------------------------------------

// One burst of packets, sent with one system call.
struct TOut {
    // A burst has to fit in this array. The longest one of fixed make-up, the answer to
    // SNAC(0x09,0x03) in SetUp, comes to 297 bytes.
    uint8_t B[2048];
    size_t N = 0;
    size_t Flap = 0; // where the open FLAP packet starts

    void U8(uint32_t v) { B[N++] = static_cast<uint8_t>(v); }
    // High byte first. U8 keeps the low eight bits of what it gets, so no masking is needed here:
    // 0x010A goes out as 01 0A.
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    // Low byte first, for the fields inside MetaRequest: 0x003C goes out as 3C 00.
    void LE16(uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void LE32(uint32_t v) {
        LE16(v);
        LE16(v >> 16);
    }
    void Bytes(const void* p, size_t n) {
        std::memcpy(B + N, p, n);
        N += n;
    }
    // The length counts the value alone, without the four bytes of type and length. A null pointer
    // goes with length 0.
    void Tlv(uint16_t type, const void* p, size_t n) {
        U16(type);
        U16(static_cast<uint32_t>(n));
        Bytes(p, n);
    }
    // The terminating NUL is not sent.
    void Tlv(uint16_t type, const char* text) { Tlv(type, text, std::strlen(text)); }
    void Tlv16(uint16_t type, uint16_t v) {
        U16(type);
        U16(2);
        U16(v);
    }
    void Tlv32(uint16_t type, uint32_t v) {
        U16(type);
        U16(4);
        U32(v);
    }
    // Opens a packet with its length left at zero for End to fill in. Flap remembers one start, so
    // a packet must be closed with End before the next Begin. The caller's sequence number goes up
    // by one per packet and wraps from 65535 to 0.
    void Begin(uint8_t channel, uint16_t& seq) {
        Flap = N;
        U8(0x2A);
        U8(channel);
        U16(seq++);
        U16(0);
    }
    // Opens a channel 2 packet and writes the ten-byte SNAC header: family, subtype, flags (zero)
    // and request id. The caller appends the body and calls End.
    void Snac(uint16_t family, uint16_t sub, uint16_t& seq, uint32_t reqId = 0) {
        Begin(2, seq);
        U16(family);
        U16(sub);
        U16(0);
        U32(reqId);
    }
    // Writes the length over the zero left by Begin; the six header bytes do not count. A
    // MetaRequest packet has 10 bytes of SNAC header and 14 of body, so its length is 24, written
    // as 00 18.
    void End() {
        const size_t len = N - Flap - 6;
        B[Flap + 4] = static_cast<uint8_t>(len >> 8);
        B[Flap + 5] = static_cast<uint8_t>(len);
    }
};

// What the client says about itself, as the library's login requests say it.
void Identity(TOut& o) {
    o.Tlv(0x03, "ICQ Inc. - Product of ICQ (TM).2001b.5.15.1.3634.85");
    o.Tlv16(0x16, 0x010A);
    o.Tlv16(0x17, 5);
    o.Tlv16(0x18, 15);
    o.Tlv16(0x19, 1);
    o.Tlv16(0x1A, 0x0E32);
    o.Tlv32(0x14, 0x55);
    o.Tlv(0x0F, "en");
    o.Tlv(0x0E, "us");
}

// SNAC(0x01,0x17) sends the first two columns of each row, SNAC(0x01,0x02) all four, so a changed
// row alters both packets.
constexpr uint16_t Families[10][4] = {{0x01, 3, 0x0110, 0x047B}, {0x13, 2, 0x0110, 0x047B},
                                      {0x02, 1, 0x0101, 0x047B}, {0x03, 1, 0x0110, 0x047B},
                                      {0x15, 1, 0x0110, 0x047B}, {0x04, 1, 0x0110, 0x047B},
                                      {0x06, 1, 0x0110, 0x047B}, {0x09, 1, 0x0110, 0x047B},
                                      {0x0A, 1, 0x0110, 0x047B}, {0x0B, 1, 0x0110, 0x047B}};

// Sent whole as the value of TLV 5 in SNAC(0x02,0x04).
constexpr uint8_t Capabilities[64] = {
    0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92,
    0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF,
    0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

// The lengths are nested and must agree: after the 8 come a four-byte UIN and two two-byte words,
// and the 10 adds the two bytes of the 8 itself. The last word repeats the low half of the request
// id. From the 8 on, the fields are little-endian.
void MetaRequest(TOut& o, uint32_t uin, uint16_t command, uint16_t& seq) {
    o.Snac(0x15, 0x02, seq, 0x00010002); // the session's request number 2
    o.U16(1);
    o.U16(10);
    o.LE16(8);
    o.LE32(uin);
    o.LE16(command);
    o.LE16(2);
    o.End();
}

// Reads two bytes, high one first, at any alignment. The caller checks beforehand that both are
// there.
uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// --- Clients ------------------------------------------------------------------

enum TState : uint8_t {
    // Not started yet. StartNext moves a client to LoginHello, and from there the states are
    // passed in the order listed up to Online. Failed can follow any state but this one and is
    // final.
    Idle,
    LoginHello, // connected to the login server, waiting for its hello
    AwaitKey,
    AwaitReply,
    MainHello,
    Setup, // answering the main server's set-up packets
    Online,
    Failed,
};

// All a client keeps; Extra is the cookie between the redirect and the
// main server's hello, or the start of a packet that came cut.
struct TClient {
    // -1 while no socket is open, which Poll and the final clean-up test.
    int Fd = -1;
    // Set by Send after a complete send; IdleRun reckons the next keep-alive from it.
    uint32_t LastSendMs = 0; // since the run started
    // The next packet's sequence number. It runs on from the login connection to the main one
    // without a reset.
    uint16_t Seq = 0;
    uint16_t ExtraLen = 0;
    // Besides steering the exchange, it tells what Extra holds: the cookie in MainHello, the start
    // of a cut packet otherwise.
    TState State = Idle;
    uint8_t* Extra = nullptr;
};

struct TAccount {
    uint32_t UIN;
    std::string Password;
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

// User plus system time of the whole process so far. The figure of interest is the difference
// between two calls.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second number in statm is the resident size in pages, so the first is read just to get past
// it. If the file cannot be read, the result is 0.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int64_t HeapBytes() {
    return static_cast<int64_t>(mallinfo2().uordblks);
}

struct TOptions {
    std::vector<TAccount> Accounts;
    sockaddr_in Login{};
    // Most clients logging in at the same moment; 0 sets no limit.
    uint32_t InFlight = 0;
    uint64_t Messages = 0;
    // Messages sent at the start of the exchange, before any arrival is counted.
    uint32_t Window = 1000;
    // 0 turns the keep-alives off.
    uint32_t KeepAliveS = 60;
    double IdleS = 0;
    // Applied to the login and to the message exchange separately, each from its own start.
    double TimeoutS = 120;
};

class TRun {
public:
    explicit TRun(const TOptions& o) : O(o) {}

    // Runs the phases once, in a fixed order: login, memory figures, messages, idling, teardown.
    // The memory is read before the messages, so their traffic does not count in the per-client
    // figures.
    void Run(const std::function<void()>& beforeLogin) {
        // Set before anything is sent, because NowMs and with it LastSendMs count from here.
        Start = TClock::now();
        Ep = epoll_create1(EPOLL_CLOEXEC);
        // The baseline comes before the client records are allocated, so that the per-client
        // figures include them.
        const int64_t resident = ResidentBytes(), heap = HeapBytes();
        // The vector keeps this size for the whole run. The methods below rely on that: they hold
        // a TClient reference across calls that may start or fail other clients.
        C.resize(O.Accounts.size());
        Ring.reserve(C.size());
        // Spreads the starting sequence numbers, cut to 16 bits: client 0 starts at 1, client 1 at
        // 7920, client 9 at 71272 - 65536 = 5736.
        for (size_t i = 0; i < C.size(); ++i) C[i].Seq = static_cast<uint16_t>(i * 7919 + 1);
        if (beforeLogin) beforeLogin();
        LogIn();
        // Guards the two divisions below. The differences are signed, since the process may also
        // shrink.
        if (!C.empty()) {
            ResidentPerClient = (ResidentBytes() - resident) / static_cast<int64_t>(C.size());
            HeapPerClient = (HeapBytes() - heap) / static_cast<int64_t>(C.size());
        }
        if (O.Messages > 0) Exchange();
        if (O.IdleS > 0) IdleRun();
        auto t = TClock::now();
        for (TClient& c : C) {
            // Fd is not reset here, so a TRun cannot be run a second time.
            if (c.Fd >= 0) close(c.Fd);
            std::free(c.Extra);
        }
        // Read before the epoll descriptor is closed, so the time covers the clients alone.
        DestroyMs = Seconds(t) * 1e3;
        close(Ep);
    }

    void Print() const {
        std::printf("{\"clients\":%zu,\"in_flight\":%u,\"logged_in\":%u,\"failed\":%u,"
                    "\"hanging\":%u,\"lost\":%u,\"login_s\":%.4f,"
                    "\"resident_bytes_per_client\":%" PRId64 ",\"heap_bytes_per_client\":%" PRId64
                    ",\"messages\":%" PRIu64 ",\"messages_received\":%" PRIu64
                    ",\"messages_per_s\":%.0f,\"keep_alive_s\":%u,\"idle_s\":%.3f,"
                    "\"idle_cpu_s\":%.4f,\"keep_alives\":%" PRIu64
                    ",\"cpu_us_per_keep_alive\":%.3f,\"destroy_ms\":%.3f}\n",
                    C.size(), O.InFlight, LoggedIn, FailedCount, Hanging, Lost, LoginS,
                    ResidentPerClient, HeapPerClient, O.Messages, Received, MessagesPerS,
                    O.KeepAliveS, IdleS, IdleCpuS, KeepAlives, PerKeepAlive(), DestroyMs);
        std::fflush(stdout);
    }

    // CPU time per keep-alive, counted as zorvel-load counts it (one per
    // logged-in client per interval); KeepAlives is what really went out.
    double PerKeepAlive() const {
        // With 1000 clients logged in, 120 s idle and an interval of 60 s this is 1000 * 120 / 60
        // = 2000; 0.05 s of CPU time then gives 25 microseconds each.
        const double sent =
            O.KeepAliveS > 0 ? LoggedIn * IdleS / static_cast<double>(O.KeepAliveS) : 0;
        // Without an idle run, a login or an interval there is nothing to divide by, and the
        // figure is 0.
        return sent > 0 ? IdleCpuS * 1e6 / sent : 0;
    }

    // Decides the exit status of the program. If messages were asked for but fewer than two
    // clients are ready, Exchange sends none, Received stays 0 and the run is not complete.
    bool Complete() const { return LoggedIn == C.size() && Received == O.Messages && Lost == 0; }

private:
    uint32_t NowMs() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count());
    }

    // Sends a whole burst or fails the client. A caller that goes on with the client afterwards
    // must test for Failed first, as Redirect and SetUp do.
    void Send(size_t i, const TOut& o) {
        TClient& c = C[i];
        // Loopback takes a few hundred bytes at once; a short send means
        // the server stopped reading, which ends the client.
        if (send(c.Fd, o.B, o.N, MSG_NOSIGNAL) != static_cast<ssize_t>(o.N)) {
            Fail(i);
            return;
        }
        c.LastSendMs = NowMs();
    }

    // On false the socket may still be open in Fd; both callers then call Fail, which closes it.
    bool Connect(size_t i, const sockaddr_in& to) {
        TClient& c = C[i];
        c.Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.Fd < 0) return false;
        // Turns off Nagle's algorithm, so a small packet does not wait for the acknowledgement of
        // the one before.
        int one = 1;
        setsockopt(c.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // On a non-blocking socket EINPROGRESS is the normal answer. A connect that fails later is
        // reported by epoll without being asked for, and the recv in Poll then returns the error.
        if (connect(c.Fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS)
            return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index finds the client again in Poll, whichever of its two connections is open.
        ev.data.u64 = i;
        return epoll_ctl(Ep, EPOLL_CTL_ADD, c.Fd, &ev) == 0;
    }

    // Tops up the logins under way. With a limit of 50, a client that gets online or fails brings
    // InFlight to 49, and the next one starts.
    void StartNext() {
        while (Next < C.size() && (O.InFlight == 0 || InFlight < O.InFlight)) {
            // Next, InFlight and State are settled before Connect, because a failure there goes
            // through Fail, which takes InFlight back and calls this method again from inside the
            // loop.
            const size_t i = Next++;
            ++InFlight;
            C[i].State = LoginHello;
            if (!Connect(i, O.Login)) Fail(i);
        }
    }

    void Fail(size_t i) {
        TClient& c = C[i];
        // Keeps a client from being counted twice when several steps report the same failure.
        if (c.State == Failed) return;
        // Closing the socket also takes it out of the epoll set. The -1 makes Poll pass over an
        // event already fetched for this client.
        if (c.Fd >= 0) close(c.Fd);
        c.Fd = -1;
        std::free(c.Extra);
        c.Extra = nullptr;
        c.ExtraLen = 0;
        // A client that was online has given its login slot back already and counts as lost; one
        // still logging in counts as failed and frees its slot now.
        if (c.State == Online) {
            ++Lost;
        } else {
            ++FailedCount;
            --InFlight;
        }
        c.State = Failed;
        // During the login a failure makes room for the next client. In the later phases no
        // replacement is started.
        if (Phase == 0) StartNext();
    }

    // Called by SetUp once the last set-up burst has been sent. The state test in SetUp lets a
    // client get here one time, which keeps LoggedIn, InFlight and Ring right.
    void WentOnline(size_t i) {
        C[i].State = Online;
        ++LoggedIn;
        --InFlight;
        // The latest login ends the measured login time, so the wait for clients that hang does
        // not enter LoginS.
        LastLogin = TClock::now();
        Ring.push_back(static_cast<uint32_t>(i));
        StartNext();
    }

    // --- The exchange, one server packet at a time ---

    void Packet(size_t i, uint8_t channel, const uint8_t* d, size_t n) {
        // d points past the six-byte FLAP header and n is the length of the data there. The
        // pointer is good for this call only, so whatever must last is copied.
        TClient& c = C[i];
        const uint32_t uin = O.Accounts[i].UIN;
        TOut o;
        if (channel == 1 && n == 4) {
            if (c.State == LoginHello) {
                // The answer to the hello and the request for the login key go out as two packets
                // in one send.
                o.Begin(1, c.Seq);
                o.U32(1);
                o.End();
                o.Snac(0x17, 0x06, c.Seq);
                o.Tlv(1, std::to_string(uin).c_str());
                o.Tlv(0x4B, nullptr, 0);
                o.Tlv(0x5A, nullptr, 0);
                o.End();
                c.State = AwaitKey;
            } else if (c.State == MainHello) {
                // The main server gets the cookie from the redirect instead of a password. After
                // that Extra is free to hold cut packets, and the move to Setup tells Take so.
                o.Begin(1, c.Seq);
                o.U32(1);
                o.Tlv(6, c.Extra, c.ExtraLen);
                o.End();
                std::free(c.Extra);
                c.Extra = nullptr;
                c.ExtraLen = 0;
                c.State = Setup;
            }
            if (o.N) Send(i, o);
            return;
        }
        // Ten bytes is the SNAC header; anything shorter has no family and subtype to go by.
        if (channel != 2 || n < 10) return;
        const uint16_t family = Word(d), sub = Word(d + 2);
        const uint8_t* body = d + 10;
        const size_t len = n - 10;
        if (family == 0x17 && sub == 0x07 && c.State == AwaitKey && len >= 2 &&
            Word(body) + 2u <= len) {
            // The digest covers the server's key, then the MD5 of the password, then the fixed
            // text, in that order; another order gives another digest. The condition above makes
            // sure the key lies within the body: a 10-byte key needs at least 12 bytes.
            const std::string& password = O.Accounts[i].Password;
            uint8_t inner[16], hash[16];
            BareMd5(password.data(), password.size(), inner);
            TBareMd5 md5;
            md5.Update(body + 2, Word(body));
            md5.Update(inner, sizeof inner);
            // 26 is the length of the text without its NUL.
            md5.Update("AOL Instant Messenger (SM)", 26);
            md5.Final(hash);
            o.Snac(0x17, 0x02, c.Seq);
            o.Tlv(1, std::to_string(uin).c_str());
            o.Tlv(0x25, hash, sizeof hash);
            o.Tlv(0x4C, nullptr, 0);
            Identity(o);
            const uint8_t one = 1;
            o.Tlv(0x4A, &one, 1);
            o.End();
            c.State = AwaitReply;
            Send(i, o);
        } else if (family == 0x17 && sub == 0x03 && c.State == AwaitReply) {
            Redirect(i, body, len);
        } else if (c.State == Setup || c.State == Online) {
            SetUp(i, family, sub, body, len);
        }
    }

    // Reads the login server's verdict: TLV 5 is the main server's address as host:port, TLV 6 the
    // cookie. A reply that lacks either is a failed login. Otherwise the client leaves the login
    // server and connects to that address.
    void Redirect(size_t i, const uint8_t* p, size_t n) {
        TClient& c = C[i];
        std::string address;
        const uint8_t* cookie = nullptr;
        uint16_t cookieLen = 0;
        for (size_t pos = 0; pos + 4 <= n;) {
            const uint16_t type = Word(p + pos), len = Word(p + pos + 2);
            // A TLV that runs past the end stops the walk; those read before it still count.
            if (pos + 4 + len > n) break;
            if (type == 5) address.assign(reinterpret_cast<const char*>(p + pos + 4), len);
            if (type == 6) {
                cookie = p + pos + 4;
                cookieLen = len;
            }
            pos += 4u + len;
        }
        const size_t colon = address.find(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        if (!cookie || colon == std::string::npos ||
            inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) {
            Fail(i);
            return;
        }
        to.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
        TOut o;
        // An empty packet on channel 4 ends the login connection before the socket is closed.
        o.Begin(4, c.Seq);
        o.End();
        Send(i, o);
        // If the send failed, Fail has closed the socket and counted the client; going on would
        // bring a failed client back.
        if (c.State == Failed) return;
        close(c.Fd);
        // The cookie still lies in the receive buffer, which the next read overwrites, so it is
        // copied. Extra is empty here, as Take released it before handing out packets.
        c.Extra = static_cast<uint8_t*>(std::malloc(cookieLen));
        std::memcpy(c.Extra, cookie, cookieLen);
        c.ExtraLen = cookieLen;
        c.State = MainHello;
        if (!Connect(i, to)) Fail(i);
    }

    // Answers one packet of the main server. The replies drive the set-up: 0x01/0x03, then
    // 0x01/0x13, 0x01/0x07 and 0x09/0x03, whose answer puts the client online. In a 0x15/0x03
    // reply the byte at offset 10 is the low byte of the command, in the place where MetaRequest
    // writes its own.
    void SetUp(size_t i, uint16_t family, uint16_t sub, const uint8_t* body, size_t len) {
        TClient& c = C[i];
        const uint32_t uin = O.Accounts[i].UIN;
        TOut o;
        if (family == 0x01 && sub == 0x03) {
            o.Snac(0x01, 0x17, c.Seq);
            for (const auto& f : Families) {
                o.U16(f[0]);
                o.U16(f[1]);
            }
            o.End();
        } else if (family == 0x01 && sub == 0x13 && c.State == Setup) {
            // Answered only before the client is online, so a later repeat does not start the
            // set-up again.
            o.Snac(0x01, 0x06, c.Seq);
            o.End();
        } else if (family == 0x01 && sub == 0x07) {
            o.Snac(0x01, 0x08, c.Seq);
            for (uint32_t k = 1; k <= 5; ++k) o.U16(k);
            o.End();
            o.Snac(0x04, 0x02, c.Seq);
            o.U32(0);
            o.U16(3);
            o.U16(8000);
            o.U16(999);
            o.U16(999);
            o.U32(0);
            o.End();
            // Family and subtype of five requests with empty bodies. The last, 0x09/0x02, asks for
            // the reply that the next branch waits for.
            const uint16_t asks[5][2] = {{1, 0x0E}, {2, 2}, {3, 2}, {4, 4}, {9, 2}};
            for (const auto& a : asks) {
                o.Snac(a[0], a[1], c.Seq);
                o.End();
            }
        } else if (family == 0x09 && sub == 0x03 && c.State == Setup) {
            o.Snac(0x02, 0x04, c.Seq);
            o.Tlv(5, Capabilities, sizeof Capabilities);
            o.End();
            o.Snac(0x09, 0x07, c.Seq); // the invisible list, empty
            o.End();
            o.Snac(0x01, 0x1E, c.Seq);
            o.Tlv32(6, 0); // online
            o.Tlv16(8, 0);
            o.U16(0x0C);
            // The length of the fields that follow: 4 + 4 + 1 + 2 + 4 + 4 + 4 + 12 + 2 = 37.
            // Adding or dropping a field means changing it.
            o.U16(37);
            o.U32(0); // no direct connections: no address, port or cookie
            o.U32(0);
            o.U8(4);
            o.U16(8);
            o.U32(0);
            o.U32(0x50);
            o.U32(3);
            for (int k = 0; k < 3; ++k) o.U32(0);
            o.U16(0);
            o.End();
            o.Snac(0x01, 0x02, c.Seq);
            for (const auto& f : Families)
                for (uint16_t v : f) o.U16(v);
            o.End();
            MetaRequest(o, uin, 0x3C, c.Seq);
            // Sent here and not at the end of the method, because the client counts as online only
            // if this burst went out. The reply to the offline-message request is not waited for.
            Send(i, o);
            if (c.State != Failed) WentOnline(i);
            return;
        } else if (family == 0x15 && sub == 0x03 && len >= 14 && body[10] == 0x42) {
            // The end of the offline messages: they go.
            MetaRequest(o, uin, 0x3E, c.Seq);
        } else if (family == 0x04 && sub == 0x07 && c.State == Online) {
            Arrived();
        }
        // Packets that need no answer leave the burst empty, and nothing is sent.
        if (o.N) Send(i, o);
    }

    // --- Reading ---

    // Cuts the FLAP packets of what arrived, keeping a cut one's start.
    void Take(size_t i, const uint8_t* p, size_t n) {
        TClient& c = C[i];
        // Owns the joined bytes until the method returns, on every path, since p points into them
        // while the packets are handled.
        std::unique_ptr<uint8_t, decltype(&std::free)> joined(nullptr, &std::free);
        // In MainHello Extra is the cookie, which must not be joined to incoming bytes.
        if (c.Extra && c.State != MainHello) {
            joined.reset(static_cast<uint8_t*>(std::malloc(c.ExtraLen + n)));
            std::memcpy(joined.get(), c.Extra, c.ExtraLen);
            std::memcpy(joined.get() + c.ExtraLen, p, n);
            n += c.ExtraLen;
            p = joined.get();
            // Released before the packets are handled, so that Redirect can store the cookie in
            // Extra.
            std::free(c.Extra);
            c.Extra = nullptr;
            c.ExtraLen = 0;
        }
        size_t pos = 0;
        while (n - pos >= 6) {
            // Without the start byte the packet borders are lost and cannot be found again, so the
            // client is given up.
            if (p[pos] != 0x2A) {
                Fail(i);
                return;
            }
            const size_t total = 6u + Word(p + pos + 4);
            // The rest of this packet has not arrived. If 100 bytes hold a packet of 40 and the
            // first 60 of one of 76, the 60 are kept and joined to the next read.
            if (n - pos < total) break;
            Packet(i, p[pos + 1], p + pos + 6, total - 6);
            // The packet just handled may have ended the client, and a failed one must not store a
            // leftover.
            if (c.State == Failed) return;
            pos += total;
        }
        if (pos < n) {
            // Storing the leftover would overwrite the cookie that Redirect has just put in Extra.
            if (c.State == MainHello) return; // the login server's last words
            c.ExtraLen = static_cast<uint16_t>(n - pos);
            c.Extra = static_cast<uint8_t*>(std::malloc(c.ExtraLen));
            std::memcpy(c.Extra, p + pos, c.ExtraLen);
        }
    }

    // Waits up to timeoutMs and reads once from each ready client. What a read leaves behind is
    // reported again by the next call, because the sockets are level-triggered. If the wait fails,
    // n is -1 and the loop does nothing.
    void Poll(int timeoutMs) {
        epoll_event events[256];
        const int n = epoll_wait(Ep, events, 256, timeoutMs);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[k].data.u64;
            TClient& c = C[i];
            // Handling an earlier event of this batch may have failed this client, for example
            // when a message sent in its name did not go out.
            if (c.Fd < 0) continue;
            // 0 means the server closed the connection, which fails the client. EAGAIN and EINTR
            // leave it for the next round.
            const ssize_t got = recv(c.Fd, Area, sizeof Area, 0);
            if (got > 0)
                Take(i, Area, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                Fail(i);
        }
    }

    void LogIn() {
        // A starting value, so that LoginS is 0 when no client gets online.
        LastLogin = TClock::now();
        const auto start = LastLogin;
        StartNext();
        while (LoggedIn + FailedCount < C.size() && Seconds(start) < O.TimeoutS) Poll(50);
        // Includes the clients that were never started because the time ran out first.
        Hanging = static_cast<uint32_t>(C.size() - LoggedIn - FailedCount);
        LoginS = std::chrono::duration<double>(LastLogin - start).count();
        // Fixes who takes part in the message ring, in index order; Ring is in order of login
        // instead.
        for (size_t i = 0; i < C.size(); ++i)
            if (C[i].State == Online) Ready.push_back(i);
    }

    // --- Messages round the ring ---

    void SendMessageNumber(uint64_t k) {
        // Message k goes from one ready client to the next, wrapping at the end: with three of
        // them, message 2 goes from the third to the first. With one client, sender and receiver
        // would be the same, which Exchange rules out.
        const size_t from = Ready[k % Ready.size()], to = Ready[(k + 1) % Ready.size()];
        TClient& c = C[from];
        const std::string text = "load " + std::to_string(k);
        const std::string toText = std::to_string(O.Accounts[to].UIN);
        TOut o;
        o.Snac(0x04, 0x06, c.Seq, static_cast<uint32_t>(k + 1));
        o.U32(0);
        // Spreads the message numbers over 15 bits; k = 1 gives 0x79B1.
        o.U32(static_cast<uint32_t>(k * 2654435761u) & 0x7FFF);
        o.U16(1);
        o.U8(static_cast<uint32_t>(toText.size()));
        o.Bytes(toText.data(), toText.size());
        o.U16(2);
        // 13 is five bytes for TLV 0x0501, four for the header of the next TLV and four for the
        // zero word in it. For the text "load 0" the outer length is 19 and the inner one 10.
        o.U16(static_cast<uint32_t>(13 + text.size()));
        o.Tlv(0x0501, "\x01", 1);
        o.U16(0x0101);
        o.U16(static_cast<uint32_t>(4 + text.size()));
        o.U32(0); // ASCII, no subset
        o.Bytes(text.data(), text.size());
        o.Tlv(0x06, nullptr, 0);
        o.End();
        Send(from, o);
    }

    void Arrived() {
        // Messages that come in before or after the exchange are not counted.
        if (Phase != 1) return;
        ++Received;
        // One arrival releases one message, which holds the number under way at the window. With
        // 5000 messages and a window of 1000, the first 1000 go out at once and the other 4000 one
        // by one.
        if (NextMessage < O.Messages) SendMessageNumber(NextMessage++);
    }

    void Exchange() {
        if (Ready.size() < 2) return;
        // Set before the first send, as Arrived counts in this phase alone.
        Phase = 1;
        const auto start = TClock::now();
        while (NextMessage < O.Messages && NextMessage < O.Window) SendMessageNumber(NextMessage++);
        while (Received < O.Messages && Lost == 0 && Seconds(start) < O.TimeoutS) Poll(50);
        const double s = Seconds(start);
        MessagesPerS = s > 0 ? static_cast<double>(Received) / s : 0;
        Phase = 2;
    }

    // --- Idle, with a keep-alive after KeepAliveS of quiet ---

    void IdleRun() {
        Phase = 2;
        // In milliseconds, like LastSendMs. 0 skips the loop over the ring.
        const uint32_t every = O.KeepAliveS * 1000;
        const auto start = TClock::now();
        const double cpu = CpuSeconds();
        size_t head = 0; // Ring, in the order of the last send
        while (Seconds(start) < O.IdleS) {
            const uint32_t now = NowMs();
            int wait = 50;
            // At most one lap, so the loop ends even when no client in the ring is online any
            // more.
            for (size_t seen = 0; every > 0 && seen < Ring.size(); ++seen) {
                TClient& c = C[Ring[head]];
                const uint32_t due = c.LastSendMs + every;
                if (c.State != Online) {
                    head = (head + 1) % Ring.size();
                    continue;
                }
                if (due > now) {
                    // Sleeps until the next keep-alive is due, but no longer than 50 ms, so that
                    // the end of the idle time is noticed: due in 20 ms waits 20, due in 5 s waits
                    // 50.
                    wait = static_cast<int>(std::min<uint32_t>(due - now, 50));
                    break;
                }
                TOut o;
                // A keep-alive is an empty packet on channel 5, six bytes in all.
                o.Begin(5, c.Seq);
                o.End();
                Send(Ring[head], o);
                ++KeepAlives;
                // Moving on puts this client at the end of the lap, where it belongs, since its
                // last send is now the newest.
                head = (head + 1) % Ring.size();
            }
            Poll(wait);
        }
        // The time really spent, which can exceed IdleS by the last wait; the CPU time covers the
        // same span.
        IdleS = Seconds(start);
        IdleCpuS = CpuSeconds() - cpu;
    }

    // Held by reference, so the options have to outlive the run.
    const TOptions& O;
    TClock::time_point Start, LastLogin;
    int Ep = -1;
    std::vector<TClient> C;
    std::vector<uint32_t> Ring; // online clients, for the keep-alives
    // Indexes of the clients online when the login phase ended. One lost later stays in the list.
    std::vector<size_t> Ready;
    // Index of the first client not yet started.
    size_t Next = 0;
    // When the login phase ends, LoggedIn, FailedCount and Hanging add up to the number of
    // clients. LoggedIn is not lowered when a client is lost later.
    uint32_t InFlight = 0, LoggedIn = 0, FailedCount = 0, Hanging = 0, Lost = 0;
    int Phase = 0; // 0 login, 1 messages, 2 idle
    uint64_t NextMessage = 0, Received = 0, KeepAlives = 0;
    double LoginS = 0, MessagesPerS = 0, IdleS = 0, IdleCpuS = 0, DestroyMs = 0;
    int64_t ResidentPerClient = 0, HeapPerClient = 0;
    // Shared by all clients, so bytes needed after the next read must be copied out first, as Take
    // and Redirect do.
    uint8_t Area[65536];
};

// Status 2 stands for a run that could not be set up; main returns 1 for one that ran but did not
// complete.
int Fail(const std::string& m) {
    std::fprintf(stderr, "zorvel-bare-client: %s\n", m.c_str());
    return 2;
}

// Takes a whole decimal number up to max; 12x is refused because the x is left over. A number too
// large for 64 bits comes back as the largest value and fails the comparison with max. On failure
// out keeps its old value.
bool Number(const char* text, uint64_t max, uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v > max) return false;
    out = v;
    return true;
}

// Each client needs a descriptor of its own. A process may raise its soft limit as far as the hard
// one without privileges.
void RaiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int status =
        zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-bare-client", Usage);
    // A negative status means that no standard option was given and the run goes ahead.
    if (status >= 0) return status;
    TOptions o;
    uint64_t clients = 1000, inFlight = 0, messages = 0, window = 1000, keepAlive = 60, idle = 0,
             timeout = 120, firstUin = 1000000, procs = 1;
    std::string testServer, server, accountsFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Steps over the value as well. If the option is the last argument, v is null and Number
        // refuses it.
        auto number = [&](uint64_t max, uint64_t& out) {
            ++i;
            return Number(v, max, out);
        };
        if (arg == "--clients") {
            if (!number(100000, clients) || clients == 0)
                return Fail("--clients takes 1 to 100000");
        } else if (arg == "--in-flight") {
            if (!number(100000, inFlight)) return Fail("--in-flight takes a count (0: all)");
        } else if (arg == "--messages") {
            if (!number(10000000, messages)) return Fail("--messages takes 0 to 10000000");
        } else if (arg == "--message-window") {
            if (!number(10000000, window) || window == 0)
                return Fail("--message-window takes a count above 0");
        } else if (arg == "--keep-alive") {
            if (!number(3600, keepAlive)) return Fail("--keep-alive takes 0 to 3600 seconds");
        } else if (arg == "--idle") {
            if (!number(3600, idle)) return Fail("--idle takes 0 to 3600 seconds");
        } else if (arg == "--timeout") {
            if (!number(3600, timeout) || timeout == 0) return Fail("--timeout takes 1 to 3600");
        } else if (arg == "--first-uin") {
            // The limit leaves room for 100000 clients, so the last UIN still fits in 32 bits.
            if (!number(UINT32_MAX - 100000, firstUin)) return Fail("--first-uin takes a UIN");
        } else if (arg == "--procs") {
            if (!number(64, procs) || procs == 0) return Fail("--procs takes 1 to 64");
        } else if (arg == "--testserver" && v) {
            testServer = argv[++i];
        } else if (arg == "--server" && v) {
            server = argv[++i];
        } else if (arg == "--accounts" && v) {
            accountsFile = argv[++i];
        } else if (arg == "--quiet") {
        } else {
            std::fputs(Usage, stderr);
            return Fail("unknown option " + arg);
        }
    }
    if (server.empty() != accountsFile.empty()) return Fail("--server and --accounts go together");
    // Otherwise some process would be left without a client.
    if (procs > clients) return Fail("--procs takes at most one process per client");
    // Child processes inherit the limit, so it is raised before any are started.
    RaiseDescriptorLimit();

    std::function<void()> beforeLogin;
    uint64_t skip = 0;
    if (procs > 1) {
        zorvel::load::TProcShare share;
        int status = 0;
        // On false this process has no share to run and ends with the status it was given.
        if (!zorvel::load::SplitRun(static_cast<uint32_t>(procs), clients, share, status))
            return status;
        // The share's offset applies both to the lines of an account file and to generated UINs.
        // With First at 250 and the default first UIN, the accounts start at 1000250.
        skip = share.First;
        firstUin += share.First;
        clients = share.Count;
        // Kept at 1 or more, because 0 would lift the limit: 3 logins over 4 processes would
        // otherwise round down to 0.
        if (inFlight > 0) inFlight = std::max<uint64_t>(1, inFlight / procs);
        // The remainder is dropped: 10 messages over 4 processes make 2 each, 8 in all. The
        // message window is not divided and holds for each process.
        messages /= procs;
        beforeLogin = share.Ready;
    }

    std::unique_ptr<TServerChild> child;
    uint16_t port = 0;
    if (!server.empty()) {
        const std::string prefix = "127.0.0.1:";
        uint64_t p = 0;
        if (server.compare(0, prefix.size(), prefix) != 0 ||
            !Number(server.c_str() + prefix.size(), 65535, p) || p == 0)
            return Fail("--server takes 127.0.0.1:PORT");
        port = static_cast<uint16_t>(p);
        std::ifstream in(accountsFile);
        if (!in) return Fail("cannot read " + accountsFile);
        std::string line;
        // Counts the well-formed account lines, as other lines fail the test before the increment.
        // With skip at 2, the third account is the first one taken.
        uint64_t seen = 0;
        while (std::getline(in, line) && o.Accounts.size() < clients) {
            std::istringstream words(line);
            std::string word, password;
            uint64_t uin = 0;
            if (words >> word && word == "account" && words >> uin >> password &&
                uin <= UINT32_MAX && seen++ >= skip)
                o.Accounts.push_back({static_cast<uint32_t>(uin), password});
        }
        // A file with fewer accounts than clients asked for is accepted; the run then has as many
        // clients as accounts.
        if (o.Accounts.empty()) return Fail(accountsFile + " holds no account");
    } else {
        if (testServer.empty()) testServer = FindTestServer();
        if (testServer.empty())
            return Fail("no zorvel-testserver beside this program; name one with --testserver");
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // X's.
        char path[] = "/tmp/zorvel-bare-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return Fail("cannot write an account file");
        std::string text;
        for (uint64_t k = 0; k < clients; ++k) {
            const uint32_t uin = static_cast<uint32_t>(firstUin + k);
            // The password must be the same here and in the file text below, or the server would
            // refuse the login.
            o.Accounts.push_back({uin, "p" + std::to_string(uin)});
            text += "account " + std::to_string(uin) + " p" + std::to_string(uin) + "\n";
        }
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        child = std::make_unique<TServerChild>();
        std::string error;
        const bool started = written && child->Start(testServer, path, error);
        // The file holds the passwords and is removed as soon as Start has returned, whether it
        // succeeded or not.
        unlink(path);
        if (!started) return Fail(written ? error : "cannot write an account file");
        port = child->LoginPort();
    }
    o.Login.sin_family = AF_INET;
    o.Login.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    o.Login.sin_port = htons(port);
    o.InFlight = static_cast<uint32_t>(inFlight);
    o.Messages = messages;
    o.Window = static_cast<uint32_t>(window);
    o.KeepAliveS = static_cast<uint32_t>(keepAlive);
    o.IdleS = static_cast<double>(idle);
    o.TimeoutS = static_cast<double>(timeout);

    // On the heap because the object contains the 64 KB receive area. It is allocated before Run
    // takes its baseline, so the area stays out of the heap figure per client.
    auto run = std::make_unique<TRun>(o);
    run->Run(beforeLogin);
    // The server is let go after Run has closed its clients and before the figures are printed.
    child.reset();
    run->Print();
    return run->Complete() ? 0 : 1;
}
