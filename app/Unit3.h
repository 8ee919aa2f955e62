// The registration dialog: asks the network for a new UIN with the password
// typed. Nothing in the program opens it, so the program builds its controls
// only when it is first shown: they would cost start-up time and a megabyte
// of memory (combo boxes, bold font) for a window nobody sees.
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
    enum class TControls { Now, OnFirstShow };

    // The frame, caption, size, colour and font are set at once either way.
    explicit TForm3(TMainWindowLogic& Logic, TControls Controls = TControls::Now);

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
