#include "Log.h"

namespace zorvel::testserver {

namespace {
// Past this much, lines are written at once rather than at the end of the round.
constexpr size_t FlushAt = 1u << 16;
} // namespace

void TLog::Line(const TJson& line) {
    // Nicknames from an account file need not be valid UTF-8; a broken
    // sequence is replaced rather than ending the server.
    FPending += line.dump(-1, ' ', false, TJson::error_handler_t::replace);
    FPending.push_back('\n');
    if (FPending.size() >= FlushAt) Flush();
}

void TLog::Event(const char* name, TJson fields) {
    TJson line = TJson::object();
    line["event"] = name;
    for (auto& [key, value] : fields.items()) line[key] = value;
    Line(line);
}

void TLog::Flush() {
    if (FPending.empty()) return;
    if (FOut) {
        std::fwrite(FPending.data(), 1, FPending.size(), FOut);
        std::fflush(FOut);
    }
    FPending.clear();
}

} // namespace zorvel::testserver
