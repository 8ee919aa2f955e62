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
    std::string text = SaidUtf8 ? SanitizeUtf8(Bytes) : DecodeUnlabelled(Bytes, CodePage);
    if (IsHTMLText(text)) return HTMLToText(text);
    return text;
}

namespace {

// The text in the code page, when it fits and reads back as itself: a few
// code-page texts happen to be valid UTF-8 too ("ПЁ" in Windows-1251 is
// CF A8, the UTF-8 of U+03E8), and every receiver that follows the
// valid-UTF-8 rule would read those as UTF-8. Such a text goes in another form.
bool InCodePage(std::string_view Utf8, const std::string& CodePage, std::string& Bytes) {
    if (!FitsCodePage(Utf8, CodePage)) return false;
    Bytes = Utf8ToCodePage(Utf8, CodePage);
    return !IsValidUtf8(Bytes);
}

} // namespace

TWireText EncodeMessage(std::string_view Utf8, bool EightBit, const std::string& CodePage) {
    if (IsAscii(Utf8)) return {std::string(Utf8), CharsetAscii};
    TWireText Text{{}, CharsetCodePage};
    if (EightBit && InCodePage(Utf8, CodePage, Text.Bytes)) return Text;
    return {Utf8ToUtf16BE(Utf8), CharsetUcs2};
}

std::string EncodeUnlabelled(std::string_view Utf8, const std::string& CodePage) {
    if (IsAscii(Utf8)) return std::string(Utf8);
    std::string Bytes;
    if (InCodePage(Utf8, CodePage, Bytes)) return Bytes;
    return SanitizeUtf8(Utf8);
}

TPeerText EncodePeerText(std::string_view Utf8, const std::string& CodePage) {
    if (IsAscii(Utf8)) return {std::string(Utf8), false};
    TPeerText Text;
    if (InCodePage(Utf8, CodePage, Text.Bytes)) return Text;
    return {SanitizeUtf8(Utf8), true};
}

} // namespace zorvel
