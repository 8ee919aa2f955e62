// The main window's logic without any toolkit: tables, lookups, recipients,
// drag and drop, the Delete key, the dialogs' steps, timers on a manual clock,
// and the steps that talk to the network against the real test server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "FakeView.h"
#include "MainWindowLogic.h"
#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel::test {
namespace {

using app::TDragSource;
using app::TMainWindowLogic;
using app::TSettingsResult;

std::unique_ptr<TServerList> ServerList(const std::vector<std::pair<uint32_t, std::string>>& items) {
    auto list = std::make_unique<TServerList>();
    for (const auto& [uin, nick] : items) {
        TServerListItem item;
        item.UIN = uin;
        item.Nick = nick;
        list->push_back(item);
    }
    return list;
}

class WindowLogicTest : public ::testing::Test {
protected:
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TFakeView View;
    TMainWindowLogic Logic{View, Loop, "127.0.0.1", 5190};
    TICQClient& Client = Logic.ICQClient1();

    // What the client would deliver.
    void ListArrives(const std::vector<std::pair<uint32_t, std::string>>& items) {
        Client.OnServerListRecv(&Client, ServerList(items));
    }
    void StatusArrives(const std::string& uin, uint32_t status) {
        Client.OnStatusChange(&Client, uin, status);
    }
    void Advance(uint64_t ms) {
        Clock.Advance(ms);
        Drain(Loop);
    }
};

TEST_F(WindowLogicTest, CreationSetsUpTablesClientAndReader) {
    ASSERT_EQ(Logic.ContactNames().size(), 1000u);
    for (size_t s : {0u, 99u}) {
        EXPECT_EQ(Logic.ContactNames()[s], "");
        EXPECT_EQ(Logic.ContactUINs()[s], "0");
        EXPECT_EQ(Logic.ContactStatuses()[s], "Invisible");
    }
    for (size_t s : {100u, 999u}) {
        EXPECT_EQ(Logic.ContactUINs()[s], "");
        EXPECT_EQ(Logic.ContactStatuses()[s], "");
    }
    EXPECT_EQ(Logic.ContactCount(), 0);
    EXPECT_EQ(Client.UIN, 0u);
    EXPECT_EQ(Client.ICQServer, "127.0.0.1");
    EXPECT_EQ(Client.ICQPort, 5190);
    EXPECT_TRUE(Client.ConvertToPlaintext);
    EXPECT_EQ(Client.ConnectionTimeout, 0);
    EXPECT_FALSE(Client.OnError);
    EXPECT_EQ(Logic.ICQDb1().DbType, DB_ICQ);
    EXPECT_EQ(Logic.ICQDb1().IdxHandle(), -1);
    EXPECT_EQ(Logic.ICQDb1().DatHandle(), -1);
    EXPECT_FALSE(Logic.Timer2Enabled());
}

TEST_F(WindowLogicTest, ConnectBeforeSetUpOnlyAsksForIt) {
    Logic.Button1Click();
    EXPECT_EQ(View.Notices, (std::vector<TFakeView::TNotice>{{L("Необходимо настроить ICQ!"), ""}}));
    EXPECT_FALSE(Client.Net().Connected());
}

TEST_F(WindowLogicTest, LookupsReadLiveSlotsAndTheLastMatchWins) {
    ListArrives({{100, "Ann"}, {200, "Bob"}, {300, "Ann"}, {200, "Robert"}, {400, "Cy"}});
    ListArrives({{100, "Ann"}, {200, "Bob"}, {300, "Ann"}, {200, "Robert"}}); // slot 4 no longer live
    struct TNameCase { uint32_t UIN; std::string Name; };
    for (const TNameCase& c : std::vector<TNameCase>{
             {100, "Ann"}, {200, "Robert"}, {300, "Ann"}, {400, "Unknown"}, {0, "Unknown"}})
        EXPECT_EQ(Logic.FindContactName(c.UIN), c.Name) << c.UIN;
    struct TUINCase { std::string Name; uint32_t UIN; };
    for (const TUINCase& c : std::vector<TUINCase>{
             {"Ann", 300}, {"Bob", 200}, {"Robert", 200}, {"ann", 1}, {"Cy", 1}, {"", 1}})
        EXPECT_EQ(Logic.FindContactUIN(c.Name), c.UIN) << c.Name;
}

TEST_F(WindowLogicTest, ServerListRebuildsListsAndKeepsStatusesBySlot) {
    ListArrives({{100, "Ann"}, {200, "Bob"}});
    StatusArrives("200", 0x11);
    View.Log = {"old line"};
    View.Recipients = {"Ann"};
    ListArrives({{300, L("Иван")}, {100, "Ann"}, {200, "Bob"}});
    EXPECT_TRUE(View.Log.empty());
    EXPECT_TRUE(View.Recipients.empty());
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{L("Иван"), "Ann", "Bob"}));
    EXPECT_EQ(Logic.ContactCount(), 3);
    ASSERT_EQ(Client.ContactList.Count(), 3);
    EXPECT_EQ(Client.ContactList[0], "300");
    EXPECT_EQ(Client.ContactList[2], "200");
    // Slot 1 was Bob's; the status stays with the slot, not with the contact.
    EXPECT_EQ(Logic.ContactStatuses()[1], "Occupied");
    EXPECT_EQ(Logic.ContactStatuses()[2], "Invisible");
}

