// SPDX-License-Identifier: MIT
// What the messenger window does, apart from any toolkit: the account and its
// connection (with reconnection), the contact list with presence and unread
// counts, the status choice, conversations with their delivery states, the
// history, strangers and authorization requests. The widgets forward the
// user's actions here and are told back through TMessengerView; nothing here
// knows Qt, so the tests run it with a recording view on a manual clock.
//
// Texts crossing this class are UTF-8; the library's strings are converted
// where the client's events arrive and where its operations are called.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::app {

// The statuses a user picks from, in the order the menus list them; also a
// contact's presence (Offline while it is not logged in).
enum class TStatusChoice : uint8_t { Online, FreeForChat, Away, NA, Occupied, DND, Invisible, Offline };
inline constexpr int StatusChoiceCount = 8;
// TMessengerSettings::Status when the user chose Offline last.
inline constexpr uint32_t OfflineStatusSetting = UINT32_MAX;

// The library's status value of a choice (Offline has none: 0 is returned).
uint32_t StatusValue(TStatusChoice Choice);
// The choice a status value announces (its flags ignored).
TStatusChoice StatusChoiceOf(uint32_t Value);
// The status picture (StatusPicture's index) of a presence; -1 for Offline,
// which is drawn as a greyed Online picture.
int StatusPictureOf(TStatusChoice Choice);

enum class TConnectionState : uint8_t {
    Offline,    // not connected, and not trying to be
    Connecting, // a login is under way
    Online,
    Waiting,    // lost; the next attempt comes after RetryInSeconds
    Stopped,    // refused; not retried until the user asks (Reason says why)
};

// Why a connection is not tried again by itself.
enum class TStopCause : uint8_t { None, WrongPassword, LoggedInElsewhere, Refused };

struct TConnectionInfo {
    TConnectionState State = TConnectionState::Offline;
    uint32_t RetryInSeconds = 0; // Waiting: the delay of the next attempt
    TStopCause Cause = TStopCause::None;
    std::string Reason; // the library's last error, for Waiting and Stopped
};

// The delay before reconnection attempt Attempt (1, 2, ...): 2, 4, 8 ... s,
// never more than 300 s.
uint32_t ReconnectDelaySeconds(uint32_t Attempt);

struct TContact {
    uint32_t UIN = 0;
    std::string Name;
    std::string Group; // empty for strangers
    TStatusChoice Presence = TStatusChoice::Offline;
    int Unread = 0;
    bool InList = true; // false: a stranger, shown under "Not in list"
    // Listed on the server while its owner has not yet authorized us.
    bool AwaitingAuth = false;
};

// Why an edit of the contact list did not happen.
enum class TContactProblem : uint8_t {
    NotConnected, // the list lives on the server: nothing is changed while offline
    Refused,      // the server refused the change
};

// A group as the list shows it: its contacts online first, then by name.
struct TContactGroup {
    std::string Name; // empty: "Not in list"
    bool Strangers = false;
    std::vector<const TContact*> Contacts;
};

// A contact's directory details, as far as they arrived.
struct TContactDetails {
    std::string Nick, FirstName, LastName, Email, City, Country, About;
    std::string HomePage, Company, Position;
    int Age = 0; // 0: not given
};

// The words for the server's error code about a message it did not deliver.
std::string DeliveryFailureText(uint16_t Code);

