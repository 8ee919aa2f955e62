// SPDX-License-Identifier: MIT
// The commands of the console client, one per input line, carried out on its TICQClient.
// Texts arrive in UTF-8 and go to the client as they are.
#pragma once

#include <cstdint>
#include <string>

namespace zorvel {
class TICQClient;
}

namespace zorvel::cli {

enum class TCommandResult { Done, Quit, Bad };

// Runs one command line on client; Bad lines have been explained on stderr.
// status is what "login" logs in with.
// With error given, a refusal is put there instead of on stderr.
TCommandResult RunCommand(const std::string& line, TICQClient& client, uint32_t status,
                          std::string* error = nullptr);

// A command given as a JSON object ({"cmd":"msg","id":7,"uin":100002,"text":"hi"}):
// carried out as its plain-word form would be, answered by one reply line,
// {"reply":7,"ok":true} or {"reply":7,"ok":false,"error":"..."}; "reply" is
// null when the command had no id. reply receives that line.
TCommandResult RunJsonCommand(const std::string& line, TICQClient& client, uint32_t status,
                              std::string& reply);

} // namespace zorvel::cli