TEST_F(WindowLogicTest, PrivacyItemsOfTheStoredListAreNoContacts) {
    auto list = ServerList({{100, "Ann"}, {100, ""}, {200, ""}, {300, ""}, {400, "Dee"}});
    (*list)[1].ItemType = 2;  // visible list
    (*list)[2].ItemType = 3;  // invisible list
    (*list)[3].ItemType = 14; // ignore list
    Client.OnServerListRecv(&Client, std::move(list));
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{"Ann", "Dee"}));
    EXPECT_EQ(Logic.ContactCount(), 2);
    EXPECT_EQ(Client.ContactList.Count(), 2);
    EXPECT_EQ(Logic.FindContactName(100), "Ann");
    EXPECT_EQ(Logic.FindContactName(200), "Unknown");
}

TEST_F(WindowLogicTest, MoreThanAThousandContactsAreAllKept) {
    std::vector<std::pair<uint32_t, std::string>> items;
    for (uint32_t i = 0; i < 1500; ++i) items.emplace_back(500000 + i, "c" + std::to_string(i));
    ListArrives(items);
    EXPECT_EQ(Logic.ContactCount(), 1500);
    EXPECT_EQ(View.Contacts.size(), 1500u);
    EXPECT_EQ(Logic.FindContactUIN("c1499"), 501499u);
    EXPECT_EQ(Logic.FindContactName(501200), "c1200");
    EXPECT_EQ(Logic.ContactStatuses()[1200], ""); // past the preset slots, like 100 to 999
}

TEST_F(WindowLogicTest, StatusChangesRecordAndPaintTheFirstTenCells) {
    std::vector<std::pair<uint32_t, std::string>> items;
    for (uint32_t i = 0; i < 12; ++i) items.emplace_back(10 + i, "c" + std::to_string(i));
    items.emplace_back(10, "again"); // slot 12 shares slot 0's UIN
    ListArrives(items);
    struct TCase {
        const char* What;
        std::string UIN;
        uint32_t Status;
        std::vector<size_t> Slots; // slots that get the status name
        std::string Name;
    };
    const std::vector<TCase> cases = {
        {"one UIN in two slots sets both", "10", 0x0, {0, 12}, "Online"},
        {"cleared bits do not matter", "11", 0x00010001, {1}, "Away"},
        {"slot 10 and above: recorded", "21", 0x13, {11}, "DND"},
        {"FFC has no picture", "12", 0x20, {2}, "FFC"},
    };
    for (const TCase& c : cases) {
        View.Paints.clear();
        StatusArrives(c.UIN, c.Status);
        for (size_t s : c.Slots) EXPECT_EQ(Logic.ContactStatuses()[s], c.Name) << c.What;
        // Every redraw paints cells 0 to 9 from the table: Invisible (1) where
        // nothing changed, no cell for FFC.
        std::vector<std::pair<int, int>> expected;
        for (int k = 0; k < 10; ++k) {
            const int picture = app::StatusPictureIndex(Logic.ContactStatuses()[static_cast<size_t>(k)]);
            if (picture < app::StatusPictureCount) expected.emplace_back(k, picture);
        }
        EXPECT_EQ(View.Paints, expected) << c.What;
    }
    EXPECT_EQ(View.Paints.size(), 9u); // cell 2 holds FFC
}

