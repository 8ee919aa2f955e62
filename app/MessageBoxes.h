// SPDX-License-Identifier: MIT
// Every message box of the desktop program goes through ShowBox: the
// library's notices (routed here by RouteLibraryMessages), the main window's
// questions and the settings dialog's complaints. Tests replace the real
// QMessageBox with a hook that answers at once.
#pragma once

#include <QString>
#include <functional>

namespace zorvel::app {

enum class TBoxKind {
    Notice,   // no icon, one OK button
    Error,    // the error icon, one OK button
    Question, // QuestionYes and QuestionNo
};

struct TBox {
    TBoxKind Kind = TBoxKind::Notice;
    QString Caption;
    QString Text;
    QString Detail; // a second, smaller line; empty for none
};

// Answers a box instead of showing it: true for OK or Yes.
using TBoxHook = std::function<bool(const TBox&)>;

// Replaces the hook (an empty one brings the real boxes back); returns the previous one.
TBoxHook SetBoxHook(TBoxHook hook);

// Shows Box modally, owned by no window, and returns once it is closed: true
// for OK or Yes. The program's event loop, the network's included, runs on
// meanwhile.
bool ShowBox(const TBox& Box);

// The library's message boxes (ShowNotice among them) become ShowBox notices.
void RouteLibraryMessages();

// The buttons of a question.
inline constexpr const char* QuestionYes = "Да";
inline constexpr const char* QuestionNo = "Нет";

// The caption of the program's own plain messages and error boxes.
inline constexpr const char* ApplicationTitle = "Zorvel";

} // namespace zorvel::app
