// SPDX-License-Identifier: MIT
#include "MainWindowLogic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel::app {

namespace {

// The window's own texts, in UTF-8 like everything the library hands over.
std::string Text(const char* utf8) {
    return utf8;
}

constexpr const char* NoticeSetUp = "Необходимо настроить ICQ!";
constexpr const char* NoticeConnected = "Соединение установлено";
constexpr const char* NoticeBroken = "Соединение прервано";
constexpr const char* NoticeUsersReceived = "Получены пользователи!";
constexpr const char* NoticeBetterNot = "Пока лучше не надо :)";
constexpr const char* UserPrefix = "Пользователь ";
constexpr const char* WentOffline = " изменил свой статус на Offline";
constexpr const char* NotSentPrefix = "Не отправлено: ";
constexpr const char* NotSentSuffix = " нет в списке контактов";
constexpr const char* AuthAsks = " просит разрешения внести вас в свой список контактов.";
constexpr const char* AuthReason = "\r\nПричина: ";
constexpr const char* AuthQuestion = "\r\nРазрешить?";
constexpr const char* ListFrom = "Контакты от ";
constexpr const char* OfflineSuffix = " (offline)";
constexpr const char* NotInList = " (нет в списке)";
constexpr const char* NoticeNotSent = "Сообщение не отправлено";
constexpr const char* WhyEmpty = "Текст пуст";
constexpr const char* WhyNoRecipient = "Нет получателя: перетащите контакт в список «Отослать сообщение»";
constexpr const char* WhyLoggedOut = "Нет соединения с сервером";
constexpr const char* WhyTooLongPrefix = "Текст длиннее ";
constexpr const char* WhyTooLongSuffix = " байт: он пришёл бы обрезанным";
constexpr const char* NotDelivered = "Не доставлено: ";

// The client's own reasons that the window can say in its language.
struct TReasonText {
    const char* Library;
    const char* Window;
};
constexpr TReasonText ReasonTexts[] = {
    {"Bad password", "Неверный UIN или пароль"},
    {"Too often logins", "Слишком частые входы: подождите и попробуйте снова"},
    {"Signed off: the same UIN logged in elsewhere", "Этот UIN вошёл в сеть в другом месте"},
    {"Password is longer than 16 characters", "Пароль длиннее 16 символов"},
};

constexpr uint32_t AskAuthCode = 0x0400;

constexpr int SlotsAtStart = 1000;
constexpr uint16_t ContactItemType = 0;
constexpr int SlotsPreset = 100;

uint32_t Low32(int64_t v) {
    return static_cast<uint32_t>(v);
}

} // namespace

int StatusPictureIndex(const std::string& Status) {
    static const std::array<const char*, 8> names = {"Online", "Invisible", "Away", "N/A",
                                                     "Occupied", "DND", "FFC", "Offline"};
    for (size_t i = 0; i < names.size(); ++i)
        if (Status == names[i]) return static_cast<int>(i);
    return -1;
}

bool HasStatusPicture(int Index) {
    return Index >= 0 && Index < StatusPictureCount && Index != 6;
}

std::string IndentFollowingLines(const std::string& Text) {
    std::string out;
    out.reserve(Text.size() + 16);
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            out += "\r\n  ";
        } else {
            out += c;
        }
    }
    return out;
}

std::string OneLine(const std::string& Text) {
    std::string out = Text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string ReasonText(const std::string& LibraryText) {
    for (const TReasonText& r : ReasonTexts)
        if (LibraryText == r.Library) return Text(r.Window);
    return LibraryText;
}

bool ParseServerSetting(const std::string& Value, std::string& Host, uint16_t& Port) {
    const size_t colon = Value.rfind(':');
    const std::string host = Value.substr(0, colon);
    if (host.empty() || host.find_first_of(" \t:") != std::string::npos) return false;
    uint32_t port = Port;
    if (colon != std::string::npos) {
        const std::string digits = Value.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        port = static_cast<uint32_t>(std::stoul(digits));
        if (port == 0 || port > 65535) return false;
    }
    Host = host;
    Port = static_cast<uint16_t>(port);
    return true;
}

bool StrictStrToInt(const std::string& S, int32_t& Value) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '-' || S[i] == '+')) negative = S[i++] == '-';
    const bool hex = i < S.size() && S[i] == '$';
    if (hex) ++i;
    if (i == S.size()) return false;
    const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    int64_t v = 0;
    for (; i < S.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(S[i]);
        int digit;
        if (std::isdigit(c)) digit = c - '0';
        else if (hex && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + digit;
        if (v > limit) return false;
    }
    // "$" numbers give their 32-bit pattern, as the toolkit's conversion does.
    Value = static_cast<int32_t>(static_cast<uint32_t>(negative ? -v : v));
    return true;
}

