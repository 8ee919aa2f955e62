// SPDX-License-Identifier: MIT
// The proxy socket at the byte level: the requests it sends to a scripted
// proxy on 127.0.0.1, replies in every split, refusals, the packet dump and
// handlers that destroy the socket.
#include "zorvel/transport/ProxySocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"

namespace zorvel {
namespace {

using test::Hex;
using test::RunUntil;
using test::ToHex;

// Everything a TProxySock reports, in order, as readable lines.
struct TRecorder {
    // One ordered log for all kinds of event, so a test can compare order as well as content.
    // OnError becomes "Error", the type's number and the text, as in "Error 3 ...", and tests
    // compare those strings literally.
    std::vector<std::string> Events;
    std::string Data;               // all bytes DataReceived passed on
    std::vector<std::string> Dumps; // hex of each OnPktDump block
    // Sender of the latest dump. It is compared with the raw socket, whereas OnReceive is expected
    // to pass the TMySock itself.
    TObject* DumpSender = nullptr;

    // The handlers capture this, so the recorder must stay at its address while the socket can
    // still raise events. Assigning rec = {} is fine for that reason: it empties the fields under
    // handlers that keep pointing at the same object.
    void Wire(TProxySock& s) {
        s.OnConnected = [this](TObject*) { Events.push_back("Connected"); };
        s.OnConnectError = [this](TObject*) { Events.push_back("ConnectError"); };
        s.OnDisconnect = [this](TObject*) { Events.push_back("Disconnect"); };
        s.OnError = [this](TObject*, TErrorType type, const std::string& msg) {
            Events.push_back("Error " + std::to_string(type) + " " + msg);
        };
        s.OnReceive = [this](TObject*, int, const void* buf, uint32_t len) {
            // Each received block is logged as a line of its own and also joined into Data. Tests
            // can therefore check the block boundaries and the overall byte stream separately.
            Events.push_back("Data " + ToHex(buf, len));
            Data.append(static_cast<const char*>(buf), len);
        };
        s.OnPktDump = [this](TObject* sender, const void* buf, uint32_t len, bool incoming) {
            // All dumps in these tests come from blocks being sent, so one flagged as incoming
            // fails in whichever test it occurs.
            EXPECT_FALSE(incoming);
            DumpSender = sender;
            Dumps.push_back(ToHex(buf, len));
        };
    }
};

// Offers two ways to drive the socket. PointAtProxy, AcceptPeer and Expect go over a real loopback
// connection and need the loop to run; StartOffline and Feed call the raw socket's handlers
// directly, so their effects can be checked as soon as they return.
class ProxySocketTest : public ::testing::Test {
protected:
    // Declared before sock so that it is destroyed after the socket that was built on it.
    TEventLoop loop;
    std::unique_ptr<TMySock> sock = std::make_unique<TMySock>(loop);
    TRecorder rec;
    test::TRawListener proxy;

    void SetUp() override { rec.Wire(*sock); }

    void PointAtProxy(TProxyType type) {
        sock->ProxyType = type;
        sock->ProxyHost = "127.0.0.1";
        sock->ProxyPort = proxy.Port();
        sock->Host = "10.0.0.1";
        sock->Port = 5190;
    }

    test::TRawConn AcceptPeer() {
        test::TRawConn conn;
        // The loop has to run while waiting, since the client's half of the connection makes
        // progress there. The assignment inside the condition keeps the accepted connection once
        // one is open. A timeout records a failure and returns a closed connection, because a
        // function that returns a value cannot use ASSERT.
        EXPECT_TRUE(RunUntil(loop, [&] { return (conn = proxy.TryAccept()).Open(); }));
        return conn;
    }

    // The next n bytes the scripted proxy receives, as hex.
    std::string Expect(test::TRawConn& conn, size_t n) {
        // Waits for at least n bytes but takes just n, so a surplus stays for the next call and
        // consecutive calls walk through the stream request by request.
        EXPECT_TRUE(RunUntil(loop,
                             [&] {
                                 conn.Poll();
                                 return conn.Received().size() >= n;
                             }))
            << "got only " << ToHex(conn.Received());
        return ToHex(conn.Take(n));
    }

