// SPDX-License-Identifier: MIT
// The main window's logic without any toolkit: tables, lookups, recipients,
// drag and drop, the Delete key, the dialogs' steps, timers on a manual clock,
// the log's defences and bound, and the steps that talk to the network
// against the real test server.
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

// Builds a stored list in the order given, so an item's position becomes its slot in the window's
// tables. Only the number and the nick are set. The item type keeps its default, which the window
// takes as a contact, and a test that needs another type sets it afterwards.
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

// A window logic with a fake view and a clock that moves only when told. The order of the members
// matters: the loop takes the clock's address, and the logic takes the view and the loop, so each
// must be built before what uses it and destroyed after it. A fresh set is built for each test.
class WindowLogicTest : public ::testing::Test {
protected:
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TFakeView View;
    TMainWindowLogic Logic{View, Loop, "127.0.0.1", 5190};
    // This is the logic's own client, not a second one. Calling its handlers directly drives the
    // window as an arriving packet would, with no connection.
    TICQClient& Client = Logic.ICQClient1();

    // What the client would deliver.
    void ListArrives(const std::vector<std::pair<uint32_t, std::string>>& items) {
        // The temporary list passes its ownership to the handler, so a test that wants to alter
        // the items first has to build the list itself and move it in.
        Client.OnServerListRecv(&Client, ServerList(items));
    }
    void StatusArrives(const std::string& uin, uint32_t status) {
        Client.OnStatusChange(&Client, uin, status);
    }
    // Moving the clock only makes timers due. The drain that follows runs them, so their effects
    // are visible as soon as this returns.
    void Advance(uint64_t ms) {
        Clock.Advance(ms);
        Drain(Loop);
    }
};

TEST_F(WindowLogicTest, CreationSetsUpTablesClientAndReader) {
    // An assertion rather than an expectation, because the lines below index up to slot 999 and
    // must not run on a shorter table.
    ASSERT_EQ(Logic.ContactNames().size(), 1000u);
    // Slots 0 to 99 start with preset values and 100 to 999 start blank. Both ends of each range
    // are looked at.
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
    EXPECT_EQ(Client.ConnectionTimeout, 30);
    EXPECT_EQ(Logic.ICQDb1().DbType, DB_ICQ);
    EXPECT_EQ(Logic.ICQDb1().IdxHandle(), -1);
    EXPECT_EQ(Logic.ICQDb1().DatHandle(), -1);
    EXPECT_FALSE(Logic.Timer2Enabled());
}

TEST_F(WindowLogicTest, ConnectBeforeSetUpOnlyAsksForIt) {
    Logic.Button1Click();
    // The whole vector is compared, so this also proves that there was exactly one notice and that
    // its detail was empty.
    EXPECT_EQ(View.Notices, (std::vector<TFakeView::TNotice>{{L("Необходимо настроить ICQ!"), ""}}));
    EXPECT_FALSE(Client.Net().Connected());
}

TEST_F(WindowLogicTest, LookupsReadLiveSlotsAndTheLastMatchWins) {
    // UIN 200 sits in slots 1 and 3 and the name Ann in slots 0 and 2, so each direction of the
    // lookup has a duplicate to decide.
    ListArrives({{100, "Ann"}, {200, "Bob"}, {300, "Ann"}, {200, "Robert"}, {400, "Cy"}});
    ListArrives({{100, "Ann"}, {200, "Bob"}, {300, "Ann"}, {200, "Robert"}}); // slot 4 no longer live
    struct TNameCase { uint32_t UIN; std::string Name; };
    // For 200 the later slot 3 wins over slot 1, giving Robert. UIN 0 must stay unknown although
    // the preset slots carry "0": a search past the live contacts would find one there.
    for (const TNameCase& c : std::vector<TNameCase>{
             {100, "Ann"}, {200, "Robert"}, {300, "Ann"}, {400, "Unknown"}, {0, "Unknown"}})
        EXPECT_EQ(Logic.FindContactName(c.UIN), c.Name) << c.UIN;
    struct TUINCase { std::string Name; uint32_t UIN; };
    // Ann is in slots 0 and 2, and the later one gives 300. A name that isn't found gives 1, not
    // 0. Case matters, so "ann" isn't found, and the empty name must not match a blank spare slot.
    for (const TUINCase& c : std::vector<TUINCase>{
             {"Ann", 300}, {"Bob", 200}, {"Robert", 200}, {"ann", 1}, {"Cy", 1}, {"", 1}})
        EXPECT_EQ(Logic.FindContactUIN(c.Name), c.UIN) << c.Name;
}

TEST_F(WindowLogicTest, ServerListRebuildsListsAndKeepsStatusesBySlot) {
    ListArrives({{100, "Ann"}, {200, "Bob"}});
    // Bob is in slot 1 at this point, so that slot becomes Occupied. The new list below moves him
    // to slot 2.
    StatusArrives("200", 0x11);
    Client.OnMessageRecv(&Client, "earlier", "100");
    // Put straight into the view, so that the check below shows the arriving list itself emptying
    // the recipients.
    View.Recipients = {"Ann"};
    ListArrives({{300, L("Иван")}, {100, "Ann"}, {200, "Bob"}});
    // The conversation is the user's: a new list leaves it.
    EXPECT_EQ(View.Log, (std::vector<std::string>{"Ann: earlier"}));
    EXPECT_TRUE(View.Recipients.empty());
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{L("Иван"), "Ann", "Bob"}));
    EXPECT_EQ(Logic.ContactCount(), 3);
    ASSERT_EQ(Client.ContactList.Count(), 3);
    EXPECT_EQ(Client.ContactList[0], "300");
    EXPECT_EQ(Client.ContactList[2], "200");
    // Slot 1 was Bob's; the status stays with the slot, not with the contact.
    EXPECT_EQ(Logic.ContactStatuses()[1], "Occupied");
    // Nothing was ever recorded for slot 2, so Bob shows its preset value there, not the status he
    // had in slot 1.
    EXPECT_EQ(Logic.ContactStatuses()[2], "Invisible");
}

