// SPDX-License-Identifier: MIT
// Every event of a TICQClient as one JSON object per line on standard output:
// the event's name under "event", then its parameters by name (Sender left out).
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvel {
class TICQClient;
}

namespace zorvel::cli {

// Key order is part of the output: "event" first, then the parameters in order.
using TJson = nlohmann::ordered_json;

// Writes j as one line and flushes, so a reader sees each event as it happens.
void EmitLine(std::FILE* out, const TJson& j);

// Bytes of a packet dump with the login password's bytes blanked out: the
// hidden form is as good as the password to anyone who reads the dump.
std::string MaskedPacketHex(const void* buffer, uint32_t len, bool incoming);

class TEventPrinter {
public:
    explicit TEventPrinter(std::FILE* out = stdout) : FOut(out) {}

    // Assigns a handler to every event of client. With dumpPackets the raw
    // packet events are printed too (hex, password masked). The printer must
    // outlive the client.
    void Attach(TICQClient& client, bool dumpPackets);

    // Prints an event: UINs as numbers, and "time" added (UTC, milliseconds).
    void Emit(const TJson& j) const;
    // Prints a line that is not an event (a command's reply) as it is.
    void EmitRaw(const std::string& line) const;
    // Nothing more is printed: the session is over, and what its closing
    // raises is no news to whoever ended it.
    void Mute() { FMuted = true; }

private:
    std::FILE* FOut;
    bool FMuted = false;
};

} // namespace zorvel::cli
