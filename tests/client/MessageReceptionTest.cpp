// SPDX-License-Identifier: MIT
// Incoming messages and message acknowledgements, fed as server packets to a
// logged-in client: what each packet raises and what the client answers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Loopback.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/MessageText.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// --- Packet bytes -------------------------------------------------------------

// Wire fields appended one by one; written here rather than with the packet
// buffer's own appenders, so that the fixtures do not share their mistakes.
struct TBytes {
    std::string S;
    // Appends the low w bytes of v, highest first: BE(0x2711, 2) gives 27 11. Higher bits are
    // dropped without a word, and w may be at most 4, since a shift by 32 or more is undefined.
    TBytes& BE(uint32_t v, int w) {
        for (int k = w - 1; k >= 0; --k) S += static_cast<char>(v >> (8 * k));
        return *this;
    }
    // The same with the lowest byte first: LE(1234, 4) gives D2 04 00 00.
    TBytes& LE(uint32_t v, int w) {
        for (int k = 0; k < w; ++k) S += static_cast<char>(v >> (8 * k));
        return *this;
    }
    TBytes& Raw(const std::string& b) {
        S += b;
        return *this;
    }
    TBytes& H(const std::string& hex) { return Raw(Hex(hex)); }
    TBytes& Zeros(size_t n) { return Raw(std::string(n, '\0')); }
    // The length is a single byte, so a text of more than 255 bytes would get a wrong one.
    TBytes& ByteText(const std::string& t) { return BE(uint32_t(t.size()), 1).Raw(t); }
    // The length counts the closing zero byte: "hi" becomes 03 00 68 69 00, and an empty text 01
    // 00 00, not 00 00.
    TBytes& ZText(const std::string& t) { return LE(uint32_t(t.size() + 1), 2).Raw(t).BE(0, 1); }
    // Here the length takes four bytes and there is no closing zero to count.
    TBytes& DWordText(const std::string& t) { return LE(uint32_t(t.size()), 4).Raw(t); }
    // Type and length are both big-endian and the length covers the value alone: TLV(1, 00 50)
    // gives 00 01 00 02 00 50. Nested blocks get their lengths right because the inner one is
    // built first and passed in as the value.
    TBytes& TLV(uint16_t type, const std::string& value) {
        return BE(type, 2).BE(uint32_t(value.size()), 2).Raw(value);
    }
    // Lets a chain of appends stand wherever a string is expected: as the value of a TLV, as the
    // argument of Raw, or as a function's result.
    operator std::string() const { return S; }
};

// Kept as digits, the form in which the packet carries it, so the same text shows up in the
// expected events.
const std::string Sender = "42";
// Cookie 11 22 33 44 55 66 77 88: Cookie1 0x11223344, Cookie2 0x5566.
const std::string Cookie = Hex("11 22 33 44 55 66 77 88");

// SNAC(4,7) up to and including the sender.
TBytes MsgHead(uint16_t channel) {
    // The first ten bytes are the SNAC head: family, subtype, flags and a four-byte request id.
    // The builder is returned by value, so callers go on appending to a copy of their own.
    return TBytes().H("00 04 00 07 00 00 00 00 00 00").Raw(Cookie).BE(channel, 2).ByteText(Sender);
}

// The user information that servers put after the sender: four TLVs,
// counted.
const std::string UserInfo = TBytes()
                                 .TLV(1, Hex("00 50"))
                                 .TLV(6, Hex("00 00 00 00"))
                                 .TLV(0x0F, Hex("00 00 00 10"))
                                 .TLV(3, Hex("3F 00 00 00"));

// User information of other shapes: three TLVs, and six with a TLV 5 of its
// own ("member since") that is not the message's.
const std::string ShortUserInfo =
    TBytes().TLV(1, Hex("00 50")).TLV(6, Hex("00 00 00 00")).TLV(0x0F, Hex("00 00 00 10"));
// The TLV 5 stands second, before the message's own TLV 5, so a plain search for type 5 meets this
// one first. The caller picks its value to steer what such a search makes of it.
std::string LongUserInfo(const std::string& memberSince) {
    return TBytes()
        .TLV(1, Hex("00 50"))
        .TLV(5, memberSince)
        .TLV(6, Hex("00 00 00 00"))
        .TLV(0x0A, Hex("7F 00 00 01"))
        .TLV(0x0F, Hex("00 00 00 10"))
        .TLV(3, Hex("3F 00 00 00"));
}
// Read as a request, the first makes a cancel, the second a request of kind 0.
const std::string MemberSince = Hex("3C 00 00 00");
// A request begins with its two-byte kind. These bytes start with 00 00, kind 0, while MemberSince
// starts with 3C 00, which is not 0.
const std::string EarlyMemberSince = Hex("00 00 12 34");

// --- Channel 1 ---

std::string Plain(const std::string& text, const std::string& tlvs = "", uint16_t count = 0,
                  uint16_t msgTLV = 2, uint16_t charset = 0) {
    // Two fragments follow one another: 05 01 with length 1 and the byte 01, then 01 01 with the
    // text. The length of the second counts the character-set word and the FF FF after it, hence
    // the 4: for "hello" it is 9.
    std::string fragments = TBytes()
                                .H("05 01 00 01 01 01 01")
                                .BE(uint32_t(text.size() + 4), 2)
                                .BE(charset, 2)
                                .H("FF FF")
                                .Raw(text);
    // The count is passed apart from the TLVs, so that a row can make the two disagree. The same
    // goes for msgTLV, which lets the text stand in a TLV of another type than 2.
    return MsgHead(1).H("00 00").BE(count, 2).Raw(tlvs).TLV(msgTLV, fragments);
}

// --- Channel 2 ---

// The extension block up to the message type and flags: what the
// acknowledgement sends back.
std::string Echo(uint8_t type, uint8_t flags = 0) {
    // Type and flags come after 45 bytes, the distance MsgAck fills with zeros. The two inner
    // lengths are little-endian: 1B 00 is 27 and covers the bytes up to and including the first FF
    // E0; 0E 00 is 14 and covers the second FF E0 with its 12 zeros. Change a run of zeros and
    // these must follow.
    return TBytes()
        .H("1B 00 08 00")
        .Zeros(16)
        .H("00 00 03 00 00 00 00")
        .H("FF E0") // sequence
        .H("0E 00 FF E0")
        .Zeros(12)
        .BE(type, 1)
        .BE(flags, 1);
}