    // Hands a block to the socket as if its raw socket had read it.
    void Feed(const std::string& bytes) {
        // Runs the reading code synchronously, with block boundaries exactly as the caller chose
        // them, which TCP would not guarantee.
        TClSock& raw = sock->Sock();
        raw.OnRead(&raw, raw.Socket(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Puts the socket into negotiation without a network: the raw socket
    // "connects" and the requests stay in its queue.
    void StartOffline(TProxyType type, bool auth = false) {
        // ProxyType and the other settings have to be in place before OnConnected is raised below,
        // since that event starts the negotiation. A second call on the same socket starts a new
        // one.
        sock->ProxyType = type;
        sock->ProxyAuth = auth;
        sock->ProxyUserID = "u";
        sock->ProxyPass = "p";
        sock->Host = "10.0.0.1";
        sock->Port = 5190;
        TClSock& raw = sock->Sock();
        raw.OnConnected(&raw);
    }
};

// ---- the requests, against a scripted proxy over real sockets -----------

struct TExchange {
    const char* Name;
    std::function<void(TProxySock&)> Settings;
    // Each step: what the proxy answers first ("" for nothing), then the
    // request it must receive next.
    std::vector<std::pair<std::string, std::string>> Steps;
    std::string FinalReply;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it, failure messages would show the parameter's raw bytes.
void PrintTo(const TExchange& c, std::ostream* os) {
    *os << c.Name;
}

// Eight bytes, of which the second, 5A, is the status. The port and address after it are zero here
// and filled in for ReplySplits; the socket must connect either way.
const char* Socks4Granted = "00 5A 00 00 00 00 00 00";
// Ten bytes: version, status 00, a reserved byte, address type 01, four address bytes and two port
// bytes.
const char* Socks5Done = "05 00 00 01 00 00 00 00 00 00";

// WithParamInterface adds the parameter to a fixture that already derives from Test, so the same
// base serves both plain and parameterised tests.
class RequestBytes : public ProxySocketTest, public ::testing::WithParamInterface<TExchange> {};

TEST_P(RequestBytes, ProxyReceivesExactlyTheLayout) {
    const TExchange& x = GetParam();
    // P_NONE is a placeholder. The case's Settings run next and choose the type, and may replace
    // the default Host as well.
    PointAtProxy(P_NONE);
    x.Settings(*sock);
    sock->Connect();
    test::TRawConn conn = AcceptPeer();
    for (const auto& [reply, request] : x.Steps) {
        if (!reply.empty()) {
            ASSERT_TRUE(conn.Send(Hex(reply)));
        }
        // Passing the expected text through Hex and ToHex gives it the same spacing as the
        // received bytes, so the comparison depends on the bytes alone.
        EXPECT_EQ(Expect(conn, Hex(request).size()), ToHex(Hex(request)));
        // No event may appear between steps: Connected is due after the final reply, not when the
        // TCP connection to the proxy opens or a method is accepted.
        EXPECT_TRUE(rec.Events.empty());
    }
    ASSERT_TRUE(conn.Send(Hex(x.FinalReply)));
    ASSERT_TRUE(RunUntil(loop, [&] { return !rec.Events.empty(); }));
    EXPECT_EQ(rec.Events, std::vector<std::string>{"Connected"});
    // A completed negotiation switches ProxyType to P_NONE, so the field doubles as state and no
    // longer tells afterwards which proxy was used.
    EXPECT_EQ(sock->ProxyType, P_NONE);
    EXPECT_TRUE(rec.Dumps.empty()) << "a proxy request was reported as a packet";
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, RequestBytes,
    ::testing::Values(TExchange{"Socks4",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS4;
                                    s.Host = "192.168.1.2";
                                },
                                {{"", "04 01 14 46 C0 A8 01 02 00"}},
                                Socks4Granted},
                      TExchange{"Socks4UserId",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS4;
                                    s.Host = "192.168.1.2";
                                    // ProxyAuth puts the user id into the request: 61 62 63 is
                                    // "abc", ended by a zero byte. The case above leaves it off
                                    // and sends the zero byte alone.
                                    s.ProxyAuth = true;
                                    s.ProxyUserID = "abc";
                                },
                                {{"", "04 01 14 46 C0 A8 01 02 61 62 63 00"}},
                                Socks4Granted},
                      // SOCKS4 carries no names: a name left to the proxy becomes all ones.
                      TExchange{"Socks4NameLeftToProxy",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS4;
                                    s.Host = "localhost";
                                    s.ProxyResolve = true;
                                },
                                {{"", "04 01 14 46 FF FF FF FF 00"}},
                                Socks4Granted},
                      TExchange{"Socks4NameResolvedHere",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS4;
                                    s.Host = "localhost";
                                },
                                {{"", "04 01 14 46 7F 00 00 01 00"}},
                                Socks4Granted},
                      TExchange{"Socks5NameResolvedHere",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS5;
                                    s.Host = "localhost";
                                },
                                {{"", "05 01 00"}, {"05 00", "05 01 00 01 7F 00 00 01 14 46"}},
                                Socks5Done},
                      TExchange{"Socks5NameLeftToProxy",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS5;
                                    s.Host = "localhost";
                                    // The name travels as address type 03, a length byte and the
                                    // text: 09, then the nine letters of "localhost", then the
                                    // port.
                                    s.ProxyResolve = true;
                                },
                                {{"", "05 01 00"},
                                 {"05 00", "05 01 00 03 09 6C 6F 63 61 6C 68 6F 73 74 14 46"}},
                                Socks5Done},
                      TExchange{"Socks5UserPassword",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS5;
                                    // With ProxyAuth on, the greeting offers the single method 02
                                    // in place of 00. The reply 05 02 leads to an extra message,
                                    // 01 03 "bob" 03 "pw1", and the connect request has to wait
                                    // for its answer, 01 00.
                                    s.ProxyAuth = true;
                                    s.ProxyUserID = "bob";
                                    s.ProxyPass = "pw1";
                                },
                                {{"", "05 01 02"},
                                 {"05 02", "01 03 62 6F 62 03 70 77 31"},
                                 {"01 00", "05 01 00 01 0A 00 00 01 14 46"}},
                                Socks5Done},
                      // Offered user and password, the proxy may still choose none.
                      TExchange{"Socks5AuthNotChosen",
                                [](TProxySock& s) {
                                    s.ProxyType = P_SOCKS5;
                                    s.ProxyAuth = true;
                                    s.ProxyUserID = "bob";
                                },
                                {{"", "05 01 02"}, {"05 00", "05 01 00 01 0A 00 00 01 14 46"}},
                                Socks5Done}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ProxySocketTest, LocalResolutionReplacesHostWithItsAddress) {
    PointAtProxy(P_SOCKS5);
    sock->Host = "localhost";
    sock->Connect();
    // An accepted connection shows that Connect has got past resolving, which comes first. The
    // connection itself is not needed and is dropped at once.
    AcceptPeer();
    EXPECT_EQ(sock->Host, "127.0.0.1");
}

