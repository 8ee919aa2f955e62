// SPDX-License-Identifier: MIT
// The messenger's logic without Qt: its tables, then the account against
// zorvel-testserver on a manual clock (reconnection, refusals, delivery,
// strangers, authorization, status) and the history's pages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "MessengerFakes.h"
#include "OneCopy.h"
#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"

namespace zorvel::test {

namespace {

// A port of 127.0.0.1 that nobody listens on (taken, then given back).
uint16_t ClosedPort() {
    // Binding with port 0 lets the system choose a free port, and getsockname tells which. The
    // socket never listens and is closed again, so a connection to that port is refused at once,
    // which the reconnection tests need.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

// The delay is 2 to the power of the attempt, counted from 1 and capped at 300 s: the eighth gives
// 256, and the ninth would give 512 but gets 300.
TEST(MessengerTables, ReconnectDelaysDoubleUpToFiveMinutes) {
    const uint32_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
    for (uint32_t attempt = 1; attempt <= 11; ++attempt)
        EXPECT_EQ(ReconnectDelaySeconds(attempt), expected[attempt - 1]) << attempt;
    // Doubling a million times would overflow 32 bits, so the cap has to hold without computing
    // the power.
    EXPECT_EQ(ReconnectDelaySeconds(1000000), 300u);
}

// Checks the table in both directions, choice to value and value to choice. Pictures are not
// unique: Online and FreeForChat share 0, so a picture cannot be turned back into a choice.
TEST(MessengerTables, StatusChoicesAndTheirValuesAndPictures) {
    struct TCase {
        TStatusChoice Choice;
        uint32_t Value;
        int Picture;
    };
    for (const TCase& c : {TCase{TStatusChoice::Online, 0x000, 0}, {TStatusChoice::FreeForChat, 0x020, 0},
                           {TStatusChoice::Away, 0x001, 2}, {TStatusChoice::NA, 0x005, 3},
                           {TStatusChoice::Occupied, 0x011, 4}, {TStatusChoice::DND, 0x013, 5},
                           {TStatusChoice::Invisible, 0x100, 1}}) {
        EXPECT_EQ(StatusValue(c.Choice), c.Value);
        EXPECT_EQ(StatusChoiceOf(c.Value), c.Choice);
        // The flags in the high word (web aware, birthday...) do not change it.
        EXPECT_EQ(StatusChoiceOf(c.Value | 0x00020000), c.Choice);
        EXPECT_EQ(StatusPictureOf(c.Choice), c.Picture);
    }
    // Offline has no picture, which -1 says.
    EXPECT_EQ(StatusPictureOf(TStatusChoice::Offline), -1);
}

// Known codes have texts of their own; an unknown one is named in decimal, so 0x0123 appears as
// 256 + 32 + 3 = 291.
TEST(MessengerTables, DeliveryFailuresSayWhy) {
    EXPECT_NE(DeliveryFailureText(0x0004), DeliveryFailureText(0x0015));
    EXPECT_NE(DeliveryFailureText(0x000E).find("Too long"), std::string::npos);
    // A code nobody knows still says which it was.
    EXPECT_NE(DeliveryFailureText(0x0123).find("291"), std::string::npos);
}

TEST(MessengerTables, OneCopyRule) {
    struct TCase {
        bool Multiple, SameAccount, Shared;
        TOneCopyStep Step;
    };
    // A second copy of one account never runs; another account runs beside
    // the first copy only with --multiple.
    for (const TCase& c : {TCase{false, false, false, TOneCopyStep::Run},
                           {false, false, true, TOneCopyStep::RaiseAndQuit},
                           {false, true, true, TOneCopyStep::RaiseAndQuit},
                           {true, true, false, TOneCopyStep::RaiseAndQuit},
                           {true, false, false, TOneCopyStep::RunBeside},
                           {true, false, true, TOneCopyStep::RunBeside}})
        EXPECT_EQ(DecideOneCopy(c.Multiple, c.SameAccount, c.Shared), c.Step)
            << c.Multiple << c.SameAccount << c.Shared;
    // An empty second part adds no dash. In the next case the space, the slash and both dots each
    // become "_", so "an na/.." turns into "an_na___" and the result cannot reach into another
    // directory.
    EXPECT_EQ(OneCopyName("anna", ""), "zorvel-messenger-anna");
    EXPECT_EQ(OneCopyName("an na/..", "work"), "zorvel-messenger-an_na___-work");
}

// Runs the plan over pairs of the account asked for and the account in the main settings file. The
// last case is above the signed 32-bit range, so its names also show that the number is written
// unsigned.
TEST(MessengerTables, EachAccountHasItsOwnFilesAndName) {
    struct TCase {
        uint32_t Account, MainUIN;
        const char *Settings, *History, *Name;
        uint32_t UIN;
    };
    for (const TCase& c : {
             // No --account: the main file's account, or none yet.
             TCase{0, 0, "messenger.ini", "history.sqlite", "", 0},
             {0, 100001, "messenger.ini", "history.sqlite", "zorvel-messenger-anna-100001", 100001},
             // --account of the main file's account is the same copy.
             {100001, 100001, "messenger.ini", "history.sqlite", "zorvel-messenger-anna-100001", 100001},
             // Another account: files of its own.
             {100002, 100001, "messenger-100002.ini", "history-100002.sqlite", "zorvel-messenger-anna-100002",
              100002},
             {4000000000u, 0, "messenger-4000000000.ini", "history-4000000000.sqlite",
              "zorvel-messenger-anna-4000000000", 4000000000u},
         }) {
        const TOneCopyPlan p = PlanOneCopy("anna", c.Account, c.MainUIN);
        EXPECT_EQ(p.SettingsFile, c.Settings) << c.Account << " " << c.MainUIN;
        EXPECT_EQ(p.HistoryFile, c.History) << c.Account << " " << c.MainUIN;
        EXPECT_EQ(p.AccountName, c.Name) << c.Account << " " << c.MainUIN;
        EXPECT_EQ(p.UIN, c.UIN);
        // The shared name depends on the user alone, so copies running different accounts still
        // meet under it.
        EXPECT_EQ(p.SharedName, "zorvel-messenger-anna");
    }
    // 0 stands for "no account" and is the answer to whatever is not accepted. 4294967295 is the
    // largest 32-bit value and passes, one more does not; "00000000042" is refused although its
    // value would be 42.
    for (const auto& [text, uin] : std::vector<std::pair<std::string, uint32_t>>{
             {"100001", 100001}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"0", 0},
             {"", 0}, {"12a", 0}, {"-5", 0}, {"00000000042", 0}})
        EXPECT_EQ(ParseAccountOption(text), uin) << text;
}

// Runs the logic on in-memory stores, a recording view and a manual clock. Logic is declared last
// and so destroyed first, while the objects it points to still exist. Calling Make again plays a
// restart of the program: the logic is new, while the stores and the view's records stay.
class MessengerLogicTest : public ::testing::Test {
protected:
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TRecordingView View;
    TMemorySettings Settings;
    TMemoryPasswords Passwords;
    TMemoryHistory History;
    TRecordingNotifier Notifier;
    // Wall time in milliseconds, apart from Clock: advancing the clock does not move it, so
    // entries stamped by the logic can be compared exactly.
    int64_t Wall = 1700000000000;
    std::unique_ptr<TMessengerLogic> Logic;

