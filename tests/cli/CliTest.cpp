// SPDX-License-Identifier: MIT
// zorvel-cli end to end: real test-server and client processes on 127.0.0.1,
// driven through standard input and read back as JSON lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel::test {
namespace {

// Drives real client processes against a real test server and checks what a script would see:
// events on standard output, complaints on standard error and the exit status. The fixture starts
// a server for each test from the accounts below and offers helpers that build a client's options,
// log it in and make a round trip to the server. A typical test logs in one or two clients, writes
// commands to one and waits for the event in the other. A wait continues after the last event
// returned, so events must be awaited in the order they are printed.
const char* const Accounts = R"(
account 1001 Alpha-pw1
group 1 Friends
group 2 Работа
contact 1002 1 Bob
contact 1003 2 Вера
contact 1004 1

account 1002 Bravo-pw2
group 1 Buddies
contact 1001 1 Alice

account 1003 Charlie3

account 1005 Echo-pw5
auth-required
)";

// Bytes as --dump-packets shows them.
std::string DumpHex(const std::string& bytes) {
    std::string hex = ToHex(bytes);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    return hex;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Start(Accounts)) << "test server did not start"; }

    // Gives a setup that logs in with the password in the environment. Tests add options after
    // --no-direct or change fields, such as Port, before they pass it to TCli::Start.
    TCli::TSetup Account(uint32_t uin, const std::string& password) {
        TCli::TSetup s;
        s.Port = Server.LoginPort();
        s.UIN = uin;
        s.Password = password;
        s.Args = {"--no-direct"};
        return s;
    }
    // Starts a client and waits until it is logged in.
    void LogIn(TCli& cli, uint32_t uin, const std::string& password,
               std::vector<std::string> args = {}) {
        TCli::TSetup s = Account(uin, password);
        s.Args.insert(s.Args.end(), args.begin(), args.end());
        ASSERT_TRUE(cli.Start(s));
        // A failed ASSERT returns from this helper, not from the test that called it; the client's
        // output is added to the message since the test may go on.
        ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput() << cli.Proc().Stderr();
    }
    // A round trip to the server: everything the client sent before it has been handled.
    void Sync(TCli& cli) {
        ASSERT_TRUE(cli.Command("list"));
        // The wait moves the client's cursor past everything printed before the list, so events
        // wanted from that stretch must be awaited before Sync; Count still sees them.
        ASSERT_TRUE(cli.WaitEvent("OnServerListRecv")) << cli.AllOutput();
    }

    TTestServer Server;
};

TEST_F(CliTest, LogsInAndPrintsEveryEventAsOneJsonObjectPerLine) {
    TCli cli;
    LogIn(cli, 1001, "Alpha-pw1");
    EXPECT_EQ(cli.Quit(), 0);
    ASSERT_FALSE(cli.Proc().Lines().empty());
    for (const auto& line : cli.Proc().Lines())
        EXPECT_TRUE(ParseEventLine(line)) << "not an event object: " << line;
    EXPECT_EQ(cli.Proc().Stderr(), "");
}

TEST_F(CliTest, PasswordFromFirstInputLineAndEndOfInputExitsCleanlyWithOnce) {
    TCli cli;
    TCli::TSetup s = Account(1002, "Bravo-pw2");
    s.PasswordOnStdin = true;
    s.Args.push_back("--once");
    ASSERT_TRUE(cli.Start(s));
    ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput();
    // The end of input is what ends the client here; with --once no quit is needed.
    cli.Proc().CloseStdin();
    EXPECT_EQ(cli.Proc().Wait(), 0);
}

