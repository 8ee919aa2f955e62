// SPDX-License-Identifier: MIT
#include "OneCopy.h"

namespace zorvel::app {

TOneCopyStep DecideOneCopy(bool Multiple, bool OtherAnswered) {
    if (Multiple) return TOneCopyStep::RunAlone;
    return OtherAnswered ? TOneCopyStep::RaiseAndQuit : TOneCopyStep::Run;
}

std::string OneCopyName(const std::string& User, const std::string& Profile) {
    std::string name = "zorvel-messenger-" + User;
    if (!Profile.empty()) name += "-" + Profile;
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) c = '_';
    }
    return name;
}

} // namespace zorvel::app
