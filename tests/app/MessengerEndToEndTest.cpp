// SPDX-License-Identifier: MIT
// The messenger against zorvel-testserver, the other account a zorvel-cli, on
// a private session bus (with-session-bus.sh) with gnome-keyring's Secret
// Service and a notification listener of the test's own: log in from the
// remembered settings with the password from the keyring, a message arriving
// while the window is hidden (a notification on the bus, an unread count),
// an answer typed and sent with Enter, the tray menu, the connection coming
// back after the server is restarted, and the texts in Russian and English
// by locale. The library's loop runs inside Qt's as in the program, on a
// manual clock.
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <memory>

#include "../cli/CliProcess.h"
#include "AppTestMain.h"
#include "DesktopServices.h"
#include "LoopBridge.h"
#include "MessengerProgram.h"
#include "MessengerWindow.h"
#include "NotificationListener.h"

using namespace zorvel;
using namespace zorvel::app;
using namespace zorvel::test;

namespace {

// The server's script: 100001 owns one group holding 100002 and 100003, and those two are accounts
// as well. The names and the counts in the tree checks come from here, so with 100002 alone online
// the group reads "Друзья (1/2)".
constexpr const char* Accounts = R"(account 100001 pass1
group 1 Друзья
contact 100002 1 Демо Два
contact 100003 1 Иван Петров
account 100002 pass2
account 100003 pass3
)";

// Flattens the two-level tree into one list, a group's text followed by its contacts indented by
// two spaces, so that a single comparison checks order, grouping and texts. A group without
// contacts gives just its own line.
QStringList TreeTexts(const QTreeWidget* tree) {
    QStringList out;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        out << group->text(0);
        for (int i = 0; i < group->childCount(); ++i) out << "  " + group->child(i)->text(0);
    }
    return out;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one window, server and
// history: the first test creates Window, and later ones count on the messages, the unread count
// and the Away status left before them. Moving a slot or running one alone changes what it finds.
class MessengerEndToEndTest : public QObject {
    Q_OBJECT

    TManualClock Clock;
    // Time for the logic moves when Clock.Advance is called, so a reconnection delay cannot run
    // out by itself while the QTRY waits spend real seconds on sockets and D-Bus.
    TEventLoop Loop{&Clock};
    std::unique_ptr<TQtLoopBridge> Bridge;
    std::unique_ptr<TTestServer> Server;
    // The port of the server last started. It is also written into the saved settings, so a
    // restarted server has to listen on the same one to be found again.
    uint16_t Port = 0;
    std::unique_ptr<TQtSettingsStore> Settings;
    std::unique_ptr<TKeychainPasswords> Passwords;
    std::unique_ptr<TSqliteHistory> History;
    TDBusNotifier Notifier;
    std::unique_ptr<TNotificationListener> Listener;
    // Works through raw pointers to the stores and the notifier above, which therefore have to
    // outlive it; cleanupTestCase destroys it first.
    std::unique_ptr<TMessengerWindow> Window;
    TCli Two;

