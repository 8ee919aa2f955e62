// SPDX-License-Identifier: MIT
// The steps of the stored list's edits, against a main server the test
// plays: edits that wait for the list, ids chosen free in it, TLVs kept over
// a rename, answers matched in order from a server that names no request
// id, an item too long for a packet, and edits dropped with the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFixture.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel::test {
namespace {

using Strings = std::vector<std::string>;

std::string Item(const std::string& name, uint16_t group, uint16_t id, uint16_t type,
                 const std::string& tlvs) {
    return Be16(static_cast<uint16_t>(name.size())) + name + Be16(group) + Be16(id) + Be16(type) +
           Be16(static_cast<uint16_t>(tlvs.size())) + tlvs;
}

// The master group naming group 5, Friends (empty) and contact 43 in it with
// a nickname and an e-mail TLV this client knows nothing of.
const std::string Email = Tlv(0x0137, "a@b.c");
const std::string ListBody = std::string(1, '\0') + Be16(3) +
                             Item("", 0, 0, 1, Tlv(0xC8, Be16(5))) +
                             Item("Friends", 5, 0, 1, Tlv(0xC8, Be16(3))) +
                             Item("43", 5, 3, 0, Tlv(0x131, "Old") + Email) + Be32(0);

class ListEditStepsTest : public ClientTest {
protected:
    void SetUp() override {
        CompleteLogin();
        Client->OnServerContactChange = [this](TObject*, TServerEdit edit, const std::string& uin,
                                               uint16_t code) {
            Events.push_back("change " + std::to_string(edit) + " " + uin + " " +
                             std::to_string(code));
        };
        TakeSent();
        TakeEvents();
    }
    void Answer(uint16_t code) { ServerSends(*MainConn, SnacPacket(0x13, 0x0E, Be16(code))); }
};

TEST_F(ListEditStepsTest, EditsWaitForTheListThenRunInTurnOnItsIds) {
    Client->AddServerContact(42, "Bob", "Friends");
    Client->RenameServerContact(43, "New");
    EXPECT_EQ(Kinds(TakeSent()), Strings{"13/4"}) << "the list is asked for once";

    ServerSends(*MainConn, SnacPacket(0x13, 6, ListBody));
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"13/11", "13/8"}));
    // Item id 1: the first that no item of the list uses.
    EXPECT_EQ(ToHex(sent[1].Body()), ToHex(Item("42", 5, 1, 0, Tlv(0x131, "Bob"))));

    // The answers name no request id: they come in order.
    Answer(ListResultOk);
    sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"13/9", "13/12", "13/11", "13/9"}));
    EXPECT_EQ(ToHex(sent[0].Body()), ToHex(Item("Friends", 5, 0, 1, Tlv(0xC8, Be16(3) + Be16(1)))));
    // The rename keeps what it does not know.
    EXPECT_EQ(ToHex(sent[3].Body()), ToHex(Item("43", 5, 3, 0, Tlv(0x131, "New") + Email)));
    EXPECT_EQ(TakeEvents(), Strings{"change 0 42 0"});

    Answer(ListResultOk); // the group's update: no edit of the user's
    EXPECT_TRUE(TakeEvents().empty());
    Answer(ListResultNotFound);
    EXPECT_EQ(Kinds(TakeSent()), Strings{"13/12"});
    EXPECT_EQ(TakeEvents(), Strings{"change 1 43 2"});

    // What the list holds now: 42 with id 1, so the next contact gets 2, and
    // 43 still answers to its old name on the server's side.
    Client->AddServerContact(44, "", "");
    sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"13/11", "13/8"}));
    EXPECT_EQ(ToHex(sent[1].Body()), ToHex(Item("44", 5, 2, 0, "")));
}

TEST_F(ListEditStepsTest, NewGroupIsNamedInTheMasterGroupAndRemovalEndsAtOnceWhenNothingIsThere) {
    ServerSends(*MainConn, SnacPacket(0x13, 6, ListBody));
    TakeSent();
    Client->RemoveServerContact(99);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(TakeEvents(), Strings{"change 2 99 2"});

    Client->AddServerContact(42, "", "Work");
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"13/11", "13/8", "13/9", "13/8"}));
    EXPECT_EQ(ToHex(sent[1].Body()), ToHex(Item("Work", 1, 0, 1, Tlv(0xC8, ""))));
    EXPECT_EQ(ToHex(sent[2].Body()), ToHex(Item("", 0, 0, 1, Tlv(0xC8, Be16(5) + Be16(1)))));
    EXPECT_EQ(ToHex(sent[3].Body()), ToHex(Item("42", 1, 1, 0, "")));
}

TEST_F(ListEditStepsTest, ItemTooLongForAPacketEndsWithCodeTenAndTheNextEditRuns) {
    ServerSends(*MainConn, SnacPacket(0x13, 6, ListBody));
    TakeSent();
    Client->AddServerContact(42, std::string(9000, 'x'), "Friends");
    Client->RemoveServerContact(43);
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 1 Stored list item does not fit in a packet",
                                     "change 0 42 10"}));
    EXPECT_EQ(Kinds(TakeSent()), (Strings{"13/11", "13/12", "13/11", "13/a"}));
}

TEST_F(ListEditStepsTest, EditsUnderWayGoWithTheConnection) {
    ServerSends(*MainConn, SnacPacket(0x13, 6, ListBody));
    Client->AddServerContact(42, "Bob", "Friends");
    Client->RenameServerContact(43, "New");
    Client->LogOff();
    TakeEvents();
    TakeSent();
    // The next login starts with no list and no edits of the last one.
    CompleteLogin();
    TakeSent();
    ServerSends(*MainConn, SnacPacket(0x13, 6, ListBody));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(TakeEvents(), Strings{"OnLogin"});
    Client->RenameServerContact(43, "New");
    EXPECT_EQ(Kinds(TakeSent()), (Strings{"13/11", "13/9"}));
}

} // namespace
} // namespace zorvel::test