TEST_F(ProxySocketTest, LocalResolutionFailureIsAConnectError) {
    PointAtProxy(P_SOCKS5);
    sock->Host = ""; // never resolves, and asks no name server
    sock->Connect();
    // Runs the loop because this failure need not be raised inside Connect, unlike the length
    // errors in SettingsTooLong, which must be there when Connect returns.
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Events.size() >= 2; }));
    EXPECT_EQ(rec.Events,
              (std::vector<std::string>{"Error 0 Cannot resolve host", "ConnectError"}));
    EXPECT_FALSE(proxy.TryAccept().Open());
}

// The longest settings that fit go out whole; one byte more is refused
// before any connection is made.
TEST_F(ProxySocketTest, LongestSettingsThatFitAreSentWhole) {
    // User, Pass and Name are lengths to fill with a repeated letter. RequestLens holds the size
    // of each request in order, and Replies has one entry fewer because the last request stays
    // unanswered.
    struct TCase {
        TProxyType Type;
        bool Auth, Resolve;
        size_t User, Pass, Name;
        std::vector<size_t> RequestLens;
        std::vector<std::string> Replies; // the proxy's answer after each request
    };
    // The sizes add up as follows. SOCKS4: 8 fixed bytes + 247 + a zero byte = 256. SOCKS5 name: 4
    // + a length byte + 249 + 2 for the port = 256. User and password: 1 + 1 + 255 + 1 + 255 =
    // 513, followed by a 10-byte connect request to 10.0.0.1.
    for (const TCase& c :
         {TCase{P_SOCKS4, true, false, 247, 0, 0, {256}, {}},
          TCase{P_SOCKS5, false, true, 0, 0, 249, {3, 256}, {"05 00"}},
          TCase{P_SOCKS5, true, false, 255, 255, 0, {3, 513, 10}, {"05 02", "01 00"}}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.Type));
        // Each case gets its own socket so that no state carries over. It is replaced before rec
        // is cleared, so anything the old socket might report while being destroyed is wiped too.
        sock = std::make_unique<TMySock>(loop);
        rec = {};
        rec.Wire(*sock);
        PointAtProxy(c.Type);
        sock->ProxyAuth = c.Auth;
        sock->ProxyResolve = c.Resolve;
        sock->ProxyUserID.assign(c.User, 'u');
        sock->ProxyPass.assign(c.Pass, 'p');
        // A length of 0 keeps the address from PointAtProxy; an empty Host would fail to resolve.
        if (c.Name) sock->Host.assign(c.Name, 'h');
        sock->Connect();
        test::TRawConn conn = AcceptPeer();
        for (size_t i = 0; i < c.RequestLens.size(); ++i) {
            std::string request = Hex(Expect(conn, c.RequestLens[i]));
            // SOCKS4 is tested first because its request is also 256 bytes long and would
            // otherwise be checked against the SOCKS5 name layout. Offset 8 skips version,
            // command, port and address.
            if (i == 0 && c.Type == P_SOCKS4) {
                EXPECT_EQ(request.substr(8), std::string(247, 'u') + '\0');
            } else if (c.RequestLens[i] == 513) {
                // FF is 255, the largest length a single length byte can express, so both fields
                // are at their limit here.
                EXPECT_EQ(request,
                          "\x01\xFF" + std::string(255, 'u') + "\xFF" + std::string(255, 'p'));
            } else if (c.RequestLens[i] == 256) {
                // Skips 05 01 00 03 and compares the length byte F9, which is 249, together with
                // the whole name.
                EXPECT_EQ(request.substr(4, 250), "\xF9" + std::string(249, 'h'));
            }
            if (i < c.Replies.size()) conn.Send(Hex(c.Replies[i]));
        }
        // The last request was left unanswered, so neither success nor failure may have been
        // reported yet.
        EXPECT_TRUE(rec.Events.empty());
    }
}