// TLV 0x2711 with the extension block of a message of type `type`, then
// body (the text, or what the type carries instead).
std::string Extension(uint8_t type, const std::string& body) {
    // The four bytes between the echoed part and the body are not sent back as they came: Ack
    // expects 00 00 00 00 in their place.
    return TBytes().TLV(0x2711, TBytes().Raw(Echo(type)).H("00 00 01 00").Raw(body));
}

// TLV 5 holding a request of `kind`, then `inner` (the TLVs before and the
// TLV 0x2711).
std::string Rendezvous(const std::string& inner, uint16_t kind = 0) {
    // Kind, cookie and 16 zero bytes make 26 bytes before the first inner TLV. The cookie is the
    // one in the message's head, and the kind is 0 for a request and 1 for a cancel.
    return TBytes().TLV(5, TBytes().BE(kind, 2).Raw(Cookie).Zeros(16).Raw(inner));
}

// Stands before TLV 0x2711 in the usual packet, so the inner search has to step over two TLVs, the
// second with no value at all.
const std::string InnerTLVs = TBytes().TLV(0x0A, Hex("00 01")).TLV(0x0F, "");

std::string Advanced(uint8_t type, const std::string& body, const std::string& userInfo = "",
                     uint16_t count = 0) {
    // Warning level, count and user information come first, then TLV 5. As in Plain, nothing here
    // checks that count and userInfo agree.
    return MsgHead(2).H("00 00").BE(count, 2).Raw(userInfo).Raw(
        Rendezvous(InnerTLVs + Extension(type, body)));
}

// Overload for a plain text, with the eight colour bytes after it. A const char* argument picks
// this one, while a std::string or TBytes picks the overload above and is taken as the finished
// body. That is why rows pass RTF.c_str(): RTF itself would go out without its length and closing
// zero.
std::string Advanced(uint8_t type, const char* text) {
    return Advanced(type, TBytes().ZText(text).H("00 00 00 00 FF FF FF 00"));
}

std::string Plugin(const std::string& name, const std::string& text) {
    // The message's own text is empty; what matters comes after it. The 20 and 19 zero bytes place
    // the name and the text where the client reads them, and SMS has 7 in the second place
    // instead.
    return Advanced(0x1A, TBytes().ZText("").Zeros(20).DWordText(name).Zeros(19).DWordText(text));
}

// The acknowledgement of a channel-2 message from Sender, with the
// sequence number left out (see Logged); reply is what follows the status.
std::string Ack(uint8_t type, const std::string& reply) {
    // Mirrors the request: same cookie, channel and sender, then the extension block up to type
    // and flags, four zero bytes for the status, and the reply.
    std::string body = TBytes()
                           .H("00 04 00 0B 00 00 00 00 00 00")
                           .Raw(Cookie)
                           .H("00 02")
                           .ByteText(Sender)
                           .H("00 03")
                           .Raw(Echo(type))
                           .H("00 00 00 00")
                           .Raw(reply);
    // Built in the form the handler in SetUp writes into Log, with the two sequence bytes as
    // zeros, so that rows can compare whole strings.
    return "Sent " + ToHex(TBytes().H("2A 02 00 00").BE(uint32_t(body.size()), 2).Raw(body));
}
// An empty text with its closing zero, 01 00 00, followed by the same eight colour bytes that a
// plain text carries.
const std::string Accepted = Hex("01 00 00 00 00 00 00 FF FF FF 00");

// --- Channel 4 ---

// A service message: the search meets `lead` first, then the block.
std::string Service(uint16_t kind, const std::string& text, const std::string& after = "",
                    const std::string& lead = Hex("00 05 00 00")) {
    // The block opens with the number 1234, not 42, yet the rows expect 42 in the events: the
    // sender is taken from the packet's head. The default lead is the head of a TLV 5 with length
    // 0, so its length says nothing about the block behind it.
    return MsgHead(4).Raw(lead).LE(1234, 4).LE(kind, 2).ZText(text).Raw(after);
}

// A service message as servers send it: user information, then the block
// as the value of TLV 5.
std::string ServiceTLV(uint16_t kind, const std::string& text, const std::string& userInfo,
                       uint16_t count) {
    // Unlike in Service, the length of TLV 5 really covers the block, and the count says how many
    // TLVs stand before it.
    return MsgHead(4).H("00 00").BE(count, 2).Raw(userInfo).TLV(
        5, TBytes().LE(1234, 4).LE(kind, 2).ZText(text));
}

// An SMS travels as kind 0x1A with an empty text. The plugin's name and the XML follow that text,
// each with a four-byte length.
std::string SMS(const std::string& plugin, const std::string& xml) {
    return Service(0x1A, "", TBytes().Zeros(20).DWordText(plugin).Zeros(7).DWordText(xml));
}

// --- SNAC(4,0x0B) ---

std::string MsgAck(uint8_t type, uint8_t status, const std::string& text) {
    // The cookie is 00 00 00 00 12 34 00 00. Its 12 34 comes back in the events as the id 4660,
    // and the 00 02 after the cookie is the channel. The 45 zeros stand for the start of the
    // extension block, so that type, flags and status fall where Echo and Ack have them.
    return TBytes()
        .H("00 04 00 0B 00 00 00 00 00 00")
        .H("00 00 00 00 12 34 00 00 00 02")
        .ByteText(Sender)
        .H("00 03")
        .Zeros(45)
        .BE(type, 1)
        .H("00")
        .BE(status, 1)
        .H("00 00 00")
        .ZText(text);
}

// --- The client -----------------------------------------------------------------

