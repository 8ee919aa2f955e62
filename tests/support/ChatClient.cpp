// SPDX-License-Identifier: MIT
#include "ChatClient.h"

namespace zorvel::test {

// Ties a TICQClient to the fields of TChatClient: callbacks count logins and failures, append
// messages and errors in order, and keep the latest stored list. They capture this, so the object
// must stay at one address while Client can call them.
TChatClient::TChatClient(TEventLoop& loop, uint32_t uin, const std::string& password,
                         uint16_t loginPort)
    : Client(std::make_unique<TICQClient>(nullptr, loop)) {
    Client->UIN = uin;
    Client->Password = password;
    Client->ICQServer = "127.0.0.1";
    Client->ICQPort = loginPort;
    Client->DisableDirectConnections = true;
    Client->OnLogin = [this](TObject*) { ++Logins; };
    Client->OnConnectionFailed = [this](TObject*) { ++Failures; };
    Client->OnError = [this](TObject*, TErrorType, const std::string& msg) {
        Errors.push_back(msg);
    };
    Client->OnMessageRecv = [this](TObject*, const std::string& msg, const std::string& from) {
        Received.push_back({from, msg});
    };
    Client->OnOfflineMsgRecv = [this](TObject*, const std::string& msg, const std::string& from) {
        Offline.push_back({from, msg});
    };
    Client->OnServerListRecv = [this](TObject*, std::unique_ptr<TServerList> list) {
        List = std::move(list);
    };
}

std::string NumberedText(size_t i, size_t len) {
    std::string text = std::to_string(i) + ":";
    // For i = 1 and len = 5 the fill starts at 32 + 7, giving 1:'() as text.
    for (size_t k = 0; text.size() < len; ++k) text += static_cast<char>(' ' + (i * 7 + k) % 95);
    return text;
}

} // namespace zorvel::test
