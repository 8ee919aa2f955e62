// SPDX-License-Identifier: MIT
#include "Log.h"

namespace zorvel::testserver {

namespace {
// Past this much, lines are written at once rather than at the end of the round.
constexpr size_t FlushAt = 1u << 16;
} // namespace

void TLog::Line(const TJson& line) {
    if (!FOut) return;
    // Nicknames from an account file need not be valid UTF-8; a broken
    // sequence is replaced rather than ending the server.
    FPending += line.dump(-1, ' ', false, TJson::error_handler_t::replace);
    FPending.push_back('\n');
    if (FPending.size() >= FlushAt) Flush();
}

void TLog::Event(const char* name, TJson fields) {
    if (!FOut) return;
    // The name first, then the fields as they are, without copying them
    // into a new object. Names are plain words that need no escaping.
    FPending += "{\"event\":\"";
    FPending += name;
    FPending += '"';
    // No fields may come as an empty object or as null ({} in a call).
    if (fields.is_object() && !fields.empty()) {
        std::string rest = fields.dump(-1, ' ', false, TJson::error_handler_t::replace);
        FPending += ',';
        FPending.append(rest, 1);
    } else {
        FPending += '}';
    }
    FPending.push_back('\n');
    if (FPending.size() >= FlushAt) Flush();
}

void TLog::Flush() {
    if (FPending.empty()) return;
    std::fwrite(FPending.data(), 1, FPending.size(), FOut);
    std::fflush(FOut);
    FPending.clear();
}

} // namespace zorvel::testserver
