// SPDX-License-Identifier: MIT
// The text conversions of the wire beside iconv converting the same 4 KB
// text the same way, in the same run: a Cyrillic text (UTF-8 to and from
// Windows-1251 and UTF-16) and an emoji text (UTF-8 to and from UTF-16).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

#include "zorvel/platform/Charset.h"

using namespace zorvel;

namespace {

// A text of about 4 KB, repeating Piece.
std::string FourKB(const std::string& piece) {
    std::string s;
    while (s.size() + piece.size() <= 4096) s += piece;
    return s;
}

const std::string& Cyrillic() {
    static const std::string s = FourKB("Привет, как дела? Всё хорошо. ");
    return s;
}
const std::string& Emoji() {
    static const std::string s = FourKB("😀😃😄😁😆 你好 ");
    return s;
}

// One iconv conversion of a whole text, the converter opened once.
class TIconv {
public:
    TIconv(const char* to, const char* from) : FCd(iconv_open(to, from)) {
        if (FCd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    }
    ~TIconv() { iconv_close(FCd); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    std::string operator()(const std::string& in) {
        std::string out(in.size() * 4 + 16, '\0');
        char* ip = const_cast<char*>(in.data());
        char* op = out.data();
        size_t inLeft = in.size(), outLeft = out.size();
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(FCd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1))
            throw std::runtime_error("iconv");
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t FCd;
};

template <class TConvert>
void Run(benchmark::State& state, const std::string& in, TConvert&& convert) {
    for (auto _ : state) benchmark::DoNotOptimize(convert(in));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

const std::string& CyrillicCodePage() {
    static const std::string s = Utf8ToCodePage(Cyrillic(), "WINDOWS-1251");
    return s;
}
const std::string& CyrillicUtf16() {
    static const std::string s = Utf8ToUtf16BE(Cyrillic());
    return s;
}
const std::string& EmojiUtf16() {
    static const std::string s = Utf8ToUtf16BE(Emoji());
    return s;
}

} // namespace

// Cyrillic, UTF-8 to the code page and back.
static void BM_CyrillicToCodePage(benchmark::State& state) {
    Run(state, Cyrillic(), [](const std::string& s) { return Utf8ToCodePage(s, "WINDOWS-1251"); });
}
static void BM_CyrillicToCodePageIconv(benchmark::State& state) {
    TIconv cv("WINDOWS-1251", "UTF-8");
    Run(state, Cyrillic(), cv);
}
static void BM_CyrillicFromCodePage(benchmark::State& state) {
    Run(state, CyrillicCodePage(),
        [](const std::string& s) { return CodePageToUtf8(s, "WINDOWS-1251"); });
}
static void BM_CyrillicFromCodePageIconv(benchmark::State& state) {
    TIconv cv("UTF-8", "WINDOWS-1251");
    Run(state, CyrillicCodePage(), cv);
}
// Cyrillic, UTF-8 to UTF-16 big-endian and back.
static void BM_CyrillicToUtf16(benchmark::State& state) {
    Run(state, Cyrillic(), [](const std::string& s) { return Utf8ToUtf16BE(s); });
}
static void BM_CyrillicToUtf16Iconv(benchmark::State& state) {
    TIconv cv("UTF-16BE", "UTF-8");
    Run(state, Cyrillic(), cv);
}
static void BM_CyrillicFromUtf16(benchmark::State& state) {
    Run(state, CyrillicUtf16(), [](const std::string& s) { return Utf16BEToUtf8(s); });
}
static void BM_CyrillicFromUtf16Iconv(benchmark::State& state) {
    TIconv cv("UTF-8", "UTF-16BE");
    Run(state, CyrillicUtf16(), cv);
}
// Emoji and CJK, UTF-8 to UTF-16 big-endian (surrogate pairs) and back.
static void BM_EmojiToUtf16(benchmark::State& state) {
    Run(state, Emoji(), [](const std::string& s) { return Utf8ToUtf16BE(s); });
}
static void BM_EmojiToUtf16Iconv(benchmark::State& state) {
    TIconv cv("UTF-16BE", "UTF-8");
    Run(state, Emoji(), cv);
}
static void BM_EmojiFromUtf16(benchmark::State& state) {
    Run(state, EmojiUtf16(), [](const std::string& s) { return Utf16BEToUtf8(s); });
}
static void BM_EmojiFromUtf16Iconv(benchmark::State& state) {
    TIconv cv("UTF-8", "UTF-16BE");
    Run(state, EmojiUtf16(), cv);
}

BENCHMARK(BM_CyrillicToCodePage);
BENCHMARK(BM_CyrillicToCodePageIconv);
BENCHMARK(BM_CyrillicFromCodePage);
BENCHMARK(BM_CyrillicFromCodePageIconv);
BENCHMARK(BM_CyrillicToUtf16);
BENCHMARK(BM_CyrillicToUtf16Iconv);
BENCHMARK(BM_CyrillicFromUtf16);
BENCHMARK(BM_CyrillicFromUtf16Iconv);
BENCHMARK(BM_EmojiToUtf16);
BENCHMARK(BM_EmojiToUtf16Iconv);
BENCHMARK(BM_EmojiFromUtf16);
BENCHMARK(BM_EmojiFromUtf16Iconv);