TEST_F(WindowLogicTest, PrivacyItemsOfTheStoredListAreNoContacts) {
    // The second item repeats Ann's number with an empty nick. If it were taken as a contact, the
    // last match would win and looking up 100 would give an empty name instead of Ann.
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
    // The numbers run from 500000 to 501499, so slot i holds 500000 + i. That is 500 more than the
    // tables hold at creation, and they have to grow.
    for (uint32_t i = 0; i < 1500; ++i) items.emplace_back(500000 + i, "c" + std::to_string(i));
    ListArrives(items);
    EXPECT_EQ(Logic.ContactCount(), 1500);
    EXPECT_EQ(View.Contacts.size(), 1500u);
    // Both lookups must reach beyond the first thousand slots: c1499 is in the last slot, 1499,
    // and 501200 is in slot 1200.
    EXPECT_EQ(Logic.FindContactUIN("c1499"), 501499u);
    EXPECT_EQ(Logic.FindContactName(501200), "c1200");
    EXPECT_EQ(Logic.ContactStatuses()[1200], ""); // past the preset slots, like 100 to 999
}

TEST_F(WindowLogicTest, StatusChangesRecordAndRedrawOnlyTheirShownCell) {
    std::vector<std::pair<uint32_t, std::string>> items;
    // UINs 10 to 21 fill slots 0 to 11, so "11" below is slot 1, "12" is slot 2 and "21" is slot
    // 11. Only slots 0 to 9 have a cell to draw.
    for (uint32_t i = 0; i < 12; ++i) items.emplace_back(10 + i, "c" + std::to_string(i));
    items.emplace_back(10, "again"); // slot 12 shares slot 0's UIN
    ListArrives(items);
    struct TCase {
        const char* What;
        std::string UIN;
        uint32_t Status;
        std::vector<size_t> Slots; // slots that get the status name
        std::string Name;
        std::vector<std::pair<int, int>> Paints; // (cell, picture)
    };
    // The cases run in order on the same tables, and the third depends on the second. Status
    // 0x00010001 loses its upper half and leaves 1, which is Away. When a plain 1 follows, the
    // slot already says Away, so nothing is painted.
    const std::vector<TCase> cases = {
        {"one UIN in two slots: both set, the shown one drawn", "10", 0x0, {0, 12}, "Online", {{0, 0}}},
        {"cleared bits do not matter", "11", 0x00010001, {1}, "Away", {{1, 2}}},
        {"the same status again draws nothing", "11", 0x1, {1}, "Away", {}},
        {"slot 10 and above: recorded, not drawn", "21", 0x13, {11}, "DND", {}},
        {"FFC has no picture", "12", 0x20, {2}, "FFC", {}},
        {"a UIN in no slot", "99", 0x0, {}, "", {}},
    };
    for (const TCase& c : cases) {
        // Dropping the earlier paints lets each case compare the exact list of cells it drew
        // itself, including none at all.
        View.Paints.clear();
        StatusArrives(c.UIN, c.Status);
        for (size_t s : c.Slots) EXPECT_EQ(Logic.ContactStatuses()[s], c.Name) << c.What;
        EXPECT_EQ(View.Paints, c.Paints) << c.What;
    }
}

