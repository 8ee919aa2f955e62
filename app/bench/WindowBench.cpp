// SPDX-License-Identifier: MIT
// The desktop program beside a bare Qt window of the same size, measured in
// the same run:
//  - start-up to the first painted frame (process start to the end of the
//    first paint, medians of alternating runs);
//  - resident memory once idle;
//  - wake-ups per minute when idle (context switches of all threads);
//  - a 5,000-contact stored list shown and 5,000 status changes painted,
//    beside the same names put into a bare QListWidget;
//  - 5,000 status changes alone, one per contact of a 5,000-contact list,
//    beside the same changes made to a plain QListWidget of 5,000 rows
//    (each row's icon set to the status picture), both painted.
//
// zorvel-window-bench [--runs N] [--idle-seconds S] [--lists-only]
// It runs on the platform Qt picks (set QT_QPA_PLATFORM, or DISPLAY for Xvfb).
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Controls.h"
#include "Program.h"
#include "BenchChild.h"
#include "ProgramInfo.h"
#include "StatusPictures.h"
#include "Unit1.h"

using namespace zorvel;
using namespace zorvel::app;
using namespace zorvel::app::bench;

namespace {

// Context switches of each thread of pid, by thread id: each one is a
// wake-up. (A thread that ends takes its count along, so wake-ups are
// counted per thread that is still there at the end.)
std::map<std::string, long> Switches(pid_t pid) {
    std::map<std::string, long> byThread;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return byThread;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/status");
        std::string line;
        long& total = byThread[e->d_name];
        while (std::getline(in, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(d);
    return byThread;
}

long WakeUps(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
    long n = 0;
    for (const auto& [tid, count] : after) {
        const auto was = before.find(tid);
        n += count - (was == before.end() ? 0 : was->second);
    }
    return n;
}

// Reports on stdout once the window's first paint is done, then idles.
void WatchFirstPaint(QWidget& w) {
    struct TProbe : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                removeEventFilter(this);
                o->removeEventFilter(this);
                QTimer::singleShot(0, [] {
                    std::printf("painted\n");
                    std::fflush(stdout);
                });
            }
            return false;
        }
    };
    w.installEventFilter(new TProbe);
}

int ChildBare(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setFixedSize(609, 368);
    w.setWindowTitle("bare");
    w.show();
    WatchFirstPaint(w);
    return app.exec();
}

// The stored list and its statuses, in one process beside a bare list.
void ListBench() {
    TEventLoop loop;
    TForm1 form(loop, "127.0.0.1", 5190);
    form.show();
    QApplication::processEvents();
    TICQClient& client = form.Logic().ICQClient1();
    std::vector<std::string> nicks;
    for (int i = 0; i < 5000; ++i) nicks.push_back("Contact " + std::to_string(i));

    std::vector<double> shown, bare;
    for (int round = 0; round < 5; ++round) {
        auto list = std::make_unique<TServerList>();
        for (int i = 0; i < 5000; ++i) {
            TServerListItem item;
            item.UIN = 200000 + static_cast<uint32_t>(i);
            item.Nick = nicks[static_cast<size_t>(i)];
            list->push_back(std::move(item));
        }
        QElapsedTimer t;
        t.start();
        client.OnServerListRecv(&client, std::move(list));
        for (int i = 0; i < 5000; ++i)
            client.OnStatusChange(&client, std::to_string(200000 + i), i % 2 ? 0x1 : 0x0);
        form.repaint();
        QApplication::processEvents();
        shown.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);

        QListWidget plain;
        plain.resize(113, 177);
        plain.show();
        QApplication::processEvents();
        t.restart();
        QStringList entries;
        for (const std::string& n : nicks) entries << QString::fromStdString(n);
        plain.addItems(entries);
        plain.repaint();
        QApplication::processEvents();
        bare.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("5,000-contact list shown, 5,000 status changes painted: %.1f ms "
                "(bare QListWidget filled with the same names: %.1f ms)\n",
                Median(shown), Median(bare));
}

// Status codes that alternate between rounds, so every change is one.
constexpr uint32_t RoundStatus[2][2] = {{0x0, 0x1}, {0x11, 0x13}};

