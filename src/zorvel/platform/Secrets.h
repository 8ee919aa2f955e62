// SPDX-License-Identifier: MIT
/// @file
/// Keeping a password out of places where other programs or a crash can read
/// it: the process's environment and its core dumps.
#pragma once

#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// The value of the environment variable Name (false when it is unset),
/// which is then removed from the environment with its original bytes
/// overwritten, so /proc/PID/environ no longer shows it.
ZORVEL_API bool TakeSecretFromEnvironment(const char* Name, std::string& Value);

/// While a password is held: no core dump, and no other process of the user
/// may attach to this one or read its memory (prctl PR_SET_DUMPABLE 0).
/// HoldingSecrets(false) gives the dumps back.
ZORVEL_API void HoldingSecrets(bool Holding);

/// Overwrites S's bytes (the compiler may not drop it) and empties it.
ZORVEL_API void WipeString(std::string& S);

} // namespace zorvel
