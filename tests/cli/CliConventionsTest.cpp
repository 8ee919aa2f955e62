// SPDX-License-Identifier: MIT
// The console client as scripts and bots meet it: exit statuses, the
// options every program answers, and the one reply line of each JSON command.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TestSupport.h"
#include "zorvel/Version.h"

namespace zorvel::test {
namespace {

// Runs the built programs as child processes and holds them to a fixed outward behaviour: exit
// status, standard output and standard error. Tests that need a login share a fixture, which
// starts a new test server for each test from the two accounts below; the program-wide test needs
// no server. Tables of cases are walked by one loop, which starts a program or sends a command and
// compares what comes back. Waits for output go through a cursor over the lines printed, so they
// must follow the order of printing.
const char* const Accounts = R"(
account 1001 Alpha-pw1
group 1 Friends
contact 1002 1 Bob

account 1002 Bravo-pw2
group 1 Buddies
contact 1001 1 Alice
)";

// A port of 127.0.0.1 on which nothing listens: bound, then let go.
uint16_t ClosedPort() {
    // The port in a is still zero from its initialisation, so bind lets the system choose a free
    // one. listen is never called, so a connection to it finds nobody to accept it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port is kept in network byte order: 8080 is stored as the bytes 1F 90, which a
    // little-endian machine would read as 36895 without ntohs.
    return ntohs(a.sin_port);
}

class CliConventions : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(Server.Start(Accounts)); }
    TTestServer Server;
};

struct TExitCase {
    const char* Name;
    std::vector<std::string> Args; // after --server 127.0.0.1 --port P
    // Also decides the command line: with a password the server's address and port go before Args;
    // without one they are left out and ZORVEL_PASSWORD is removed from the child's environment,
    // so that one inherited from the shell cannot change the outcome.
    const char* Password;          // nullptr: the options alone, no login
    bool ClosedServer;             // --port names a port nobody listens on
    bool Quit;                     // "quit" once logged in, else standard input just closes
    int Status;
    // Searched for with find, which an empty text satisfies at position 0, so such a row makes no
    // demand on standard output; in Stderr an empty text demands silence.
    const char* Stdout; // a text the output holds
    const char* Stderr; // a text standard error holds ("" for none at all)
};

TEST_F(CliConventions, ExitStatuses) {
    const std::vector<TExitCase> cases = {
        {"help", {"--help"}, nullptr, false, false, 0, "usage: zorvel-cli", ""},
        {"h", {"-h"}, nullptr, false, false, 0, "usage: zorvel-cli", ""},
        {"version", {"--version"}, nullptr, false, false, 0, "zorvel-cli " ZORVEL_VERSION_STRING "\nCopyright (c) 2026 The Zorvel project\nLicense MIT", ""},
        {"unknown option", {"--uin", "1001", "--bogus"}, nullptr, false, false, 2, "", "unknown option --bogus"},
        {"wrong password", {"--uin", "1001", "--no-direct"}, "Wrong-guess", false, false, 1, "\"OnConnectionFailed\"", "zorvel-cli: login failed: Bad password\n"},
        {"no server", {"--uin", "1001", "--no-direct"}, "Alpha-pw1", true, false, 1, "", "zorvel-cli: login failed: "},
        {"quit", {"--uin", "1001", "--no-direct"}, "Alpha-pw1", false, true, 0, "\"OnLogin\"", ""},
        {"once, end of input", {"--uin", "1001", "--no-direct", "--once"}, "Alpha-pw1", false, false, 0, "\"OnLogin\"", ""},
    };
    for (const TExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChildProcess cli;
        TChildOptions options;
        options.CaptureStderr = true;
        if (c.Password)
            options.Env = {std::string("ZORVEL_PASSWORD=") + c.Password};
        else
            options.Unset = {"ZORVEL_PASSWORD"};
        std::vector<std::string> argv = {BuiltProgram("cli/zorvel-cli")};
        if (c.Password) {
            // ClosedPort runs only for a row that asks for it, shortly before the client starts,
            // which leaves little time for another process to take the port.
            const uint16_t port = c.ClosedServer ? ClosedPort() : Server.LoginPort();
            argv.insert(argv.end(), {"--server", "127.0.0.1", "--port", std::to_string(port)});
        }
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        ASSERT_TRUE(cli.Start(argv, options));
        size_t cursor = 0;
        // Rows that should log in and end well wait for the OnLogin line first; quitting or
        // closing the input earlier would test a session that had not begun. ASSERT leaves the
        // whole test, so a row that fails here stops the rows after it.
        if (c.Status == 0 && c.Password) {
            ASSERT_TRUE(WaitLineFrom(
                cli, cursor, [](const std::string& l) { return l.find("\"OnLogin\"") != l.npos; },
                10000));
            if (c.Quit) cli.WriteLine("quit");
        }
        cli.CloseStdin();
        EXPECT_EQ(cli.Wait(), c.Status);
        std::string out, line;
        // The loop is run for its effect: reading brings the remaining lines into Lines(), which
        // also still holds those WaitLineFrom has passed.
        while (cli.TryReadLine(line)) {
        }
        for (const std::string& l : cli.Lines()) out += l + "\n";
        EXPECT_NE(out.find(c.Stdout), std::string::npos) << out;
        if (*c.Stderr)
            EXPECT_NE(cli.Stderr().find(c.Stderr), std::string::npos) << cli.Stderr();
        else
            EXPECT_EQ(cli.Stderr(), "");
    }
}

