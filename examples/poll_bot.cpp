// SPDX-License-Identifier: MIT
// A bot whose program already has a poll() loop (here: lines on standard
// input, each sent as a message to one contact). The library's loop nests in
// it: its descriptor joins the poll set, and RunOnce(0) runs whatever is ready.
//   ZORVEL_PASSWORD=demo1pass poll_bot 127.0.0.1 5190 100001 100002
#include <poll.h>
#include <unistd.h>

#include <zorvel/client/ICQClient.h>
#include <zorvel/platform/EventLoop.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* password = std::getenv("ZORVEL_PASSWORD");
    if (argc != 5 || !password) {
        std::fprintf(stderr, "usage: ZORVEL_PASSWORD=... poll_bot HOST PORT UIN TO-UIN\n");
        return 2;
    }
    zorvel::TEventLoop loop;
    zorvel::TICQClient client(nullptr, loop);
    client.ICQServer = argv[1];
    client.ICQPort = static_cast<uint16_t>(std::atoi(argv[2]));
    client.UIN = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    client.Password = password;
    client.DisableDirectConnections = true;
    const uint32_t to = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));

    bool running = true, inputOpen = true;
    std::string pending; // what standard input gave before the login finished
    client.OnLogin = [&](zorvel::TObject*) {
        std::puts("logged in"), std::fflush(stdout);
        if (!pending.empty()) client.SendMessage(to, pending);
        pending.clear();
        if (!inputOpen) running = false;
    };
    client.OnMessageRecv = [](zorvel::TObject*, const std::string& text, const std::string& uin) {
        std::printf("%s: %s\n", uin.c_str(), text.c_str()), std::fflush(stdout);
    };
    client.OnConnectionFailed = [&](zorvel::TObject*) { running = false; };
    client.Login(0);

    while (running) {
        pollfd fds[2] = {{loop.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Wake for the library's next timer too, not only for its descriptor.
        ::poll(fds, inputOpen ? 2 : 1, loop.NextTimeoutMs());
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[512];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                inputOpen = false;
                if (client.LoggedIn()) running = false;
            } else {
                std::string text(buf, static_cast<size_t>(n));
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                if (client.LoggedIn())
                    client.SendMessage(to, text);
                else
                    pending += text;
            }
        }
        while (loop.RunOnce(0)) {
        }
    }
    client.LogOff();
    while (loop.RunOnce(0)) {
    }
    return client.LastError().empty() ? 0 : 1;
}
