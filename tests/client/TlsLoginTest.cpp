// SPDX-License-Identifier: MIT
// TLS to the servers: the client against zorvel-testserver speaking TLS with
// certificates made here, good, expired, for another host, self-signed and
// pinned; through a real SOCKS5 proxy; and a relay that cuts the handshake
// at each of its steps.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FaultRelay.h"
#include "Proxies.h"
#include "TestCerts.h"
#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using Strings = std::vector<std::string>;

constexpr uint32_t Account = 100001;
const char* const AccountPassword = "secret1";

class TlsLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        Client = std::make_unique<TICQClient>(nullptr, Loop);
        Client->UIN = Account;
        Client->Password = AccountPassword;
        Client->ICQServer = "127.0.0.1";
        Client->DisableDirectConnections = true;
        Client->UseTLS = true;
        Client->TLSCAFile = PKI.CAFile;
        Client->OnLogin = [this](TObject*) { Events.push_back("OnLogin"); };
        Client->OnConnectionFailed = [this](TObject*) { Events.push_back("OnConnectionFailed"); };
        Client->OnError = [this](TObject*, TErrorType type, const std::string& msg) {
            Events.push_back("OnError " + std::to_string(type) + " " + msg);
        };
        Client->OnPktParse = [this](TObject*, const void* buf, uint32_t len, bool in) {
            if (!in) Plain.append(static_cast<const char*>(buf), len);
        };
    }
    // The server with the one account and this certificate.
    bool StartServer(const test::TCertFiles& cert) { return StartServer(Server, cert); }
    bool StartServer(test::TTestServerProcess& server, const test::TCertFiles& cert) {
        if (!server.Start("account " + std::to_string(Account) + " " + AccountPassword + "\n",
                          {"--tls-cert", cert.CertFile, "--tls-key", cert.KeyFile}))
            return false;
        Client->ICQPort = server.LoginPort();
        return true;
    }
    // Logs in and waits for the end: OnLogin or OnConnectionFailed.
    void LoginAndWait() {
        Client->Login(0);
        ASSERT_TRUE(test::RunUntil(Loop, [&] {
            for (const std::string& e : Events)
                if (e == "OnLogin" || e == "OnConnectionFailed") return true;
            return false;
        })) << testing::PrintToString(Events);
        test::Drain(Loop);
    }
    int Count(const std::string& name) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), name));
    }

    test::TTestPKI PKI;
    test::TCertRequest Loopback{{"127.0.0.1"}, {}, -3600, 86400, false};
    TEventLoop Loop;
    test::TTestServerProcess Server;
    std::unique_ptr<TICQClient> Client;
    Strings Events;
    std::string Plain; // every block the client sent, as the dumps show it
};

TEST_F(TlsLoginTest, GoodCertificateLogsInThroughBothServers) {
    ASSERT_TRUE(StartServer(PKI.Issue("good", Loopback)));
    LoginAndWait();
    EXPECT_EQ(Events, Strings{"OnLogin"});
    EXPECT_TRUE(Client->Net().TLSOpen());
    // The dumps show the FLAP stream as without TLS: the cookie hello went to
    // the main server over the session there.
    EXPECT_NE(Plain.find(std::string("\x00\x06\x01\x00", 4)), std::string::npos);
}

struct TBadCert {
    const char* Name;
    test::TCertRequest Request;
    bool TrustCA; // the client's TLSCAFile is the test authority
    const char* Reason;
};

