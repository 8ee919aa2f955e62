// SPDX-License-Identifier: MIT
// zorvel-cli logs in with each login method, what crosses the network on
// the way, and where the password does not stay.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "FaultRelay.h"
#include "TestCerts.h"
#include "TestSupport.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel::test {
namespace {

const char* const Accounts = "account 1001 Alpha-pw1\naccount 1002 a-password-of-twenty-six\n";

struct TMethodCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Legacy; // the channel-1 request goes out
};

// The whole login connection as a relay saw it. The password must appear
// in no form that can be undone: neither plain nor XOR the table; the
// channel-1 request, asked for by name, does carry the second.
TEST(CliLoginMethods, EachMethodLogsInAndOnlyLegacyShowsThePassword) {
    TTestServer server;
    ASSERT_TRUE(server.Start(Accounts));
    const TMethodCase cases[] = {
        {"default", {}, false},
        {"auto", {"--login", "auto"}, false},
        {"challenge", {"--login", "challenge"}, false},
        {"legacy", {"--login", "legacy"}, true},
    };
    const std::string password = "Alpha-pw1";
    std::string hidden = password;
    HidePassword(hidden);
    int conn = 0;
    TFaultRelay relay;
    relay.SetTarget(server.LoginPort());
    TFaultRelay::TPlan plan;
    plan.Record = true;
    relay.SetPlan(plan);
    for (const TMethodCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCli cli;
        TCli::TSetup s;
        s.Port = relay.Port();
        s.UIN = 1001;
        s.Password = password;
        s.Args = {"--no-direct"};
        s.Args.insert(s.Args.end(), c.Args.begin(), c.Args.end());
        ASSERT_TRUE(cli.Start(s));
        ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput() << cli.Proc().Stderr();
        EXPECT_EQ(cli.Quit(), 0);
        const std::string sent = relay.Recorded(conn, TFaultRelay::ToServer);
        const std::string received = relay.Recorded(conn, TFaultRelay::ToClient);
        ++conn;
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.find(password), std::string::npos);
        EXPECT_EQ(received.find(password), std::string::npos);
        EXPECT_EQ(sent.find(hidden) != std::string::npos, c.Legacy);
        // The challenge's request, SNAC(0x17,6), is there exactly when no
        // channel-1 request is.
        EXPECT_EQ(sent.find(Hex("00 17 00 06")) != std::string::npos, !c.Legacy);
    }
}

// Whether Bytes is a sequence of whole TLS records: content type 20 to 23,
// major version 3, a length within the record limit.
bool AllTLSRecords(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5) return false;
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[at + k]); };
        const size_t len = size_t(byte(3)) << 8 | byte(4);
        if (byte(0) < 20 || byte(0) > 23 || byte(1) != 3 || len > (1u << 14) + 2048) return false;
        at += 5 + len;
    }
    return at == bytes.size();
}

// The same over TLS, each method: the relay sees no byte of the FLAP stream.
TEST(CliLoginMethods, EachMethodLogsInOverTLS) {
    TTestPKI pki;
    const TCertFiles cert = pki.Issue("server", {{"127.0.0.1"}, {}, -3600, 86400, false});
    TTestServer server;
    ASSERT_TRUE(server.Start(Accounts, {"--tls-cert", cert.CertFile, "--tls-key", cert.KeyFile}));
    TFaultRelay relay;
    relay.SetTarget(server.LoginPort());
    TFaultRelay::TPlan plan;
    plan.Record = true;
    relay.SetPlan(plan);
    int conn = 0;
    for (const char* method : {"auto", "challenge", "legacy"}) {
        SCOPED_TRACE(method);
        TCli cli;
        TCli::TSetup s;
        s.Port = relay.Port();
        s.UIN = 1001;
        s.Password = "Alpha-pw1";
        s.Args = {"--no-direct", "--login", method, "--tls", "--tls-ca", pki.CAFile};
        ASSERT_TRUE(cli.Start(s));
        ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput() << cli.Proc().Stderr();
        EXPECT_EQ(cli.Quit(), 0);
        const std::string sent = relay.Recorded(conn++, TFaultRelay::ToServer);
        ASSERT_GT(sent.size(), 5u);
        EXPECT_EQ(sent[0], '\x16') << "a TLS handshake record first";
        // TLS records end to end, so no FLAP frame goes in the clear; a
        // search for the frame's start would also meet it, by chance, in
        // the ciphertext.
        EXPECT_TRUE(AllTLSRecords(sent));
        EXPECT_EQ(sent.find("1001"), std::string::npos);
    }
}

// Only the challenge can prove a password longer than the table.
TEST(CliLoginMethods, LongPasswordLogsInWithTheChallengeOnly) {
    TTestServer server;
    ASSERT_TRUE(server.Start(Accounts));
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "challenge");
        TCli cli;
        TCli::TSetup s;
        s.Port = server.LoginPort();
        s.UIN = 1002;
        s.Password = "a-password-of-twenty-six";
        s.Args = {"--no-direct", "--login", legacy ? "legacy" : "challenge"};
        ASSERT_TRUE(cli.Start(s));
        if (legacy) {
            auto error = cli.WaitEvent("OnError");
            ASSERT_TRUE(error);
            EXPECT_EQ((*error)["ErrorMsg"], "Password is longer than 16 characters");
        } else {
            EXPECT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput();
        }
        // A refused login ends the program by itself, with status 1.
        if (legacy)
            EXPECT_EQ(cli.Proc().Wait(), 1);
        else
            EXPECT_EQ(cli.Quit(), 0);
    }
}

std::string ReadProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Once it has the password the program takes it out of its environment,
// bytes and all.
TEST(CliLoginMethods, PasswordLeavesTheEnvironment) {
    TTestServer server;
    ASSERT_TRUE(server.Start(Accounts));
    TCli cli;
    TCli::TSetup s;
    s.Port = server.LoginPort();
    s.UIN = 1001;
    s.Password = "Alpha-pw1";
    s.Args = {"--no-direct"};
    ASSERT_TRUE(cli.Start(s));
    ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput();
    const std::string environ = ReadProcFile(cli.Proc().Pid(), "environ");
    EXPECT_EQ(environ.find("Alpha-pw1"), std::string::npos);
    EXPECT_EQ(environ.find("ZORVEL_PASSWORD="), std::string::npos);
    EXPECT_EQ(cli.Quit(), 0);
}

} // namespace
} // namespace zorvel::test