    void Make() {
        TMessengerLogic::TServices s;
        s.Settings = &Settings;
        s.Passwords = &Passwords;
        s.History = &History;
        s.Notifier = &Notifier;
        // Reads Wall at the moment of the call, so a value changed by a test takes effect without
        // making the logic again.
        s.WallClockMs = [this] { return Wall; };
        Logic = std::make_unique<TMessengerLogic>(View, Loop, s);
        // Direct connections are off unless a test turns them on, and that has to happen before
        // the login.
        Logic->Client().DisableDirectConnections = true;
    }
    void SetUp() override { Make(); }
    // Moving the clock makes timers due; draining the loop runs them, so a test can look at the
    // result right after.
    void Advance(uint64_t ms) {
        Clock.Advance(ms);
        Drain(Loop);
    }
    TConnectionState State() const { return Logic->Connection().State; }
    // Account 100001 of the test server on port, its password remembered.
    void UseServer(uint16_t Port) {
        Settings.Stored.UIN = 100001;
        Settings.Stored.Host = "127.0.0.1";
        Settings.Stored.Port = Port;
        Settings.Stored.RememberPassword = true;
        Passwords.Secrets[100001] = "pass1";
        // A new logic on top of the values just put into the stores.
        Make();
    }
    // Logs in and waits for the stored list to name 100002.
    void LogIn() {
        // Being online is not enough, since the stored list may come later: InList tells that
        // 100002 came from the server's list. The account used must therefore have that contact. A
        // failed ASSERT leaves this helper but not the test that called it.
        Logic->Start();
        ASSERT_TRUE(RunUntil(Loop, [&] {
            const TContact* c = Logic->FindContact(100002);
            return State() == TConnectionState::Online && c && c->InList;
        }));
    }
    // Counts the announcements of a state, not the time spent in it. As View survives Make, tests
    // compare with a count taken before.
    int CountStates(TConnectionState S) const {
        int n = 0;
        for (const TConnectionInfo& c : View.Connections) n += c.State == S;
        return n;
    }
};

// Each round waits for the refused connection, then checks the delay from both sides. For 2 s the
// clock moves 1999 ms without a new try, and the last millisecond brings exactly one.
TEST_F(MessengerLogicTest, ReconnectionBacksOffOnTheManualClockUntilLoggedOff) {
    Settings.Stored.UIN = 100001;
    Settings.Stored.Host = "127.0.0.1";
    Settings.Stored.Port = ClosedPort();
    Settings.Stored.RememberPassword = true;
    Passwords.Secrets[100001] = "pass1";
    // The logic was made before the settings were filled in, so the test relies on Start to read
    // them.
    Logic->Start();
    for (uint32_t delay : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 300u, 300u}) {
        ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Waiting; }));
        EXPECT_EQ(Logic->Connection().RetryInSeconds, delay);
        const int tries = CountStates(TConnectionState::Connecting);
        Advance(delay * 1000 - 1);
        EXPECT_EQ(CountStates(TConnectionState::Connecting), tries) << delay;
        Advance(1);
        EXPECT_EQ(CountStates(TConnectionState::Connecting), tries + 1) << delay;
    }
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Waiting; }));
    Logic->LogOff();
    EXPECT_EQ(State(), TConnectionState::Offline);
    const int tries = CountStates(TConnectionState::Connecting);
    // Ten minutes is twice the longest delay, so a timer left over from before the log-off would
    // have fired.
    Advance(600000);
    EXPECT_EQ(CountStates(TConnectionState::Connecting), tries);
}

// First there is no account, then an account whose password is missing from the store. Both end in
// a question to the user, and no connection is announced.
TEST_F(MessengerLogicTest, WithoutAccountOrPasswordTheSettingsAsk) {
    Logic->Start();
    EXPECT_EQ(View.PasswordAsks, 1);
    Settings.Stored.UIN = 100001;
    Settings.Stored.RememberPassword = true; // but nothing in the store
    Make();
    Logic->Start();
    EXPECT_EQ(View.PasswordAsks, 2);
    // View was kept over Make, so this covers both starts.
    EXPECT_TRUE(View.Connections.empty());
}

TEST_F(MessengerLogicTest, RememberPasswordGoesToTheSecretStoreOnly) {
    TMessengerSettings s;
    s.UIN = 100001;
    s.Nick = "Me";
    s.Host = "127.0.0.1";
    s.Port = ClosedPort();
    s.RememberPassword = true;
    Logic->ApplySettings(s, "pass1");
    EXPECT_EQ(Passwords.Secrets[100001], "pass1");
    EXPECT_EQ(Settings.Stored.UIN, 100001u);
    EXPECT_EQ(Settings.Stored.Port, s.Port);
    // The first ApplySettings had begun to connect to the closed port; logging off ends the
    // retries before the settings change.
    Logic->LogOff();
    s.RememberPassword = false;
    Logic->ApplySettings(s, "");
    // Unticking the box also removes the password stored earlier, not just the setting.
    EXPECT_EQ(Passwords.Secrets.count(100001), 0u);
    // Without a secret store the box cannot be ticked.
    Passwords.Works = false;
    EXPECT_FALSE(Logic->CanRememberPassword());
    EXPECT_EQ(Logic->WhyNoPasswordStore(), "no secret service");
    s.RememberPassword = true;
    Logic->ApplySettings(s, "pass1");
    // The box was ticked in what was applied, but what is saved says no, so the next start does
    // not look for a password that could not be kept.
    EXPECT_FALSE(Settings.Stored.RememberPassword);
}

