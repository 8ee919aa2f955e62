// SPDX-License-Identifier: MIT
// A Qt Widgets window on the library: a log of the messages received and a
// line that sends to one contact. The library's loop runs inside Qt's through
// a small bridge: a socket notifier on the loop's descriptor and a timer for
// its next deadline, each running RunOnce(0).
//   ZORVEL_PASSWORD=demo1pass qt_messenger 127.0.0.1 5190 100001 100002
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <zorvel/client/ICQClient.h>
#include <zorvel/platform/EventLoop.h>

#include <cstdio>
#include <cstdlib>

// Runs the library's loop from Qt's: whenever its descriptor is readable, and
// when its next timer is due.
class TLoopBridge : public QObject {
public:
    explicit TLoopBridge(zorvel::TEventLoop& loop)
        : FLoop(loop), FNotifier(loop.Fd(), QSocketNotifier::Read) {
        FTimer.setSingleShot(true);
        connect(&FNotifier, &QSocketNotifier::activated, this, [this] { Run(); });
        connect(&FTimer, &QTimer::timeout, this, [this] { Run(); });
        QTimer::singleShot(0, this, [this] { Run(); });
    }

private:
    void Run() {
        while (FLoop.RunOnce(0)) {
        }
        const int next = FLoop.NextTimeoutMs();
        if (next >= 0) FTimer.start(next);
    }
    zorvel::TEventLoop& FLoop;
    QSocketNotifier FNotifier;
    QTimer FTimer;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* password = std::getenv("ZORVEL_PASSWORD");
    if (argc != 5 || !password) {
        std::fprintf(stderr, "usage: ZORVEL_PASSWORD=... qt_messenger HOST PORT UIN TO-UIN\n");
        return 2;
    }
    zorvel::TEventLoop loop;
    TLoopBridge bridge(loop);
    zorvel::TICQClient client(nullptr, loop);
    client.ICQServer = argv[1];
    client.ICQPort = static_cast<uint16_t>(std::atoi(argv[2]));
    client.UIN = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    client.Password = password;
    client.DisableDirectConnections = true;
    const uint32_t to = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Zorvel example"));
    auto* log = new QPlainTextEdit;
    log->setReadOnly(true);
    auto* input = new QLineEdit;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(log);
    layout->addWidget(input);

    // The library's texts are UTF-8, as Qt reads them with fromStdString.
    client.OnLogin = [&](zorvel::TObject*) { log->appendPlainText(QStringLiteral("logged in")); };
    client.OnMessageRecv = [&](zorvel::TObject*, const std::string& text, const std::string& uin) {
        log->appendPlainText(QString::fromStdString(uin + ": " + text));
    };
    client.OnConnectionFailed = [&](zorvel::TObject*) {
        log->appendPlainText(QString::fromStdString("connection failed: " + client.LastError()));
    };
    QObject::connect(input, &QLineEdit::returnPressed, [&] {
        if (!client.LoggedIn() || input->text().isEmpty()) return;
        client.SendMessage(to, input->text().toStdString());
        log->appendPlainText(QStringLiteral("me: ") + input->text());
        input->clear();
    });
    client.Login(0);
    window.show();
    // For the tests: with ZORVEL_EXAMPLE_QUIT_AFTER_LOGIN the window closes
    // once logged in, so that the program can be run without a person.
    if (std::getenv("ZORVEL_EXAMPLE_QUIT_AFTER_LOGIN")) {
        zorvel::TNotifyEvent shown = client.OnLogin;
        client.OnLogin = [&, shown](zorvel::TObject* s) {
            shown(s);
            QTimer::singleShot(0, &app, &QApplication::quit);
        };
    }
    return app.exec();
}
