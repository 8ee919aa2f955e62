// SPDX-License-Identifier: MIT
#include "EventPrinter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <array>
#include <optional>
#include <type_traits>

#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/Charset.h"

namespace zorvel::cli {

namespace {

// One JSON value per parameter type. The library's texts are UTF-8 already;
// a field that holds other bytes (a name no client wrote) shows U+FFFD for
// them, where JSON could not carry them at all.
TJson Value(const std::string& s) {
    return SanitizeUtf8(s);
}
TJson Value(bool b) {
    return b;
}
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) TJson Value(T n) {
    return n;
}
template <typename T>
requires std::is_enum_v<T> TJson Value(T e) {
    return static_cast<std::underlying_type_t<T>>(e);
}

TJson Value(const TStrings& list) {
    TJson array = TJson::array();
    for (const std::string& line : list) array.push_back(Value(line));
    return array;
}

TJson Value(const TServerListItem& item) {
    return {{"UIN", item.UIN},           {"Nick", Value(item.Nick)},
            {"ItemType", item.ItemType}, {"ItemID", item.ItemID},
            {"GroupID", item.GroupID},   {"GroupName", Value(item.GroupName)},
            {"AwaitingAuth", item.AwaitingAuth}};
}
TJson Value(const TServerList& list) {
    TJson array = TJson::array();
    for (const TServerListItem& item : list) array.push_back(Value(item));
    return array;
}

TJson Value(const TFTRequestRec& r) {
    return {{"ViaServer", r.ViaServer},
            {"Cookie1", r.Cookie1},
            {"Cookie2", r.Cookie2},
            {"UIN", r.UIN},
            {"Description", Value(r.Description)},
            {"FileName", Value(r.FileName)},
            {"FileSize", r.FileSize},
            {"Sequence", r.Sequence},
            {"Port", r.Port}};
}

// Lists handed over with the event; printing is all this client does with them.
template <typename T> TJson Value(const std::unique_ptr<T>& p) {
    return p ? Value(*p) : TJson::array();
}

std::string Hex(const uint8_t* p, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// ISO 8601 in UTC with milliseconds, as 2026-12-25T06:30:00.123Z, of a time
// in milliseconds since 1970.
std::string Iso8601(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

// A contacts message's list: "UIN=Nick" entries as records, so that the UIN
// reads as a number like every other.
TJson ContactRecords(const std::unique_ptr<TStringList>& list) {
    TJson array = TJson::array();
    if (!list) return array;
    for (const std::string& entry : *list) {
        const size_t eq = entry.find('=');
        array.push_back({{"UIN", Value(entry.substr(0, eq))},
                         {"Nick", Value(eq == std::string::npos ? std::string() : entry.substr(eq + 1))}});
    }
    return array;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// An SMS gateway dates its replies as mail does ("Wed, 19 Jun 2002 08:42:14
// GMT", or with a "+0200" offset): that time in the form of every other time
// of the output. Anything else stays the gateway's text.
std::string SMSTime(const std::string& text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const size_t comma = text.find(',');
    const std::string rest = comma == std::string::npos ? text : text.substr(comma + 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    char month[4] = {}, zone[6] = {};
    if (std::sscanf(rest.c_str(), " %2d %3s %4d %2d:%2d:%2d %5s %n", &day, month, &year, &hour,
                    &minute, &second, zone, &used) != 7 ||
        static_cast<size_t>(used) != rest.size())
        return text;
    unsigned m = 0;
    while (m < 12 && std::strcmp(months[m], month) != 0) ++m;
    int offset = 0; // minutes east of UTC
    const std::string z = zone;
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') &&
        z.find_first_not_of("0123456789", 1) == std::string::npos) {
        offset = (std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(3, 2))) * (z[0] == '-' ? -1 : 1);
    } else if (z != "GMT" && z != "UT" && z != "UTC") {
        return text;
    }
    if (m == 12 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60)
        return text;
    const int64_t seconds = DaysFromCivil(year, m + 1, static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offset * 60;
    return Iso8601(seconds * 1000);
}

// Assigns to event a handler that prints it under name, its parameters under
// keys, one key per parameter.
template <unsigned Index, typename... Args, typename... Keys>
void Hook(const TEventPrinter* out, TEventSlot<TEvent<void(TObject*, Args...)>, Index>& event,
          const char* name,
          Keys... keys) {
    static_assert(sizeof...(Keys) == sizeof...(Args), "one key per parameter");
    std::array<const char*, sizeof...(Keys)> names = {keys...};
    event = [out, name, names](TObject*, Args... args) {
        TJson j;
        j["event"] = name;
        size_t i = 0;
        ((j[names[i++]] = Value(args)), ...);
        (void)names, (void)i; // events without parameters use neither
        out->Emit(j);
    };
}

} // namespace

void EmitLine(std::FILE* out, const TJson& j) {
    // Replacing bad UTF-8 rather than throwing: what the network sends must
    // never take the client down.
    std::string line = j.dump(-1, ' ', false, TJson::error_handler_t::replace);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

std::string MaskedPacketHex(const void* buffer, uint32_t len, bool incoming) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::string hex = Hex(bytes, len);
    // The channel-1 login request (version, then TLVs) carries the hidden
    // password in TLV 2; the challenge answer, SNAC(0x17,2), the hash that
    // the server's key makes of it in TLV 0x25.
    if (incoming || len < 10 || bytes[0] != 0x2A) return hex;
    size_t pos = 10;
    uint16_t secret = 2;
    if (bytes[1] == 2) {
        if (len < 16 || bytes[6] != 0 || bytes[7] != 0x17 || bytes[8] != 0 || bytes[9] != 2)
            return hex;
        pos = 16;
        secret = 0x25;
    } else if (bytes[1] != 1) {
        return hex;
    }
    while (pos + 4 <= len) {
        uint16_t type = static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
        size_t tlvLen = static_cast<size_t>(bytes[pos + 2] << 8 | bytes[pos + 3]);
        size_t start = pos + 4;
        size_t end = std::min<size_t>(start + tlvLen, len);
        if (type == secret)
            for (size_t i = start; i < end; ++i) hex.replace(i * 2, 2, "**");
        pos = start + tlvLen;
    }
    return hex;
}

namespace {

// A UIN read from digits, or nothing for a text that is no UIN.
std::optional<uint32_t> UINOf(const std::string& s) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::strtoull(s.c_str(), nullptr, 10);
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool NamesAUIN(const std::string& key) {
    return key.size() >= 3 && key.compare(key.size() - 3, 3, "UIN") == 0;
}

// The library hands most UINs over as their digits: a reader gets every UIN
// as a number, under "UIN" (or a key ending in it) at any depth, records in
// lists included. A text that is no UIN stays the text it was.
void NumberUINs(TJson& j) {
    if (j.is_array()) {
        for (TJson& item : j) NumberUINs(item);
        return;
    }
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (NamesAUIN(it.key()) && it->is_string()) {
            if (const auto uin = UINOf(it->get_ref<const std::string&>())) *it = *uin;
        } else {
            NumberUINs(*it);
        }
    }
}

} // namespace

void TEventPrinter::Emit(const TJson& j) const {
    if (FMuted) return;
    TJson out = j;
    NumberUINs(out);
    using namespace std::chrono;
    out["time"] = Iso8601(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    EmitLine(FOut, out);
}

void TEventPrinter::EmitRaw(const std::string& line) const {
    std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), FOut);
    std::fflush(FOut);
}

void TEventPrinter::Attach(TICQClient& c, bool dumpPackets) {
    const TEventPrinter* o = this;
    Hook(o, c.OnLogin, "OnLogin");
    Hook(o, c.OnMessageRecv, "OnMessageRecv", "Msg", "UIN");
    Hook(o, c.OnURLRecv, "OnURLRecv", "Description", "URL", "UIN");
    Hook(o, c.OnOfflineMsgRecv, "OnOfflineMsgRecv", "Msg", "UIN");
    Hook(o, c.OnOfflineURLRecv, "OnOfflineURLRecv", "Description", "URL", "UIN");
    Hook(o, c.OnConnectionFailed, "OnConnectionFailed");
    Hook(o, c.OnStatusChange, "OnStatusChange", "UIN", "Status");
    Hook(o, c.OnUserOffline, "OnUserOffline", "UIN");
    Hook(o, c.OnAddedYou, "OnAddedYou", "UIN");
    Hook(o, c.OnUserGeneralInfo, "OnUserGeneralInfo", "UIN", "NickName", "FirstName", "LastName",
         "Email", "City", "State", "Phone", "Fax", "Street", "Cellular", "Zip", "Country",
         "TimeZone", "PublishEmail");
    Hook(o, c.OnUserWorkInfo, "OnUserWorkInfo", "UIN", "WCity", "WState", "WPhone", "WFax",
         "FAddress", "WZip", "WCountry", "WCompany", "WDepartment", "WPosition", "WOccupation",
         "WHomePage");
    Hook(o, c.OnUserInfoMore, "OnUserInfoMore", "UIN", "Age", "Gender", "HomePage", "BirthYear",
         "BirthMonth", "BirthDay", "Lang1", "Lang2", "Lang3");
    Hook(o, c.OnUserInfoAbout, "OnUserInfoAbout", "UIN", "About");
    Hook(o, c.OnUserInfoInterests, "OnUserInfoInterests", "UIN", "Interests");
    Hook(o, c.OnUserInfoMoreEmails, "OnUserInfoMoreEmails", "UIN", "Emails");
    Hook(o, c.OnUserInfoBackground, "OnUserInfoBackground", "UIN", "Pasts", "Affiliations");
    Hook(o, c.OnUserFound, "OnUserFound", "UIN", "Nick", "FirstName", "LastName", "Email", "Status",
         "Gender", "Age", "SearchComplete", "Authorize");
    Hook(o, c.OnUserNotFound, "OnUserNotFound");
    Hook(o, c.OnServerListRecv, "OnServerListRecv", "SrvContactList");
    Hook(o, c.OnAdvancedMsgAck, "OnAdvancedMsgAck", "UIN", "ID", "AcceptType", "AcceptMsg");
    Hook(o, c.OnNewUINRegistered, "OnNewUINRegistered", "UIN");
    Hook(o, c.OnNewUINRefused, "OnNewUINRefused");
    Hook(o, c.OnAutoMsgResponse, "OnAutoMsgResponse", "UIN", "ID", "RespStatus", "Msg");
    Hook(o, c.OnUnregisterOk, "OnUnregisterOk");
    Hook(o, c.OnUnregisterBadPassword, "OnUnregisterBadPassword");
    c.OnContactListRecv = [o](TObject*, const std::string& UIN, std::unique_ptr<TStringList> List) {
        o->Emit({{"event", "OnContactListRecv"}, {"UIN", Value(UIN)}, {"ContactList", ContactRecords(List)}});
    };
    Hook(o, c.OnContactListRequest, "OnContactListRequest", "UIN", "Reason");
    Hook(o, c.OnDirectPacketAck, "OnDirectPacketAck", "ID");
    Hook(o, c.OnSMSRefused, "OnSMSRefused");
    Hook(o, c.OnSMSAck, "OnSMSAck", "Source", "Network", "MsgId", "Deliverable");
    Hook(o, c.OnOnlineInfo, "OnOnlineInfo", "UIN", "Port", "InternalIP", "ExternalIP", "ProtoVer");
    Hook(o, c.OnError, "OnError", "ErrorType", "ErrorMsg");
    c.OnSMSReply = [o](TObject*, const std::string& Source, const std::string& SmsSender,
                       const std::string& Time, const std::string& Text) {
        o->Emit({{"event", "OnSMSReply"},
                 {"Source", Value(Source)},
                 {"SmsSender", Value(SmsSender)},
                 {"Time", Value(SMSTime(Time))},
                 {"Text", Value(Text)}});
    };
    Hook(o, c.OnInfoChanged, "OnInfoChanged", "InfoType", "ChangedOk");
    Hook(o, c.OnAuthorizationChangedOk, "OnAuthorizationChangedOk");
    Hook(o, c.OnAuthResponse, "OnAuthResponse", "UIN", "Granted", "Reason");
    Hook(o, c.OnAuthRequest, "OnAuthRequest", "UIN", "Reason");
    Hook(o, c.OnSSLChangeResponse, "OnSSLChangeResponse", "ErrorCode");
    Hook(o, c.OnServerContactChange, "OnServerContactChange", "Edit", "UIN", "ErrorCode");
    Hook(o, c.OnFTRequest, "OnFTRequest", "RequestRec");
    Hook(o, c.OnFTInit, "OnFTInit", "UIN", "FileCount", "TotalBytes", "Speed", "NickName");
    Hook(o, c.OnUserInfoShort, "OnUserInfoShort", "UIN", "NickName", "FirstName", "LastName",
         "Email", "UserFound", "AuthRequired");
    if (!dumpPackets) return;
    auto dump = [o](const char* name) {
        return [o, name](TObject*, const void* Buffer, uint32_t BufLen, bool Incoming) {
            TJson j = {{"event", name},
                       {"Buffer", MaskedPacketHex(Buffer, BufLen, Incoming)},
                       {"BufLen", BufLen},
                       {"Incoming", Incoming}};
            o->Emit(j);
        };
    };
    c.OnPktParse = dump("OnPktParse");
    c.OnPktDirectParse = dump("OnPktDirectParse");
}

} // namespace zorvel::cli