// Fills the connection fields with values unlike the defaults and reads them back from the client.
// The ports are closed, so no login can succeed in between.
TEST_F(MessengerLogicTest, ConnectionSettingsReachTheClient) {
    TMessengerSettings s;
    s.UIN = 100001;
    s.Host = "127.0.0.1";
    s.Port = ClosedPort();
    s.UseTLS = true;
    s.TLSCAFile = "/tmp/ca.pem";
    s.TLSPinnedSHA256 = "ab:cd";
    s.LoginMethod = "legacy";
    s.LegacyCodePage = "koi8-r";
    s.ProxyType = TMessengerProxy::Socks5;
    s.ProxyHost = "127.0.0.1";
    s.ProxyPort = ClosedPort();
    s.ProxyUser = "me";
    s.ProxyResolve = true;
    Logic->ApplySettings(s, "pass1");
    const TICQClient& c = Logic->Client();
    EXPECT_TRUE(c.UseTLS);
    EXPECT_EQ(c.TLSCAFile, "/tmp/ca.pem");
    EXPECT_EQ(c.TLSPinnedSHA256, "ab:cd");
    EXPECT_EQ(c.LoginMethod, lmLegacy);
    // The "legacy" method needs this permission as well as the method itself. The second half
    // applies an empty method and checks that the permission is taken back, not left over from
    // before.
    EXPECT_TRUE(c.AllowLegacyLogin);
    EXPECT_EQ(std::string(c.CodePage), "koi8-r");
    EXPECT_EQ(c.ProxyType, P_SOCKS5);
    EXPECT_EQ(std::string(c.ProxyUserID), "me");
    EXPECT_TRUE(c.ProxyResolve);
    Logic->LogOff();
    s.LoginMethod = "";
    Logic->ApplySettings(s, "pass1");
    EXPECT_EQ(Logic->Client().LoginMethod, lmAuto);
    EXPECT_FALSE(Logic->Client().AllowLegacyLogin); // never the readable password by default
}

// Conversations are interleaved: 100002 gets the numbers divisible by 3, up to 99999. A page of 50
// therefore goes back 49 steps of 3, to message 99852.
TEST_F(MessengerLogicTest, HistoryOpensOnTheNewestPageAndScrollsOlderAndSearches) {
    // 100,000 messages over three conversations.
    for (int i = 0; i < 100000; ++i) {
        THistoryEntry e;
        e.Peer = 100002 + static_cast<uint32_t>(i % 3);
        e.Outgoing = i % 2;
        e.TimeMs = Wall + i;
        e.Text = "message " + std::to_string(i) + (i == 77777 ? " with the Needle" : "");
        e.State = e.Outgoing ? TDelivery::Acknowledged : TDelivery::Received;
        History.Append(e);
    }
    Logic->OpenConversation(100002);
    // The reference stays good while older pages arrive: they are inserted into the same vector,
    // which keeps its place in the map.
    const auto& shown = View.Shown[100002];
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.back().Text, "message 99999");
    EXPECT_EQ(shown.front().Text, "message " + std::to_string(99999 - 49 * 3));
    EXPECT_TRUE(Logic->LoadOlder(100002));
    EXPECT_TRUE(Logic->LoadOlder(100002));
    ASSERT_EQ(shown.size(), 150u);
    // Strictly rising Ids prove that neighbouring pages neither overlap nor come in the wrong
    // order.
    for (size_t i = 1; i < shown.size(); ++i) ASSERT_LT(shown[i - 1].Id, shown[i].Id);
    // Three pages make 150 entries, so the oldest is 99999 - 149 * 3 = message 99552.
    EXPECT_EQ(shown.front().Text, "message " + std::to_string(99999 - 149 * 3));
    const auto found = Logic->Search("needle");
    ASSERT_EQ(found.size(), 1u);
    // The search crosses conversations and ignores case: 77777 % 3 is 2, so the match belongs to
    // 100004.
    EXPECT_EQ(found[0].Peer, 100002u + 77777 % 3);
    EXPECT_EQ(Logic->Search("message 9999").size(), 11u); // 9999 and 99990..99999
}

// Opening two conversations and sending a message all touch the damaged history, yet the user is
// told once. The message is still shown, although it could not be kept.
TEST_F(MessengerLogicTest, ADamagedHistoryIsReportedOnceAndMessagesStillShow) {
    History.Works = false;
    Make();
    Logic->Start();
    Logic->OpenConversation(100002);
    Logic->Send(100002, "hello");
    Logic->OpenConversation(100003);
    ASSERT_EQ(View.Problems.size(), 1u);
    EXPECT_EQ(View.Problems[0], "history.sqlite is damaged");
    ASSERT_EQ(View.Shown[100002].size(), 1u);
    EXPECT_EQ(View.Shown[100002][0].State, TDelivery::Failed); // not connected
}

// Each part of the directory's answer fills its fields as it comes; the
// short form fills only what is still empty; an answer naming no UIN (a
// request the client does not know) or another UIN changes nothing here.
TEST_F(MessengerLogicTest, DetailsFillFromEachPartOfTheDirectoryAnswer) {
    // The client's events are raised by hand with the client as sender, so no server is needed and
    // the parts come in a fixed order.
    TICQClient& c = Logic->Client();
    const std::string e;
    // One event to raise and the contact whose details the view must be told about, 0 when there
    // should be no notice.
    struct TStep {
        const char* Name;
        std::function<void()> Raise;
        uint32_t Announced; // 0: nothing
    };
    const std::vector<TStep> steps = {
        {"general", [&] { c.OnUserGeneralInfo(&c, "100002", "ally", "Alice", "Liddell", "a@x.org", "Oxford", e, e, e, e, e, e, "England", 0, false); }, 100002},
        {"work", [&] { c.OnUserWorkInfo(&c, "100002", e, e, e, e, e, e, e, "Wonderland Ltd", e, "Explorer", e, e); }, 100002},
        {"more", [&] { c.OnUserInfoMore(&c, "100002", 0xFFFF, 2, "https://alice.example", 0, 0, 0, e, e, e); }, 100002},
        {"about", [&] { c.OnUserInfoAbout(&c, "100002", "Curiouser and curiouser"); }, 100002},
        {"short", [&] { c.OnUserInfoShort(&c, "100002", "other", "Other", "", "b@x.org", true, false); }, 100002},
        {"short not found", [&] { c.OnUserInfoShort(&c, "100003", "", "", "", "", false, false); }, 0},
        {"unknown request", [&] { c.OnUserInfoAbout(&c, "", "whose?"); }, 0},
    };
    // The records are cleared before each step, so every event has to answer for exactly its own
    // notice. The steps build on each other and cannot be reordered freely: "short" has to find
    // the nick and the e-mail already filled by "general".
    for (const TStep& step : steps) {
        View.DetailsShown.clear();
        step.Raise();
        EXPECT_EQ(View.DetailsShown, step.Announced ? std::vector<uint32_t>{step.Announced} : std::vector<uint32_t>{})
            << step.Name;
    }
    const TContactDetails* d = Logic->Details(100002);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Nick, "ally");
    EXPECT_EQ(d->FirstName + " " + d->LastName, "Alice Liddell");
    EXPECT_EQ(d->Email, "a@x.org");
    EXPECT_EQ(d->City + ", " + d->Country, "Oxford, England");
    EXPECT_EQ(d->Company + ", " + d->Position, "Wonderland Ltd, Explorer");
    EXPECT_EQ(d->Age, 0); // 0xFFFF: not given
    EXPECT_EQ(d->HomePage, "https://alice.example");
    EXPECT_EQ(d->About, "Curiouser and curiouser");
    // The answer "not found" must not leave an empty record, since the pane tells unknown from
    // known by null.
    EXPECT_EQ(Logic->Details(100003), nullptr);
    // Offline nothing is asked, but the conversation opens with what is known.
    View.DetailsShown.clear();
    // False says that no request went out. The conversation is still activated and the view is
    // told to draw the details it has.
    EXPECT_FALSE(Logic->ShowDetails(100002));
    EXPECT_EQ(View.Opened.back(), std::make_pair(100002u, true));
    EXPECT_EQ(View.DetailsShown, std::vector<uint32_t>{100002});
}