// A client logged in to a server that is never answered: its packets are
// seen through OnPktParse, and server packets are handed to DispatchFLAP.
class MessageReception : public ::testing::Test {
protected:
    // Logs in without a real server: the listener gives the connect a place to go, and the packet
    // that ends the set-up is handed over directly. The default code page is fixed first, because
    // the expected Cyrillic texts depend on it.
    void SetUp() override {
        SetDefaultCodePage("WINDOWS-1251");
        FListener = test::ListenLoopback();
        ASSERT_GE(FListener, 0);

        Client = std::make_unique<TICQClient>(nullptr, Loop);
        Client->ICQServer = "127.0.0.1";
        Client->ICQPort = test::BoundPort(FListener);
        Client->UIN = 1000;
        Client->OnPktParse = [this](TObject*, const void* Buffer, uint32_t Len, bool Incoming) {
            // The packets a test feeds in are not of interest; the log holds what the client
            // sends.
            if (Incoming) return;
            std::string bytes(static_cast<const char*>(Buffer), Len);
            // The sequence number is the client's random counter; it is
            // checked where it matters.
            if (bytes.size() >= 4) bytes[2] = bytes[3] = 0;
            Log.push_back("Sent " + ToHex(bytes));
        };
        Client->Login(0);
        // From here on the client counts as logged in, which the next line makes sure of before a
        // test builds on it.
        Feed(Hex("00 09 00 03 00 00 00 00 00 00")); // privacy rights: the last set-up step
        ASSERT_TRUE(Client->LoggedIn()) << Client->LastError();
        // Drops the packets the login itself sent. The event handlers are set after this, so a
        // test starts from an empty log.
        Log.clear();
        Record();
    }

    void TearDown() override {
        // The client must go before the listener and the rest of the fixture. Its handlers hold
        // this and write into Log, which by the order of the members would be destroyed before
        // Client. A test that has already reset the client does no harm here, as resetting an
        // empty pointer does nothing.
        Client.reset();
        close(FListener);
        // The default code page is not part of the client and would outlive it, so it is set anew
        // for the tests that follow.
        SetDefaultCodePage("");
    }

