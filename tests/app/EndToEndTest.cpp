// SPDX-License-Identifier: MIT
// The desktop program's window against zorvel-testserver, the other account a
// zorvel-cli: set-up through the dialog, Connect, offline messages shown
// after the login, the stored list with Cyrillic nicknames, presence from the
// first login, a double click and a send reaching the console client, its
// answer in the log, an authorization request asked and answered, its leaving
// announced and drawn offline, Disconnect without a notice, and a status
// shown by its picture. The library's loop
// runs inside Qt's exactly as in the program; notices are answered by the
// message-box hook.
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <memory>

#include "../cli/CliProcess.h"
#include "AppTestMain.h"
#include "Edge.h"
#include "LoopBridge.h"
#include "MessageBoxes.h"
#include "StatusPictures.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

using namespace zorvel;
using namespace zorvel::app;
using namespace zorvel::test;

namespace {

constexpr const char* Accounts = R"(account 100001 pass1
group 1 Друзья
contact 100002 1 Демо Два
contact 100003 1 Иван Петров
account 100002 pass2
account 100003 pass3
)";

// An authorization request from 100002 with the reason "please", as the
// server delivers it: SNAC(0x13,0x19).
constexpr const char* AuthRequestSnac = "snac 100001 13 19 0 06 313030303032 0006 706c65617365 0000";

QStringList Entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