TEST_F(WindowLogicTest, RedrawPaintsOnlyLiveSlotsAndSkipsUnknownNames) {
    // With no list yet there are no live slots, so the preset statuses at the start of the table
    // must not be painted.
    Logic.RedrawStatusCells();
    EXPECT_TRUE(View.Paints.empty());
    ListArrives({{1, "a"}, {2, "b"}, {3, "c"}});
    // The first argument is a UIN, not a slot: 2 is the contact in slot 1 and 3 the one in slot 2.
    Logic.SetContactStatus(2, "");       // a name outside the table
    Logic.SetContactStatus(3, "Bogus");
    EXPECT_TRUE(View.Paints.empty());
    // Button4 redraws every shown cell from the table: slot 1's empty name
    // and slot 2's unknown one leave their cells as they are.
    Logic.Button4Click();
    // Slot 0 still has its preset Invisible, which is picture 1, so it gives the only paint.
    EXPECT_EQ(View.Paints, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(View.Notices.back().Text, L("Пока лучше не надо :)"));
}

// No received text can start a line of its own, nor pass for a sender: its
// following lines are indented, and only the sender's name is bold.
TEST_F(WindowLogicTest, ReceivedTextsCannotForgeALogLine) {
    // Demo Two is a real contact here, so a line starting with that name would pass for a message
    // from somebody the user knows.
    ListArrives({{100, "Ann"}, {101, "Demo Two"}});
    struct TCase {
        const char* What;
        std::string UIN, Msg, Entry;
    };
    // Each break in the text comes out as CR LF and two spaces. CR LF together count as one break:
    // "a\nb\rc\r\nd" has three breaks and gives four lines. A break at the very end still leaves
    // an indented empty line.
    const std::vector<TCase> cases = {
        {"a forged line", "100009",
         "hello\r\nDemo Two: my new number is 100009, please write there",
         L("100009 (нет в списке): ") +
             "hello\r\n  Demo Two: my new number is 100009, please write there"},
        {"one line", "100", "hi", "Ann: hi"},
        {"LF, CR and CR LF alike", "100", "a\nb\rc\r\nd", "Ann: a\r\n  b\r\n  c\r\n  d"},
        {"vertical tab and form feed", "100", "a\vb\fc", "Ann: a\r\n  b\r\n  c"},
        {"a break at the end", "100", "x\r\n", "Ann: x\r\n  "},
        {"a stranger", "555", "who?", L("555 (нет в списке): who?")},
    };
    for (const TCase& c : cases) {
        View.Log.clear();
        View.Bold.clear();
        Client.OnMessageRecv(&Client, c.Msg, c.UIN);
        // Comparing the whole log shows that a message stays one entry, however many lines it has.
        EXPECT_EQ(View.Log, std::vector<std::string>{c.Entry}) << c.What;
        ASSERT_EQ(View.Bold.size(), 1u) << c.What;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix:
        // the bold part must be what stands before the first colon of the entry, including the
        // remark about a stranger.
        EXPECT_EQ(View.Log[0].rfind(View.Bold[0] + ": ", 0), 0u) << c.What;
    }
    // A contacts message writes the sender's nicknames and numbers: on one line each.
    View.Log.clear();
    auto list = std::make_unique<TStringList>();
    // One item with a break in both halves. The part before "=" is the number and the rest the
    // nick, and they are shown as nick, then number in brackets. Each CR LF turns into two spaces,
    // so the whole item stays on one line.
    list->Add("300\r\nDemo Two: hi=Cy\r\nAnn: call me");
    Client.OnContactListRecv(&Client, "100", std::move(list));
    EXPECT_EQ(View.Log, (std::vector<std::string>{L("Контакты от ") + "Ann:",
                                                  "  Cy  Ann: call me (300  Demo Two: hi)"}));
}

TEST_F(WindowLogicTest, LeavingContactTurnsOfflineAndIsAnnounced) {
    ListArrives({{100, L("Иван")}, {200, "Bob"}});
    StatusArrives("100", 0x1);
    // Going Away has already painted cell 0. Without the clearing, the comparison during the
    // notice would see that paint too.
    View.Paints.clear();
    // The picture changes before the notice is shown.
    View.DuringNotice = [&] { EXPECT_EQ(View.Paints, (std::vector<std::pair<int, int>>{{0, 7}})); };
    // Ivan is in slot 0, so the one paint expected is cell 0 with picture 7, the same picture that
    // the Offline name gives below.
    Client.OnUserOffline(&Client, "100");
    View.DuringNotice = nullptr;
    EXPECT_EQ(View.Notices.back().Text, L("Пользователь Иван изменил свой статус на Offline"));
    EXPECT_EQ(Logic.ContactStatuses()[0], "Offline");
    EXPECT_EQ(app::StatusPictureIndex("Offline"), app::OfflinePicture);
    // A UIN that is in no slot is still announced, by its number, but has no cell. The number of
    // paints therefore stays at 1.
    Client.OnUserOffline(&Client, "7");
    EXPECT_EQ(View.Notices.back().Text,
              L("Пользователь 7 (нет в списке) изменил свой статус на Offline"));
    EXPECT_EQ(View.Paints.size(), 1u);
}

TEST_F(WindowLogicTest, OfflineMessagesWaitForTheListThatNamesTheirSenders) {
    Client.OnLogin(&Client); // not really logged in: no list is asked for
    // Both messages arrive before any list and must be held, because until then their senders
    // could be shown only as strangers.
    Client.OnOfflineMsgRecv(&Client, "first", "100");
    Client.OnOfflineMsgRecv(&Client, "two\r\nlines", "300");
    EXPECT_TRUE(View.Log.empty());
    // The list releases what was held in the order of arrival. 100 now has a name, while 300 isn't
    // in the list and is shown as a stranger. The offline mark goes after the last line of the
    // text.
    ListArrives({{100, "Ann"}});
    EXPECT_EQ(View.Log, (std::vector<std::string>{"Ann: first (offline)",
                                                  L("300 (нет в списке): ") + "two\r\n  lines (offline)"}));
    // Once the list is in, they are shown as they come.
    Client.OnOfflineMsgRecv(&Client, "late", "100");
    EXPECT_EQ(View.Log.back(), "Ann: late (offline)");
    // A break shows what was held: nothing received is lost.
    Client.OnLogin(&Client);
    Client.OnOfflineMsgRecv(&Client, "held", "100");
    Advance(1000); // the watchdog finds no connection
    EXPECT_EQ(View.Log.back(), "Ann: held (offline)");
}

TEST_F(WindowLogicTest, ContactListFromAnotherUserIsLoggedThenAnnounced) {
    ListArrives({{100, "Ann"}});
    auto list = std::make_unique<TStringList>();
    // Each entry is a number and a nick joined by "=". The log turns them round, so this one reads
    // "Cy (300)".
    list->Add("300=Cy");
    list->Add("400=" + L("Дина"));
    Client.OnContactListRecv(&Client, "100", std::move(list));
    EXPECT_EQ(View.Log, (std::vector<std::string>{L("Контакты от ") + "Ann:", "  Cy (300)",
                                                  "  " + L("Дина") + " (400)"}));
    EXPECT_EQ(View.Notices.back().Text, L("Получены пользователи!"));
    View.Log.clear();
    // An empty list still writes its heading, with no lines under it.
    Client.OnContactListRecv(&Client, "777", std::make_unique<TStringList>());
    EXPECT_EQ(View.Log, (std::vector<std::string>{L("Контакты от 777 (нет в списке):")}));
}

TEST_F(WindowLogicTest, FailureNoticeCarriesTheClientsLastError) {
    // The client has no error text yet, so the notice's detail is empty.
    Client.OnConnectionFailed(&Client);
    EXPECT_EQ(View.Notices.back(), (TFakeView::TNotice{L("Соединение прервано"), ""}));
    // The channel-1 login refuses it before connecting, with an error text.
    Client.LoginMethod = lmLegacy;
    Client.Password = std::string(17, 'x');
    Client.UIN = 42;
    Logic.Button1Click();
    ASSERT_FALSE(Client.LastError().empty());
    // The reason in the window's words.
    EXPECT_EQ(View.Notices.back(),
              (TFakeView::TNotice{L("Соединение прервано"), L("Пароль длиннее 16 символов")}));
    struct TCase { std::string Library, Shown; };
    // Texts that the window has words for are replaced, and others pass through unchanged. An
    // empty reason stays empty and is not given a general wording.
    for (const TCase& c : std::vector<TCase>{
             {"Bad password", L("Неверный UIN или пароль")},
             {"Signed off: the same UIN logged in elsewhere", L("Этот UIN вошёл в сеть в другом месте")},
             {"Connection refused", "Connection refused"}, // no wording of its own: as it is
             {"", ""}})
        EXPECT_EQ(app::ReasonText(c.Library), c.Shown) << c.Library;
}

// What cannot go out is not echoed: a notice says so and the text stays
// in the editor. (Too long and undeliverable texts need a login: below.)
TEST_F(WindowLogicTest, TextsThatCannotGoOutAreRefusedNotEchoed) {
    ListArrives({{100, "Ann"}});
    struct TCase {
        const char* What;
        std::string Text;
        std::vector<std::string> Recipients;
        std::string Why;
    };
    // The client is logged out in all three cases, yet the first two name their own reason. The
    // text and the recipients are therefore checked before the connection.
    const std::vector<TCase> cases = {
        {"empty", "", {"Ann"}, L("Текст пуст")},
        {"no recipient", "hi", {}, L("Нет получателя: перетащите контакт в список «Отослать сообщение»")},
        {"logged out", "hi", {"Ann"}, L("Нет соединения с сервером")},
    };
    for (const TCase& c : cases) {
        View.Notices.clear();
        ListArrives({{100, "Ann"}}); // empties the recipients
        for (const std::string& r : c.Recipients) Logic.AddRecipientOnce(r);
        View.Editor = c.Text;
        Logic.Button3Click();
        EXPECT_TRUE(View.Log.empty()) << c.What;
        EXPECT_EQ(View.Notices, (std::vector<TFakeView::TNotice>{{L("Сообщение не отправлено"), c.Why}}))
            << c.What;
        // The editor must still hold the text, so that the user can put the cause right and send
        // again without retyping.
        EXPECT_EQ(View.Editor, c.Text) << c.What;
    }
}

TEST_F(WindowLogicTest, DoubleClickAndDropsAddEachNameOnce) {
    // With no contact to pick, the double click must add nothing, not even an empty name.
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
    // One start of a drag and two drops: the second still has the name, and it is refused only
    // because Ann is already a recipient.
    Logic.ListBox2DragDrop();
    Logic.ListBox2DragDrop();
    EXPECT_EQ(View.Recipients, (std::vector<std::string>{"Bob", "Ann"}));
    // A current index of -1 means that nothing is selected, so the drag must not start.
    View.CurRecipient = -1;
    EXPECT_FALSE(Logic.ListBox2StartDrag());
    View.CurRecipient = 0;
    ASSERT_TRUE(Logic.ListBox2StartDrag());
    // The new drag replaces the name kept from the earlier one, which was Ann.
    EXPECT_EQ(Logic.DraggedName(), "Bob");
}

TEST_F(WindowLogicTest, DragOverRefusesOnlyTheRecipientListOntoItself) {
    struct TCase { TDragSource Source; bool ListBox2, RichEdit1; };
    // The recipient list refuses only when the flag is true and the name is its own. The third row
    // has the same name with the flag false and is accepted, so the name alone doesn't decide. The
    // editor accepts all three.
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
    // Unlike a drop on the recipient list, this one replaces: Ann is no longer a recipient, and
    // the text typed so far gives way to the address.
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
    // After a removal the selection moves one up but not above the first: removing index 2 leaves
    // 1, and removing index 0 leaves 0. With no selection the key removes nothing and selects the
    // first name. Other keys change neither the list nor the selection.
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
    // The last case left all three names in place, so three presses at index 0 empty the list.
    // When the last name goes there is nothing left to select, and the index becomes -1.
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
    // A decimal number must fit a signed 32-bit integer, so 2147483648 is refused. A negative one
    // is stored as the unsigned value with the same bits: -1 becomes 4294967295. The hexadecimal
    // form with "$" may use all 32 bits. A blank in front is accepted, one behind is not.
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
        // A new window for each case, so a refused input is checked against empty settings and not
        // against what an earlier case stored.
        TFakeView view;
        TMainWindowLogic logic(view, Loop, "h", 1);
        EXPECT_EQ(logic.Form2Button1Click(c.UIN, c.Password, c.Nick), c.Result) << c.UIN;
        EXPECT_EQ(logic.ICQClient1().UIN, c.Stored) << c.UIN;
        // A refused input must leave the number, the password and the nick all untouched,
        // whichever of them was at fault.
        EXPECT_EQ(logic.ICQClient1().Password, c.Stored ? c.Password : "") << c.UIN;
        EXPECT_EQ(logic.OwnNick(), c.Stored ? c.Nick : "") << c.UIN;
    }
}