    // Every event of message reception, written into Log as
    // "Event|param|param...".
    void Record() {
        // The first field is the Sender: empty when it is the client.
        auto log = [this](std::vector<std::string> fields) {
            // Fields are joined with a bar between them. As the first is empty for the right
            // sender, a good line starts with a bar, as in "|OnMessageRecv|hello|42"; an event
            // with a foreign sender would start with "other sender" and match no row.
            std::string line;
            for (size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
            Log.push_back(line);
        };
        Client->OnMessageRecv = [this, log](TObject* S, const std::string& Msg,
                                            const std::string& UIN) {
            log({Who(S), "OnMessageRecv", Msg, UIN});
        };
        Client->OnOfflineMsgRecv = [this, log](TObject* S, const std::string& Msg,
                                               const std::string& UIN) {
            log({Who(S), "OnOfflineMsgRecv", Msg, UIN});
        };
        Client->OnURLRecv = [this, log](TObject* S, const std::string& D, const std::string& U,
                                        const std::string& UIN) {
            log({Who(S), "OnURLRecv", D, U, UIN});
        };
        Client->OnContactListRecv = [this, log](TObject* S, const std::string& UIN,
                                                std::unique_ptr<TStringList> List) {
            // Joins the entries with commas into one field, as in "111=Ann,222=Bob". The list
            // belongs to the handler and is freed when it returns.
            std::string lines;
            for (auto& l : *List) lines += (lines.empty() ? "" : ",") + l;
            log({Who(S), "OnContactListRecv", UIN, lines});
        };
        Client->OnContactListRequest = [this, log](TObject* S, const std::string& UIN,
                                                   const std::string& Reason) {
            log({Who(S), "OnContactListRequest", UIN, Reason});
        };
        // Numbers are logged in decimal: Cookie1 0x11223344 shows as 287454020 and Cookie2 0x5566
        // as 21862.
        Client->OnFTRequest = [this, log](TObject* S, const TFTRequestRec& R) {
            log({Who(S), "OnFTRequest", R.ViaServer ? "server" : "direct",
                 std::to_string(R.Cookie1), std::to_string(R.Cookie2), std::to_string(R.UIN),
                 R.Description, R.FileName, std::to_string(R.FileSize), std::to_string(R.Sequence),
                 std::to_string(R.Port)});
        };
        Client->OnSMSReply = [this, log](TObject* S, const std::string& Source,
                                         const std::string& From, const std::string& Time,
                                         const std::string& Text) {
            log({Who(S), "OnSMSReply", Source, From, Time, Text});
        };
        Client->OnAdvancedMsgAck = [this, log](TObject* S, const std::string& UIN, uint16_t ID,
                                               uint8_t Type, const std::string& Msg) {
            log({Who(S), "OnAdvancedMsgAck", UIN, std::to_string(ID), std::to_string(Type), Msg});
        };
        Client->OnAutoMsgResponse = [this, log](TObject* S, const std::string& UIN, uint16_t ID,
                                                uint8_t Status, const std::string& Msg) {
            log({Who(S), "OnAutoMsgResponse", UIN, std::to_string(ID), std::to_string(Status),
                 Msg});
        };
        Client->OnError = [this, log](TObject* S, TErrorType Type, const std::string& Msg) {
            log({Who(S), "OnError", std::to_string(Type), Msg});
        };
    }

    // The parameter hides the constant of the same name, so this compares pointers and has nothing
    // to do with the "42" in the packets.
    std::string Who(TObject* Sender) const { return Sender == Client.get() ? "" : "other sender"; }

    // Hands one SNAC to the client as a channel-2 packet from the server.
    void Feed(const std::string& snac) {
        // Bypasses the socket and its reassembly: the head is made here and the call returns when
        // the client has dealt with the packet, so tests can look at Log right after it. The
        // length has 16 bits, so a SNAC must stay below 65536 bytes.
        TFLAPHead head{0x2A, 2, 0, static_cast<uint16_t>(snac.size())};
        Client->DispatchFLAP(head, reinterpret_cast<const uint8_t*>(snac.data()));
    }

    // The order of these members matters: the loop keeps the clock's address, and the client is
    // built on the loop. Being destroyed in reverse, the client would go before the loop and the
    // loop before the clock.
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    std::unique_ptr<TICQClient> Client;
    // Sent packets and raised events share one list, which is what lets a row demand that an
    // acknowledgement goes out before or after its event.
    std::vector<std::string> Log;

private:
    int FListener = -1;
};

// A packet, the client's settings, and everything that must follow, in order.
struct TCase {
    // The constructor gives defaults to the last two settings, so that a row names them where they
    // matter.
    TCase(const char* name, std::string packet, std::vector<std::string> expected,
          bool plaintext = false, std::string awayMessage = "")
        : Name(name), Packet(std::move(packet)), Expected(std::move(expected)),
          Plaintext(plaintext), AwayMessage(std::move(awayMessage)) {}
    const char* Name;
    std::string Packet;
    // An empty list is a demand too: the packet must raise nothing and send nothing.
    std::vector<std::string> Expected;
    bool Plaintext;
    std::string AwayMessage;
};

// GoogleTest finds this by the argument's type and uses it to print a failed row by its name.
// Without it the raw bytes of the struct would be shown.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Test names from the table rows.
const auto CaseName = [](const auto& info) { return std::string(info.param.Name); };

// The fixture for the tables, joined with the parameter interface. The TEST_F tests further down
// use MessageReception itself and take no rows.
class MessageCases : public MessageReception, public ::testing::WithParamInterface<TCase> {};

// Both settings must be in place before the packet is fed, since it is handled within that call.
// The log is compared as a whole, so an additional event, a missing one or a changed order fails
// the row.
TEST_P(MessageCases, RaisesAndSends) {
    const TCase& c = GetParam();
    Client->ConvertToPlaintext = c.Plaintext;
    Client->AutoAwayMessage = c.AwayMessage;
    Feed(c.Packet);
    EXPECT_EQ(Log, c.Expected);
}

const std::string RTF = "{\\rtf1\\ansi Hi\\par}";
// The \par becomes a line break of carriage return and line feed, and the control words are gone.
const std::string RTFPlain = "Hi\r\n";

// The outer search reads the warning level and TLV count as one TLV, so each
// extra TLV before TLV 5 costs one of its six attempts.
std::string WithTLVsBefore5(int junk) {
    // With 4 extra TLVs the attempts are the four zero bytes, the four extras and then TLV 5 as
    // the sixth. With 5 extras it would be the seventh.
    TBytes b = MsgHead(2).H("00 00 00 00");
    for (int i = 0; i < junk; ++i) b.TLV(0x99, "x");
    return b.Raw(Rendezvous(Extension(1, TBytes().ZText("found"))));
}

// Inside TLV 5, six TLVs may stand before TLV 0x2711.
std::string WithTLVsBefore2711(int junk) {
    // With junk 5 the TLV 0x2711 is the sixth inside TLV 5, with junk 6 the seventh. The rows
    // expect the message to be found in both cases.
    TBytes inner;
    for (int i = 0; i < junk; ++i) inner.TLV(0x0A, "x");
    return MsgHead(2)
        .H("00 00 00 00")
        .Raw(Rendezvous(inner.Raw(Extension(1, TBytes().ZText("found")))));
}

// Calls Ack while the globals are being set up, so it has to stay below Sender, Cookie and
// Accepted: within a file they are initialised in the order they are written.
const std::string FoundAck = Ack(1, Accepted);

// In CountTooSmall the count is 3 while four TLVs follow, so the fourth, of type 3, stands where
// the message is looked for and nothing is raised. In FragmentShorterThanCharset the TLV holds 11
// bytes whose second fragment claims a length of 2, less than the 4 that Plain counts before a
// text. RichTextNeverConverted turns the conversion on and still expects the markup back.
INSTANTIATE_TEST_SUITE_P(
    Channel1, MessageCases,
    ::testing::Values(
        TCase{"CountZero", Plain("hello"), {"|OnMessageRecv|hello|42"}},
        TCase{"CountedTLVsSkipped", Plain("hello", UserInfo, 4), {"|OnMessageRecv|hello|42"}},
        TCase{"OtherTLVAfterBlock", Plain("hello", "", 0, 3), {}},
        TCase{"CountTooSmall", Plain("hello", UserInfo, 3), {}}, TCase{"EmptyText", Plain(""), {}},
        // A fragment length that does not even cover the character set.
        TCase{"FragmentShorterThanCharset",
              MsgHead(1).H("00 00 00 00 00 02 00 0B 05 01 00 01 01 01 01 00 02 00 00"),
              {}},
        TCase{"RichTextNeverConverted", Plain(RTF), {"|OnMessageRecv|" + RTF + "|42"}, true}),
    CaseName);

// A plain text of channel 1 with its character-set word.
std::string Labelled(uint16_t charset, const std::string& bytes) {
    // The label 2 stands for big-endian UTF-16: 04 1F is one letter, and in 00 61 00 the odd byte
    // left after "a" shows as U+FFFD. Under other labels, bytes that are valid UTF-8 are read as
    // such and the rest in the code page, so CF F0 under label 0xFFFF gives two Cyrillic letters.
    return Plain(bytes, "", 0, 2, charset);
}

// A channel-2 plain text followed by the colours and a capability string.
std::string AdvancedWithCapability(const std::string& bytes, const std::string& capability) {
    // The capability settles how the bytes are read. With the UTF-8 one, D0 9F CF gives one letter
    // and a U+FFFD for the stray CF; with another, CF F0 is read in the code page as two letters.
    return Advanced(1, TBytes().ZText(bytes).H("00 00 00 00 FF FF FF 00").DWordText(capability));
}

const std::string Utf8Cap(Utf8Capability);

// Texts in every form the network's clients write them, read by their label
// (code page Windows-1251).
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageCases,
    ::testing::Values(
        TCase{"Ucs2Cyrillic", Labelled(2, Hex("04 1F 04 40 04 38 04 32 04 35 04 42")),
              {"|OnMessageRecv|Привет|42"}},
        TCase{"Ucs2SurrogatePair", Labelled(2, Hex("D8 3D DE 00 00 20 4F 60 59 7D")),
              {"|OnMessageRecv|😀 你好|42"}},
        TCase{"Ucs2LoneSurrogate", Labelled(2, Hex("00 61 DE 00 00 62 D8 3D")),
              {"|OnMessageRecv|a\uFFFDb\uFFFD|42"}},
        TCase{"Ucs2OddLength", Labelled(2, Hex("00 61 00")), {"|OnMessageRecv|a\uFFFD|42"}},
        TCase{"Ucs2Markup", Labelled(2, Utf8ToUtf16BE("<HTML><BODY>1 &lt; 2</BODY></HTML>")),
              {"|OnMessageRecv|1 < 2|42"}},
        TCase{"AsciiLabel", Labelled(0, "hello"), {"|OnMessageRecv|hello|42"}},
        TCase{"CodePageUnderAsciiLabel", Labelled(0, Hex("CF F0 E8 E2 E5 F2")),
              {"|OnMessageRecv|Привет|42"}},
        TCase{"CodePageLabel", Labelled(3, Hex("CF F0 E8 E2 E5 F2")), {"|OnMessageRecv|Привет|42"}},
        TCase{"Utf8UnderAsciiLabel", Labelled(0, "Grüße, café"), {"|OnMessageRecv|Grüße, café|42"}},
        TCase{"Utf8UnderCodePageLabel", Labelled(3, "😀 你好"), {"|OnMessageRecv|😀 你好|42"}},
        TCase{"UnknownLabel", Labelled(0xFFFF, Hex("CF F0")), {"|OnMessageRecv|Пр|42"}},
        // With the time it was sent after it: kept for us while we were away.
        TCase{"KeptWhileAway",
              Labelled(2, Hex("D8 3D DE 00")) + TBytes().TLV(0x16, Hex("5F 00 00 00")).S,
              {"|OnOfflineMsgRecv|😀|42"}},
        TCase{"TimeInsideUserInfoIsNotKept",
              Plain(Utf8ToUtf16BE("x"), TBytes().TLV(0x16, Hex("5F 00 00 00")), 1, 2, 2),
              {"|OnMessageRecv|x|42"}},
        TCase{"MarkupOnChannel1", Labelled(0, "<HTML><BODY>Hello<BR>&quot;you&quot;</BODY></HTML>"),
              {"|OnMessageRecv|Hello\r\n\"you\"|42"}},
        TCase{"BareLessThanKept", Labelled(0, "a <b & c"), {"|OnMessageRecv|a <b & c|42"}},
        TCase{"Channel2Utf8Capability", AdvancedWithCapability("😀 你好", Utf8Cap),
              {Ack(1, Accepted), "|OnMessageRecv|😀 你好|42"}},
        // With the capability even bytes that read as Windows-1251 are UTF-8,
        // and what is broken in them shows as U+FFFD.
        TCase{"Channel2CapabilityBrokenUtf8", AdvancedWithCapability(Hex("D0 9F CF"), Utf8Cap),
              {Ack(1, Accepted), "|OnMessageRecv|П\uFFFD|42"}},
        TCase{"Channel2NoCapabilityCodePage",
              AdvancedWithCapability(Hex("CF F0"), "{97B12751-243C-4334-AD22-D6ABF73F1492}"),
              {Ack(1, Accepted), "|OnMessageRecv|Пр|42"}},
        TCase{"Channel2NoCapabilityUtf8", Advanced(1, "Grüße"),
              {Ack(1, Accepted), "|OnMessageRecv|Grüße|42"}},
        TCase{"Channel2MarkupThenRichText", Advanced(1, "<html>x</html>"),
              {Ack(1, Accepted), "|OnMessageRecv|x|42"}, true},
        TCase{"Channel2ContactsNicknames",
              Plugin("Contacts", "2\xFE" "111\xFE\xC0\xED\xFF\xFE" "222\xFE" "Bob\xFE"),
              {"|OnContactListRecv|42|111=Аня,222=Bob", Ack(0x1A, Accepted)}},
        TCase{"Channel4Utf8", Service(1, "Привет"), {"|OnMessageRecv|Привет|42"}},
        TCase{"Channel4CodePage", Service(1, Hex("CF F0")), {"|OnMessageRecv|Пр|42"}}),
    CaseName);

