// SPDX-License-Identifier: MIT
// An echo bot: logs in and sends every message back to whoever sent it.
//   ZORVEL_PASSWORD=demo2pass echo_bot 127.0.0.1 5190 100002
#include <zorvel/client/ICQClient.h>
#include <zorvel/platform/EventLoop.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* password = std::getenv("ZORVEL_PASSWORD");
    if (argc != 4 || !password) {
        std::fprintf(stderr, "usage: ZORVEL_PASSWORD=... echo_bot HOST PORT UIN\n");
        return 2;
    }
    zorvel::TEventLoop& loop = zorvel::TEventLoop::Main();
    zorvel::TICQClient client(nullptr, loop);
    client.ICQServer = argv[1];
    client.ICQPort = static_cast<uint16_t>(std::atoi(argv[2]));
    client.UIN = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    client.Password = password;
    client.DisableDirectConnections = true;
    client.OnLogin = [](zorvel::TObject*) { std::puts("logged in"), std::fflush(stdout); };
    client.OnMessageRecv = [&](zorvel::TObject*, const std::string& text, const std::string& uin) {
        client.SendMessage(static_cast<uint32_t>(std::stoul(uin)), "echo: " + text);
    };
    // A login that fails, or a connection that drops, ends the bot.
    client.OnConnectionFailed = [&](zorvel::TObject*) { loop.Quit(); };
    client.Login(0); // status 0: online
    loop.Run();
    std::fprintf(stderr, "echo_bot: %s\n", client.LastError().c_str());
    return 1;
}