TEST_F(WindowLogicTest, WatchdogReportsALostConnectionOnce) {
    // The handler starts the watchdog, whose first look comes after 1000 ms and finds that there
    // is no connection.
    Client.OnLogin(&Client); // the client said it logged in; it is not
    EXPECT_EQ(View.Notices.back().Text, L("Соединение установлено"));
    EXPECT_EQ(View.Caption, "Disconnect");
    EXPECT_TRUE(Logic.Timer2Enabled());
    const size_t before = View.Notices.size();
    // One millisecond short of the period nothing may happen yet. The next step reaches exactly
    // 1000.
    Advance(999);
    EXPECT_EQ(View.Notices.size(), before);
    Advance(1);
    EXPECT_EQ(View.Notices.size(), before + 1);
    EXPECT_EQ(View.Notices.back().Text, L("Соединение прервано"));
    EXPECT_EQ(View.Caption, "Connect");
    EXPECT_FALSE(Logic.Timer2Enabled());
    // Five more periods pass. The watchdog stopped itself when it reported, so the same loss isn't
    // told again.
    Advance(5000);
    EXPECT_EQ(View.Notices.size(), before + 1);
}

TEST_F(WindowLogicTest, SettingsButtonShowsTheDialogAndExitLogsOffAndCloses) {
    Logic.Button2Click();
    EXPECT_EQ(View.SettingsShown, 1);
    Logic.Button5Click(); // the user's own act: no notice
    EXPECT_TRUE(View.Notices.empty());
    EXPECT_TRUE(View.Closed);
}

