// SPDX-License-Identifier: MIT
// The program's start-up: the application, then Form1, Form2 and Form3, and
// Qt's loop with the library's nested in it until the main window closes.
#pragma once

#include <functional>

class QWidget;

namespace zorvel::app {

// What the command line asks before any window: 0 after --help or
// --version (printed), 1 when there is no display (said on standard error),
// -1 to go on.
int EarlyExit(int argc, char** argv);

// Runs zorvel. Shown, when set, is called with the main window once it has
// been asked to show (the start-up benchmark watches its first paint).
int RunProgram(int argc, char** argv, const std::function<void(QWidget&)>& Shown = {});

} // namespace zorvel::app
