// SPDX-License-Identifier: MIT
#include "MessengerLogic.h"

#include <algorithm>
#include <chrono>

#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/RequestBuilders.h"
#include "zorvel/protocol/WireText.h"

// Marks a text for the translators (lupdate reads the marks); the window
// translates it where it shows it. Nothing here knows Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(Context, Text) Text
#endif

namespace zorvel::app {

namespace {

// The library's texts are UTF-8 as well; these mark where they cross.
const std::string& FromLib(const std::string& S) { return S; }
// Both helpers hand back the reference they were given, so a result made from a temporary has to
// be copied within the same expression, as the loop over offered contacts does with
// FromLib(line.substr(eq + 1)).
const std::string& ToLib(const std::string& S) { return S; }

// Turns decimal text into a UIN, with 0 standing for "not a UIN"; callers test for 0 and drop the
// event. Signs, spaces and letters are refused, not skipped. "4294967295" gives the largest value,
// while "4294967296" is past 32 bits and gives 0.
uint32_t ParseUIN(const std::string& Text) {
    uint64_t v = 0;
    // Ten digits are enough for a 32-bit number, and with at most ten the 64-bit sum cannot
    // overflow before the range check at the end.
    if (Text.empty() || Text.size() > 10) return 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

constexpr uint32_t MaxReconnectDelay = 300;
constexpr uint16_t ContactItemType = 0;

// Cuts at the first CR or LF, whichever comes first, so "a\r\nb" gives "a". Text that starts with
// a line break gives an empty string.
std::string FirstLine(const std::string& Text) {
    const size_t end = Text.find_first_of("\r\n");
    return end == std::string::npos ? Text : Text.substr(0, end);
}

// Milliseconds since 1970 of a UTC calendar time; 0 for one that is not a date.
int64_t UtcMs(const TICQClient::TOfflineSentAt& T) {
    // Refusing years before 1970 also keeps the integer divisions below on positive numbers, where
    // rounding down and rounding towards zero agree.
    if (T.Year < 1970 || T.Month < 1 || T.Month > 12 || T.Day < 1 || T.Day > 31 || T.Hour > 23 ||
        T.Minute > 59)
        return 0;
    // Days from the civil date (the proleptic Gregorian calendar).
    const int y = T.Year - (T.Month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    // March becomes month 0 and February month 11; (153 * mp + 2) / 5 is then the number of days
    // before that month. For April, mp is 1 and the result 31, the length of March.
    const int mp = (T.Month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + T.Day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 moves day 0 to 1 January 1970. For 1 March
    // 2000: era 5, yoe 0, doy 0, doe 0, so 5 * 146097 - 719468 = 11017 days. For 1 January 1970:
    // era 4, yoe 369, doy 306, doe 135080, and the sum is 0.
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return ((days * 24 + T.Hour) * 60 + T.Minute) * 60000;
}

bool Contains(const std::string& Message, const char* Part) {
    return Message.find(Part) != std::string::npos;
}

} // namespace

// The number that goes to the client and into the settings. Online and Offline both give 0, so
// this value alone cannot say that the user chose to be offline; ChooseStatus stores
// OfflineStatusSetting for that.
uint32_t StatusValue(TStatusChoice Choice) {
    switch (Choice) {
    case TStatusChoice::Online: return 0x000;
    case TStatusChoice::FreeForChat: return 0x020;
    case TStatusChoice::Away: return 0x001;
    case TStatusChoice::NA: return 0x005;
    case TStatusChoice::Occupied: return 0x011;
    case TStatusChoice::DND: return 0x013;
    case TStatusChoice::Invisible: return 0x100;
    case TStatusChoice::Offline: return 0;
    }
    return 0;
}

// The way back from StatusValue. The mask drops bits 16, 17, 28 and 29 and the rest must match
// exactly: 0x10000001 becomes 0x001, Away. A value outside the list, 0 among them, counts as
// Online; Offline never comes from here but from the separate offline event.
TStatusChoice StatusChoiceOf(uint32_t Value) {
    switch (Value & 0xCFFCFFFF) {
    case 0x100: return TStatusChoice::Invisible;
    case 0x001: return TStatusChoice::Away;
    case 0x005: return TStatusChoice::NA;
    case 0x011: return TStatusChoice::Occupied;
    case 0x013: return TStatusChoice::DND;
    case 0x020: return TStatusChoice::FreeForChat;
    default: return TStatusChoice::Online;
    }
}

// Free for chat shares picture 0 with Online, and Offline gives -1, which is no valid index, so a
// caller has to test for it before using the number.
int StatusPictureOf(TStatusChoice Choice) {
    switch (Choice) {
    case TStatusChoice::Online:
    case TStatusChoice::FreeForChat: return 0;
    case TStatusChoice::Invisible: return 1;
    case TStatusChoice::Away: return 2;
    case TStatusChoice::NA: return 3;
    case TStatusChoice::Occupied: return 4;
    case TStatusChoice::DND: return 5;
    case TStatusChoice::Offline: return -1;
    }
    return -1;
}

// The fixed texts are marked for translation. The last one is put together at run time with the
// code in decimal, so 0x0011 reads "code 17", and it reaches the view as it is.
std::string DeliveryFailureText(uint16_t Code) {
    switch (Code) {
    case 0x0002:
    case 0x0003: return QT_TRANSLATE_NOOP("TMessengerLogic", "Sent too fast; try again in a moment");
    case 0x0004: return QT_TRANSLATE_NOOP("TMessengerLogic", "The contact is offline and the server cannot keep the message");
    case 0x0009: return QT_TRANSLATE_NOOP("TMessengerLogic", "The contact's program does not take such messages");
    case 0x000A: return QT_TRANSLATE_NOOP("TMessengerLogic", "Refused by the server");
    case 0x000E: return QT_TRANSLATE_NOOP("TMessengerLogic", "Too long for the contact");
    case 0x0010: return QT_TRANSLATE_NOOP("TMessengerLogic", "The contact does not accept your messages");
    case 0x0015: return QT_TRANSLATE_NOOP("TMessengerLogic", "The contact's offline messages are full");
    default: return "Refused by the server (code " + std::to_string(Code) + ")";
    }
}

// Doubles the wait with the attempts: 2 s for the first, 4 s for the second, 256 s for the eighth,
// then 300 s from the ninth on. Attempt 0 is taken as 1.
uint32_t ReconnectDelaySeconds(uint32_t Attempt) {
    if (Attempt == 0) Attempt = 1;
    // Returning here also keeps the shift below small; a long outage would otherwise shift a
    // 32-bit number by 32 or more, which is undefined.
    if (Attempt >= 9) return MaxReconnectDelay; // 2^9 = 512 is past the cap already
    return std::min<uint32_t>(MaxReconnectDelay, 1u << Attempt);
}

// The view, the loop and the services are used until the destructor ends, so they have to outlive
// this object. FTimers receives the loop's timer messages and passes their ids to OnTimer.
TMessengerLogic::TMessengerLogic(TMessengerView& View, TEventLoop& Loop, const TServices& Services)
    : FView(View), FLoop(Loop), FServices(Services),
      FClient(std::make_unique<TICQClient>(nullptr, Loop)),
      FTimers(Loop, [this](const TNotifyMsg& Msg) {
          if (Msg.Code == TimerNotify) OnTimer(static_cast<TTimerId>(Msg.WParam));
      }) {
    // Last, because the handlers capture this and reach the members set up above.
    WireClient();
}

// Timers go first, so that none fires into an object being taken down. The client is then
// destroyed by hand, while the members its handlers reach still exist, not at whatever point the
// member order would give.
TMessengerLogic::~TMessengerLogic() {
    if (FRetryTimer) FLoop.KillTimer(FRetryTimer);
    if (FKeepAlive) FLoop.KillTimer(FKeepAlive);
    // The client's last events must not reach a half-destroyed window.
    FClient->OnConnectionFailed = nullptr;
    FClient->OnError = nullptr;
    FClient.reset();
}

// Sets the client's fixed options and ties its events to the methods here. It runs once, from the
// constructor; what depends on the account is copied by Connect before a login.
void TMessengerLogic::WireClient() {
    TICQClient& c = *FClient;
    c.ConvertToPlaintext = true;
    // The server's word that it has a message: "delivered" or "stored offline".
    c.AskServerAck = true;
    c.ConnectionTimeout = 60;
    c.DirectFirstPort = 0;
    c.OnLogin = [this](TObject*) { OnLogin(); };
    c.OnConnectionFailed = [this](TObject*) { OnConnectionFailed(); };
    c.OnError = [this](TObject*, TErrorType Type, const std::string& Msg) { OnError(Type, Msg); };
    c.OnServerListRecv = [this](TObject*, std::unique_ptr<TServerList> List) {
        OnServerList(std::move(List));
    };
    c.OnMessageRecv = [this](TObject*, const std::string& Msg, const std::string& UIN) {
        OnIncoming(UIN, Msg, false);
    };
    c.OnOfflineMsgRecv = [this](TObject*, const std::string& Msg, const std::string& UIN) {
        OnIncoming(UIN, Msg, true);
    };
    c.OnURLRecv = [this](TObject*, const std::string& Description, const std::string& URL,
                         const std::string& UIN) {
        // A link becomes an ordinary message: the description, a line break and the URL, or the
        // URL alone when there is no description. FirstLine later puts just the description into
        // the notification.
        OnIncoming(UIN, Description.empty() ? URL : Description + "\n" + URL, false);
    };
    c.OnOfflineURLRecv = [this](TObject*, const std::string& Description, const std::string& URL,
                                const std::string& UIN) {
        OnIncoming(UIN, Description.empty() ? URL : Description + "\n" + URL, true);
    };
    c.OnStatusChange = [this](TObject*, const std::string& UIN, uint32_t Status) {
        OnPresence(UIN, StatusChoiceOf(Status));
    };
    c.OnUserOffline = [this](TObject*, const std::string& UIN) {
        OnPresence(UIN, TStatusChoice::Offline);
    };
    c.OnDirectPacketAck = [this](TObject*, uint16_t Id) { OnDirectAck(Id); };
    c.OnMessageAccepted = [this](TObject*, const std::string&, uint32_t Id) { OnServerAck(Id); };
    c.OnMessageNotDelivered = [this](TObject*, const std::string&, uint16_t Code) {
        // The event brings a UIN and a code but no message id, so the id is asked from the client
        // while its event is running.
        OnNotDelivered(FClient->RefusedMessageID(), Code);
    };
    c.OnAuthRequest = [this](TObject*, const std::string& UINText, const std::string& Reason) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin) return;
        ContactFor(uin);
        // Stored before the conversation opens, since OpenConversation looks here for a request to
        // show. It stays until AnswerAuthRequest, so a conversation closed and opened again shows
        // it once more. A second request from the same UIN replaces the reason of the first.
        FAuthRequests[uin] = FromLib(Reason);
        OpenConversation(uin, false);
        FView.AuthRequestShown(uin, FAuthRequests[uin]);
        Notify(uin, FAuthRequests[uin]);
    };
    c.OnServerContactChange = [this](TObject*, TServerEdit Edit, const std::string& UIN,
                                     uint16_t Code) { OnContactChange(Edit, ParseUIN(UIN), Code); };
    c.OnAuthResponse = [this](TObject*, const std::string& UIN, bool Granted,
                              const std::string& Reason) {
        OnAuthAnswer(ParseUIN(UIN), Granted, FromLib(Reason));
    };
    c.OnContactListRecv = [this](TObject*, const std::string& UINText,
                                 std::unique_ptr<TStringList> List) {
        const uint32_t from = ParseUIN(UINText);
        std::vector<std::pair<uint32_t, std::string>> offered;
        // A line reads "UIN=name": "12345=Ann" gives 12345 and "Ann", while "12345" without the
        // sign gives an empty name. Lines whose UIN does not parse are left out, and a missing
        // list ends the loop at once.
        for (int i = 0; List && i < List->Count(); ++i) {
            const std::string& line = (*List)[i];
            const size_t eq = line.find('=');
            const uint32_t uin = ParseUIN(line.substr(0, eq));
            if (!uin) continue;
            offered.emplace_back(uin, eq == std::string::npos ? std::string() : FromLib(line.substr(eq + 1)));
        }
        // With nothing usable in the list, neither a stranger entry nor a conversation is made for
        // the sender.
        if (from && !offered.empty()) {
            ContactFor(from);
            OpenConversation(from, false);
            FView.ContactsOffered(from, offered);
        }
    };
    c.OnUserGeneralInfo = [this](TObject*, const std::string& UINText, const std::string& Nick,
                                 const std::string& First, const std::string& Last,
                                 const std::string& Email, const std::string& City,
                                 const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, const std::string&,
                                 const std::string& Country, uint8_t, bool) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin) return;
        // Details live apart from the contacts, so people who are not in the list can have them
        // too. The directory's answer comes in several events, which fill different fields of the
        // same entry, and the view is told after each.
        TContactDetails& d = FDetails[uin];
        d.Nick = FromLib(Nick);
        d.FirstName = FromLib(First);
        d.LastName = FromLib(Last);
        d.Email = FromLib(Email);
        d.City = FromLib(City);
        d.Country = FromLib(Country);
        FView.DetailsChanged(uin);
    };
    c.OnUserInfoAbout = [this](TObject*, const std::string& UINText, const std::string& About) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin) return;
        FDetails[uin].About = FromLib(About);
        FView.DetailsChanged(uin);
    };
    c.OnUserInfoMore = [this](TObject*, const std::string& UINText, uint16_t Age, uint8_t,
                              const std::string& HomePage, uint16_t, uint16_t, uint16_t,
                              const std::string&, const std::string&, const std::string&) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin) return;
        TContactDetails& d = FDetails[uin];
        // 0 and 0xFFFF are how the directory says "not given".
        d.Age = Age == 0xFFFF ? 0 : Age;
        d.HomePage = FromLib(HomePage);
        FView.DetailsChanged(uin);
    };
    c.OnUserWorkInfo = [this](TObject*, const std::string& UINText, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string& Company, const std::string&,
                              const std::string& Position, const std::string&, const std::string&) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin) return;
        TContactDetails& d = FDetails[uin];
        d.Company = FromLib(Company);
        d.Position = FromLib(Position);
        FView.DetailsChanged(uin);
    };
    // The short form only fills what the full one has not brought.
    c.OnUserInfoShort = [this](TObject*, const std::string& UINText, const std::string& Nick,
                               const std::string& First, const std::string& Last,
                               const std::string& Email, bool Found, bool) {
        const uint32_t uin = ParseUIN(UINText);
        if (!uin || !Found) return;
        TContactDetails& d = FDetails[uin];
        // The pairs join a stored field with the value received for it; a field that already has
        // text is left alone, so the order in which the short and full answers arrive does not
        // matter for these four.
        for (auto [field, value] : {std::pair{&d.Nick, &Nick}, {&d.FirstName, &First},
                                    {&d.LastName, &Last}, {&d.Email, &Email}})
            if (field->empty()) *field = FromLib(*value);
        FView.DetailsChanged(uin);
    };
    c.OnNewUINRegistered = [this](TObject*, const std::string& UINText) {
        FRegistering = false;
        FView.Registered(ParseUIN(UINText));
    };
    c.OnNewUINRefused = [this](TObject*) {
        FRegistering = false;
        // 0 tells the view that no number was given.
        FView.Registered(0);
    };
}

