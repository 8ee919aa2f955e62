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

class TForm2 : public QDialog {
public:
    // UINText pre-fills the UIN field (ZORVEL_UIN at start-up).
    TForm2(TMainWindowLogic& Logic, const QString& UINText);

    void Button1Click();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TMainWindowLogic& FLogic;
};

// The text of the toolkit's conversion error box for Text.
QString NotAnIntegerText(const QString& Text);

// Gives a dialog its frame, client size, button-face background and font.
void ShapeDialog(QDialog& Dialog, const char* Name, const char* Caption, int Width, int Height);

} // namespace zorvel::app