// The order differs by type: a plain text or a URL is acknowledged before its event, contacts
// after theirs, and a file request raises its event without an acknowledgement. In the URL row the
// first FE splits the text, while the second stays in the address and becomes the letter it stands
// for in Windows-1251, D1 8E in UTF-8. The sequence 65504 of a file request is FF E0 from the
// extension block, read big-endian. In TruncatedExtension TLV 5 claims 64 bytes and 30 follow.
INSTANTIATE_TEST_SUITE_P(
    Channel2, MessageCases,
    ::testing::Values(
        // The acknowledgement goes out before the message is reported.
        TCase{"PlainText", Advanced(1, "hello"), {Ack(1, Accepted), "|OnMessageRecv|hello|42"}},
        TCase{"AfterUserInfo",
              Advanced(1, TBytes().ZText("hi"), UserInfo, 4),
              {Ack(1, Accepted), "|OnMessageRecv|hi|42"}},
        TCase{"EmptyTextAcknowledgedOnly", Advanced(1, ""), {Ack(1, Accepted)}},
        TCase{"RichTextKept",
              Advanced(1, RTF.c_str()),
              {Ack(1, Accepted), "|OnMessageRecv|" + RTF + "|42"}},
        TCase{"RichTextConverted",
              Advanced(1, RTF.c_str()),
              {Ack(1, Accepted), "|OnMessageRecv|" + RTFPlain + "|42"},
              true},
        TCase{"URL",
              Advanced(4, "Zorvel\xFEhttp://z/\xFEx"),
              {Ack(4, Accepted), "|OnURLRecv|Zorvel|http://z/\xD1\x8Ex|42"}},
        TCase{"URLNeverConverted",
              Advanced(4, RTF.c_str()),
              {Ack(4, Accepted), "|OnURLRecv||" + RTF + "|42"},
              true},
        TCase{"URLWithoutSeparator",
              Advanced(4, "http://z/"),
              {Ack(4, Accepted), "|OnURLRecv||http://z/|42"}},
        TCase{"OtherTypeAcknowledgedOnly", Advanced(6, "auth?"), {Ack(6, Accepted)}},
        TCase{"AwayRequest", Advanced(0xE8, ""), {Ack(0xE8, TBytes().ZText("out"))}, false, "out"},
        TCase{"AwayRequestEmptyAnswer", Advanced(0xE8, ""), {Ack(0xE8, Hex("00 00"))}},
        TCase{"AwayRequestOtherStatus",
              Advanced(0xEC, ""),
              {Ack(0xEC, TBytes().ZText("out"))},
              false,
              "out"},
        TCase{"FileRequest",
              Advanced(3, TBytes().ZText("photos").H("00 00 00 00").ZText("a.jpg").LE(70000, 4)),
              {"|OnFTRequest|server|287454020|21862|42|photos|a.jpg|70000|65504|0"}},
        TCase{"Contacts",
              Plugin("Contacts", "2\xFE"
                                 "111\xFE"
                                 "Ann\xFE"
                                 "222\xFE"
                                 "Bob\xFE"),
              {"|OnContactListRecv|42|111=Ann,222=Bob", Ack(0x1A, Accepted)}},
        TCase{"RequestForContacts",
              Plugin("Request For Contacts", "please"),
              {"|OnContactListRequest|42|please", Ack(0x1A, Accepted)}},
        TCase{"PluginNameIsExact",
              Plugin("contacts", "1\xFE"
                                 "111\xFE"
                                 "Ann\xFE"),
              {Ack(0x1A, Accepted)}},
        TCase{"RequestKindCancel",
              MsgHead(2).H("00 00 00 00").Raw(Rendezvous(Extension(1, TBytes().ZText("x")), 1)),
              {}},
        TCase{"WrongMarker",
              MsgHead(2).H("00 00 00 00").Raw(Rendezvous(TBytes().TLV(0x2711, Hex("1C 00")))),
              {}},
        TCase{"TLV5AtSixthAttempt", WithTLVsBefore5(4), {FoundAck, "|OnMessageRecv|found|42"}},
        // Past the searches' attempts, the TLV layout still leads to the message.
        TCase{"TLV5AtSeventhAttempt", WithTLVsBefore5(5), {FoundAck, "|OnMessageRecv|found|42"}},
        TCase{"Extension2711AtSixthAttempt",
              WithTLVsBefore2711(5),
              {FoundAck, "|OnMessageRecv|found|42"}},
        TCase{"Extension2711AtSeventhAttempt",
              WithTLVsBefore2711(6),
              {FoundAck, "|OnMessageRecv|found|42"}},
        // User information the search cannot step over: it runs out, or stops
        // at the user information's TLV 5, read as a cancel or as a request.
        TCase{"AfterShortUserInfo",
              Advanced(1, TBytes().ZText("hi"), ShortUserInfo, 3),
              {Ack(1, Accepted), "|OnMessageRecv|hi|42"}},
        TCase{"AfterLongUserInfo",
              Advanced(1, TBytes().ZText("hi"), LongUserInfo(MemberSince), 6),
              {Ack(1, Accepted), "|OnMessageRecv|hi|42"}},
        TCase{"AfterLongUserInfoReadAsRequest",
              Advanced(1, TBytes().ZText("hi"), LongUserInfo(EarlyMemberSince), 6),
              {Ack(1, Accepted), "|OnMessageRecv|hi|42"}},
        TCase{"FileRequestAfterLongUserInfo",
              Advanced(3, TBytes().ZText("photos").H("00 00 00 00").ZText("a.jpg").LE(70000, 4),
                       LongUserInfo(MemberSince), 6),
              {"|OnFTRequest|server|287454020|21862|42|photos|a.jpg|70000|65504|0"}},
        TCase{"CancelAfterShortUserInfo",
              MsgHead(2)
                  .H("00 00 00 03")
                  .Raw(ShortUserInfo)
                  .Raw(Rendezvous(Extension(1, TBytes().ZText("x")), 1)),
              {}},
        // A TLV 5 inside the counted user information is not the message.
        TCase{"TLV5CountedAsUserInfo",
              MsgHead(2).H("00 00 00 01").Raw(Rendezvous(Extension(1, TBytes().ZText("x")))),
              {}},
        // Cut right after TLV 0x2711's header: the block reads as zeros.
        TCase{"TruncatedExtension",
              MsgHead(2).H("00 00 00 00 00 05 00 40 00 00").Raw(Cookie).Zeros(16).H("27 11 00 30"),
              {}}),
    CaseName);