// --- Against the test server ---------------------------------------------------

constexpr const char* Accounts = R"(account 100001 pass1
group 1 Friends
contact 100002 1 Alice
contact 100004 1 Вера
account 100002 pass2
info nick ally
info first Alice
info last Liddell
info about Curiouser and curiouser
account 100003 pass3
account 100004 pass4
)";

// One server process serves the whole suite, so what a test changes there is still present in the
// next. The login test expects exactly two contacts and stands before the one that adds a third;
// tests that edit the list at length use MessengerListTest, with a server for each test.
class MessengerOnlineTest : public MessengerLogicTest {
protected:
    static void SetUpTestSuite() {
        Server = new TTestServerProcess;
        ASSERT_TRUE(Server->Start(Accounts));
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    // Replaces the base SetUp; the logic is made in UseServer, after the nick and the port are
    // known.
    void SetUp() override {
        Settings.Stored.Nick = "Me";
        UseServer(Server->LoginPort());
    }


    // Logs in another account on the same Loop and returns it once it is online, so running the
    // loop serves both sides. It lists 100001 in order to hear of that account's presence. The
    // caller owns the client, and destroying it ends its connections.
    std::unique_ptr<TICQClient> Peer(uint32_t UIN, const std::string& Password, bool Direct = false) {
        auto c = std::make_unique<TICQClient>(nullptr, Loop);
        c->UIN = UIN;
        c->Password = Password;
        c->ICQServer = "127.0.0.1";
        c->ICQPort = Server->LoginPort();
        c->DisableDirectConnections = !Direct;
        c->DirectFirstPort = 0;
        c->ContactList.Add("100001");
        bool in = false;
        c->OnLogin = [&in](TObject*) { in = true; };
        c->Login(0);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
        // after a failure the client is returned without being logged in.
        EXPECT_TRUE(RunUntil(Loop, [&] { return in; }));
        // The handler refers to the local flag, so it has to go before this function returns.
        c->OnLogin = nullptr;
        return c;
    }

    static TTestServerProcess* Server;
};

TTestServerProcess* MessengerOnlineTest::Server = nullptr;

TEST_F(MessengerOnlineTest, StartLogsInFromTheRememberedSettingsWithTheStoredList) {
    LogIn();
    const auto groups = Logic->Groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Name, "Friends");
    ASSERT_EQ(groups[0].Contacts.size(), 2u);
    // With both offline, Alice stands before Вера. An online contact goes above offline ones,
    // which is why Вера moves up below.
    EXPECT_EQ(groups[0].Contacts[0]->Name, "Alice");
    EXPECT_EQ(groups[0].Contacts[1]->Name, "Вера");
    // Presence from the first login: Вера comes online and moves to the top.
    auto vera = Peer(100004, "pass4");
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100004)->Presence == TStatusChoice::Online; }));
    EXPECT_EQ(Logic->Groups()[0].Contacts[0]->Name, "Вера");
    vera->LogOff();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100004)->Presence == TStatusChoice::Offline; }));
}

// ZORVEL_PASSWORD's password logs in and goes nowhere: not to the secret
// store, not even when the settings are applied with "Remember password".
TEST_F(MessengerOnlineTest, AGivenPasswordLogsInAndIsNeverStored) {
    // UseServer had put a password there; with the store empty, the login can only come from the
    // one given to Start.
    Passwords.Secrets.clear();
    Settings.Stored.RememberPassword = true;
    Make();
    Logic->Start("pass1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Online; }));
    EXPECT_EQ(View.PasswordAsks, 0);
    TMessengerSettings s = Logic->Settings();
    s.Nick = "Me again";
    // The empty password means that none was typed. The ticked box must not make the logic store
    // the one it was given at the start.
    Logic->ApplySettings(s, "");
    EXPECT_TRUE(Passwords.Secrets.empty());
    EXPECT_EQ(State(), TConnectionState::Online); // nothing that needs a new login changed
    // A password the user types is the user's to remember.
    Logic->ApplySettings(s, "pass1");
    EXPECT_EQ(Passwords.Secrets[100001], "pass1");
}

// A refused password would be refused again, so the state is Stopped and not Waiting. Ten minutes,
// longer than the longest delay, bring no second try.
TEST_F(MessengerOnlineTest, AWrongPasswordStopsAndIsNotRetried) {
    Passwords.Secrets[100001] = "wrong";
    Logic->Start();
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Stopped; }));
    EXPECT_EQ(Logic->Connection().Cause, TStopCause::WrongPassword);
    EXPECT_EQ(Logic->Connection().Reason, "Bad password");
    Advance(600000);
    Drain(Loop);
    EXPECT_EQ(CountStates(TConnectionState::Connecting), 1);
}