TMainWindowLogic::TMainWindowLogic(TMainWindowView& View, TEventLoop& Loop,
                                   const std::string& Server, uint16_t Port)
    : FView(View), FLoop(Loop), FICQClient1(std::make_unique<TICQClient>(nullptr, Loop)),
      FICQDb1(std::make_unique<TICQDb>()),
      FTimers(Loop, [this](const TNotifyMsg& msg) {
          if (msg.Code == AskAuthCode) {
              AskAuthRequests();
              return;
          }
          if (msg.Code != TimerNotify) return;
          if (msg.WParam == FTimer1) {
              Timer1Timer();
          } else if (msg.WParam == FTimer2) {
              Timer2Timer();
          } else if (msg.WParam == FListTimer) {
              // No stored list came (an empty one comes as nothing at all).
              SetListTimer(false);
              FListAwaited = false;
              ShowHeldOfflineMessages();
          }
      }) {
    TICQClient& c = *FICQClient1;
    c.Name = "ICQClient1";
    c.UIN = 0;
    c.ICQServer = Server;
    c.ICQPort = Port;
    c.ProxyPort = 0;
    c.ConvertToPlaintext = true;
    // A login server that accepts and never answers must not hang the window.
    c.ConnectionTimeout = 30;
    c.OnLogin = [this](TObject*) { ICQClient1Login(); };
    c.OnConnectionFailed = [this](TObject*) { ICQClient1ConnectionFailed(); };
    c.OnServerListRecv = [this](TObject*, std::unique_ptr<TServerList> list) {
        ICQClient1ServerListRecv(std::move(list));
    };
    c.OnContactListRecv = [this](TObject*, const std::string& uin,
                                 std::unique_ptr<TStringList> list) {
        ICQClient1ContactListRecv(uin, std::move(list));
    };
    c.OnMessageRecv = [this](TObject*, const std::string& msg, const std::string& uin) {
        ICQClient1MessageRecv(msg, uin);
    };
    c.OnOfflineMsgRecv = [this](TObject*, const std::string& msg, const std::string& uin) {
        ICQClient1OfflineMsgRecv(msg, uin);
    };
    c.OnMessageNotDelivered = [this](TObject*, const std::string& uin, uint16_t code) {
        ICQClient1MessageNotDelivered(uin, code);
    };
    // Only to know why a connection ended: a refused message or a warning
    // since the login is no reason for a break.
    c.OnError = [this](TObject*, TErrorType type, const std::string& msg) {
        if (type != ERR_WARNING && type != ERR_INTERNAL) FBreakReason = msg;
    };
    c.OnStatusChange = [this](TObject*, const std::string& uin, uint32_t status) {
        ICQClient1StatusChange(uin, status);
    };
    c.OnUserOffline = [this](TObject*, const std::string& uin) { ICQClient1UserOffline(uin); };
    c.OnAuthRequest = [this](TObject*, const std::string& uin, const std::string& reason) {
        ICQClient1AuthRequest(uin, reason);
    };
    FICQDb1->Name = "ICQDb1";
    FICQDb1->DbType = DB_ICQ;
    FTimer1 = FLoop.SetTimer(FTimers, KeepAliveMs);
    FormCreate();
}

TMainWindowLogic::~TMainWindowLogic() {
    // The client goes first, while everything its handlers touch still stands.
    FICQClient1.reset();
    FLoop.KillTimer(FTimer1);
    SetTimer2(false);
    SetListTimer(false);
}

void TMainWindowLogic::FormCreate() {
    FContactNames.assign(SlotsAtStart, std::string());
    FContactUINs.assign(SlotsAtStart, std::string());
    FContactStatuses.assign(SlotsAtStart, std::string());
    for (int k = 0; k < SlotsPreset; ++k) {
        FContactUINs[static_cast<size_t>(k)] = "0";
        FContactStatuses[static_cast<size_t>(k)] = "Invisible";
    }
    // The status cells themselves are the view's: it creates them with the window.
}

