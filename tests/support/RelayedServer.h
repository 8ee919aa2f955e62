// SPDX-License-Identifier: MIT
// zorvel-testserver with a fault relay in front of each of its ports: the
// login server's and, through the address it hands out, the main server's,
// so that both connections of a login pass a relay.
#pragma once

#include <string>
#include <vector>

#include "FaultRelay.h"
#include "TestServerProcess.h"

namespace zorvel::test {

class TRelayedServer {
public:
    // Starts the server with these accounts and extra options; false when it
    // does not come up.
    bool Start(const std::string& accounts, const std::vector<std::string>& extra = {});
    // Where a client logs in: the login relay.
    uint16_t LoginPort() const { return LoginRelay.Port(); }
    // The same plan for both relays, for connections from now on.
    void SetPlans(const TFaultRelay::TPlan& plan) {
        LoginRelay.SetPlan(plan);
        MainRelay.SetPlan(plan);
    }

    TFaultRelay LoginRelay;
    TFaultRelay MainRelay;
    TTestServerProcess Server;
};

} // namespace zorvel::test
