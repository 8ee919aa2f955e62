// SPDX-License-Identifier: MIT
// The stored contact list and the other replies of family 0x13, each with and
// without the optional prefix that SNAC flag 0x8000 announces.
#include <gtest/gtest.h>

#include "ReplyFixture.h"

namespace zorvel::test {
namespace {

constexpr uint16_t FlagPrefix = 0x8000;
// The prefix the servers put there: length 6, TLV 1 with a 2-byte value.
const std::string Prefix = Hex("00 06 00 01 00 02 00 03");

std::string Item(const std::string& name, uint16_t group, uint16_t id, uint16_t type,
                 const std::string& tlvs = "") {
    return WText(name) + Be16(group) + Be16(id) + Be16(type) +
           Be16(static_cast<uint16_t>(tlvs.size())) + tlvs;
}

std::string Nick(const std::string& nick) {
    return Tlv(0x0131, nick);
}

// A stored list as SNAC(0x13,6) carries it: version, count, items, time of
// the last change. Count defaults to the number of items.
std::string List(const std::vector<std::string>& items, int count = -1) {
    std::string out =
        std::string(1, '\0') + Be16(static_cast<uint16_t>(count < 0 ? int(items.size()) : count));
    for (const std::string& item : items) out += item;
    return out + Be32(0x3F000000);
}

const std::string Group5 = Item("Friends", 5, 0, 1);
const std::string Bob = Item("12345", 5, 7, 0, Nick("Bob"));
const std::string BobRecord = "OnServerListRecv 12345|Bob|0|7|5|Friends";

struct TCase {
    const char* Name;
    uint16_t SubType;
    uint16_t Flags;
    std::string Body;
    std::vector<std::string> Events;
    std::vector<std::string> Sent = {};
};

std::ostream& operator<<(std::ostream& os, const TCase& c) {
    return os << c.Name;
}

const TCase Cases[] = {
    // --- SNAC(0x13,6): the stored list ---
    {"GroupBeforeMember", 6, 0, List({Group5, Bob}), {BobRecord}},
    {"GroupAfterMember", 6, 0, List({Bob, Group5}), {BobRecord}},
    {"Prefixed", 6, FlagPrefix, Prefix + List({Bob, Group5}), {BobRecord}},
    // With the flag, the prefix must be the 6-byte one.
    {"PrefixOfOtherLength", 6, FlagPrefix, Hex("00 04 00 01 00 00") + List({Bob}), {}},
    {"CountZero", 6, 0, List({}), {}},
    {"CountZeroPrefixed", 6, FlagPrefix, Prefix + List({}), {}},
    {"OtherItemTypes",
     6,
     0,
     List({Item("111", 6, 1, 2), Item("222", 6, 2, 3), Item("333", 6, 3, 14),
           // a group item with an item id names nothing and gives no record
           Item("Ghost", 6, 9, 1), Item("444", 6, 4, 4), Item("555", 0, 5, 0)}),
     {"OnServerListRecv 111||2|1|6| 222||3|2|6| 333||14|3|6| 555||0|5|0|"}},
    {"OtherTLVsSkipped",
     6,
     0,
     List({Group5, Item("777", 5, 1, 0, Tlv(0x0066, "") + Tlv(0x0137, "a@b.c")),
           Item("888", 5, 2, 0, Tlv(0x0066, "") + Nick("Ann") + Tlv(0x0145, "xy"))}),
     {"OnServerListRecv 777||0|1|5|Friends 888|Ann|0|2|5|Friends"}},
    {"UTF8Names",
     6,
     0,
     List({Item("\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F", 3, 0, 1), // Друзья
           Item("42", 3, 1, 0, Nick("\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F"))}),   // Вася
     {"OnServerListRecv 42|\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F|0|1|3|\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F"}},
    // Cut to 255 bytes where a character ends: 127 Cyrillic letters, not 127½.
    {"LongUtf8NamesCutOnACharacter",
     6,
     0,
     List({Item("42", 3, 1, 0, Nick([] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xD0\x96";
         return s;
     }()))}),
     {"OnServerListRecv 42|" + [] {
          std::string s;
          for (int i = 0; i < 127; ++i) s += "\xD0\x96";
          return s;
      }() + "|0|1|3|"}},
    {"LongNamesCut",
     6,
     0,
     List({Item(std::string(300, 'g'), 3, 0, 1), Item("42", 3, 1, 0, Nick(std::string(300, 'n')))}),
     {"OnServerListRecv 42|" + std::string(255, 'n') + "|0|1|3|" + std::string(255, 'g')}},
    {"LaterGroupNameWins",
     6,
     0,
     List({Item("Old", 3, 0, 1), Item("42", 3, 1, 0), Item("New", 3, 0, 1)}),
     {"OnServerListRecv 42||0|1|3|New"}},
    // A TLV block declared shorter than its TLV: the TLV is read whole and
    // the walk ends, so the next item is read where it really starts.
    {"TLVLongerThanBlock",
     6,
     0,
     List({WText("1") + Be16(5) + Be16(1) + Be16(0) + Be16(1) + Nick("Bob"), Item("2", 5, 2, 0)}),
     {"OnServerListRecv 1|Bob|0|1|5| 2||0|2|5|"}},
    // Items the count promises but the packet does not hold are not invented.
    {"CountAboveItems", 6, 0, List({Bob}, 5), {"OnServerListRecv 12345|Bob|0|7|5|"}},
    {"HugeCountAndBlock",
     6,
     0,
     std::string(1, '\0') + Be16(0xFFFF) + WText("9") + Be16(1) + Be16(1) + Be16(0) + Be16(0xFFFF),
     {"OnServerListRecv 9||0|1|1|"}},