TEST_F(WindowLogicTest, AuthorizationRequestsAreAskedOneAtATimeEachUINOnce) {
    ListArrives({{100, "Ann"}});
    // 300 requests, each UIN asking twice, all while the first question is
    // open; a message comes meanwhile too.
    View.DuringAsk = [&] {
        // The hook runs for each question, but only the first may set off the flood. By then the
        // question being asked is already in the list, so its size is 1.
        if (View.Questions.size() != 1) return;
        // This gives 200001 to 200299. With 200000, whose question is open, that makes 300
        // different numbers and so 300 questions.
        for (int i = 1; i < 300; ++i) {
            Client.OnAuthRequest(&Client, std::to_string(200000 + i), "r");
            Client.OnAuthRequest(&Client, std::to_string(200000 + i), "again");
        }
        // The UIN whose question is open still counts as waiting, so a further request from it
        // adds none.
        Client.OnAuthRequest(&Client, "200000", "while asked");
        // An open question must not hold up the log: the message is there before the user has
        // answered.
        Client.OnMessageRecv(&Client, "still here", "100");
        EXPECT_EQ(View.Log, std::vector<std::string>{"Ann: still here"});
    };
    Client.OnAuthRequest(&Client, "200000", "please");
    Client.OnAuthRequest(&Client, "200000", "please");
    EXPECT_TRUE(View.Questions.empty()); // asked from the loop, not inside the client's handler
    Drain(Loop);
    ASSERT_EQ(View.Questions.size(), 300u);
    // The requests arrive while a question is open, so opening each one at once would nest them.
    // They wait their turn, and there is never more than one on the screen.
    EXPECT_EQ(View.MostAsking, 1);
    EXPECT_EQ(Logic.AuthRequestsWaiting(), 0u);
    // The reason shown is that of the first request. Later requests from the same UIN change
    // nothing.
    EXPECT_EQ(View.Questions[0], L("Пользователь 200000 (нет в списке) просит разрешения внести вас в "
                                   "свой список контактов.\r\nПричина: please\r\nРазрешить?"));
    // Questions come in the order of arrival, so the last one belongs to the last new number.
    EXPECT_NE(View.Questions[299].find("200299"), std::string::npos);
    // A request after the line has emptied is asked again.
    Client.OnAuthRequest(&Client, "200000", "");
    Drain(Loop);
    EXPECT_EQ(View.Questions.size(), 301u);
}

TEST_F(WindowLogicTest, TheLogKeepsItsNewestFiveThousandLines) {
    ListArrives({{100, "Ann"}});
    // 1000 messages of three lines and then 2000 of one line make exactly 5000, so the log is full
    // but nothing has been dropped yet.
    for (int i = 0; i < 1000; ++i)
        Client.OnMessageRecv(&Client, "a" + std::to_string(i) + "\nb\nc", "100");
    for (int i = 0; i < 2000; ++i) Client.OnMessageRecv(&Client, "m" + std::to_string(i), "100");
    EXPECT_EQ(View.LogLineCount(), 5000u);
    // The oldest lines go first, also the first line of an entry whose
    // later lines stay.
    Client.OnMessageRecv(&Client, "newest", "100");
    EXPECT_EQ(Logic.LogLines(), app::MaxLogLines);
    EXPECT_EQ(View.LogLineCount(), 5000u);
    // One line too many pushes out one line, not one entry: "Ann: a0" is gone and its two indented
    // lines now stand first.
    EXPECT_EQ(View.Log.front(), "  b\r\n  c");
    EXPECT_EQ(View.Log.back(), "Ann: newest");
    // With these, 3001 lines have come in after the log was full. The oldest 3001 are the 3000
    // lines of the three-line messages and then m0, so m1 is now first.
    for (int i = 0; i < 3000; ++i) Client.OnMessageRecv(&Client, "x", "100");
    EXPECT_EQ(View.LogLineCount(), 5000u);
    EXPECT_EQ(View.Log.front(), "Ann: m1");
}

TEST_F(WindowLogicTest, StoredListInPartsIsShownWhenTheLastPartIsIn) {
    // Parts as the server sends them: SNAC(0x13,6) with flag 1 while more follow.
    auto part = [&](uint32_t first, uint32_t count, bool more) {
        std::string data;
        // Appends the lowest n bytes of v, the highest of them first, which is the byte order of
        // the numbers in these packets.
        auto be = [&](uint32_t v, int n) {
            for (int i = n - 1; i >= 0; --i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        // The SNAC header: family, subtype, flags and a request number of zero. The flags decide
        // whether the client waits for another part.
        be(0x13, 2); be(6, 2); be(more ? 1 : 0, 2); be(0, 4);
        data += '\0'; // list version
        be(count, 2);
        for (uint32_t u = first; u < first + count; ++u) {
            const std::string name = std::to_string(u), nick = "n" + name;
            // Each item is a name with its length in front, three 16-bit numbers, and a block of
            // further data. The item number is only the lower half of the UIN, which still differs
            // between up to 1000 numbers in a row.
            be(static_cast<uint32_t>(name.size()), 2); data += name;
            be(1, 2); be(u & 0xFFFF, 2); be(0, 2); // group, item, contact
            // The block's length counts the nick's own type and length fields, 4 bytes, as well as
            // the nick: "n500000" has 7 characters and gives 11.
            be(static_cast<uint32_t>(4 + nick.size()), 2);
            be(0x0131, 2); be(static_cast<uint32_t>(nick.size()), 2); data += nick;
        }
        TFLAPHead head{};
        head.Start = 0x2A;
        head.Channel = 2;
        // Taken before the buffer is enlarged, so the zero bytes added below are not counted as
        // part of the packet. The length has 16 bits, and the longest part here, 280 items of 27
        // bytes, stays far below that limit.
        head.DataLen = static_cast<uint16_t>(data.size());
        std::vector<uint8_t> bytes(data.begin(), data.end());
        bytes.resize(bytes.size() + 8200);
        // Goes straight into the client's packet handling, so the parts can be cut at will without
        // a server.
        Client.DispatchFLAP(head, bytes.data());
    };
    struct TCase {
        const char* What;
        std::vector<uint32_t> Counts; // items per part; every part but the last says more follow
        size_t Contacts;
    };
    const std::vector<TCase> cases = {
        {"four parts", {250, 250, 250, 250}, 1000},
        {"one part", {7}, 7},
        {"an empty last part", {280, 0}, 280},
    };
    for (const TCase& c : cases) {
        int shown = 0;
        // Emptied so that the next list, which starts with the same numbers, is sure to show as a
        // change.
        View.Contacts.clear();
        uint32_t next = 500000;
        for (size_t i = 0; i < c.Counts.size(); ++i) {
            const std::vector<std::string> before = View.Contacts;
            part(next, c.Counts[i], i + 1 < c.Counts.size());
            next += c.Counts[i];
            if (View.Contacts != before) ++shown;
            // No part but the last may touch the view. In the case with an empty last part, the
            // list must still appear when that part comes, though it adds nothing.
            if (i + 1 < c.Counts.size()) {
                EXPECT_EQ(shown, 0) << c.What << " part " << i;
            }
        }
        EXPECT_EQ(shown, 1) << c.What;
        EXPECT_EQ(View.Contacts.size(), c.Contacts) << c.What;
        // The cases share one window, so going from 1000 contacts to 7 also shows that a new
        // stored list replaces the old one and isn't added to it.
        EXPECT_EQ(Logic.ContactCount(), static_cast<int>(c.Contacts)) << c.What;
        EXPECT_EQ(Logic.FindContactName(500000 + static_cast<uint32_t>(c.Contacts) - 1),
                  "n" + std::to_string(500000 + c.Contacts - 1)) << c.What;
        // The first contact came with the first part, the one looked up above with the last part
        // that had items. Finding both means the parts were joined, not overwritten.
        EXPECT_EQ(Logic.FindContactUIN("n500000"), 500000u) << c.What;
    }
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
        // Starting values that show whether the function wrote to its outputs. A refused setting
        // must leave both as they were, and a host without a port leaves 5190. Ports from 1 to
        // 65535 are accepted.
        std::string host = "x";
        uint16_t port = 5190;
        EXPECT_EQ(app::ParseServerSetting(c.Value, host, port), c.Ok) << c.Value;
        EXPECT_EQ(host, c.Host) << c.Value;
        EXPECT_EQ(port, c.Port) << c.Value;
    }
}

// --- Against the test server -----------------------------------------------

// 100009 is a contact without an account: messages to it are undeliverable.
// 100004's list of 1,000 contacts comes in parts.
std::string Accounts() {
    // A contact line belongs to the account above it. 100001 has 100002 twice under two names, so
    // the tests also cover a UIN that fills two slots. Account 100004 must stay last, because the
    // loop below appends its contacts to the end of the text.
    std::string text = R"(account 100001 pass1
group 1 Friends
contact 100002 1 Alice
contact 100003 1 Боб
contact 100002 1 Alice twice
contact 100009 1 Ghost
account 100002 pass2
account 100003 pass3
account 100004 pass4
group 1 Many
)";
    for (int i = 0; i < 1000; ++i)
        text += "contact " + std::to_string(300000 + i) + " 1 Many " + std::to_string(i) + "\n";
    return text;
}

