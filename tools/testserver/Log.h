// The server's log: one JSON object per line on standard output, flushed at
// once, so that a test reading the pipe sees every line as it happens.
//
// Lines about a received packet carry no "event" key; every other line does.
#pragma once

#include <nlohmann/json.hpp>

namespace zorvel::testserver {

using TJson = nlohmann::ordered_json;

class TLog {
public:
    void Line(const TJson& line);
    void Event(const char* name, TJson fields = TJson::object());
};

} // namespace zorvel::testserver
