// SPDX-License-Identifier: MIT
// The messenger beside baselines measured in the same run:
//  - start-up to the first painted frame and resident memory once idle,
//    beside a bare Qt main window with the same widgets (search field,
//    contact tree, tabs, status box, menus) and no logic, services or
//    network; medians of alternating start-ups;
//  - opening a conversation whose history holds 100,000 messages (of
//    1,000,000 in the file; the newest 50 shown, painted), beside a bare
//    SQLite query of the same newest 50 rows from the same file;
//  - 5,000 status changes of a 5,000-contact list, painted, beside the same
//    changes made to a plain QListWidget of 5,000 rows.
//
// zorvel-messenger-bench [--runs N]
// It runs on the platform Qt picks (set QT_QPA_PLATFORM, or DISPLAY for Xvfb),
// with folders of its own for the settings and the history.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DesktopServices.h"
#include "MessengerProgram.h"
#include "MessengerWindow.h"
#include "BenchChild.h"
#include "ProgramInfo.h"
#include "StatusPictures.h"

using namespace zorvel;
using namespace zorvel::app;
using namespace zorvel::app::bench;

namespace {

// Acts as both parent and child of a benchmark. The parent starts its own executable again for
// each window, times it until the child reports its first paint, then reads the memory of two idle
// children, and last runs the history and status measurements in its own process. In a child, main
// opens the bare window or the messenger, and the event filter installed here prints the line that
// WaitPainted reads. The settings folders must be ready before the first child starts, because
// children inherit them through the environment.
void WatchFirstPaint(QWidget& w) {
    struct TProbe : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                // Removed at the first paint, so later repaints print nothing.
                o->removeEventFilter(this);
                // The filter sees the event before the widget handles it. The zero timer delays
                // the report until control is back in the event loop, after this paint.
                QTimer::singleShot(0, [] {
                    std::printf("painted\n");
                    // Standard output is a pipe here and so is buffered in blocks; without the
                    // flush the parent would go on waiting.
                    std::fflush(stdout);
                });
            }
            // False lets the event go on to the widget, which would otherwise not paint.
            return false;
        }
    };
    w.installEventFilter(new TProbe);
}

