// SPDX-License-Identifier: MIT
// The messenger's widgets: the main window with the contact list, the
// conversations in tabs, the search, the status choice and the tray icon,
// and its settings dialog. They forward the user's actions to
// TMessengerLogic and draw what its TMessengerView calls say; every text
// goes through tr().
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "MessengerLogic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorvel::app {

// The translated name of a status choice.
QString StatusChoiceName(TStatusChoice Choice);
// Its picture for the screen of the given device pixel ratio.
QIcon StatusChoiceIcon(TStatusChoice Choice);

// The tray's icon: the status picture, with the unread count on a badge.
QIcon TrayIcon(TStatusChoice Own, int Unread);

// Escapes Text for HTML and makes its links clickable.
QString MessageHtml(const QString& Text);

class TConversationPage;

class TSettingsDialog : public QDialog {
    Q_OBJECT
public:
    TSettingsDialog(TMessengerLogic& Logic, QWidget* Parent);
    // Fills the fields from the logic's settings.
    void Load();
    TMessengerSettings Settings() const;
    QString Password() const;

    QLineEdit* UIN;
    QLineEdit* Nick;
    QLineEdit* PasswordEdit;
    QCheckBox* Remember;
    QLabel* RememberWhy;
    QLineEdit* Host;
    QSpinBox* Port;
    QCheckBox* UseTLS;
    QComboBox* LoginMethod;
    QComboBox* ProxyType;
    QLineEdit* ProxyHost;
    QSpinBox* ProxyPort;
    QLineEdit* ProxyUser;
    QCheckBox* ProxyResolve;
    QComboBox* CodePage;
    QCheckBox* StartHidden;
    QPushButton* Register;

private:
    TMessengerLogic& FLogic;
};

class TMessengerWindow : public QMainWindow, public TMessengerView {
    Q_OBJECT
public:
    TMessengerWindow(TEventLoop& Loop, const TMessengerLogic::TServices& Services);
    ~TMessengerWindow() override;

    TMessengerLogic& Logic() { return *FLogic; }
    // Brings the window to the front (a second start asked for it).
    void Raise();
    // Whether closing hides to the tray instead of ending.
    bool HidesToTray() const;
    void SetTrayAvailable(bool Available) { FTrayAvailable = Available; }
    void Quit();
    // Runs Work once the window has painted its first frame (soon, when it
    // has already): what the first sight of the window does not need.
    void AfterFirstFrame(std::function<void()> Work);
    // The tray icon, made after the first frame; at once for a start hidden in it.
    void EnsureTray();
    // The settings dialog, made when it is first needed.
    TSettingsDialog& SettingsDialog();

    // --- TMessengerView ---
    void ContactsChanged() override;
    void ConnectionChanged(const TConnectionInfo& Info) override;
    void OwnStatusChanged(TStatusChoice Choice) override;
    void ConversationOpened(uint32_t UIN, bool Activate) override;
    void MessagesPrepended(uint32_t UIN, const std::vector<THistoryEntry>& Entries) override;
    void MessageAdded(uint32_t UIN, const THistoryEntry& Entry) override;
    void DeliveryChanged(uint32_t UIN, int64_t Id, TDelivery State, const std::string& Reason) override;
    void AuthRequestShown(uint32_t UIN, const std::string& Reason) override;
    void AuthRequestClosed(uint32_t UIN) override;
    void ContactsOffered(uint32_t From, const std::vector<std::pair<uint32_t, std::string>>& Contacts) override;
    bool InFront(uint32_t UIN) const override;
    void Attention() override;
    void UnreadChanged(int Total) override;
    void DetailsChanged(uint32_t UIN) override;
    void HistoryProblem(const std::string& Problem) override;
    void Registered(uint32_t NewUIN) override;
    void PasswordNeeded() override;
    void AuthorizationNeeded(uint32_t UIN) override;
    void AuthorizationAnswered(uint32_t UIN, bool Granted, const std::string& Reason) override;
    void ContactChangeFailed(uint32_t UIN, TContactProblem Problem) override;

    // --- Controls, for the tests and the accessibility tree ---
    QLineEdit* Search;
    QStackedWidget* LeftStack;
    QTreeWidget* Contacts;
    QListWidget* Results;
    QTabWidget* Tabs;
    QComboBox* StatusBox;
    QLabel* ConnectionLabel;
    QLabel* Banner;
    QSystemTrayIcon* Tray = nullptr; // null until EnsureTray
    QMenu* TrayMenu = nullptr;
    QAction* ShowHideAction = nullptr;
    QAction* QuitAction;
    TConversationPage* Page(uint32_t UIN) const;
    QString ConnectionText() const;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    void BuildMenus();
    void BuildTray();
    void ShowSettings();
    void NewConversation();
    void AddContactAsked(uint32_t UIN = 0);
    void ContactMenu(const QPoint& At);
    void RunSearch();
    void CloseTab(int Index);
    void CurrentTabChanged();
    void UpdateTray();
    void EditAwayMessage();
    QString SenderName(const THistoryEntry& Entry) const;
    void Retranslate();
    void RebuildContacts();

    std::unique_ptr<TMessengerLogic> FLogic;
    std::map<uint32_t, TConversationPage*> FPages;
    TConnectionInfo FConnection;
    int FUnread = 0;
    bool FTrayAvailable = false;
    TSettingsDialog* FSettingsDialog = nullptr;
    bool FPainted = false;
    std::vector<std::function<void()>> FAfterFirstFrame;
    bool FQuitting = false;
    bool FUpdatingStatus = false;
    QMenu* FTrayStatus = nullptr;
    // The list is drawn again once per turn of the loop, however many
    // presence changes came in it.
    QTimer* FContactsTimer = nullptr;
    friend class TConversationPage;
};

// One conversation: the history above, the box below, the bars between.
class TConversationPage : public QWidget {
    Q_OBJECT
public:
    TConversationPage(TMessengerWindow& Window, uint32_t UIN);
    void Prepend(const std::vector<THistoryEntry>& Entries);
    void Add(const THistoryEntry& Entry);
    void SetDelivery(int64_t Id, TDelivery State, const QString& Reason);
    void ShowAuthRequest(const QString& Reason);
    void HideAuthRequest();
    void Offer(const std::vector<std::pair<uint32_t, std::string>>& Contacts);
    void ShowDetails();
    void SendTyped();
    const std::vector<THistoryEntry>& Entries() const { return FEntries; }
    uint32_t UIN() const { return FUIN; }

    QTextBrowser* History;
    QPlainTextEdit* Input;
    QPushButton* SendButton;
    QLabel* Notice;
    QFrame* AuthBar;
    QLabel* AuthText;
    QLineEdit* DenyReason;
    QPushButton* Allow;
    QPushButton* Deny;
    QFrame* StrangerBar;
    QPushButton* AddStranger;
    QFrame* OfferBar;
    QLabel* OfferText;
    QPushButton* AddOffered;
    QLabel* DetailsLabel;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Render(bool KeepScroll);
    QString EntryHtml(const THistoryEntry& E) const;

    TMessengerWindow& FWindow;
    uint32_t FUIN;
    std::vector<THistoryEntry> FEntries;
    std::vector<std::pair<uint32_t, std::string>> FOffered;
    bool FLoadingOlder = false;
};

} // namespace zorvel::app