TEST_F(MessengerOnlineTest, SignedOffBecauseTheUINLoggedInElsewhereIsNotRetried) {
    LogIn();
    // The second login with the same UIN makes the server sign the first one off. Trying again
    // would throw out the other login in turn, so the logic stops here too.
    auto other = Peer(100001, "pass1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Stopped; }));
    EXPECT_EQ(Logic->Connection().Cause, TStopCause::LoggedInElsewhere);
    Advance(600000);
    EXPECT_EQ(CountStates(TConnectionState::Connecting), 1);
}

TEST_F(MessengerOnlineTest, ABrokenConnectionComesBackAfterTwoSeconds) {
    LogIn();
    ASSERT_TRUE(Server->Proc().WriteLine("kick 100001"));
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Waiting; }));
    EXPECT_EQ(Logic->Connection().RetryInSeconds, 2u);
    // With the connection gone nothing is known about the contacts, so they show as offline until
    // the next login.
    EXPECT_EQ(Logic->FindContact(100002)->Presence, TStatusChoice::Offline);
    Advance(2000);
    ASSERT_TRUE(RunUntil(Loop, [&] { return State() == TConnectionState::Online; }));
    // The successful login sets the count back, so the next break starts again at 2 s instead of
    // 4.
    EXPECT_EQ(Logic->ReconnectAttempt(), 0u);
}

// Sends to four kinds of receiver and follows each message to its final state: Alice is online,
// Вера has an account but is away, 100099 does not exist, and one text is too long.
TEST_F(MessengerOnlineTest, DeliveryStatesOfSentMessages) {
    LogIn();
    auto alice = Peer(100002, "pass2");
    std::vector<std::string> got;
    alice->OnMessageRecv = [&](TObject*, const std::string& Msg, const std::string&) { got.push_back(Msg); };
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100002)->Presence == TStatusChoice::Online; }));

    // One byte over the limit is refused before anything is recorded; exactly MaxMessageLen, sent
    // next, passes and becomes the first entry.
    EXPECT_EQ(Logic->Send(100002, std::string(MaxMessageLen + 1, 'x')).State, TDelivery::TooLong);
    EXPECT_TRUE(View.Shown[100002].empty()); // refused, neither shown nor kept
    // Each answer of the server finds its own message, whatever was sent
    // after it: the refusal of the message to nobody is not pinned on
    // Alice's, sent later.
    EXPECT_EQ(Logic->Send(100002, std::string(MaxMessageLen, 'x')).State, TDelivery::Sending);
    const THistoryEntry toNobody = Logic->Send(100099, "anyone there?");
    const THistoryEntry toVera = Logic->Send(100004, "later");
    const THistoryEntry toAlice = Logic->Send(100002, "Привет, Alice");
    EXPECT_EQ(toAlice.State, TDelivery::Sending);
    EXPECT_EQ(toVera.State, TDelivery::Sending);
    // Ids in the memory history count from 1, so the entry stands at Id - 1. The value returned by
    // Send is a copy and does not change when the answer arrives, hence the look into the store.
    auto state = [&](const THistoryEntry& e) { return History.Entries[static_cast<size_t>(e.Id - 1)].State; };
    // Waits for every message at once, because the answers may come in another order than the
    // messages went out. Alice gets two: the long one and the greeting.
    ASSERT_TRUE(RunUntil(Loop, [&] {
        return got.size() == 2 && state(toAlice) != TDelivery::Sending && state(toVera) != TDelivery::Sending &&
               state(toNobody) != TDelivery::Sending;
    }));
    EXPECT_EQ(got[1], "Привет, Alice");
    // The long one, nobody's, Вера's and Alice's, in the order sent; the text over the limit left
    // no entry. The indexes 0, 1 and 3 below rely on that order.
    ASSERT_EQ(History.Entries.size(), 4u);
    EXPECT_EQ(History.Entries[0].State, TDelivery::Acknowledged);
    EXPECT_EQ(state(toAlice), TDelivery::Acknowledged);
    EXPECT_EQ(state(toVera), TDelivery::StoredOffline);
    EXPECT_EQ(state(toNobody), TDelivery::Failed);
    EXPECT_EQ(History.Entries[1].Reason, DeliveryFailureText(4));
    // The window is told the same.
    EXPECT_EQ(View.Shown[100099].back().State, TDelivery::Failed);
    EXPECT_EQ(View.Shown[100004].back().State, TDelivery::StoredOffline);
    EXPECT_EQ(History.Entries[3].Text, "Привет, Alice");
    EXPECT_EQ(History.Entries[3].TimeMs, Wall);
    EXPECT_TRUE(History.Entries[3].Outgoing);
    Logic->LogOff();
    // Without a connection the failure is known at once and is already in the returned entry, with
    // its reason.
    const THistoryEntry failed = Logic->Send(100002, "now?");
    EXPECT_EQ(failed.State, TDelivery::Failed);
    EXPECT_EQ(failed.Reason, "Not connected");
}