TEST_F(CliTest, WrongPasswordReportsBadPasswordThenConnectionFailed) {
    TCli cli;
    ASSERT_TRUE(cli.Start(Account(1001, "Wrong-guess")));
    auto error = cli.WaitEvent("OnError");
    ASSERT_TRUE(error) << cli.AllOutput();
    // The whole object is compared, so the order of its keys counts as well; ParseEventLine has
    // taken the time out already.
    EXPECT_EQ(error->dump(), R"({"event":"OnError","ErrorType":6,"ErrorMsg":"Bad password"})");
    EXPECT_TRUE(cli.WaitEvent("OnConnectionFailed")) << cli.AllOutput();
    // A login that never succeeded is the program's failure.
    EXPECT_EQ(cli.Proc().Wait(), 1);
    EXPECT_NE(cli.Proc().Stderr().find("zorvel-cli: login failed: Bad password"), std::string::npos)
        << cli.Proc().Stderr();
    EXPECT_EQ(cli.Count("OnLogin"), 0);
    std::string everything = cli.AllOutput() + cli.Proc().Stderr();
    EXPECT_EQ(everything.find("Wrong-guess"), std::string::npos) << everything;
}

// Neither the password nor its hidden form on the wire shows up anywhere,
// not even in the packet dump.
TEST_F(CliTest, PasswordNeverPrintedEvenInPacketDumps) {
    const std::string password = "Alpha-pw1";
    std::string hidden = password;
    // Works in place, hence the copy: the plain password is still needed for the login and for the
    // search at the end.
    HidePassword(hidden);
    const std::string hiddenHex = DumpHex(hidden);

    TCli cli;
    TCli::TSetup s = Account(1001, password);
    s.Args.push_back("--dump-packets");
    ASSERT_TRUE(cli.Start(s));
    // Waits for an outgoing packet whose dump holds the ** of a blanked stretch. This shows that
    // such a packet was dumped at all; without it the searches below could pass because nothing
    // had been printed.
    ASSERT_TRUE(cli.WaitEvent("OnPktParse", [](const TJsonLine& j) {
        return j["Incoming"] == false &&
               j["Buffer"].get<std::string>().find("**") != std::string::npos;
    })) << "the login request's dump with its password blanked";
    ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput();
    EXPECT_EQ(cli.Quit(), 0);
    std::string everything = cli.AllOutput() + cli.Proc().Stderr();
    EXPECT_EQ(everything.find(password), std::string::npos);
    EXPECT_EQ(everything.find(hiddenHex), std::string::npos);
}