std::optional<TJsonLine> PollEvent(TCli& cli, const std::string& name,
                                   const std::function<bool(const TJsonLine&)>& pred = {}) {
    return cli.WaitEvent(name, pred, 0);
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    TEventLoop Loop;
    std::unique_ptr<TQtLoopBridge> Bridge;
    TTestServer Server;
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
    std::vector<TBox> Boxes;
    // Runs inside the next notice with this text, while it is open.
    QString PauseOn;
    std::function<void()> DuringPause;

    int CountBoxes(const QString& text) const {
        int n = 0;
        for (const TBox& b : Boxes) n += b.Text == text;
        return n;
    }

    void ClickConnectAndWait() {
        const int before = CountBoxes("Соединение установлено");
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(CountBoxes("Соединение установлено"), before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Form1->ListBox1->count(), 2, 10000);
    }

private slots:
    void initTestCase() {
        QVERIFY(Server.Start(Accounts));
        Bridge = std::make_unique<TQtLoopBridge>(Loop);
        SetBoxHook([this](const TBox& box) {
            Boxes.push_back(box);
            if (!PauseOn.isEmpty() && box.Text == PauseOn) {
                PauseOn.clear();
                DuringPause();
            }
            return true;
        });
        Form1 = std::make_unique<TForm1>(Loop, "127.0.0.1", Server.LoginPort());
        Form1->Logic().ICQClient1().DisableDirectConnections = true;
        Form2 = std::make_unique<TForm2>(Form1->Logic(), QStringLiteral("100001"));
        Form1->SetSettingsDialog(Form2.get());
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1.get()));
    }
    void cleanupTestCase() {
        Form2.reset();
        Form1.reset();
        Bridge.reset();
        SetBoxHook({});
    }

    void setUpConnectSendAndAnswer() {
        // Stored while the user was away: shown after the login.
        QVERIFY(Server.Control("offline 100001 100003 while you were away"));
        QVERIFY(Server.Control("offline 100001 100002 and one more"));
        QVERIFY(Server.WaitLog([](const TJsonLine& j) {
            return j.value("event", "") == "control" && j.value("command", "") == "offline";
        }));
        QVERIFY(Server.WaitLog([](const TJsonLine& j) {
            return j.value("event", "") == "control" && j.value("command", "") == "offline";
        }));
        TCli other;
        QVERIFY(other.Start({Server.LoginPort(), 100002, "pass2", false,
                             {"--no-direct", "--contacts", "100001"}, {}}));
        QVERIFY(other.WaitEvent("OnLogin"));

        // Set-up as a user does it: the dialog opens modally, the UIN is pre-filled.
        QTimer::singleShot(0, this, [this] {
            QCOMPARE(Form2->Edit1->text(), QStringLiteral("100001"));
            TypeText(Form2->Edit3, QStringLiteral("Я"));
            QTest::keyClicks(Form2->Edit2, "pass1");
            QTest::mouseClick(Form2->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(Form1->Logic().ICQClient1().UIN, 100001u);

        // While the login notice is open, packets and events keep coming: a
        // message sent meanwhile reaches the log before the notice closes.
        bool arrivedDuringNotice = false;
        PauseOn = QStringLiteral("Соединение установлено");
        DuringPause = [&] {
            other.Command("msg 100001 early");
            QEventLoop nested;
            QTimer poll;
            connect(&poll, &QTimer::timeout, &nested, [&] {
                if (Form1->Memo1->toPlainText().contains("100002 (нет в списке): early")) nested.quit();
            });
            poll.start(5);
            QTimer::singleShot(10000, &nested, &QEventLoop::quit);
            nested.exec();
            // Before the stored list, the sender is a stranger, shown by UIN.
            arrivedDuringNotice = Form1->Memo1->toPlainText().contains("100002 (нет в списке): early");
        };
        ClickConnectAndWait();
        QVERIFY(arrivedDuringNotice);
        QCOMPARE(Boxes.back().Caption, QStringLiteral("Message"));
        QCOMPARE(Form1->Button1->text(), QStringLiteral("Disconnect"));
        QCOMPARE(Entries(Form1->ListBox1), QStringList({"Демо Два", "Иван Петров"}));
        // The offline messages waited for the list that names their senders.
        QTRY_VERIFY_WITH_TIMEOUT(Form1->Memo1->toPlainText().contains("Демо Два: and one more (offline)"),
                                 10000);
        QVERIFY(Form1->Memo1->toPlainText().contains("Иван Петров: while you were away (offline)"));
        // Presence from the first login: the other account, online before
        // us, is drawn online.
        const QImage online = StatusPicture(0).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->StatusCells[0]->Canvas() == online, 10000);

        const QRect first = Form1->ListBox1->visualItemRect(Form1->ListBox1->item(0));
        QTest::mouseDClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"Демо Два"}));
        Form1->RichEdit1->setFocus();
        TypeText(Form1->RichEdit1, QStringLiteral("Привет, два! Grüße 😀 你好"));
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        std::optional<TJsonLine> got;
        QVERIFY(QTest::qWaitFor([&] {
            got = PollEvent(other, "OnMessageRecv",
                            [](const TJsonLine& j) { return j["Msg"] == "Привет, два! Grüße 😀 你好"; });
            return got.has_value();
        }, 10000));
        QCOMPARE((*got)["UIN"].get<uint32_t>(), uint32_t(100001));
        QVERIFY(Form1->Memo1->toPlainText().contains("\nЯ: Привет, два! Grüße 😀 你好\n"));

        other.Command("msg 100001 Ответ от двух 😀 你好");
        QTRY_VERIFY_WITH_TIMEOUT(
            Form1->Memo1->toPlainText().contains("Демо Два: Ответ от двух 😀 你好"), 10000);

        // An authorization request: asked, naming the contact and the reason; Yes goes back.
        QVERIFY(Server.Control(AuthRequestSnac));
        QTRY_VERIFY_WITH_TIMEOUT(!Boxes.empty() && Boxes.back().Kind == TBoxKind::Question, 10000);
        QVERIFY(Boxes.back().Text.contains("Демо Два"));
        QVERIFY(Boxes.back().Text.contains("please"));
        const bool answered = QTest::qWaitFor([&] {
            return PollEvent(other, "OnAuthResponse", [](const TJsonLine& j) {
                       return j["UIN"] == 100001 && j["Granted"] == true;
                   }).has_value();
        }, 10000);
        QVERIFY2(answered, other.AllOutput().c_str());

        // It leaves: announced by name, and its picture turns offline.
        QCOMPARE(other.Quit(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(CountBoxes("Пользователь Демо Два изменил свой статус на Offline"), 1,
                                  10000);
        const QImage offline =
            StatusPicture(OfflinePicture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(Form1->StatusCells[0]->Canvas(), offline);

        // Disconnect is the user's own act: no "connection broken".
        const int broken = CountBoxes("Соединение прервано");
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(Form1->Button1->text(), QStringLiteral("Connect"));
        // The watchdog is stopped with it, so no tick reports it later.
        QVERIFY(!Form1->Logic().Timer2Enabled());
        QCOMPARE(CountBoxes("Соединение прервано"), broken);
        ClickConnectAndWait();
    }

    void statusChangeShowsItsPicture() {
        // Presence with a status reaches the window through the client's
        // OnStatusChange from the server's presence packets.
        TCli busy;
        QVERIFY(busy.Start({Server.LoginPort(), 100002, "pass2", false,
                            {"--no-direct", "--status", "0x11", "--contacts", "100001"}, {}}));
        QVERIFY(busy.WaitEvent("OnLogin"));
        const QImage occupied = StatusPicture(4).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->StatusCells[0]->Canvas() == occupied, 3000);
        QCOMPARE(Form1->Logic().ContactStatuses()[0], std::string("Occupied"));
    }
};

ZORVEL_APP_TEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
