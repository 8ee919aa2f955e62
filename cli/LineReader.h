// SPDX-License-Identifier: MIT
// Standard input as a stream of command lines, read through the event loop so
// that the network keeps running while the console client waits for a command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::cli {

class TLineReader {
public:
    // fd stays open; its file status flags are restored on destruction (the
    // loop makes it non-blocking, and a terminal is shared with the shell).
    TLineReader(TEventLoop& loop, int fd);
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // Blocks for one line before Start (the password): a terminal gets a
    // prompt on stderr and no echo. False when the input ends first. Bytes
    // after the line stay buffered for the commands.
    bool ReadSecretLine(std::string& line);

    // Delivers every complete line through OnLine (without its line end),
    // then OnEnd once when the input ends. A handler may call Stop.
    void Start();
    void Stop();

    std::function<void(const std::string& line)> OnLine;
    std::function<void()> OnEnd;

    // A command line longer than this is dropped, so endless input without a
    // line end cannot grow the buffer without bound.
    static constexpr size_t MaxLine = 64 * 1024;

private:
    enum : uint32_t { ReadyCode = WM_USER + 1, PollCode = WM_USER + 2 };

    void HandleNotify(const TNotifyMsg& msg);
    // One read: false at end of input or on a hard error.
    bool ReadChunk();
    // Hands out the complete lines in the buffer while running.
    void DeliverLines();
    void Finish();
    // Takes one complete line off the buffer.
    bool TakeLine(std::string& line);

    TEventLoop& FLoop;
    int FFd;
    int FSavedFlags;
    bool FRunning = false;
    bool FSelected = false;
    bool FEnded = false;
    bool FDiscarding = false; // inside an over-long line, until its end
    std::string FBuffer;
    std::unique_ptr<TNotifySink> FSink;
};

// Puts the terminal and the flags of standard input back as they were found;
// safe to call from a signal handler.
void RestoreStdin();

} // namespace zorvel::cli
