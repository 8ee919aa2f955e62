// SPDX-License-Identifier: MIT
/// @file
/// The one place where the library shows a message to the user. The program
/// decides how: a dialog in the desktop program, a line on standard error in
/// the console client, a recorder in tests.
#pragma once

#include <functional>
#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// Shows caption and text to the user and returns once the user has read
/// them; it runs on the loop's thread, and may run a nested loop (a modal
/// dialog).
using TMessageBoxHook = std::function<void(const std::string& caption, const std::string& text)>;

/// Replaces the hook; an empty hook restores the default (a line on stderr).
/// Returns the previous hook.
ZORVEL_API TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

/// Shows a modal message with a single OK button and returns once it is closed.
ZORVEL_API void ShowMessageBox(const std::string& caption, const std::string& text);

} // namespace zorvel