// Two real clients with direct connections on: a message goes over the
// verified peer connection (the server sees no SNAC(4,6)) and is
// acknowledged by the peer's program; without one it goes through the
// server, to a peer that has no direct connections and to one gone offline.
TEST_F(MessengerOnlineTest, AMessageGoesDirectWhenAVerifiedConnectionExistsAndThroughTheServerOtherwise) {
    // Turned on before LogIn, so that the login itself already happens with direct connections
    // enabled.
    Logic->Client().DisableDirectConnections = false;
    LogIn();
    int throughServer = 0;
    Logic->Client().OnPktParse = [&](TObject*, const void* Data, uint32_t Len, bool Incoming) {
        const auto* p = static_cast<const uint8_t*>(Data);
        // A packet starts with a 6-byte FLAP header, then come the SNAC's family and subtype, two
        // bytes each with the high byte first. So p[7] and p[9] hold their low bytes, and the
        // length has to be at least 10 to read them. Incoming packets are left out.
        if (!Incoming && Len >= 10 && p[7] == 0x04 && p[9] == 0x06) ++throughServer;
    };
    auto verifiedTo = [&](uint32_t UIN) {
        TDirectControl* d = Logic->Client().Direct();
        // There may be no direct control at all, which counts as not connected.
        if (!d) return false;
        for (const auto& c : d->Clients())
            if (c->UIN == UIN && c->Verified()) return true;
        return false;
    };
    auto stateOf = [&](const THistoryEntry& e) { return History.Entries[static_cast<size_t>(e.Id - 1)].State; };
    std::vector<std::string> got;
    auto listen = [&](TICQClient& c) {
        c.OnMessageRecv = [&](TObject*, const std::string& Msg, const std::string&) { got.push_back(Msg); };
    };

    auto alice = Peer(100002, "pass2"); // no direct connections
    listen(*alice);
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100002)->Presence == TStatusChoice::Online; }));
    const THistoryEntry relayed = Logic->Send(100002, "through the server");
    // Waits for both ends: the text at Alice's and the acknowledgement back in the history.
    ASSERT_TRUE(RunUntil(Loop, [&] { return got.size() == 1 && stateOf(relayed) == TDelivery::Acknowledged; }));
    EXPECT_EQ(throughServer, 1);
    alice->LogOff();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100002)->Presence == TStatusChoice::Offline; }));

    alice = Peer(100002, "pass2", true);
    // The new client starts without handlers, so listening has to be set up again for it.
    listen(*alice);
    // Only Alice connects (this login listed no contacts of its own), and her
    // connection may come before the server's notice of her: it waits for it.
    ASSERT_TRUE(RunUntil(Loop, [&] { return verifiedTo(100002); }));
    const THistoryEntry direct = Logic->Send(100002, "straight to you, Алиса");
    ASSERT_TRUE(RunUntil(Loop, [&] { return got.size() == 2 && stateOf(direct) == TDelivery::Acknowledged; }));
    EXPECT_EQ(got[1], "straight to you, Алиса");
    // Unchanged although the message arrived and was acknowledged, which proves that it did not
    // pass through the server.
    EXPECT_EQ(throughServer, 1);

    alice->LogOff();
    alice.reset(); // its peer connection closes with it
    // The peer connection and the presence end separately. Sending before both are gone could
    // still take the direct way or find her online.
    ASSERT_TRUE(RunUntil(Loop, [&] {
        return !verifiedTo(100002) && Logic->FindContact(100002)->Presence == TStatusChoice::Offline;
    }));
    const THistoryEntry later = Logic->Send(100002, "for when you are back");
    ASSERT_TRUE(RunUntil(Loop, [&] { return stateOf(later) == TDelivery::StoredOffline; }));
    // The second message through the server, this time stored for her return.
    EXPECT_EQ(throughServer, 2);
}

TEST_F(MessengerOnlineTest, DetailsAreAskedOfTheServerAndFillThePane) {
    LogIn();
    EXPECT_EQ(Logic->Details(100002), nullptr);
    ASSERT_TRUE(Logic->ShowDetails(100002));
    EXPECT_EQ(View.Opened.back(), std::make_pair(100002u, true));
    // The answer comes in several parts, and a record exists from the first one on. Waiting for
    // About makes sure that the parts checked below have arrived.
    ASSERT_TRUE(RunUntil(Loop, [&] {
        const TContactDetails* d = Logic->Details(100002);
        return d && !d->About.empty();
    }));
    const TContactDetails* d = Logic->Details(100002);
    EXPECT_EQ(d->Nick, "ally");
    EXPECT_EQ(d->FirstName + " " + d->LastName, "Alice Liddell");
    EXPECT_EQ(d->About, "Curiouser and curiouser");
    EXPECT_GE(View.DetailsShown.size(), 2u); // general, then about
    // A UIN the directory does not know leaves nothing behind.
    ASSERT_TRUE(Logic->ShowDetails(100099));
    ASSERT_TRUE(Logic->ShowDetails(100004)); // answered after 100099's refusal
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->Details(100004) != nullptr; }));
    EXPECT_EQ(Logic->Details(100099), nullptr);
}

TEST_F(MessengerOnlineTest, AStrangerWhoWritesAppearsUnderNotInListWithANotification) {
    LogIn();
    // With the window inactive InFront is false for any conversation, so the message has to be
    // counted and notified.
    View.WindowActive = false;
    auto stranger = Peer(100003, "pass3");
    stranger->SendMessage(100001, "Здравствуйте!\nsecond line");
    // Waits for the count as well as the contact, so that the checks below see the message fully
    // handled.
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100003) != nullptr && View.Unread == 1; }));
    auto groups = Logic->Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[1].Strangers);
    ASSERT_EQ(groups[1].Contacts.size(), 1u);
    EXPECT_EQ(groups[1].Contacts[0]->Unread, 1);
    ASSERT_EQ(Notifier.Shown.size(), 1u);
    // The title is the UIN, since no name is known for a stranger, and the body is the first line;
    // the conversation below holds both lines.
    EXPECT_EQ(Notifier.Shown[0], std::make_pair(std::string("100003"), std::string("Здравствуйте!")));
    EXPECT_EQ(View.Attentions, 1);
    // The conversation opened behind, with the message in it.
    ASSERT_EQ(View.Opened.back(), std::make_pair(100003u, false));
    ASSERT_EQ(View.Shown[100003].size(), 1u);
    EXPECT_EQ(View.Shown[100003][0].Text, "Здравствуйте!\nsecond line");

    // The groups are read without running the loop in between, so the addition has to show at
    // once. The stranger moves out of the second group, which disappears when it is empty.
    ASSERT_TRUE(Logic->AddContact(100003, "Carol"));
    groups = Logic->Groups();
    ASSERT_EQ(groups.size(), 1u); // into Friends, the group the list shows first
    EXPECT_FALSE(groups[0].Strangers);
    EXPECT_EQ(groups[0].Contacts.size(), 3u);
    EXPECT_TRUE(Settings.Stored.LocalContacts.empty()) << "the server keeps the list";
    View.WindowActive = true;
    // Activating the conversation makes it the front one in the view and clears its unread count;
    // with the window active again, the next message counts as seen.
    Logic->OpenConversation(100003);
    EXPECT_EQ(View.Unread, 0);
    EXPECT_EQ(Logic->FindContact(100003)->Unread, 0);
    // A message in front of the user raises nothing.
    stranger->SendMessage(100001, "again");
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.Shown[100003].size() == 2; }));
    // Still the one notification from before.
    EXPECT_EQ(Notifier.Shown.size(), 1u);
}