void StatusBench() {
    TEventLoop loop;
    TForm1 form(loop, "127.0.0.1", 5190);
    form.show();
    TICQClient& client = form.Logic().ICQClient1();
    auto list = std::make_unique<TServerList>();
    std::vector<std::string> uins;
    for (int i = 0; i < 5000; ++i) {
        TServerListItem item;
        item.UIN = 200000 + static_cast<uint32_t>(i);
        item.Nick = "Contact " + std::to_string(i);
        uins.push_back(std::to_string(item.UIN));
        list->push_back(std::move(item));
    }
    client.OnServerListRecv(&client, std::move(list));
    QApplication::processEvents();

    QListWidget plain;
    plain.resize(113, 177);
    for (int i = 0; i < 5000; ++i) plain.addItem("Contact " + QString::number(i));
    plain.show();
    QApplication::processEvents();
    // The same pictures, as icons: what a plain list shows a status with.
    std::vector<QIcon> icons;
    for (int i = 0; i < 6; ++i) icons.emplace_back(QPixmap::fromImage(StatusPicture(i)));
    auto iconOf = [](uint32_t status) {
        switch (status) {
        case 0x0: return 0;
        case 0x1: return 2;
        case 0x11: return 4;
        default: return 5;
        }
    };

    std::vector<double> ours, bare;
    QElapsedTimer t;
    for (int round = 0; round < 9; ++round) {
        const uint32_t* statuses = RoundStatus[round % 2];
        t.start();
        for (int i = 0; i < 5000; ++i)
            client.OnStatusChange(&client, uins[static_cast<size_t>(i)], statuses[i % 2]);
        form.repaint();
        QApplication::processEvents();
        ours.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);

        t.restart();
        for (int i = 0; i < 5000; ++i)
            plain.item(i)->setIcon(icons[static_cast<size_t>(iconOf(statuses[i % 2]))]);
        plain.repaint();
        QApplication::processEvents();
        bare.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("5,000 status changes painted: zorvel %.2f ms, plain QListWidget %.2f ms (%.2fx)\n",
                Median(ours), Median(bare), Median(ours) / Median(bare));
}

const char* const Usage =
    "usage: zorvel-window-bench [--runs N] [--idle-seconds S] [--lists-only]\n"
    "       zorvel-window-bench --help | -h | --version\n"
    "The desktop window beside a bare Qt window, measured in the same run; it runs on\n"
    "the platform Qt picks (set QT_QPA_PLATFORM, or DISPLAY for Xvfb).\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = tools::AnswerStandardOptions(argc, argv, "zorvel-window-bench", Usage);
        status >= 0)
        return status;
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "bare") == 0) return ChildBare(1, argv);
        return RunProgram(
            1, argv, [](QWidget& w) { WatchFirstPaint(w); });
    }
    int runs = 9, idleSeconds = 60;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--lists-only") == 0) {
            QApplication app(argc, argv);
            QApplication::setStyle(new TZorvelStyle);
            InstallFontSubstitutes();
            ListBench();
            StatusBench();
            return 0;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    const char* self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink(self, path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = 0;

    // Start-up, alternating so that both see the same caches.
    std::vector<double> startZorvel, startBare;
    for (int r = 0; r < runs; ++r)
        for (const char* kind : {"bare", "zorvel"}) {
            const auto t0 = std::chrono::steady_clock::now();
            TChild c = Spawn(path, kind);
            if (!WaitPainted(c)) {
                std::fprintf(stderr, "window-bench: %s painted nothing\n", kind);
                return 1;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            (std::strcmp(kind, "bare") == 0 ? startBare : startZorvel).push_back(ms);
            Stop(c);
        }
    std::printf("start-up to the first painted frame: zorvel %.1f ms, bare window %.1f ms (%.2fx)\n",
                Median(startZorvel), Median(startBare), Median(startZorvel) / Median(startBare));

    // Idle: both side by side, memory after a second, wake-ups over the period.
    TChild bare = Spawn(path, "bare"), zorvel = Spawn(path, "zorvel");
    if (!WaitPainted(bare) || !WaitPainted(zorvel)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssBare = RssKb(bare.Pid), rssZorvel = RssKb(zorvel.Pid);
    const auto s0Bare = Switches(bare.Pid), s0Zorvel = Switches(zorvel.Pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double perMinute = 60.0 / idleSeconds;
    const double wakeBare = static_cast<double>(WakeUps(s0Bare, Switches(bare.Pid))) * perMinute;
    const double wakeZorvel = static_cast<double>(WakeUps(s0Zorvel, Switches(zorvel.Pid))) * perMinute;
    Stop(bare);
    Stop(zorvel);
    std::printf("resident memory when idle: zorvel %ld KiB, bare window %ld KiB (%.2fx)\n", rssZorvel,
                rssBare, static_cast<double>(rssZorvel) / static_cast<double>(rssBare));
    std::printf("wake-ups per minute when idle (over %d s): zorvel %.0f, bare window %.0f\n",
                idleSeconds, wakeZorvel, wakeBare);

    QApplication app(argc, argv);
    QApplication::setStyle(new TZorvelStyle);
    InstallFontSubstitutes();
    ListBench();
    StatusBench();
    return 0;
}
