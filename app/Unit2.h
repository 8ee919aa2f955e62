// SPDX-License-Identifier: MIT
// The settings dialog: nickname, UIN and password, handed to the main
// window's logic by OK.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "MainWindowLogic.h"

namespace zorvel::app {

// The frame both dialogs have: a small caption bar with a close box, fixed size.
inline constexpr Qt::WindowFlags ToolWindowFlags = Qt::Tool | Qt::CustomizeWindowHint |
                                                   Qt::WindowTitleHint |
                                                   Qt::WindowCloseButtonHint;

// When a dialog builds its controls. The program builds them on the first
// show: both dialogs start hidden, and their controls would only cost
// start-up time and memory until then. The frame, caption, size, colour and
// font are set at once either way.
enum class TDialogControls { Now, OnFirstShow };

class TForm2 : public QDialog {
public:
    // UINText pre-fills the UIN field (ZORVEL_UIN at start-up).
    TForm2(TMainWindowLogic& Logic, const QString& UINText,
           TDialogControls Controls = TDialogControls::Now);

    void Button1Click();
    void setVisible(bool visible) override;

    // Null until the controls are built.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();

    TMainWindowLogic& FLogic;
    QString FUINText;
};

// The text of the toolkit's conversion error box for Text.
QString NotAnIntegerText(const QString& Text);

// Gives a dialog its frame, client size, button-face background and font.
void ShapeDialog(QDialog& Dialog, const char* Name, const char* Caption, int Width, int Height);

} // namespace zorvel::app
