// SPDX-License-Identifier: MIT
/// @file
/// Text is UTF-8 everywhere inside the library and the programs. Two other
/// forms exist on the wire only, and are converted here, whole strings at once:
///
/// - UTF-16 big-endian, what the network's modern clients label as character
///   set 2;
/// - the legacy code page, the single-byte set that the network's older peers
///   write without saying so: Windows-1251 unless ZORVEL_CHARSET names another
///   set, and a client may choose its own (TICQClient::CodePage).
///
/// Every function takes any bytes and gives a result: a broken UTF-8
/// sequence, a lone surrogate or an odd trailing byte becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zorvel/platform/Export.h"

namespace zorvel {

// --- UTF-8 -------------------------------------------------------------------

/// Only bytes below 0x80 (the empty text too).
ZORVEL_API bool IsAscii(std::string_view s);
/// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
ZORVEL_API bool IsValidUtf8(std::string_view s);
/// S with every broken sequence replaced by U+FFFD (one per maximal invalid
/// part, as Unicode recommends); valid text comes back unchanged.
ZORVEL_API std::string SanitizeUtf8(std::string_view s);
/// Appends the UTF-8 form of one code point; surrogates and values past
/// U+10FFFF give U+FFFD.
ZORVEL_API void AppendUtf8(std::string& out, char32_t cp);
/// The length of the longest start of S, at most MaxBytes long, that ends on
/// a character boundary (so cutting a name there never splits a character).
ZORVEL_API size_t Utf8Prefix(std::string_view s, size_t MaxBytes);

// --- UTF-16 big-endian ---------------------------------------------------------

/// Pairs of surrogates make one character; a lone surrogate, and an odd byte
/// at the end, give U+FFFD each.
ZORVEL_API std::string Utf16BEToUtf8(std::string_view utf16);
/// Characters past U+FFFF as surrogate pairs; broken UTF-8 as U+FFFD.
ZORVEL_API std::string Utf8ToUtf16BE(std::string_view utf8);
/// What Utf8ToUtf16BE would write, in bytes, without writing it.
ZORVEL_API size_t Utf16BELength(std::string_view utf8);

// --- The legacy code page ------------------------------------------------------
//
// An empty name is the default code page. Only single-byte sets that keep
// ASCII as it is can serve; any other name, or one iconv does not know,
// means Windows-1251.

/// The default code page's name, read from ZORVEL_CHARSET on first use.
ZORVEL_API const std::string& DefaultCodePage();
/// Overrides the default (tests, settings); "" reads ZORVEL_CHARSET afresh.
ZORVEL_API void SetDefaultCodePage(const std::string& name);
/// The name that an empty or unusable CodePage stands for.
ZORVEL_API std::string EffectiveCodePage(const std::string& CodePage);

/// Bytes of the code page to UTF-8; a byte that the page leaves undefined
/// (0x98 of Windows-1251) gives U+FFFD.
ZORVEL_API std::string CodePageToUtf8(std::string_view bytes, const std::string& CodePage = {});
/// Whether every character of the UTF-8 text has a byte in the code page
/// (ASCII always has; broken UTF-8 has not).
ZORVEL_API bool FitsCodePage(std::string_view utf8, const std::string& CodePage = {});
/// UTF-8 to the code page; a character without a byte there, and broken
/// UTF-8, become '?'. Senders check FitsCodePage first: nothing they send is
/// replaced.
ZORVEL_API std::string Utf8ToCodePage(std::string_view utf8, const std::string& CodePage = {});

} // namespace zorvel