void TMainWindowLogic::EnsureSlots(size_t Count) {
    // Slots beyond the first thousand start as those from 100 on do: empty.
    if (Count <= FContactNames.size()) return;
    FContactNames.resize(Count);
    FContactUINs.resize(Count);
    FContactStatuses.resize(Count);
}

void TMainWindowLogic::SetListTimer(bool Running) {
    if (Running == (FListTimer != 0)) return;
    if (Running) {
        FListTimer = FLoop.SetTimer(FTimers, ListWaitMs);
    } else {
        FLoop.KillTimer(FListTimer);
        FListTimer = 0;
    }
}

void TMainWindowLogic::SetTimer2(bool Running) {
    if (Running == (FTimer2 != 0)) return;
    if (Running) {
        FTimer2 = FLoop.SetTimer(FTimers, WatchdogMs);
    } else {
        FLoop.KillTimer(FTimer2);
        FTimer2 = 0;
    }
}

// --- Buttons -----------------------------------------------------------------

void TMainWindowLogic::Button1Click() {
    TICQClient& c = *FICQClient1;
    if (c.LoggedIn()) {
        SetTimer2(false);
        OwnLogOff();
        FView.SetConnectCaption("Connect");
    } else if (c.UIN != 0 && !c.Password.empty()) {
        FBreakTold = false;
        FBreakReason.clear();
        c.Login(1);
    } else {
        FView.Notice(Text(NoticeSetUp), std::string());
    }
}

void TMainWindowLogic::Button2Click() {
    FView.ShowSettings();
}

void TMainWindowLogic::NotSent(const std::string& Why) {
    // The editor keeps the text, so nothing typed is lost.
    FView.Notice(Text(NoticeNotSent), Why);
}

void TMainWindowLogic::Button3Click() {
    const std::string text = FView.EditorText();
    // Whatever cannot go out is refused before anything is echoed: the log
    // shows as sent only what was handed to the server.
    if (text.empty()) return NotSent(Text(WhyEmpty));
    if (FRecipients.empty()) return NotSent(Text(WhyNoRecipient));
    if (!FICQClient1->LoggedIn()) return NotSent(Text(WhyLoggedOut));
    // Measured as the client will send it: its encoding can be longer than the text.
    const TICQClient& c = *FICQClient1;
    if (EncodeMessage(text, c.EightBitMessages, c.CodePage).Bytes.size() > MaxMessageLen)
        return NotSent(Text(WhyTooLongPrefix) + std::to_string(MaxMessageLen) + Text(WhyTooLongSuffix));
    // A copy: a notice shown while sending could let the recipients change.
    const std::vector<std::string> recipients = FRecipients;
    std::vector<std::string> unknown;
    std::vector<uint32_t> targets;
    for (const std::string& name : recipients) {
        // FindContactUIN gives 1 for a name no contact bears; never send there.
        if (HasContactNamed(name)) targets.push_back(FindContactUIN(name));
        else unknown.push_back(name);
    }
    if (targets.empty())
        return NotSent(Text(NotSentPrefix) + OneLine(unknown.front()) + Text(NotSentSuffix));
    LogMessage(OneLine(FOwnNick), text);
    Log(std::string());
    FView.SetEditorText(std::string());
    for (uint32_t uin : targets) FICQClient1->SendMessage(uin, text);
    for (const std::string& name : unknown)
        Log(Text(NotSentPrefix) + OneLine(name) + Text(NotSentSuffix));
}

void TMainWindowLogic::Button4Click() {
    RedrawStatusCells();
    FView.Notice(Text(NoticeBetterNot), std::string());
}

void TMainWindowLogic::Button5Click() {
    SetTimer2(false);
    OwnLogOff();
    FView.CloseWindow();
}

void TMainWindowLogic::OwnLogOff() {
    FOwnLogOff = true;
    FICQClient1->LogOff();
    FOwnLogOff = false;
    FListAwaited = false;
    SetListTimer(false);
    FListParts.clear();
    ShowHeldOfflineMessages();
}

// --- Lists, drag and drop ---------------------------------------------------

void TMainWindowLogic::ListBox1DblClick() {
    if (!ListBox1StartDrag()) return;
    AddRecipientOnce(FDraggedName);
}

bool TMainWindowLogic::ListBox1StartDrag() {
    const int i = FView.CurrentContact();
    if (i < 0 || i >= static_cast<int>(FContacts.size())) return false;
    FDraggedName = FContacts[static_cast<size_t>(i)];
    return true;
}

