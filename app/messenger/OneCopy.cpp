// SPDX-License-Identifier: MIT
#include "OneCopy.h"

namespace zorvel::app {

// Works out a start's identity and its next step without touching files or sockets:
// ParseAccountOption yields the number PlanOneCopy takes, PlanOneCopy builds its names through
// OneCopyName, and DecideOneCopy weighs which of them answered.
TOneCopyStep DecideOneCopy(bool Multiple, bool SameAccountAnswered, bool SharedAnswered) {
    // Two copies of one account would sign each other off: never, --multiple or not.
    if (SameAccountAnswered) return TOneCopyStep::RaiseAndQuit;
    if (Multiple) return TOneCopyStep::RunBeside;
    return SharedAnswered ? TOneCopyStep::RaiseAndQuit : TOneCopyStep::Run;
}

TOneCopyPlan PlanOneCopy(const std::string& User, uint32_t Account, uint32_t MainUIN) {
    TOneCopyPlan p;
    p.UIN = Account ? Account : MainUIN;
    // With Account 5 and MainUIN 0 this is false, giving messenger-5.ini, although no main account
    // exists yet.
    const bool own = !Account || Account == MainUIN;
    p.SettingsFile = own ? "messenger.ini" : "messenger-" + std::to_string(Account) + ".ini";
    p.HistoryFile = own ? "history.sqlite" : "history-" + std::to_string(Account) + ".sqlite";
    if (p.UIN) p.AccountName = OneCopyName(User, std::to_string(p.UIN));
    p.SharedName = OneCopyName(User, "");
    return p;
}

std::string OneCopyName(const std::string& User, const std::string& Profile) {
    std::string name = "zorvel-messenger-" + User;
    if (!Profile.empty()) name += "-" + Profile;
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        // Works per byte, so a two-byte UTF-8 letter becomes two underscores.
        if (!ok) c = '_';
    }
    return name;
}

uint32_t ParseAccountOption(const std::string& Text) {
    // Ten digits at most keep v below 10^10, so the 64-bit sum cannot overflow; 4294967296 gets
    // through here and becomes 0 at the final range check.
    if (Text.empty() || Text.size() > 10) return 0;
    uint64_t v = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

} // namespace zorvel::app
