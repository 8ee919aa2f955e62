// SPDX-License-Identifier: MIT
// The control channel: commands on standard input, one per line, with which
// a test makes the server send what no client request asks for. Each command
// is answered by one "control" line on the log. The commands are listed in
// README.md beside this file.
#pragma once

#include <functional>
#include <string>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::testserver {

class TServer;

class TControl {
public:
    // The longest command line taken; a longer one is refused whole.
    static constexpr size_t MaxLine = 1u << 20;

    TControl(TServer& server, int fd);
    // False when fd cannot be watched (a regular file or /dev/null): the
    // server then runs without a control channel.
    bool Start();
    // Runs one command line; public so that it can be driven without a pipe.
    void Execute(const std::string& line);

    std::function<void()> OnQuit;

private:
    void Notify(const TNotifyMsg& msg);
    void Reply(const std::string& command, bool ok, const std::string& error = {});

    TServer& FServer;
    TNotifySink FSink;
    int FFd;
    std::string FBuf;
    bool FOverlong = false;
};

} // namespace zorvel::testserver
