// SPDX-License-Identifier: MIT
// Stand-ins for the messenger's window and desktop services that record what
// the logic did, for the tests that run it without Qt.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MessengerLogic.h"

namespace zorvel::test {

using namespace zorvel::app;

// Each callback stores its arguments in a public field, which tests read, clear or set. Order is
// kept within one kind of call but not between kinds. The view outlives a logic that is made
// again, so its counts run on over a simulated restart.
class TRecordingView : public TMessengerView {
public:
    void ContactsChanged() override { ++ContactsChanges; }
    void ConnectionChanged(const TConnectionInfo& Info) override { Connections.push_back(Info); }
    void OwnStatusChanged(TStatusChoice Choice) override { Own = Choice; }
    // An activated conversation becomes the front one; one opened behind is recorded and leaves
    // Front as it was.
    void ConversationOpened(uint32_t UIN, bool Activate) override {
        Opened.emplace_back(UIN, Activate);
        if (Activate) Front = UIN;
    }
    // Entries come oldest first and go before what is shown, so the list stays in time order: 50
    // shown and 50 older ones give 100, the older at the front.
    void MessagesPrepended(uint32_t UIN, const std::vector<THistoryEntry>& Entries) override {
        auto& shown = Shown[UIN];
        shown.insert(shown.begin(), Entries.begin(), Entries.end());
    }
    void MessageAdded(uint32_t UIN, const THistoryEntry& Entry) override { Shown[UIN].push_back(Entry); }
    // Changes the shown entry with this Id in place; with an unknown Id no entry changes.
    void DeliveryChanged(uint32_t UIN, int64_t Id, TDelivery State, const std::string& Reason) override {
        for (THistoryEntry& e : Shown[UIN])
            if (e.Id == Id) {
                e.State = State;
                e.Reason = Reason;
            }
    }
    void AuthRequestShown(uint32_t UIN, const std::string& Reason) override { AuthBars[UIN] = Reason; }
    void AuthRequestClosed(uint32_t UIN) override { AuthBars.erase(UIN); }
    void ContactsOffered(uint32_t From, const std::vector<std::pair<uint32_t, std::string>>& C) override {
        Offers.emplace_back(From, C);
    }
    // Both are needed: the front conversation of an inactive window does not count as seen, and
    // that is how tests provoke notifications.
    bool InFront(uint32_t UIN) const override { return WindowActive && Front == UIN; }
    void Attention() override { ++Attentions; }
    void UnreadChanged(int Total) override { Unread = Total; }
    void DetailsChanged(uint32_t UIN) override { DetailsShown.push_back(UIN); }
    void HistoryProblem(const std::string& Problem) override { Problems.push_back(Problem); }
    void Registered(uint32_t NewUIN) override { Registrations.push_back(NewUIN); }
    void PasswordNeeded() override { ++PasswordAsks; }
    void AuthorizationNeeded(uint32_t UIN) override { AuthNeeded.push_back(UIN); }
    // Folded into one string for easy comparison, such as "100005 yes" or "100006 no not now".
    void AuthorizationAnswered(uint32_t UIN, bool Granted, const std::string& Reason) override {
        AuthAnswers.push_back(std::to_string(UIN) + (Granted ? " yes" : " no") +
                              (Reason.empty() ? "" : " " + Reason));
    }
    void ContactChangeFailed(uint32_t UIN, TContactProblem Problem) override {
        ChangeFailures.push_back(std::to_string(UIN) +
                                 (Problem == TContactProblem::NotConnected ? " offline" : " refused"));
    }

