// The registration dialog: asks the network for a new UIN with the password
// typed. Nothing in the program opens it.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "MainWindowLogic.h"

namespace zorvel::app {

class TForm3 : public QDialog {
public:
    explicit TForm3(TMainWindowLogic& Logic);

    void Button1Click();

    std::array<QLabel*, 9> Labels{};  // Label1 to Label9
    std::array<QLineEdit*, 7> Edits{}; // Edit1 to Edit7
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TMainWindowLogic& FLogic;
};

} // namespace zorvel::app