TEST_F(CliTest, BadOptionsExitWithCodeTwoAndOneLineOnStderr) {
    // Each row is wrong in one respect: 70000 is above the highest port, 65535, and 256 above the
    // highest byte, 255; AB:CD is two bytes. The rows with S3cret-word put a password on the
    // command line, which the complaint must not repeat.
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no --uin
        {"--uin", "abc"},                       //
        {"--uin", "0"},                         //
        {"--uin", "1001", "--port", "70000"},   //
        {"--uin", "1001", "--status"},          // value missing
        {"--uin", "1001", "--proxy", "http"},   //
        {"--uin", "1001", "--timeout", "256"},  // a byte
        {"--uin", "1001", "--contacts", "1,x"}, //
        {"--uin", "1001", "--bogus"},           //
        {"--uin", "1001", "--no-direct=yes"},   //
        {"--uin", "1001", "--password", "S3cret-word"},
        {"--uin", "1001", "--password=S3cret-word"},
        {"--uin", "1001", "S3cret-word"}, // a password typed in the wrong place
        {"--uin", "1001", "--login", "md5"},      //
        {"--uin", "1001", "--tls-pin", "AB:CD"},  // not 32 bytes
        {"--uin", "1001", "--tls=yes"},           //
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        TChildProcess cli;
        std::vector<std::string> argv = {BuiltProgram("cli/zorvel-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        TChildOptions options;
        options.CaptureStderr = true;
        // A password is supplied, so its absence cannot be what causes the status 2.
        options.Env = {"ZORVEL_PASSWORD=Alpha-pw1"};
        ASSERT_TRUE(cli.Start(argv, options));
        EXPECT_EQ(cli.Wait(), 2);
        std::string line;
        EXPECT_FALSE(cli.ReadLine(line, 1000)) << "stdout: " << line;
        std::string err = cli.Stderr();
        ASSERT_FALSE(err.empty());
        // The first line end must be the last character, so there is exactly one line. The check
        // for an empty text above is needed: find would give npos and size() - 1 would wrap round
        // to the same value, which would pass.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(err.find("S3cret-word"), std::string::npos) << err;
    }
}

TEST_F(CliTest, NoPasswordAtAllIsAUsageError) {
    TChildProcess cli;
    TChildOptions options;
    options.CaptureStderr = true;
    options.Unset = {"ZORVEL_PASSWORD"};
    ASSERT_TRUE(cli.Start({BuiltProgram("cli/zorvel-cli"), "--uin", "1001"}, options));
    // A client without the variable can take its password from standard input; closing it makes
    // clear that none will come.
    cli.CloseStdin();
    EXPECT_EQ(cli.Wait(), 2);
    std::string err = cli.Stderr();
    EXPECT_NE(err.find("ZORVEL_PASSWORD"), std::string::npos) << err;
}

TEST_F(CliTest, ServerGoneAfterLoginReportsConnectionFailedOnce) {
    TCli cli;
    LogIn(cli, 1001, "Alpha-pw1");
    // Signal 9 leaves the server no chance to take leave, so the client has to notice the broken
    // connection itself. Wait makes sure the process is gone before the event is awaited.
    Server.Proc().Kill(9);
    Server.Proc().Wait();
    ASSERT_TRUE(cli.WaitEvent("OnConnectionFailed")) << cli.AllOutput();
    EXPECT_EQ(cli.Quit(), 0);
    // Counted after Quit, when the last lines are in, so a late second event would be seen.
    EXPECT_EQ(cli.Count("OnConnectionFailed"), 1) << cli.AllOutput();
}

TEST_F(CliTest, LogoffThenLoginAgain) {
    TCli cli;
    LogIn(cli, 1001, "Alpha-pw1");
    ASSERT_TRUE(cli.Command("logoff"));
    ASSERT_TRUE(cli.WaitEvent("OnConnectionFailed"));
    ASSERT_TRUE(cli.WaitEvent("OnConnectionFailed")) << "twice when logged in";
    ASSERT_TRUE(cli.Command("keepalive")); // not logged in: nothing happens
    ASSERT_TRUE(cli.Command("login"));
    EXPECT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput();
    EXPECT_EQ(cli.Quit(), 0);
}

TEST_F(CliTest, BadCommandsAreExplainedOnStderrAndDoNotEndTheSession) {
    TCli cli;
    LogIn(cli, 1001, "Alpha-pw1");
    // The first line is the password itself, typed where a command belongs; the complaint about it
    // must not repeat it.
    for (const char* bad : {"Alpha-pw1", "msg", "msg 1002", "msg x hi", "auth 1002 maybe"})
        ASSERT_TRUE(cli.Command(bad));
    Sync(cli);
    EXPECT_EQ(cli.Quit(), 0);
    std::string err = cli.Proc().Stderr();
    int lines = 0;
    for (char c : err) lines += c == '\n';
    EXPECT_EQ(lines, 5) << err;
    EXPECT_EQ(err.find("Alpha-pw1"), std::string::npos) << err;
}

TEST_F(CliTest, TwoClientsExchangeMessagesBothWays) {
    TCli alice, bob;
    LogIn(alice, 1001, "Alpha-pw1");
    LogIn(bob, 1002, "Bravo-pw2");

    ASSERT_TRUE(alice.Command("msg 1002 Привет, Bob: \"quoted\" text"));
    auto got = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << bob.AllOutput();
    EXPECT_EQ(got->dump(),
              R"({"event":"OnMessageRecv","Msg":"Привет, Bob: \"quoted\" text","UIN":1001})");

    ASSERT_TRUE(bob.Command("msg 1001 hi Alice"));
    got = alice.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << alice.AllOutput();
    EXPECT_EQ((*got)["Msg"], "hi Alice");
    EXPECT_EQ((*got)["UIN"], 1002);

    // One blank ends the UIN; the text keeps the blanks after it.
    ASSERT_TRUE(bob.Command("msg 1001   indented\ttext"));
    // Three blanks were typed after the UIN: the first ends it, the other two belong to the text.
    got = alice.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << alice.AllOutput();
    EXPECT_EQ((*got)["Msg"], "  indented\ttext");

    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
}

