// SPDX-License-Identifier: MIT
// The registration dialog: asks the network for a new UIN with the password
// typed. Nothing in the program opens it; its controls (combo boxes, a bold
// font) would cost the program a megabyte if built at start-up.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "MainWindowLogic.h"
#include "Unit2.h"

namespace zorvel::app {

class TForm3 : public QDialog {
public:
    explicit TForm3(TMainWindowLogic& Logic, TDialogControls Controls = TDialogControls::Now);

    void Button1Click();
    void setVisible(bool visible) override;

    // Null until the controls are built.
    std::array<QLabel*, 9> Labels{};  // Label1 to Label9
    std::array<QLineEdit*, 7> Edits{}; // Edit1 to Edit7
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();

    TMainWindowLogic& FLogic;
};

} // namespace zorvel::app
