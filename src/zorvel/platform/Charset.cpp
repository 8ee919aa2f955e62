#include "zorvel/platform/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zorvel {

namespace {

const char* const DefaultCharset = "WINDOWS-1251";
const iconv_t NoConv = reinterpret_cast<iconv_t>(-1);

// The chosen set and its two converters, opened once per choice. The lock
// keeps a desktop program's helper thread from racing the network thread.
struct TState {
    std::mutex Lock;
    bool Loaded = false;
    std::string Name;
    iconv_t ToLocal = NoConv;   // from UTF-32LE
    iconv_t FromLocal = NoConv; // to UTF-8

    ~TState() { Close(); }
    void Close() {
        if (ToLocal != NoConv) iconv_close(ToLocal);
        if (FromLocal != NoConv) iconv_close(FromLocal);
        ToLocal = FromLocal = NoConv;
    }
    bool Open(const std::string& name) {
        Close();
        ToLocal = iconv_open(name.c_str(), "UTF-32LE");
        FromLocal = iconv_open("UTF-8", name.c_str());
        if (ToLocal == NoConv || FromLocal == NoConv) {
            Close();
            return false;
        }
        Name = name;
        return true;
    }
    // An unknown name falls back to the default; without even that (a system
    // lacking iconv's tables) conversions keep ASCII and replace the rest.
    void Choose(std::string name) {
        if (name.empty()) {
            const char* env = std::getenv("ZORVEL_CHARSET");
            name = env && *env ? env : DefaultCharset;
        }
        if (!Open(name) && !Open(DefaultCharset)) Name = DefaultCharset;
        Loaded = true;
    }
    void Ensure() {
        if (!Loaded) Choose("");
    }
};

TState& State() {
    static TState state;
    return state;
}

// Strict UTF-8 decoding. A broken sequence (stray continuation byte, bad or
// missing continuation, overlong form, surrogate, beyond U+10FFFF) becomes
// one '?' for its longest valid-looking start, as Unicode recommends.
std::vector<char32_t> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(U'?');
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) {
                ok = false;
                break;
            }
            auto c = static_cast<unsigned char>(s[j]);
            if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
                ok = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        out.push_back(ok ? cp : U'?');
        i = j;
    }
    return out;
}

// Runs one iconv conversion to its end. Input that the target cannot take is
// handed to onBad, which either rewrites it in place (and returns true to try
// again) or writes a replacement itself and skips it.
template <typename OnBad> std::string Convert(iconv_t cd, char* in, size_t len, OnBad onBad) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(len + 16, '\0');
    size_t used = 0;
    bool flushed = false;
    while (!flushed) {
        char* op = out.data() + used;
        size_t room = out.size() - used;
        size_t rc =
            len ? iconv(cd, &in, &len, &op, &room) : iconv(cd, nullptr, nullptr, &op, &room);
        used = static_cast<size_t>(op - out.data());
        if (rc != static_cast<size_t>(-1)) {
            flushed = len == 0;
        } else if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            if (out.size() - used < 1) out.resize(out.size() * 2);
            onBad(in, len, out, used);
        } else {
            break;
        }
    }
    out.resize(used);
    return out;
}

} // namespace

const std::string& LocalCharset() {
    TState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    st.Ensure();
    return st.Name;
}

void SetLocalCharset(const std::string& name) {
    TState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    st.Choose(name);
}

std::string Utf8ToLocal(std::string_view utf8) {
    std::vector<char32_t> cps = DecodeUtf8(utf8);
    TState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    st.Ensure();
    if (st.ToLocal == NoConv) {
        std::string out;
        for (char32_t c : cps) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return out;
    }
    std::string wide;
    wide.reserve(cps.size() * 4);
    for (char32_t c : cps)
        for (int k = 0; k < 4; ++k) wide.push_back(static_cast<char>(c >> (8 * k) & 0xFF));
    return Convert(st.ToLocal, wide.data(), wide.size(),
                   [](char*& in, size_t& len, std::string& out, size_t& used) {
                       // A character the set lacks: try '?' in its place, and
                       // should even that fail, write it directly.
                       bool isQuestion = len >= 4 && in[0] == '?' && !in[1] && !in[2] && !in[3];
                       if (len >= 4 && !isQuestion) {
                           in[0] = '?', in[1] = in[2] = in[3] = 0;
                           return;
                       }
                       size_t skip = len < 4 ? len : 4;
                       in += skip, len -= skip;
                       out[used++] = '?';
                   });
}

std::string LocalToUtf8(std::string_view local) {
    TState& st = State();
    std::lock_guard<std::mutex> g(st.Lock);
    st.Ensure();
    std::string in(local);
    if (st.FromLocal == NoConv) {
        for (char& c : in)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        return in;
    }
    return Convert(st.FromLocal, in.data(), in.size(),
                   [](char*& p, size_t& len, std::string& out, size_t& used) {
                       // A byte with no meaning in the set (0x98 in Windows-1251).
                       ++p, --len;
                       out[used++] = '?';
                   });
}

} // namespace zorvel