// The window, as the logic sees it.
class TMessengerView {
public:
    virtual ~TMessengerView() = default;
    // The list changed: the view reads Groups() again.
    virtual void ContactsChanged() = 0;
    virtual void ConnectionChanged(const TConnectionInfo& Info) = 0;
    virtual void OwnStatusChanged(TStatusChoice Choice) = 0;
    // The conversation with UIN has a tab now; Activate: bring it to the front.
    virtual void ConversationOpened(uint32_t UIN, bool Activate) = 0;
    // Older messages above the ones shown (oldest first).
    virtual void MessagesPrepended(uint32_t UIN, const std::vector<THistoryEntry>& Entries) = 0;
    virtual void MessageAdded(uint32_t UIN, const THistoryEntry& Entry) = 0;
    virtual void DeliveryChanged(uint32_t UIN, int64_t Id, TDelivery State,
                                 const std::string& Reason) = 0;
    // A bar in UIN's conversation: allow, or deny with a reason.
    virtual void AuthRequestShown(uint32_t UIN, const std::string& Reason) = 0;
    virtual void AuthRequestClosed(uint32_t UIN) = 0;
    // Contacts another user sent, offered for adding (UIN and nickname).
    virtual void ContactsOffered(uint32_t From,
                                 const std::vector<std::pair<uint32_t, std::string>>& Contacts) = 0;
    // Whether the conversation with UIN is what the user is looking at.
    virtual bool InFront(uint32_t UIN) const = 0;
    // A message arrived out of sight: the urgency hint.
    virtual void Attention() = 0;
    virtual void UnreadChanged(int Total) = 0;
    virtual void DetailsChanged(uint32_t UIN) = 0;
    // Said once: the history does not work and nothing is kept.
    virtual void HistoryProblem(const std::string& Problem) = 0;
    // A registration ended: the new UIN, or 0 when the server refused.
    virtual void Registered(uint32_t NewUIN) = 0;
    // The account needs a password that nobody gave: the settings should ask.
    virtual void PasswordNeeded() = 0;
    // UIN, being added, wants to be asked first: the view asks the user for a
    // reason and calls RequestAuthorization (or RemoveContact to give up).
    virtual void AuthorizationNeeded(uint32_t /*UIN*/) {}
    // UIN answered our request; a refusal may say why.
    virtual void AuthorizationAnswered(uint32_t /*UIN*/, bool /*Granted*/, const std::string& /*Reason*/) {}
    // An add, rename or removal of UIN did not happen.
    virtual void ContactChangeFailed(uint32_t /*UIN*/, TContactProblem /*Problem*/) {}
};

// How many messages a conversation shows when it opens, and loads per scroll.
inline constexpr int HistoryPageSize = 50;
inline constexpr uint32_t MessengerKeepAliveMs = 30000;

class TMessengerLogic {
public:
    struct TServices {
        TSettingsStore* Settings = nullptr;
        TPasswordStore* Passwords = nullptr; // null: no secret store
        THistoryStore* History = nullptr;    // null: no history
        TNotifier* Notifier = nullptr;       // null: no notifications
        std::function<int64_t()> WallClockMs; // null: the system's clock
    };

    TMessengerLogic(TMessengerView& View, TEventLoop& Loop, const TServices& Services);
    ~TMessengerLogic();
    TMessengerLogic(const TMessengerLogic&) = delete;
    TMessengerLogic& operator=(const TMessengerLogic&) = delete;

    // Reads the settings; with an account, its password from the secret
    // store, and logs in with the status chosen last (unless that was
    // Offline). Without a password, PasswordNeeded. A GivenPassword (from
    // the environment) takes the secret store's place and is never stored.
    void Start(const std::string& GivenPassword = {});

    // The settings dialog's OK. An empty Password keeps the one known; with
    // RememberPassword it goes to the secret store, without it is removed
    // from there. Logs in again when the account or server changed.
    void ApplySettings(const TMessengerSettings& Settings, const std::string& Password);
    // Whether the settings dialog may offer "Remember password", and why not.
    bool CanRememberPassword() const;
    std::string WhyNoPasswordStore() const;

    void ChooseStatus(TStatusChoice Choice);
    void SetAwayMessage(const std::string& Text);
    // Logs off for good (Quit); nothing is retried.
    void LogOff();
    // A new attempt now, after a Stopped or Waiting state.
    void ReconnectNow();

    void OpenConversation(uint32_t UIN, bool Activate = true);
    void ConversationClosed(uint32_t UIN);
    // The user looks at UIN's conversation now: its unread count goes.
    void ConversationInFront(uint32_t UIN);
    // The next older page above the ones shown; false when there is no more.
    bool LoadOlder(uint32_t UIN);
    // Sends Text to UIN and returns the message as kept (its State says
    // whether it went: TooLong and Failed did not).
    THistoryEntry Send(uint32_t UIN, const std::string& Text);
    std::vector<THistoryEntry> Search(const std::string& Text, int Limit = 200);

    // Contacts, on the server's stored list (while logged in; otherwise
    // ContactChangeFailed NotConnected). Adding a stranger moves it into the
    // list at once; one who wants to be asked first makes AuthorizationNeeded.
    bool AddContact(uint32_t UIN, const std::string& Name);
    void RemoveContact(uint32_t UIN);
    void RenameContact(uint32_t UIN, const std::string& Name);
    // Lists UIN as awaiting its authorization and asks for it with Reason.
    void RequestAuthorization(uint32_t UIN, const std::string& Reason);
    void AnswerAuthRequest(uint32_t UIN, bool Allow, const std::string& Reason);
    // Opens UIN's conversation and asks the directory for its details, which
    // DetailsChanged announces as each part arrives. False while offline
    // (what arrived before is still shown).
    bool ShowDetails(uint32_t UIN);
    // A new UIN with Password, while logged off.
    void RegisterNewUIN(const std::string& Password);

