// SPDX-License-Identifier: MIT
// A message text with an arbitrary label, through every road a received text
// takes, and back out the way a reply would go.
//
// Input: two bytes of the character-set word, one byte of settings (bit 0:
// the sender said UTF-8; bit 1: EightBitMessages; bit 2: KOI8-R instead of
// the default code page), then the text's bytes.
#include <cstdint>
#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/WireText.h"

using namespace zorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto charset = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint8_t settings = data[2];
    const std::string page = settings & 4 ? "KOI8-R" : "";
    const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::string labelled = DecodeLabelled(bytes, charset, page);
    const std::string received = ReceivedText(bytes, page, settings & 1);
    if (!IsValidUtf8(labelled) || !IsValidUtf8(received)) __builtin_trap();

    // What we would send of it reads back as the same text.
    const TWireText wire = EncodeMessage(labelled, settings & 2, page);
    if (DecodeLabelled(wire.Bytes, wire.Charset, page) != labelled) __builtin_trap();
    if (wire.Charset == CharsetAscii && !IsAscii(wire.Bytes)) __builtin_trap();
    const TPeerText peer = EncodePeerText(labelled, page);
    const std::string peerBack =
        peer.Utf8 ? SanitizeUtf8(peer.Bytes) : DecodeUnlabelled(peer.Bytes, page);
    if (peerBack != labelled) __builtin_trap();
    if (DecodeUnlabelled(EncodeUnlabelled(labelled, page), page) != labelled) __builtin_trap();
    return 0;
}
