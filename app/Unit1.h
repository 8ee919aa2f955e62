// SPDX-License-Identifier: MIT
// The main window: the contact list, the recipients, the conversation log and
// the editor. Its widgets forward every event to TMainWindowLogic, which
// drives them back through the view interface; this class only converts.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>

#include "Controls.h"
#include "MainWindowLogic.h"

class QDialog;

namespace zorvel::app {

class TForm1 : public QWidget, private TMainWindowView {
public:
    TForm1(TEventLoop& Loop, const std::string& Server, uint16_t Port);
    ~TForm1() override;

    TMainWindowLogic& Logic() { return *FLogic; }
    // The settings dialog that Button2 shows; none in tests that need none.
    void SetSettingsDialog(QDialog* Form2) { FForm2 = Form2; }

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPlainTextEdit* Memo1;
    TRichEdit* RichEdit1;
    QLabel* Label1;
    QLabel* Label2;
    TListBox* ListBox1;
    TListBox* ListBox2;
    std::array<QLabel*, 10> Images{};
    std::array<TStatusCell*, StatusCellCount> StatusCells{};

protected:
    void showEvent(QShowEvent* event) override;

private:
    // --- TMainWindowView ---
    void Notice(const std::string& Text, const std::string& Detail) override;
    bool Ask(const std::string& Text) override;
    void ShowSettings() override;
    void CloseWindow() override;
    void SetConnectCaption(const std::string& Caption) override;
    void AppendLog(const std::string& Line) override;
    void AppendMessage(const std::string& Sender, const std::string& Text) override;
    void DropOldestLogLines(int Count) override;
    std::string EditorText() const override;
    void SetEditorText(const std::string& Text) override;
    void SetContacts(const std::vector<std::string>& Names) override;
    int CurrentContact() const override;
    void SetRecipients(const std::vector<std::string>& Names, int Current) override;
    int CurrentRecipient() const override;
    void PaintStatusCell(int Cell, int Picture) override;

    void Wire();
    void AppendEntry(const QString& Bold, const QString& Plain);

    std::unique_ptr<TMainWindowLogic> FLogic;
    QDialog* FForm2 = nullptr;
    std::array<QImage, StatusPictureCount> FPictures;
    bool FPlaced = false;
    bool FLogStarted = false;
};

// "Zorvel v0.70 (alpha)" and the credit.
extern const char* const Form1Caption;

// Centres a top-level window of the given client size on its screen.
void CentreOnScreen(QWidget& Window);

} // namespace zorvel::app