// A text longer than a receiving client reads whole is refused with a word,
// never sent cut short; the longest that is read whole goes.
TEST_F(CliTest, MessageLongerThanAReceiverReadsWholeIsRefused) {
    TCli alice, bob;
    LogIn(alice, 1001, "Alpha-pw1");
    LogIn(bob, 1002, "Bravo-pw2");
    // 8020 is the first length past the limit of 8019; the text is ASCII, so letters and bytes are
    // the same number.
    for (size_t len : {size_t{8020}, size_t{9000}}) {
        ASSERT_TRUE(alice.Command("msg 1002 " + std::string(len, 'x')));
        auto error = alice.WaitEvent("OnError");
        ASSERT_TRUE(error) << alice.AllOutput();
        EXPECT_EQ((*error)["ErrorType"], 1); // ERR_INTERNAL
        EXPECT_EQ((*error)["ErrorMsg"], "Message is longer than 8019 bytes: it would arrive cut");
    }
    ASSERT_TRUE(alice.Command("msg 1002 " + std::string(8019, 'y')));
    // This is the first message Bob is asked for, so a refused one that went out after all would
    // show up here in its place.
    auto got = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << bob.AllOutput();
    EXPECT_EQ((*got)["Msg"], std::string(8019, 'y'));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
}

// Requests that need a login, typed before it finished, are refused aloud.
TEST_F(CliTest, RequestsBeforeTheLoginFinishedAreRefusedOnStderr) {
    // Held by pointer so that the test can destroy it while the client is still waiting.
    auto silent = std::make_unique<TRawListener>(); // accepts, never says hello
    TCli cli;
    TCli::TSetup s = Account(1001, "Alpha-pw1");
    s.Port = silent->Port();
    ASSERT_TRUE(cli.Start(s));
    for (const char* command : {"msg 1002 hi", "list", "keepalive"})
        ASSERT_TRUE(cli.Command(command));
    ASSERT_TRUE(cli.Command("quit"));
    silent.reset(); // resets the waiting connection: the session can end
    // The refusals come in order; the connection's own failure may overtake
    // them, and then the login's failure ends the program (status 1).
    const int status = cli.Proc().Wait();
    const std::string refusals = "zorvel-cli: msg: not logged in yet\n"
                                 "zorvel-cli: list: not logged in yet\n"
                                 "zorvel-cli: keepalive: not logged in yet\n";
    std::string err = cli.Proc().Stderr();
    if (status == 1) {
        const size_t failed = err.find("zorvel-cli: login failed: ");
        ASSERT_NE(failed, std::string::npos) << err;
        // Cuts out the failure line with its line end, wherever it fell among the refusals, so
        // that what is left can be compared in order.
        err.erase(failed, err.find('\n', failed) + 1 - failed);
        // Passes when err is a beginning of refusals: nothing, the msg line alone, the first two
        // lines or all three. The program may have ended before it wrote the rest, but a wrong
        // order or a foreign line still fails.
        EXPECT_EQ(refusals.compare(0, err.size(), err), 0) << err;
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, refusals);
    }
}

TEST_F(CliTest, MessageTypedJustBeforeEndOfInputStillLeaves) {
    TCli alice, bob;
    // Bob is online before the message leaves, so it arrives as OnMessageRecv and not as an
    // offline one at a later login.
    LogIn(bob, 1002, "Bravo-pw2");
    LogIn(alice, 1001, "Alpha-pw1", {"--once"});
    ASSERT_TRUE(alice.Command("msg 1002 last words"));
    alice.Proc().CloseStdin();
    EXPECT_EQ(alice.Proc().Wait(), 0);
    auto got = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << bob.AllOutput();
    EXPECT_EQ((*got)["Msg"], "last words");
}

