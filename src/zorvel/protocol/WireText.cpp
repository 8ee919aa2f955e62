// SPDX-License-Identifier: MIT
#include "zorvel/protocol/WireText.h"

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel {

std::string DecodeUnlabelled(std::string_view Bytes, const std::string& CodePage) {
    if (IsAscii(Bytes) || IsValidUtf8(Bytes)) return std::string(Bytes);
    return CodePageToUtf8(Bytes, CodePage);
}

std::string DecodeLabelled(std::string_view Bytes, uint16_t Charset, const std::string& CodePage) {
    if (Charset == CharsetUcs2) return Utf16BEToUtf8(Bytes);
    return DecodeUnlabelled(Bytes, CodePage);
}

std::string ReceivedText(std::string_view Bytes, const std::string& CodePage, bool SaidUtf8) {
    return HTMLToText(SaidUtf8 ? SanitizeUtf8(Bytes) : DecodeUnlabelled(Bytes, CodePage));
}

TWireText EncodeMessage(std::string_view Utf8, bool EightBit, const std::string& CodePage) {
    if (IsAscii(Utf8)) return {std::string(Utf8), CharsetAscii};
    if (EightBit && FitsCodePage(Utf8, CodePage))
        return {Utf8ToCodePage(Utf8, CodePage), CharsetCodePage};
    return {Utf8ToUtf16BE(Utf8), CharsetUcs2};
}

std::string EncodeUnlabelled(std::string_view Utf8, const std::string& CodePage) {
    if (IsAscii(Utf8)) return std::string(Utf8);
    if (FitsCodePage(Utf8, CodePage)) return Utf8ToCodePage(Utf8, CodePage);
    return SanitizeUtf8(Utf8);
}

TPeerText EncodePeerText(std::string_view Utf8, const std::string& CodePage) {
    if (IsAscii(Utf8) || FitsCodePage(Utf8, CodePage)) return {Utf8ToCodePage(Utf8, CodePage), false};
    return {SanitizeUtf8(Utf8), true};
}

} // namespace zorvel