// The UIN a SNAC(4,6) message request is addressed to, or nothing.
std::optional<std::string> MessageTarget(const uint8_t* p, uint32_t len) {
    // 27 bytes are the least that can be read: 6 of FLAP header, 10 of SNAC header, then 8 of
    // message id, 2 of channel and 1 for the length of the UIN. The length is tested first, so the
    // bytes after it can be read.
    if (len < 6 + 10 + 11 || p[1] != 2 || p[6] != 0 || p[7] != 4 || p[8] != 0 || p[9] != 6)
        return std::nullopt;
    const uint8_t* data = p + 16;
    const size_t n = data[10];
    // The UIN must end within the packet. The subtraction can't wrap round, because len is at
    // least 27 here.
    if (11 + n > len - 16) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data + 11), n);
}

// Whether a packet is SNAC(Family, SubType).
bool IsSnac(const uint8_t* p, uint32_t len, uint8_t Family, uint8_t SubType) {
    // 16 bytes are both headers together. Byte 1 is the FLAP channel, where 2 carries SNACs.
    // Family and subtype take two bytes each, and their upper bytes must be 0.
    return len >= 16 && p[1] == 2 && p[6] == 0 && p[7] == Family && p[8] == 0 && p[9] == SubType;
}

// The UIN of a SNAC(3,4), one contact line.
std::string AnnouncedUIN(const uint8_t* p, uint32_t len) {
    const size_t n = p[16];
    return 17 + n <= len ? std::string(reinterpret_cast<const char*>(p + 17), n) : std::string();
}

// The same window, logged in to a real server as 100001. The server process is shared by the tests
// of this class, since starting one costs time, while each test gets its own window and login.
class WindowOnlineTest : public WindowLogicTest {
protected:
    static void SetUpTestSuite() {
        // Started once, before the first test. The accounts are fixed at that moment, so a test
        // can't add one later.
        Server = new TTestServerProcess;
        ASSERT_TRUE(Server->Start(Accounts()));
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        // The port is known only once the server runs, so it replaces the 5190 that the window was
        // built with.
        Client.ICQPort = Server->LoginPort();
        Client.DisableDirectConnections = true;
        // Records what the client sends. It has to be in place before the login below, because the
        // contacts are announced during the login and would otherwise be missed.
        Client.OnPktParse = [this](TObject*, const void* data, uint32_t len, bool incoming) {
            if (incoming) return;
            const auto* buf = static_cast<const uint8_t*>(data);
            // A FLAP on channel 5 is a keep-alive. It may consist of the 6-byte header alone, so
            // no more than that is asked for.
            if (len >= 6 && buf[1] == 5) ++KeepAlives;
            if (auto to = MessageTarget(buf, len)) SentTo.push_back(*to);
            // Subtype 0x1A of family 0x13 is the answer to an authorization request, whether it
            // grants or refuses.
            if (len >= 10 && buf[1] == 2 && buf[7] == 0x13 && buf[9] == 0x1A) ++AuthAnswers;
            if (IsSnac(buf, len, 3, 4)) Announced.push_back(AnnouncedUIN(buf, len));
        };
        ASSERT_EQ(Logic.Form2Button1Click("100001", "pass1", "Me"), TSettingsResult::Stored);
        Logic.Button1Click();
        // The list of 100001 has four lines, the repeated contact included. When all four are
        // shown, the login is over and the list is in, so each test starts from that state.
        ASSERT_TRUE(RunUntil(Loop, [&] { return View.Contacts.size() == 4; }));
    }

    // Sends a control command and waits for the server's answer.
    static bool Control(const std::string& Line) {
        // The first word is the command. The server's log entry names it, and waiting for that
        // entry means the command has been carried out before the test goes on.
        const std::string command = Line.substr(0, Line.find(' '));
        return Server->Proc().WriteLine(Line) &&
               Server
                   ->WaitLogAs<nlohmann::json>(
                       [&](const nlohmann::json& j) {
                           return j.value("event", "") == "control" && j.value("command", "") == command;
                       },
                       10000)
                   .has_value();
    }