// What people type, in every script, and a text of 4,000 emoji: U+263A takes
// 2 bytes in UTF-16, so 8,000 bytes go, within what a receiver reads whole.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}
// Both long texts come near the limit of 8019 bytes: ☺ takes 3 bytes in UTF-8, 12,000 in all, but
// 2 in UTF-16, so 8,000; Ж takes 2 either way, also 8,000. Both tests below send this list in
// order and expect it back in that order.
const std::vector<std::string> Texts = {"Привет", "Grüße, café", "😀 你好", Repeat("☺", 4000),
                                        Repeat("Ж", 4000)};

TEST_F(CliTest, TextsInAnyScriptArriveExactly) {
    // --eight-bit is given to Alice alone, so the second pass pairs a client that has it with one
    // that does not. New clients in each pass keep the event cursors and counts apart.
    for (bool eightBit : {false, true}) {
        TCli alice, bob;
        TCli::TSetup a = Account(1001, "Alpha-pw1");
        if (eightBit) a.Args.push_back("--eight-bit");
        ASSERT_TRUE(alice.Start(a));
        ASSERT_TRUE(alice.WaitEvent("OnLogin")) << alice.AllOutput();
        LogIn(bob, 1002, "Bravo-pw2");
        for (const std::string& text : Texts) {
            ASSERT_TRUE(alice.Command("msg 1002 " + text));
            auto got = bob.WaitEvent("OnMessageRecv");
            ASSERT_TRUE(got) << bob.AllOutput();
            EXPECT_EQ((*got)["Msg"], text) << eightBit;
            // And back, piped in the other way.
            ASSERT_TRUE(bob.Command("msg 1001 " + text));
            got = alice.WaitEvent("OnMessageRecv");
            ASSERT_TRUE(got) << alice.AllOutput();
            EXPECT_EQ((*got)["Msg"], text) << eightBit;
        }
        // 4,000 emoji beyond U+FFFF cost 16,000 bytes: refused aloud, not cut.
        ASSERT_TRUE(alice.Command("msg 1002 " + Repeat("😀", 4000)));
        auto error = alice.WaitEvent("OnError");
        ASSERT_TRUE(error) << alice.AllOutput();
        EXPECT_EQ((*error)["ErrorMsg"], "Message is longer than 8019 bytes: it would arrive cut");
        EXPECT_EQ(alice.Quit(), 0);
        EXPECT_EQ(bob.Quit(), 0);
        // Bob is new in each pass, so the count is the number of texts, 5. A refused message that
        // had been sent would make it 6.
        EXPECT_EQ(bob.Count("OnMessageRecv"), static_cast<int>(Texts.size()));
    }
}

// Offline replies carry no label, so the server hands stored UTF-16 over as
// UTF-8; 4,000 emoji of 3 bytes each are more than that reply holds, and come
// as the labelled message they were, marked as kept while away.
TEST_F(CliTest, TextsInAnyScriptArriveExactlyOffline) {
    const std::vector<std::string>& texts = Texts;
    for (bool eightBit : {false, true}) {
        {
            TCli alice;
            TCli::TSetup a = Account(1001, "Alpha-pw1");
            if (eightBit) a.Args.push_back("--eight-bit");
            ASSERT_TRUE(alice.Start(a));
            ASSERT_TRUE(alice.WaitEvent("OnLogin")) << alice.AllOutput();
            for (const std::string& text : texts) ASSERT_TRUE(alice.Command("msg 1002 " + text));
            // The round trip makes sure the server has handled the messages before Alice leaves
            // and Bob logs in.
            Sync(alice);
            EXPECT_EQ(alice.Quit(), 0);
        }
        // The server keeps each with its label; stored UTF-16 is delivered as UTF-8.
        TCli bob;
        LogIn(bob, 1002, "Bravo-pw2");
        for (const std::string& text : texts) {
            auto got = bob.WaitEvent("OnOfflineMsgRecv");
            ASSERT_TRUE(got) << bob.AllOutput();
            EXPECT_EQ((*got)["Msg"], text) << eightBit;
        }
        // The next pass uses the same server, so this pass's messages must be deleted before Bob
        // logs in again, or he would get them a second time. WaitLog looks past records already
        // seen, so the second pass waits for its own.
        ASSERT_TRUE(Server.WaitLog([](const TJsonLine& j) {
            return j.value("event", "") == "offline-deleted";
        }));
        EXPECT_EQ(bob.Quit(), 0);
    }
}