// Every program the build makes (the build lists them in programs.txt)
// answers the options every program answers, on standard output, with
// status 0, before it needs a display, a server or an argument.
TEST(ProgramConventions, HelpAndVersionOfEveryProgram) {
    std::vector<std::string> programs;
    {
        // A missing file gives no lines and no error here; the list stays empty and the check for
        // the two known programs then fails.
        std::ifstream list(BuiltProgram("programs.txt"));
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) programs.push_back(line);
    }
    // The list is the build's own; these two it always holds.
    for (const char* known : {"cli/zorvel-cli", "tools/testserver/zorvel-testserver"})
        ASSERT_NE(std::find(programs.begin(), programs.end(), known), programs.end()) << known;
    for (const std::string& program : programs) {
        const std::string name = program.substr(program.rfind('/') + 1);
        for (const char* option : {"--help", "-h", "--version"}) {
            SCOPED_TRACE(program + " " + option);
            TChildProcess p;
            TChildOptions options;
            options.CaptureStderr = true;
            ASSERT_TRUE(p.Start({BuiltProgram(program), option}, options));
            p.CloseStdin();
            EXPECT_EQ(p.Wait(), 0);
            std::string line, out;
            while (p.TryReadLine(line)) {
            }
            for (const std::string& l : p.Lines()) out += l + "\n";
            if (std::string(option) == "--version") {
                EXPECT_EQ(out.rfind(name + " " ZORVEL_VERSION_STRING "\n" ZORVEL_COPYRIGHT "\nLicense MIT", 0), 0u)
                    << out;
            } else {
                // The desktop program writes "Usage:", as Qt's own options do.
                std::string usage = out;
                if (!usage.empty() && usage[0] == 'U') usage[0] = 'u';
                const std::string head = "usage: " + name;
                // The name must end at a blank or a line end; otherwise a usage line for
                // zorvel-client would pass for zorvel-cli.
                EXPECT_TRUE(usage.rfind(head + " ", 0) == 0 || usage.rfind(head + "\n", 0) == 0) << out;
            }
            EXPECT_EQ(p.Stderr(), "");
        }
    }
}

// Standard input closed does not end a session: the client still receives,
// until a signal ends it.
TEST_F(CliConventions, EndOfInputKeepsTheSessionUntilASignal) {
    TCli alice, bob;
    TCli::TSetup a{Server.LoginPort(), 1001, "Alpha-pw1", false, {"--no-direct"}, {}};
    TCli::TSetup b{Server.LoginPort(), 1002, "Bravo-pw2", false, {"--no-direct"}, {}};
    ASSERT_TRUE(alice.Start(a));
    ASSERT_TRUE(alice.WaitEvent("OnLogin")) << alice.AllOutput();
    alice.Proc().CloseStdin();
    ASSERT_TRUE(bob.Start(b));
    ASSERT_TRUE(bob.WaitEvent("OnLogin")) << bob.AllOutput();
    // Bob's message is the proof that Alice's session outlived her input: she can no longer be
    // sent a command herself.
    ASSERT_TRUE(bob.Command("msg 1001 still there?"));
    auto got = alice.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << alice.AllOutput();
    EXPECT_EQ((*got)["UIN"], 1002);
    alice.Proc().Kill(15);
    // A child ended by signal 15 is expected as 143, the value a shell reports for it.
    EXPECT_EQ(alice.Proc().Wait(), 128 + 15);
    EXPECT_EQ(bob.Quit(), 0);
}