// Each is refused in the handshake with OpenSSL's reason, and the server
// never sees a byte of the login.
TEST_F(TlsLoginTest, CertificatesThatFailTheCheckGetNothing) {
    const TBadCert cases[] = {
        {"expired", {{"127.0.0.1"}, {}, -7200, -3600, false}, true, "certificate has expired"},
        {"not yet valid", {{"127.0.0.1"}, {}, 3600, 7200, false}, true,
         "certificate is not yet valid"},
        {"wrong host", {{"127.0.0.2"}, {"zorvel.invalid"}, -3600, 86400, false}, true,
         "IP address mismatch"},
        {"self-signed", {{"127.0.0.1"}, {}, -3600, 86400, true}, true, "self-signed certificate"},
        {"unknown authority", {{"127.0.0.1"}, {}, -3600, 86400, false}, false,
         "certificate signature failure"}, // an authority of the same name
    };
    for (const TBadCert& c : cases) {
        SCOPED_TRACE(c.Name);
        Events.clear();
        Plain.clear();
        test::TTestServerProcess server;
        ASSERT_TRUE(StartServer(server, PKI.Issue(std::string("bad-") + std::to_string(&c - cases),
                                                  c.Request)));
        // An authority of its own that signed nothing of the server's.
        test::TTestPKI other;
        Client->TLSCAFile = c.TrustCA ? PKI.CAFile : other.CAFile;
        LoginAndWait();
        ASSERT_EQ(Events.size(), 2u) << testing::PrintToString(Events);
        EXPECT_EQ(Events[0], "OnError 0 TLS handshake failed: certificate verify failed: " +
                                 std::string(c.Reason));
        EXPECT_EQ(Events[1], "OnConnectionFailed");
        EXPECT_TRUE(Plain.empty()) << "nothing of the login may go out";
        EXPECT_FALSE(Client->Net().Connected());
        // The server saw the handshake fail, and no login.
        auto seen = server.WaitLogAs<nlohmann::json>(
            [](const nlohmann::json& j) { return j.value("event", "") == "close"; }, 5000);
        ASSERT_TRUE(seen);
        for (const std::string& line : server.Proc().Lines())
            EXPECT_EQ(line.find("\"challenge\""), std::string::npos) << line;
    }
}

// A pin names the one certificate accepted: a self-signed one for another
// name passes, anything else does not, even one the authority signed.
TEST_F(TlsLoginTest, PinnedCertificateIsTheOnlyOneAccepted) {
    const test::TCertFiles own =
        PKI.Issue("own", {{"10.1.2.3"}, {"elsewhere.invalid"}, -3600, 86400, true});
    ASSERT_TRUE(StartServer(own));
    Client->TLSCAFile.clear(); // the system's store knows nothing of it
    // As openssl prints it: pairs with colons, either case.
    std::string pin;
    for (size_t i = 0; i < own.SHA256.size(); i += 2)
        pin += (i ? ":" : "") + own.SHA256.substr(i, 2);
    Client->TLSPinnedSHA256 = pin;
    LoginAndWait();
    EXPECT_EQ(Events, Strings{"OnLogin"});

    Client->LogOff();
    Events.clear();
    std::string other = own.SHA256;
    other[0] = other[0] == 'A' ? 'B' : 'A';
    Client->TLSPinnedSHA256 = other;
    LoginAndWait();
    ASSERT_EQ(Events.size(), 2u) << testing::PrintToString(Events);
    EXPECT_EQ(Events[0].rfind("OnError 0 TLS: the server's certificate is not the pinned one", 0),
              0u)
        << Events[0];
    EXPECT_EQ(Events[1], "OnConnectionFailed");
}

// The main server is checked against the host the redirection names, not
// the login server's: a certificate for 127.0.0.1 does not pass for
// "localhost", and the cookie never goes there.
TEST_F(TlsLoginTest, MainServerIsCheckedAgainstTheRedirectedHost) {
    const test::TCertFiles cert = PKI.Issue("ip-only", Loopback);
    const uint16_t mainPort = test::FreeLoopbackPort();
    ASSERT_TRUE(Server.Start("account " + std::to_string(Account) + " " + AccountPassword + "\n",
                             {"--tls-cert", cert.CertFile, "--tls-key", cert.KeyFile, "--main-port",
                              std::to_string(mainPort), "--redirect",
                              "localhost:" + std::to_string(mainPort)}));
    Client->ICQPort = Server.LoginPort();
    LoginAndWait();
    ASSERT_EQ(Events.size(), 2u) << testing::PrintToString(Events);
    EXPECT_EQ(Events[0], "OnError 0 TLS handshake failed: certificate verify failed: hostname mismatch");
    EXPECT_EQ(Events[1], "OnConnectionFailed");
    EXPECT_EQ(Client->Net().Host, "localhost");
    EXPECT_EQ(Plain.find(std::string("\x00\x06\x01\x00", 4)), std::string::npos)
        << "the cookie stayed home";
}

TEST_F(TlsLoginTest, ThroughASocks5ProxyTheHandshakeFollowsItsAnswer) {
    std::string why;
    auto proxy = test::TProxyProcess::Start(test::TProxyProcess::Microsocks, nullptr, &why);
    if (!proxy) GTEST_SKIP() << why;
    ASSERT_TRUE(StartServer(PKI.Issue("proxied", Loopback)));
    Client->ProxyType = P_SOCKS5;
    Client->ProxyHost = "127.0.0.1";
    Client->ProxyPort = proxy->Port();
    LoginAndWait();
    EXPECT_EQ(Events, Strings{"OnLogin"});
    EXPECT_TRUE(Client->Net().TLSOpen());
    const std::string log = proxy->Log();
    EXPECT_NE(log.find(std::to_string(Server.LoginPort())), std::string::npos) << log;
}