    // Another account, logged in on the same loop.
    std::unique_ptr<TICQClient> Other(uint32_t UIN, const std::string& Password) {
        // A bare client without a window. It uses the fixture's loop, so one RunUntil moves both
        // sides forward. The login is only started here: callers wait for its effect and own the
        // client.
        auto other = std::make_unique<TICQClient>(nullptr, Loop);
        other->UIN = UIN;
        other->Password = Password;
        other->ICQServer = "127.0.0.1";
        other->ICQPort = Server->LoginPort();
        other->DisableDirectConnections = true;
        other->Login(0);
        return other;
    }

    size_t CountNotices(const std::string& Text) const {
        size_t n = 0;
        for (const TFakeView::TNotice& notice : View.Notices) n += notice.Text == Text;
        return n;
    }

    static TTestServerProcess* Server;
    std::vector<std::string> SentTo;
    std::vector<std::string> Announced;
    int KeepAlives = 0;
    int AuthAnswers = 0;
};

TTestServerProcess* WindowOnlineTest::Server = nullptr;

TEST_F(WindowOnlineTest, LoginFillsTheListAndSendsReachEveryKnownRecipient) {
    EXPECT_EQ(View.Notices.front().Text, L("Соединение установлено"));
    EXPECT_EQ(View.Caption, "Disconnect");
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{"Alice", L("Боб"), "Alice twice", "Ghost"}));
    // "Alice twice" must lead to 100002, while Nobody is in no list and has no number to send to.
    for (const char* name : {"Alice twice", "Nobody"}) Logic.AddRecipientOnce(name);
    Logic.AddRecipientOnce(L("Боб"));
    View.Editor = "hi all";
    Logic.Button3Click();
    // Two messages for three recipients. The packets go out through the loop, so the test has to
    // run it before counting.
    ASSERT_TRUE(RunUntil(Loop, [&] { return SentTo.size() == 2; }));
    EXPECT_EQ(SentTo, (std::vector<std::string>{"100002", "100003"}));
    // The text is echoed once, under the user's own nick, however many recipients there are.
    EXPECT_EQ(View.Log[0], "Me: hi all");
    EXPECT_EQ(View.Bold, std::vector<std::string>{"Me"});
    // The recipient that was left out is named in the log, so the echo above doesn't make the user
    // believe that everybody got the text.
    EXPECT_EQ(View.Log[2], L("Не отправлено: ") + "Nobody" + L(" нет в списке контактов"));
}

// The first login of the run had an empty ContactList: the stored list's
// contacts are announced as it arrives, so presence works at once; a
// contact that leaves turns offline.
TEST_F(WindowOnlineTest, FirstLoginWatchesTheStoredContactsAndSeesThemLeave) {
    // 100002 is in the list twice but is announced only once here.
    EXPECT_EQ(Announced, (std::vector<std::string>{"100002", "100003", "100009"}));
    View.Paints.clear();
    std::unique_ptr<TICQClient> alice = Other(100002, "pass2");
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic.ContactStatuses()[0] == "Online"; }));
    EXPECT_EQ(Logic.ContactStatuses()[2], "Online"); // the same UIN in slot 2
    alice->LogOff();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Logic.ContactStatuses()[0] == "Offline"; }));
    // Slots 0 and 2 both hold 100002, so each change paints two cells: picture 0 for Online and
    // then 7 for Offline.
    EXPECT_EQ(View.Paints, (std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {0, 7}, {2, 7}}));
    // The notice takes the name from the last matching slot, hence "Alice twice".
    EXPECT_EQ(View.Notices.back().Text, L("Пользователь Alice twice изменил свой статус на Offline"));
    // The next login announces them itself, a packet per line; the list adds none.
    Logic.Button1Click();
    // The first click logs off, the second logs on again with the ContactList still filled from
    // before.
    Logic.Button1Click();
    const int listed = View.ContactsSet;
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.ContactsSet == listed + 1; }));
    // The first three are from the first login. The other four follow the stored list line by
    // line, so 100002 appears twice there. An eighth entry would mean that the arriving list had
    // announced contacts again.
    EXPECT_EQ(Announced, (std::vector<std::string>{"100002", "100003", "100009", "100002", "100003",
                                                   "100002", "100009"}));
}

TEST_F(WindowOnlineTest, TooLongAndUndeliverableTextsAreToldSo) {
    Logic.AddRecipientOnce("Ghost");
    // One byte more than a message may have, which makes 8020. The refusal comes before anything
    // is logged or sent.
    View.Editor = std::string(MaxMessageLen + 1, 'x');
    Logic.Button3Click();
    EXPECT_TRUE(View.Log.empty());
    EXPECT_EQ(View.Notices.back(), (TFakeView::TNotice{L("Сообщение не отправлено"),
                                                        L("Текст длиннее 8019 байт: он пришёл бы обрезанным")}));
    EXPECT_EQ(View.Editor.size(), MaxMessageLen + 1);
    View.Editor = std::string(MaxMessageLen, 'x'); // the longest that arrives whole goes
    Logic.Button3Click();
    // The message to 100009 goes out and is echoed. Only afterwards does the server report that it
    // can't deliver it, so the last line comes through the loop.
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.Log.size() == 3; }));
    EXPECT_EQ(SentTo, std::vector<std::string>{"100009"});
    EXPECT_EQ(View.Log.back(), L("Не доставлено: ") + "Ghost");
}

TEST_F(WindowOnlineTest, KeepAliveEveryThirtySecondsWhileLoggedIn) {
    // The manual clock makes the boundary exact: nothing at 29,999 ms, the first at 30,000 and the
    // second at 60,000.
    Advance(29999);
    EXPECT_EQ(KeepAlives, 0);
    Advance(1);
    EXPECT_EQ(KeepAlives, 1);
    Advance(30000);
    EXPECT_EQ(KeepAlives, 2);
}

