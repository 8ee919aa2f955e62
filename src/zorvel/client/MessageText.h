// SPDX-License-Identifier: MIT
/// @file
/// The two small text formats that message packets carry inside their text:
/// contact lists sent by another user, and URL messages.
///
/// Both are shared by the server's message handlers, the offline messages and
/// the direct connections, which all meet the same formats.
#pragma once

#include <string>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

/// Fields ended by the byte 0xFE: a count, then UIN and nickname per contact
/// ("2\xFE" "111\xFE" "Ann\xFE" "222\xFE" "Bob\xFE"). Appends "UIN=nickname"
/// for every complete pair with both fields non-empty; the count is not
/// trusted, and an unfinished last pair is dropped. The fields are split on
/// the wire's bytes (0xFE is a letter of some code pages), then each nickname
/// is read as an unlabelled text (UTF-8 when valid, else in CodePage).
ZORVEL_API void ParseContactsText(const std::string& Text, TStrings& List, const std::string& CodePage = {});

/// A URL message is its description, the byte 0xFE, then the URL. Without a
/// 0xFE the whole text is the URL; later 0xFE bytes belong to the URL.
ZORVEL_API void SplitURL(const std::string& Text, std::string& Description, std::string& URL);

} // namespace zorvel