// The messenger's widgets, bare: no logic, no services, no network.
int ChildBare(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.resize(860, 560);
    w.setWindowTitle("bare");
    auto* search = new QLineEdit;
    search->setPlaceholderText("Search all conversations (Ctrl+F)");
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    auto* stack = new QStackedWidget;
    stack->addWidget(tree);
    stack->addWidget(new QListWidget);
    auto* left = new QWidget;
    auto* box = new QVBoxLayout(left);
    box->addWidget(search);
    box->addWidget(stack, 1);
    auto* tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    auto* split = new QSplitter;
    split->addWidget(left);
    split->addWidget(tabs);
    w.setCentralWidget(split);
    auto* status = new QComboBox;
    for (int i = 0; i < 8; ++i) status->addItem(QIcon(QPixmap::fromImage(StatusPictureFor(i % 6, 1.0))), "Online");
    w.statusBar()->addWidget(status);
    w.statusBar()->addWidget(new QLabel("Offline"), 1);
    for (const char* m : {"&Zorvel", "&Conversation", "&Help"}) w.menuBar()->addMenu(m);
    w.show();
    WatchFirstPaint(w);
    return app.exec();
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// In one process: the history and the presence figures.
int InProcess(int argc, char** argv, int runs) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    constexpr uint32_t Peer = 100002;
    {
        // The enclosing block destroys this writer before the file is opened again for measuring.
        TSqliteHistory fill(path);
        // A million messages over ten conversations: the one opened holds 100,000.
        for (int i = 0; i < 1000000; ++i) {
            THistoryEntry e;
            // Peers 100002 to 100011 take turns, so the newest 50 messages of Peer are not
            // adjacent: they are numbers 999,500 to 999,990 in steps of ten.
            e.Peer = Peer + static_cast<uint32_t>(i % 10);
            e.Outgoing = i % 3 == 0;
            e.TimeMs = 1700000000000 + i * 1000LL;
            e.Text = "A message of an ordinary length, number " + std::to_string(i);
            e.State = e.Outgoing ? TDelivery::Acknowledged : TDelivery::Received;
            fill.Append(e);
        }
    }
    TSqliteHistory history(path);
    TEventLoop loop;
    TMessengerLogic::TServices services;
    services.History = &history;
    TMessengerWindow window(loop, services);
    window.show();
    QApplication::processEvents();

    std::vector<double> open, bare;
    // A named connection of its own keeps the baseline query apart from Qt's default connection.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bare");
    db.setDatabaseName(path);
    db.open();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QSqlQuery q(db);
        // Forward-only spares Qt from caching rows that are read once.
        q.setForwardOnly(true);
        q.prepare("SELECT id, peer, outgoing, time, text, state, reason FROM messages "
                  "WHERE peer = ? ORDER BY id DESC LIMIT 50");
        q.addBindValue(Peer);
        q.exec();
        // Column 4 is the text. Reading it makes the baseline fetch and convert each message, and
        // the count proves that all 50 came back non-empty.
        int rows = 0;
        while (q.next()) rows += q.value(4).toString().size() > 0;
        bare.push_back(Ms(t));
        if (rows != 50) return 1;

        t.restart();
        window.Logic().OpenConversation(Peer);
        // repaint draws at once instead of queueing, so the drawing falls inside the measured
        // time; processEvents then handles what opening has queued.
        window.repaint();
        QApplication::processEvents();
        open.push_back(Ms(t));
        if (window.Page(Peer)->Entries().size() != 50) return 1;
        // Emits the signal that a tab's close button sends. It comes after the time is taken, so
        // closing is not counted.
        window.Tabs->tabCloseRequested(window.Tabs->indexOf(window.Page(Peer)));
        QApplication::processEvents();
    }
    std::printf("opening a conversation with 100,000 messages of history (1,000,000 in the file), "
                "the newest 50 shown: %.2f ms (bare SQLite query of the same 50 rows: %.2f ms)\n",
                Median(open), Median(bare));

    // 5,000 contacts, then 5,000 status changes.
    TICQClient& client = window.Logic().Client();
    auto list = std::make_unique<TServerList>();
    for (int i = 0; i < 5000; ++i) {
        TServerListItem item;
        item.UIN = 200000 + static_cast<uint32_t>(i);
        item.Nick = "Contact " + std::to_string(i);
        item.GroupName = i % 2 ? "Work" : "Friends";
        list->push_back(std::move(item));
    }
    // Calling the client's handler directly delivers the list without a server; ownership of the
    // list moves with the call.
    client.OnServerListRecv(&client, std::move(list));
    QApplication::processEvents();
    QListWidget plain;
    for (int i = 0; i < 5000; ++i) plain.addItem("Contact " + QString::number(i));
    plain.show();
    QApplication::processEvents();
    // Both icons are made before the clock starts, so the plain list is timed only for setting and
    // painting them.
    const QIcon icons[2] = {StatusChoiceIcon(TStatusChoice::Online), StatusChoiceIcon(TStatusChoice::Away)};
    std::vector<double> changes, plainChanges;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        // Adding r swaps the statuses between runs: contact 0 gets 0x0 in run 0 and 0x1 in run 1.
        // Without it, later runs would repeat the status a contact already has.
        for (int i = 0; i < 5000; ++i)
            client.OnStatusChange(&client, std::to_string(200000 + i), (i + r) % 2 ? 0x1 : 0x0);
        QApplication::processEvents();
        window.repaint();
        changes.push_back(Ms(t));
        t.restart();
        // The same parity as above, so both lists go through the same pattern of changes.
        for (int i = 0; i < 5000; ++i) plain.item(i)->setIcon(icons[(i + r) % 2]);
        QApplication::processEvents();
        plain.repaint();
        plainChanges.push_back(Ms(t));
    }
    std::printf("5,000 status changes of a 5,000-contact list, painted: %.1f ms "
                "(the same changes to a plain QListWidget of 5,000 rows: %.1f ms)\n",
                Median(changes), Median(plainChanges));
    return 0;
}

