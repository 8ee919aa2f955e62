#include "Log.h"

#include <cstdio>

namespace zorvel::testserver {

void TLog::Line(const TJson& line) {
    // Nicknames from an account file need not be valid UTF-8; a broken
    // sequence is replaced rather than ending the server.
    std::string text = line.dump(-1, ' ', false, TJson::error_handler_t::replace);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void TLog::Event(const char* name, TJson fields) {
    TJson line = TJson::object();
    line["event"] = name;
    for (auto& [key, value] : fields.items()) line[key] = value;
    Line(line);
}

} // namespace zorvel::testserver
