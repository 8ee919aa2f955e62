// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace zorvel::cli {

namespace {

// Decimal, or hexadecimal after 0x when hex is allowed; the whole text must be the number.
bool ParseNumber(const std::string& text, uint64_t max, bool hex, uint64_t& out) {
    // strtoull itself would skip a leading space and accept a sign, even turning "-1" into a huge
    // value, so these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    int base = 10;
    const char* digits = text.c_str();
    // "0x1F" is read from "1F" in base 16 and gives 31. A bare "0x" is too short for this branch;
    // decimal parsing then stops at the x and the text is refused.
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // Repeats the first test for what follows the prefix, so "0x-1" is refused as well.
    if (*digits == '\0' || *digits == ' ' || *digits == '-' || *digits == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || value > max) return false;
    out = value;
    return true;
}

using TSetter = std::function<bool(TCliOptions&, const std::string&)>;

// One row of the option table. TakesValue tells ParseOptions whether to look for a value; Set
// checks it and stores it in the options.
struct TOption {
    bool TakesValue;
    TSetter Set; // false: the value is not acceptable
};

// Builds a setter for a numeric field. ParseNumber enforces max and the setter enforces min, so
// "--port 0" and "--port 65536" are both refused and the field keeps its value. The cast does not
// check anything: max must fit the type of the field. The lambda captures by value because it
// outlives this call, living on in the table.
template <typename T> TSetter Number(T TCliOptions::*field, uint64_t min, uint64_t max, bool hex) {
    return [=](TCliOptions& o, const std::string& v) {
        uint64_t n = 0;
        if (!ParseNumber(v, max, hex, n) || n < min) return false;
        o.*field = static_cast<T>(n);
        return true;
    };
}

// Takes any text as it is, an empty one included; whether a host or file name makes sense is not
// checked here.
TSetter Text(std::string TCliOptions::*field) {
    return [=](TCliOptions& o, const std::string& v) {
        o.*field = v;
        return true;
    };
}

// The value is ignored, since ParseOptions refuses one given to a flag. Repeating a flag changes
// nothing, and no option here switches one off again.
TSetter Flag(bool TCliOptions::*field) {
    return [=](TCliOptions& o, const std::string&) {
        o.*field = true;
        return true;
    };
}

// Replaces any earlier list rather than adding to it, so the last --contacts wins. Empty items are
// skipped, and numbers are written back in plain decimal: "100001,,0100002," gives "100001" and
// "100002". An invalid or zero item returns false with the items before it already stored, which
// is why a failed parse must not be used.
bool SetContacts(TCliOptions& o, const std::string& v) {
    o.Contacts.clear();
    size_t start = 0;
    // The end of the text counts as a comma. For "12,34" start goes 0, 3, 6; 6 is past the length
    // of 5, so the loop ends after the second item.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        std::string item = v.substr(start, comma - start);
        uint64_t n = 0;
        if (!item.empty()) {
            if (!ParseNumber(item, UINT32_MAX, false, n) || n == 0) return false;
            o.Contacts.push_back(std::to_string(n));
        }
        start = comma + 1;
    }
    return true;
}

// The names must match exactly, in lower case; an unknown one leaves the current choice alone.
bool SetProxy(TCliOptions& o, const std::string& v) {
    static const std::map<std::string, TProxyType> kinds = {
        {"none", P_NONE}, {"socks4", P_SOCKS4}, {"socks5", P_SOCKS5}};
    auto it = kinds.find(v);
    if (it == kinds.end()) return false;
    o.Proxy = it->second;
    return true;
}

bool SetLogin(TCliOptions& o, const std::string& v) {
    static const std::map<std::string, TLoginMethod> kinds = {
        {"auto", lmAuto}, {"challenge", lmChallenge}, {"legacy", lmLegacy}};
    auto it = kinds.find(v);
    if (it == kinds.end()) return false;
    o.Login = it->second;
    return true;
}

// 32 bytes in hex, colons allowed between them (as openssl prints it).
bool SetPin(TCliOptions& o, const std::string& v) {
    // 32 bytes make 64 hex digits. Colons are not counted, and the text is stored with them, so
    // whoever reads TLSPin must expect both forms.
    size_t digits = 0;
    for (char c : v) {
        if (c == ':') continue;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // may hold for bytes above 127.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        ++digits;
    }
    if (digits != 64) return false;
    o.TLSPin = v;
    return true;
}

// Built on the first call and shared afterwards, so references into it stay valid. A new option
// needs its row here and its line in Usage, which is written by hand.
const std::map<std::string, TOption>& Table() {
    static const std::map<std::string, TOption> table = {
        {"--server", {true, Text(&TCliOptions::Server)}},
        {"--port", {true, Number(&TCliOptions::Port, 1, 65535, false)}},
        {"--uin", {true, Number(&TCliOptions::UIN, 1, UINT32_MAX, false)}},
        {"--status", {true, Number(&TCliOptions::Status, 0, UINT32_MAX, true)}},
        {"--timeout", {true, Number(&TCliOptions::Timeout, 0, 255, false)}},
        {"--no-direct", {false, Flag(&TCliOptions::NoDirect)}},
        {"--direct-port", {true, Number(&TCliOptions::DirectPort, 0, 65535, false)}},
        {"--contacts", {true, SetContacts}},
        {"--away-message", {true, Text(&TCliOptions::AwayMessage)}},
        {"--plaintext", {false, Flag(&TCliOptions::Plaintext)}},
        {"--eight-bit", {false, Flag(&TCliOptions::EightBit)}},
        {"--proxy", {true, SetProxy}},
        {"--proxy-host", {true, Text(&TCliOptions::ProxyHost)}},
        {"--proxy-port", {true, Number(&TCliOptions::ProxyPort, 0, 65535, false)}},
        {"--proxy-user", {true, Text(&TCliOptions::ProxyUser)}},
        {"--proxy-auth", {false, Flag(&TCliOptions::ProxyAuth)}},
        {"--proxy-resolve", {false, Flag(&TCliOptions::ProxyResolve)}},
        {"--dump-packets", {false, Flag(&TCliOptions::DumpPackets)}},
        {"--login", {true, SetLogin}},
        {"--allow-legacy-login", {false, Flag(&TCliOptions::AllowLegacyLogin)}},
        {"--tls", {false, Flag(&TCliOptions::TLS)}},
        {"--tls-ca", {true, Text(&TCliOptions::TLSCAFile)}},
        {"--tls-pin", {true, SetPin}},
        {"--help", {false, Flag(&TCliOptions::Help)}},
        {"-h", {false, Flag(&TCliOptions::Help)}},
        {"--version", {false, Flag(&TCliOptions::Version)}},
        {"--once", {false, Flag(&TCliOptions::Once)}},
    };
    return table;
}

} // namespace

