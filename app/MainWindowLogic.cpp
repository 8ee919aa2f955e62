#include "MainWindowLogic.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "zorvel/protocol/Conversions.h"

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

constexpr int SlotsAtStart = 1000;
constexpr uint16_t ContactItemType = 0;
constexpr int SlotsPreset = 100;

uint32_t Low32(int64_t v) {
    return static_cast<uint32_t>(v);
}

} // namespace

int StatusPictureIndex(const std::string& Status) {
    static const std::array<const char*, 7> names = {"Online", "Invisible", "Away", "N/A",
                                                     "Occupied", "DND", "FFC"};
    for (size_t i = 0; i < names.size(); ++i)
        if (Status == names[i]) return static_cast<int>(i);
    return -1;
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
          if (msg.Code != TimerNotify) return;
          if (msg.WParam == FTimer1) Timer1Timer();
          else if (msg.WParam == FTimer2) Timer2Timer();
      }) {
    TICQClient& c = *FICQClient1;
    c.Name = "ICQClient1";
    c.UIN = 0;
    c.ICQServer = Server;
    c.ICQPort = Port;
    c.ProxyPort = 0;
    c.ConvertToPlaintext = true;
    c.ConnectionTimeout = 0;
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
        c.LogOff();
        FView.SetConnectCaption("Connect");
    } else if (c.UIN != 0 && !c.Password.empty()) {
        c.Login(1);
    } else {
        FView.Notice(Text(NoticeSetUp), std::string());
    }
}

void TMainWindowLogic::Button2Click() {
    FView.ShowSettings();
}

void TMainWindowLogic::Button3Click() {
    const std::string text = FView.EditorText();
    FView.AppendLog(FOwnNick + ": " + text);
    FView.AppendLog(std::string());
    FView.SetEditorText(std::string());
    // A copy: a notice shown while sending could let the recipients change.
    const std::vector<std::string> recipients = FRecipients;
    for (const std::string& name : recipients) {
        // FindContactUIN gives 1 for a name no contact bears; never send there.
        if (!HasContactNamed(name)) {
            FView.AppendLog(Text(NotSentPrefix) + name + Text(NotSentSuffix));
            continue;
        }
        FICQClient1->SendMessage(FindContactUIN(name), text);
    }
}

void TMainWindowLogic::Button4Click() {
    RedrawStatusCells();
    FView.Notice(Text(NoticeBetterNot), std::string());
}

void TMainWindowLogic::Button5Click() {
    FICQClient1->LogOff();
    FView.CloseWindow();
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
    SetTimer2(false);
    FView.Notice(Text(NoticeBroken), std::string());
    FView.SetConnectCaption("Connect");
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
    FView.Notice(Text(NoticeConnected), std::string());
    FView.SetConnectCaption("Disconnect");
    SetTimer2(true);
    FICQClient1->RequestServerList();
}

void TMainWindowLogic::ICQClient1ConnectionFailed() {
    // The reason, when the client gave one since the last Login: a wrong
    // password reads "Bad password" instead of a bare "connection broken".
    FView.Notice(Text(NoticeBroken), FICQClient1->LastError());
}

void TMainWindowLogic::ICQClient1ServerListRecv(std::unique_ptr<TServerList> SrvContactList) {
    TICQClient& c = *FICQClient1;
    c.ContactList.Clear();
    FContacts.clear();
    FSlotsByUIN.clear();
    FLastSlotByName.clear();
    FRecipients.clear();
    FView.ClearLog();
    FContactCount = 0;
    EnsureSlots(SrvContactList->size());
    for (const TServerListItem& item : *SrvContactList) {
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
    c.FreeServerList(SrvContactList);
}

void TMainWindowLogic::ICQClient1ContactListRecv(const std::string& UIN,
                                                 std::unique_ptr<TStringList> List) {
    // Shown in the log, so the names stay readable after the notice is gone.
    FView.AppendLog(Text(ListFrom) + NameOrUIN(UIN) + ":");
    for (int i = 0; i < List->Count(); ++i) {
        const std::string& line = (*List)[i];
        const size_t eq = line.find('=');
        const std::string uin = line.substr(0, eq);
        const std::string nick = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        FView.AppendLog("  " + nick + " (" + uin + ")");
    }
    List.reset();
    FView.Notice(Text(NoticeUsersReceived), std::string());
}

void TMainWindowLogic::ICQClient1MessageRecv(const std::string& Msg, const std::string& UIN) {
    FView.AppendLog(FindContactName(Low32(StrToNum(UIN))) + ": " + Msg);
}

void TMainWindowLogic::ICQClient1StatusChange(const std::string& UIN, uint32_t Status) {
    SetContactStatus(Low32(StrToNum(UIN)), StatusToStr(Status));
}

void TMainWindowLogic::ICQClient1UserOffline(const std::string& UIN) {
    FView.Notice(Text(UserPrefix) + FindContactName(Low32(StrToNum(UIN))) + Text(WentOffline),
                 std::string());
}

void TMainWindowLogic::ICQClient1AuthRequest(const std::string& UIN, const std::string& Reason) {
    std::string question = Text(UserPrefix) + NameOrUIN(UIN) + Text(AuthAsks);
    if (!Reason.empty()) question += Text(AuthReason) + Reason;
    question += Text(AuthQuestion);
    const bool granted = FView.Ask(question);
    FICQClient1->SendAuthResponse(Low32(StrToNum(UIN)), granted, std::string());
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

std::string TMainWindowLogic::NameOrUIN(const std::string& UINText) const {
    const uint32_t uin = Low32(StrToNum(UINText));
    return FSlotsByUIN.count(uin) ? FindContactName(uin) : UINText;
}

void TMainWindowLogic::SetContactStatus(uint32_t UIN, const std::string& Status) {
    const auto found = FSlotsByUIN.find(UIN);
    if (found != FSlotsByUIN.end())
        for (size_t s : found->second) FContactStatuses[s] = Status;
    RedrawStatusCells();
}

void TMainWindowLogic::RedrawStatusCells() {
    const int cells = std::min(FContactCount, StatusCellCount);
    for (int k = 0; k < cells; ++k) {
        const int picture = StatusPictureIndex(FContactStatuses[static_cast<size_t>(k)]);
        if (picture >= 0 && picture < StatusPictureCount) FView.PaintStatusCell(k, picture);
    }
}

} // namespace zorvel::app