struct TTooLong {
    const char* Name;
    std::function<void(TProxySock&)> Settings;
    std::string Message;
};
void PrintTo(const TTooLong& c, std::ostream* os) {
    *os << c.Name;
}

class SettingsTooLong : public ProxySocketTest, public ::testing::WithParamInterface<TTooLong> {};

TEST_P(SettingsTooLong, RefusedBeforeAnythingIsSent) {
    PointAtProxy(P_NONE);
    GetParam().Settings(*sock);
    sock->Connect();
    // Checked without running the loop: the refusal must be complete, with the text before
    // ConnectError, by the time Connect returns.
    EXPECT_EQ(rec.Events,
              (std::vector<std::string>{"Error 3 " + GetParam().Message, "ConnectError"}));
    // Gives a connection attempt that was merely queued the chance to reach the listener; without
    // this the next check could pass too early.
    test::Drain(loop);
    EXPECT_FALSE(proxy.TryAccept().Open());
    EXPECT_FALSE(sock->Connected());
    // The error text must not repeat the setting it complains about. Just the Socks5Password case
    // contains "secret", so the check has its effect there.
    for (const auto& e : rec.Events) EXPECT_EQ(e.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, SettingsTooLong,
    ::testing::Values(TTooLong{"Socks4UserId",
                               [](TProxySock& s) {
                                   s.ProxyType = P_SOCKS4;
                                   s.ProxyAuth = true;
                                   // One more than fits: 8 + 248 + 1 = 257 bytes.
                                   s.ProxyUserID.assign(248, 'u');
                               },
                               "SOCKS4 user id is longer than 247 bytes"},
                      TTooLong{"Socks5Name",
                               [](TProxySock& s) {
                                   s.ProxyType = P_SOCKS5;
                                   s.ProxyResolve = true;
                                   s.Host.assign(250, 'h');
                               },
                               "Destination name for the SOCKS5 proxy is longer than 249 bytes"},
                      TTooLong{"Socks5User",
                               [](TProxySock& s) {
                                   s.ProxyType = P_SOCKS5;
                                   s.ProxyAuth = true;
                                   s.ProxyUserID.assign(256, 'u');
                               },
                               "SOCKS5 user name is longer than 255 bytes"},
                      TTooLong{"Socks5Password",
                               [](TProxySock& s) {
                                   s.ProxyType = P_SOCKS5;
                                   s.ProxyAuth = true;
                                   s.ProxyUserID = "bob";
                                   // 6 + 250 = 256 bytes, one above the limit, with a recognisable
                                   // beginning to search for in the messages.
                                   s.ProxyPass = "secret" + std::string(250, 'p');
                               },
                               "SOCKS5 password is longer than 255 bytes"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- replies in every split ----------------------------------------------

struct TReplyStream {
    const char* Name;
    TProxyType Type;
    bool Auth;
    // The replies are simply joined. Nobody waits for the requests when offline, so a single block
    // may hold the end of one reply and the start of the next, and the socket has to work through
    // both.
    std::string Replies; // hex, every reply of the exchange
};
void PrintTo(const TReplyStream& c, std::ostream* os) {
    *os << c.Name;
}

// Application data placed directly behind the last reply. With six bytes, cuts can fall inside the
// data as well as inside the replies.
const std::string Trailing = Hex("D1 D2 D3 D4 D5 D6");

class ReplySplits : public ProxySocketTest, public ::testing::WithParamInterface<TReplyStream> {
protected:
    // Feeds Replies + Trailing cut at the given offsets, on a fresh socket.
    void Run(const std::vector<size_t>& cuts) {
        // A negotiation can be completed once per socket here, and the OnConnected handler below
        // refers to locals of this call, so each run needs a socket of its own.
        sock = std::make_unique<TMySock>(loop);
        rec = {};
        rec.Wire(*sock);
        std::string replies = Hex(GetParam().Replies);
        std::string all = replies + Trailing;
        size_t before = 0, after = 0; // bytes fed before and with the block that connected
        bool seen = false;
        // Replaces the recorder's handler to note when the connection is reported, while still
        // logging the event in the usual way.
        sock->OnConnected = [&](TObject*) {
            rec.Events.push_back("Connected");
            seen = true;
        };
        StartOffline(GetParam().Type, GetParam().Auth);
        size_t start = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(all.size());
        for (size_t end : ends) {
            // Equal cuts would give an empty block. Skipping it lets the caller pass {a, a} to
            // mean a single cut.
            if (end <= start) continue;
            Feed(all.substr(start, end - start));
            // Catches the first block after which Connected has been seen. For the 8-byte SOCKS4
            // reply with cuts 3 and 10, the blocks are 0-3, 3-10 and 10-14; the second one
            // connects, giving before = 3 and after = 10.
            if (seen && after == 0) {
                before = start;
                after = end;
            }
            start = end;
        }
        ASSERT_EQ(rec.Events.empty() ? "" : rec.Events[0], "Connected");
        // Together these two checks say that the connecting block is the one holding the last
        // reply byte: connecting earlier breaks the second, later the first. In the example, 3 < 8
        // and 10 >= 8.
        EXPECT_LT(before, replies.size());
        EXPECT_GE(after, replies.size());
        EXPECT_EQ(ToHex(rec.Data), ToHex(Trailing));
        // The rest of the connecting block arrives as one block of its own.
        if (after > replies.size()) {
            // In the example, bytes 8 and 9 share a block with the end of the reply, so the event
            // right after Connected must be "Data D1 D2". The remaining four bytes follow as a
            // separate block.
            EXPECT_EQ(rec.Events[1],
                      "Data " + ToHex(all.substr(replies.size(), after - replies.size())));
        }
        EXPECT_EQ(std::count(rec.Events.begin(), rec.Events.end(), "Connected"), 1);
    }
};

TEST_P(ReplySplits, EveryOneAndTwoCutSplitConnectsOnceWithExactData) {
    size_t n = Hex(GetParam().Replies).size() + Trailing.size();
    Run({});
    // b starts at a, so the pairs cover single cuts too. The SOCKS4 stream has n = 8 + 6 = 14
    // bytes, which makes 13 * 14 / 2 = 91 runs.
    for (size_t a = 1; a < n; ++a) {
        for (size_t b = a; b < n; ++b) {
            SCOPED_TRACE(testing::Message() << "cuts " << a << ", " << b);
            Run({a, b});
            // An ASSERT inside Run leaves Run alone, not this test. Stopping here keeps one broken
            // split from producing a failure for each remaining pair.
            if (HasFailure()) return;
        }
    }
    // The extreme case, with every byte in its own block, so each reply has to be collected across
    // as many reads as it has bytes.
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < n; ++i) bytewise.push_back(i);
    Run(bytewise);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, ReplySplits,
    ::testing::Values(
        TReplyStream{"Socks4", P_SOCKS4, false, "00 5A 12 34 7F 00 00 01"},
        TReplyStream{"Socks5", P_SOCKS5, false, "05 00  05 00 00 01 7F 00 00 01 12 34"},
        TReplyStream{"Socks5Auth", P_SOCKS5, true, "05 02  01 00  05 00 00 01 7F 00 00 01 12 34"},
        // Replies that carry a name or an IPv6 address are longer than ten
        // bytes; their tail is not data.
        TReplyStream{"Socks5NameReply", P_SOCKS5, false,
                     "05 00  05 00 00 03 09 6C 6F 63 61 6C 68 6F 73 74 12 34"},
        TReplyStream{"Socks5EmptyNameReply", P_SOCKS5, false, "05 00  05 00 00 03 00 12 34"},
        TReplyStream{"Socks5IPv6Reply", P_SOCKS5, false,
                     "05 00  05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 12 34"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ProxySocketTest, Socks4ReplyInThreeAndFiveBytesConnectsAfterTheSecond) {
    StartOffline(P_SOCKS4);
    // The status 5A is already here, but the socket must wait for all eight bytes; connecting now
    // would turn the other five into data.
    Feed(Hex("00 5A 00"));
    EXPECT_TRUE(rec.Events.empty());
    Feed(Hex("00 00 00 00 00"));
    EXPECT_EQ(rec.Events, std::vector<std::string>{"Connected"});
}

// ---- refusals -------------------------------------------------------------

struct TRefusal {
    const char* Name;
    TProxyType Type;
    bool Auth;
    std::string Stream; // ends in EE, a byte after the refusing reply
    std::string Message;
    bool LaterBlocksAreData; // SOCKS4 ends its exchange on a refusal; SOCKS5 ignores the rest
};
void PrintTo(const TRefusal& c, std::ostream* os) {
    *os << c.Name;
}

class Refusals : public ProxySocketTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(Refusals, ReportTheTextAndDropTheRest) {
    const TRefusal& r = GetParam();
    StartOffline(r.Type, r.Auth);
    Feed(Hex(r.Stream));
    // A separate block after the refusal shows what state the socket was left in. The EE in the
    // first block must be dropped for both proxy kinds, while this block reaches OnReceive after a
    // SOCKS4 refusal.
    Feed(Hex("AA BB"));
    std::vector<std::string> expected = {"Error 3 " + r.Message, "ConnectError"};
    if (r.LaterBlocksAreData) expected.push_back("Data AA BB");
    EXPECT_EQ(rec.Events, expected);
}

// The refusals cover each stage: method choice, password and connect. In Socks5WrongVersion the
// status byte is 00, so the leading 04 alone must cause the refusal. Socks5RefusedNameReply has a
// reply of 4 + 1 + 1 + 2 = 8 bytes, shorter than the usual ten.
INSTANTIATE_TEST_SUITE_P(
    Proxy, Refusals,
    ::testing::Values(
        TRefusal{"Socks4Rejected", P_SOCKS4, false, "00 5B 00 00 00 00 00 00 EE",
                 "SOCKS4 server cannot connect to remote server", true},
        TRefusal{"Socks5NoMethod", P_SOCKS5, false, "05 FF EE",
                 "Auth methods are not supported by SOCKS5 server", false},
        TRefusal{"Socks5BadPassword", P_SOCKS5, true, "05 02 01 01 EE",
                 "SOCKS5 server cannot authenticate us", false},
        TRefusal{"Socks5ConnectRefused", P_SOCKS5, false, "05 00 05 05 00 01 00 00 00 00 00 00 EE",
                 "SOCKS5 server cannot connect to remote server", false},
        TRefusal{"Socks5WrongVersion", P_SOCKS5, false, "05 00 04 00 00 01 00 00 00 00 00 00 EE",
                 "SOCKS5 server cannot connect to remote server", false},
        TRefusal{"Socks5RefusedNameReply", P_SOCKS5, false, "05 00 05 04 00 03 01 78 00 00 EE",
                 "SOCKS5 server cannot connect to remote server", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A reply cut short by a lost connection does not count towards the next one.
TEST_F(ProxySocketTest, NewNegotiationStartsWithAnEmptyReply) {
    StartOffline(P_SOCKS4);
    Feed(Hex("00 5A 00"));
    StartOffline(P_SOCKS4);
    // Five bytes, chosen to complete the three left from before: 3 + 5 = 8 with status 5A would
    // wrongly report Connected. Starting empty, the socket still lacks three bytes.
    Feed(Hex("00 5B 00 00 00"));
    EXPECT_TRUE(rec.Events.empty());
    Feed(Hex("00 00 00"));
    EXPECT_EQ(rec.Events[0], "Error 3 SOCKS4 server cannot connect to remote server");
}

// ---- the packet dump and the direct connection ----------------------------

TEST_F(ProxySocketTest, DumpIsSilentDuringNegotiationAndReportsEveryBlockAfter) {
    PointAtProxy(P_SOCKS5);
    sock->ProxyAuth = true;
    sock->ProxyUserID = "bob";
    sock->ProxyPass = "pw1";
    sock->Connect();
    test::TRawConn conn = AcceptPeer();
    // The three waits match the greeting (3 bytes), the user and password message (2 + 3 + 1 + 3 =
    // 9) and the connect request (10). Answering after each wait keeps the exchange in step.
    Expect(conn, 3);
    conn.Send(Hex("05 02"));
    Expect(conn, 9);
    conn.Send(Hex("01 00"));
    Expect(conn, 10);
    // Data goes out together with the final reply, so it can arrive in the same read; it has to
    // come through without the reply bytes.
    conn.Send(Hex(Socks5Done) + "hi");
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Data == "hi"; }));
    EXPECT_TRUE(rec.Dumps.empty());
    sock->Send("abc", 3);
    sock->Send("de", 2);
    // The dump is raised within Send, once per call. TCP may still join the two blocks, which is
    // why the peer's side is checked as one run of five bytes.
    EXPECT_EQ(rec.Dumps, (std::vector<std::string>{"61 62 63", "64 65"}));
    EXPECT_EQ(rec.DumpSender, &sock->Sock());
    EXPECT_EQ(Expect(conn, 5), "61 62 63 64 65");
}

TEST_F(ProxySocketTest, DirectConnectionPassesEverythingThrough) {
    PointAtProxy(P_NONE);
    // The listener plays the destination itself here, since no proxy stands in between.
    sock->Host = "127.0.0.1";
    sock->Port = proxy.Port();
    // Differs from -1 and from any real descriptor, so the later comparison cannot succeed unless
    // the handler ran.
    int socket = -2;
    // Takes the place of the recorder's handler, so received blocks leave no "Data" lines and
    // Events holds connection events alone.
    sock->OnReceive = [&](TObject* sender, int s, const void* buf, uint32_t len) {
        EXPECT_EQ(sender, sock.get());
        socket = s;
        rec.Data.append(static_cast<const char*>(buf), len);
    };
    sock->Connect();
    test::TRawConn conn = AcceptPeer();
    ASSERT_TRUE(RunUntil(loop, [&] { return !rec.Events.empty(); }));
    EXPECT_EQ(rec.Events, std::vector<std::string>{"Connected"});
    // Bytes that look like a proxy reply are data here.
    conn.Send(Hex("05 00 00 5A"));
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Data.size() == 4; }));
    EXPECT_EQ(ToHex(rec.Data), "05 00 00 5A");
    EXPECT_EQ(socket, sock->Sock().Socket());
    sock->Send("x", 1);
    EXPECT_EQ(rec.Dumps, std::vector<std::string>{"78"});
    conn.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Events.back() == "Disconnect"; }));
}

