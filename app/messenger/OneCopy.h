// SPDX-License-Identifier: MIT
// One messenger per account. Each account has its own settings file, its own
// history and its own one-copy name; the first copy also holds the user's
// shared name. A second start of an account hands its wish to the copy that
// runs it (which comes to the front) and ends; a start for another account
// does the same to the first copy, unless --multiple lets it run beside.
// Everything here is decided before Qt's desktop services start, from the
// command line and the account of the user's main settings file.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel::app {

enum class TOneCopyStep {
    Run,          // no other copy: run, answering under the account's and the shared name
    RunBeside,    // --multiple: run, answering under the account's name only
    RaiseAndQuit, // a copy answered and was asked to the front: end
};

// What a start does: Multiple is --multiple; SameAccountAnswered whether a
// copy answered under the account's name, SharedAnswered under the shared
// one (not asked with --multiple).
TOneCopyStep DecideOneCopy(bool Multiple, bool SameAccountAnswered, bool SharedAnswered);

// The files and names of one start.
struct TOneCopyPlan {
    std::string SettingsFile; // in the configuration folder
    std::string HistoryFile;  // in the data folder
    uint32_t UIN = 0;         // the account, 0 while none is set up
    std::string AccountName;  // its one-copy name; empty without an account
    std::string SharedName;   // the first copy's
};

// The plan of a start for User: Account is --account's UIN (0: none given),
// MainUIN the account of the main settings file (0: none yet). The main
// file's account, chosen or not, keeps messenger.ini and history.sqlite;
// any other has messenger-UIN.ini and history-UIN.sqlite.
TOneCopyPlan PlanOneCopy(const std::string& User, uint32_t Account, uint32_t MainUIN);

// The name the copies of User's Profile meet under (a local socket's name:
// letters, digits, '-' and '_' only, other characters replaced).
std::string OneCopyName(const std::string& User, const std::string& Profile);

// --account's value: a UIN from 1 to 4294967295, else 0.
uint32_t ParseAccountOption(const std::string& Text);

} // namespace zorvel::app