    // --- State, for the view and the tests ---
    const TMessengerSettings& Settings() const { return FSettings; }
    const TConnectionInfo& Connection() const { return FConnection; }
    TStatusChoice OwnStatus() const { return FOwnStatus; }
    std::vector<TContactGroup> Groups() const;
    const TContact* FindContact(uint32_t UIN) const;
    std::string DisplayName(uint32_t UIN) const;
    int UnreadTotal() const;
    const TContactDetails* Details(uint32_t UIN) const;
    bool HasPendingAuthRequest(uint32_t UIN) const { return FAuthRequests.count(UIN) != 0; }
    uint32_t ReconnectAttempt() const { return FAttempt; }
    TICQClient& Client() { return *FClient; }

private:
    void WireClient();
    void Connect();
    void SetConnection(TConnectionState State, TStopCause Cause = TStopCause::None,
                       std::string Reason = {});
    void OnLogin();
    void OnConnectionFailed();
    void OnError(TErrorType Type, const std::string& Message);
    void OnServerList(std::unique_ptr<TServerList> List);
    void OnIncoming(const std::string& UINText, const std::string& Text, bool Offline);
    void OnPresence(const std::string& UINText, TStatusChoice Presence);
    void OnDirectAck(uint16_t Id);
    void OnServerAck(uint32_t MessageID);
    void OnNotDelivered(uint32_t MessageID, uint16_t Code);
    void OnTimer(TTimerId Id);
    void Retry();
    void FailPending(const std::string& Reason);
    TContact& ContactFor(uint32_t UIN);
    void ContactsChanged();
    void Notify(uint32_t UIN, const std::string& Text);
    int64_t Now() const;
    int64_t Keep(THistoryEntry& Entry);
    void SetDelivery(uint32_t UIN, int64_t Id, TDelivery State, const std::string& Reason);
    // Contacts an earlier version kept in the settings go to the server's
    // list once, after the first list of a login; the settings then forget them.
    void MigrateLocalContacts(const std::set<uint32_t>& Listed);
    void ApplyLocalContacts();
    void OnContactChange(TServerEdit Edit, uint32_t UIN, uint16_t Code);
    // The group a new contact goes to: the first the list shows, or "General".
    std::string GroupForNew() const;
    void OnAuthAnswer(uint32_t UIN, bool Granted, const std::string& Reason);
    void SaveSettings();
    TStatusChoice RememberedChoice() const;
    void CheckHistory();

    TMessengerView& FView;
    TEventLoop& FLoop;
    TServices FServices;
    TMessengerSettings FSettings;
    std::string FPassword;
    bool FPasswordGiven = false; // FPassword came with Start: never to the secret store
    std::unique_ptr<TICQClient> FClient;
    TConnectionInfo FConnection;
    TStatusChoice FOwnStatus = TStatusChoice::Offline;
    std::map<uint32_t, TContact> FContacts;
    std::map<uint32_t, TContactDetails> FDetails;
    std::map<uint32_t, std::string> FAuthRequests;
    // Contacts added again as awaiting their authorization, until the server answers.
    std::set<uint32_t> FAwaitingAdds;
    // The contacts of the stored list arriving in parts, until its last part.
    std::set<uint32_t> FListed;
    bool FListPartial = false;
    // Conversations open, with the id of the oldest message shown (0: none yet).
    std::map<uint32_t, int64_t> FOpen;
    // Messages awaiting a direct acknowledgement: its ID, the peer, the entry.
    std::map<uint16_t, std::pair<uint32_t, int64_t>> FDirectPending;
    // Messages given to the server, by the ID SendMessage returned, until it
    // confirms or refuses them.
    struct TServerPending {
        uint32_t UIN = 0;
        int64_t Entry = 0;
        bool ContactOffline = false; // when sent: the server will store it
    };
    std::map<uint32_t, TServerPending> FServerPending;
    int64_t FNextLocalId = -1; // ids while there is no history
    TTimerId FRetryTimer = 0;
    TTimerId FKeepAlive = 0;
    uint32_t FAttempt = 0;
    bool FUserOffline = true; // the user asked to be offline
    TErrorType FLastErrorType = ERR_SOCKET;
    std::string FLastError;
    bool FHistoryToldProblem = false;
    bool FRegistering = false;
    TNotifySink FTimers;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace zorvel::app
