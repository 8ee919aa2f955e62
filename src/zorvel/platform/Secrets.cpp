// SPDX-License-Identifier: MIT
#include "zorvel/platform/Secrets.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace zorvel {

bool TakeSecretFromEnvironment(const char* Name, std::string& Value) {
    const size_t nameLen = std::strlen(Name);
    // Every entry of that name, in place: the initial environment lives in
    // the memory that /proc/PID/environ shows, and unsetenv alone only drops
    // the pointer to it. The entries are wiped whole once unsetenv no longer
    // needs their names.
    std::vector<char*> entries;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, Name, nameLen) == 0 && (*e)[nameLen] == '=') entries.push_back(*e);
    if (entries.empty()) return false;
    Value.assign(entries.front() + nameLen + 1);
    unsetenv(Name);
    for (char* entry : entries) explicit_bzero(entry, std::strlen(entry));
    return true;
}

void HoldingSecrets(bool Holding) {
    prctl(PR_SET_DUMPABLE, Holding ? 0 : 1, 0, 0, 0);
}

void WipeString(std::string& S) {
    explicit_bzero(S.data(), S.size());
    S.clear();
}

} // namespace zorvel
