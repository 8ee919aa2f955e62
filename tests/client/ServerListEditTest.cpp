// SPDX-License-Identifier: MIT
// Editing the stored list against the real zorvel-testserver on 127.0.0.1:
// add, a duplicate, rename, removal of what is not there, a new group with
// its members, contacts that want to be asked first (granted and denied),
// and the list as the next login finds it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ChatClient.h"
#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"

namespace zorvel {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

constexpr uint32_t Alice = 100001, Bob = 100002, Carol = 100003, Dave = 100005;

const char* const Accounts = "account 100001 alicepass\n"
                             "group 5 Friends\n"
                             "contact 100002 5 Bob\n"
                             "account 100002 bobpass\n"
                             "account 100003 carolpass\n"
                             "account 100005 davepass\n";

class ServerListEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Start(Accounts, {"--log-packets", "--auth-required", "100003",
                                            "--auth-required", "100005"}));
    }

    std::unique_ptr<test::TChatClient> LogIn(uint32_t uin, const std::string& password) {
        auto c = std::make_unique<test::TChatClient>(Loop, uin, password, Server.LoginPort());
        c->Client->OnServerContactChange = [this, uin](TObject*, TServerEdit edit,
                                                       const std::string& who, uint16_t code) {
            static const char* const names[] = {"add", "rename", "remove"};
            Changes.push_back(std::to_string(uin) + " " + names[edit] + " " + who + " " +
                              std::to_string(code));
        };
        c->Client->Login(0);
        EXPECT_TRUE(test::RunUntil(Loop, [&] { return c->Client->LoggedIn(); }));
        return c;
    }
    // The list as the server sends it now.
    const TServerList& ListOf(test::TChatClient& c) {
        c.List.reset();
        c.Client->RequestServerList();
        EXPECT_TRUE(test::RunUntil(Loop, [&] { return c.List != nullptr; }));
        static const TServerList none;
        return c.List ? *c.List : none;
    }
    bool WaitChanges(size_t n) {
        return test::RunUntil(Loop, [&] { return Changes.size() >= n; });
    }
    // The TLV block of the last item change of this subtype the server
    // received with this name, from its packet log.
    std::string LastChangeBlock(uint16_t subType, const std::string& name) {
        std::string line, found;
        while (Server.Proc().TryReadLine(line)) {
        }
        for (const std::string& l : Server.Proc().Lines()) {
            json j = json::parse(l, nullptr, false);
            if (j.is_discarded() || j.contains("event") || j.value("family", 0) != 0x13 ||
                j.value("subtype", 0) != subType)
                continue;
            const std::string data = test::Hex(j["hex"].get<std::string>()).substr(10);
            const size_t nameLen = static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]);
            if (data.substr(2, nameLen) == name) found = data.substr(2 + nameLen + 8);
        }
        return found;
    }

    TManualClock Clock;
    TEventLoop Loop{&Clock};
    test::TTestServerProcess Server;
    Strings Changes;
};

std::string Be16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

const TServerListItem* Find(const TServerList& list, uint32_t uin) {
    for (const TServerListItem& item : list)
        if (item.UIN == uin && item.ItemType == 0) return &item;
    return nullptr;
}

