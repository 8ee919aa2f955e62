// SPDX-License-Identifier: MIT
// Arbitrary bytes in a packet buffer, read by an arbitrary sequence of field
// reads, skips and appends. Every read is checked against a byte-at-a-time
// model of the read rules over a bounds-checked copy of the data, and every
// append against its all-or-nothing rule, so a read or write outside the
// data area shows even where it would land inside the record.
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <vector>

#include "zorvel/protocol/PacketBuf.h"

using namespace zorvel;

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)

// The model and the checks are not what is being explored; keeping coverage
// feedback out of their byte loops keeps the fuzzer fast.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

struct Model {
    std::vector<uint8_t> Data;
    uint16_t Len = 0;

    NO_COVERAGE uint8_t At(size_t pos) const { return pos < Data.size() ? Data.at(pos) : 0; }
    void Advance(size_t n) { Len = static_cast<uint16_t>(Len + n > 0xFFFF ? 0xFFFF : Len + n); }

    NO_COVERAGE uint32_t BE(int w) {
        if (w == 0 || Len > ReadLimit) return 0;
        uint32_t v = 0;
        for (int k = 0; k < w; ++k) v = v << 8 | At(Len + k);
        Advance(w);
        return v;
    }
    NO_COVERAGE uint32_t LE(int w) {
        if (w == 0 || Len > ReadLimit) return 0;
        uint32_t v = 0;
        for (int k = 0; k < w && k < 4; ++k) v |= uint32_t{At(Len + k)} << 8 * k;
        Advance(w);
        return v;
    }
    NO_COVERAGE std::string Text(uint16_t count) {
        static char taken[PacketDataSize];
        size_t n = 0;
        if (Len >= PacketDataSize) return {};
        while (count > 0) {
            taken[n++] = static_cast<char>(Data.at(Len));
            ++Len;
            --count;
            if (Len > ReadLimit) break;
        }
        return std::string(taken, n);
    }
};

std::string Filler(FuzzedDataProvider& in) {
    size_t n = in.ConsumeIntegralInRange<size_t>(0, 9000);
    return std::string(n, static_cast<char>(in.ConsumeIntegral<uint8_t>()));
}

