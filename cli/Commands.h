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
TCommandResult RunCommand(const std::string& line, TICQClient& client, uint32_t status);

} // namespace zorvel::cli
