// SPDX-License-Identifier: MIT
// Against the real zorvel-testserver: the directory's details of a UIN by
// RequestInfo and RequestShortInfo, each reply naming the UIN asked about
// even when requests overlap; and every message's fate named by the ID
// SendMessage returned: the server's confirmation for one that asked for
// it, its refusal for one it could not deliver, never the newest instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatClient.h"
#include "TestServerProcess.h"
#include "TestSupport.h"

namespace zorvel {
namespace {

using test::TChatClient;

// Only Anna and Bob log in here. Account 100003 stays offline, so a message to it must be stored,
// and UINs 999999 and 777777 are left out on purpose to serve as unknown ones. The Cyrillic fields
// show that non-ASCII text comes back unchanged.
const char* const Accounts = R"(account 100001 secret1
info nick Anna
account 100002 secret2
auth-required
info nick Боб
info first Борис
info last Smith
info email bob@example.org
info city Тверь
info about Пишите!
account 100003 secret3
)";

class DirectoryAndAckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Start(Accounts)) << "zorvel-testserver did not start"; }

    // Waits for either outcome, so a refused login ends the wait at once. LoggedIn() then tells
    // the two apart.
    bool LogIn(TChatClient& c) {
        c.Client->Login(0);
        return test::RunUntil(Loop, [&] { return c.Logins > 0 || c.Failures > 0; }) && c.Client->LoggedIn();
    }

    // The loop keeps a pointer to the clock, so the clock is declared first: it is built before
    // the loop and destroyed after it.
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    test::TTestServerProcess Server;
};

TEST_F(DirectoryAndAckTest, DetailsArriveForTheUINAskedAbout) {
    TChatClient anna(Loop, 100001, "secret1", Server.LoginPort());
    ASSERT_TRUE(LogIn(anna));
    std::vector<std::string> got;
    TICQClient& c = *anna.Client;
    c.OnUserGeneralInfo = [&](TObject*, const std::string& UIN, const std::string& Nick,
                              const std::string& First, const std::string& Last, const std::string& Email,
                              const std::string& City, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, uint8_t, bool) {
        got.push_back("general " + UIN + " " + Nick + " " + First + " " + Last + " " + Email + " " + City);
    };
    c.OnUserInfoAbout = [&](TObject*, const std::string& UIN, const std::string& About) {
        got.push_back("about " + UIN + " " + About);
    };
    // An unknown UIN comes with an empty nick, which leaves two spaces in "short 999999  missing".
    c.OnUserInfoShort = [&](TObject*, const std::string& UIN, const std::string& Nick, const std::string&,
                            const std::string&, const std::string&, bool Found, bool Auth) {
        got.push_back("short " + UIN + " " + Nick + (Found ? " found" : " missing") + (Auth ? " auth" : ""));
    };
    // Three requests in flight at once, one about a UIN nobody has.
    c.RequestInfo(100002);
    c.RequestShortInfo(100001);
    c.RequestShortInfo(999999);
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return got.size() == 4; }));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "general 100002 Боб Борис Smith bob@example.org Тверь",
                       "about 100002 Пишите!",
                       "short 100001 Anna found",
                       "short 999999  missing",
                   }));
    got.clear();
    c.RequestShortInfo(100002);
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return got.size() == 1; }));
    // The auth flag follows the account's auth-required line: Bob has it, while Anna's entry above
    // ends in "found" alone.
    EXPECT_EQ(got[0], "short 100002 Боб found auth");
    EXPECT_TRUE(anna.Errors.empty()) << testing::PrintToString(anna.Errors);
}

TEST_F(DirectoryAndAckTest, ConfirmationsAndRefusalsNameTheirMessage) {
    TChatClient anna(Loop, 100001, "secret1", Server.LoginPort());
    TChatClient bob(Loop, 100002, "secret2", Server.LoginPort());
    ASSERT_TRUE(LogIn(anna));
    ASSERT_TRUE(LogIn(bob));
    TICQClient& c = *anna.Client;
    std::vector<std::pair<std::string, uint32_t>> accepted, refused;
    c.OnMessageAccepted = [&](TObject*, const std::string& UIN, uint32_t ID) { accepted.emplace_back(UIN, ID); };
    // This event carries no message ID, so RefusedMessageID() is read inside the handler, while it
    // still belongs to this refusal.
    c.OnMessageNotDelivered = [&](TObject*, const std::string& UIN, uint16_t) {
        refused.emplace_back(UIN, c.RefusedMessageID());
    };

    // Without asking, nothing is confirmed; the IDs count on regardless.
    const uint32_t quiet = c.SendMessage(100002, "no answer wanted");
    c.AskServerAck = true;
    const uint32_t toBob = c.SendMessage(100002, "hello Bob");
    const uint32_t toNobody = c.SendMessage(777777, "no such account"); // refused
    const uint32_t stored = c.SendMessage(100003, "for later");         // offline: stored
    const uint32_t toBobAgain = c.SendMessage(100002, "again");
    // Zero is what SendMessage returns when nothing was sent, so a real ID must differ from it.
    EXPECT_NE(quiet, 0u);
    EXPECT_EQ(toBob, quiet + 1);
    // One byte over the limit fails locally. It adds nothing to either list, so the counts awaited
    // next stay at three and one.
    EXPECT_EQ(c.SendMessage(100002, std::string(MaxMessageLen + 1, 'x')), 0u); // refused before sending
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return accepted.size() == 3 && refused.size() == 1; }));
    EXPECT_EQ(accepted, (std::vector<std::pair<std::string, uint32_t>>{
                            {"100002", toBob}, {"100003", stored}, {"100002", toBobAgain}}));
    EXPECT_EQ(refused, (std::vector<std::pair<std::string, uint32_t>>{{"777777", toNobody}}));
    // Bob gets the unconfirmed message too: "no answer wanted", "hello Bob" and "again". Asking
    // for a confirmation does not decide delivery.
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return bob.Received.size() == 3; }));

    c.LogOff();
    EXPECT_EQ(c.SendMessage(100002, "offline"), 0u);
}

} // namespace
} // namespace zorvel