    // With port 0 no option is passed and the port the server took is read back from it; another
    // value forces that port, which the restart test needs. On failure Port keeps its old value.
    bool StartServer(uint16_t port) {
        Server = std::make_unique<TTestServer>();
        std::vector<std::string> extra;
        if (port) extra = {"--login-port", std::to_string(port)};
        if (!Server->Start(Accounts, extra)) return false;
        Port = Server->LoginPort();
        return true;
    }

private slots:
    // Prepares the state before any window exists: bridge, server, listener, saved settings,
    // stored password, one waiting offline message, and the second account online.
    void initTestCase() {
        Bridge = std::make_unique<TQtLoopBridge>(Loop);
        QVERIFY(StartServer(0));
        Listener = std::make_unique<TNotificationListener>();
        QVERIFY(Listener->Start());

        // What an earlier run left: the settings file and the password in the keyring.
        Settings = std::make_unique<TQtSettingsStore>();
        TMessengerSettings s;
        s.UIN = 100001;
        s.Nick = "Один";
        s.Host = "127.0.0.1";
        s.Port = Port;
        s.RememberPassword = true;
        Settings->Save(s);
        Passwords = std::make_unique<TKeychainPasswords>();
        QVERIFY2(Passwords->Available(), Passwords->Why().c_str());
        bool stored = false;
        // The keyring answers through the callback, so the test waits for the flag instead of
        // taking the write as done when the call returns.
        Passwords->Write(100001, "pass1", [&](bool ok) { stored = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(stored, 10000);
        History = std::make_unique<TSqliteHistory>();
        // Written to 100001 while it was away, kept by the server.
        QVERIFY(Server->Control("offline 100001 100003 Пока вас не было"));

        // Two logs in before the window does and is the one contact online in "(1/2)". It lists
        // 100001 so that it hears of that account's status changes later, and --no-direct keeps
        // its messages on the server's path.
        QVERIFY(Two.Start({Port, 100002, "pass2", false, {"--no-direct", "--contacts", "100001"}, {}}));
        QVERIFY(Two.WaitEvent("OnLogin"));
    }

    // The window goes first, while the loop, the stores and the notifier it uses are still there.
    void cleanupTestCase() {
        Window.reset();
        Two.Quit();
    }

    void logsInFromTheRememberedSettings() {
        TMessengerLogic::TServices services;
        services.Settings = Settings.get();
        services.Passwords = Passwords.get();
        services.History = History.get();
        services.Notifier = &Notifier;
        Window = std::make_unique<TMessengerWindow>(Loop, services);
        // Set before Start, so that the login already happens without direct connections.
        Window->Logic().Client().DisableDirectConnections = true;
        Window->show();
        Window->Logic().Start();
        QTRY_COMPARE_WITH_TIMEOUT(Window->Logic().Connection().State, TConnectionState::Online, 10000);
        QCOMPARE(Window->ConnectionLabel->text(), QString("Connected"));
        QTRY_COMPARE_WITH_TIMEOUT(TreeTexts(Window->Contacts),
                                  (QStringList{"Друзья (1/2)", "  Демо Два", "  Иван Петров"}), 10000);
        QCOMPARE(Window->StatusBox->currentText(), QString("Online"));
        // The offline message, in its own conversation, at the minute it was written.
        QTRY_VERIFY_WITH_TIMEOUT(Window->Page(100003) != nullptr, 10000);
        const auto& entries = Window->Page(100003)->Entries();
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0].Text, std::string("Пока вас не было"));
        // The server's time for an offline message has no seconds, so it is a whole number of
        // minutes.
        QCOMPARE(entries[0].TimeMs % 60000, int64_t(0));
        // Dropping the seconds can put the time almost 60000 ms back; the rest of the two minutes
        // is left for the login.
        QVERIFY(qAbs(entries[0].TimeMs - QDateTime::currentMSecsSinceEpoch()) < 120000);
        QVERIFY(Window->Page(100003)->History->toPlainText().contains("offline message"));
    }

    void aMessageWhileHiddenIsNotifiedAndCounted() {
        Window->hide();
        // Both counts are taken as differences, since the offline message of the test before may
        // have left a notification and an unread mark.
        const int before = Listener->Shown.size();
        const int unread = Window->Logic().UnreadTotal();
        QVERIFY(Two.Command("msg 100001 Привет! Как дела?\nвторая строка"));
        QTRY_COMPARE_WITH_TIMEOUT(Listener->Shown.size(), before + 1, 10000);
        QCOMPARE(Listener->Shown.back().Summary, QString("Демо Два"));
        // The notification carries the first line of the two that were sent.
        QCOMPARE(Listener->Shown.back().Body, QString("Привет! Как дела?"));
        QCOMPARE(Window->Logic().UnreadTotal(), unread + 1);
        QTRY_VERIFY_WITH_TIMEOUT(TreeTexts(Window->Contacts).contains("  Демо Два  (1)"), 5000);
        // With one message unread before, the title has to become "(2) Zorvel". The tooltip is
        // matched up to "unread message", which fits the singular and the plural.
        QCOMPARE(Window->windowTitle(), QString("(%1) Zorvel").arg(unread + 1));
        // The tray shows the count on its icon, and says it.
        QVERIFY(Window->Tray->toolTip().contains(QString("%1 unread message").arg(unread + 1)));
        // QIcon has no comparison of its own, so both icons are drawn at 32 pixels and compared as
        // images; the count has to make them differ.
        QVERIFY(Window->Tray->icon().pixmap(32).toImage() !=
                StatusChoiceIcon(TStatusChoice::Online).pixmap(32).toImage());
        TConversationPage* page = Window->Page(100002);
        QVERIFY(page);
        QVERIFY(page->History->toPlainText().contains("Привет! Как дела?"));
    }