TEST_F(CliConventions, JsonCommandsGetOneReplyLineEach) {
    struct TCase {
        const char* Command;
        const char* Reply;
    };
    // One session answers the rows in order, so quit has to stay last. The reply repeats the id
    // with its JSON type, 7 as a number and "seven" as a text, and gives null when there was none
    // or the line was no JSON object. The unknown-command row needs its own raw string delimiter,
    // because its text contains a closing parenthesis followed by a quote.
    const std::vector<TCase> cases = {
        {R"({"cmd":"msg","id":7,"uin":1002,"text":"hi"})", R"({"reply":7,"ok":true})"},
        {R"({"cmd":"msg","id":"seven","uin":"1002","text":"line one\nline two"})",
         R"({"reply":"seven","ok":true})"},
        {R"({"cmd":"msg","uin":1002,"text":"no id"})", R"({"reply":null,"ok":true})"},
        {R"({"cmd":"list","id":8})", R"({"reply":8,"ok":true})"},
        {R"({"cmd":"keepalive","id":9})", R"({"reply":9,"ok":true})"},
        {R"({"cmd":"msg","id":10,"uin":0,"text":"hi"})",
         R"({"reply":10,"ok":false,"error":"usage: msg UIN TEXT"})"},
        {R"({"cmd":"msg","id":11,"uin":1002})",
         R"({"reply":11,"ok":false,"error":"usage: msg UIN TEXT"})"},
        {R"({"cmd":"msg","id":12,"uin":[1],"text":"hi"})",
         R"({"reply":12,"ok":false,"error":"\"uin\" must be a number"})"},
        {R"({"cmd":"dmsg","id":13,"uin":1002,"text":"hi"})",
         R"({"reply":13,"ok":false,"error":"dmsg: nothing sent: no direct connection to 1002 has completed its handshake"})"},
        {R"({"cmd":"auth","id":14,"uin":1002})",
         R"({"reply":14,"ok":false,"error":"usage: {\"cmd\":\"auth\",\"uin\":N,\"granted\":true|false[,\"reason\":TEXT]}"})"},
        {R"({"cmd":"fly","id":15})",
         R"x({"reply":15,"ok":false,"error":"unknown command (login, logoff, keepalive, msg, dmsg, list, auth, add, rename, remove, authreq, quit)"})x"},
        {R"({"id":16})", R"({"reply":16,"ok":false,"error":"no \"cmd\" text"})"},
        {R"({"cmd":"msg",)", R"({"reply":null,"ok":false,"error":"not a JSON object"})"},
        {R"({"cmd":"quit","id":17})", R"({"reply":17,"ok":true})"},
    };
    TCli alice, bob;
    ASSERT_TRUE(bob.Start({Server.LoginPort(), 1002, "Bravo-pw2", false, {"--no-direct"}, {}}));
    ASSERT_TRUE(bob.WaitEvent("OnLogin")) << bob.AllOutput();
    ASSERT_TRUE(alice.Start({Server.LoginPort(), 1001, "Alpha-pw1", false, {"--no-direct"}, {}}));
    ASSERT_TRUE(alice.WaitEvent("OnLogin")) << alice.AllOutput();
    // Separate from the cursor inside TCli that WaitEvent moves. A second reply to one command
    // would be taken for the next row's and fail its comparison.
    size_t cursor = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        ASSERT_TRUE(alice.Command(c.Command));
        std::string reply;
        EXPECT_TRUE(WaitReply(alice, cursor, reply));
        EXPECT_EQ(reply, c.Reply);
    }
    EXPECT_EQ(alice.Proc().Wait(), 0);
    EXPECT_EQ(alice.Proc().Stderr(), ""); // refused JSON commands answer in their reply only
    // The messages that went, as they went: a line break stays inside its text.
    auto first = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["Msg"], "hi");
    auto second = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["Msg"], "line one\nline two");
    EXPECT_EQ(bob.Quit(), 0);
}

} // namespace
} // namespace zorvel::test