const char* const Usage =
    "usage: zorvel-messenger-bench [--runs N]\n"
    "       zorvel-messenger-bench --help | -h | --version\n"
    "The messenger beside baselines measured in the same run; it runs on the platform\n"
    "Qt picks (set QT_QPA_PLATFORM, or DISPLAY for Xvfb).\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = tools::AnswerStandardOptions(argc, argv, "zorvel-messenger-bench", Usage);
        status >= 0)
        return status;
    // Matches the arguments that Spawn passes. It must come before the set-up below, or a child
    // would make folders of its own and start children in turn.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "bare") == 0) return ChildBare(1, argv);
        char* args[] = {argv[0], const_cast<char*>("--multiple"), nullptr};
        return RunMessenger(2, args, [](QWidget& w) { WatchFirstPaint(w); });
    }
    // With nine runs Median takes index 4 of the sorted times, the true middle.
    int runs = 9;
    // The bound guarantees a value after "--runs"; given as the last argument, it is ignored. Zero
    // or text that is no number becomes 1, because Median needs at least one value.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

    // Folders of the bench's own: settings of an account that chose Offline
    // last, so the messenger starts without asking or connecting.
    QTemporaryDir home;
    // Set before any Spawn, so that the children inherit it. The folder lasts until main returns,
    // because home removes it when destroyed.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QDir().mkpath(home.path() + "/config/zorvel");
    {
        // The end of the block closes the stream, so the settings are written out before a child
        // reads them.
        std::ofstream ini((home.path() + "/config/zorvel/messenger.ini").toStdString());
        ini << "[account]\nuin=100001\n\n[connection]\nhost=127.0.0.1\nport=5190\n\n"
               "[messenger]\nstatus=4294967295\n";
    }

    char path[4096];
    // readlink adds no terminating zero, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = 0;
    std::vector<double> startMessenger, startBare;
    for (int r = 0; r < runs; ++r)
        for (const char* kind : {"bare", "messenger"}) {
            // Taken before the fork, so process creation, loading and Qt's own start-up all count.
            const auto t0 = std::chrono::steady_clock::now();
            TChild c = Spawn(path, kind);
            // False means that the child's output ended without the line, for example because it
            // exited early.
            if (!WaitPainted(c)) {
                std::fprintf(stderr, "messenger-bench: %s painted nothing\n", kind);
                return 1;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            (std::strcmp(kind, "bare") == 0 ? startBare : startMessenger).push_back(ms);
            Stop(c);
        }
    std::printf("start-up to the first painted frame: messenger %.1f ms, bare window with the same "
                "widgets %.1f ms (%.2fx)\n",
                Median(startMessenger), Median(startBare), Median(startMessenger) / Median(startBare));
    TChild bare = Spawn(path, "bare"), messenger = Spawn(path, "messenger");
    // Both children stay alive together, so they are measured under the same conditions.
    if (!WaitPainted(bare) || !WaitPainted(messenger)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Read before Stop: once a child has gone, its status file is missing and RssKb returns -1.
    const long rssBare = RssKb(bare.Pid), rssMessenger = RssKb(messenger.Pid);
    Stop(bare);
    Stop(messenger);
    std::printf("resident memory when idle: messenger %ld KiB, bare window %ld KiB (%.2fx)\n", rssMessenger,
                rssBare, static_cast<double>(rssMessenger) / static_cast<double>(rssBare));
    // Runs after the children have stopped, so they do not compete with it. The argument count of
    // 1 hides the bench's own options from QApplication.
    return InProcess(1, argv, runs);
}