// BlockAtFifthAttempt has four TLVs before the 00 05, one of them with a value byte, 09, to step
// over. One TLV more makes it the sixth, and here, unlike on channel 2, the message is then not
// found. FlagsInKind shows that the kind is compared as a whole word: 0x0101 is not taken as 1.
// SMSReply expects time before text, although the XML has them the other way round, and elements
// that are absent come out empty.
INSTANTIATE_TEST_SUITE_P(
    Channel4, MessageCases,
    ::testing::Values(
        TCase{"PlainText", Service(1, "hello"), {"|OnMessageRecv|hello|42"}},
        TCase{"RichTextConverted", Service(1, RTF), {"|OnMessageRecv|" + RTFPlain + "|42"}, true},
        TCase{"RichTextKept", Service(1, RTF), {"|OnMessageRecv|" + RTF + "|42"}},
        TCase{"URL",
              Service(4, "a\xFE"
                         "b"),
              {"|OnURLRecv|a|b|42"}},
        TCase{"FlagsInKind", Service(0x0101, "hello"), {}},
        TCase{"AuthorizationRequestKind", Service(6, "let me"), {}},
        TCase{"EmptyText", Service(1, ""), {}},
        // A lone 5 is taken as the start of 40 bytes before the block.
        TCase{"LeadByteFive",
              Service(1, "hi", "", Hex("05") + std::string(40, '\0')),
              {"|OnMessageRecv|hi|42"}},
        TCase{"BlockAtFifthAttempt",
              Service(1, "hi", "",
                      Hex("00 00 00 00 01 01 00 01 09 02 02 00 00 03 03 00 00 00 05 00 00")),
              {"|OnMessageRecv|hi|42"}},
        TCase{
            "BlockAtSixthAttempt",
            Service(1, "hi", "",
                    Hex("00 00 00 00 01 01 00 00 02 02 00 00 03 03 00 00 04 04 00 00 00 05 00 00")),
            {}},
        TCase{"AfterUserInfo", ServiceTLV(1, "hi", UserInfo, 4), {"|OnMessageRecv|hi|42"}},
        TCase{
            "AfterShortUserInfo", ServiceTLV(1, "hi", ShortUserInfo, 3), {"|OnMessageRecv|hi|42"}},
        TCase{"AfterLongUserInfo",
              ServiceTLV(4,
                         "a\xFE"
                         "b",
                         LongUserInfo(MemberSince), 6),
              {"|OnURLRecv|a|b|42"}},
        TCase{"SMSReply",
              SMS("ICQSMS", "<sms_message><source>ICQ</source><sender>+7900</sender>"
                            "<text>\xD0\x94\xD0\xB0!</text><time>Mon, 1 Jan</time></sms_message>"),
              {"|OnSMSReply|ICQ|+7900|Mon, 1 Jan|\xD0\x94\xD0\xB0!"}},
        TCase{"SMSReplyWithoutElements", SMS("ICQSMS", "<x/>"), {"|OnSMSReply||||"}},
        TCase{"SMSPluginNameIsExact", SMS("ICQSMS ", "<text>x</text>"), {}},
        TCase{"OtherChannel", MsgHead(3).H("00 00 00 00"), {}}),
    CaseName);

