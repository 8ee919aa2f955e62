// SPDX-License-Identifier: MIT
// zorvel: the messenger; zorvel --classic (or ZORVEL_UI=classic) opens the
// classic window instead.
#include <cstdlib>
#include <cstring>

#include "MessengerProgram.h"
#include "Program.h"
#include "zorvel/platform/Secrets.h"

int main(int argc, char** argv) {
    // Either window holds a password from its first login on (typed,
    // remembered or from ZORVEL_PASSWORD): no core dump and no tracer of the
    // same user gets at it.
    zorvel::HoldingSecrets(true);
    bool classic = false;
    if (const char* ui = std::getenv("ZORVEL_UI")) classic = std::strcmp(ui, "classic") == 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--classic") == 0) {
            classic = true;
            // The classic window takes no arguments: the option goes.
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            argv[--argc] = nullptr;
            --i;
        }
    if (classic) return zorvel::app::RunProgram(argc, argv);
    return zorvel::app::RunMessenger(argc, argv);
}
