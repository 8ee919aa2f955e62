// SPDX-License-Identifier: MIT
#include "zorvel/protocol/Conversions.h"

#include <cstring>
#include <utility>

#include "zorvel/platform/Charset.h"
#include "zorvel/platform/MessageBox.h"

namespace zorvel {

// Turns numbers, message markup and wire bytes into plain strings and back, with free functions
// that share a few private helpers. RTFToText and HTMLToText return text without their opening
// mark untouched; otherwise they walk it once, handing each token, tag or entity to a helper and
// appending the outcome to one output string. UTF8ToAnsi gathers whole sequences before passing
// them on. Bytes of the legacy code page, from rich-text escapes or stray in UTF-8, go through
// CodePageToUtf8.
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
    // Letters are refused in base 10, so StrToNum reads "12ab" as 12.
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
    // The prefix is looked for after the sign, so "-0x1F" takes the minus, skips two characters
    // and gives -31.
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
    // Negating while still unsigned also covers the lowest 64-bit value, whose magnitude has no
    // signed counterpart.
    if (negative) v = 0 - v;
    return static_cast<int64_t>(v);
}

int32_t HexToNum(const std::string& S) {
    static const char Digits[] = "0123456789abcdef";
    uint32_t v = 0;
    for (char c : S) {
        // strchr also finds the string's own terminating zero, which would count as digit 16, so a
        // zero byte is kept away from it.
        const char* p = c ? std::strchr(Digits, c) : nullptr;
        // An unknown character still takes up a place: "1g" gives 16. Past eight digits the
        // earliest ones are shifted out.
        v = v * 16 + (p ? static_cast<uint32_t>(p - Digits) : 0);
    }
    return static_cast<int32_t>(v);
}

// XOR undoes itself, so a second call on the same string restores it.
void HidePassword(std::string& P) {
    for (size_t i = 0; i < P.size() && i < sizeof PasswordTable; ++i)
        P[i] = static_cast<char>(static_cast<uint8_t>(P[i]) ^ PasswordTable[i]);
}

uint16_t Swap16(uint16_t Value) {
    // The operand is promoted to int, so 0x1234 << 8 is 0x123400; the cast drops the extra high
    // byte and leaves 0x3412.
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

// T is a token without its leading delimiter and must not be empty, since its first and last
// characters are read unchecked.
void EmitRTFToken(std::string T, std::string& Out) {
    if (T == "par") {
        Out += "\r\n";
        return;
    }
    // Text may follow the two hex digits directly: "'e9t" gives the character for byte E9, then
    // "t".
    if (T[0] == '\'' && T.size() >= 3) {
        // The escaped byte is one of the code page's, as the writer's \ansicpg said.
        const char Byte = static_cast<char>(HexToNum(T.substr(1, 2)) & 0xFF);
        Out += CodePageToUtf8(std::string_view(&Byte, 1));
        Out.append(T, 3);
        return;
    }
    // Without a space a token is a bare control word that shows nothing, unless text follows "par"
    // directly.
    if (T.find(' ') == std::string::npos) {
        if (!StartsWith(T, "par") || T == "pard") return;
    }
    // Entries of font and colour tables end in a semicolon and are not message text.
    if (T.back() == ';') return;
    // Raw line breaks in the source are not text. They go before the "par" case, so "par\r\nHi"
    // gives one break and then "Hi".
    std::erase_if(T, [](char c) { return c == '\r' || c == '\n'; });
    if (StartsWith(T, "par")) {
        Out += "\r\n";
        Out.append(T, 3);
        return;
    }
    // The first space only ends the control word, so "b Hi" gives "Hi".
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
        // Looks one byte ahead: S[i] may open a token while S[i + 1] closes or extends it.
        // "{\rtf1\b Hi}" yields the tokens "rtf1", which shows nothing, and "b Hi", so the result
        // is "Hi".
        if (IsRTFDelimiter(S[i])) collecting = true;
        if (IsRTFDelimiter(S[i + 1])) {
            collecting = false;
            if (!token.empty()) EmitRTFToken(std::move(token), out);
            // A moved-from string has unspecified contents, so it is emptied before the next token
            // is collected.
            token.clear();
        }
        if (collecting) token += S[i + 1];
    }
    return out;
}

// --- Status, notice -------------------------------------------------------------

