// SPDX-License-Identifier: MIT
#include "ProgramInfo.h"

#include <cstdio>
#include <cstring>

#include "zorvel/Version.h"

namespace zorvel::tools {

// Shared command-line answers for the tools: the version and usage texts go to standard output,
// and the result tells the caller whether to exit.
void PrintVersion(const char* Name) {
    std::printf("%s %s\n%s", Name, ZORVEL_VERSION_STRING, ZORVEL_VERSION_NOTICE);
    std::fflush(stdout);
}

int AnswerStandardOptions(int argc, char** argv, const char* Name, const char* Usage) {
    // Starts after the program name; the first help or version option wins, and other arguments
    // are skipped.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            PrintVersion(Name);
            return 0;
        }
    }
    return -1;
}

const char* ProgramName(const char* Argv0) {
    // "/opt/bin/tool" gives "tool"; a name without a slash is returned whole.
    const char* slash = std::strrchr(Argv0, '/');
    return slash ? slash + 1 : Argv0;
}

} // namespace zorvel::tools