    void anAnswerGoesOutWithEnter() {
        Window->Raise();
        Window->Logic().OpenConversation(100002);
        QTRY_COMPARE_WITH_TIMEOUT(Window->Logic().FindContact(100002)->Unread, 0, 5000);
        TConversationPage* page = Window->Page(100002);
        TypeText(page->Input, "Хорошо, see https://example.org/x.");
        // Shift+Enter breaks the line inside the message, while the plain Enter below sends it;
        // the receiver gets both lines joined by "\n".
        QTest::keyClick(page->Input, Qt::Key_Return, Qt::ShiftModifier);
        TypeText(page->Input, "line two");
        QTest::keyClick(page->Input, Qt::Key_Return);
        QVERIFY(page->Input->toPlainText().isEmpty());
        auto got = Two.WaitEvent("OnMessageRecv");
        QVERIFY(got);
        QCOMPARE(QString::fromStdString((*got)["Msg"].get<std::string>()),
                 QString("Хорошо, see https://example.org/x.\nline two"));
        // The full stop typed after the address ends the sentence and must stay outside the link.
        QVERIFY(page->History->toHtml().contains("href=\"https://example.org/x\""));
        QVERIFY(page->History->toPlainText().contains("sent"));
        // Flushed before reading, so that the page includes the answer just sent. The two entries
        // are the message received while hidden and this answer, oldest first, hence index 1.
        History->Flush();
        const auto kept = History->Page(100002, 0, 10);
        QCOMPARE(kept.size(), size_t(2));
        QVERIFY(kept[1].Outgoing);
    }

    void theTrayMenuChoosesTheStatusAndHidesTheWindow() {
        QMenu* status = nullptr;
        for (QAction* a : Window->TrayMenu->actions())
            if (a->menu()) status = a->menu();
        QVERIFY(status);
        QCOMPARE(status->actions().size(), StatusChoiceCount);
        // The submenu is indexed by the enum's value, so its actions have to stand in the order of
        // TStatusChoice.
        status->actions()[static_cast<int>(TStatusChoice::Away)]->trigger();
        QCOMPARE(Window->StatusBox->currentText(), QString("Away"));
        QVERIFY(Window->Tray->toolTip().contains("Away"));
        // Waits for the other account to see the change. Status may come as a number, whose low 16
        // bits are 1 for Away whatever flags the high bits hold, or in another form that contains
        // the name.
        QVERIFY(Two.WaitEvent("OnStatusChange", [](const TJsonLine& j) {
            if (j.value("UIN", 0u) != 100001u || !j.contains("Status")) return false;
            const auto& v = j["Status"];
            return v.is_number() ? (v.get<uint32_t>() & 0xFFFF) == 1 : v.dump().find("Away") != std::string::npos;
        }));
        // The menu is not popped up here, so its signal is emitted by hand: that is when the
        // Show/Hide text is brought up to date.
        emit Window->TrayMenu->aboutToShow();
        QCOMPARE(Window->ShowHideAction->text(), QString("&Hide"));
        Window->ShowHideAction->trigger();
        QVERIFY(!Window->isVisible());
        emit Window->TrayMenu->aboutToShow();
        QCOMPARE(Window->ShowHideAction->text(), QString("&Show"));
        Window->ShowHideAction->trigger();
        QVERIFY(Window->isVisible());
    }

    void comesBackAfterTheServerRestarts() {
        const uint16_t port = Port;
        Two.Proc().Kill();
        Server.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Window->Logic().Connection().State, TConnectionState::Waiting, 10000);
        QCOMPARE(Window->Logic().Connection().RetryInSeconds, 2u);
        QVERIFY(Window->ConnectionLabel->text().contains("trying again in 2 s"));
        // The server has to listen again before the clock moves: if the try after 2 s failed, the
        // next delay would be 4 s and the wait below would run out.
        QVERIFY(StartServer(port));
        Clock.Advance(2000);
        QTRY_COMPARE_WITH_TIMEOUT(Window->Logic().Connection().State, TConnectionState::Online, 10000);
        // The status chosen stays.
        QCOMPARE(Window->StatusBox->currentText(), QString("Away"));
        QTRY_COMPARE_WITH_TIMEOUT(Window->Contacts->topLevelItemCount(), 1, 10000);
    }

    void textsFollowTheLocale() {
        QCOMPARE(InstallTranslation(QLocale(QLocale::Russian, QLocale::Russia)), QString("ru"));
        QCOMPARE(StatusChoiceName(TStatusChoice::Online), QString("В сети"));
        // The window was built with English texts; the wait gives it time to handle the language
        // change and replace them.
        QTRY_COMPARE(Window->StatusBox->itemText(0), QString("В сети")); // retranslated in place
        QCOMPARE(Window->ConnectionLabel->text(), QString("В сети"));
        TSettingsDialog dialog(Window->Logic(), nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Настройки Zorvel"));
        // German has no translation and falls back to "en", which also puts the English texts
        // back.
        QCOMPARE(InstallTranslation(QLocale(QLocale::German, QLocale::Germany)), QString("en"));
        QCOMPARE(StatusChoiceName(TStatusChoice::Online), QString("Online"));
        QTRY_COMPARE(Window->StatusBox->itemText(0), QString("Online"));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated meta-object code has to be
// included after it, below.
ZORVEL_APP_TEST_MAIN(MessengerEndToEndTest)
#include "MessengerEndToEndTest.moc"
