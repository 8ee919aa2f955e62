// SPDX-License-Identifier: MIT
// Replies of the information service, SNAC(0x15,3): offline messages, their
// end marker and every directory reply; and the new-UIN reply, SNAC(0x17,5).
#include <gtest/gtest.h>

#include "ReplyFixture.h"

namespace zorvel::test {
namespace {

// A reply block: TLV 1, then chunk size and owner (stepped over) and the data type.
std::string Meta(uint16_t dataType, const std::string& rest) {
    // The block holds the owner (4 bytes) and the data type (2) before the caller's rest, so an
    // empty rest still gives 6 bytes.
    const std::string block = Le32(1234567) + Le16(dataType) + rest;
    // Byte order changes inside one reply: the TLV type and length are big-endian, the chunk size
    // and all that follows it little-endian. The TLV length also covers the two bytes of the chunk
    // size, hence the + 2: an empty rest gives a TLV length of 8 and a chunk size of 6.
    return Be16(1) + Be16(static_cast<uint16_t>(block.size() + 2)) +
           Le16(static_cast<uint16_t>(block.size())) + block;
}

// The date is the year as a little-endian word, then one byte each for month, day, hour and
// minute: 05 11 0C 1E is May, 17, 12, 30. The expected events carry only the text and the sender,
// so a wrongly read date would not fail these tests.
std::string Offline(uint16_t kind, const std::string& text, uint32_t from = 4242) {
    // request sequence, sender, 2003-05-17 12:30, kind, text
    return Meta(0x41,
                Le16(2) + Le32(from) + Le16(2003) + Hex("05 11 0C 1E") + Le16(kind) + ZText(text));
}

// Directory replies share data type 0x07DA and differ by subType. The sequence comes first because
// the user information replies carry no UIN: the client finds it by looking seq up in its request
// lists.
std::string Dir(uint16_t seq, uint16_t subType, const std::string& rest) {
    return Meta(0x07DA, Le16(seq) + Le16(subType) + rest);
}

// Must stay above Cases, which copies it while it is built; namespace-scope objects in one file
// are initialised from top to bottom. A zero byte cannot be written this way, since a string made
// from "\x00" is empty, so zeros come from Hex or a counted std::string.
const std::string Ok = "\x0A";
const std::string Failed = "\x32";

// Request sequences the fixture puts into the look-up lists.
constexpr uint16_t InfoSeq = 5;
// Kept in the short-information list, separate from the one that holds InfoSeq.
constexpr uint16_t ShortSeq = 9;
// Must stay out of both lists. The reply is then still reported, with an empty UIN in the event.
constexpr uint16_t UnknownSeq = 6;

// Each text is encoded on its own, so one reply can mix UTF-8 and code page bytes;
// ShortInfoInBothForms does so and expects every field to be decoded separately.
std::string Zs(std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts) out += ZText(t);
    return out;
}

// The value of deliverable is compared with case: "Yes" is reported as true, "yes" as false.
std::string SMSReport(const std::string& deliverable) {
    const std::string xml = "<sms_response><source>airtel</source><deliverable>" + deliverable +
                            "</deliverable><network>Beeline</network><message_id>77-1"
                            "</message_id></sms_response>";
    // Twelve filler bytes stand between the result and the XML length; no expected event shows
    // their value.
    return Ok + std::string(12, '\x01') + Le16(static_cast<uint16_t>(xml.size())) + xml;
}

// Builds the body for subtypes 420 and 430. An auth of 0 makes the last field of OnUserFound true,
// 1 makes it false; the field before it is false for 420 and true for 430.
std::string Search(uint8_t result, uint8_t auth) {
    // Any result but 0x0A is sent as that single byte with no record behind it, so auth is
    // ignored.
    if (result != 0x0A) return std::string(1, static_cast<char>(result));
    // The bytes after auth come back as numbers at the end of the event: the word 1, then 2, then
    // 0x25 as 37.
    const std::string record = Le32(31337) + Zs({"neo", "Thomas", "Anderson", "neo@matrix"}) +
                               std::string(1, static_cast<char>(auth)) + Le16(1) + "\x02" + "\x25";
    return Ok + Le16(static_cast<uint16_t>(record.size())) + record;
}

// The lengths nest as in Meta: TLV length 00 0A is 10, chunk size 08 00 is 8. Then come the owner
// 87 D6 12 00, which is 1234567, the type 3E 00 and the sequence 02 00.
const std::string DeleteOffline = "ch2 00 15 00 02 00 00 00 01 00 02 00 01 00 0A 08 00 87 D6 12 00 "
                                  "3E 00 02 00";

// Rows fill the members by position, so a row that sets Family or SubType must also write out
// Sent, as the NewUIN rows do with {}.
struct TCase {
    const char* Name;
    std::string Body;
    // Events in the order they fire, each as the handler name and its arguments joined by "|". An
    // empty list demands that no handler runs.
    std::vector<std::string> Events;
    // Left out, it demands that the client sends nothing in answer.
    std::vector<std::string> Sent = {};
    uint16_t Family = 0x15;
    uint16_t SubType = 3;
};

// Google Test finds this by argument-dependent lookup and prints the row's name in messages;
// without it a failing row would appear as a dump of bytes.
std::ostream& operator<<(std::ostream& os, const TCase& c) {
    return os << c.Name;
}

const TCase Cases[] = {
    // --- offline messages ---
    {"OfflineText", Offline(1, "hello"), {"OnOfflineMsgRecv|hello|4242"}},
    {"OfflineEmptyText", Offline(1, ""), {"OnOfflineMsgRecv||4242"}},
    {"OfflineURL",
     Offline(4, "site\xFEhttp://a.b/\xFEx"),
     {"OnOfflineURLRecv|site|http://a.b/\xD1\x8Ex|4242"}},
    {"OfflineURLWithoutSeparator",
     Offline(4, "http://a.b/"),
     {"OnOfflineURLRecv||http://a.b/|4242"}},
    {"OfflineOtherKind", Offline(0x0C, "added you"), {}},
    {"OfflineKindWithFlags", Offline(0x0101, "hello"), {}},
    {"OfflineRichTextKept", Offline(1, "{\\rtf1 hi}"), {"OnOfflineMsgRecv|{\\rtf1 hi}|4242"}},
    // Offline texts carry no label: valid UTF-8 is UTF-8, the rest the code page.
    {"OfflineUtf8", Offline(1, "😀 你好"), {"OnOfflineMsgRecv|😀 你好|4242"}},
    {"OfflineCodePage", Offline(1, "\xCF\xF0\xE8\xE2\xE5\xF2"), {"OnOfflineMsgRecv|Привет|4242"}},
    {"OfflineMarkup", Offline(1, "<HTML><BODY>Gr&#252;&#xDF;e</BODY></HTML>"),
     {"OnOfflineMsgRecv|Grüße|4242"}},
    {"EndOfOffline", Meta(0x42, Hex("00")), {}, {DeleteOffline}},
    {"NotTLV1", Be16(2) + Offline(1, "x").substr(2), {}},
    {"OtherDataType", Meta(0x43, Le16(1) + Le16(200) + Ok), {}},

    // --- directory replies without a look-up ---
    {"SMSRefused", Dir(1, 1, ""), {"OnSMSRefused"}},
    {"GeneralChanged", Dir(1, 100, Ok), {"OnInfoChanged|0|true"}},
    {"MoreChangedFailed", Dir(1, 120, Failed), {"OnInfoChanged|1|false"}},
    {"AboutChanged", Dir(1, 130, Ok), {"OnInfoChanged|2|true"}},
    {"PasswordChanged", Dir(1, 170, Ok), {"OnInfoChanged|3|true"}},
    {"SMSDelivered", Dir(1, 150, SMSReport("Yes")), {"OnSMSAck|airtel|Beeline|77-1|true"}},
    {"SMSDeliverableCaseCounts",
     Dir(1, 150, SMSReport("yes")),
     {"OnSMSAck|airtel|Beeline|77-1|false"}},
    {"SMSReportFailed", Dir(1, 150, Failed), {}},
    {"AuthorizationChanged", Dir(1, 160, ""), {"OnAuthorizationChangedOk"}},
    {"Unregistered", Dir(1, 180, Ok), {"OnUnregisterOk"}, {"ch1 "}},
    {"UnregisterBadPassword", Dir(1, 180, "\x14"), {"OnUnregisterBadPassword"}},
    {"UnregisterOtherResult", Dir(1, 180, Failed), {}},

    // --- user information, UIN by request sequence ---
    {"GeneralInfo",
     Dir(InfoSeq, 200,
         Ok +
             Zs({"nick", "Ivan", "Petrov", "i@p.ru", "Moscow", "MO", "123", "456", "Tverskaya 1",
                 "+7900", "101000"}) +
             Le16(7) + "\x03\x01"),
     {"OnUserGeneralInfo|777|nick|Ivan|Petrov|i@p.ru|Moscow|MO|123|456|Tverskaya 1|+7900|101000|"
      "Russia|3|true"}},
    {"GeneralInfoUnknownSequence",
     Dir(UnknownSeq, 200,
         Ok + Zs({"n", "", "", "", "", "", "", "", "", "", ""}) + Le16(9999) + Hex("00 00")),
     {"OnUserGeneralInfo||n|||||||||||Unknown|0|false"}},
    {"GeneralInfoFailed", Dir(InfoSeq, 200, Failed), {}},
    {"WorkInfo",
     Dir(InfoSeq, 210,
         Ok + Zs({"Kazan", "TA", "1", "2", "Lenina 3", "420000"}) + Le16(7) +
             Zs({"Acme", "R&D", "Boss"}) + Le16(5) + ZText("acme.ru")),
     {"OnUserWorkInfo|777|Kazan|TA|1|2|Lenina 3|420000|Russia|Acme|R&D|Boss|Computers|acme.ru"}},
    {"MoreInfo",
     Dir(InfoSeq, 220,
         Ok + Le16(33) + "\x02" + ZText("home.ru") + Le16(1970) + "\x0C\x1F" + Hex("26 0C 00")),
     {"OnUserInfoMore|777|33|2|home.ru|1970|12|31|Russian|English|"}},
    {"AboutInfo", Dir(InfoSeq, 230, Ok + ZText("about me")), {"OnUserInfoAbout|777|about me"}},
    {"MoreEmails",
     Dir(InfoSeq, 235, Ok + "\x02" + "\x01" + ZText("a@b") + Hex("00") + ZText("c@d")),
     {"OnUserInfoMoreEmails|777|[a@b,c@d]"}},
    {"Interests",
     Dir(InfoSeq, 240, Ok + "\x02" + Le16(100) + ZText("painting") + Le16(99) + ZText("x")),
     {"OnUserInfoInterests|777|[Art=painting,=x]"}},
    {"Background",
     Dir(InfoSeq, 250,
         Ok + "\x01" + Le16(303) + ZText("MSU") + "\x02" + Le16(210) + ZText("IEEE") + Le16(8190) +
             ZText("?")),
     {"OnUserInfoBackground|777|[University=MSU]|[Professional Org.=IEEE,=?]"}},
    {"BackgroundEmpty",
     Dir(InfoSeq, 250, Ok + std::string(2, '\0')),
     {"OnUserInfoBackground|777|[]|[]"}},
    {"BackgroundPastCode8191",
     Dir(InfoSeq, 250, Ok + "\x01" + Le16(8191) + ZText("x") + std::string(1, '\0')),
     {}},
    {"BackgroundAffiliationCodeAbove",
     Dir(InfoSeq, 250, Ok + std::string(1, '\0') + "\x01" + Le16(0xFFFF) + ZText("x")),
     {}},
    {"ShortInfo",
     Dir(ShortSeq, 260, Ok + Zs({"neo", "Thomas", "Anderson", "neo@m"}) + "\x01"),
     {"OnUserInfoShort|888|neo|Thomas|Anderson|neo@m|true|false"}},
    {"ShortInfoInBothForms",
     Dir(ShortSeq, 260, Ok + Zs({"Нео", "\xD2\xEE\xEC\xE0\xF1", "Андерсон", "neo@m"}) + "\x01"),
     {"OnUserInfoShort|888|Нео|Томас|Андерсон|neo@m|true|false"}},
    {"ShortInfoAuthRequired",
     Dir(ShortSeq, 260, Ok + Zs({"neo", "", "", ""}) + Hex("00")),
     {"OnUserInfoShort|888|neo||||true|true"}},
    {"ShortInfoNotFound", Dir(ShortSeq, 260, Failed), {"OnUserInfoShort|888|||||false|false"}},

    // --- searches ---
    {"SearchResult",
     Dir(1, 420, Search(0x0A, 0)),
     {"OnUserFound|31337|neo|Thomas|Anderson|neo@matrix|1|2|37|false|true"}},
    {"LastSearchResult",
     Dir(1, 430, Search(0x0A, 1)),
     {"OnUserFound|31337|neo|Thomas|Anderson|neo@matrix|1|2|37|true|false"}},
    {"SearchNothing", Dir(1, 430, Search(0x32, 0)), {"OnUserNotFound"}},
    {"SingleUIN", Dir(1, 870, Ok + Le32(555)), {"OnUserFound|555|||||0|0|0|true|false"}},
    {"SingleUINNothing", Dir(1, 870, Failed), {"OnUserNotFound"}},
    {"OtherSubtype", Dir(1, 999, Ok), {}},

    // --- registration service ---
    {"NewUIN",
     Be16(1) + std::string(44, '\x07') + Le32(55555),
     {"OnNewUINRegistered|55555"},
     {},
     0x17,
     5},
    {"NewUINNotTLV1", Be16(2) + std::string(44, '\x07') + Le32(55555), {}, {}, 0x17, 5},
};

// Takes WithParamInterface beside ReplyTest, so the same fixture also serves the TEST_F tests
// below through the alias MetaRepliesTest. Those have no parameter and must not call GetParam.
class InformationReplies : public ReplyTest, public ::testing::WithParamInterface<TCase> {
protected:
    // The base runs first because the lines after it dereference Client. Entries have the form
    // "sequence=UIN".
    void SetUp() override {
        ReplyTest::SetUp();
        // With this entry ahead of the one for InfoSeq, an answer of 777 shows that the line was
        // found by its key and not merely taken from the top.
        TICQClientProbe::InfoRequests(*Client).Add("1=111");
        TICQClientProbe::InfoRequests(*Client).Add(std::to_string(InfoSeq) + "=777");
        TICQClientProbe::ShortInfoRequests(*Client).Add(std::to_string(ShortSeq) + "=888");
    }
};

TEST_P(InformationReplies, EventsAndAnswers) {
    const TCase& c = GetParam();
    // Whole lists are compared, so an extra or reordered event fails too. Receive must come before
    // TakeSentData, which collects the client's answer to it.
    EXPECT_EQ(Receive(c.Family, c.SubType, c.Body), c.Events);
    EXPECT_EQ(TakeSentData(), c.Sent);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Meta, InformationReplies, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

using MetaRepliesTest = InformationReplies;

TEST_F(MetaRepliesTest, EndOfOfflineRestartsTheRequestNumbers) {
    // Any value other than 2 would do; with 7 in use, the request would end in 07 00 and not match
    // DeleteOffline.
    TICQClientProbe::MetaSeq(*Client) = 7;
    Receive(0x15, 3, Meta(0x42, Hex("00")));
    // Numbered 2 whatever the counter said, and the counter runs on from there.
    EXPECT_EQ(TakeSentData(), std::vector<std::string>{DeleteOffline});
    EXPECT_EQ(TICQClientProbe::MetaSeq(*Client), 3);
}

// The first short reply removes its line, so the same reply sent again still raises the event but
// with an empty UIN.
TEST_F(MetaRepliesTest, ShortInfoLineIsUsedOnce) {
    const std::string reply = Dir(ShortSeq, 260, Ok + Zs({"neo", "", "", ""}) + "\x01");
    Receive(0x15, 3, reply);
    EXPECT_EQ(TICQClientProbe::ShortInfoRequests(*Client).Count(), 0);
    EXPECT_EQ(Receive(0x15, 3, reply),
              std::vector<std::string>{"OnUserInfoShort||neo||||true|false"});
    // The full-information lines are only looked up.
    Receive(0x15, 3, Dir(InfoSeq, 230, Ok + ZText("a")));
    // Both entries from SetUp remain, although the one for InfoSeq has just been used.
    EXPECT_EQ(TICQClientProbe::InfoRequests(*Client).Count(), 2);
}

// The first body is that of OfflineRichTextKept, where the markup stays because the option is off.
// In the URL message the RTF group spans the separator, so splitting first would leave two
// unbalanced halves.
TEST_F(MetaRepliesTest, PlainTextConversionCoversEveryOfflineKind) {
    Client->ConvertToPlaintext = true;
    EXPECT_EQ(Receive(0x15, 3, Offline(1, "{\\rtf1 hi}")),
              std::vector<std::string>{"OnOfflineMsgRecv|hi|4242"});
    // Converted before it is split, so the separator survives the converter.
    EXPECT_EQ(Receive(0x15, 3, Offline(4, "{\\rtf1 site\xFEhttp://a.b/}")),
              std::vector<std::string>{"OnOfflineURLRecv|site|http://a.b/|4242"});
}

TEST_F(MetaRepliesTest, InfoChangedWithoutHandlerReadsNothing) {
    // The same body raises OnInfoChanged|0|true in the GeneralChanged row, so the empty result
    // comes from the missing handler alone.
    Client->OnInfoChanged = nullptr;
    EXPECT_EQ(Receive(0x15, 3, Dir(1, 100, Ok)), std::vector<std::string>{});
}

TEST_F(MetaRepliesTest, UnregisterHandlerMayDestroyTheClient) {
    // The handler is stored in the client it destroys, so the reset has to stay its last step.
    // After the call returns, the client must not touch its own members.
    Client->OnUnregisterOk = [this](TObject*) { Client.reset(); };
    ServerSends(*MainConn, Flap(2, Snac(0x15, 3, Dir(1, 180, Ok))));
    // Shows that the handler ran; a later access to freed memory shows up reliably only under a
    // sanitizer.
    EXPECT_FALSE(Client);
}

// The lists are passed as unique_ptr, so a handler can keep one past the call by moving it out.
TEST_F(MetaRepliesTest, ListsGoToTheirHandler) {
    std::unique_ptr<TStringList> kept;
    Client->OnUserInfoMoreEmails = [&](TObject*, const std::string&,
                                       std::unique_ptr<TStringList> emails) {
        kept = std::move(emails);
    };
    Client->OnUserInfoInterests = nullptr; // freed by the client; ASan tells
    // Hex("01 00") is a count of one and the byte that precedes each address.
    Receive(0x15, 3, Dir(InfoSeq, 235, Ok + Hex("01 00") + ZText("a@b")));
    Receive(0x15, 3, Dir(InfoSeq, 240, Ok + "\x01" + Le16(100) + ZText("x")));
    // Asserted, not expected, because the next line dereferences the list.
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)[0], "a@b");
}

} // namespace
} // namespace zorvel::test