TEST_F(CliTest, OfflineMessageArrivesAtNextLoginAndIsGoneAfter) {
    {
        TCli alice;
        LogIn(alice, 1001, "Alpha-pw1");
        ASSERT_TRUE(alice.Command("msg 1002 while you were out"));
        Sync(alice);
        EXPECT_EQ(alice.Quit(), 0);
    }
    {
        TCli bob;
        LogIn(bob, 1002, "Bravo-pw2");
        auto got = bob.WaitEvent("OnOfflineMsgRecv");
        ASSERT_TRUE(got) << bob.AllOutput();
        EXPECT_EQ((*got)["Msg"], "while you were out");
        EXPECT_EQ((*got)["UIN"], 1001);
        // The client deletes what it has read; the server confirms it in its log.
        ASSERT_TRUE(Server.WaitLog([](const TJsonLine& j) {
            return j.value("event", "") == "offline-deleted";
        })) << "the server never saw the delete request";
        EXPECT_EQ(bob.Quit(), 0);
    }
    {
        TCli bob;
        LogIn(bob, 1002, "Bravo-pw2");
        // The round trip gives a message that was not deleted time to arrive; without it a count
        // of 0 would say little.
        Sync(bob);
        EXPECT_EQ(bob.Quit(), 0);
        EXPECT_EQ(bob.Count("OnOfflineMsgRecv"), 0) << bob.AllOutput();
    }
}

TEST_F(CliTest, ListDeliversStoredContactsWithGroupNamesAndNicknames) {
    TCli alice;
    LogIn(alice, 1001, "Alpha-pw1");
    ASSERT_TRUE(alice.Command("list"));
    auto got = alice.WaitEvent("OnServerListRecv");
    ASSERT_TRUE(got) << alice.AllOutput();
    // The two keys are event and SrvContactList, since ParseEventLine has removed the time.
    ASSERT_EQ(got->size(), 2u) << got->dump();
    const auto& list = (*got)["SrvContactList"];
    ASSERT_TRUE(list.is_array());

    struct TWant {
        uint32_t UIN;
        std::string Nick, GroupName;
    };
    // Follows the order of the account text. Contact 1003 is in group 2, hence Работа, and 1004
    // has no nickname there, which must come out as an empty one.
    const std::vector<TWant> want = {
        {1002, "Bob", "Friends"}, {1003, "Вера", "Работа"}, {1004, "", "Friends"}};
    std::vector<TWant> seen;
    for (const auto& item : list) {
        // Compares the key names and their order; ordered_json keeps the order in which the client
        // printed them. The lambda is called on the spot to collect the keys within the macro.
        ASSERT_EQ(
            std::vector<std::string>(
                {"UIN", "Nick", "ItemType", "ItemID", "GroupID", "GroupName", "AwaitingAuth"}),
            [&] {
                std::vector<std::string> keys;
                for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
                return keys;
            }());
        if (item["ItemType"] != 0) continue;
        seen.push_back({item["UIN"], item["Nick"], item["GroupName"]});
    }
    // Has to stop the test on a mismatch, because the loop below indexes seen by the length of
    // want.
    ASSERT_EQ(seen.size(), want.size()) << list.dump();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].UIN, want[i].UIN);
        EXPECT_EQ(seen[i].Nick, want[i].Nick);
        EXPECT_EQ(seen[i].GroupName, want[i].GroupName);
    }
    EXPECT_EQ(alice.Quit(), 0);
}

