// SPDX-License-Identifier: MIT
#include "LineReader.h"

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace zorvel::cli {

namespace {

// What RestoreStdin puts back; plain globals so that a signal handler may use them.
volatile sig_atomic_t gFlagsSaved = 0;
// Written before gFlagsSaved is set, so a handler that sees the mark finds the value in place;
// gSavedTermios and gTermiosSaved follow the same order.
int gSavedFlags = 0;
volatile sig_atomic_t gTermiosSaved = 0;
struct termios gSavedTermios;

// TakeLine cuts at the line feed, so a line sent as "quit\r\n" still carries its carriage return
// here. One is removed, no more.
void StripLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

} // namespace

// Each half acts only if its mark is set. The terminal mark is cleared after use, while the flags
// may be put back again on every call.
void RestoreStdin() {
    if (gTermiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
        gTermiosSaved = 0;
    }
    if (gFlagsSaved) fcntl(STDIN_FILENO, F_SETFL, gSavedFlags);
}

TLineReader::TLineReader(TEventLoop& loop, int fd)
    : FLoop(loop), FFd(fd), FSavedFlags(fcntl(fd, F_GETFL)),
      FSink(std::make_unique<TNotifySink>(loop, [this](const TNotifyMsg& m) { HandleNotify(m); })) {
    if (fd == STDIN_FILENO && FSavedFlags != -1) {
        gSavedFlags = FSavedFlags;
        gFlagsSaved = 1;
    }
}

// The descriptor leaves the loop before the sink it notifies is destroyed. The flags come last,
// since watching may have changed them.
TLineReader::~TLineReader() {
    Stop();
    FSink.reset();
    if (FSavedFlags != -1) fcntl(FFd, F_SETFL, FSavedFlags);
}

// Shares FBuffer and TakeLine with the command path, so a password and commands arriving in one
// read are split correctly.
bool TLineReader::ReadSecretLine(std::string& line) {
    bool terminal = isatty(FFd) == 1;
    struct termios saved;
    if (terminal && tcgetattr(FFd, &saved) == 0) {
        if (FFd == STDIN_FILENO) {
            gSavedTermios = saved;
            gTermiosSaved = 1;
        }
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(FFd, TCSANOW, &quiet);
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
    } else {
        // Without saved settings there is nothing to put back, so the restore below must be
        // skipped.
        terminal = false;
    }
    bool got = false;
    for (;;) {
        if (TakeLine(line)) {
            got = true;
            break;
        }
        char chunk[512];
        ssize_t n = read(FFd, chunk, sizeof chunk);
        if (n > 0) {
            FBuffer.append(chunk, static_cast<size_t>(n));
            explicit_bzero(chunk, sizeof chunk); // the password's first copy
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that is already non-blocking would make this loop spin; poll sleeps
            // until input arrives.
            struct pollfd p = {FFd, POLLIN, 0};
            poll(&p, 1, -1);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A last line without its line end still counts.
            if (!FBuffer.empty() && FBuffer.size() <= MaxLine) {
                line.swap(FBuffer);
                FBuffer.clear();
                StripLineEnd(line);
                got = true;
            }
            // Start looks at this mark and then skips watching the descriptor.
            FEnded = true;
            break;
        }
        // Gives up with false once more than 65536 bytes are held, before TakeLine looks at them
        // again.
        if (FBuffer.size() > MaxLine) break;
    }
    if (terminal) {
        tcsetattr(FFd, TCSANOW, &saved);
        // Cleared only after the echo is back, so a signal in between still restores it.
        if (FFd == STDIN_FILENO) gTermiosSaved = 0;
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    return got;
}

void TLineReader::Start() {
    if (FRunning) return;
    FRunning = true;
    if (FEnded) {
        // The input ended while the password was read; what is left still runs.
        FLoop.Post(*FSink, PollCode, 0, 0);
        return;
    }
    FSelected = FLoop.Select(FFd, FD_READ | FD_CLOSE, *FSink, ReadyCode);
    // Regular files and /dev/null cannot be watched; they never block, so
    // they are read a chunk per turn of the loop instead.
    if (!FSelected) FLoop.Post(*FSink, PollCode, 0, 0);
}

// A PollCode already posted may still arrive; HandleNotify ignores it because FRunning is false.
void TLineReader::Stop() {
    FRunning = false;
    if (FSelected) {
        FLoop.Unselect(FFd);
        FSelected = false;
    }
}

// Reads at most one chunk per notification, then hands out the lines it completed. Finish runs
// last, so complete lines precede an unfinished one.
void TLineReader::HandleNotify(const TNotifyMsg& msg) {
    if (!FRunning) return;
    if (msg.Code == ReadyCode) {
        if (SelectEvent(msg.LParam) == FD_CLOSE) {
            // The read that reports the end comes first; this only covers a close without it.
            if (!FEnded && !ReadChunk()) FEnded = true;
        } else if (!ReadChunk()) {
            FEnded = true;
        }
    } else if (msg.Code == PollCode && !FEnded) {
        if (!ReadChunk()) FEnded = true;
        if (FRunning && !FEnded) FLoop.Post(*FSink, PollCode, 0, 0);
    }
    DeliverLines();
    if (FRunning && FEnded) Finish();
}

bool TLineReader::ReadChunk() {
    char chunk[4096];
    ssize_t n = read(FFd, chunk, sizeof chunk);
    if (n > 0) {
        FBuffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // Nothing to read now, or an interrupted read, is not the end: true keeps the reader going.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
}

bool TLineReader::TakeLine(std::string& line) {
    for (;;) {
        size_t end = FBuffer.find('\n');
        if (end == std::string::npos) {
            if (FBuffer.size() > MaxLine) {
                FBuffer.clear();
                if (!FDiscarding) {
                    std::fputs("zorvel-cli: input line too long, dropped\n", stderr);
                    std::fflush(stderr);
                }
                // Remembers that the line's start is gone. For a 70000-byte line the buffer is
                // emptied once it passes 65536; the remainder, up to its line feed, is then
                // dropped without a second message.
                FDiscarding = true;
            }
            return false;
        }
        bool drop = FDiscarding || end > MaxLine;
        if (drop && !FDiscarding) {
            std::fputs("zorvel-cli: input line too long, dropped\n", stderr);
            std::fflush(stderr);
        }
        FDiscarding = false;
        if (drop) {
            FBuffer.erase(0, end + 1);
            continue;
        }
        line.assign(FBuffer, 0, end);
        FBuffer.erase(0, end + 1);
        StripLineEnd(line);
        return true;
    }
}

// FRunning is tested before each line, so when a handler calls Stop the lines after it stay in the
// buffer.
void TLineReader::DeliverLines() {
    std::string line;
    while (FRunning && TakeLine(line)) {
        if (OnLine) OnLine(line);
    }
}

void TLineReader::Finish() {
    if (FSelected) {
        FLoop.Unselect(FFd);
        FSelected = false;
    }
    if (!FBuffer.empty() && !FDiscarding) {
        std::string line;
        line.swap(FBuffer);
        StripLineEnd(line);
        if (OnLine) OnLine(line);
    }
    FBuffer.clear();
    // A last line of "quit" has stopped the reader already.
    if (!FRunning) return;
    // Cleared before OnEnd, so a later notification cannot report the end twice.
    FRunning = false;
    if (OnEnd) OnEnd();
}

} // namespace zorvel::cli
