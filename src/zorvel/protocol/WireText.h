// SPDX-License-Identifier: MIT
/// @file
/// A person's text between the library's UTF-8 and the forms it travels in.
///
/// Receiving goes by the label the packet gives: UTF-16 big-endian for
/// character set 2, otherwise the legacy code page, except that a text which
/// is valid UTF-8 and not pure ASCII is taken as UTF-8 (clients that write
/// UTF-8 label it as anything, or not at all). Sending keeps ASCII exactly as
/// it always went, so the older peers see no change for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// The character-set words of a channel-1 message fragment.
inline constexpr uint16_t CharsetAscii = 0x0000;    ///< 7-bit text
inline constexpr uint16_t CharsetUcs2 = 0x0002;     ///< UTF-16 big-endian
inline constexpr uint16_t CharsetCodePage = 0x0003; ///< the legacy code page

/// The capability that says "this text is UTF-8": after a plain text of a
/// channel-2 message, and after the text of a direct message.
inline constexpr std::string_view Utf8Capability = "{0946134E-4C7F-11D1-8222-444553540000}";

/// A text that came without a label (offline messages, reasons, directory
/// fields, direct messages), in UTF-8.
ZORVEL_API std::string DecodeUnlabelled(std::string_view Bytes, const std::string& CodePage = {});
/// A text that came with a character-set word.
ZORVEL_API std::string DecodeLabelled(std::string_view Bytes, uint16_t Charset,
                           const std::string& CodePage = {});
/// What a receiver makes of any message text: DecodeUnlabelled, or taken as
/// UTF-8 when the sender said so, then markup reduced to plain text.
ZORVEL_API std::string ReceivedText(std::string_view Bytes, const std::string& CodePage, bool SaidUtf8 = false);

/// A message text as it goes out on channel 1.
struct TWireText {
    std::string Bytes;               ///< the text as it travels
    uint16_t Charset = CharsetAscii; ///< the character-set word that labels it
};
/// ASCII as it is (character set 0); with EightBit, a text that fits the code
/// page in it (character set 3); anything else as UTF-16 big-endian
/// (character set 2). A code-page form that would read as UTF-8 by the
/// valid-UTF-8 rule is never used, here nor below: it would arrive changed.
ZORVEL_API TWireText EncodeMessage(std::string_view Utf8, bool EightBit, const std::string& CodePage = {});

/// A text in a field that carries no label (away messages, reasons): the code
/// page when the text fits it, which every peer reads, otherwise UTF-8, which
/// the modern ones read and the valid-UTF-8 rule brings back.
ZORVEL_API std::string EncodeUnlabelled(std::string_view Utf8, const std::string& CodePage = {});

/// A direct message: the code page when it fits; otherwise UTF-8, and then
/// Utf8 is set: the packet carries Utf8Capability after the text.
struct TPeerText {
    std::string Bytes; ///< the text as it travels
    bool Utf8 = false; ///< whether Bytes is UTF-8 (the packet then says so)
};
/// Utf8 as a direct message: see TPeerText.
ZORVEL_API TPeerText EncodePeerText(std::string_view Utf8, const std::string& CodePage = {});

} // namespace zorvel