    int ContactsChanges = 0;
    // The whole sequence of states, not just the last, so that tests can count how often a
    // connection was tried.
    std::vector<TConnectionInfo> Connections;
    TStatusChoice Own = TStatusChoice::Offline;
    std::vector<std::pair<uint32_t, bool>> Opened;
    std::map<uint32_t, std::vector<THistoryEntry>> Shown;
    std::map<uint32_t, std::string> AuthBars;
    std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, std::string>>>> Offers;
    // 0 until a conversation is activated.
    uint32_t Front = 0;
    bool WindowActive = true;
    int Attentions = 0;
    int Unread = 0;
    std::vector<std::string> Problems;
    std::vector<uint32_t> Registrations;
    int PasswordAsks = 0;
    std::vector<uint32_t> DetailsShown;
    std::vector<uint32_t> AuthNeeded;
    std::vector<std::string> AuthAnswers;
    std::vector<std::string> ChangeFailures;
};

// Stored serves both ways: a test fills it before the logic loads it, and reads there what the
// logic saved.
class TMemorySettings : public TSettingsStore {
public:
    TMessengerSettings Load() override { return Stored; }
    void Save(const TMessengerSettings& Settings) override {
        Stored = Settings;
        ++Saves;
    }
    TMessengerSettings Stored;
    int Saves = 0;
};

// Callbacks run before the call returns, so tests need no loop to see the result. Works changes
// just the answers of Available and Why; the map goes on working, and it is for the logic to ask
// first.
class TMemoryPasswords : public TPasswordStore {
public:
    bool Available() const override { return Works; }
    std::string Why() const override { return Works ? std::string() : "no secret service"; }
    void Read(uint32_t UIN, std::function<void(bool, std::string)> Done) override {
        auto it = Secrets.find(UIN);
        if (it == Secrets.end()) Done(false, std::string());
        else Done(true, it->second);
    }
    void Write(uint32_t UIN, const std::string& Password, std::function<void(bool)> Done) override {
        Secrets[UIN] = Password;
        Done(true);
    }
    void Remove(uint32_t UIN, std::function<void(bool)> Done) override {
        Secrets.erase(UIN);
        Done(true);
    }
    bool Works = true;
    std::map<uint32_t, std::string> Secrets;
};

// The history kept in a vector: the same answers as the SQLite store, for
// the logic's tests.
class TMemoryHistory : public THistoryStore {
public:
    // The Id is the entry's position counted from 1, so the entry is found at Entries[Id - 1]; an
    // Id set by the caller is replaced. 0 means the entry was not kept.
    int64_t Append(const THistoryEntry& Entry) override {
        if (!Works) return 0;
        Entries.push_back(Entry);
        Entries.back().Id = static_cast<int64_t>(Entries.size());
        return Entries.back().Id;
    }
    // The range check also drops the 0 that a failed Append returns.
    void SetDelivery(int64_t Id, TDelivery State, const std::string& Reason) override {
        if (Id < 1 || Id > static_cast<int64_t>(Entries.size())) return;
        Entries[static_cast<size_t>(Id - 1)].State = State;
        Entries[static_cast<size_t>(Id - 1)].Reason = Reason;
    }
    // Collects from the newest backwards until Count is reached, then reverses, so the page is
    // oldest first. BeforeId 0 starts at the newest entry. With Ids 1 to 5 of one peer, BeforeId 4
    // and Count 2 pick 3 and 2 and return 2, 3.
    std::vector<THistoryEntry> Page(uint32_t Peer, int64_t BeforeId, int Count) override {
        std::vector<THistoryEntry> out;
        for (size_t i = Entries.size(); i-- > 0 && static_cast<int>(out.size()) < Count;)
            if (Entries[i].Peer == Peer && (BeforeId == 0 || Entries[i].Id < BeforeId)) out.push_back(Entries[i]);
        std::reverse(out.begin(), out.end());
        return out;
    }
    // Looks through the entries of all peers and returns the newest match first, unlike Page,
    // which turns its result round.
    std::vector<THistoryEntry> Search(const std::string& Text, int Limit) override {
        std::vector<THistoryEntry> out;
        auto lower = [](std::string s) {
            // tolower needs a value that fits unsigned char, and bytes of UTF-8 text can be
            // negative as char. It works byte by byte, so it folds case for Latin letters but not
            // for Cyrillic ones in UTF-8.
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        const std::string needle = lower(Text);
        for (size_t i = Entries.size(); i-- > 0 && static_cast<int>(out.size()) < Limit;)
            if (lower(Entries[i].Text).find(needle) != std::string::npos) out.push_back(Entries[i]);
        return out;
    }
    bool Available() const override { return Works; }
    std::string Problem() const override { return Works ? std::string() : "history.sqlite is damaged"; }
    // Set to false by a test to play a damaged file: Append then keeps nothing and returns 0.
    bool Works = true;
    std::vector<THistoryEntry> Entries;
};

class TRecordingNotifier : public TNotifier {
public:
    void Notify(const std::string& Title, const std::string& Body) override {
        Shown.emplace_back(Title, Body);
    }
    std::vector<std::pair<std::string, std::string>> Shown;
};

} // namespace zorvel::test