// Runs one append; it must write exactly Size bytes at Len, or nothing at
// all and flag the buffer.
template <typename F> NO_COVERAGE void CheckAppend(TPacketBuf& b, size_t Size, F&& Append) {
    static uint8_t before[PacketDataSize];
    std::memcpy(before, b.Data, PacketDataSize);
    uint16_t len = b.Len;
    bool overflow = b.Overflow;
    Append();
    bool fits = len <= PacketDataSize && Size <= PacketDataSize - len;
    if (Size == 0) {
        // Nothing to write always fits, even with Len beyond the data area.
        CHECK(b.Len == len && b.Overflow == overflow);
        CHECK(std::memcmp(b.Data, before, PacketDataSize) == 0);
    } else if (fits) {
        CHECK(b.Len == len + Size);
        CHECK(b.Overflow == overflow);
        CHECK(std::memcmp(b.Data, before, len) == 0);
        CHECK(std::memcmp(b.Data + len + Size, before + len + Size, PacketDataSize - len - Size) ==
              0);
    } else {
        CHECK(b.Len == len);
        CHECK(b.Overflow);
        CHECK(std::memcmp(b.Data, before, PacketDataSize) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t ops = in.ConsumeIntegralInRange<size_t>(0, 64);
    std::vector<uint8_t> script = in.ConsumeBytes<uint8_t>(ops * 3);
    std::vector<uint8_t> packet = in.ConsumeRemainingBytes<uint8_t>();

    // On the heap and exactly sized, so that a stray access beyond the record
    // trips the address sanitizer; the model catches the ones inside it.
    auto buf = std::make_unique<TPacketBuf>();
    std::memset(buf->Data, 0, PacketDataSize);
    // The packet repeats over the whole area, so reads near the limit see
    // varied bytes as well.
    for (size_t i = 0; !packet.empty() && i < PacketDataSize; i += packet.size())
        std::memcpy(buf->Data + i, packet.data(), std::min(packet.size(), PacketDataSize - i));
    buf->Len = 0;
    buf->Overflow = false;
    TPacketBuf& b = *buf;
    Model m{std::vector<uint8_t>(b.Data, b.Data + PacketDataSize)};

    FuzzedDataProvider s(script.data(), script.size());
    while (s.remaining_bytes() > 0) {
        uint8_t op = s.ConsumeIntegral<uint8_t>();
        uint16_t arg = s.ConsumeIntegral<uint16_t>();
        uint16_t type = 0;
        switch (op % 18) {
        case 0: CHECK(ReadBE(b, arg % 5) == m.BE(arg % 5)); break;
        case 1: CHECK(ReadLE(b, arg % 5) == m.LE(arg % 5)); break;
        case 2: CHECK(ReadText(b, arg) == m.Text(arg)); break;
        case 3: CHECK(ReadByteText(b) == m.Text(static_cast<uint16_t>(m.BE(1)))); break;
        case 4: CHECK(ReadWordText(b) == m.Text(static_cast<uint16_t>(m.BE(2)))); break;
        case 5: CHECK(ReadDWordText(b) == m.Text(static_cast<uint16_t>(m.LE(4)))); break;
        case 6: {
            std::string want;
            if (uint32_t n = m.LE(2)) {
                want = m.Text(static_cast<uint16_t>(n - 1));
                m.Advance(1);
            }
            CHECK(ReadZText(b) == want);
            break;
        }
        case 7: {
            uint16_t t = static_cast<uint16_t>(m.BE(2));
            std::string want = m.Text(static_cast<uint16_t>(m.BE(2)));
            CHECK(ReadTLVText(b, type) == want && type == t);
            break;
        }
        case 8: {
            uint16_t t = static_cast<uint16_t>(m.BE(2));
            uint32_t want = m.BE(static_cast<int>(m.BE(2) % 256));
            CHECK(ReadTLVNum(b, type) == want && type == t);
            break;
        }
        case 9: {
            uint16_t start = m.Len;
            TSNACHead want{static_cast<uint16_t>(m.BE(2)), static_cast<uint16_t>(m.BE(2)),
                           static_cast<uint16_t>(m.BE(2)), m.BE(4)};
            m.Len = start;
            m.Advance(SNACHeadSize);
            TSNACHead h{};
            ReadSNACHeader(b, h);
            CHECK(h.Family == want.Family && h.SubType == want.SubType && h.Flags == want.Flags &&
                  h.ReqID == want.ReqID);
            break;
        }
        case 10: // a parser stepping over fields it does not need
            b.Len = static_cast<uint16_t>(b.Len + arg);
            m.Len = static_cast<uint16_t>(m.Len + arg);
            break;
        case 11: b.Len = m.Len = arg; break;
        // Appends: a parser's buffer is never appended to, but a builder's
        // Len may stand anywhere a caller put it.
        case 12: {
            std::string t = Filler(s);
            CheckAppend(b, t.size(), [&] { AppendText(b, t); });
            break;
        }
        case 13: {
            std::string t = Filler(s);
            CheckAppend(b, t.empty() ? 2 : t.size() + 3, [&] { AppendZText(b, t); });
            break;
        }
        case 14: {
            std::string t = Filler(s);
            CheckAppend(b, 4 + t.size(), [&] { AppendTLVText(b, arg, t); });
            break;
        }
        case 15: {
            std::string t = Filler(s);
            CheckAppend(b, 1 + t.size(), [&] { AppendByteText(b, t); });
            break;
        }
        case 16: {
            uint16_t w = arg % 8;
            CheckAppend(b, 4 + w, [&] { AppendTLVNum(b, arg, w, arg * 0x10001u); });
            break;
        }
        case 17:
            CheckAppend(b, SNACHeadSize, [&] { AppendSNACHeader(b, arg, arg, arg, arg); });
            break;
        }
        if (op % 18 >= 12) {
            std::memcpy(m.Data.data(), b.Data, PacketDataSize);
            m.Len = b.Len;
        }
        CHECK(b.Len == m.Len);
    }
    return 0;
}