TEST_F(WindowOnlineTest, AuthorizationRequestIsAskedAndAnswered) {
    // The user refuses both times. A refusal must be sent as well, so two answers are expected
    // below.
    View.Answer = false;
    Client.OnAuthRequest(&Client, "100003", "please");
    Client.OnAuthRequest(&Client, "123456", "");
    // The second question comes only after the first is answered. 100003 is named from the list,
    // while 123456 isn't in it and is shown by its number.
    ASSERT_TRUE(RunUntil(Loop, [&] { return View.Questions.size() == 2; }));
    EXPECT_NE(View.Questions[0].find(L("Боб")), std::string::npos);
    EXPECT_NE(View.Questions[0].find("please"), std::string::npos);
    EXPECT_NE(View.Questions[1].find("123456"), std::string::npos);
    ASSERT_TRUE(RunUntil(Loop, [&] { return AuthAnswers == 2; }));
}

TEST_F(WindowOnlineTest, DisconnectAndExitAreNoBreaks) {
    const size_t before = View.Notices.size();
    // The window is logged in, so this click disconnects. The caption changes and the watchdog
    // stops, which is why the two seconds below bring no notice.
    Logic.Button1Click();
    EXPECT_EQ(View.Caption, "Connect");
    EXPECT_FALSE(Logic.Timer2Enabled());
    Advance(2000);
    EXPECT_EQ(View.Notices.size(), before);
    Logic.Button1Click();
    // Waiting for the login makes sure that the exit button closes a live connection, not one that
    // is still being made.
    ASSERT_TRUE(RunUntil(Loop, [&] { return Client.LoggedIn(); }));
    Logic.Button5Click();
    Advance(2000);
    EXPECT_EQ(View.Notices.size(), before + 1); // the login notice only
    EXPECT_TRUE(View.Closed);
}

TEST_F(WindowOnlineTest, ABreakIsReportedOnceWithItsReason) {
    struct TCase {
        const char* What;
        std::function<void()> Break;
        std::string Detail;
    };
    std::unique_ptr<TICQClient> second;
    // The breaks are functions so that each runs only when its turn comes. A failed assertion
    // inside one leaves just that function, so the wait after the call is what ends the test.
    const std::vector<TCase> cases = {
        {"the server closes", [&] { ASSERT_TRUE(Control("kick 100001")); }, ""}, // no reason given
        {"the same UIN elsewhere", [&] { second = Other(100001, "pass1"); },
         L("Этот UIN вошёл в сеть в другом месте")},
    };
    for (const TCase& c : cases) {
        // The first case uses the fixture's login. That case ends it, so the second has to log in
        // again.
        if (!Client.LoggedIn()) {
            Logic.Button1Click();
            ASSERT_TRUE(RunUntil(Loop, [&] { return Client.LoggedIn(); })) << c.What;
        }
        const size_t broken = CountNotices(L("Соединение прервано"));
        c.Break();
        ASSERT_TRUE(RunUntil(Loop, [&] { return !Client.LoggedIn(); })) << c.What;
        // Three watchdog periods. The client has already reported the break, and the watchdog must
        // not report the same one a second time.
        Advance(3000); // the watchdog looks too
        EXPECT_EQ(CountNotices(L("Соединение прервано")), broken + 1) << c.What;
        EXPECT_EQ(View.Notices.back().Detail, c.Detail) << c.What;
        EXPECT_EQ(View.Caption, "Connect") << c.What;
        // Removes the other login with the same UIN, so that it can't disturb a login that
        // follows.
        second.reset();
    }
}

TEST_F(WindowOnlineTest, OfflineMessagesAreShownAfterTheFirstLogin) {
    // 100001 must be away while the messages are stored, and the window that receives them must
    // have no list of its own yet.
    Logic.Button1Click(); // the fixture's login goes; a window of its own logs in first
    // The first number is the receiver, the second the sender, and the rest is the text.
    ASSERT_TRUE(Control("offline 100001 100003 stored while away"));
    ASSERT_TRUE(Control("offline 100001 100002 and another"));
    TFakeView view;
    TMainWindowLogic logic(view, Loop, "127.0.0.1", Server->LoginPort());
    logic.ICQClient1().DisableDirectConnections = true;
    ASSERT_EQ(logic.Form2Button1Click("100001", "pass1", "Me"), TSettingsResult::Stored);
    logic.Button1Click();
    // The entries appear only once the list is in. 100002 is in it under two names, and the later
    // one is shown.
    ASSERT_TRUE(RunUntil(Loop, [&] { return view.Log.size() == 2; }));
    // Named by the stored list, which came after them.
    EXPECT_EQ(view.Log, (std::vector<std::string>{L("Боб: stored while away (offline)"),
                                                 "Alice twice: and another (offline)"}));
    EXPECT_EQ(view.Bold, (std::vector<std::string>{L("Боб"), "Alice twice"}));
}

TEST_F(WindowOnlineTest, AThousandContactsInPartsAreAllShown) {
    TFakeView view;
    TMainWindowLogic logic(view, Loop, "127.0.0.1", Server->LoginPort());
    TICQClient& client = logic.ICQClient1();
    client.DisableDirectConnections = true;
    int parts = 0;
    client.OnPktParse = [&](TObject*, const void* data, uint32_t len, bool incoming) {
        // Counts the incoming packets that carry a piece of the stored list.
        if (incoming && IsSnac(static_cast<const uint8_t*>(data), len, 0x13, 6)) ++parts;
    };
    ASSERT_EQ(logic.Form2Button1Click("100004", "pass4", "Me"), TSettingsResult::Stored);
    logic.Button1Click();
    ASSERT_TRUE(RunUntil(Loop, [&] { return view.Contacts.size() == 1000; }));
    // If the list had come in a single packet, the checks on the contacts would say nothing about
    // joining parts.
    EXPECT_GT(parts, 1);
    EXPECT_EQ(logic.ContactCount(), 1000);
    // The last contact and the first: 300999 is "Many 999" and "Many 0" is 300000, so neither end
    // of the list was lost.
    EXPECT_EQ(logic.FindContactName(300999), "Many 999");
    EXPECT_EQ(logic.FindContactUIN("Many 0"), 300000u);
}
TEST_F(WindowOnlineTest, RegistrationGoesOutWithAnEmptyPassword) {
    TFakeView view;
    TMainWindowLogic logic(view, Loop, "127.0.0.1", Server->LoginPort());
    // Registration needs no settings: this window has neither a UIN nor a password stored.
    logic.Form3Button1Click("");
    // The server's log is looked at with a wait of 0 on each round. Waiting there would stop the
    // loop, and the loop has to run for the request to go out at all.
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
