#include "zorvel/protocol/Conversions.h"

#include <cstring>

#include "zorvel/platform/Charset.h"
#include "zorvel/platform/MessageBox.h"

namespace zorvel {

std::string NumToStr(int64_t Value) {
    return std::to_string(Value);
}

namespace {

int DigitValue(char c, int Base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < Base ? v : -1;
}

bool IsX(char c) {
    return c == 'x' || c == 'X';
}

} // namespace

int64_t StrToNum(const std::string& S) {
    size_t i = 0, n = S.size();
    while (i < n && S[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (S[i] == '-' || S[i] == '+')) negative = S[i++] == '-';
    int base = 10;
    if (i < n && (S[i] == '$' || IsX(S[i]))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && S[i] == '0' && IsX(S[i + 1])) {
        base = 16;
        i += 2;
    }
    // Unsigned arithmetic, so an absurdly long number wraps instead of
    // overflowing a signed value.
    uint64_t v = 0;
    for (int d; i < n && (d = DigitValue(S[i], base)) >= 0; ++i)
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (negative) v = 0 - v;
    return static_cast<int64_t>(v);
}

int32_t HexToNum(const std::string& S) {
    static const char Digits[] = "0123456789abcdef";
    uint32_t v = 0;
    for (char c : S) {
        const char* p = c ? std::strchr(Digits, c) : nullptr;
        v = v * 16 + (p ? static_cast<uint32_t>(p - Digits) : 0);
    }
    return static_cast<int32_t>(v);
}

void HidePassword(std::string& P) {
    for (size_t i = 0; i < P.size() && i < sizeof PasswordTable; ++i)
        P[i] = static_cast<char>(static_cast<uint8_t>(P[i]) ^ PasswordTable[i]);
}

uint16_t Swap16(uint16_t Value) {
    return static_cast<uint16_t>(Value >> 8 | Value << 8);
}

uint32_t Swap32(uint32_t Value) {
    return Value >> 24 | (Value >> 8 & 0xFF00) | (Value << 8 & 0xFF0000) | Value << 24;
}

// --- Rich text ----------------------------------------------------------------

namespace {

bool IsRTFDelimiter(char c) {
    return c == '\\' || c == '{' || c == '}';
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

void EmitRTFToken(std::string T, std::string& Out) {
    if (T == "par") {
        Out += "\r\n";
        return;
    }
    if (T[0] == '\'' && T.size() >= 3) {
        Out += static_cast<char>(HexToNum(T.substr(1, 2)) & 0xFF);
        Out.append(T, 3);
        return;
    }
    if (T.find(' ') == std::string::npos) {
        if (!StartsWith(T, "par") || T == "pard") return;
    }
    if (T.back() == ';') return;
    std::erase_if(T, [](char c) { return c == '\r' || c == '\n'; });
    if (StartsWith(T, "par")) {
        Out += "\r\n";
        Out.append(T, 3);
        return;
    }
    size_t space = T.find(' ');
    if (space != std::string::npos) Out.append(T, space + 1);
}

} // namespace

std::string RTFToText(const std::string& S) {
    if (S.empty()) return {};
    if (!StartsWith(S, "{\\rtf1")) return S;
    std::string out, token;
    bool collecting = false;
    // A token is the run after a delimiter up to the next one; whatever
    // follows the last delimiter never ends, so it is never emitted.
    for (size_t i = 0; i + 1 < S.size(); ++i) {
        if (IsRTFDelimiter(S[i])) collecting = true;
        if (IsRTFDelimiter(S[i + 1])) {
            collecting = false;
            if (!token.empty()) EmitRTFToken(std::move(token), out);
            token.clear();
        }
        if (collecting) token += S[i + 1];
    }
    return out;
}

// --- Status, notice -------------------------------------------------------------

std::string StatusToStr(uint32_t Code) {
    switch (Code & 0xCFFCFFFF) {
    case 0x100: return "Invisible";
    case 0x001: return "Away";
    case 0x005: return "N/A";
    case 0x011: return "Occupied";
    case 0x013: return "DND";
    case 0x020: return "FFC";
    default: return "Online";
    }
}

void ShowNotice(const std::string& Text) {
    ShowMessageBox("Message", Text);
}

// --- UTF-8 ------------------------------------------------------------------------

std::string UTF8CharToAnsi(const std::string& Seq) {
    if (Seq.empty()) return {};
    return Utf8ToLocal(Seq);
}

std::string UTF8ToAnsi(const std::string& S) {
    std::string out, seq;
    int expected = 0;
    for (char ch : S) {
        auto b = static_cast<uint8_t>(ch);
        if (expected > 0) {
            seq += ch;
            if (--expected == 0) out += UTF8CharToAnsi(seq);
            continue;
        }
        if (b >= 0xC0) {
            expected = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            seq.assign(1, ch);
        } else {
            out += ch; // ASCII, or a continuation byte with no sequence open
        }
    }
    return out;
}

// --- XML, addresses ---------------------------------------------------------------

std::string XMLTagValue(const std::string& Name, const std::string& Doc) {
    size_t open = Doc.find("<" + Name + ">");
    size_t close = Doc.find("</" + Name + ">");
    if (open == std::string::npos || close == std::string::npos) return {};
    size_t start = open + Name.size() + 2;
    if (close < start) return {};
    return Doc.substr(start, close - start);
}

std::string IPToStr(uint32_t Addr) {
    uint8_t b[4];
    std::memcpy(b, &Addr, 4);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' +
           std::to_string(b[3]);
}

} // namespace zorvel