bool TMainWindowLogic::ListBox2StartDrag() {
    const int i = FView.CurrentRecipient();
    if (i < 0 || i >= static_cast<int>(FRecipients.size())) return false;
    FDraggedName = FRecipients[static_cast<size_t>(i)];
    return true;
}

bool TMainWindowLogic::ListBox2DragOver(const TDragSource& Source) const {
    return !(Source.IsListBox && Source.Name == "ListBox2");
}

void TMainWindowLogic::ListBox2DragDrop() {
    AddRecipientOnce(FDraggedName);
}

bool TMainWindowLogic::RichEdit1DragOver(const TDragSource&) const {
    return true;
}

void TMainWindowLogic::RichEdit1DragDrop() {
    FRecipients.assign(1, FDraggedName);
    FView.SetRecipients(FRecipients, -1);
    FView.SetEditorText("to " + FDraggedName + ": ");
}

void TMainWindowLogic::ListBox2KeyUp(uint16_t Key) {
    if (Key != VK_DELETE) return;
    const int i = FView.CurrentRecipient();
    if (i >= 0 && i < static_cast<int>(FRecipients.size()))
        FRecipients.erase(FRecipients.begin() + i);
    const int current = i > 0 ? i - 1 : 0;
    FView.SetRecipients(FRecipients, current < static_cast<int>(FRecipients.size()) ? current : -1);
}

void TMainWindowLogic::AddRecipientOnce(const std::string& Name) {
    if (std::find(FRecipients.begin(), FRecipients.end(), Name) != FRecipients.end()) return;
    FRecipients.push_back(Name);
    FView.SetRecipients(FRecipients, FView.CurrentRecipient());
}

// --- Timers -----------------------------------------------------------------

void TMainWindowLogic::Timer1Timer() {
    FICQClient1->SendKeepAlive();
}

void TMainWindowLogic::Timer2Timer() {
    if (FICQClient1->LoggedIn()) return;
    ReportBreak();
}

void TMainWindowLogic::ReportBreak() {
    SetTimer2(false);
    FView.SetConnectCaption("Connect");
    FListAwaited = false;
    SetListTimer(false);
    FListParts.clear();
    ShowHeldOfflineMessages();
    // The client and the watchdog both notice a break; the user hears of it once.
    if (FBreakTold) return;
    FBreakTold = true;
    FView.Notice(Text(NoticeBroken), ReasonText(FBreakReason));
}

// --- The dialogs ------------------------------------------------------------

TSettingsResult TMainWindowLogic::Form2Button1Click(const std::string& UINText,
                                                    const std::string& Password,
                                                    const std::string& Nick) {
    if (UINText.empty() || Password.empty() || Nick.empty()) return TSettingsResult::MissingField;
    int32_t uin = 0;
    if (!StrictStrToInt(UINText, uin)) return TSettingsResult::BadNumber;
    FICQClient1->UIN = static_cast<uint32_t>(uin);
    FICQClient1->Password = Password;
    FOwnNick = Nick;
    return TSettingsResult::Stored;
}

void TMainWindowLogic::Form3Button1Click(const std::string& Password) {
    FICQClient1->RegisterNewUIN(Password);
}

// --- The client's events ----------------------------------------------------

void TMainWindowLogic::ICQClient1Login() {
    FBreakTold = false;
    FBreakReason.clear();
    // The login announced ContactList as it stands now; the stored list may
    // name more.
    FAnnounced.clear();
    for (const std::string& line : FICQClient1->ContactList) FAnnounced.insert(line);
    FListParts.clear();
    FListAwaited = true;
    FView.Notice(Text(NoticeConnected), std::string());
    FView.SetConnectCaption("Disconnect");
    SetTimer2(true);
    FICQClient1->RequestServerList();
    if (FListAwaited && FICQClient1->LoggedIn()) SetListTimer(true);
}

void TMainWindowLogic::ICQClient1ConnectionFailed() {
    if (FOwnLogOff) return;
    // With the reason, when the client gave one since the last Login: a
    // wrong password says so instead of a bare "connection broken".
    ReportBreak();
}