// The list's edits on a server of their own: what they leave lasts over logins.
class MessengerListTest : public MessengerLogicTest {
protected:
    void SetUp() override {
        // A new server for each test, because edits are kept there. Here "auth-required" belongs
        // to the account line above it, so 100005 and 100006 have to agree before they can be
        // listed.
        ASSERT_TRUE(Server.Start("account 100001 pass1\n"
                                 "group 1 Friends\n"
                                 "contact 100002 1 Alice\n"
                                 "contact 100004 1 Вера\n"
                                 "account 100002 pass2\n"
                                 "account 100003 pass3\n"
                                 "account 100004 pass4\n"
                                 "account 100005 pass5\n"
                                 "auth-required\n"
                                 "account 100006 pass6\n"
                                 "auth-required\n"));
        UseServer(Server.LoginPort());
    }
    // The next line of the server's log that Pred accepts, the loop running
    // meanwhile (the client's part of an edit goes on while the server logs).
    bool ServerLogs(const std::function<bool(const nlohmann::json&)>& Pred) {
        // The log is looked at inside the loop's condition, so the client keeps running between
        // the looks; waiting for the log alone would hold up the very packets it waits for.
        return RunUntil(Loop, [&] { return Server.WaitLogAs<nlohmann::json>(Pred, 1).has_value(); });
    }
    // An edit is done: its end reached the server.
    bool EditDone() {
        // A call uses up one "list-edited" line, so a test calls this once for each edit it made.
        return ServerLogs([](const nlohmann::json& j) { return j.value("event", "") == "list-edited"; });
    }
    // What the list shows: "UIN name group", with " waiting" while awaiting authorization.
    std::vector<std::string> Shown() const {
        // Sorted, so that presence, which changes the order within a group, does not matter to the
        // comparison. Strangers get "-" in place of a group name.
        std::vector<std::string> out;
        for (const TContactGroup& g : Logic->Groups())
            for (const TContact* c : g.Contacts)
                out.push_back(std::to_string(c->UIN) + " " + c->Name + " " +
                              (g.Strangers ? "-" : g.Name) + (c->AwaitingAuth ? " waiting" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }

    TTestServerProcess Server;
};

TEST_F(MessengerListTest, EditsGoToTheServerAndAuthorizationIsAskedForAndAnswered) {
    using Strings = std::vector<std::string>;
    // Logged off, the list cannot change.
    EXPECT_FALSE(Logic->AddContact(100003, "Carol"));
    // The edit is refused before anything is sent, and the view is told why.
    EXPECT_EQ(View.ChangeFailures, Strings{"100003 offline"});
    View.ChangeFailures.clear();
    LogIn();

    // Every edit waits for its end on the server before the next begins, so a failure points at
    // the edit that caused it.
    ASSERT_TRUE(Logic->AddContact(100003, "Carol"));
    ASSERT_TRUE(EditDone());
    Logic->RenameContact(100002, "Alicia");
    ASSERT_TRUE(EditDone());
    Logic->RemoveContact(100004);
    ASSERT_TRUE(EditDone());
    EXPECT_TRUE(View.ChangeFailures.empty()) << testing::PrintToString(View.ChangeFailures);

    // 100005 and 100006 want to be asked: a reason, then waiting.
    std::unique_ptr<TICQClient> owners[] = {std::make_unique<TICQClient>(nullptr, Loop),
                                            std::make_unique<TICQClient>(nullptr, Loop)};
    Strings requests;
    // Two owners that differ in their answer: i = 0 is 100005 and agrees, i = 1 is 100006 and
    // refuses with "not now". Both stay logged in on the same loop to receive the requests.
    for (int i = 0; i < 2; ++i) {
        TICQClient& o = *owners[i];
        o.UIN = 100005 + i;
        o.Password = "pass" + std::to_string(5 + i);
        o.ICQServer = "127.0.0.1";
        o.ICQPort = Server.LoginPort();
        o.DisableDirectConnections = true;
        // i is captured by value because the loop variable is gone when the request comes; o
        // refers to the client held in owners, which lives until the test ends.
        o.OnAuthRequest = [&requests, &o, i](TObject*, const std::string& UIN, const std::string& Reason) {
            requests.push_back(UIN + " " + Reason);
            o.SendAuthResponse(100001, i == 0, "not now");
        };
        o.Login(0);
        ASSERT_TRUE(RunUntil(Loop, [&] { return o.LoggedIn(); }));
    }
    ASSERT_TRUE(Logic->AddContact(100005, "Eve"));
    ASSERT_TRUE(Logic->AddContact(100006, "Frank"));
    // The server's demand for authorization arrives after AddContact has returned, so it is waited
    // for. The contacts are in the list by then, marked as waiting.
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.AuthNeeded.size() == 2; }));
    EXPECT_EQ(View.AuthNeeded, (std::vector<uint32_t>{100005, 100006}));
    EXPECT_TRUE(Logic->FindContact(100005)->AwaitingAuth);
    Logic->RequestAuthorization(100005, "It's me");
    Logic->RequestAuthorization(100006, "It's me");
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.AuthAnswers.size() == 2; }));
    EXPECT_EQ(requests, (Strings{"100001 It's me", "100001 It's me"}));
    EXPECT_EQ(View.AuthAnswers, (Strings{"100005 yes", "100006 no not now"}));
    // The rename, the addition and the removal of 100004 together: the granted contact lost its
    // mark, and the refused one stays in the list still waiting.
    const Strings after = {"100002 Alicia Friends", "100003 Carol Friends", "100005 Eve Friends",
                           "100006 Frank Friends waiting"};
    EXPECT_EQ(Shown(), after);
    // The grant's update of the item reaches the server before the log-off.
    ASSERT_TRUE(ServerLogs([](const nlohmann::json& j) {
        return j.value("event", "") == "list-change" && j.value("name", "") == "100005" &&
               j.value("subtype", 0) == 9;
    }));

    // The next start finds the same list on the server.
    Logic->LogOff();
    Make();
    LogIn();
    // LogIn waits for 100002 alone; the last contact is awaited here before the whole list is
    // compared.
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100006) != nullptr; }));
    EXPECT_EQ(Shown(), after);
    EXPECT_TRUE(View.ChangeFailures.empty()) << testing::PrintToString(View.ChangeFailures);
}

// Contacts an earlier version kept in the settings reach the server once.
TEST_F(MessengerListTest, ContactsKeptInTheSettingsMoveToTheServer) {
    // Three kinds of leftover: 100003 is new to the server, 100004 is marked as removed by the
    // true, and 100002 has another name than the server's Alice.
    Settings.Stored.LocalContacts = {{100003, "Carol", false}, {100004, "", true}, {100002, "Alicia", false}};
    Make();
    LogIn();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Settings.Stored.LocalContacts.empty(); }));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"100002 Alicia Friends", "100003 Carol Friends"}));
    EXPECT_TRUE(Settings.Stored.LocalContacts.empty());
    // One edit for each of the three contacts. All have to be finished on the server before the
    // log-off, since the second login reads the result from there.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EditDone());
    Logic->LogOff();
    Make();
    LogIn();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic->FindContact(100003) != nullptr; }));
    // The settings are empty by now, so this list can only have come from the server.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"100002 Alicia Friends", "100003 Carol Friends"}));
}