TEST_F(WindowLogicTest, RedrawPaintsOnlyLiveSlotsAndSkipsUnknownNames) {
    Logic.RedrawStatusCells();
    EXPECT_TRUE(View.Paints.empty());
    ListArrives({{1, "a"}, {2, "b"}, {3, "c"}});
    Logic.SetContactStatus(2, "");       // a name outside the table
    Logic.SetContactStatus(3, "Bogus");
    // Slot 1's empty name and slot 2's unknown one leave their cells as they are.
    EXPECT_EQ(View.Paints, (std::vector<std::pair<int, int>>{{0, 1}, {2, 1}, {0, 1}}));
    View.Paints.clear();
    Logic.Button4Click();
    EXPECT_EQ(View.Paints, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(View.Notices.back().Text, L("Пока лучше не надо :)"));
}

TEST_F(WindowLogicTest, MessagesAreLoggedUnderTheSendersName) {
    ListArrives({{100, "Ann"}});
    Client.OnMessageRecv(&Client, "hi", "100");
    Client.OnMessageRecv(&Client, "who?", "555");
    EXPECT_EQ(View.Log, (std::vector<std::string>{"Ann: hi", "Unknown: who?"}));
}

TEST_F(WindowLogicTest, OfflineContactIsAnnouncedAndKeepsItsStatus) {
    ListArrives({{100, L("Иван")}});
    StatusArrives("100", 0x1);
    Client.OnUserOffline(&Client, "100");
    EXPECT_EQ(View.Notices.back().Text, L("Пользователь Иван изменил свой статус на Offline"));
    EXPECT_EQ(Logic.ContactStatuses()[0], "Away");
    Client.OnUserOffline(&Client, "7");
    EXPECT_EQ(View.Notices.back().Text, L("Пользователь Unknown изменил свой статус на Offline"));
}

TEST_F(WindowLogicTest, ContactListFromAnotherUserIsLoggedThenAnnounced) {
    ListArrives({{100, "Ann"}});
    auto list = std::make_unique<TStringList>();
    list->Add("300=Cy");
    list->Add("400=" + L("Дина"));
    Client.OnContactListRecv(&Client, "100", std::move(list));
    EXPECT_EQ(View.Log, (std::vector<std::string>{L("Контакты от ") + "Ann:", "  Cy (300)",
                                                  "  " + L("Дина") + " (400)"}));
    EXPECT_EQ(View.Notices.back().Text, L("Получены пользователи!"));
    View.Log.clear();
    Client.OnContactListRecv(&Client, "777", std::make_unique<TStringList>());
    EXPECT_EQ(View.Log, (std::vector<std::string>{L("Контакты от ") + "777:"}));
}

TEST_F(WindowLogicTest, FailureNoticeCarriesTheClientsLastError) {
    Client.OnConnectionFailed(&Client);
    EXPECT_EQ(View.Notices.back(), (TFakeView::TNotice{L("Соединение прервано"), ""}));
    // The channel-1 login refuses it before connecting, with an error text.
    Client.LoginMethod = lmLegacy;
    Client.Password = std::string(17, 'x');
    Client.UIN = 42;
    Client.Login(1);
    ASSERT_FALSE(Client.LastError().empty());
    EXPECT_EQ(View.Notices.back(), (TFakeView::TNotice{L("Соединение прервано"), Client.LastError()}));
    EXPECT_EQ(View.Notices.back().Detail.find("xxxx"), std::string::npos);
}

TEST_F(WindowLogicTest, SendingWritesTheEchoAndSkipsUnknownRecipients) {
    ListArrives({{100, "Ann"}});
    View.Editor = "hello\r\nthere";
    Logic.Button3Click(); // no nickname yet, no recipient
    EXPECT_EQ(View.Log, (std::vector<std::string>{": hello\r\nthere", ""}));
    EXPECT_EQ(View.Editor, "");
    Logic.AddRecipientOnce("Ghost");
    Logic.AddRecipientOnce("Ann");
    Logic.Button3Click(); // empty text too
    EXPECT_EQ(View.Log, (std::vector<std::string>{
                            ": hello\r\nthere", "", ": ", "",
                            L("Не отправлено: ") + "Ghost" + L(" нет в списке контактов")}));
}

TEST_F(WindowLogicTest, DoubleClickAndDropsAddEachNameOnce) {
    Logic.ListBox1DblClick(); // empty list: nothing
    EXPECT_TRUE(View.Recipients.empty());
    EXPECT_EQ(Logic.DraggedName(), "");
    ListArrives({{100, "Ann"}, {200, "Bob"}});
    View.CurContact = 1;
    Logic.ListBox1DblClick();
    Logic.ListBox1DblClick();
    EXPECT_EQ(View.Recipients, (std::vector<std::string>{"Bob"}));
    View.CurContact = 0;
    ASSERT_TRUE(Logic.ListBox1StartDrag());
    Logic.ListBox2DragDrop();
    Logic.ListBox2DragDrop();
    EXPECT_EQ(View.Recipients, (std::vector<std::string>{"Bob", "Ann"}));
    View.CurRecipient = -1;
    EXPECT_FALSE(Logic.ListBox2StartDrag());
    View.CurRecipient = 0;
    ASSERT_TRUE(Logic.ListBox2StartDrag());
    EXPECT_EQ(Logic.DraggedName(), "Bob");
}

TEST_F(WindowLogicTest, DragOverRefusesOnlyTheRecipientListOntoItself) {
    struct TCase { TDragSource Source; bool ListBox2, RichEdit1; };
    for (const TCase& c : std::vector<TCase>{{{true, "ListBox1"}, true, true},
                                             {{true, "ListBox2"}, false, true},
                                             {{false, "ListBox2"}, true, true}}) {
        EXPECT_EQ(Logic.ListBox2DragOver(c.Source), c.ListBox2) << c.Source.Name;
        EXPECT_EQ(Logic.RichEdit1DragOver(c.Source), c.RichEdit1) << c.Source.Name;
    }
}

TEST_F(WindowLogicTest, DropOnTheEditorMakesTheOnlyRecipientAndAddresses) {
    ListArrives({{100, "Ann"}, {200, "Bob"}});
    Logic.AddRecipientOnce("Ann");
    View.Editor = "typed so far";
    View.CurContact = 1;
    ASSERT_TRUE(Logic.ListBox1StartDrag());
    Logic.RichEdit1DragDrop();
    EXPECT_EQ(View.Recipients, (std::vector<std::string>{"Bob"}));
    EXPECT_EQ(View.Editor, "to Bob: ");
}

TEST_F(WindowLogicTest, DeleteKeyRemovesTheCurrentRecipient) {
    struct TCase {
        int Current;
        uint16_t Key;
        std::vector<std::string> Left;
        int NewCurrent;
    };
    const std::vector<TCase> cases = {
        {0, app::VK_DELETE, {"b", "c"}, 0},
        {1, app::VK_DELETE, {"a", "c"}, 0},
        {2, app::VK_DELETE, {"a", "b"}, 1},
        {-1, app::VK_DELETE, {"a", "b", "c"}, 0},
        {1, 45, {"a", "b", "c"}, 1}, // Insert: nothing
    };
    for (const TCase& c : cases) {
        View.Recipients.clear();
        Client.OnServerListRecv(&Client, ServerList({})); // empties the recipients
        for (const char* name : {"a", "b", "c"}) Logic.AddRecipientOnce(name);
        View.CurRecipient = c.Current;
        Logic.ListBox2KeyUp(c.Key);
        EXPECT_EQ(View.Recipients, c.Left) << c.Current;
        EXPECT_EQ(View.CurRecipient, c.NewCurrent) << c.Current;
    }
    View.CurRecipient = 0;
    Logic.ListBox2KeyUp(app::VK_DELETE);
    Logic.ListBox2KeyUp(app::VK_DELETE);
    Logic.ListBox2KeyUp(app::VK_DELETE);
    EXPECT_TRUE(View.Recipients.empty());
    EXPECT_EQ(View.CurRecipient, -1);
}

TEST_F(WindowLogicTest, SettingsStoreAllThreeOrNothing) {
    struct TCase {
        std::string UIN, Password, Nick;
        TSettingsResult Result;
        uint32_t Stored; // 0: nothing stored
    };
    const std::vector<TCase> cases = {
        {"", "p", "n", TSettingsResult::MissingField, 0},
        {"1", "", "n", TSettingsResult::MissingField, 0},
        {"1", "p", "", TSettingsResult::MissingField, 0},
        {"12a", "p", "n", TSettingsResult::BadNumber, 0},
        {"abc", "p", "n", TSettingsResult::BadNumber, 0},
        {"12 ", "p", "n", TSettingsResult::BadNumber, 0},
        {"2147483648", "p", "n", TSettingsResult::BadNumber, 0},
        {"-", "p", "n", TSettingsResult::BadNumber, 0},
        {"100001", "pw", "Me", TSettingsResult::Stored, 100001},
        {" 42", "pw", "Me", TSettingsResult::Stored, 42},
        {"-1", "pw", "Me", TSettingsResult::Stored, 4294967295u},
        {"-2147483648", "pw", "Me", TSettingsResult::Stored, 0x80000000u},
        {"$FFFFFFFF", "pw", "Me", TSettingsResult::Stored, 4294967295u},
    };
    for (const TCase& c : cases) {
        Client.UIN = 0;
        Client.Password.clear();
        TFakeView view;
        TMainWindowLogic logic(view, Loop, "h", 1);
        EXPECT_EQ(logic.Form2Button1Click(c.UIN, c.Password, c.Nick), c.Result) << c.UIN;
        EXPECT_EQ(logic.ICQClient1().UIN, c.Stored) << c.UIN;
        EXPECT_EQ(logic.ICQClient1().Password, c.Stored ? c.Password : "") << c.UIN;
        EXPECT_EQ(logic.OwnNick(), c.Stored ? c.Nick : "") << c.UIN;
    }
}

TEST_F(WindowLogicTest, WatchdogReportsALostConnectionOnce) {
    Client.OnLogin(&Client); // the client said it logged in; it is not
    EXPECT_EQ(View.Notices.back().Text, L("Соединение установлено"));
    EXPECT_EQ(View.Caption, "Disconnect");
    EXPECT_TRUE(Logic.Timer2Enabled());
    const size_t before = View.Notices.size();
    Advance(999);
    EXPECT_EQ(View.Notices.size(), before);
    Advance(1);
    EXPECT_EQ(View.Notices.size(), before + 1);
    EXPECT_EQ(View.Notices.back().Text, L("Соединение прервано"));
    EXPECT_EQ(View.Caption, "Connect");
    EXPECT_FALSE(Logic.Timer2Enabled());
    Advance(5000);
    EXPECT_EQ(View.Notices.size(), before + 1);
}

TEST_F(WindowLogicTest, SettingsButtonShowsTheDialogAndExitLogsOffAndCloses) {
    Logic.Button2Click();
    EXPECT_EQ(View.SettingsShown, 1);
    Logic.Button5Click(); // not logged in: one failure notice
    EXPECT_EQ(View.Notices, (std::vector<TFakeView::TNotice>{{L("Соединение прервано"), ""}}));
    EXPECT_TRUE(View.Closed);
}

TEST(ServerSettingTest, HostOrHostAndPort) {
    struct TCase { std::string Value; bool Ok; std::string Host; uint16_t Port; };
    for (const TCase& c : std::vector<TCase>{{"example.org", true, "example.org", 5190},
                                             {"127.0.0.1:4000", true, "127.0.0.1", 4000},
                                             {"h:65535", true, "h", 65535},
                                             {"h:0", false, "x", 5190},
                                             {"h:65536", false, "x", 5190},
                                             {"h:", false, "x", 5190},
                                             {":80", false, "x", 5190},
                                             {"h:8o", false, "x", 5190},
                                             {"", false, "x", 5190}}) {
        std::string host = "x";
        uint16_t port = 5190;
        EXPECT_EQ(app::ParseServerSetting(c.Value, host, port), c.Ok) << c.Value;
        EXPECT_EQ(host, c.Host) << c.Value;
        EXPECT_EQ(port, c.Port) << c.Value;
    }
}

// --- Against the test server -----------------------------------------------

constexpr const char* Accounts = R"(account 100001 pass1
group 1 Friends
contact 100002 1 Alice
contact 100003 1 Боб
contact 100002 1 Alice twice
account 100002 pass2
account 100003 pass3
)";

