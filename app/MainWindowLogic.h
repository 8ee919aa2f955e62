// SPDX-License-Identifier: MIT
// What the main window does, apart from any toolkit: the three contact
// tables, the recipients, the keep-alive and watchdog timers and every
// handler's steps. The widgets forward their events here and are driven back
// through TMainWindowView; nothing here knows Qt, so tests run it with a
// recording view on a manual clock.
//
// Every text here is a library string, in UTF-8; the view converts at the
// window's edge.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorvel/client/ICQClient.h"
#include "zorvel/db/ICQDb.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::app {

// The widgets of the main window, as the logic sees them.
class TMainWindowView {
public:
    virtual ~TMainWindowView() = default;

    // A modal notice; returns once it is closed. A non-empty detail is shown
    // as a second, smaller line.
    virtual void Notice(const std::string& Text, const std::string& Detail) = 0;
    // A modal question with the buttons "Да" and "Нет"; true for "Да".
    virtual bool Ask(const std::string& Text) = 0;
    // Form2, modally; returns once it is closed, however that was.
    virtual void ShowSettings() = 0;
    virtual void CloseWindow() = 0;

    virtual void SetConnectCaption(const std::string& Caption) = 0; // Button1
    // Memo1 (read only): one more entry. Its text's lines are joined by CR
    // LF; AppendMessage shows Sender in bold, then ": " and Text.
    virtual void AppendLog(const std::string& Line) = 0;
    virtual void AppendMessage(const std::string& Sender, const std::string& Text) = 0;
    // Removes the log's first Count lines.
    virtual void DropOldestLogLines(int Count) = 0;
    virtual std::string EditorText() const = 0; // RichEdit1's plain text, lines joined by CR LF
    virtual void SetEditorText(const std::string& Text) = 0;

    // ListBox1 now holds Names; the current entry is the one with the focus.
    virtual void SetContacts(const std::vector<std::string>& Names) = 0;
    virtual int CurrentContact() const = 0; // -1: none
    // ListBox2 now holds Names, with Current (-1: none) the current entry.
    virtual void SetRecipients(const std::vector<std::string>& Names, int Current) = 0;
    virtual int CurrentRecipient() const = 0;

    // Draws status picture Picture (one that HasStatusPicture) over status
    // cell Cell (0 to 9) through its mask, without clearing the cell first.
    virtual void PaintStatusCell(int Cell, int Picture) = 0;
};

// A drag as its target sees the source.
struct TDragSource {
    bool IsListBox = false;
    std::string Name; // the source control's name
};

// What the settings dialog's OK did.
enum class TSettingsResult {
    Stored,       // stored, the dialog closes
    MissingField, // "Введите ник, UIN и пароль!"; nothing stored
    BadNumber,    // the UIN is not an integer: the conversion error box; nothing stored
};

inline constexpr int StatusCellCount = 10;
// Picture indices run 0 to StatusPictureCount - 1; "FFC" (6) has no picture.
inline constexpr int StatusPictureCount = 8;
inline constexpr int OfflinePicture = 7;
inline constexpr int MaxLogLines = 5000;
// How long offline messages wait for this login's stored list, which names
// their senders, once it has been asked for.
inline constexpr uint32_t ListWaitMs = 5000;
inline constexpr uint16_t VK_DELETE = 46;
inline constexpr uint32_t KeepAliveMs = 30000;
inline constexpr uint32_t WatchdogMs = 1000;
inline constexpr const char* DefaultServer = "login.icq.com";
inline constexpr uint16_t DefaultPort = 5190;

// The picture index of a status name; -1 for a name outside the table.
int StatusPictureIndex(const std::string& Status);
bool HasStatusPicture(int Index);

// A received text as the log shows it: every line after the first starts
// with two spaces, whatever line break (CR LF, CR, LF, VT, FF) began it, so
// no text can start a line of its own.
std::string IndentFollowingLines(const std::string& Text);
// A name or number on one line: line breaks and other control characters
// become spaces.
std::string OneLine(const std::string& Text);
// The window's wording of a reason the client gave in English; other texts
// as they are.
std::string ReasonText(const std::string& LibraryText);

// ZORVEL_SERVER's value: "HOST" or "HOST:PORT" (port 1 to 65535). False, and
// nothing changed, for anything else.
bool ParseServerSetting(const std::string& Value, std::string& Host, uint16_t& Port);

// The toolkit's strict integer conversion: the whole text (leading blanks
// allowed) is one signed 32-bit decimal number, or "$" and hexadecimal
// digits. False for anything else.
bool StrictStrToInt(const std::string& S, int32_t& Value);

class TMainWindowLogic {
public:
    // FormCreate's steps run here; ICQClient1 gets the window's settings
    // (server and port from the arguments) and its seven handlers.
    TMainWindowLogic(TMainWindowView& View, TEventLoop& Loop, const std::string& Server,
                     uint16_t Port);
    ~TMainWindowLogic();
    TMainWindowLogic(const TMainWindowLogic&) = delete;
    TMainWindowLogic& operator=(const TMainWindowLogic&) = delete;

