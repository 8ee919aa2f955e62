// SPDX-License-Identifier: MIT
#include "Wire.h"

namespace zorvel::testserver {

// Turns received bytes into numbers and strings and builds outgoing packets by appending to a
// string, with hex, word and number parsing for text input. Numeric reads and skips go through a
// check that moves nothing on success, but on a shortfall jumps to the end and marks the reader
// failed. That mark is never cleared here, so a caller can read several fields and test Ok() once.
// Structured reads such as ReadTLVs and the composite writers are built from these primitives.
bool TReader::Take(size_t count) {
    if (count > Remaining()) {
        FPos = FData.size();
        FOk = false;
        return false;
    }
    return true;
}

uint32_t TReader::BE(int width) {
    if (!Take(static_cast<size_t>(width))) return 0;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(FData[FPos++]);
    return v;
}

uint32_t TReader::LE(int width) {
    // Width must stay within 4, since a larger one would shift a 32-bit value by 32 bits or more.
    if (!Take(static_cast<size_t>(width))) return 0;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t{static_cast<uint8_t>(FData[FPos++])} << (8 * i);
    return v;
}

std::string TReader::Bytes(size_t count) {
    // Unlike the numeric reads, this hands over what is left: asking for 10 bytes with 4 remaining
    // returns those 4 and marks the reader failed.
    size_t n = count <= Remaining() ? count : Remaining();
    std::string s(FData.substr(FPos, n));
    FPos += n;
    if (n < count) FOk = false;
    return s;
}

void TReader::Skip(size_t count) {
    if (Take(count)) FPos += count;
}

std::vector<TTLV> ReadTLVs(TReader& r) {
    std::vector<TTLV> out;
    while (!r.AtEnd()) {
        uint16_t type = static_cast<uint16_t>(r.BE(2));
        std::string value = r.WordText();
        // Tested before the push, so a value cut short by WordText never reaches the list.
        if (!r.Ok()) break;
        out.push_back({type, std::move(value)});
    }
    return out;
}

// The pointer refers into tlvs, so it is valid only while that vector lives unchanged.
const std::string* FindTLV(const std::vector<TTLV>& tlvs, uint16_t type) {
    for (const auto& t : tlvs)
        if (t.Type == type) return &t.Value;
    return nullptr;
}

void PutBE(std::string& out, uint32_t value, int width) {
    // The cast keeps the low 8 bits of each shift, so 0x12345 at width 2 is written as 23 45.
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutLE(std::string& out, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutByteText(std::string& out, const std::string& s) {
    // Cutting the text at 255 keeps the length byte equal to the bytes that follow; 300 characters
    // go out as FF and the first 255.
    std::string_view v(s.data(), s.size() < 255 ? s.size() : 255);
    PutBE(out, static_cast<uint32_t>(v.size()), 1);
    out += v;
}

void PutWordText(std::string& out, const std::string& s) {
    std::string_view v(s.data(), s.size() < 0xFFFF ? s.size() : 0xFFFF);
    PutBE(out, static_cast<uint32_t>(v.size()), 2);
    out += v;
}

void PutTLV(std::string& out, uint16_t type, const std::string& value) {
    PutBE(out, type, 2);
    PutWordText(out, value);
}

void PutTLVNum(std::string& out, uint16_t type, uint32_t value, int width) {
    PutBE(out, type, 2);
    PutBE(out, static_cast<uint32_t>(width), 2);
    PutBE(out, value, width);
}

void PutZText(std::string& out, const std::string& s) {
    if (s.empty()) {
        PutLE(out, 0, 2);
        return;
    }
    // The limit is one below 0xFFFF because the length also counts the zero: "abc" becomes 04 00
    // 61 62 63 00.
    std::string_view v(s.data(), s.size() < 0xFFFE ? s.size() : 0xFFFE);
    PutLE(out, static_cast<uint32_t>(v.size() + 1), 2);
    out += v;
    out.push_back('\0');
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool ParseHex(std::string_view text, std::string& bytes) {
    bytes.clear();
    // Holds the first digit of a pair, or -1 between pairs. Blanks don't reset it, so "4 1" still
    // gives the byte 0x41.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        int v = HexDigit(c);
        if (v < 0) return false;
        if (hi < 0) {
            hi = v;
        } else {
            bytes.push_back(static_cast<char>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

std::string NextWord(std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        line.clear();
        return {};
    }
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? end : end - start);
    // With "  set  a b", word is "set" and line becomes "a b"; if only blanks follow the word,
    // line becomes empty.
    size_t rest = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
    line = rest == std::string::npos ? std::string() : line.substr(rest);
    return word;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
    // Nineteen digits always fit in 64 bits, so the loop needs no overflow check. Leading zeros
    // count towards the limit.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool ParseHexNumber(std::string_view text, uint64_t& value) {
    // A bare "0x" keeps its prefix and then fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text) {
        int v = HexDigit(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

bool ReadSnacHeader(TReader& r, TSnacHeader& head) {
    head.Family = static_cast<uint16_t>(r.BE(2));
    head.SubType = static_cast<uint16_t>(r.BE(2));
    head.Flags = static_cast<uint16_t>(r.BE(2));
    head.ReqID = r.BE(4);
    // The prefix length is read only after the fixed fields succeeded; a prefix longer than the
    // data makes Skip fail, and the result is false.
    if (r.Ok() && (head.Flags & 0x8000)) r.Skip(r.BE(2));
    return r.Ok();
}

} // namespace zorvel::testserver
