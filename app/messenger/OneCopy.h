// SPDX-License-Identifier: MIT
// One messenger per account: a second start hands its wish to the copy that
// runs (which comes to the front) and ends. The name both copies meet under
// depends on the user and the profile only, so that it is known before any
// settings are read; --multiple lets a copy run beside the others for another
// account, under a name of its own.
#pragma once

#include <string>

namespace zorvel::app {

enum class TOneCopyStep {
    Run,          // no other copy: run, and answer later starts
    RaiseAndQuit, // another copy runs: ask it to come to the front, then end
    RunAlone,     // --multiple: run without answering or asking anyone
};

// What a start does, given whether another copy answered under the name.
TOneCopyStep DecideOneCopy(bool Multiple, bool OtherAnswered);

// The name the copies of User's Profile meet under (a local socket's name:
// letters, digits, '-' and '_' only, other characters replaced).
std::string OneCopyName(const std::string& User, const std::string& Profile);

} // namespace zorvel::app