std::string StatusToStr(uint32_t Code) {
    // Masks out bits 16, 17, 28 and 29, so 0x10010005 still reads as "N/A". What remains must
    // match a case exactly.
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
    return SanitizeUtf8(Seq);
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
            // Counts the bytes still owed after the lead byte: 0xE2 expects 2 more. The old five-
            // and six-byte forms are gathered whole too, so each is judged as one sequence.
            expected = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            seq.assign(1, ch);
        } else if (b >= 0x80) {
            // A continuation byte with no sequence open: a byte of the code
            // page that found its way into the text.
            out += CodePageToUtf8(std::string_view(&ch, 1));
        } else {
            out += ch;
        }
    }
    return out;
}

// --- Markup ---------------------------------------------------------------------

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A fixed set, independent of the locale and fit for negative char values, which isspace does not
// accept.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The name of the tag that starts at Tag ("<br/>" gives "br", "</P>" "/p").
std::string TagName(std::string_view Tag) {
    std::string name;
    for (size_t i = 1; i < Tag.size(); ++i) {
        const char c = Tag[i];
        // A slash in first place belongs to the name, so "</br>" gives "/br" and HTMLToText adds
        // no line break for it.
        if (IsBlank(c) || c == '>' || (c == '/' && !name.empty())) break;
        name += LowerAscii(c);
    }
    return name;
}

// Where the tag that starts at Pos ends (its '>'), npos when it never does;
// a '>' inside a quoted attribute value does not end it.
size_t TagEnd(std::string_view S, size_t Pos) {
    char quote = 0;
    for (size_t i = Pos + 1; i < S.size(); ++i) {
        const char c = S[i];
        // Only the same kind of quote closes the value, so the apostrophe in title="it's > 1"
        // changes nothing.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Decodes the entity at S[Pos] ('&') into Out and returns its length, or 0
// when it is none of the named five nor a number.
size_t DecodeEntity(std::string_view S, size_t Pos, std::string& Out) {
    const size_t semi = S.find(';', Pos);
    // The distance limit keeps a lone '&' from pairing with a semicolon far along in the text.
    // Every return of 0 leaves Out untouched, so the caller can add the '&' itself.
    if (semi == std::string_view::npos || semi - Pos > 12) return 0;
    const std::string_view name = S.substr(Pos + 1, semi - Pos - 1);
    static constexpr std::pair<std::string_view, char> Named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [n, c] : Named)
        if (name == n) {
            Out += c;
            return semi - Pos + 1;
        }
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')
            d = LowerAscii(c) - 'a' + 10;
        else
            return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (cp > 0x10FFFF) cp = 0x110000; // stays out of range, never wraps
    }
    // Zero is replaced so that an entity cannot put a NUL into the text.
    AppendUtf8(Out, cp == 0 ? 0xFFFD : cp);
    return semi - Pos + 1;
}

} // namespace

bool IsHTMLText(std::string_view S) {
    size_t i = 0;
    while (i < S.size() && IsBlank(S[i])) ++i;
    static constexpr std::string_view Tag = "<html>";
    // i never passes S.size(), so the subtraction cannot wrap.
    if (S.size() - i < Tag.size()) return false;
    for (size_t k = 0; k < Tag.size(); ++k)
        if (LowerAscii(S[i + k]) != Tag[k]) return false;
    return true;
}

std::string HTMLToText(const std::string& S) {
    if (!IsHTMLText(S)) return S;
    std::string_view s(S);
    while (IsBlank(s.front())) s.remove_prefix(1); // blanks before the markup show nothing
    std::string out;
    // Decoding never lengthens the text: "<br>" turns 4 bytes into 2, and "&#0;" turns 4 into 3.
    out.reserve(S.size());
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '<') {
            const size_t end = TagEnd(s, i);
            if (end == std::string_view::npos) { // never closed: text after all
                out.append(s.substr(i));
                break;
            }
            if (TagName(s.substr(i, end - i + 1)) == "br") out += "\r\n";
            i = end + 1;
        } else if (c == '&') {
            // Decoded characters are not scanned again, so "&amp;lt;" comes out as "&lt;" and not
            // as '<'.
            const size_t used = DecodeEntity(s, i, out);
            if (used == 0) out += c;
            i += used ? used : 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// --- XML, addresses ---------------------------------------------------------------

std::string XMLTagValue(const std::string& Name, const std::string& Doc) {
    size_t open = Doc.find("<" + Name + ">");
    size_t close = Doc.find("</" + Name + ">");
    if (open == std::string::npos || close == std::string::npos) return {};
    // The 2 stands for the angle brackets: in "<a>hi</a>" the value starts at 3 and the closing
    // tag at 5.
    size_t start = open + Name.size() + 2;
    // Also keeps the length below from wrapping when the closing tag comes first.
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