// Nothing in the client asks for an authorization, so the server is told to
// deliver one to Bob, with and without the optional family-0x13 prefix; Bob's
// answer goes through the server back to Alice.
TEST_F(CliTest, AuthorizationRequestAndAnswerRoundTrip) {
    struct TCase {
        const char* Flags;
        const char* Prefix;
        const char* Answer;
        bool Granted;
        const char* Reason;
    };
    // The prefix opens with its own length, 0006, followed by six bytes; the row without a prefix
    // has Flags 0. The grant is typed with Welcome but must arrive with no reason.
    const TCase cases[] = {
        // A grant never carries a reason on the wire.
        {"0", "", "auth 1001 yes Welcome", true, ""},
        {"8000", "0006 0001 0002 0003", "auth 1001 no Не сейчас", false, "Не сейчас"},
    };
    TCli alice, bob;
    LogIn(alice, 1001, "Alpha-pw1");
    LogIn(bob, 1002, "Bravo-pw2");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        // UIN "1001" as a byte text, reason "Please add me" as a word text, two bytes of zero.
        std::string body =
            std::string(c.Prefix) + " 04 31303031 000D 506C6561736520616464206D65 0000";
        // The fields of body carry their lengths: 04 before the four digits, and 000D, which is
        // 13, before the 13 characters of the reason. A changed text needs its length changed too.
        ASSERT_TRUE(Server.Control(std::string("snac 1002 13 19 ") + c.Flags + " " + body));
        auto request = bob.WaitEvent("OnAuthRequest");
        ASSERT_TRUE(request) << bob.AllOutput();
        EXPECT_EQ(request->dump(),
                  R"({"event":"OnAuthRequest","UIN":1001,"Reason":"Please add me"})");

        ASSERT_TRUE(bob.Command(c.Answer));
        auto answer = alice.WaitEvent("OnAuthResponse");
        ASSERT_TRUE(answer) << alice.AllOutput();
        EXPECT_EQ((*answer)["UIN"], 1002);
        EXPECT_EQ((*answer)["Granted"], c.Granted);
        EXPECT_EQ((*answer)["Reason"], c.Reason);
    }
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
}

// The stored list's edits in both forms: each command's reply (JSON), then
// the server's answer as OnServerContactChange (Edit 0 add, 1 rename, 2
// remove), and the list as they left it.
TEST_F(CliTest, ContactEditsAndAuthorizationRequests) {
    struct TCase {
        const char* Command;
        const char* Reply;  // null: a plain command, no reply line
        const char* Change; // null: no edit ends
    };
    // The rows are one history of Alice's list, so their order matters. 1002 is stored already, so
    // adding it gives 3; 1009 is not stored, so removing it gives 2; 1005 has auth-required, so a
    // plain add gives 14 and the add with -w, listed as waiting at the end, gives 0. The last
    // three rows are refused in the reply and end no edit.
    const TCase cases[] = {
        {R"({"cmd":"add","id":1,"uin":1006,"group":"Новые друзья","nick":"Fox"})",
         R"({"reply":1,"ok":true})", R"({"Edit":0,"UIN":1006,"ErrorCode":0})"},
        {"add 1002 Friends Bob again", nullptr, R"({"Edit":0,"UIN":1002,"ErrorCode":3})"},
        {"rename 1002 Robert the Bob", nullptr, R"({"Edit":1,"UIN":1002,"ErrorCode":0})"},
        {R"({"cmd":"remove","id":2,"uin":1009})", R"({"reply":2,"ok":true})",
         R"({"Edit":2,"UIN":1009,"ErrorCode":2})"},
        {"remove 1004", nullptr, R"({"Edit":2,"UIN":1004,"ErrorCode":0})"},
        {R"({"cmd":"add","id":3,"uin":1005,"group":"Friends"})", R"({"reply":3,"ok":true})",
         R"({"Edit":0,"UIN":1005,"ErrorCode":14})"},
        {"add -w 1005 - Echo", nullptr, R"({"Edit":0,"UIN":1005,"ErrorCode":0})"},
        {R"({"cmd":"authreq","id":4,"uin":1005,"reason":"It's Alice\nfrom work"})",
         R"({"reply":4,"ok":true})", nullptr},
        {R"({"cmd":"add","id":5,"uin":1006,"nick":5})",
         R"({"reply":5,"ok":false,"error":"\"nick\", \"group\" and \"reason\" must be texts, \"awaiting\" a Boolean"})",
         nullptr},
        {R"({"cmd":"rename","id":6})",
         R"({"reply":6,"ok":false,"error":"usage: {\"cmd\":\"rename\",\"uin\":N,...}"})", nullptr},
        {R"({"cmd":"remove","id":7,"uin":"x"})", R"({"reply":7,"ok":false,"error":"usage: remove UIN"})",
         nullptr},
    };
    TCli alice, echo;
    LogIn(alice, 1001, "Alpha-pw1");
    LogIn(echo, 1005, "Echo-pw5");
    // Replies and events share one output but are read with two cursors, so it does not matter
    // which of the two a command prints first.
    size_t cursor = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        ASSERT_TRUE(alice.Command(c.Command));
        if (c.Reply) {
            std::string reply;
            EXPECT_TRUE(WaitReply(alice, cursor, reply));
            EXPECT_EQ(reply, c.Reply);
        }
        if (!c.Change) continue;
        auto change = alice.WaitEvent("OnServerContactChange");
        ASSERT_TRUE(change) << alice.AllOutput();
        change->erase("event");
        EXPECT_EQ(change->dump(), c.Change);
    }
    auto request = echo.WaitEvent("OnAuthRequest");
    ASSERT_TRUE(request) << echo.AllOutput();
    EXPECT_EQ((*request)["UIN"], 1001);
    EXPECT_EQ((*request)["Reason"], "It's Alice\nfrom work");

    ASSERT_TRUE(alice.Command("list"));
    auto list = alice.WaitEvent("OnServerListRecv");
    ASSERT_TRUE(list) << alice.AllOutput();
    // One text per contact: UIN, nickname, group and, where it applies, waiting. 1004 has been
    // removed, and the new ones follow in the order they were added, 1006 before 1005.
    std::vector<std::string> contacts;
    for (const auto& item : (*list)["SrvContactList"])
        contacts.push_back(std::to_string(item["UIN"].get<uint32_t>()) + " " +
                           item["Nick"].get<std::string>() + " " + item["GroupName"].get<std::string>() +
                           (item["AwaitingAuth"].get<bool>() ? " waiting" : ""));
    EXPECT_EQ(contacts, (std::vector<std::string>{"1002 Robert the Bob Friends", "1003 Вера Работа",
                                                  "1006 Fox Новые друзья", "1005 Echo Friends waiting"}));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(echo.Quit(), 0);
}

