// SPDX-License-Identifier: MIT
#include "RelayedServer.h"

namespace zorvel::test {

// Passes the main relay's port to the server as its redirect address, then aims both relays at the
// server's ports, which are known only after it has started.
bool TRelayedServer::Start(const std::string& accounts, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--redirect", "127.0.0.1:" + std::to_string(MainRelay.Port())};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!Server.Start(accounts, args)) return false;
    LoginRelay.SetTarget(Server.LoginPort());
    MainRelay.SetTarget(Server.MainPort());
    return LoginRelay.Port() != 0 && MainRelay.Port() != 0;
}

} // namespace zorvel::test