// After a refused proxy attempt the owner may go direct; its packets are
// reported again.
TEST_F(ProxySocketTest, DirectConnectionAfterARefusalReportsItsPackets) {
    PointAtProxy(P_SOCKS5);
    sock->Connect();
    test::TRawConn first = AcceptPeer();
    Expect(first, 3);
    // FF means that no offered method is acceptable. The negotiation ends halfway, with the dump
    // still silenced.
    first.Send(Hex("05 FF"));
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Events.size() >= 2; }));
    sock->ProxyType = P_NONE;
    sock->Host = "127.0.0.1";
    sock->Port = proxy.Port();
    // Reuses the same socket while the first connection is still open on the proxy's side, so
    // Connect has to leave the failed attempt behind by itself.
    sock->Connect();
    test::TRawConn second = AcceptPeer();
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.Events.back() == "Connected"; }));
    sock->Send("x", 1);
    // The dump must be switched on again even though the earlier negotiation did not finish;
    // otherwise this block would go unreported.
    EXPECT_EQ(rec.Dumps, std::vector<std::string>{"78"});
}

// ---- handlers that destroy the socket ---------------------------------------

struct TDestroyCase {
    const char* Name;
    TProxyType Type;
    // Goes on past the bytes that trigger the event, so the socket still has input in hand when
    // its handler destroys it and must stop working on it.
    std::string Stream;
    std::function<void(TProxySock&, std::function<void()>)> Arm; // makes one event destroy
};
void PrintTo(const TDestroyCase& c, std::ostream* os) {
    *os << c.Name;
}

