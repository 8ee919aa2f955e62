// SPDX-License-Identifier: MIT
// A main-window view that records what the logic asks of it and answers every
// notice and question at once.
#pragma once

#include <algorithm>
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
    // Runs inside each question; Asking counts the questions open at once.
    std::function<void()> DuringAsk;
    int Asking = 0, MostAsking = 0;
    // Runs inside each notice, as a user's pause would.
    std::function<void()> DuringNotice;
    int SettingsShown = 0;
    bool Closed = false;
    std::string Caption = "Connect";
    // The log's entries ("Sender: text" for a message), and the senders
    // that were drawn in bold.
    std::vector<std::string> Log;
    std::vector<std::string> Bold;
    std::string Editor;
    std::vector<std::string> Contacts;
    int ContactsSet = 0;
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
        MostAsking = std::max(MostAsking, ++Asking);
        if (DuringAsk) DuringAsk();
        --Asking;
        return Answer;
    }
    void ShowSettings() override { ++SettingsShown; }
    void CloseWindow() override { Closed = true; }
    void SetConnectCaption(const std::string& C) override { Caption = C; }
    void AppendLog(const std::string& Line) override { Log.push_back(Line); }
    void AppendMessage(const std::string& Sender, const std::string& Text) override {
        Log.push_back(Sender + ": " + Text);
        Bold.push_back(Sender);
    }
    void DropOldestLogLines(int Count) override {
        while (Count > 0 && !Log.empty()) {
            std::string& first = Log.front();
            const size_t br = first.find("\r\n");
            if (br == std::string::npos) {
                Log.erase(Log.begin());
            } else {
                first.erase(0, br + 2);
            }
            --Count;
        }
    }
    // The log's lines, as many as the widget would show.
    size_t LogLineCount() const {
        size_t n = 0;
        for (const std::string& e : Log) {
            ++n;
            for (size_t p = e.find("\r\n"); p != std::string::npos; p = e.find("\r\n", p + 2)) ++n;
        }
        return n;
    }
    std::string EditorText() const override { return Editor; }
    void SetEditorText(const std::string& Text) override { Editor = Text; }
    void SetContacts(const std::vector<std::string>& Names) override {
        Contacts = Names;
        CurContact = -1;
        ++ContactsSet;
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
