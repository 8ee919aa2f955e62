// SPDX-License-Identifier: MIT
/// @file
/// Small conversions that the whole library leans on: numbers to text and
/// back, the network's text encodings (rich text, UTF-8, bits of XML), status
/// names, the login password's hiding, and the user notice.
///
/// None keeps state and none fails: every input gives some result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// The login protocol's fixed XOR table for the password; it covers 16 bytes,
/// so callers refuse longer passwords before building a login.
inline constexpr uint8_t PasswordTable[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                              0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

/// Decimal text, a minus sign for negative values.
ZORVEL_API std::string NumToStr(int64_t Value);
/// Lenient: leading spaces, a sign, then decimal or ("$", "x", "0x") hex
/// digits up to the first non-digit; no digits give 0. Values beyond 64 bits
/// wrap modulo 2^64.
ZORVEL_API int64_t StrToNum(const std::string& S);
/// Lower-case hex digits; any other character counts as the digit 0.
ZORVEL_API int32_t HexToNum(const std::string& S);
/// XORs the first 16 bytes of P with PasswordTable; later bytes stay as they are.
ZORVEL_API void HidePassword(std::string& P);

/// Value with its byte order reversed.
///@{
ZORVEL_API uint16_t Swap16(uint16_t Value);
ZORVEL_API uint32_t Swap32(uint32_t Value);
///@}

/// Keeps the plain text of a "{\rtf1" message by walking its tokens; any
/// other text comes back unchanged. Escaped bytes (\'e9) are read in the
/// legacy code page. Tokens are cut by bytes: a caller that hands UTF-8 in
/// makes the result sound again (SanitizeUtf8).
ZORVEL_API std::string RTFToText(const std::string& S);
/// "Online", "Away", "N/A", "Occupied", "DND", "FFC" or "Invisible".
ZORVEL_API std::string StatusToStr(uint32_t Code);
/// A modal notice captioned "Message"; returns once the user closed it.
ZORVEL_API void ShowNotice(const std::string& Text);

/// One UTF-8 sequence, made sound: a broken one gives U+FFFD.
ZORVEL_API std::string UTF8CharToAnsi(const std::string& Seq);
/// A UTF-8 text from the wire, made sound for the library: every sequence as
/// UTF8CharToAnsi gives it, a stray continuation byte read as a byte of the
/// legacy code page, a sequence cut off at the end dropped.
ZORVEL_API std::string UTF8ToAnsi(const std::string& S);

/// Whether S starts, after blanks, with `<html>` in any letter case: the markup
/// that clients of the network's other service wrap every text in.
ZORVEL_API bool IsHTMLText(std::string_view S);
/// Such a text as plain text: tags removed, `<br>` as CR LF, `&lt;` `&gt;` `&amp;`
/// `&quot;` `&apos;` and `&#N;` `&#xN;` decoded (a number that is no character gives
/// U+FFFD). Any other text, one that merely holds a '<' among them, comes back
/// unchanged.
ZORVEL_API std::string HTMLToText(const std::string& S);

/// The text between the first `<Name>` and the first `</Name>` of Doc; empty when
/// either is missing or they come in the wrong order.
ZORVEL_API std::string XMLTagValue(const std::string& Name, const std::string& Doc);

/// An IPv4 address as it stood in the packet (memory order), in dotted form.
ZORVEL_API std::string IPToStr(uint32_t Addr);

} // namespace zorvel