class DestroyedInEvent : public ProxySocketTest,
                         public ::testing::WithParamInterface<TDestroyCase> {};

TEST_P(DestroyedInEvent, NothingIsTouchedAfterwards) {
    int raised = 0;
    // Captures by reference, so the handler destroys the fixture's own socket and the count can be
    // read afterwards.
    GetParam().Arm(*sock, [&] {
        ++raised;
        sock.reset();
    });
    StartOffline(GetParam().Type);
    TClSock& raw = sock->Sock();
    // Through the raw socket's own event: the block lives in the caller.
    std::string block = Hex(GetParam().Stream);
    // Calls a copy of the handler, because the one stored in the raw socket is destroyed along
    // with it during the call. Feed calls the stored one directly and so does not suit this test.
    // From here on, raw must not be used.
    TOnSockRead read = raw.OnRead;
    read(&raw, raw.Socket(), block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(sock, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, DestroyedInEvent,
    ::testing::Values(
        TDestroyCase{
            "OnConnected", P_SOCKS5, "05 00 05 00 00 01 00 00 00 00 00 00 D1",
            [](TProxySock& s, auto kill) { s.OnConnected = [kill](TObject*) { kill(); }; }},
        TDestroyCase{"OnReceive", P_SOCKS4, "00 5A 00 00 00 00 00 00 D1",
                     [](TProxySock& s, auto kill) {
                         s.OnReceive = [kill](TObject*, int, const void*, uint32_t) { kill(); };
                     }},
        TDestroyCase{"OnError", P_SOCKS5, "05 FF 05 00",
                     [](TProxySock& s, auto kill) {
                         s.OnError = [kill](TObject*, TErrorType, const std::string&) { kill(); };
                     }},
        TDestroyCase{
            "OnConnectError", P_SOCKS4, "00 5B 00 00 00 00 00 00 D1",
            [](TProxySock& s, auto kill) { s.OnConnectError = [kill](TObject*) { kill(); }; }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ProxySocketTest, DestroyedInOnDisconnect) {
    PointAtProxy(P_NONE);
    sock->Host = "127.0.0.1";
    sock->Port = proxy.Port();
    // Covers the same situation with the event coming from the loop, where the code that called
    // the handler belongs to the loop and not to the test.
    sock->OnDisconnect = [&](TObject*) { sock.reset(); };
    sock->Connect();
    test::TRawConn conn = AcceptPeer();
    ASSERT_TRUE(RunUntil(loop, [&] { return !rec.Events.empty(); }));
    conn.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return sock == nullptr; }));
    // Runs the loop once more after the socket is gone, so that any work still queued for it would
    // come up within the test.
    test::Drain(loop);
}

} // namespace
} // namespace zorvel
