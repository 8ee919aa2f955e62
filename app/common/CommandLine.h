// SPDX-License-Identifier: MIT
#pragma once

namespace zorvel::app {

// What either window does before Qt starts: --help and --version print and
// end the program, and without a display the user gets a sentence instead of
// Qt's abort. Returns the exit status, or -1 to go on.
int EarlyExit(int argc, char** argv, const char* Usage);

} // namespace zorvel::app
