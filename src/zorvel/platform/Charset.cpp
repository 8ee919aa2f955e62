// SPDX-License-Identifier: MIT
#include "zorvel/platform/Charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace zorvel {

namespace {

constexpr char32_t Replacement = 0xFFFD;
constexpr char32_t Broken = 0xFFFFFFFF; // what DecodeAt gives for a broken sequence
const char* const FallbackCodePage = "WINDOWS-1251";

// The one UTF-8 decoder of the library. Reads the character at S[I] and
// moves I past it; a broken sequence gives Broken and moves past its longest
// start that could still have been valid (at least one byte).
inline char32_t DecodeAt(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F; // nothing past U+10FFFF
    } else {
        ++i;
        return Broken;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return Broken;
        }
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
            i = j;
            return Broken;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i = j;
    return cp;
}

// One single-byte code page, both ways. Built once per name from iconv,
// byte by byte, so that converting is a table look-up.
struct TCodePage {
    std::string Name;
    std::array<char32_t, 256> ToUnicode{};   // Broken: undefined in the page
    std::array<uint8_t, 0x10000> FromBmp{}; // 0: none (U+0000 is byte 0 anyway)
    // Each byte's UTF-8 form (U+FFFD for an undefined one), padded to 4.
    std::array<std::array<char, 4>, 256> Utf8{};
    std::array<uint8_t, 256> Utf8Len{};

    void Finish() {
        for (int b = 0; b < 256; ++b) {
            std::string one;
            AppendUtf8One(one, ToUnicode[b] == Broken ? Replacement : ToUnicode[b]);
            Utf8Len[b] = static_cast<uint8_t>(one.size());
            for (size_t k = 0; k < one.size(); ++k) Utf8[b][k] = one[k];
        }
    }
    static void AppendUtf8One(std::string& out, char32_t cp);
};

// A page whose ASCII is ASCII and whose every byte stands alone; nullptr
// for an unknown or a multi-byte set.
std::unique_ptr<TCodePage> BuildCodePage(const std::string& name) {
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto page = std::make_unique<TCodePage>();
    page->Name = name;
    bool usable = true;
    for (int b = 0; b < 256 && usable; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char out[16];
        char* ip = &in;
        char* op = out;
        size_t inLeft = 1, outLeft = sizeof out;
        size_t rc = iconv(cd, &ip, &inLeft, &op, &outLeft);
        const size_t produced = sizeof out - outLeft;
        if (rc == static_cast<size_t>(-1) && errno == EINVAL) usable = false; // a lead byte
        if (rc == static_cast<size_t>(-1) || produced != 4) {
            page->ToUnicode[b] = Broken;
        } else {
            auto u = [&](int k) { return char32_t{static_cast<unsigned char>(out[k])}; };
            page->ToUnicode[b] = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
        }
        if (b < 0x80 && page->ToUnicode[b] != static_cast<char32_t>(b)) usable = false;
    }
    iconv_close(cd);
    if (!usable) return nullptr;
    // Where two bytes give one character, the first one is written.
    for (int b = 255; b >= 1; --b) {
        const char32_t cp = page->ToUnicode[b];
        if (cp != Broken && cp < 0x10000) page->FromBmp[cp] = static_cast<uint8_t>(b);
    }
    page->Finish();
    return page;
}

// ASCII alone: what serves when not even the fallback page can be built.
std::unique_ptr<TCodePage> AsciiPage() {
    auto page = std::make_unique<TCodePage>();
    page->Name = FallbackCodePage;
    for (int b = 0; b < 256; ++b) page->ToUnicode[b] = b < 0x80 ? char32_t(b) : Broken;
    for (int b = 1; b < 0x80; ++b) page->FromBmp[b] = static_cast<uint8_t>(b);
    page->Finish();
    return page;
}

// The pages built so far, kept for the life of the process (they are few),
// and the default's name. The lock keeps a desktop program's helper thread
// from racing the network thread.
struct TRegistry {
    std::mutex Lock;
    std::map<std::string, std::unique_ptr<TCodePage>> Pages; // by the name asked for
    bool DefaultLoaded = false;
    std::string DefaultName;

    const TCodePage& Fallback() {
        auto& slot = Pages[FallbackCodePage];
        if (!slot) slot = BuildCodePage(FallbackCodePage);
        if (!slot) slot = AsciiPage();
        return *slot;
    }
    const TCodePage& Find(const std::string& name) {
        auto it = Pages.find(name);
        if (it == Pages.end()) it = Pages.emplace(name, BuildCodePage(name)).first;
        return it->second ? *it->second : Fallback();
    }
    void ChooseDefault(std::string name) {
        if (name.empty()) {
            const char* env = std::getenv("ZORVEL_CHARSET");
            name = env && *env ? env : FallbackCodePage;
        }
        DefaultName = Find(name).Name;
        DefaultLoaded = true;
    }
    const TCodePage& Page(const std::string& name) {
        if (!DefaultLoaded) ChooseDefault("");
        return Find(name.empty() ? DefaultName : name);
    }
};

void TCodePage::AppendUtf8One(std::string& out, char32_t cp) {
    AppendUtf8(out, cp);
}