    // --- SNAC(0x13,0x19): authorization request, reported and not answered ---
    {"AuthRequest",
     0x19,
     0,
     BText("424242") + WText("let me in") + Be16(0),
     {"OnAuthRequest|424242|let me in"}},
    {"AuthRequestPrefixed",
     0x19,
     FlagPrefix,
     Prefix + BText("424242") + WText("hi") + Be16(0),
     {"OnAuthRequest|424242|hi"}},
    {"AuthRequestNoReason", 0x19, 0, BText("5"), {"OnAuthRequest|5|"}},
    // Reasons carry no label: UTF-8 when valid, else the code page.
    {"AuthRequestUtf8Reason", 0x19, 0,
     BText("5") + WText("Пожалуйста") + Be16(0), {"OnAuthRequest|5|Пожалуйста"}},
    {"AuthRequestCodePageReason", 0x19, 0,
     BText("5") + WText("\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0") + Be16(0),
     {"OnAuthRequest|5|Пожалуйста"}},

    // --- SNAC(0x13,0x1B): the answer to our request ---
    {"AuthGranted", 0x1B, 0, BText("424242") + "\x01" + WText(""), {"OnAuthResponse|424242|true|"}},
    {"AuthDenied",
     0x1B,
     0,
     BText("424242") + std::string(1, '\0') + WText("no strangers"),
     {"OnAuthResponse|424242|false|no strangers"}},
    {"AuthReplyPrefixed",
     0x1B,
     FlagPrefix,
     Prefix + BText("7") + "\x01" + WText("ok"),
     {"OnAuthResponse|7|true|ok"}},

    // --- SNAC(0x13,0x1C): someone added us ---
    {"AddedYou", 0x1C, 0, BText("424242"), {"OnAddedYou|424242"}},
    {"AddedYouPrefixed", 0x1C, FlagPrefix, Prefix + BText("424242"), {"OnAddedYou|424242"}},
    {"AddedYouPrefixNotTLV1",
     0x1C,
     FlagPrefix,
     Hex("00 06 00 02 00 02 00 03") + BText("424242"),
     {}},

