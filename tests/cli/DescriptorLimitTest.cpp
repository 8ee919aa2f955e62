// SPDX-License-Identifier: MIT
// zorvel-cli with its descriptors used up but two: five connections to its
// direct-connection listener make accept fail. It must not spin, crash or
// fill its standard error; once they are gone a real peer gets through.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "Loopback.h"
#include "Proxies.h"
#include "Sanitized.h"
#include "TestSupport.h"

namespace zorvel::test {
namespace {

const char* const Accounts = R"(
account 1001 Alpha-pw1
account 1002 Bravo-pw2
)";

int OpenDescriptors(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// User and system CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime
    // are the 14th and 15th of the whole line.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DescriptorLimit, ListenerOutOfDescriptorsNeitherSpinsNorFloodsAndRecovers) {
#ifdef ZORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    TTestServer server;
    ASSERT_TRUE(server.Start(Accounts, {})) << "test server did not start";
    // A port the test can name: the client listens on the first free one from it.
    const uint16_t port = FreeLoopbackPort();
    TCli alice;
    TCli::TSetup s;
    s.Port = server.LoginPort();
    s.UIN = 1001;
    s.Password = "Alpha-pw1";
    s.Args = {"--contacts", "1002", "--direct-port", std::to_string(port)};
    ASSERT_TRUE(alice.Start(s));
    ASSERT_TRUE(alice.WaitEvent("OnLogin")) << alice.AllOutput() << alice.Proc().Stderr();
    const pid_t pid = alice.Proc().Pid();

    const int used = OpenDescriptors(pid);
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(used + 2);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<TRawConn> flood(5);
    for (TRawConn& c : flood) ASSERT_TRUE(c.Connect(port));
    // Ten seconds of real time: what is measured is the CPU it spent in them.
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double spent = CpuSeconds(pid) - before;
    EXPECT_LT(spent, 0.5) << "more than 5% of a core over 10 s";
    ASSERT_EQ(kill(pid, 0), 0) << "it died";
    const std::string err = alice.Proc().Stderr();
    EXPECT_EQ(Count(err, "accept() Error, invalid socket"), 1u) << err;
    EXPECT_LT(err.size(), 200u) << err;
    const size_t reports = Count(alice.AllOutput(), "\"event\":\"OnError\"");
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 12u) << "at most one report a second";

    // The strangers leave; a contact logs in and the two connect directly.
    flood.clear();
    TCli bob;
    s.UIN = 1002;
    s.Password = "Bravo-pw2";
    s.Args = {"--contacts", "1001", "--direct-port", "0"};
    ASSERT_TRUE(bob.Start(s));
    ASSERT_TRUE(bob.WaitEvent("OnLogin")) << bob.AllOutput();
    // Tried until the two have their connection: dmsg sends nothing without one.
    bool through = false;
    for (int attempt = 0; attempt < 10 && !through; ++attempt) {
        ASSERT_TRUE(alice.Command("dmsg 1002 through at last"));
        through = bob.WaitEvent("OnMessageRecv", {}, 2000).has_value();
    }
    EXPECT_TRUE(through) << alice.AllOutput() << alice.Proc().Stderr();
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
}

} // namespace
} // namespace zorvel::test