// Writes the UTF-8 form of a scalar value (no surrogates, at most U+10FFFF)
// at P and returns the position after it.
inline char* PutUtf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | cp >> 6);
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | cp >> 12);
        *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | cp >> 18);
        *p++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

inline char* PutBE16(char* p, uint32_t unit) {
    *p++ = static_cast<char>(unit >> 8);
    *p++ = static_cast<char>(unit & 0xFF);
    return p;
}

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

const TCodePage& PageFor(const std::string& name) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    return r.Page(name); // pages are never freed: the reference outlives the lock
}

} // namespace

// --- UTF-8 -------------------------------------------------------------------

bool IsAscii(std::string_view s) {
    // Eight bytes at a time: every message sent and received is looked at.
    const char* p = s.data();
    size_t n = s.size();
    uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        seen |= word;
    }
    for (; n > 0; ++p, --n) seen |= static_cast<unsigned char>(*p);
    return (seen & 0x8080808080808080u) == 0;
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (DecodeAt(s, i) == Broken) return false;
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = Replacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string SanitizeUtf8(std::string_view s) {
    if (IsValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        const size_t from = i;
        const char32_t cp = DecodeAt(s, i);
        if (cp == Broken) {
            AppendUtf8(out, Replacement);
        } else {
            out.append(s.data() + from, i - from);
        }
    }
    return out;
}

size_t Utf8Prefix(std::string_view s, size_t MaxBytes) {
    if (s.size() <= MaxBytes) return s.size();
    size_t n = MaxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 && MaxBytes - n < 3) --n;
    return n;
}

// --- UTF-16 big-endian ---------------------------------------------------------

// Each function below writes into a string sized for the worst case and
// trims it once: a text is converted in one pass, without a check per byte.

std::string Utf16BEToUtf8(std::string_view utf16) {
    const auto* in = reinterpret_cast<const unsigned char*>(utf16.data());
    const size_t units = utf16.size() / 2;
    std::string out(units * 3 + 3, '\0'); // a unit gives at most 3 bytes, a pair 4
    char* p = out.data();
    for (size_t k = 0; k < units; ++k) {
        const char32_t u = char32_t{in[2 * k]} << 8 | in[2 * k + 1];
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
        } else if (u < 0xD800 || u > 0xDFFF) {
            p = PutUtf8(p, u);
        } else if (u <= 0xDBFF && k + 1 < units) {
            const char32_t low = char32_t{in[2 * k + 2]} << 8 | in[2 * k + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p = PutUtf8(p, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
            } else {
                p = PutUtf8(p, Replacement); // the next unit is read on its own
            }
        } else {
            p = PutUtf8(p, Replacement);
        }
    }
    if (utf16.size() % 2) p = PutUtf8(p, Replacement);
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

std::string Utf8ToUtf16BE(std::string_view utf8) {
    // Every UTF-8 byte gives at most 2 bytes: 1 to 2, 2 to 2, 3 to 2, 4 to 4;
    // a broken byte gives U+FFFD, 2.
    std::string out(utf8.size() * 2, '\0');
    char* p = out.data();
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            *p++ = '\0';
            *p++ = static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = DecodeAt(utf8, i);
        if (cp == Broken) cp = Replacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            p = PutBE16(p, 0xD800 + (cp >> 10));
            p = PutBE16(p, 0xDC00 + (cp & 0x3FF));
        } else {
            p = PutBE16(p, cp);
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

size_t Utf16BELength(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeAt(utf8, i);
        n += cp != Broken && cp >= 0x10000 ? 4 : 2;
    }
    return n;
}

// --- The legacy code page ------------------------------------------------------

const std::string& DefaultCodePage() {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    if (!r.DefaultLoaded) r.ChooseDefault("");
    return r.DefaultName;
}

void SetDefaultCodePage(const std::string& name) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    r.ChooseDefault(name);
}

std::string EffectiveCodePage(const std::string& CodePage) {
    return PageFor(CodePage).Name;
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& CodePage) {
    const TCodePage& page = PageFor(CodePage);
    std::string out(bytes.size() * 3 + 1, '\0'); // + 1: the last copy writes 4
    char* p = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *p++ = c;
            continue;
        }
        std::memcpy(p, page.Utf8[b].data(), 4);
        p += page.Utf8Len[b];
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

bool FitsCodePage(std::string_view utf8, const std::string& CodePage) {
    if (IsAscii(utf8)) return true;
    const TCodePage& page = PageFor(CodePage);
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeAt(utf8, i);
        if (cp == Broken || cp >= 0x10000 || (cp != 0 && page.FromBmp[cp] == 0)) return false;
    }
    return true;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& CodePage) {
    const TCodePage& page = PageFor(CodePage);
    std::string out(utf8.size(), '\0'); // never longer than the UTF-8
    char* p = out.data();
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
            ++i;
            continue;
        }
        const char32_t cp = DecodeAt(utf8, i);
        const uint8_t byte = cp != Broken && cp < 0x10000 ? page.FromBmp[cp] : 0;
        *p++ = byte != 0 ? static_cast<char>(byte) : '?';
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

} // namespace zorvel