    // --- Handlers of the window's controls ---
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void ListBox1DblClick();
    // Both pick up the current entry; false (nothing picked up, no drag)
    // when the list has none.
    bool ListBox1StartDrag();
    bool ListBox2StartDrag();
    bool ListBox2DragOver(const TDragSource& Source) const;
    void ListBox2DragDrop();
    bool RichEdit1DragOver(const TDragSource& Source) const;
    void RichEdit1DragDrop();
    void ListBox2KeyUp(uint16_t Key);
    void Timer1Timer();
    void Timer2Timer();

    // The settings dialog's OK: the three texts as typed.
    TSettingsResult Form2Button1Click(const std::string& UINText, const std::string& Password,
                                      const std::string& Nick);
    // The registration dialog's OK.
    void Form3Button1Click(const std::string& Password);

    // --- Internal operations, public for the tests ---
    std::string FindContactName(uint32_t UIN) const;
    // The sender as the log shows it: the contact's name, or for a UIN in no
    // live slot "UIN (нет в списке)".
    std::string DisplayName(uint32_t UIN) const;
    uint32_t FindContactUIN(const std::string& Name) const;
    void SetContactStatus(uint32_t UIN, const std::string& Status);
    void RedrawStatusCells();
    void AddRecipientOnce(const std::string& Name);

    // --- State ---
    TICQClient& ICQClient1() { return *FICQClient1; }
    const TICQDb& ICQDb1() const { return *FICQDb1; }
    const std::vector<std::string>& ContactNames() const { return FContactNames; }
    const std::vector<std::string>& ContactUINs() const { return FContactUINs; }
    const std::vector<std::string>& ContactStatuses() const { return FContactStatuses; }
    int ContactCount() const { return FContactCount; }
    const std::string& DraggedName() const { return FDraggedName; }
    const std::string& OwnNick() const { return FOwnNick; }
    const std::vector<std::string>& Recipients() const { return FRecipients; }
    bool Timer2Enabled() const { return FTimer2 != 0; }
    int LogLines() const { return FLogLines; }
    // Authorization requests waiting, the one being asked included.
    size_t AuthRequestsWaiting() const { return FAuthQueue.size(); }

private:
    void FormCreate();
    void ICQClient1Login();
    void ICQClient1ConnectionFailed();
    void ICQClient1ServerListRecv(std::unique_ptr<TServerList> SrvContactList);
    void ICQClient1ContactListRecv(const std::string& UIN, std::unique_ptr<TStringList> List);
    void ICQClient1MessageRecv(const std::string& Msg, const std::string& UIN);
    void ICQClient1OfflineMsgRecv(const std::string& Msg, const std::string& UIN);
    void ICQClient1MessageNotDelivered(const std::string& UIN, uint16_t ErrorCode);
    void ICQClient1StatusChange(const std::string& UIN, uint32_t Status);
    void ICQClient1UserOffline(const std::string& UIN);
    void ICQClient1AuthRequest(const std::string& UIN, const std::string& Reason);

    std::string NameOrUIN(const std::string& UINText) const;
    bool HasContactNamed(const std::string& Name) const;
    void SetTimer2(bool Running);
    void SetListTimer(bool Running);
    void EnsureSlots(size_t Count);
    void RebuildTables(const TServerList& List);
    // The log's entries; both keep the log within MaxLogLines.
    void Log(const std::string& Line);
    void LogMessage(const std::string& Sender, const std::string& Text);
    void CountLogLines(const std::string& Text);
    void ShowHeldOfflineMessages();
    void NotSent(const std::string& Why);
    // LogOff on the user's own behalf: the failures it raises are no news.
    void OwnLogOff();
    void ReportBreak();
    void AskAuthRequests();

    TMainWindowView& FView;
    TEventLoop& FLoop;
    std::unique_ptr<TICQClient> FICQClient1;
    std::unique_ptr<TICQDb> FICQDb1;
    std::vector<std::string> FContactNames;
    std::vector<std::string> FContactUINs;
    std::vector<std::string> FContactStatuses;
    int FContactCount = 0;
    // Indexes over the live slots, rebuilt with the tables: a status change
    // or a message then costs no walk over thousands of slots.
    std::unordered_map<uint32_t, std::vector<size_t>> FSlotsByUIN;
    std::unordered_map<std::string, size_t> FLastSlotByName;
    std::string FDraggedName;
    std::string FOwnNick;
    std::vector<std::string> FRecipients; // ListBox2's entries
    std::vector<std::string> FContacts;   // ListBox1's entries
    int FLogLines = 0;
    // The stored list of this login as its parts arrive, until the last.
    TServerList FListParts;
    // Set from each login until its stored list is in (or ListWaitMs after
    // asking for it): offline messages wait meanwhile in FHeldOffline.
    bool FListAwaited = false;
    struct TReceived {
        std::string Msg, UIN;
    };
    std::vector<TReceived> FHeldOffline;
    // The UINs the server has been told to watch since this login.
    std::unordered_set<std::string> FAnnounced;
    bool FOwnLogOff = false;
    // A break has been reported since the last Login: once is enough.
    bool FBreakTold = false;
    // The client's last error that can end a connection, since the last Login.
    std::string FBreakReason;
    struct TAuthRequest {
        std::string UIN, Reason;
    };
    // The front is being asked while FAsking.
    std::deque<TAuthRequest> FAuthQueue;
    bool FAsking = false;
    TNotifySink FTimers;
    TTimerId FTimer1 = 0;
    TTimerId FTimer2 = 0;
    TTimerId FListTimer = 0;
};

} // namespace zorvel::app