// Milliseconds since 1970, the same scale as UtcMs, so messages written while offline and live
// ones can be ordered together. A clock in the services takes precedence over the system's.
int64_t TMessengerLogic::Now() const {
    if (FServices.WallClockMs) return FServices.WallClockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// --- Settings and the account -------------------------------------------------

void TMessengerLogic::Start(const std::string& GivenPassword) {
    if (FServices.Settings) FSettings = FServices.Settings->Load();
    // Before any connection, so changes kept on this computer show in the list while still
    // offline.
    ApplyLocalContacts();
    CheckHistory();
    FView.OwnStatusChanged(FOwnStatus);
    // Without an account there is nothing to log in with; ApplySettings picks up from here once
    // the user has filled one in.
    if (!FSettings.UIN) {
        FView.PasswordNeeded();
        return;
    }
    if (!GivenPassword.empty()) {
        FPassword = GivenPassword;
        // Marks a password handed in at the start, which ApplySettings will not write to the
        // secret store. One typed later clears the mark.
        FPasswordGiven = true;
        if (RememberedChoice() != TStatusChoice::Offline) ChooseStatus(RememberedChoice());
        return;
    }
    if (!FSettings.RememberPassword || !CanRememberPassword()) {
        // No password can be looked up, so the user is asked, but not when the last choice was to
        // be offline: then nothing needs it yet.
        if (RememberedChoice() != TStatusChoice::Offline) FView.PasswordNeeded();
        return;
    }
    const uint32_t uin = FSettings.UIN;
    // The secret store may answer after the window is gone.
    std::weak_ptr<bool> alive = FAlive;
    // The answer may come later, so the handler checks two things first: that this object still
    // lives, through the weak pointer, and that the UIN is still the one asked for. Otherwise one
    // account's password could be used for another.
    FServices.Passwords->Read(uin, [this, uin, alive](bool Found, std::string Password) {
        if (alive.expired() || uin != FSettings.UIN) return; // gone, or the account changed meanwhile
        if (!Found || Password.empty()) {
            FView.PasswordNeeded();
            return;
        }
        FPassword = std::move(Password);
        if (RememberedChoice() != TStatusChoice::Offline) ChooseStatus(RememberedChoice());
    });
}

bool TMessengerLogic::CanRememberPassword() const {
    return FServices.Passwords && FServices.Passwords->Available();
}

std::string TMessengerLogic::WhyNoPasswordStore() const {
    if (!FServices.Passwords) return "no secret store";
    return FServices.Passwords->Available() ? std::string() : FServices.Passwords->Why();
}

// Takes over new settings in a fixed order: settle what belongs to the account, bring the secret
// store in line, save, drop the contacts of a former account, and connect again if needed. An
// empty Password means "keep the one in use", unless the UIN changed.
void TMessengerLogic::ApplySettings(const TMessengerSettings& Settings, const std::string& Password) {
    const TMessengerSettings before = FSettings;
    // These are the values a running connection was built with, so a change to them asks for a new
    // login. A typed password counts as well, even when it equals the old one.
    const bool accountChanged = before.UIN != Settings.UIN || before.Host != Settings.Host ||
                                before.Port != Settings.Port || before.UseTLS != Settings.UseTLS ||
                                before.ProxyType != Settings.ProxyType ||
                                before.ProxyHost != Settings.ProxyHost ||
                                before.ProxyPort != Settings.ProxyPort ||
                                before.LoginMethod != Settings.LoginMethod || !Password.empty();
    // The contacts and status in the given settings are not used. Local contacts stay for the same
    // UIN and are dropped for another, and the remembered status is the one from before.
    const std::vector<TLocalContact> local = FSettings.LocalContacts;
    FSettings = Settings;
    if (before.UIN == Settings.UIN) FSettings.LocalContacts = local;
    else FSettings.LocalContacts.clear();
    FSettings.Status = before.Status;
    if (!Password.empty()) {
        FPassword = Password;
        FPasswordGiven = false; // typed: the user's to remember
    }
    // A password belongs to its UIN. Without a new one, the new account ends up with an empty
    // password and the method returns before connecting.
    if (before.UIN != Settings.UIN && Password.empty()) FPassword.clear();

    const bool store = CanRememberPassword();
    // With no secret store the wish to remember cannot be kept, so it is saved as off.
    if (!store) FSettings.RememberPassword = false;
    // The former account's secret goes when the user moves to another UIN. The result is ignored:
    // a failure here does not hold up the new settings.
    if (store && before.UIN && before.UIN != Settings.UIN) FServices.Passwords->Remove(before.UIN, [](bool) {});
    if (store && FSettings.UIN) {
        // Three cases: a typed or previously read password is written, one handed to Start is
        // neither written nor removed while remembering is on, and with remembering off any stored
        // one is removed.
        if (FSettings.RememberPassword && !FPassword.empty() && !FPasswordGiven)
            FServices.Passwords->Write(FSettings.UIN, FPassword, [](bool) {});
        else if (!FSettings.RememberPassword)
            FServices.Passwords->Remove(FSettings.UIN, [](bool) {});
    }
    SaveSettings();
    FClient->AutoAwayMessage = ToLib(FSettings.AwayMessage);
    if (before.UIN != Settings.UIN) {
        FContacts.clear();
        FAuthRequests.clear();
        ContactsChanged();
    }
    if (!FSettings.UIN || FPassword.empty()) return;
    // While Waiting, Connecting or Online, a change of other settings, such as the away message,
    // does not break the connection. When Stopped or Offline, applying the settings counts as a
    // wish to try again.
    if (accountChanged || FConnection.State == TConnectionState::Stopped ||
        FConnection.State == TConnectionState::Offline) {
        // The user comes back in the status they had: Away stays Away after a change of host. From
        // offline the remembered choice is taken, and if that is offline too, Online.
        TStatusChoice choice = FOwnStatus == TStatusChoice::Offline ? RememberedChoice() : FOwnStatus;
        if (choice == TStatusChoice::Offline) choice = TStatusChoice::Online;
        if (FConnection.State != TConnectionState::Offline) {
            // Set before the log off, so that a failure event caused by it is taken as the user's
            // own doing in OnConnectionFailed and starts no retry timer. Connect clears it.
            FUserOffline = true;
            FClient->LogOff();
        }
        FOwnStatus = TStatusChoice::Offline;
        ChooseStatus(choice);
    }
}

// The setting is compared with its offline mark first, because StatusChoiceOf has no result for
// offline.
TStatusChoice TMessengerLogic::RememberedChoice() const {
    return FSettings.Status == OfflineStatusSetting ? TStatusChoice::Offline : StatusChoiceOf(FSettings.Status);
}

void TMessengerLogic::SaveSettings() {
    if (FServices.Settings) FServices.Settings->Save(FSettings);
}

void TMessengerLogic::SetAwayMessage(const std::string& Text) {
    FSettings.AwayMessage = Text;
    FClient->AutoAwayMessage = ToLib(Text);
    SaveSettings();
}

// --- Connection ---------------------------------------------------------------

void TMessengerLogic::SetConnection(TConnectionState State, TStopCause Cause, std::string Reason) {
    FConnection.State = State;
    FConnection.Cause = Cause;
    FConnection.Reason = std::move(Reason);
    FConnection.RetryInSeconds = State == TConnectionState::Waiting ? ReconnectDelaySeconds(FAttempt) : 0;
    FView.ConnectionChanged(FConnection);
}

// The user's choice is saved first, whatever happens next. Then it depends on the connection:
// logged in, the status is sent; connecting, it is handed to the login under way; otherwise a new
// login starts, provided there is a UIN and a password.
void TMessengerLogic::ChooseStatus(TStatusChoice Choice) {
    if (Choice == TStatusChoice::Offline) {
        FSettings.Status = OfflineStatusSetting; // remembered: start offline next time
        SaveSettings();
        LogOff();
        return;
    }
    FSettings.Status = StatusValue(Choice);
    SaveSettings();
    const TStatusChoice before = FOwnStatus;
    FOwnStatus = Choice;
    FView.OwnStatusChanged(Choice);
    if (FClient->LoggedIn()) {
        // Choosing the current status again sends nothing to the server.
        if (before != Choice) FClient->SetStatus(StatusValue(Choice));
        return;
    }
    if (FConnection.State == TConnectionState::Connecting) {
        FClient->SetStatus(StatusValue(Choice)); // taken by the login under way
        return;
    }
    if (!FSettings.UIN || FPassword.empty()) {
        FView.PasswordNeeded();
        return;
    }
    // A choice made by hand starts the waiting times over: if this login fails, the next try comes
    // after 2 s, not after the long wait reached before.
    FAttempt = 0;
    Connect();
}

// Copies the whole account into the client and logs in. The first connection, the retries and
// ReconnectNow all pass through here, so a changed setting is in force from the next attempt on.
void TMessengerLogic::Connect() {
    // A retry still waiting would otherwise fire during this login and start another one over it.
    if (FRetryTimer) {
        FLoop.KillTimer(FRetryTimer);
        FRetryTimer = 0;
    }
    TICQClient& c = *FClient;
    c.UIN = FSettings.UIN;
    c.Password = ToLib(FPassword);
    c.ICQServer = FSettings.Host;
    c.ICQPort = FSettings.Port;
    switch (FSettings.ProxyType) {
    case TMessengerProxy::None: c.ProxyType = P_NONE; break;
    case TMessengerProxy::Socks4: c.ProxyType = P_SOCKS4; break;
    case TMessengerProxy::Socks5: c.ProxyType = P_SOCKS5; break;
    }
    c.ProxyHost = FSettings.ProxyHost;
    c.ProxyPort = FSettings.ProxyPort;
    c.ProxyUserID = FSettings.ProxyUser;
    // A proxy login is asked for as soon as a user name is set, and left out without one.
    c.ProxyAuth = !FSettings.ProxyUser.empty();
    c.ProxyResolve = FSettings.ProxyResolve;
    c.AutoAwayMessage = ToLib(FSettings.AwayMessage);
    c.CodePage = FSettings.LegacyCodePage;
    c.UseTLS = FSettings.UseTLS;
    c.TLSCAFile = FSettings.TLSCAFile;
    c.TLSPinnedSHA256 = FSettings.TLSPinnedSHA256;
    // The scrambled password only when the user chose it by name.
    c.LoginMethod = FSettings.LoginMethod == "challenge" ? lmChallenge
                    : FSettings.LoginMethod == "legacy"  ? lmLegacy
                                                         : lmAuto;
    // The client needs this second consent besides the method itself; an unknown method name
    // leaves it off and falls back to lmAuto.
    c.AllowLegacyLogin = FSettings.LoginMethod == "legacy";
    // Built anew for each login from the contacts in the list. Strangers stay out; OnServerList
    // adds those the server knows and this copy did not.
    c.ContactList.Clear();
    for (const auto& [uin, contact] : FContacts)
        if (contact.InList) c.ContactList.Add(std::to_string(uin));
    FUserOffline = false;
    // Cleared so that a failure of this attempt is not explained with the text of an earlier one.
    FLastError.clear();
    // Before Login, because OnConnectionFailed ignores failures in the Waiting, Stopped and
    // Offline states; an attempt that failed while the old state still stood would never be
    // retried.
    SetConnection(TConnectionState::Connecting);
    c.Login(StatusValue(FOwnStatus == TStatusChoice::Offline ? TStatusChoice::Online : FOwnStatus));
}

// Goes offline for good: both timers end, so nothing connects again until the user asks.
// ChooseStatus has already remembered the choice by then.
void TMessengerLogic::LogOff() {
    // First, so that a failure event raised by the client's log off does not lead to a retry.
    FUserOffline = true;
    FAttempt = 0;
    if (FRetryTimer) {
        FLoop.KillTimer(FRetryTimer);
        FRetryTimer = 0;
    }
    if (FKeepAlive) {
        FLoop.KillTimer(FKeepAlive);
        FKeepAlive = 0;
    }
    if (FConnection.State == TConnectionState::Online ||
        FConnection.State == TConnectionState::Connecting)
        FClient->LogOff();
    FOwnStatus = TStatusChoice::Offline;
    FView.OwnStatusChanged(FOwnStatus);
    for (auto& [uin, contact] : FContacts) contact.Presence = TStatusChoice::Offline;
    ContactsChanged();
    // If the client's log off already came through OnConnectionFailed, the pending lists are empty
    // by now and this does nothing.
    FailPending(QT_TRANSLATE_NOOP("TMessengerLogic", "Not connected"));
    SetConnection(TConnectionState::Offline);
}

// The user's "try now". Unlike ChooseStatus it leaves FAttempt as it is, so if this try fails the
// waiting time goes on growing from where it was.
void TMessengerLogic::ReconnectNow() {
    if (!FSettings.UIN || FPassword.empty()) {
        FView.PasswordNeeded();
        return;
    }
    if (FOwnStatus == TStatusChoice::Offline) {
        FOwnStatus = RememberedChoice() == TStatusChoice::Offline ? TStatusChoice::Online : RememberedChoice();
        FView.OwnStatusChanged(FOwnStatus);
    }
    Connect();
}

void TMessengerLogic::OnLogin() {
    // A login that worked ends the series of failures; the next loss starts again at 2 s.
    FAttempt = 0;
    SetConnection(TConnectionState::Online);
    if (!FKeepAlive) FKeepAlive = FLoop.SetTimer(FTimers, MessengerKeepAliveMs);
    // The contacts come from the server after each login; the answer arrives in OnServerList.
    FClient->RequestServerList();
}

// Only remembers the error. What it means for the connection is decided in OnConnectionFailed,
// which reads the type and the text kept here.
void TMessengerLogic::OnError(TErrorType Type, const std::string& Message) {
    // A peer connection's trouble, or a message refused (OnMessageNotDelivered
    // names which): the server road stays.
    if (Type == ERR_WARNING) return;
    FLastErrorType = Type;
    FLastError = FromLib(Message);
}

void TMessengerLogic::OnConnectionFailed() {
    if (FKeepAlive) {
        FLoop.KillTimer(FKeepAlive);
        FKeepAlive = 0;
    }
    // A logged-in connection fails twice; the second finds the state settled.
    if (FConnection.State == TConnectionState::Waiting ||
        FConnection.State == TConnectionState::Stopped ||
        FConnection.State == TConnectionState::Offline)
        return;
    // Without the server no presence is known, so everyone shows as offline until a new login
    // brings it again.
    for (auto& [uin, contact] : FContacts) contact.Presence = TStatusChoice::Offline;
    ContactsChanged();
    FailPending(FLastError.empty() ? QT_TRANSLATE_NOOP("TMessengerLogic", "Connection lost") : FLastError);
    if (FUserOffline) {
        SetConnection(TConnectionState::Offline);
        return;
    }
    if (FLastErrorType == ERR_LOGIN) {
        TStopCause cause = TStopCause::Refused;
        // The cause is read out of the library's own error text, so these parts must match its
        // wording; a text that matches none leaves the cause at Refused.
        if (Contains(FLastError, "Bad password") || Contains(FLastError, "longer than 16"))
            cause = TStopCause::WrongPassword;
        else if (Contains(FLastError, "logged in elsewhere"))
            cause = TStopCause::LoggedInElsewhere;
        // "Too often logins" is worth waiting for; the others need the user.
        if (!Contains(FLastError, "Too often")) {
            SetConnection(TConnectionState::Stopped, cause, FLastError);
            return;
        }
    }
    // Raised before both uses below, so the timer and the seconds shown agree: the first failure
    // waits 2 s, the second 4 s.
    ++FAttempt;
    const uint32_t delay = ReconnectDelaySeconds(FAttempt);
    FRetryTimer = FLoop.SetTimer(FTimers, delay * 1000);
    SetConnection(TConnectionState::Waiting, TStopCause::None, FLastError);
}

// The retry is a single shot: its timer is killed and forgotten before Connect runs. The
// keep-alive timer goes on until the connection ends.
void TMessengerLogic::OnTimer(TTimerId Id) {
    if (Id == FRetryTimer) {
        FLoop.KillTimer(FRetryTimer);
        FRetryTimer = 0;
        Retry();
    } else if (Id == FKeepAlive) {
        FClient->SendKeepAlive();
    }
}

void TMessengerLogic::Retry() {
    if (FUserOffline) return;
    Connect();
}

// Settles messages still without an answer when the connection goes. The lists are emptied
// afterwards, so a late answer finds no entry and cannot turn Failed into delivered.
void TMessengerLogic::FailPending(const std::string& Reason) {
    for (const auto& [id, pending] : FDirectPending)
        SetDelivery(pending.first, pending.second, TDelivery::Failed, Reason);
    FDirectPending.clear();
    // Not confirmed before the connection went: whether the server has them
    // is not known, so they are not shown as delivered.
    for (const auto& [id, pending] : FServerPending)
        SetDelivery(pending.UIN, pending.Entry, TDelivery::Failed, Reason);
    FServerPending.clear();
}

// --- Contacts -----------------------------------------------------------------

TContact& TMessengerLogic::ContactFor(uint32_t UIN) {
    auto it = FContacts.find(UIN);
    if (it != FContacts.end()) return it->second;
    TContact& c = FContacts[UIN];
    c.UIN = UIN;
    c.Name = std::to_string(UIN);
    c.InList = false;
    ContactsChanged();
    return c;
}

void TMessengerLogic::OnServerList(std::unique_ptr<TServerList> List) {
    if (!List) return;
    // A long list can come in several parts. FListed gathers the UINs over all of them and is
    // emptied only when a new list begins.
    if (!FListPartial) FListed.clear();
    FListPartial = FClient->ServerListContinues();
    for (const TServerListItem& item : *List) {
        // The server's list holds other kinds of items too; just contacts with a UIN are taken.
        if (item.ItemType != ContactItemType || !item.UIN) continue;
        auto it = FContacts.find(item.UIN);
        TContact& c = FContacts[item.UIN];
        if (it == FContacts.end()) c.Presence = TStatusChoice::Offline;
        c.UIN = item.UIN;
        // A contact without a nick on the server is shown by its number, even if a local name was
        // used before; ApplyLocalContacts puts a local name back after the last part.
        c.Name = item.Nick.empty() ? std::to_string(item.UIN) : FromLib(item.Nick);
        c.Group = FromLib(item.GroupName);
        c.InList = true;
        c.AwaitingAuth = item.AwaitingAuth;
        FListed.insert(item.UIN);
        bool known = false;
        // The client's own list is searched first, so a contact given to it at login is not added
        // twice.
        for (const std::string& l : FClient->ContactList) known = known || l == std::to_string(item.UIN);
        if (!known) FClient->AddContact(item.UIN); // presence from this login on
    }
    FClient->FreeServerList(List);
    // Local changes must wait for the last part: a contact missing from one part may be in the
    // next, and would be added to the server a second time.
    if (FListPartial) {
        ContactsChanged();
        return;
    }
    ApplyLocalContacts();
    MigrateLocalContacts(FListed);
}

// Hands changes once kept on this computer to the server: removed here but listed there is
// removed, kept here but not listed is added, and in both places with a local name is renamed. One
// removed here and not listed needs nothing.
void TMessengerLogic::MigrateLocalContacts(const std::set<uint32_t>& Listed) {
    if (FSettings.LocalContacts.empty()) return;
    for (const TLocalContact& l : FSettings.LocalContacts) {
        const bool listed = Listed.count(l.UIN) != 0;
        if (l.Removed && listed)
            FClient->RemoveServerContact(l.UIN);
        else if (!l.Removed && !listed) {
            const std::string group = GroupForNew();
            FContacts[l.UIN].Group = group;
            FClient->AddServerContact(l.UIN, ToLib(l.Name), ToLib(group));
        }
        else if (!l.Removed && !l.Name.empty())
            FClient->RenameServerContact(l.UIN, ToLib(l.Name));
    }
    // Emptied and saved, so this happens once; from then on the server's list is the one that
    // counts.
    FSettings.LocalContacts.clear();
    SaveSettings();
    ContactsChanged();
}

// The first named group in Groups' alphabetical order, so with "Family" and "Work" a new contact
// goes to "Family". "General" serves when there is none.
std::string TMessengerLogic::GroupForNew() const {
    for (const TContactGroup& g : Groups())
        if (!g.Strangers && !g.Name.empty()) return g.Name;
    return "General";
}

// The server's answer to an add, remove or rename that was already shown in the window. Success
// confirms it, a refused add takes it back, and any other refusal fetches the list again.
void TMessengerLogic::OnContactChange(TServerEdit Edit, uint32_t UIN, uint16_t Code) {
    auto it = FContacts.find(UIN);
    // Adding what is already there and removing what is already gone reach the wanted result, so
    // they count as success.
    const bool ok = Code == ListResultOk || (Edit == seAdd && Code == ListResultExists) ||
                    (Edit == seRemove && Code == ListResultNotFound);
    if (Edit == seAdd) {
        // Tells whether this add was the one sent by RequestAuthorization. The mark is used up by
        // the answer.
        const bool awaiting = FAwaitingAdds.erase(UIN) != 0;
        if (it == FContacts.end()) return; // given up meanwhile
        TContact& c = it->second;
        if (ok) {
            c.AwaitingAuth = awaiting;
            bool known = false;
            for (const std::string& l : FClient->ContactList) known = known || l == std::to_string(UIN);
            if (!known) FClient->AddContact(UIN); // presence from now on
        } else if (Code == ListResultAuthRequired && !awaiting) {
            c.AwaitingAuth = true;
            ContactsChanged();
            FView.AuthorizationNeeded(UIN);
            return;
        } else {
            // The contact is kept as a stranger, not erased, so its conversation and unread count
            // remain.
            c.InList = false;
            c.AwaitingAuth = false;
            FView.ContactChangeFailed(UIN, TContactProblem::Refused);
        }
        ContactsChanged();
        return;
    }
    if (ok) return;
    // The list here and the server's differ now: the server's is the one.
    FView.ContactChangeFailed(UIN, TContactProblem::Refused);
    FClient->RequestServerList();
}

void TMessengerLogic::OnAuthAnswer(uint32_t UIN, bool Granted, const std::string& Reason) {
    auto it = FContacts.find(UIN);
    // Strangers have no waiting mark to change, but the view hears of the answer in either case.
    if (it != FContacts.end() && it->second.InList) {
        it->second.AwaitingAuth = !Granted;
        ContactsChanged();
    }
    FView.AuthorizationAnswered(UIN, Granted, Reason);
}

// Lays the local changes over the contacts. It runs at the start, when they are all there is to
// show, and after a complete server list, whose names they override. A local entry without a name
// keeps the name already there.
void TMessengerLogic::ApplyLocalContacts() {
    for (const TLocalContact& l : FSettings.LocalContacts) {
        if (l.Removed) {
            FContacts.erase(l.UIN);
            continue;
        }
        TContact& c = FContacts[l.UIN];
        c.UIN = l.UIN;
        if (!l.Name.empty()) c.Name = l.Name;
        else if (c.Name.empty()) c.Name = std::to_string(l.UIN);
        c.InList = true;
    }
    ContactsChanged();
}

void TMessengerLogic::OnPresence(const std::string& UINText, TStatusChoice Presence) {
    const uint32_t uin = ParseUIN(UINText);
    auto it = FContacts.find(uin);
    // Presence for someone not among the contacts is dropped, and a repeated one does not make the
    // window draw its list again.
    if (it == FContacts.end() || it->second.Presence == Presence) return;
    it->second.Presence = Presence;
    ContactsChanged();
}

void TMessengerLogic::ContactsChanged() { FView.ContactsChanged(); }

// Builds the list as shown: named groups in alphabetical order, strangers last, and within a group
// those online first, then by name. The contacts are pointers into FContacts, so the result is to
// be used at once and not kept across a removal.
std::vector<TContactGroup> TMessengerLogic::Groups() const {
    std::vector<TContactGroup> groups;
    std::map<std::string, size_t> index;
    TContactGroup strangers;
    strangers.Strangers = true;
    for (const auto& [uin, c] : FContacts) {
        if (!c.InList) {
            strangers.Contacts.push_back(&c);
            continue;
        }
        // The index remembers at which position a group stands, so contacts of one group meet
        // whatever their order. It is valid only until the sort below moves the groups.
        auto [it, fresh] = index.emplace(c.Group, groups.size());
        if (fresh) groups.push_back(TContactGroup{c.Group, false, {}});
        groups[it->second].Contacts.push_back(&c);
    }
    std::sort(groups.begin(), groups.end(),
              [](const TContactGroup& a, const TContactGroup& b) { return a.Name < b.Name; });
    // Added after the sort to stay at the end, and left out when empty.
    if (!strangers.Contacts.empty()) groups.push_back(std::move(strangers));
    for (TContactGroup& g : groups)
        std::stable_sort(g.Contacts.begin(), g.Contacts.end(), [](const TContact* a, const TContact* b) {
            const bool aOn = a->Presence != TStatusChoice::Offline;
            const bool bOn = b->Presence != TStatusChoice::Offline;
            if (aOn != bOn) return aOn;
            return a->Name < b->Name;
        });
    return groups;
}

const TContact* TMessengerLogic::FindContact(uint32_t UIN) const {
    auto it = FContacts.find(UIN);
    return it == FContacts.end() ? nullptr : &it->second;
}

std::string TMessengerLogic::DisplayName(uint32_t UIN) const {
    const TContact* c = FindContact(UIN);
    return c ? c->Name : std::to_string(UIN);
}

// Counts strangers as well, since their messages are unread too.
int TMessengerLogic::UnreadTotal() const {
    int n = 0;
    for (const auto& [uin, c] : FContacts) n += c.Unread;
    return n;
}

const TContactDetails* TMessengerLogic::Details(uint32_t UIN) const {
    auto it = FDetails.find(UIN);
    return it == FDetails.end() ? nullptr : &it->second;
}

// Shows the contact in the list at once and asks the server to add it. True means the request went
// out, not that it was accepted: OnContactChange brings the answer and may take the contact out of
// the list again. The user's own UIN and 0 are refused.
bool TMessengerLogic::AddContact(uint32_t UIN, const std::string& Name) {
    if (!UIN || UIN == FSettings.UIN) return false;
    if (!FClient->LoggedIn()) {
        FView.ContactChangeFailed(UIN, TContactProblem::NotConnected);
        return false;
    }
    const std::string group = GroupForNew();
    TContact& c = FContacts[UIN];
    c.UIN = UIN;
    c.InList = true;
    c.Group = group;
    if (!Name.empty()) c.Name = Name;
    else if (c.Name.empty()) c.Name = std::to_string(UIN);
    // The name goes out as the user gave it, so an empty one stays empty on the server and is not
    // replaced by the number shown here.
    FClient->AddServerContact(UIN, ToLib(Name), ToLib(group));
    ContactsChanged();
    return true;
}

// Adds the contact again, this time as one waiting for consent, and sends the request with its
// reason. It needs an existing entry, normally the one AddContact made.
void TMessengerLogic::RequestAuthorization(uint32_t UIN, const std::string& Reason) {
    auto it = FContacts.find(UIN);
    if (it == FContacts.end()) return;
    if (!FClient->LoggedIn()) {
        FView.ContactChangeFailed(UIN, TContactProblem::NotConnected);
        return;
    }
    TContact& c = it->second;
    c.InList = true;
    c.AwaitingAuth = true;
    if (c.Group.empty()) c.Group = GroupForNew();
    // Noted before the add is sent, so that OnContactChange knows its answer from that of an
    // ordinary add.
    FAwaitingAdds.insert(UIN);
    // A name equal to the number is only the stand-by made here, so it is not stored on the server
    // as a nick.
    const std::string nick = c.Name == std::to_string(UIN) ? std::string() : c.Name;
    FClient->AddServerContact(UIN, ToLib(nick), ToLib(c.Group), true);
    FClient->RequestAuthorization(UIN, ToLib(Reason));
    ContactsChanged();
}

// A listed contact can go only while logged in, because the server keeps the list; a stranger
// exists here alone and can go at any time. If the server refuses, OnContactChange fetches the
// list and the contact comes back.
void TMessengerLogic::RemoveContact(uint32_t UIN) {
    auto it = FContacts.find(UIN);
    if (it == FContacts.end()) return;
    if (it->second.InList) {
        if (!FClient->LoggedIn()) {
            FView.ContactChangeFailed(UIN, TContactProblem::NotConnected);
            return;
        }
        FClient->RemoveServerContact(UIN);
    }
    FContacts.erase(it);
    ContactsChanged();
    // The contact's unread messages left the total together with it.
    FView.UnreadChanged(UnreadTotal());
}

// Follows the same rule as RemoveContact: a listed contact needs the server, a stranger is renamed
// here alone. An empty name changes nothing.
void TMessengerLogic::RenameContact(uint32_t UIN, const std::string& Name) {
    auto it = FContacts.find(UIN);
    if (it == FContacts.end() || Name.empty()) return;
    if (it->second.InList) {
        if (!FClient->LoggedIn()) {
            FView.ContactChangeFailed(UIN, TContactProblem::NotConnected);
            return;
        }
        FClient->RenameServerContact(UIN, ToLib(Name));
    }
    it->second.Name = Name;
    ContactsChanged();
}

void TMessengerLogic::AnswerAuthRequest(uint32_t UIN, bool Allow, const std::string& Reason) {
    // The request is taken out before the answer goes, so a second click finds none and sends
    // nothing.
    if (!FAuthRequests.erase(UIN)) return;
    FClient->SendAuthResponse(UIN, Allow, Allow ? std::string() : ToLib(Reason));
    FView.AuthRequestClosed(UIN);
}

// Shows what is already known at once, then asks the directory for fresh details, which arrive
// through DetailsChanged. False means that nothing was asked, though the conversation and older
// details may still be showing.
bool TMessengerLogic::ShowDetails(uint32_t UIN) {
    if (!UIN) return false;
    OpenConversation(UIN, true);
    if (FDetails.count(UIN)) FView.DetailsChanged(UIN);
    if (!FClient->LoggedIn()) return false;
    FClient->RequestInfo(UIN);
    return true;
}

void TMessengerLogic::RegisterNewUIN(const std::string& Password) {
    // The client serves one connection at a time, so a registration does not start during a login
    // or while logged in. The result comes later through Registered, with 0 for a refusal.
    if (FClient->LoggedIn() || FConnection.State == TConnectionState::Connecting) return;
    FRegistering = true;
    FClient->ICQServer = FSettings.Host;
    FClient->ICQPort = FSettings.Port;
    FClient->RegisterNewUIN(ToLib(Password));
}

// --- Conversations and history -------------------------------------------------

void TMessengerLogic::CheckHistory() {
    // The history file is opened on first use, so a problem may show only after a read or a write;
    // that is why this is called again after them. The user is told once in the life of this
    // object.
    THistoryStore* h = FServices.History;
    if (!h || FHistoryToldProblem) return;
    if (!h->Available() && !h->Problem().empty()) {
        FHistoryToldProblem = true;
        FView.HistoryProblem(h->Problem());
    }
}

// Gives the entry its id, which later delivery changes refer to. Without a usable store the ids
// come from a separate counter that runs downwards, so they stay apart from the store's.
int64_t TMessengerLogic::Keep(THistoryEntry& Entry) {
    THistoryStore* h = FServices.History;
    if (h && h->Available()) Entry.Id = h->Append(Entry);
    else Entry.Id = FNextLocalId--;
    CheckHistory();
    return Entry.Id;
}

void TMessengerLogic::SetDelivery(uint32_t UIN, int64_t Id, TDelivery State, const std::string& Reason) {
    THistoryStore* h = FServices.History;
    // Just ids above 0 belong to the store; the view is told about the others too, since their
    // messages are on the screen.
    if (h && h->Available() && Id > 0) h->SetDelivery(Id, State, Reason);
    FView.DeliveryChanged(UIN, Id, State, Reason);
}

// FOpen holds, for each open conversation, the id of the oldest message shown, or 0 when none was
// loaded. A new one is announced to the view before its messages arrive; one already open is
// merely brought to the front, and only if Activate asks for it.
void TMessengerLogic::OpenConversation(uint32_t UIN, bool Activate) {
    if (!UIN) return;
    auto [it, fresh] = FOpen.emplace(UIN, 0);
    if (fresh) {
        FView.ConversationOpened(UIN, Activate);
        THistoryStore* h = FServices.History;
        if (h && h->Available()) {
            std::vector<THistoryEntry> page = h->Page(UIN, 0, HistoryPageSize);
            if (!page.empty()) {
                // Pages run from oldest to newest, so the first entry marks where LoadOlder has to
                // go on.
                it->second = page.front().Id;
                FView.MessagesPrepended(UIN, page);
            }
        }
        CheckHistory();
        // A pending request shows again in the conversation that opens now.
        auto req = FAuthRequests.find(UIN);
        if (req != FAuthRequests.end()) FView.AuthRequestShown(UIN, req->second);
    } else if (Activate) {
        FView.ConversationOpened(UIN, true);
    }
    if (Activate) ConversationInFront(UIN);
}

void TMessengerLogic::ConversationClosed(uint32_t UIN) { FOpen.erase(UIN); }

void TMessengerLogic::ConversationInFront(uint32_t UIN) {
    auto it = FContacts.find(UIN);
    if (it == FContacts.end() || it->second.Unread == 0) return;
    it->second.Unread = 0;
    ContactsChanged();
    FView.UnreadChanged(UnreadTotal());
}

// Fetches the page before the oldest message shown and moves the mark back to its first entry.
// False tells the view that there is nothing older, or that the conversation is not open.
bool TMessengerLogic::LoadOlder(uint32_t UIN) {
    auto it = FOpen.find(UIN);
    THistoryStore* h = FServices.History;
    if (it == FOpen.end() || !h || !h->Available() || it->second == 0) return false;
    std::vector<THistoryEntry> page = h->Page(UIN, it->second, HistoryPageSize);
    if (page.empty()) return false;
    it->second = page.front().Id;
    FView.MessagesPrepended(UIN, page);
    return true;
}

std::vector<THistoryEntry> TMessengerLogic::Search(const std::string& Text, int Limit) {
    THistoryStore* h = FServices.History;
    if (Text.empty() || !h || !h->Available()) return {};
    return h->Search(Text, Limit);
}

// Sends a message and returns its entry as it stands now: TooLong, Failed or Sending. The final
// word comes later through DeliveryChanged, found by the entry's id.
THistoryEntry TMessengerLogic::Send(uint32_t UIN, const std::string& Text) {
    THistoryEntry e;
    e.Peer = UIN;
    e.Outgoing = true;
    e.TimeMs = Now();
    e.Text = Text;
    // Before Keep, so the page of history loaded for a new conversation does not yet hold this
    // message; MessageAdded then shows it once.
    OpenConversation(UIN, false);
    const std::string& wire = ToLib(Text);
    // The limit is on the bytes that go out, which the code page or UTF-16 decide.
    const size_t wireLen = EncodeMessage(wire, FClient->EightBitMessages, FSettings.LegacyCodePage).Bytes.size();
    if (wireLen > MaxMessageLen) {
        // Never sent, never kept: the user shortens it.
        e.State = TDelivery::TooLong;
        // The size and the limit in bytes, as "size/limit", for the view to show by how much the
        // text is over.
        e.Reason = std::to_string(wireLen) + "/" + std::to_string(MaxMessageLen);
        e.Id = 0;
        return e;
    }
    if (!FClient->LoggedIn()) {
        e.State = TDelivery::Failed;
        e.Reason = QT_TRANSLATE_NOOP("TMessengerLogic", "Not connected");
        // Kept even though it was not sent, so the text is not lost and stands in the history as
        // failed.
        Keep(e);
        FView.MessageAdded(UIN, e);
        return e;
    }
    // Straight to the peer's program when a verified connection to it is
    // open; through the server otherwise. Either answers for the message.
    const uint16_t direct = FClient->SendDirectMessage(UIN, wire);
    const TContact* c = FindContact(UIN);
    // Noted at the time of sending, because it decides what the server's acknowledgement will
    // mean: delivered, or stored until the contact returns. Someone unknown counts as offline.
    const bool offline = !c || c->Presence == TStatusChoice::Offline;
    e.State = TDelivery::Sending;
    // Must come before the pending lists are filled, since they refer to the message by the id
    // given here.
    Keep(e);
    FView.MessageAdded(UIN, e);
    if (direct) {
        // Such a message is answered by the peer in OnDirectAck and does not go through the server
        // as well.
        FDirectPending[direct] = {UIN, e.Id};
        return e;
    }
    const uint32_t id = FClient->SendMessage(UIN, wire);
    // No id means the client did not take the message. It is already in the history and on the
    // screen, so its state is changed there.
    if (!id) {
        e.State = TDelivery::Failed;
        e.Reason = FLastError.empty() ? "Not sent" : FLastError;
        SetDelivery(UIN, e.Id, e.State, e.Reason);
        return e;
    }
    FServerPending[id] = {UIN, e.Id, offline};
    // The client names only its recent messages again; older ones will
    // not be answered.
    while (FServerPending.size() > 256) FServerPending.erase(FServerPending.begin());
    return e;
}

// An id not in the list was settled before, or was never waiting here, and is passed over.
void TMessengerLogic::OnServerAck(uint32_t MessageID) {
    auto it = FServerPending.find(MessageID);
    if (it == FServerPending.end()) return;
    // Copied, because erasing the entry ends what the iterator points to.
    const TServerPending p = it->second;
    FServerPending.erase(it);
    SetDelivery(p.UIN, p.Entry, p.ContactOffline ? TDelivery::StoredOffline : TDelivery::Acknowledged,
                std::string());
}

void TMessengerLogic::OnNotDelivered(uint32_t MessageID, uint16_t Code) {
    auto it = FServerPending.find(MessageID);
    if (it == FServerPending.end()) return;
    const TServerPending p = it->second;
    FServerPending.erase(it);
    SetDelivery(p.UIN, p.Entry, TDelivery::Failed, DeliveryFailureText(Code));
}

void TMessengerLogic::OnDirectAck(uint16_t Id) {
    auto it = FDirectPending.find(Id);
    if (it == FDirectPending.end()) return;
    const auto [uin, entry] = it->second;
    FDirectPending.erase(it);
    SetDelivery(uin, entry, TDelivery::Acknowledged, std::string());
}

// Takes in a message of any kind: it is kept first, then the conversation is opened without taking
// the front, and it counts as unread unless the user is looking at it. A sender not yet known
// becomes a stranger.
void TMessengerLogic::OnIncoming(const std::string& UINText, const std::string& Msg, bool Offline) {
    const uint32_t uin = ParseUIN(UINText);
    if (!uin) return;
    TContact& c = ContactFor(uin);
    THistoryEntry e;
    e.Peer = uin;
    e.Outgoing = false;
    e.TimeMs = Now();
    e.Text = FromLib(Msg);
    e.State = TDelivery::Received;
    if (Offline) {
        e.Reason = "offline";
        // Shown at the time it was written, not the time it was fetched.
        if (const int64_t sent = UtcMs(FClient->OfflineSentAt()); sent > 0) e.TimeMs = sent;
    }
    Keep(e);
    // Asked before OpenConversation, which would make the answer true in any case. A message just
    // kept is already in the page that a new conversation loads, so adding it again would show it
    // twice.
    const bool wasOpen = FOpen.count(uin) != 0;
    OpenConversation(uin, false);
    // A conversation that opened now shows the message from the history.
    if (wasOpen || !FServices.History || !FServices.History->Available()) FView.MessageAdded(uin, e);
    if (!FView.InFront(uin)) {
        ++c.Unread;
        ContactsChanged();
        FView.UnreadChanged(UnreadTotal());
        Notify(uin, e.Text);
    }
}

// Stays quiet when the conversation is in front. The notification carries the name and the first
// line of the text; the view's own sign for attention follows even when there is no notifier.
void TMessengerLogic::Notify(uint32_t UIN, const std::string& Text) {
    if (FView.InFront(UIN)) return;
    if (FServices.Notifier) FServices.Notifier->Notify(DisplayName(UIN), FirstLine(Text));
    FView.Attention();
}

} // namespace zorvel::app