void TMainWindowLogic::ICQClient1ServerListRecv(std::unique_ptr<TServerList> SrvContactList) {
    TICQClient& c = *FICQClient1;
    // A long list comes in parts; the tables show the whole of it, so they
    // wait for the last part.
    const bool more = c.ServerListContinues();
    if (FListParts.empty() && !more) {
        RebuildTables(*SrvContactList);
    } else {
        FListParts.insert(FListParts.end(), std::make_move_iterator(SrvContactList->begin()),
                          std::make_move_iterator(SrvContactList->end()));
        if (!more) {
            TServerList whole = std::move(FListParts);
            FListParts.clear();
            RebuildTables(whole);
        }
    }
    c.FreeServerList(SrvContactList);
    if (more) return;
    FListAwaited = false;
    SetListTimer(false);
    ShowHeldOfflineMessages();
}

void TMainWindowLogic::RebuildTables(const TServerList& List) {
    TICQClient& c = *FICQClient1;
    c.ContactList.Clear();
    FContacts.clear();
    FSlotsByUIN.clear();
    FLastSlotByName.clear();
    FRecipients.clear();
    // The log stays: the conversation is the user's, not the list's.
    FContactCount = 0;
    EnsureSlots(List.size());
    for (const TServerListItem& item : List) {
        // The stored list also carries the visible, invisible and ignore
        // lists, whose items name a UIN but no contact: listed, they would
        // show as nameless rows and, coming after the contact, take its
        // name away from its messages (the last match wins).
        if (item.ItemType != ContactItemType) continue;
        ++FContactCount;
        const size_t s = static_cast<size_t>(FContactCount - 1);
        FContactNames[s] = item.Nick;
        FContactUINs[s] = NumToStr(item.UIN);
        c.ContactList.Add(FContactUINs[s]);
        FSlotsByUIN[item.UIN].push_back(s);
        FLastSlotByName[item.Nick] = s;
        FContacts.push_back(item.Nick);
    }
    FView.SetContacts(FContacts);
    FView.SetRecipients(FRecipients, -1);
    // Contacts that this login did not announce are watched from now on,
    // not from the next login: the first login of a run announced none.
    if (!c.LoggedIn()) return;
    for (int i = 0; i < c.ContactList.Count(); ++i) {
        const std::string& uin = c.ContactList[i];
        if (FAnnounced.insert(uin).second) c.AnnounceContact(uin);
    }
}

void TMainWindowLogic::ICQClient1ContactListRecv(const std::string& UIN,
                                                 std::unique_ptr<TStringList> List) {
    // Shown in the log, so the names stay readable after the notice is gone.
    Log(Text(ListFrom) + NameOrUIN(UIN) + ":");
    for (int i = 0; i < List->Count(); ++i) {
        const std::string& line = (*List)[i];
        const size_t eq = line.find('=');
        const std::string uin = line.substr(0, eq);
        const std::string nick = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // The sender wrote both: neither may start a line of its own.
        Log("  " + OneLine(nick) + " (" + OneLine(uin) + ")");
    }
    List.reset();
    FView.Notice(Text(NoticeUsersReceived), std::string());
}

void TMainWindowLogic::ICQClient1MessageRecv(const std::string& Msg, const std::string& UIN) {
    LogMessage(DisplayName(Low32(StrToNum(UIN))), Msg);
}

void TMainWindowLogic::ICQClient1OfflineMsgRecv(const std::string& Msg, const std::string& UIN) {
    // They come with the login, before the stored list that names their
    // senders: held until it is in.
    if (FListAwaited) {
        FHeldOffline.push_back({Msg, UIN});
        return;
    }
    LogMessage(DisplayName(Low32(StrToNum(UIN))), Msg + Text(OfflineSuffix));
}

void TMainWindowLogic::ShowHeldOfflineMessages() {
    std::vector<TReceived> held = std::move(FHeldOffline);
    FHeldOffline.clear();
    for (const TReceived& m : held)
        LogMessage(DisplayName(Low32(StrToNum(m.UIN))), m.Msg + Text(OfflineSuffix));
}

void TMainWindowLogic::ICQClient1MessageNotDelivered(const std::string& UIN, uint16_t) {
    Log(Text(NotDelivered) + DisplayName(Low32(StrToNum(UIN))));
}

void TMainWindowLogic::ICQClient1StatusChange(const std::string& UIN, uint32_t Status) {
    SetContactStatus(Low32(StrToNum(UIN)), StatusToStr(Status));
}

void TMainWindowLogic::ICQClient1UserOffline(const std::string& UIN) {
    const uint32_t uin = Low32(StrToNum(UIN));
    // Drawn first: the picture is right while the notice is open.
    SetContactStatus(uin, "Offline");
    FView.Notice(Text(UserPrefix) + DisplayName(uin) + Text(WentOffline), std::string());
}

