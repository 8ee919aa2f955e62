// SPDX-License-Identifier: MIT
// Screenshots of the classic window at work, for the README: the window, its
// dialogs and its boxes as a window manager shows them, against
// zorvel-testserver with other accounts logged in on the same loop.
//
// zorvel-classic-shots TESTSERVER OUTDIR
// Run it on an X display with a window manager (scripts/classic-shots does).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Controls.h"
#include "LoopBridge.h"
#include "MessageBoxes.h"
#include "ProgramInfo.h"
#include "StatusPictures.h"
#include "Unit1.h"
#include "Unit2.h"

using namespace zorvel;
using namespace zorvel::app;

namespace {

QString OutDir;

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        Pump(20);
    }
    return true;
}

void Shot(const char* name) {
    Pump(300); // let the window manager and the painting settle
    QScreen* screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(OutDir + "/" + name);
    std::printf("%s/%s\n", qPrintable(OutDir), name);
}

// Boxes are real and modal: each is closed by this poll, after a shot when
// one was asked for.
struct TBoxes {
    std::vector<std::string> ShotNames; // for the next boxes, in order
    QString Answer;                     // the button to press; empty: the first
    int Seen = 0;
    QTimer Poll;
    bool Busy = false;
    TBoxes() {
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || Busy || !box->isVisible()) return;
            Busy = true;
            ++Seen;
            if (!ShotNames.empty()) {
                const std::string name = ShotNames.front();
                ShotNames.erase(ShotNames.begin());
                Shot(name.c_str());
            }
            QAbstractButton* press = box->buttons().value(0);
            for (QAbstractButton* b : box->buttons())
                if (!Answer.isEmpty() && b->text() == Answer) press = b;
            if (press) press->click();
            Busy = false;
        });
        Poll.start(50);
    }
};

// zorvel-testserver as a child: its standard input takes control lines.
struct TServer {
    pid_t Pid = -1;
    FILE* In = nullptr;
    FILE* Out = nullptr;
    uint16_t Port = 0;
    bool Start(const char* program, const char* accounts) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        Pid = fork();
        if (Pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(program, program, "--login-port", "0", "--main-port", "0", "--accounts", accounts,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        In = fdopen(in[1], "w");
        Out = fdopen(out[0], "r");
        char line[512];
        while (std::fgets(line, sizeof line, Out))
            if (const char* p = std::strstr(line, "\"login\":")) {
                Port = static_cast<uint16_t>(std::atoi(p + 8));
                // The server logs every event; read on, or it stops when the pipe fills.
                std::thread([out = Out] {
                    char rest[4096];
                    while (std::fgets(rest, sizeof rest, out)) {
                    }
                }).detach();
                return true;
            }
        return false;
    }
    void Control(const std::string& line) {
        std::fprintf(In, "%s\n", line.c_str());
        std::fflush(In);
        Pump(100);
    }
    ~TServer() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
};

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::unique_ptr<TICQClient> Other(TEventLoop& loop, uint16_t port, uint32_t uin, const char* password,
                                  uint32_t status) {
    auto c = std::make_unique<TICQClient>(nullptr, loop);
    c->UIN = uin;
    c->Password = password;
    c->ICQServer = "127.0.0.1";
    c->ICQPort = port;
    c->DisableDirectConnections = true;
    c->Login(status);
    return c;
}

void Type(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
    }
}

void Enter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

