// A zorvel-testserver started for a load run: its own process on free ports
// of 127.0.0.1, its log drained on a thread so that it never waits on us.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>

namespace zorvel::load {

class TServerChild {
public:
    TServerChild() = default;
    // Stops the server (SIGTERM) and waits for it.
    ~TServerChild();
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    // Starts Binary with the accounts of AccountsFile and waits (at most
    // ten seconds) for the line that names its ports.
    bool Start(const std::string& Binary, const std::string& AccountsFile, std::string& Error);
    uint16_t LoginPort() const { return FLoginPort; }

private:
    pid_t FPid = -1;
    int FOut = -1;
    uint16_t FLoginPort = 0;
    std::thread FDrain;
};

// The test server beside this program's build: bench/../tools/testserver.
std::string FindTestServer();

} // namespace zorvel::load