// The id 4660 is the 12 34 of the cookie. For an away message the event's status is not the status
// byte of the packet, which is 0, but the message type: 232 is 0xE8. Status 1 of a plain message
// and status 2 of an away reply raise nothing.
INSTANTIATE_TEST_SUITE_P(
    Acknowledgement, MessageCases,
    ::testing::Values(
        // An accepted message carries no text: none is read, whatever follows.
        TCase{"Accepted", MsgAck(1, 0, "ignored"), {"|OnAdvancedMsgAck|42|4660|0|"}},
        TCase{"Away", MsgAck(1, 4, "back at 5"), {"|OnAdvancedMsgAck|42|4660|4|back at 5"}},
        TCase{"Occupied", MsgAck(1, 9, "busy"), {"|OnAdvancedMsgAck|42|4660|9|busy"}},
        TCase{"DoNotDisturb", MsgAck(1, 10, "no"), {"|OnAdvancedMsgAck|42|4660|10|no"}},
        TCase{"NotAvailable", MsgAck(1, 14, "gone"), {"|OnAdvancedMsgAck|42|4660|14|gone"}},
        TCase{"OtherStatusIgnored", MsgAck(1, 1, "x"), {}},
        TCase{"AwayMessageReply",
              MsgAck(0xE8, 0, "on holiday"),
              {"|OnAutoMsgResponse|42|4660|232|on holiday"}},
        TCase{"AwayMessageReplyOtherStatusIgnored", MsgAck(0xE8, 2, "x"), {}}),
    CaseName);

// The acknowledgement takes the next sequence number, one per message.
// The client's own code page reads what is neither UTF-16 nor UTF-8; the
// away message goes back in it when it fits, and as UTF-8 when it does not.
TEST_F(MessageReception, ClientCodePageReadsAndWrites) {
    // Takes precedence over the default Windows-1251 from SetUp, in which the same bytes would be
    // other letters.
    Client->CodePage = "KOI8-R";
    Feed(Labelled(0, Hex("F0 D2 C9 D7 C5 D4")));
    // Labelled as UTF-16, so the client's code page must have no say in it.
    Feed(Labelled(2, Hex("04 1F")));
    EXPECT_EQ(Log, (std::vector<std::string>{"|OnMessageRecv|Привет|42", "|OnMessageRecv|П|42"}));
    Log.clear();
    Client->AutoAwayMessage = "Нет";
    Feed(Advanced(0xE8, ""));
    // KOI8-R has no such character, so the answer is expected in UTF-8; the word before it fits
    // and goes out as EE C5 D4.
    Client->AutoAwayMessage = "😀";
    Feed(Advanced(0xE8, ""));
    EXPECT_EQ(Log, (std::vector<std::string>{Ack(0xE8, TBytes().ZText(Hex("EE C5 D4"))),
                                             Ack(0xE8, TBytes().ZText("😀"))}));
}

// Replaces the handler from SetUp, which blanks the sequence number, with one that logs just that
// number.
TEST_F(MessageReception, AcknowledgementUsesNextSequenceNumber) {
    const uint16_t seq = Client->Seq();
    Client->OnPktParse = [&](TObject*, const void* Buffer, uint32_t Len, bool Incoming) {
        ASSERT_FALSE(Incoming);
        ASSERT_GE(Len, 4u);
        auto* p = static_cast<const uint8_t*>(Buffer);
        // The sequence number is in bytes 2 and 3 of the packet's head, high byte first.
        Log.push_back(std::to_string(p[2] << 8 | p[3]));
    };
    Feed(Advanced(1, "a"));
    Feed(Advanced(1, "b"));
    // The first acknowledgement carries the number Seq() gave before it, so Seq() tells the next
    // one to be used. The counter starts at random, and the casts keep the expected values within
    // 16 bits: 65535 is followed by 0.
    EXPECT_EQ(Log,
              (std::vector<std::string>{std::to_string(seq), "|OnMessageRecv|a|42",
                                        std::to_string(uint16_t(seq + 1)), "|OnMessageRecv|b|42"}));
    EXPECT_EQ(Client->Seq(), uint16_t(seq + 2));
}