// The UIN a SNAC(4,6) message request is addressed to, or nothing.
std::optional<std::string> MessageTarget(const uint8_t* p, uint32_t len) {
    if (len < 6 + 10 + 11 || p[1] != 2 || p[6] != 0 || p[7] != 4 || p[8] != 0 || p[9] != 6)
        return std::nullopt;
    const uint8_t* data = p + 16;
    const size_t n = data[10];
    if (11 + n > len - 16) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data + 11), n);
}

class WindowOnlineTest : public WindowLogicTest {
protected:
    static void SetUpTestSuite() {
        Server = new TTestServerProcess;
        ASSERT_TRUE(Server->Start(Accounts));
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        Client.ICQPort = Server->LoginPort();
        Client.DisableDirectConnections = true;
        Client.OnPktParse = [this](TObject*, const void* data, uint32_t len, bool incoming) {
            if (incoming) return;
            const auto* buf = static_cast<const uint8_t*>(data);
            if (len >= 6 && buf[1] == 5) ++KeepAlives;
            if (auto to = MessageTarget(buf, len)) SentTo.push_back(*to);
            if (len >= 10 && buf[1] == 2 && buf[7] == 0x13 && buf[9] == 0x1A) ++AuthAnswers;
        };
        ASSERT_EQ(Logic.Form2Button1Click("100001", "pass1", "Me"), TSettingsResult::Stored);
        Logic.Button1Click();
        ASSERT_TRUE(RunUntil(Loop, [&] { return View.Contacts.size() == 3; }));
    }

