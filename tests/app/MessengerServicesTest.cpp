// SPDX-License-Identifier: MIT
// The messenger's desktop services, real ones, on a private session bus
// (with-session-bus.sh): the settings file round trip and a scan of the
// settings and data folders for the password, the password in
// gnome-keyring's Secret Service, 100,000 messages of SQLite history paged
// and searched, a damaged history file, a notification caught by a listener
// that owns org.freedesktop.Notifications, and the one-copy socket.
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "DesktopServices.h"
#include "MessengerFakes.h"
#include "NotificationListener.h"
#include "OneCopy.h"

using namespace zorvel::app;

namespace {

// Every file under Dir that holds Secret, in UTF-8 or UTF-16.
QStringList FilesHolding(const QString& Dir, const QString& Secret) {
    QStringList found;
    const QByteArray utf8 = Secret.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(Secret.utf16()), Secret.size() * 2);
    QDirIterator it(Dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = f.readAll();
        if (all.contains(utf8) || all.contains(utf16)) found << f.fileName();
    }
    return found;
}

} // namespace

class MessengerServicesTest : public QObject {
    Q_OBJECT

private slots:
    void settingsRoundTripAndNoPasswordInAnyFile() {
        TMessengerSettings s;
        s.UIN = 123456789;
        s.Nick = "Анна 🙂";
        s.Host = "127.0.0.1";
        s.Port = 5191;
        s.UseTLS = true;
        s.LoginMethod = "challenge";
        s.TLSCAFile = "/etc/ssl/ca.pem";
        s.TLSPinnedSHA256 = "ab12";
        s.ProxyType = TMessengerProxy::Socks5;
        s.ProxyHost = "127.0.0.1";
        s.ProxyPort = 1080;
        s.ProxyUser = "me";
        s.ProxyResolve = true;
        s.LegacyCodePage = "windows-1251";
        s.StartHidden = true;
        s.RememberPassword = true;
        s.Status = 0x13;
        s.AwayMessage = "Не беспокоить\nback at 5";
        s.LocalContacts = {{100002, "Alice", false}, {100003, "", true}};
        TQtSettingsStore store;
        QVERIFY(store.Path().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/zorvel/"));
        store.Save(s);
        QVERIFY(TQtSettingsStore().Load() == s);
        // A file of another program's, or none: the defaults.
        QTemporaryDir tmp;
        const TMessengerSettings d = TQtSettingsStore(tmp.filePath("none.ini")).Load();
        QCOMPARE(d.Host, std::string("login.icq.com"));
        QCOMPARE(d.Port, uint16_t(5190));

        // The logic, with the real settings file, the real secret store and the
        // real history: the password goes to the keyring and nowhere else.
        TKeychainPasswords passwords;
        QVERIFY2(passwords.Available(), passwords.Why().c_str());
        zorvel::TEventLoop loop;
        zorvel::test::TRecordingView view;
        TSqliteHistory history;
        TMessengerLogic::TServices services;
        services.Settings = &store;
        services.Passwords = &passwords;
        services.History = &history;
        const QString secret = QStringLiteral("Pa55-wörd-xyz");
        {
            TMessengerLogic logic(view, loop, services);
            TMessengerSettings t = s;
            t.Port = 1; // nobody listens: the logic tries and waits, which is fine here
            logic.ApplySettings(t, secret.toStdString());
            logic.Send(100002, "a message");
            logic.LogOff();
            history.Flush();
        }
        bool read = false;
        std::string got;
        passwords.Read(s.UIN, [&](bool found, std::string p) {
            read = found;
            got = p;
        });
        QTRY_VERIFY_WITH_TIMEOUT(read, 10000);
        QCOMPARE(QString::fromStdString(got), secret);
        for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString root = qEnvironmentVariable(dir);
            // The keyring's own file is encrypted; it is the one file allowed to know.
            QStringList holding = FilesHolding(root, secret);
            QVERIFY2(holding.isEmpty(), qPrintable(holding.join(", ")));
        }
        QVERIFY(!QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/zorvel").entryList(QDir::Files).isEmpty());

        // Unticked, the keyring forgets it.
        bool removed = false;
        {
            TMessengerLogic logic(view, loop, services);
            logic.Start();
            TMessengerSettings t = logic.Settings();
            t.RememberPassword = false;
            logic.ApplySettings(t, "");
            logic.LogOff();
        }
        passwords.Read(s.UIN, [&](bool found, std::string) { removed = !found; });
        QTRY_VERIFY_WITH_TIMEOUT(removed, 10000);
    }

    void historyOf100000MessagesPagesAndSearches() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("history.sqlite");
        {
            TSqliteHistory h(path);
            QVERIFY(h.Available());
            for (int i = 0; i < 100000; ++i) {
                THistoryEntry e;
                e.Peer = 100002 + static_cast<uint32_t>(i % 4);
                e.Outgoing = i % 2;
                e.TimeMs = 1700000000000 + i;
                e.Text = "message " + std::to_string(i) + (i == 31337 ? " Ёлка" : "");
                e.State = TDelivery::Received;
                QCOMPARE(h.Append(e), int64_t(i + 1));
            }
            h.SetDelivery(99999, TDelivery::Failed, "error code 4");
        }
        TSqliteHistory h(path); // opened again: everything is on disk
        QVERIFY(h.Available());
        auto page = h.Page(100002, 0, 50);
        QCOMPARE(page.size(), size_t(50));
        QCOMPARE(page.back().Text, std::string("message 99996"));
        QCOMPARE(page.front().Text, "message " + std::to_string(99996 - 49 * 4));
        const auto older = h.Page(100002, page.front().Id, 50);
        QCOMPARE(older.back().Id, page.front().Id - 4);
        QCOMPARE(h.Page(100004, 0, 1)[0].State, TDelivery::Failed);
        QCOMPARE(h.Page(100004, 0, 1)[0].Reason, std::string("error code 4"));
        const auto found = h.Search("ёЛКА", 10);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].Id, int64_t(31338));
        QCOMPARE(h.Search("message 1234", 100).size(), size_t(11));
        // New ids go on after the old ones.
        THistoryEntry e;
        e.Peer = 100002;
        e.Text = "new";
        QCOMPARE(h.Append(e), int64_t(100001));
        QCOMPARE(h.Page(100002, 0, 1)[0].Text, std::string("new"));
    }

    void aDamagedHistoryIsReportedAndNothingIsKept() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("history.sqlite");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
        f.close();
        TSqliteHistory h(path);
        QVERIFY(!h.Available());
        QVERIFY(QString::fromStdString(h.Problem()).contains(path));
        QCOMPARE(h.Append(THistoryEntry{}), int64_t(0));
        QVERIFY(h.Page(1, 0, 50).empty());
    }

    void aNotificationReachesTheSessionBus() {
        TNotificationListener listener;
        QVERIFY(listener.Start());
        TDBusNotifier().Notify("Алиса", "Привет!");
        QTRY_COMPARE_WITH_TIMEOUT(listener.Shown.size(), 1, 10000);
        QCOMPARE(listener.Shown[0].App, QString("Zorvel"));
        QCOMPARE(listener.Shown[0].Summary, QString("Алиса"));
        QCOMPARE(listener.Shown[0].Body, QString("Привет!"));
    }

    void aSecondStartRaisesTheFirst() {
        const QString name = QString::fromStdString(OneCopyName("test", std::to_string(QCoreApplication::applicationPid())));
        TOneCopy first(name);
        QVERIFY(!first.AskRunningCopy());
        int raised = 0;
        QVERIFY(first.Listen([&] { ++raised; }));
        TOneCopy second(name);
        QVERIFY(second.AskRunningCopy());
        QTRY_COMPARE_WITH_TIMEOUT(raised, 1, 10000);
    }

    // Two accounts side by side over real sockets: the first copy (account
    // A), then B with --multiple; a start of either account brings its own
    // copy to the front, B without --multiple the first copy.
    void eachAccountHasItsOwnCopy() {
        const std::string user = "test" + std::to_string(QCoreApplication::applicationPid());
        int raisedA = 0, raisedB = 0;
        TOneCopies a, b;
        QVERIFY(a.Claim(PlanOneCopy(user, 0, 100001), false, [&] { ++raisedA; }));
        QCOMPARE(a.Step(), TOneCopyStep::Run);
        QVERIFY(b.Claim(PlanOneCopy(user, 100002, 100001), true, [&] { ++raisedB; }));
        QCOMPARE(b.Step(), TOneCopyStep::RunBeside);

        struct TStart {
            uint32_t Account;
            bool Multiple;
            int A, B; // raises seen after it
        };
        for (const TStart& t : {TStart{100001, false, 1, 0}, {0, true, 2, 0}, {100002, true, 2, 1},
                                {100002, false, 2, 2}, {100003, false, 3, 2}}) {
            TOneCopies later;
            QVERIFY(!later.Claim(PlanOneCopy(user, t.Account, 100001), t.Multiple, [] {}));
            QTRY_COMPARE_WITH_TIMEOUT(raisedA, t.A, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(raisedB, t.B, 10000);
        }
        // A third account with --multiple runs beside both.
        TOneCopies c;
        QVERIFY(c.Claim(PlanOneCopy(user, 100003, 100001), true, [] {}));
        QCOMPARE(raisedA + raisedB, 5);
    }
};

QTEST_GUILESS_MAIN(MessengerServicesTest)
#include "MessengerServicesTest.moc"