// An away message too long for one packet is not sent cut short.
TEST_F(MessageReception, AwayMessageTooLongIsRefused) {
    Client->AutoAwayMessage = std::string(8200, 'z');
    const uint16_t seq = Client->Seq();
    Feed(Advanced(0xE8, ""));
    // One error and no packet, and also no event for the request itself.
    EXPECT_EQ(Log, (std::vector<std::string>{
                       "|OnError|1|Message acknowledgement does not fit in a packet"}));
    // The message must be refused before a number is taken for it; a number used up without a
    // packet would leave a gap in the sequence the server sees.
    EXPECT_EQ(Client->Seq(), seq);
}

// --- Handlers that end the client ------------------------------------------------

TEST_F(MessageReception, ClientDestroyedByContactsHandlerSendsNothing) {
    // Contacts are reported before they are acknowledged, so here the client is gone when its
    // acknowledgement would be due. After raising an event the client has to find out whether it
    // still exists before it touches its own members or sends.
    Client->OnContactListRecv = [this](TObject*, const std::string&, std::unique_ptr<TStringList>) {
        Log.push_back("destroy");
        // Must be the last step: the handler is held by the client and may be destroyed along with
        // it, and this captured pointer with the handler.
        Client.reset();
    };
    Feed(Plugin("Contacts", "1\xFE"
                            "111\xFE"
                            "Ann\xFE"));
    EXPECT_EQ(Log, std::vector<std::string>{"destroy"});
}

// The opposite order: a plain text is acknowledged first, and the client is destroyed from within
// that sending. The handlers set by Record would log the message if it were still raised.
TEST_F(MessageReception, ClientDestroyedByAcknowledgementDumpRaisesNoMessage) {
    Client->OnPktParse = [this](TObject*, const void*, uint32_t, bool) {
        Log.push_back("destroy");
        Client.reset();
    };
    Feed(Advanced(1, "hello"));
    EXPECT_EQ(Log, std::vector<std::string>{"destroy"});
}

// Two ways of ending the client in one handler: the log-off closes the session while a packet of
// it is still being handled, and the reset then frees the object. Getting back out of Feed without
// touching freed memory is the real check.
TEST_F(MessageReception, HandlerMayLogOffAndDestroy) {
    Client->OnMessageRecv = [this](TObject*, const std::string&, const std::string&) {
        Client->LogOff();
        Client.reset();
    };
    Feed(Plain("bye"));
    EXPECT_EQ(Client, nullptr);
}

// --- The text formats --------------------------------------------------------------

struct TContactsCase {
    const char* Name;
    std::string Text;
    // What the text must add, without the entry that is already in the list.
    std::vector<std::string> Lines;
};

class ContactsText : public ::testing::TestWithParam<TContactsCase> {};

TEST_P(ContactsText, Lines) {
    TStringList list;
    // Shows that parsing appends: an entry put in beforehand must still be there, and come first.
    list.Add("kept");
    ParseContactsText(GetParam().Text, list);
    std::vector<std::string> lines(list.begin(), list.end());
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), GetParam().Lines.begin(), GetParam().Lines.end());
    EXPECT_EQ(lines, expected);
}

// The first field is a count, then number and nickname alternate, and FE closes a field.
// CountNotTrusted says 1 and yields both pairs. EmptyFieldDropsPair holds the pairs ("", Ann),
// (111, "") and (222, Bob), of which the last alone is complete. In LastPairUnclosed, Bob has no
// FE after it and the pair is lost. The literals are split after \xFE because a hex escape takes
// in the digits and letters A to F that follow it.
INSTANTIATE_TEST_SUITE_P(Cases, ContactsText,
                         ::testing::Values(TContactsCase{"TwoContacts",
                                                         "2\xFE"
                                                         "111\xFE"
                                                         "Ann\xFE"
                                                         "222\xFE"
                                                         "Bob\xFE",
                                                         {"111=Ann", "222=Bob"}},
                                           TContactsCase{"LastPairUnclosed",
                                                         "2\xFE"
                                                         "111\xFE"
                                                         "Ann\xFE"
                                                         "222\xFE"
                                                         "Bob",
                                                         {"111=Ann"}},
                                           TContactsCase{"CountNotTrusted",
                                                         "1\xFE"
                                                         "111\xFE"
                                                         "Ann\xFE"
                                                         "222\xFE"
                                                         "Bob\xFE",
                                                         {"111=Ann", "222=Bob"}},
                                           TContactsCase{"EmptyFieldDropsPair",
                                                         "3\xFE\xFE"
                                                         "Ann\xFE"
                                                         "111\xFE\xFE"
                                                         "222\xFE"
                                                         "Bob\xFE",
                                                         {"222=Bob"}},
                                           TContactsCase{"NoSeparator", "111Ann", {}},
                                           TContactsCase{"SeparatorLast", "12\xFE", {}},
                                           TContactsCase{"SeparatorNextToLast",
                                                         "12\xFE"
                                                         "1",
                                                         {}},
                                           TContactsCase{"Empty", "", {}}),
                         CaseName);

// Without a separator the whole text is the address and the description stays empty. With two, the
// second belongs to the address: a, FE, b, FE, c gives "a" and the rest from b on.
TEST(URLRule, SplitsAtFirstSeparator) {
    struct {
        std::string Text, Description, URL;
    } cases[] = {
        {"Home\xFEhttp://h/", "Home", "http://h/"},
        {"http://h/", "", "http://h/"},
        {"\xFEhttp://h/", "", "http://h/"},
        {"a\xFE"
         "b\xFE"
         "c",
         "a",
         "b\xFE"
         "c"},
        {"Home\xFE", "Home", ""},
        {"", "", ""},
    };
    for (auto& c : cases) {
        // Filled beforehand, so that a result left unset shows: both must be overwritten, even
        // where the expected value is empty.
        std::string d = "old", u = "old";
        SplitURL(c.Text, d, u);
        EXPECT_EQ(d, c.Description) << ToHex(c.Text);
        EXPECT_EQ(u, c.URL) << ToHex(c.Text);
    }
}

} // namespace
} // namespace zorvel
