// SPDX-License-Identifier: MIT
// Reading and writing the fields of OSCAR packets on the server side: a
// bounded reader over received bytes and appenders for outgoing ones.
//
// Everything a client sends is untrusted, so the reader never reads outside
// its bytes: a read past the end yields zeros or a short string and marks the
// reader failed, and the caller checks Ok() once it has read a whole structure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::testserver {

class TReader {
public:
    explicit TReader(std::string_view data) : FData(data) {}

    uint32_t BE(int width);
    uint32_t LE(int width);
    std::string Bytes(size_t count);
    std::string ByteText() { return Bytes(BE(1)); }
    std::string WordText() { return Bytes(BE(2)); }
    void Skip(size_t count);

    bool Ok() const { return FOk; }
    bool AtEnd() const { return FPos >= FData.size(); }
    size_t Pos() const { return FPos; }
    size_t Remaining() const { return FData.size() - FPos; }
    std::string_view Rest() const { return FData.substr(FPos); }

private:
    bool Take(size_t count);
    std::string_view FData;
    size_t FPos = 0;
    bool FOk = true;
};

struct TTLV {
    uint16_t Type;
    std::string Value;
};

// TLVs until the end of the reader's bytes; a truncated last TLV is dropped
// and leaves the reader failed.
std::vector<TTLV> ReadTLVs(TReader& r);
// The value of the first TLV of that type, or nullptr.
const std::string* FindTLV(const std::vector<TTLV>& tlvs, uint16_t type);

void PutBE(std::string& out, uint32_t value, int width);
void PutLE(std::string& out, uint32_t value, int width);
void PutByteText(std::string& out, const std::string& s);
void PutWordText(std::string& out, const std::string& s);
void PutTLV(std::string& out, uint16_t type, const std::string& value);
void PutTLVNum(std::string& out, uint16_t type, uint32_t value, int width);
// A little-endian length counting the terminating zero, the bytes, the zero.
void PutZText(std::string& out, const std::string& s);

// Upper-case hex without separators, and back: ParseHex allows spaces and
// fails on any other non-hex character or an odd number of digits.
std::string ToHex(std::string_view bytes);
bool ParseHex(std::string_view text, std::string& bytes);

// Takes the first blank-separated word off line; line keeps what follows
// the blanks after it.
std::string NextWord(std::string& line);

// Lenient decimal or 0x-prefixed / plain hex numbers for command lines.
bool ParseDecimal(std::string_view text, uint64_t& value);
bool ParseHexNumber(std::string_view text, uint64_t& value);

struct TSnacHeader {
    uint16_t Family = 0;
    uint16_t SubType = 0;
    uint16_t Flags = 0;
    uint32_t ReqID = 0;
};

// The 10-byte SNAC header; false when the data is shorter. When flag 0x8000
// announces the optional prefix (a 2-byte length and that many bytes), the
// reader is moved past it as well.
bool ReadSnacHeader(TReader& r, TSnacHeader& head);

} // namespace zorvel::testserver