TEST_F(MessengerOnlineTest, OfflineMessagesKeepTheTimeTheyWereSent) {
    // Stored by the server while 100001 was away; fetched at the login.
    ASSERT_TRUE(Server->Proc().WriteLine("offline 100001 100002 written while you were away"));
    // The real time, since the server stamps the message by its own clock and not by the test's.
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    LogIn();
    ASSERT_TRUE(RunUntil(Loop, [&] { return !History.Entries.empty(); }));
    const THistoryEntry& e = History.Entries[0];
    EXPECT_EQ(e.Text, "written while you were away");
    EXPECT_EQ(e.Reason, "offline");
    // Whole minutes only. Wall leaves a remainder of 20000 ms, so an entry stamped by the logic
    // would already fail here.
    EXPECT_EQ(e.TimeMs % 60000, 0);
    // The server's minute, not the logic's clock (which stands in 2023 here).
    EXPECT_LE(e.TimeMs, before + 60000);
    // Cutting off the seconds moves the time back by less than a minute; the second minute is room
    // for a slow run.
    EXPECT_GT(e.TimeMs, before - 120000);
    EXPECT_NE(e.TimeMs, Wall);
}

TEST_F(MessengerOnlineTest, ContactsReceivedAreOfferedAndANewUINIsRegistered) {
    LogIn();
    auto list = std::make_unique<TStringList>();
    // Entries have the form "UIN=name". An empty name is allowed and kept, while an entry whose
    // left side is no number is left out of the offer.
    list->Add("100004=Вера");
    list->Add("100005=");
    list->Add("not a uin=x");
    // Raised by hand, as if 100003 had sent the list; the handler takes over the list. The
    // conversation opens behind, without taking the front.
    Logic->Client().OnContactListRecv(&Logic->Client(), "100003", std::move(list));
    ASSERT_EQ(View.Offers.size(), 1u);
    EXPECT_EQ(View.Offers[0].first, 100003u);
    using TOffered = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(View.Offers[0].second, (TOffered{{100004, "Вера"}, {100005, ""}}));
    EXPECT_EQ(View.Opened.back(), std::make_pair(100003u, false));

    // Registration starts from the logged-off state, and the new number arrives later through the
    // view.
    Logic->LogOff();
    Logic->RegisterNewUIN("newpass1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return !View.Registrations.empty(); }));
    // Above the highest account in the script, so it cannot be one that existed before.
    EXPECT_GT(View.Registrations[0], 100004u);
}

TEST_F(MessengerOnlineTest, AuthorizationRequestIsABarInTheConversation) {
    LogIn();
    // Raised by hand as well: what is tested is how the logic keeps the request, not its way over
    // the network.
    Logic->Client().OnAuthRequest(&Logic->Client(), "100003", "please add me");
    EXPECT_EQ(View.AuthBars[100003], "please add me");
    EXPECT_EQ(View.Opened.back(), std::make_pair(100003u, false));
    EXPECT_TRUE(Logic->HasPendingAuthRequest(100003));
    // Closing and opening the conversation again shows the same bar.
    View.AuthBars.clear();
    // The view's record was emptied above, so the bar can only come back from the request that the
    // logic still holds.
    Logic->ConversationClosed(100003);
    Logic->OpenConversation(100003);
    EXPECT_EQ(View.AuthBars[100003], "please add me");
    int answers = 0;
    Logic->Client().OnPktParse = [&](TObject*, const void* Data, uint32_t Len, bool Incoming) {
        const auto* p = static_cast<const uint8_t*>(Data);
        // The same offsets as for messages: family 0x13 and subtype 0x1A in an outgoing packet is
        // the answer to an authorization request.
        if (!Incoming && Len >= 10 && p[7] == 0x13 && p[9] == 0x1A) ++answers;
    };
    Logic->AnswerAuthRequest(100003, false, "who are you?");
    // Checked without running the loop, so the packet has to go out within the call.
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(View.AuthBars.empty());
    // The first answer ended the request, so a second one finds nothing to answer, sends nothing
    // and cannot turn the refusal into a grant.
    Logic->AnswerAuthRequest(100003, true, ""); // answered already
    EXPECT_EQ(answers, 1);
}

TEST_F(MessengerOnlineTest, StatusChoiceIsSentAndRemembered) {
    LogIn();
    auto alice = Peer(100002, "pass2");
    // A start value that none of the chosen statuses has, so the first wait cannot end before a
    // real change arrives.
    uint32_t seen = 0xFFFF;
    alice->OnStatusChange = [&](TObject*, const std::string& UIN, uint32_t Status) {
        // The high 16 bits carry flags that are no part of the status, so they are cut off before
        // the comparison.
        if (UIN == "100001") seen = Status & 0xFFFF;
    };
    for (TStatusChoice c : {TStatusChoice::Away, TStatusChoice::DND, TStatusChoice::FreeForChat}) {
        // The view and the settings follow at once; Alice hears of it through the server, which
        // takes a run of the loop.
        Logic->ChooseStatus(c);
        EXPECT_EQ(View.Own, c);
        EXPECT_EQ(Settings.Stored.Status, StatusValue(c));
        ASSERT_TRUE(RunUntil(Loop, [&] { return seen == StatusValue(c); })) << static_cast<int>(c);
    }
    Logic->ChooseStatus(TStatusChoice::Offline);
    EXPECT_EQ(State(), TConnectionState::Offline);
    // Offline is no status to send, so the settings hold a mark of its own in place of a
    // StatusValue.
    EXPECT_EQ(Settings.Stored.Status, OfflineStatusSetting);
    Advance(600000);
    EXPECT_EQ(State(), TConnectionState::Offline);
    // The next start stays offline, as chosen.
    const int tries = CountStates(TConnectionState::Connecting);
    Make();
    Logic->Start();
    Drain(Loop);
    EXPECT_EQ(State(), TConnectionState::Offline);
    EXPECT_EQ(CountStates(TConnectionState::Connecting), tries);
    // A start that stays offline needs no password and must not ask for one.
    EXPECT_EQ(View.PasswordAsks, 0);
}

} // namespace zorvel::test
