// SPDX-License-Identifier: MIT
// The server's log: one JSON object per line on standard output. Lines are
// gathered and written by Flush, which the server's loop calls before every
// wait, so that a test reading the pipe sees every line before the server
// goes idle, at the cost of one write per round of the loop rather than per
// line.
//
// Lines about a packet carry no "event" key (or "event":"sent"); every
// other line does.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvel::testserver {

using TJson = nlohmann::ordered_json;

class TLog {
public:
    // out: where Flush writes; nullptr: nowhere, and no line is even made
    // (the fuzz target).
    explicit TLog(std::FILE* out = stdout) : FOut(out) {}
    ~TLog() { Flush(); }
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void Line(const TJson& line);
    void Event(const char* name, TJson fields = TJson::object());
    void Flush();

private:
    std::FILE* FOut;
    std::string FPending;
};

} // namespace zorvel::testserver