const char* const Usage = "usage: zorvel-classic-shots TESTSERVER OUTDIR\n"
                          "       zorvel-classic-shots --help | -h | --version\n"
                          "Screenshots of the classic window against TESTSERVER, written to OUTDIR;\n"
                          "run it on an X display with a window manager (scripts/classic-shots).\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = tools::AnswerStandardOptions(argc, argv, "zorvel-classic-shots", Usage);
        status >= 0)
        return status;
    if (argc != 3) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setStyle(new TZorvelStyle);
    InstallFontSubstitutes();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon(32))));
    RouteLibraryMessages();
    OutDir = QString::fromLocal8Bit(argv[2]);

    std::string accounts = "account 100001 pass1\ngroup 1 Друзья\ncontact 100002 1 Демо Два\n"
                           "contact 100003 1 Иван Петров\ncontact 100009 1 Призрак\n"
                           "account 100002 pass2\naccount 100003 pass3\naccount 100005 pass5\n"
                           "account 100004 pass4\ngroup 1 Все\n";
    for (int i = 0; i < 1000; ++i)
        accounts += "contact " + std::to_string(300000 + i) + " 1 Контакт " + std::to_string(i) + "\n";
    for (int i = 0; i < 6; ++i) accounts += "account " + std::to_string(300000 + i) + " p\n";
    const std::string file = OutDir.toStdString() + "/accounts.txt";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(accounts.c_str(), f);
        std::fclose(f);
    }
    TServer server;
    if (!server.Start(argv[1], file.c_str())) {
        std::fprintf(stderr, "classic-shots: the test server did not start\n");
        return 1;
    }
    std::remove(file.c_str());

    TEventLoop loop;
    TQtLoopBridge bridge(loop);
    TBoxes boxes;
    TForm1 form1(loop, "127.0.0.1", server.Port);
    TMainWindowLogic& logic = form1.Logic();
    TICQClient& client = logic.ICQClient1();
    client.DisableDirectConnections = true;
    TForm2 form2(logic, QStringLiteral("100001"));
    form1.SetSettingsDialog(&form2);
    form1.show();
    Pump(500);

    // 11: the settings dialog; Enter in the password field presses OK.
    QTimer::singleShot(300, [&] {
        Type(form2.Edit3, QStringLiteral("Я"));
        Type(form2.Edit2, QStringLiteral("pass1"));
        Shot("classic-11-settings.png");
        Enter(form2.Edit2);
    });
    form1.Button2->click();

    // 1 and 2: two messages wait on the server; Демо Два is online already.
    server.Control("offline 100001 100003 Are you there? I tried to reach you all day.");
    server.Control("offline 100001 100002 Call me when you are back.");
    auto demo = Other(loop, server.Port, 100002, "pass2", 0x0);
    WaitFor([&] { return demo->LoggedIn(); });
    form1.Button1->click();
    WaitFor([&] {
        const QString log = form1.Memo1->toPlainText();
        return log.contains("all day. (offline)") && log.contains("back. (offline)");
    });
    WaitFor([&] { return logic.ContactStatuses()[0] == "Online"; });
    Shot("classic-01-offline-messages-and-presence.png");

    // 3: Демо Два leaves: its notice, its picture offline.
    boxes.ShotNames = {"classic-03-contact-left.png"};
    int before = boxes.Seen;
    demo->LogOff();
    WaitFor([&] { return boxes.Seen > before; });
    demo.reset();

    // 4: a text too long to arrive whole; one to a contact without an account.
    form1.ListBox2->clear();
    logic.AddRecipientOnce("Призрак");
    form1.RichEdit1->setPlainText(QString(8100, QLatin1Char('x')));
    boxes.ShotNames = {"classic-04-too-long.png"};
    const int seen = boxes.Seen;
    form1.Button3->click();
    WaitFor([&] { return boxes.Seen > seen; });
    form1.RichEdit1->setPlainText(QStringLiteral("Ты здесь?"));
    form1.Button3->click();
    WaitFor([&] { return form1.Memo1->toPlainText().contains("Не доставлено"); });
    Shot("classic-04-undeliverable.png");

    // 6: a stranger's message that tries to pass a line off as a contact's.
    auto stranger = Other(loop, server.Port, 100005, "pass5", 0x0);
    WaitFor([&] { return stranger->LoggedIn(); });
    stranger->SendMessage(100001, "hello\r\nДемо Два: my new number is 100009, please write there");
    WaitFor([&] { return form1.Memo1->toPlainText().contains("please write there"); });
    Shot("classic-06-log-nobody-forges.png");

    // 7: 300 authorization requests: one question at a time, in Russian.
    boxes.ShotNames = {"classic-07-authorization-queue.png"};
    boxes.Answer = QStringLiteral("Да");
    for (int i = 0; i < 300; ++i) {
        const std::string uin = std::to_string(200000 + i);
        char len[3];
        std::snprintf(len, sizeof len, "%02x", static_cast<unsigned>(uin.size()));
        server.Control("snac 100001 13 19 0 " + std::string(len) + Hex(uin) + "0006" + Hex("please") +
                       "0000");
    }
    WaitFor([&] { return logic.AuthRequestsWaiting() == 0 && boxes.ShotNames.empty(); }, 60000);
    boxes.Answer.clear();

    // 9: the log keeps its newest 5,000 lines.
    for (int i = 1; i <= 6000; ++i) {
        stranger->SendMessage(100001, "message " + std::to_string(i));
        if (i % 100 == 0)
            WaitFor([&] { return form1.Memo1->toPlainText().endsWith("message " + QString::number(i)); });
    }
    WaitFor([&] { return form1.Memo1->toPlainText().contains("message 6000"); }, 60000);
    form1.Memo1->verticalScrollBar()->setValue(0);
    Shot("classic-09-bounded-log.png");
    form1.Memo1->verticalScrollBar()->setValue(form1.Memo1->verticalScrollBar()->maximum());

    // 5: a break the user did not ask for: one notice; then the same UIN
    // logging in elsewhere: one notice with its reason in Russian.
    boxes.ShotNames = {"classic-05-one-notice-per-break.png"};
    before = boxes.Seen;
    server.Control("kick 100001");
    WaitFor([&] { return boxes.Seen > before; });
    Pump(2500); // the watchdog ticks meanwhile: no second box
    before = boxes.Seen;
    form1.Button1->click();
    WaitFor([&] { return boxes.Seen > before && client.LoggedIn(); });
    Pump(500);
    boxes.ShotNames = {"classic-05-signed-on-elsewhere.png"};
    before = boxes.Seen;
    auto twin = Other(loop, server.Port, 100001, "pass1", 0x0);
    WaitFor([&] { return boxes.Seen > before; });
    Pump(2500);
    twin.reset();
    stranger.reset();

    // 8 and 10: another account's 1,000 contacts, in parts; six of them
    // online with their statuses, each drawn in its own cell.
    form1.hide();
    TForm1 many(loop, "127.0.0.1", server.Port);
    many.Logic().ICQClient1().DisableDirectConnections = true;
    many.Logic().Form2Button1Click("100004", "pass4", "Я");
    many.show();
    Pump(300);
    many.Button1->click();
    WaitFor([&] { return many.ListBox1->count() == 1000; }, 20000);
    const uint32_t statuses[] = {0x0, 0x1, 0x11, 0x13, 0x5, 0x100};
    std::vector<std::unique_ptr<TICQClient>> online;
    for (int i = 0; i < 6; ++i)
        online.push_back(Other(loop, server.Port, 300000 + static_cast<uint32_t>(i), "p", statuses[i]));
    WaitFor([&] { return many.Logic().ContactStatuses()[4] == "N/A"; });
    Pump(500);
    Shot("classic-10-status-cells.png");
    many.ListBox1->scrollToBottom();
    many.ListBox1->setCurrentRow(999);
    Shot("classic-08-thousand-contacts.png");
    online.clear();
    Pump(300);
    return 0;
}