void TMainWindowLogic::ICQClient1AuthRequest(const std::string& UIN, const std::string& Reason) {
    // One question at a time, each UIN once: a flood of requests waits in
    // line instead of opening a box each, and asking again changes nothing.
    for (const TAuthRequest& r : FAuthQueue)
        if (r.UIN == UIN) return;
    FAuthQueue.push_back({UIN, Reason});
    if (FAsking) return;
    FAsking = true;
    // Asked from the loop, after the client's handler has returned.
    FLoop.Post(FTimers, AskAuthCode, 0, 0);
}

void TMainWindowLogic::AskAuthRequests() {
    while (!FAuthQueue.empty()) {
        const TAuthRequest r = FAuthQueue.front();
        std::string question = Text(UserPrefix) + NameOrUIN(r.UIN) + Text(AuthAsks);
        if (!r.Reason.empty()) question += Text(AuthReason) + IndentFollowingLines(r.Reason);
        question += Text(AuthQuestion);
        const bool granted = FView.Ask(question);
        FAuthQueue.pop_front();
        FICQClient1->SendAuthResponse(Low32(StrToNum(r.UIN)), granted, std::string());
    }
    FAsking = false;
}

// --- Tables -----------------------------------------------------------------

// Each lookup answers as a walk over the live slots would, the last match
// winning: the indexes hold every live slot of a UIN in slot order, and the
// last slot of each name.

std::string TMainWindowLogic::FindContactName(uint32_t UIN) const {
    const auto found = FSlotsByUIN.find(UIN);
    return found == FSlotsByUIN.end() ? "Unknown" : FContactNames[found->second.back()];
}

uint32_t TMainWindowLogic::FindContactUIN(const std::string& Name) const {
    const auto found = FLastSlotByName.find(Name);
    return found == FLastSlotByName.end() ? 1 : Low32(StrToNum(FContactUINs[found->second]));
}

bool TMainWindowLogic::HasContactNamed(const std::string& Name) const {
    return FLastSlotByName.count(Name) != 0;
}

std::string TMainWindowLogic::DisplayName(uint32_t UIN) const {
    return FSlotsByUIN.count(UIN) ? OneLine(FindContactName(UIN)) : NumToStr(UIN) + Text(NotInList);
}

std::string TMainWindowLogic::NameOrUIN(const std::string& UINText) const {
    return DisplayName(Low32(StrToNum(UINText)));
}

void TMainWindowLogic::SetContactStatus(uint32_t UIN, const std::string& Status) {
    const auto found = FSlotsByUIN.find(UIN);
    if (found == FSlotsByUIN.end()) return;
    const int picture = StatusPictureIndex(Status);
    for (size_t s : found->second) {
        if (FContactStatuses[s] == Status) continue;
        FContactStatuses[s] = Status;
        // Only a shown cell is drawn, and only the one that changed.
        if (s < static_cast<size_t>(StatusCellCount) && HasStatusPicture(picture))
            FView.PaintStatusCell(static_cast<int>(s), picture);
    }
}

void TMainWindowLogic::RedrawStatusCells() {
    const int cells = std::min(FContactCount, StatusCellCount);
    for (int k = 0; k < cells; ++k) {
        const int picture = StatusPictureIndex(FContactStatuses[static_cast<size_t>(k)]);
        if (HasStatusPicture(picture)) FView.PaintStatusCell(k, picture);
    }
}

// --- The log ----------------------------------------------------------------

void TMainWindowLogic::CountLogLines(const std::string& Text) {
    size_t lines = 1;
    for (size_t i = 0; i + 1 < Text.size(); ++i)
        if (Text[i] == '\r' && Text[i + 1] == '\n') ++lines;
    FLogLines += static_cast<int>(std::min<size_t>(lines, 1u << 30));
    if (FLogLines <= MaxLogLines) return;
    FView.DropOldestLogLines(FLogLines - MaxLogLines);
    FLogLines = MaxLogLines;
}

void TMainWindowLogic::Log(const std::string& Line) {
    FView.AppendLog(Line);
    CountLogLines(Line);
}

void TMainWindowLogic::LogMessage(const std::string& Sender, const std::string& Text) {
    const std::string text = IndentFollowingLines(Text);
    FView.AppendMessage(Sender, text);
    CountLogLines(text);
}

} // namespace zorvel::app
