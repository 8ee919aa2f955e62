// SPDX-License-Identifier: MIT
// The desktop program's window, logged in to zorvel-testserver, with its
// descriptors used up but two: five connections to its direct-connection
// listener make accept fail. Its error box is modal and runs a loop of its
// own, as the real one does, so a failing accept seen from inside that loop
// would open the next box within it. Nothing nests, nothing spins, one box
// is shown; once the strangers are gone a real peer gets through.
#include <dirent.h>
#include <sys/resource.h>

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <memory>

#include "../cli/CliProcess.h"
#include "AppTestMain.h"
#include "Loopback.h"
#include "LoopBridge.h"
#include "MessageBoxes.h"
#include "Proxies.h"
#include "Sanitized.h"
#include "Unit1.h"

using namespace zorvel;
using namespace zorvel::app;
using namespace zorvel::test;

namespace {

constexpr const char* Accounts = R"(account 100001 pass1
group 1 Друзья
contact 100002 1 Демо Два
account 100002 pass2
)";

constexpr const char* AcceptFailed = "accept() Error, invalid socket";

// Descriptors open in this process, the directory's own excluded.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;
}

// User and system CPU time of this process so far, in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

class DescriptorLimitTest : public QObject {
    Q_OBJECT

    TEventLoop Loop;
    std::unique_ptr<TQtLoopBridge> Bridge;
    TTestServer Server;
    std::unique_ptr<TForm1> Form1;
    int Depth = 0;
    int DeepestBox = 0;
    int AcceptBoxes = 0;

private slots:
    void initTestCase() {
#ifdef ZORVEL_SANITIZED
        QSKIP("the sanitizers need descriptors of their own");
#endif
        QVERIFY(Server.Start(Accounts));
        Bridge = std::make_unique<TQtLoopBridge>(Loop);
        RouteLibraryMessages();
        SetBoxHook([this](const TBox& box) {
            if (box.Text != QString::fromUtf8(AcceptFailed)) return true;
            // Open for three seconds, its loop running meanwhile, as a user
            // slow to press OK leaves it.
            ++AcceptBoxes;
            DeepestBox = std::max(DeepestBox, ++Depth);
            QEventLoop modal;
            QTimer::singleShot(3000, &modal, &QEventLoop::quit);
            modal.exec();
            --Depth;
            return true;
        });
        Form1 = std::make_unique<TForm1>(Loop, "127.0.0.1", Server.LoginPort());
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1.get()));
    }
    void cleanupTestCase() {
        Form1.reset();
        Bridge.reset();
        SetBoxHook({});
    }

    void listenerOutOfDescriptorsNeitherSpinsNorNestsAndRecovers() {
        TICQClient& c = Form1->Logic().ICQClient1();
        const uint16_t port = FreeLoopbackPort();
        c.DirectFirstPort = port;
        c.UIN = 100001;
        c.Password = "pass1";
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(c.LoggedIn(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Form1->ListBox1->count(), 1, 10000);

        // Connected before the limit falls: the kernel queues them for the
        // listener, and nothing runs the loop until the limit is in place.
        std::vector<TRawConn> flood(5);
        for (TRawConn& conn : flood) QVERIFY(conn.Connect(port));
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit low = limit;
        low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 2);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);

        // Ten seconds of real time: what is measured is the CPU spent in them.
        const double before = CpuSeconds();
        QTest::qWait(10000);
        const double spent = CpuSeconds() - before;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        QVERIFY2(spent < 0.5, qPrintable(QStringLiteral("%1 s of CPU over 10 s").arg(spent)));
        QCOMPARE(AcceptBoxes, 1);
        QCOMPARE(DeepestBox, 1);
        QVERIFY(c.LoggedIn());

        // The strangers leave; a contact logs in and connects directly.
        flood.clear();
        TCli bob;
        QVERIFY(bob.Start({Server.LoginPort(), 100002, "pass2", false, {"--contacts", "100001",
                                                                         "--direct-port", "0"}, {}}));
        QVERIFY(bob.WaitEvent("OnLogin"));
        // Tried until the two have their connection: dmsg sends nothing without one.
        bool through = false;
        for (int attempt = 0; attempt < 10 && !through; ++attempt) {
            QVERIFY(bob.Command("dmsg 100001 through at last"));
            through = QTest::qWaitFor(
                [&] { return Form1->Memo1->toPlainText().contains("through at last"); }, 2000);
        }
        QVERIFY2(through, bob.AllOutput().c_str());
        QCOMPARE(bob.Quit(), 0);
    }
};

ZORVEL_APP_TEST_MAIN(DescriptorLimitTest)
#include "DescriptorLimitTest.moc"
