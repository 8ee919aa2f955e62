// SPDX-License-Identifier: MIT
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "Edge.h"
#include "zorvel/platform/MessageBox.h"

namespace zorvel::app {

namespace {

// The hook lives in a function-local static, built on first use, so a caller that runs during
// static initialisation still finds it constructed.
TBoxHook& Hook() {
    static TBoxHook hook;
    return hook;
}

} // namespace

TBoxHook SetBoxHook(TBoxHook hook) {
    // A moved-from std::function holds an unspecified value, so the slot has to be assigned next,
    // even when the new hook is empty.
    TBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

bool ShowBox(const TBox& Box) {
    if (Hook()) return Hook()(Box);
    const QMessageBox::Icon icon = Box.Kind == TBoxKind::Error      ? QMessageBox::Critical
                                   : Box.Kind == TBoxKind::Question ? QMessageBox::Question
                                                                    : QMessageBox::NoIcon;
    const QMessageBox::StandardButtons buttons = Box.Kind == TBoxKind::Question
                                                     ? QMessageBox::Yes | QMessageBox::No
                                                     : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox box(icon, Box.Caption, Box.Text, buttons, nullptr);
    if (!Box.Detail.isEmpty()) box.setInformativeText(Box.Detail);
    // The window speaks Russian; so do its questions' buttons.
    if (Box.Kind == TBoxKind::Question) {
        box.button(QMessageBox::Yes)->setText(QString::fromUtf8(QuestionYes));
        box.button(QMessageBox::No)->setText(QString::fromUtf8(QuestionNo));
    }
    const int answer = box.exec();
    // Escape or the close button counts as the box's escape button. With Yes and No that is No, so
    // a dismissed question gives false; with OK alone it is OK, so a dismissed notice still gives
    // true.
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

void RouteLibraryMessages() {
    SetMessageBoxHook([](const std::string& caption, const std::string& text) {
        ShowBox({TBoxKind::Notice, ToQt(caption), ToQt(text), QString()});
    });
}

} // namespace zorvel::app