TEST_F(ServerListEditTest, AddsRenamesRemovesAndTheNextLoginFindsIt) {
    auto a = LogIn(Alice, "alicepass");
    ASSERT_EQ(ListOf(*a).size(), 1u);
    a->Client->AddServerContact(100004, "Зоя", "Work"); // a new group
    a->Client->AddServerContact(100004, "Zoya", "Work"); // there already
    a->Client->RenameServerContact(Bob, "Robert");
    a->Client->RemoveServerContact(100009); // never listed
    a->Client->AddServerContact(100006, "Eve", "");     // the first group
    a->Client->RemoveServerContact(100006);
    ASSERT_TRUE(WaitChanges(6));
    EXPECT_EQ(Changes, (Strings{"100001 add 100004 0", "100001 add 100004 3",
                                "100001 rename 100002 0", "100001 remove 100009 2",
                                "100001 add 100006 0", "100001 remove 100006 0"}));
    EXPECT_TRUE(a->Errors.empty()) << testing::PrintToString(a->Errors);

    a->Client->LogOff();
    a = LogIn(Alice, "alicepass");
    const TServerList list = ListOf(*a);
    ASSERT_EQ(list.size(), 2u);
    const TServerListItem* zoya = Find(list, 100004);
    ASSERT_TRUE(zoya);
    EXPECT_EQ(zoya->Nick, "Зоя");
    EXPECT_EQ(zoya->GroupName, "Work");
    EXPECT_FALSE(zoya->AwaitingAuth);
    ASSERT_TRUE(Find(list, Bob));
    EXPECT_EQ(Find(list, Bob)->Nick, "Robert");
    EXPECT_NE(zoya->ItemID, Find(list, Bob)->ItemID);

    // The groups' member lists say what the list holds: Work has Zoya, and
    // Friends lost Eve again; the master group names both groups. The log is
    // read on a thread of its own: its lines up to the second list sent are
    // all there once that line is.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Server.WaitLogAs<json>(
            [](const json& j) { return j.value("event", "") == "list-sent"; }, 5000));
    const auto ids = [](std::initializer_list<uint16_t> l) {
        std::string out = test::Hex("00 C8") + Be16(static_cast<uint16_t>(2 * l.size()));
        for (uint16_t id : l) out += Be16(id);
        return test::ToHex(out);
    };
    EXPECT_EQ(test::ToHex(LastChangeBlock(9, "Work")), ids({zoya->ItemID}));
    EXPECT_EQ(test::ToHex(LastChangeBlock(9, "Friends")), ids({Find(list, Bob)->ItemID}));
    EXPECT_EQ(test::ToHex(LastChangeBlock(9, "")), ids({5, zoya->GroupID}));
}

TEST_F(ServerListEditTest, AuthorizationRequiredThenGrantedOrDenied) {
    auto a = LogIn(Alice, "alicepass");
    auto c = LogIn(Carol, "carolpass");
    auto d = LogIn(Dave, "davepass");
    Strings requests, answers;
    for (test::TChatClient* owner : {c.get(), d.get()})
        owner->Client->OnAuthRequest = [&, owner](TObject*, const std::string& uin,
                                                  const std::string& reason) {
            requests.push_back(uin + " " + reason);
            owner->Client->SendAuthResponse(std::stoul(uin), owner == c.get(), "not you");
        };
    a->Client->OnAuthResponse = [&](TObject*, const std::string& uin, bool granted,
                                    const std::string& reason) {
        answers.push_back(uin + (granted ? " yes " : " no ") + reason);
    };
    // Refused as they stand; listed as waiting and asked.
    a->Client->AddServerContact(Carol, "Carol", "Friends");
    a->Client->AddServerContact(Dave, "Dave", "Friends");
    ASSERT_TRUE(WaitChanges(2));
    EXPECT_EQ(Changes, (Strings{"100001 add 100003 14", "100001 add 100005 14"}));
    for (uint32_t uin : {Carol, Dave}) {
        a->Client->AddServerContact(uin, uin == Carol ? "Carol" : "Dave", "Friends", true);
        a->Client->RequestAuthorization(uin, "Alice here, é");
    }
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return answers.size() == 2; }));
    EXPECT_EQ(requests, (Strings{"100001 Alice here, é", "100001 Alice here, é"}));
    EXPECT_EQ(answers, (Strings{"100003 yes ", "100005 no not you"}));
    EXPECT_EQ(Changes, (Strings{"100001 add 100003 14", "100001 add 100005 14",
                                "100001 add 100003 0", "100001 add 100005 0"}));

    // Carol's yes takes the mark off by itself; Dave stays waiting.
    ASSERT_TRUE(Server.WaitLogAs<json>(
        [](const json& j) {
            return j.value("event", "") == "list-change" && j.value("subtype", 0) == 9 &&
                   j.value("name", "") == "100003" && j.value("result", -1) == 0;
        },
        5000));
    const TServerList list = ListOf(*a);
    ASSERT_TRUE(Find(list, Carol) && Find(list, Dave));
    EXPECT_FALSE(Find(list, Carol)->AwaitingAuth);
    EXPECT_EQ(Find(list, Carol)->Nick, "Carol");
    EXPECT_TRUE(Find(list, Dave)->AwaitingAuth);
    EXPECT_EQ(Changes.size(), 4u) << "the mark's removal is no edit of the user's";
}

} // namespace
} // namespace zorvel
