#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "zorvel/client/ICQClient.h"

namespace zorvel::cli {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits off the next word of rest; the blanks after it are dropped too, so
// rest then starts at the first character of what follows.
std::string NextWord(std::string& rest) {
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    std::string word = rest.substr(0, end);
    while (end < rest.size() && IsBlank(rest[end])) ++end;
    rest.erase(0, end);
    return word;
}

// Splits off the next word of rest and the one blank after it: what follows
// is kept as it is, leading blanks and all.
std::string NextWordOneBlank(std::string& rest) {
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    std::string word = rest.substr(0, end);
    rest.erase(0, end < rest.size() ? end + 1 : end);
    return word;
}

bool ParseUIN(const std::string& text, uint32_t& uin) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX) return false;
    uin = static_cast<uint32_t>(value);
    return true;
}

TCommandResult Refuse(const std::string& what) {
    std::fprintf(stderr, "zorvel-cli: %s\n", what.c_str());
    std::fflush(stderr);
    return TCommandResult::Bad;
}

// The client drops these requests before the login has finished; the user
// hears of it here instead.
bool RefuseBeforeLogin(const TICQClient& client, const char* command) {
    if (client.LoggedIn()) return false;
    Refuse(std::string(command) + ": not logged in yet");
    return true;
}

} // namespace

TCommandResult RunCommand(const std::string& line, TICQClient& client, uint32_t status) {
    std::string rest = line;
    while (!rest.empty() && IsBlank(rest.front())) rest.erase(0, 1);
    if (rest.empty()) return TCommandResult::Done;
    std::string command = NextWord(rest);

    if (command == "quit") return TCommandResult::Quit;
    if (command == "login") {
        client.Login(status);
    } else if (command == "logoff") {
        client.LogOff();
    } else if (command == "keepalive") {
        if (RefuseBeforeLogin(client, "keepalive")) return TCommandResult::Bad;
        client.SendKeepAlive();
    } else if (command == "list") {
        if (RefuseBeforeLogin(client, "list")) return TCommandResult::Bad;
        client.RequestServerList();
    } else if (command == "msg") {
        uint32_t uin = 0;
        if (!ParseUIN(NextWordOneBlank(rest), uin) || rest.empty())
            return Refuse("usage: msg UIN TEXT");
        if (RefuseBeforeLogin(client, "msg")) return TCommandResult::Bad;
        client.SendMessage(uin, rest);
    } else if (command == "dmsg") {
        uint32_t uin = 0;
        if (!ParseUIN(NextWord(rest), uin) || rest.empty()) return Refuse("usage: dmsg UIN TEXT");
        // The ID it returns comes back in OnDirectPacketAck: 1, 2, 3... per session.
        if (client.SendDirectMessage(uin, rest) == 0)
            return Refuse("dmsg: nothing sent: no direct connection to " + std::to_string(uin) +
                          " has completed its handshake");
    } else if (command == "auth") {
        uint32_t uin = 0;
        bool uinOk = ParseUIN(NextWord(rest), uin);
        std::string answer = NextWord(rest);
        if (!uinOk || (answer != "yes" && answer != "no"))
            return Refuse("usage: auth UIN yes|no [REASON]");
        client.SendAuthResponse(uin, answer == "yes", rest);
    } else {
        // Not even the word is repeated: a password fed as a first line while
        // ZORVEL_PASSWORD is set lands here.
        return Refuse("unknown command (login, logoff, keepalive, msg, dmsg, list, auth, quit)");
    }
    return TCommandResult::Done;
}

} // namespace zorvel::cli
