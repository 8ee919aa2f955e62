// A main-window view that records what the logic asks of it and answers every
// notice and question at once.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowLogic.h"

namespace zorvel::test {

// The window's texts as the logic speaks them: UTF-8, as written here.
inline std::string L(const char* utf8) {
    return utf8;
}

class TFakeView : public app::TMainWindowView {
public:
    struct TNotice {
        std::string Text, Detail;
        bool operator==(const TNotice&) const = default;
    };
    std::vector<TNotice> Notices;
    std::vector<std::string> Questions;
    bool Answer = true;
    // Runs inside each notice, as a user's pause would.
    std::function<void()> DuringNotice;
    int SettingsShown = 0;
    bool Closed = false;
    std::string Caption = "Connect";
    std::vector<std::string> Log;
    std::string Editor;
    std::vector<std::string> Contacts;
    int CurContact = -1;
    std::vector<std::string> Recipients;
    int CurRecipient = -1;
    std::vector<std::pair<int, int>> Paints; // (cell, picture)

    void Notice(const std::string& Text, const std::string& Detail) override {
        Notices.push_back({Text, Detail});
        if (DuringNotice) DuringNotice();
    }
    bool Ask(const std::string& Text) override {
        Questions.push_back(Text);
        return Answer;
    }
    void ShowSettings() override { ++SettingsShown; }
    void CloseWindow() override { Closed = true; }
    void SetConnectCaption(const std::string& C) override { Caption = C; }
    void AppendLog(const std::string& Line) override { Log.push_back(Line); }
    void ClearLog() override { Log.clear(); }
    std::string EditorText() const override { return Editor; }
    void SetEditorText(const std::string& Text) override { Editor = Text; }
    void SetContacts(const std::vector<std::string>& Names) override {
        Contacts = Names;
        CurContact = -1;
    }
    int CurrentContact() const override { return CurContact; }
    void SetRecipients(const std::vector<std::string>& Names, int Current) override {
        Recipients = Names;
        CurRecipient = Current;
    }
    int CurrentRecipient() const override { return CurRecipient; }
    void PaintStatusCell(int Cell, int Picture) override { Paints.emplace_back(Cell, Picture); }
};

} // namespace zorvel::test