    static TTestServerProcess* Server;
    std::vector<std::string> SentTo;
    int KeepAlives = 0;
    int AuthAnswers = 0;
};

TTestServerProcess* WindowOnlineTest::Server = nullptr;

TEST_F(WindowOnlineTest, LoginFillsTheListAndSendsReachEveryKnownRecipient) {
    EXPECT_EQ(View.Notices.front().Text, L("Соединение установлено"));
    EXPECT_EQ(View.Caption, "Disconnect");
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{"Alice", L("Боб"), "Alice twice"}));
    for (const char* name : {"Alice twice", "Nobody"}) Logic.AddRecipientOnce(name);
    Logic.AddRecipientOnce(L("Боб"));
    View.Editor = "hi all";
    Logic.Button3Click();
    ASSERT_TRUE(RunUntil(Loop, [&] { return SentTo.size() == 2; }));
    EXPECT_EQ(SentTo, (std::vector<std::string>{"100002", "100003"}));
    EXPECT_EQ(View.Log[0], "Me: hi all");
    EXPECT_EQ(View.Log[2], L("Не отправлено: ") + "Nobody" + L(" нет в списке контактов"));
}

TEST_F(WindowOnlineTest, KeepAliveEveryThirtySecondsWhileLoggedIn) {
    Advance(29999);
    EXPECT_EQ(KeepAlives, 0);
    Advance(1);
    EXPECT_EQ(KeepAlives, 1);
    Advance(30000);
    EXPECT_EQ(KeepAlives, 2);
}