    // --- SNAC(0x13,0x0E): result of a list change; only the first counts ---
    {"ChangeAckOk", 0x0E, 0, Be16(0) + Be16(3), {"OnSSLChangeResponse|0"}},
    {"ChangeAckKnownCode", 0x0E, 0, Be16(0x0E), {"OnSSLChangeResponse|14"}},
    {"ChangeAckOtherCode", 0x0E, 0, Be16(1), {"OnSSLChangeResponse|10"}},
    {"ChangeAckPrefixed", 0x0E, FlagPrefix, Prefix + Be16(3), {"OnSSLChangeResponse|3"}},
};

class StoredListReplies : public ReplyTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(StoredListReplies, EventsAndAnswers) {
    const TCase& c = GetParam();
    EXPECT_EQ(Receive(0x13, c.SubType, c.Body, c.Flags), c.Events);
    EXPECT_EQ(TakeSentData(), c.Sent);
}

INSTANTIATE_TEST_SUITE_P(Family13, StoredListReplies, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

using StoredListTest = ReplyTest;

const std::string GrantFor424242 =
    "ch2 00 13 00 1A 00 00 00 00 00 00 06 34 32 34 32 34 32 01 00 00 00 00";

TEST_F(StoredListTest, AutoGrantAnswersAtOnceAndStillReports) {
    Client->AutoGrantAuthorization = true;
    EXPECT_EQ(Receive(0x13, 0x19, BText("424242") + WText("let me in") + Be16(0)),
              std::vector<std::string>{"OnAuthRequest|424242|let me in"});
    EXPECT_EQ(TakeSentData(), std::vector<std::string>{GrantFor424242});
}

TEST_F(StoredListTest, UnhandledRequestStaysUnanswered) {
    Client->OnAuthRequest = nullptr;
    Receive(0x13, 0x19, BText("424242") + WText("let me in"));
    EXPECT_EQ(TakeSentData(), std::vector<std::string>{});
}

TEST_F(StoredListTest, SendAuthResponse) {
    Client->SendAuthResponse(424242, true, "ignored when granting");
    Client->SendAuthResponse(424242, false, "no");
    EXPECT_EQ(TakeSentData(),
              (std::vector<std::string>{
                  GrantFor424242,
                  "ch2 00 13 00 1A 00 00 00 00 00 00 06 34 32 34 32 34 32 00 00 02 6E 6F 00 00"}));

    // A reason that does not fit one packet is refused, not cut.
    Client->SendAuthResponse(424242, false, std::string(9000, 'r'));
    EXPECT_EQ(TakeSentData(), std::vector<std::string>{});
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{
                                "OnError 1 Authorization response does not fit in a packet"});
}

TEST_F(StoredListTest, SendAuthResponseNeedsLogin) {
    Client->LogOff();
    TakeEvents();
    Client->SendAuthResponse(424242, true, "");
    EXPECT_EQ(TakeSentData(), std::vector<std::string>{});
}

TEST_F(StoredListTest, GroupsNameTheMembersOfLaterParts) {
    // A list too long for one packet: flag 1 on every part but the last, the
    // time stamp after the last.
    const std::string first = std::string(1, '\0') + Be16(2) + Group5 + Bob;
    EXPECT_EQ(Receive(0x13, 6, first, 0x0001), std::vector<std::string>{BobRecord});
    EXPECT_EQ(Receive(0x13, 6, Prefix + List({Item("54321", 5, 8, 0, Nick("Ann"))}), 0x8000),
              std::vector<std::string>{"OnServerListRecv 54321|Ann|0|8|5|Friends"});
    // That list is complete: the next one knows none of its groups.
    EXPECT_EQ(Receive(0x13, 6, List({Bob})),
              std::vector<std::string>{"OnServerListRecv 12345|Bob|0|7|5|"});
}

TEST_F(StoredListTest, ItemsPastTheReadableAreaAreNotInvented) {
    // A full-sized packet whose one item's TLV carries the reader beyond
    // what a packet buffer reads, with zeros after it still in the packet.
    const uint16_t skip = 8130;
    std::string body = std::string(1, '\0') + Be16(0xFFFF) + WText("1") + Be16(1) + Be16(1) +
                       Be16(0) + Be16(4 + skip) + Be16(0x0066) + Be16(skip);
    body.resize(8192 - 10, '\0');
    EXPECT_EQ(Receive(0x13, 6, body), std::vector<std::string>{"OnServerListRecv 1||0|1|1|"});
}

TEST_F(StoredListTest, ListWithoutHandlerIsFreed) {
    // Under AddressSanitizer a list that nobody frees is reported as a leak.
    Client->OnServerListRecv = nullptr;
    EXPECT_EQ(Receive(0x13, 6, List({Group5, Bob})), std::vector<std::string>{});
}

TEST_F(StoredListTest, HandlerMayKeepTheList) {
    std::unique_ptr<TServerList> kept;
    Client->OnServerListRecv = [&](TObject*, std::unique_ptr<TServerList> list) {
        kept = std::move(list);
    };
    Receive(0x13, 6, List({Bob, Group5}));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].GroupName, "Friends");
    Client->FreeServerList(kept);
    EXPECT_FALSE(kept);
    Client->FreeServerList(kept); // an empty list: nothing happens
    EXPECT_FALSE(kept);
}

TEST_F(StoredListTest, HandlerMayDestroyTheClient) {
    Client->AutoGrantAuthorization = true;
    DestroyOn = "dump out"; // inside the grant's send
    ServerSends(*MainConn, Flap(2, Snac(0x13, 0x19, BText("424242"))));
    EXPECT_FALSE(Client);
}

} // namespace
} // namespace zorvel::test