// The lengths of the TLS records at the start of Bytes: where each step of
// the handshake ends.
std::vector<size_t> RecordEnds(const std::string& bytes, size_t limit) {
    std::vector<size_t> ends;
    size_t pos = 0;
    while (pos + 5 <= bytes.size() && pos < limit) {
        const size_t len = static_cast<uint8_t>(bytes[pos + 3]) << 8 |
                           static_cast<uint8_t>(bytes[pos + 4]);
        pos += 5 + len;
        ends.push_back(pos);
    }
    return ends;
}

// Cut before each record of the handshake, inside it and right after it,
// both ways, closed or reset: always exactly one OnConnectionFailed, after
// an OnError, and never an OnLogin.
TEST_F(TlsLoginTest, HandshakeCutAtEachStepFailsOnce) {
    ASSERT_TRUE(StartServer(PKI.Issue("cut", Loopback)));
    test::TFaultRelay relay;
    relay.SetTarget(Server.LoginPort());
    Client->ICQPort = relay.Port();
    test::TFaultRelay::TPlan record;
    record.Record = true;
    relay.SetPlan(record);
    LoginAndWait();
    ASSERT_EQ(Events, Strings{"OnLogin"});
    Client->LogOff();
    // The handshake is what goes before the first application data record
    // (content type 23) in either direction.
    auto handshakeEnds = [&](test::TFaultRelay::TDir dir) {
        const std::string bytes = relay.Recorded(0, dir);
        std::vector<size_t> cuts = {0};
        size_t pos = 0;
        for (size_t end : RecordEnds(bytes, bytes.size())) {
            if (static_cast<uint8_t>(bytes[pos]) == 23) break;
            cuts.push_back(pos + 3); // inside the record's header
            if (end - pos > 10) cuts.push_back(pos + 10); // inside its body
            cuts.push_back(end);
            pos = end;
        }
        return cuts;
    };
    int runs = 0;
    for (auto dir : {test::TFaultRelay::ToServer, test::TFaultRelay::ToClient}) {
        const std::vector<size_t> cuts = handshakeEnds(dir);
        ASSERT_GE(cuts.size(), 3u);
        for (size_t cut : std::set<size_t>(cuts.begin(), cuts.end())) {
            for (auto how : {test::TFaultRelay::TCut::Close, test::TFaultRelay::TCut::Reset}) {
                SCOPED_TRACE(std::string(dir == test::TFaultRelay::ToServer ? "to server"
                                                                               : "to client") +
                             " after " + std::to_string(cut) +
                             (how == test::TFaultRelay::TCut::Reset ? ", reset" : ", closed"));
                test::TFaultRelay::TPlan plan;
                plan.CutAfter = cut;
                plan.CutDir = dir;
                plan.How = how;
                relay.SetPlan(plan);
                Events.clear();
                Plain.clear();
                LoginAndWait();
                ++runs;
                EXPECT_EQ(Count("OnConnectionFailed"), 1) << testing::PrintToString(Events);
                EXPECT_EQ(Count("OnLogin"), 0);
                ASSERT_FALSE(Events.empty());
                EXPECT_EQ(Events.front().rfind("OnError ", 0), 0u) << Events.front();
                EXPECT_EQ(Events.back(), "OnConnectionFailed");
                EXPECT_TRUE(Plain.empty()) << "no login before the handshake ended";
            }
        }
    }
    EXPECT_GE(runs, 12);
}

// Two logins never get the same cookie: each is drawn from the kernel.
TEST_F(TlsLoginTest, TwoLoginsGetDifferentCookies) {
    ASSERT_TRUE(StartServer(PKI.Issue("cookies", Loopback)));
    std::set<std::string> cookies;
    for (int i = 0; i < 2; ++i) {
        Events.clear();
        Plain.clear();
        LoginAndWait();
        ASSERT_EQ(Events, Strings{"OnLogin"});
        // The cookie hello: 00 00 00 01, TLV 6 of 256 bytes.
        const size_t at = Plain.find(std::string("\x00\x00\x00\x01\x00\x06\x01\x00", 8));
        ASSERT_NE(at, std::string::npos);
        cookies.insert(Plain.substr(at + 8, 256));
        Client->LogOff();
    }
    EXPECT_EQ(cookies.size(), 2u);
}

} // namespace
} // namespace zorvel