TEST_F(WindowOnlineTest, AuthorizationRequestIsAskedAndAnswered) {
    View.Answer = false;
    Client.OnAuthRequest(&Client, "100003", "please");
    ASSERT_EQ(View.Questions.size(), 1u);
    EXPECT_NE(View.Questions[0].find(L("Боб")), std::string::npos);
    EXPECT_NE(View.Questions[0].find("please"), std::string::npos);
    Client.OnAuthRequest(&Client, "123456", "");
    EXPECT_NE(View.Questions[1].find("123456"), std::string::npos);
    ASSERT_TRUE(RunUntil(Loop, [&] { return AuthAnswers == 2; }));
}

TEST_F(WindowOnlineTest, DisconnectAndExitShowOneNoticePerFailure) {
    const size_t before = View.Notices.size();
    Logic.Button1Click();
    EXPECT_EQ(View.Caption, "Connect");
    EXPECT_FALSE(Logic.Timer2Enabled());
    EXPECT_EQ(View.Notices.size(), before + 2); // LogOff while logged in fails twice
    Logic.Button1Click();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Client.LoggedIn(); }));
    Logic.Button5Click();
    EXPECT_EQ(View.Notices.size(), before + 5); // the login notice, then two more
    EXPECT_EQ(View.Notices.back().Text, L("Соединение прервано"));
    EXPECT_TRUE(View.Closed);
}

TEST_F(WindowOnlineTest, RegistrationGoesOutWithAnEmptyPassword) {
    TFakeView view;
    TMainWindowLogic logic(view, Loop, "127.0.0.1", Server->LoginPort());
    logic.Form3Button1Click("");
    EXPECT_TRUE(RunUntil(Loop, [&] {
        return Server
            ->WaitLogAs<nlohmann::json>(
                [](const nlohmann::json& j) { return j.value("event", "") == "registration-refused"; },
                0)
            .has_value();
    }));
}

} // namespace
} // namespace zorvel::test
