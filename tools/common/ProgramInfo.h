// SPDX-License-Identifier: MIT
#pragma once

namespace zorvel::tools {

// "NAME 0.2.0" and the copyright and licence lines, on standard output.
void PrintVersion(const char* Name);

// Answers -h/--help with Usage and --version with PrintVersion, on standard
// output, wherever they stand before a "--". Returns the exit status when
// one was asked for (0), or -1 when the program goes on.
int AnswerStandardOptions(int argc, char** argv, const char* Name, const char* Usage);

// The file name argv[0] was started by, for programs that are built under
// more than one name.
const char* ProgramName(const char* Argv0);

} // namespace zorvel::tools
