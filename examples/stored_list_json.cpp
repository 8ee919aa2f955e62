// SPDX-License-Identifier: MIT
// Prints the contact list that the server stores for an account as JSON:
// [{"uin":100002,"nick":"Demo Two","group":"Friends"}, ...]
//   ZORVEL_PASSWORD=demo1pass stored_list_json 127.0.0.1 5190 100001
#include <zorvel/client/ICQClient.h>
#include <zorvel/platform/EventLoop.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A JSON string literal of UTF-8 text.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    const char* password = std::getenv("ZORVEL_PASSWORD");
    if (argc != 4 || !password) {
        std::fprintf(stderr, "usage: ZORVEL_PASSWORD=... stored_list_json HOST PORT UIN\n");
        return 2;
    }
    zorvel::TEventLoop& loop = zorvel::TEventLoop::Main();
    zorvel::TICQClient client(nullptr, loop);
    client.ICQServer = argv[1];
    client.ICQPort = static_cast<uint16_t>(std::atoi(argv[2]));
    client.UIN = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    client.Password = password;
    client.DisableDirectConnections = true;

    std::string json = "[";
    int status = 1;
    client.OnLogin = [&](zorvel::TObject*) { client.RequestServerList(); };
    client.OnServerListRecv = [&](zorvel::TObject*, std::unique_ptr<zorvel::TServerList> list) {
        // Groups and other records come too: only contacts have a UIN.
        for (const zorvel::TServerListItem& item : *list) {
            if (item.UIN == 0) continue;
            if (json.size() > 1) json += ",";
            json += "{\"uin\":" + std::to_string(item.UIN) + ",\"nick\":" + Quoted(item.Nick) +
                    ",\"group\":" + Quoted(item.GroupName) + "}";
        }
        client.FreeServerList(list);
        // A long list comes in parts: print once the last has arrived.
        if (client.ServerListContinues()) return;
        std::printf("%s]\n", json.c_str());
        status = 0;
        client.LogOff();
        loop.Quit();
    };
    client.OnConnectionFailed = [&](zorvel::TObject*) {
        if (status == 0) return; // our own log-off
        std::fprintf(stderr, "stored_list_json: %s\n", client.LastError().c_str());
        loop.Quit();
    };
    client.Login(0);
    loop.Run();
    return status;
}
