// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ProgramInfo.h"

namespace zorvel::app {

namespace {

bool Set(const char* name) {
    // A variable that is set but empty counts as unset, so DISPLAY="" does not pass for a display.
    const char* value = std::getenv(name);
    return value && *value;
}

// The platform Qt will be asked for: -platform NAME, else QT_QPA_PLATFORM.
std::string_view PlatformChosen(int argc, char** argv) {
    // The loop stops one short of argc, so argv[i + 1] is there to read; a trailing -platform
    // without a name falls through to the environment.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env ? env : "";
}

// Platforms that need no display (offscreen, vnc) pass.
bool DisplayAvailable(int argc, char** argv) {
    const std::string_view platform = PlatformChosen(argc, argv);
    if (platform.empty()) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    // Only the start of the name is compared, so "wayland-egl" takes the wayland test below and
    // anything Qt allows after "xcb" still needs DISPLAY.
    if (platform.substr(0, 3) == "xcb") return Set("DISPLAY");
    if (platform.substr(0, 7) == "wayland") return Set("WAYLAND_DISPLAY");
    return true;
}

} // namespace

int EarlyExit(int argc, char** argv, const char* Usage) {
    // The standard options are answered before the display is looked for, so --help works on a
    // machine without one.
    if (const int status = tools::AnswerStandardOptions(argc, argv, "zorvel", Usage); status >= 0)
        return status;
    if (!DisplayAvailable(argc, argv)) {
        std::fputs("zorvel: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                   "unset); run it in a desktop session, or see zorvel --help\n",
                   stderr);
        return 1;
    }
    return -1;
}

} // namespace zorvel::app
