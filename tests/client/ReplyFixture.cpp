// SPDX-License-Identifier: MIT
#include "ReplyFixture.h"

#include <type_traits>

#include "zorvel/platform/Charset.h"

namespace zorvel::test {

// Builds little-endian and length-prefixed packet pieces for reply tests, and turns the client's
// callbacks into lines of text that a test can compare. The constructor installs handlers that
// append one line per event to Got, formatted by Line and the Field overloads. SetUp then logs in
// and notes the last sequence number sent. From there a test calls Receive to feed in one SNAC and
// get its events, and TakeSentData to get the packets the client sent in return.
std::string Le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// The low half goes first, so 0x01020304 becomes 04 03 02 01.
std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}

// The length counts the closing zero: "ab" gives 03 00 61 62 00, and an empty text gives 01 00 00.
std::string ZText(const std::string& s) {
    return Le16(static_cast<uint16_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// One byte holds the length, so s may have at most 255 bytes. At 300 the prefix would wrap to 44
// while all 300 bytes still followed.
std::string BText(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}

std::string WText(const std::string& s) {
    return Be16(static_cast<uint16_t>(s.size())) + s;
}

namespace {

// Text goes in unescaped, so a "|" inside a value reads like a field separator in the expected
// line.
std::string Field(const std::string& s) {
    return s;
}
std::string Field(bool b) {
    return b ? "true" : "false";
}
// Entries are joined by commas inside brackets: "[a,b]" for two, "[]" for none.
std::string Field(const TStrings& list) {
    std::string out = "[";
    for (int i = 0; i < list.Count(); ++i) out += (i ? "," : "") + list[i];
    return out + "]";
}
// Takes the integer widths the handlers pass; a uint8_t prints as a number, not as a character. A
// bool picks the plain overload above, which wins over a template on an equal match.
template <class T> std::enable_if_t<std::is_integral_v<T>, std::string> Field(T v) {
    return std::to_string(v);
}
std::string Field(TInfoType t) {
    return std::to_string(static_cast<int>(t));
}

// "Name|field|field...".
template <class... T> std::string Line(const char* name, const T&... fields) {
    // The fold runs left to right, so fields keep their argument order. An empty text still leaves
    // its place: "5" and "" after OnAuthRequest give "OnAuthRequest|5|".
    std::string out = name;
    ((out += "|" + Field(fields)), ...);
    return out;
}

// With an empty name the line starts with "|", which substr(1) drops, leaving for example
// "12345|Bob|0|7|5|Friends".
std::string Field(const TServerListItem& i) {
    return Line("", i.UIN, i.Nick, i.ItemType, i.ItemID, i.GroupID, i.GroupName).substr(1);
}

} // namespace

// The handlers capture this and write to Got, so the fixture must outlive any callback. A test may
// replace or clear one afterwards through Client.
ReplyTest::ReplyTest() {
    TICQClient& c = *Client;
    using S = const std::string&;
    // The whole list becomes one line, its items set apart by spaces. The text is built before the
    // list is given back, because the items are gone after that.
    c.OnServerListRecv = [this](TObject*, std::unique_ptr<TServerList> list) {
        std::string out = "OnServerListRecv";
        for (const TServerListItem& item : *list) out += " " + Field(item);
        Got.push_back(out);
        // The receiver gives the list back; that empties its pointer.
        Client->FreeServerList(list);
        EXPECT_FALSE(list);
    };
    c.OnAddedYou = [this](TObject*, S uin) { Got.push_back(Line("OnAddedYou", uin)); };
    c.OnAuthRequest = [this](TObject*, S uin, S reason) {
        Got.push_back(Line("OnAuthRequest", uin, reason));
    };
    c.OnAuthResponse = [this](TObject*, S uin, bool granted, S reason) {
        Got.push_back(Line("OnAuthResponse", uin, granted, reason));
    };
    c.OnSSLChangeResponse = [this](TObject*, uint16_t code) {
        Got.push_back(Line("OnSSLChangeResponse", code));
    };
    c.OnOfflineMsgRecv = [this](TObject*, S msg, S uin) {
        Got.push_back(Line("OnOfflineMsgRecv", msg, uin));
    };
    c.OnOfflineURLRecv = [this](TObject*, S desc, S url, S uin) {
        Got.push_back(Line("OnOfflineURLRecv", desc, url, uin));
    };
    c.OnUserGeneralInfo = [this](TObject*, S uin, S nick, S first, S last, S email, S city, S state,
                                 S phone, S fax, S street, S cell, S zip, S country, uint8_t tz,
                                 bool publish) {
        Got.push_back(Line("OnUserGeneralInfo", uin, nick, first, last, email, city, state, phone,
                           fax, street, cell, zip, country, tz, publish));
    };
    c.OnUserWorkInfo = [this](TObject*, S uin, S city, S state, S phone, S fax, S address, S zip,
                              S country, S company, S department, S position, S occupation,
                              S homePage) {
        Got.push_back(Line("OnUserWorkInfo", uin, city, state, phone, fax, address, zip, country,
                           company, department, position, occupation, homePage));
    };
    c.OnUserInfoMore = [this](TObject*, S uin, uint16_t age, uint8_t gender, S homePage,
                              uint16_t year, uint16_t month, uint16_t day, S l1, S l2, S l3) {
        Got.push_back(
            Line("OnUserInfoMore", uin, age, gender, homePage, year, month, day, l1, l2, l3));
    };
    c.OnUserInfoAbout = [this](TObject*, S uin, S about) {
        Got.push_back(Line("OnUserInfoAbout", uin, about));
    };
    // The handler owns the list and frees it on return. It is dereferenced unchecked, here and in
    // the two handlers below, so the client must pass a real list even when it has no entries.
    c.OnUserInfoMoreEmails = [this](TObject*, S uin, std::unique_ptr<TStringList> emails) {
        Got.push_back(Line("OnUserInfoMoreEmails", uin, *emails));
    };
    c.OnUserInfoInterests = [this](TObject*, S uin, std::unique_ptr<TStringList> interests) {
        Got.push_back(Line("OnUserInfoInterests", uin, *interests));
    };
    c.OnUserInfoBackground = [this](TObject*, S uin, std::unique_ptr<TStringList> pasts,
                                    std::unique_ptr<TStringList> affiliations) {
        Got.push_back(Line("OnUserInfoBackground", uin, *pasts, *affiliations));
    };
    c.OnUserInfoShort = [this](TObject*, S uin, S nick, S first, S last, S email, bool found,
                               bool auth) {
        Got.push_back(Line("OnUserInfoShort", uin, nick, first, last, email, found, auth));
    };
    c.OnUserFound = [this](TObject*, S uin, S nick, S first, S last, S email, uint16_t status,
                           uint8_t gender, uint8_t age, bool complete, bool authorize) {
        Got.push_back(Line("OnUserFound", uin, nick, first, last, email, status, gender, age,
                           complete, authorize));
    };
    c.OnUserNotFound = [this](TObject*) { Got.push_back("OnUserNotFound"); };
    c.OnInfoChanged = [this](TObject*, TInfoType type, bool ok) {
        Got.push_back(Line("OnInfoChanged", type, ok));
    };
    c.OnAuthorizationChangedOk = [this](TObject*) { Got.push_back("OnAuthorizationChangedOk"); };
    c.OnUnregisterOk = [this](TObject*) { Got.push_back("OnUnregisterOk"); };
    c.OnUnregisterBadPassword = [this](TObject*) { Got.push_back("OnUnregisterBadPassword"); };
    c.OnSMSAck = [this](TObject*, S source, S network, S msgId, bool deliverable) {
        Got.push_back(Line("OnSMSAck", source, network, msgId, deliverable));
    };
    c.OnSMSRefused = [this](TObject*) { Got.push_back("OnSMSRefused"); };
    c.OnNewUINRegistered = [this](TObject*, S uin) {
        Got.push_back(Line("OnNewUINRegistered", uin));
    };
}

void ReplyTest::SetUp() {
    // Names on the wire are UTF-8; the expectations are in Windows-1251.
    SetDefaultCodePage("WINDOWS-1251");
    CompleteLogin();
    std::vector<TSent> login = TakeSent();
    // Stops here if login sent nothing, since back() on an empty vector is undefined.
    ASSERT_FALSE(login.empty());
    // TakeSentData counts on from this number, so the first packet a test causes must carry the
    // next one.
    FLastSeq = login.back().Seq();
    // Drops the events of the login, which would otherwise fail the check in Receive.
    TakeEvents();
}

void ReplyTest::TearDown() {
    SetDefaultCodePage("");
}

// Got is cleared first, so the result holds this packet's events alone. It is read right after
// ServerSends, which must therefore return only once the client has handled the packet.
std::vector<std::string> ReplyTest::Receive(uint16_t family, uint16_t subType,
                                            const std::string& body, uint16_t flags) {
    Got.clear();
    ServerSends(*MainConn, Flap(2, Snac(family, subType, body, flags)));
    // Nothing here may fail loudly.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
    return Got;
}

// Packets that a test takes with TakeSent directly do not move FLastSeq, so the next call here
// would report a gap.
std::vector<std::string> ReplyTest::TakeSentData() {
    std::vector<std::string> out;
    for (const TSent& p : TakeSent()) {
        // The sum is an int, and the cast wraps it to 16 bits: after 65535 the expected number is
        // 0, not 65536.
        EXPECT_EQ(p.Seq(), static_cast<uint16_t>(FLastSeq + 1)) << "sequence gap";
        // Following the number actually seen makes one gap fail once, not again for each later
        // packet.
        FLastSeq = p.Seq();
        out.push_back("ch" + std::to_string(p.Channel()) + " " + ToHex(p.Data()));
    }
    return out;
}

} // namespace zorvel::test
