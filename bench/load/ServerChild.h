// SPDX-License-Identifier: MIT
// A zorvel-testserver started for a load run: its own process on free ports
// of 127.0.0.1. Its log goes to /dev/null: a pipe would make every line of
// it a wake-up of a reader, on the very path that the run measures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel::load {

class TServerChild {
public:
    TServerChild() = default;
    // Stops the server (SIGTERM) and waits for it.
    ~TServerChild();
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    // Starts Binary with the accounts of AccountsFile on two free ports and
    // waits (at most ten seconds) until its login port accepts.
    // With Addresses (loopback, dotted) it listens on each of them.
    bool Start(const std::string& Binary, const std::string& AccountsFile, std::string& Error,
               const std::vector<std::string>& Addresses = {});
    uint16_t LoginPort() const { return FLoginPort; }

private:
    bool Launch(const std::string& Binary, const std::string& AccountsFile, std::string& Error,
                const std::vector<std::string>& Addresses);
    void Stop();

    pid_t FPid = -1;
    uint16_t FLoginPort = 0;
};

// The test server beside this program's build: bench/../tools/testserver.
std::string FindTestServer();

} // namespace zorvel::load