// Through real SOCKS5 proxies, the proxy password taken from ZORVEL_PROXY_PASSWORD.
TEST_F(CliTest, LogsInThroughSocks5Proxy) {
    TProxyUser user;
    for (bool auth : {false, true}) {
        SCOPED_TRACE(auth ? "with user and password" : "without authentication");
        std::string why;
        // A null user starts the proxy without authentication. When no proxy can be started, why
        // holds the reason and the test is skipped, any pass still to come included.
        auto proxy = TProxyProcess::Start(TProxyProcess::Microsocks, auth ? &user : nullptr, &why);
        if (!proxy) GTEST_SKIP() << why;
        TCli cli;
        TCli::TSetup s = Account(1001, "Alpha-pw1");
        s.Args.insert(s.Args.end(), {"--proxy", "socks5", "--proxy-host", "127.0.0.1",
                                     "--proxy-port", std::to_string(proxy->Port())});
        if (auth) {
            // With the dump on, the searches below also cover the printed packets, where the
            // password would show as hex. The password itself goes in by the environment and not
            // as an argument.
            s.Args.insert(s.Args.end(),
                          {"--proxy-auth", "--proxy-user", user.Name, "--dump-packets"});
            s.Env.push_back("ZORVEL_PROXY_PASSWORD=" + user.Password);
        }
        ASSERT_TRUE(cli.Start(s));
        EXPECT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput() << proxy->Log();
        EXPECT_EQ(cli.Quit(), 0);
        std::string everything = cli.AllOutput() + cli.Proc().Stderr();
        EXPECT_EQ(everything.find(user.Password), std::string::npos);
        EXPECT_EQ(everything.find(DumpHex(user.Password)), std::string::npos);
    }
}

} // namespace
} // namespace zorvel::test