// Works from left to right and returns the message of the first problem. Options before it have
// already been stored in out, so out is only meaningful when no problem was reported. A repeated
// option overwrites its earlier value.
std::string ParseOptions(int argc, const char* const* argv, TCliOptions& out) {
    bool haveUIN = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A stray word may well be a password typed in the wrong place: never echo it.
        if (arg != "-h" && (arg.size() < 3 || arg.compare(0, 2, "--") != 0))
            return "unexpected argument " + std::to_string(i) + " (options start with --)";
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Only the first equals sign separates name and value: "--away-message=a=b" gives the
        // value "a=b".
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto it = Table().find(name);
        if (it == Table().end()) {
            // These names are deliberately not in the table, so the lookup ends up here.
            // Command-line arguments can show up in process listings, and the message repeats the
            // name only, not a value given after an equals sign.
            if (name == "--password" || name == "--proxy-password")
                return name + " is not accepted: give the password in ZORVEL_PASSWORD, on the "
                              "first line of standard input, or in ZORVEL_PROXY_PASSWORD";
            return "unknown option " + name;
        }
        const TOption& option = it->second;
        if (option.TakesValue && !inlineValue) {
            if (i + 1 >= argc) return name + " needs a value";
            // Takes the next argument whatever it looks like, so a value may itself begin with
            // dashes, and moves i on so that it is not read as an option.
            value = argv[++i];
        } else if (!option.TakesValue && inlineValue) {
            return name + " takes no value";
        }
        if (!option.Set(out, value)) return "bad value for " + name + ": " + value;
        if (name == "--uin") haveUIN = true;
    }
    // Checked after the loop, so --help and --version work without a UIN wherever they stand. An
    // error in another option is still reported first.
    if (!haveUIN && !out.Help && !out.Version) return "--uin is required";
    return "";
}

// The values in parentheses are only text here; the real defaults are those of TCliOptions, so a
// change there must be repeated by hand.
std::string Usage() {
    return "usage: zorvel-cli --uin N [options]\n"
           "  --server HOST         login server (login.icq.com)\n"
           "  --port N              login server port (5190)\n"
           "  --status N            status to log in with, decimal or 0x hex (0)\n"
           "  --timeout S           seconds allowed for the whole login (30), 0 = no limit\n"
           "  --no-direct           no direct connections\n"
           "  --direct-port N       first port tried for direct connections (3000), 0 = any\n"
           "  --contacts LIST       comma-separated UINs announced after login\n"
           "  --away-message TEXT   reply to away-message requests\n"
           "  --plaintext           convert rich-text messages to plain text\n"
           "  --eight-bit           send texts that fit the code page (ZORVEL_CHARSET) in it\n"
           "  --proxy none|socks4|socks5, --proxy-host H, --proxy-port N, --proxy-user U\n"
           "  --proxy-auth          authenticate to the proxy (ZORVEL_PROXY_PASSWORD)\n"
           "  --proxy-resolve       let the proxy resolve host names\n"
           "  --dump-packets        also print every packet (OnPktParse), password masked\n"
           "  --login auto|challenge|legacy  how the password is proven (auto: the challenge)\n"
           "  --allow-legacy-login  let auto fall back to the channel-1 login, which gives\n"
           "                        the password away to anyone on the path\n"
           "  --tls                 TLS to the login and main servers\n"
           "  --tls-ca FILE         certificates to verify the servers with (system's store)\n"
           "  --tls-pin SHA256      accept only the server certificate of this fingerprint\n"
           "  --once                run the commands of standard input once logged in, and\n"
           "                        quit at its end (without it, the end of standard input\n"
           "                        leaves the client logged in until a signal)\n"
           "  -h, --help            this text;  --version  the release and licence\n"
           "The password comes from ZORVEL_PASSWORD, else from the first line of standard input.\n"
           "Commands on standard input: login, logoff, keepalive, msg UIN TEXT,\n"
           "  dmsg UIN TEXT, list, auth UIN yes|no [REASON], quit; or as JSON lines,\n"
           "  {\"cmd\":\"msg\",\"id\":7,\"uin\":100002,\"text\":\"hi\"}, each answered by\n"
           "  {\"reply\":7,\"ok\":true} or {\"reply\":7,\"ok\":false,\"error\":\"...\"}.\n"
           "  Events are printed as one JSON object per line, with \"time\" (UTC).\n"
           "Exit status: 0 after quit (or the end of input with --once), 1 when the login\n"
           "  fails (the reason on standard error), 2 for a usage error.\n";
}

} // namespace zorvel::cli
