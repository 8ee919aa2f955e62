// SPDX-License-Identifier: MIT
// Replies of the information service (SNAC 0x15,3: offline messages and
// directory answers) and of the registration service (SNAC 0x17,5).
#include <memory>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/MessageText.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/HandlerReads.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/WireText.h"
#include "zorvel/protocol/RequestBuilders.h"
#include "zorvel/protocol/Tables.h"

namespace zorvel {

using detail::SkipBytes;

namespace {

// Data types of an information-service reply.
constexpr uint16_t MetaOfflineMsg = 0x0041;
constexpr uint16_t MetaOfflineEnd = 0x0042;
constexpr uint16_t MetaDirectory = 0x07DA;

// Reply subtypes of a directory reply.
enum : uint16_t {
    DirSMSRefused = 1,
    DirGeneralChanged = 100,
    DirMoreChanged = 120,
    DirAboutChanged = 130,
    DirSMSReport = 150,
    DirAuthChanged = 160,
    DirPasswordChanged = 170,
    DirUnregister = 180,
    DirGeneralInfo = 200,
    DirWorkInfo = 210,
    DirMoreInfo = 220,
    DirAboutInfo = 230,
    DirMoreEmails = 235,
    DirInterests = 240,
    DirBackground = 250,
    DirShortInfo = 260,
    DirSearchResult = 420,
    DirLastSearchResult = 430,
    DirSingleResult = 870,
};

constexpr uint8_t ResultSuccess = 0x0A;
constexpr uint8_t ResultBadPassword = 0x14;
// Background codes end below this; anything at or above it is not a list
// entry, and the reply is not trusted further.
constexpr uint16_t BackgroundCodeLimit = 8191;

constexpr uint16_t MsgKindText = 1;
constexpr uint16_t MsgKindURL = 4;

// Reads Count entries of a code and a text into "name=text" lines; false
// when a code at or above Limit ended the reply.
template <class TName>
bool ReadCodeLines(TPacketBuf& Packet, TStringList& List, TName Name, uint32_t Limit,
                   const std::string& CodePage) {
    // The count is a single byte, so one call adds at most 255 lines. Lines added before a refused
    // code stay in List, and the caller decides whether to use them.
    const uint32_t count = ReadBE(Packet, 1);
    for (uint32_t i = 0; i < count; ++i) {
        const auto code = static_cast<uint16_t>(ReadLE(Packet, 2));
        // The text behind a refused code is left unread, so after a false the packet no longer
        // stands at the start of a field. With a Limit of 8191, code 8190 is still taken and 8191
        // ends the list.
        if (code >= Limit) return false;
        List.Add(Name(code) + "=" + DecodeUnlabelled(ReadZText(Packet), CodePage));
    }
    return true;
}

} // namespace

// Unwraps the envelope shared by these replies and hands the rest of the packet on by data type.
// The envelope's TLV type is big-endian, while the data type inside it is little-endian. Replies
// with another TLV type or an unknown data type are dropped without an event.
void TICQClient::ParseMetaReply(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                                const TSNACHead& /*SNAC*/) {
    if (ReadBE(Packet, 2) != 1) return;
    SkipBytes(Packet, 8); // TLV length, chunk size, owner UIN
    switch (ReadLE(Packet, 2)) {
    case MetaOfflineMsg: ParseOfflineMsg(Packet); break;
    case MetaOfflineEnd: EndOfflineMsgs(); break;
    case MetaDirectory: ParseDirectoryReply(Packet); break;
    default: break;
    }
}

// Stores the sending time in Rare().OfflineSentAt before raising the event, so a handler can read
// it during the call. The next offline message overwrites it, and a message of a kind not handled
// here changes it too, though it raises nothing.
void TICQClient::ParseOfflineMsg(TPacketBuf& Packet) {
    SkipBytes(Packet, 2); // request sequence
    const std::string uin = NumToStr(ReadLE(Packet, 4));
    // When it was sent, as the server recorded it; read by OfflineSentAt.
    Rare().OfflineSentAt.Year = static_cast<uint16_t>(ReadLE(Packet, 2));
    Rare().OfflineSentAt.Month = static_cast<uint8_t>(ReadLE(Packet, 1));
    Rare().OfflineSentAt.Day = static_cast<uint8_t>(ReadLE(Packet, 1));
    Rare().OfflineSentAt.Hour = static_cast<uint8_t>(ReadLE(Packet, 1));
    Rare().OfflineSentAt.Minute = static_cast<uint8_t>(ReadLE(Packet, 1));
    // Type in the low byte, flags in the high one: a flagged message is
    // none of the kinds below.
    const auto kind = static_cast<uint16_t>(ReadLE(Packet, 2));
    // Offline texts carry no label: UTF-8 when they are valid UTF-8.
    const std::string bytes = ReadZText(Packet);
    if (kind == MsgKindText) {
        std::string text = ReceivedText(bytes, CodePage);
        if (ConvertToPlaintext) text = SanitizeUtf8(RTFToText(text));
        Raise(OnOfflineMsgRecv, text, uin);
    } else if (kind == MsgKindURL) {
        std::string description, url;
        // The split has to come before the decoding: the separator is the raw byte 0xFE, which
        // never occurs in valid UTF-8 and so could not be found in the decoded text. Each half is
        // then decoded by itself.
        SplitURL(ConvertToPlaintext ? RTFToText(bytes) : bytes, description, url);
        Raise(OnOfflineURLRecv, DecodeUnlabelled(description, CodePage),
              DecodeUnlabelled(url, CodePage), uin);
    }
}

void TICQClient::EndOfflineMsgs() {
    // The delete request is always numbered 2, as the first request of a session is.
    FMetaSeq = 2;
    const uint32_t uin = UIN;
    // The callback only fills the buffer; SendBuilt supplies both the buffer and the packet
    // sequence number. FMetaSeq is a separate number, set just above, and goes into the request
    // itself.
    SendBuilt("Request", [this, uin](TPacketBuf& Buf, uint16_t& Seq) {
        BuildDeleteOfflineMsgs(Buf, uin, FMetaSeq, Seq);
    });
}

// Reads the request sequence and the subtype, then leaves the packet at the result byte. The Parse
// methods called from here read that byte themselves, so it must not be consumed before the
// switch. The sequence matters only to the user info and short info replies, which look up the UIN
// they were asked for by it.
void TICQClient::ParseDirectoryReply(TPacketBuf& Packet) {
    const auto seq = static_cast<uint16_t>(ReadLE(Packet, 2));
    const auto subType = static_cast<uint16_t>(ReadLE(Packet, 2));
    // Each call takes one more byte from the packet, so a branch may call this only once; a second
    // call would return the byte after the result.
    auto result = [&Packet] { return static_cast<uint8_t>(ReadBE(Packet, 1)); };
    auto infoChanged = [&](TInfoType InfoType) {
        if (OnInfoChanged) Raise(OnInfoChanged, InfoType, result() == ResultSuccess);
    };

    switch (subType) {
    case DirSMSRefused: Raise(OnSMSRefused); break;
    case DirGeneralChanged: infoChanged(INFO_GENERAL); break;
    case DirMoreChanged: infoChanged(INFO_MORE); break;
    case DirAboutChanged: infoChanged(INFO_ABOUT); break;
    case DirPasswordChanged: infoChanged(INFO_PASSWORD); break;
    case DirSMSReport: ParseSMSReport(Packet); break;
    case DirAuthChanged: Raise(OnAuthorizationChangedOk); break;
    case DirUnregister:
        switch (result()) {
        case ResultSuccess:
            // A false from Raise means the client must not be used any further, so the method
            // leaves before SendBuilt would touch it.
            if (!Raise(OnUnregisterOk)) return;
            SendBuilt("Request", [](TPacketBuf& Buf, uint16_t& Seq) { BuildEmptyHello(Buf, Seq); });
            break;
        case ResultBadPassword: Raise(OnUnregisterBadPassword); break;
        default: break;
        }
        break;
    case DirGeneralInfo:
    case DirWorkInfo:
    case DirMoreInfo:
    case DirAboutInfo:
    case DirMoreEmails:
    case DirInterests:
    case DirBackground: ParseUserInfo(Packet, seq, subType); break;
    case DirShortInfo: ParseShortInfo(Packet, seq); break;
    case DirSearchResult:
    case DirLastSearchResult: ParseSearchResult(Packet, subType); break;
    case DirSingleResult:
        if (result() != ResultSuccess) {
            Raise(OnUserNotFound);
            break;
        }
        // This reply is read for its UIN alone. The texts are passed empty and status, gender and
        // age as 0; the true marks the last result, as DirLastSearchResult does in
        // ParseSearchResult.
        Raise(OnUserFound, NumToStr(ReadLE(Packet, 4)), std::string(), std::string(), std::string(),
              std::string(), uint16_t{0}, uint8_t{0}, uint8_t{0}, true, false);
        break;
    default: break;
    }
}

void TICQClient::ParseSMSReport(TPacketBuf& Packet) {
    if (ReadBE(Packet, 1) != ResultSuccess) return;
    SkipBytes(Packet, 12);
    // The length is a little-endian word in front of the XML, and exactly that many bytes are
    // requested. The comparison below is exact, so any value other than "Yes" is reported as not
    // deliverable.
    const std::string xml = ReadText(Packet, static_cast<uint16_t>(ReadLE(Packet, 2)));
    Raise(OnSMSAck, XMLTagValue("source", xml), XMLTagValue("network", xml),
          XMLTagValue("message_id", xml), XMLTagValue("deliverable", xml) == "Yes");
}

// Finds the UIN by the request's sequence, then reads the fields that belong to the subtype. The
// entry stays in FInfoRequests, so later replies with the same sequence still find it. A failed
// result raises no event, unlike in ParseShortInfo.
void TICQClient::ParseUserInfo(TPacketBuf& Packet, uint16_t RequestSeq, uint16_t SubType) {
    const std::string uin = FInfoRequests.Values(NumToStr(RequestSeq));
    if (ReadBE(Packet, 1) != ResultSuccess) return;
    // Each call moves the packet on by one text. Several reads must therefore not stand as
    // arguments of one Raise call: C++ leaves the order of evaluation open, and fields could
    // change places.
    auto text = [&] { return DecodeUnlabelled(ReadZText(Packet), CodePage); };

    switch (SubType) {
    case DirGeneralInfo: {
        // The texts in the order they travel; the arguments below keep it.
        std::string t[11];
        for (std::string& s : t) s = text();
        const std::string country = CountryName(static_cast<uint16_t>(ReadLE(Packet, 2)));
        const auto timeZone = static_cast<uint8_t>(ReadBE(Packet, 1));
        const bool publish = ReadBE(Packet, 1) == 1;
        Raise(OnUserGeneralInfo, uin, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
              t[10], country, timeZone, publish);
        break;
    }
    case DirWorkInfo: {
        std::string t[6];
        for (std::string& s : t) s = text();
        // The country code stands between the city-level texts and the company, so the texts
        // behind it cannot be read by the loop above.
        const std::string country = CountryName(static_cast<uint16_t>(ReadLE(Packet, 2)));
        const std::string company = text();
        const std::string department = text();
        const std::string position = text();
        const std::string occupation = OccupationName(static_cast<uint16_t>(ReadLE(Packet, 2)));
        const std::string homePage = text();
        Raise(OnUserWorkInfo, uin, t[0], t[1], t[2], t[3], t[4], t[5], country, company, department,
              position, occupation, homePage);
        break;
    }
    case DirMoreInfo: {
        const auto age = static_cast<uint16_t>(ReadLE(Packet, 2));
        const auto gender = static_cast<uint8_t>(ReadBE(Packet, 1));
        const std::string homePage = text();
        const auto year = static_cast<uint16_t>(ReadLE(Packet, 2));
        const auto month = static_cast<uint16_t>(ReadBE(Packet, 1));
        const auto day = static_cast<uint16_t>(ReadBE(Packet, 1));
        std::string lang[3];
        for (std::string& s : lang) s = LanguageName(static_cast<uint8_t>(ReadBE(Packet, 1)));
        Raise(OnUserInfoMore, uin, age, gender, homePage, year, month, day, lang[0], lang[1],
              lang[2]);
        break;
    }
    case DirAboutInfo: Raise(OnUserInfoAbout, uin, text()); break;
    case DirMoreEmails: {
        auto emails = std::make_unique<TStringList>();
        const uint32_t count = ReadBE(Packet, 1);
        for (uint32_t i = 0; i < count; ++i) {
            SkipBytes(Packet, 1); // publish flag
            emails->Add(text());
        }
        Raise(OnUserInfoMoreEmails, uin, std::move(emails));
        break;
    }
    case DirInterests: {
        auto interests = std::make_unique<TStringList>();
        // The limit of 0x10000 lies above every 16-bit code, so this call cannot return false and
        // its result is not needed.
        ReadCodeLines(Packet, *interests, InterestName, 0x10000, CodePage);
        Raise(OnUserInfoInterests, uin, std::move(interests));
        break;
    }
    case DirBackground: {
        auto pasts = std::make_unique<TStringList>();
        auto affiliations = std::make_unique<TStringList>();
        // The second list starts where the first one ends, so a refused code in the first leaves
        // no known place to read on from. Either refusal drops the whole event, and the
        // unique_ptrs free the partly filled lists.
        if (!ReadCodeLines(Packet, *pasts, PastName, BackgroundCodeLimit, CodePage)) return;
        if (!ReadCodeLines(Packet, *affiliations, AffiliationName, BackgroundCodeLimit, CodePage)) return;
        Raise(OnUserInfoBackground, uin, std::move(pasts), std::move(affiliations));
        break;
    }
    default: break;
    }
}

void TICQClient::ParseShortInfo(TPacketBuf& Packet, uint16_t RequestSeq) {
    std::string uin;
    // The request is answered once, so its line is removed before the result is checked, and a
    // failed reply clears it as well. Without a matching line uin stays empty, and the event is
    // still raised.
    const int line = FShortInfoRequests.IndexOfName(NumToStr(RequestSeq));
    if (line >= 0) {
        uin = FShortInfoRequests.Values(NumToStr(RequestSeq));
        FShortInfoRequests.Delete(line);
    }
    if (ReadBE(Packet, 1) != ResultSuccess) {
        Raise(OnUserInfoShort, uin, std::string(), std::string(), std::string(), std::string(),
              false, false);
        return;
    }
    const std::string nick = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string first = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string last = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string email = DecodeUnlabelled(ReadZText(Packet), CodePage);
    // Only the value 1 means that no authorization is needed; 0 or any other value gives true.
    // ParseSearchResult tests its byte for 0 instead, so a 2 would give true here and false there.
    const bool authRequired = ReadBE(Packet, 1) != 1;
    Raise(OnUserInfoShort, uin, nick, first, last, email, true, authRequired);
}

// Handles one found user per reply; the subtype tells the handler whether more will follow, as
// only DirLastSearchResult passes true for the last result. A failed result raises OnUserNotFound
// instead.
void TICQClient::ParseSearchResult(TPacketBuf& Packet, uint16_t SubType) {
    if (ReadBE(Packet, 1) != ResultSuccess) {
        Raise(OnUserNotFound);
        return;
    }
    SkipBytes(Packet, 2); // record length
    const std::string uin = NumToStr(ReadLE(Packet, 4));
    const std::string nick = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string first = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string last = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const std::string email = DecodeUnlabelled(ReadZText(Packet), CodePage);
    const bool authorize = ReadBE(Packet, 1) == 0;
    const auto status = static_cast<uint16_t>(ReadLE(Packet, 2));
    const auto gender = static_cast<uint8_t>(ReadBE(Packet, 1));
    const auto age = static_cast<uint8_t>(ReadBE(Packet, 1));
    Raise(OnUserFound, uin, nick, first, last, email, status, gender, age,
          SubType == DirLastSearchResult, authorize);
}

void TICQClient::ParseNewUINReply(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                                  const TSNACHead& /*SNAC*/) {
    if (ReadBE(Packet, 2) != 1) return;
    // The new UIN is read at a fixed offset, 44 bytes behind the TLV type, and is little-endian.
    SkipBytes(Packet, 44);
    Raise(OnNewUINRegistered, NumToStr(ReadLE(Packet, 4)));
}

} // namespace zorvel
