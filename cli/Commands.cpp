// SPDX-License-Identifier: MIT
#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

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

// Where the refusals of the command being run go: stderr, or the reply of a
// JSON command.
std::string* GError = nullptr;

TCommandResult Refuse(const std::string& what) {
    if (GError) {
        *GError = what;
        return TCommandResult::Bad;
    }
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

TCommandResult RunCommand(const std::string& line, TICQClient& client, uint32_t status,
                          std::string* error) {
    GError = error;
    struct TReset {
        ~TReset() { GError = nullptr; }
    } reset;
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
    } else if (command == "add") {
        // add [-w] UIN GROUP [NICK]: GROUP one word, "-" for the list's first.
        std::string first = NextWord(rest);
        const bool awaiting = first == "-w";
        uint32_t uin = 0;
        const bool uinOk = ParseUIN(awaiting ? NextWord(rest) : first, uin);
        std::string group = NextWord(rest);
        if (!uinOk || group.empty()) return Refuse("usage: add [-w] UIN GROUP|- [NICK]");
        if (RefuseBeforeLogin(client, "add")) return TCommandResult::Bad;
        client.AddServerContact(uin, rest, group == "-" ? std::string() : group, awaiting);
    } else if (command == "rename") {
        uint32_t uin = 0;
        if (!ParseUIN(NextWord(rest), uin)) return Refuse("usage: rename UIN [NICK]");
        if (RefuseBeforeLogin(client, "rename")) return TCommandResult::Bad;
        client.RenameServerContact(uin, rest);
    } else if (command == "remove") {
        uint32_t uin = 0;
        if (!ParseUIN(NextWord(rest), uin) || !rest.empty()) return Refuse("usage: remove UIN");
        if (RefuseBeforeLogin(client, "remove")) return TCommandResult::Bad;
        client.RemoveServerContact(uin);
    } else if (command == "authreq") {
        uint32_t uin = 0;
        if (!ParseUIN(NextWord(rest), uin)) return Refuse("usage: authreq UIN [REASON]");
        if (RefuseBeforeLogin(client, "authreq")) return TCommandResult::Bad;
        client.RequestAuthorization(uin, rest);
    } else {
        // Not even the word is repeated: a password fed as a first line while
        // ZORVEL_PASSWORD is set lands here.
        return Refuse("unknown command (login, logoff, keepalive, msg, dmsg, list, auth, add, "
                      "rename, remove, authreq, quit)");
    }
    return TCommandResult::Done;
}

TCommandResult RunJsonCommand(const std::string& line, TICQClient& client, uint32_t status,
                              std::string& reply) {
    using TJson = nlohmann::ordered_json;
    TJson answer;
    answer["reply"] = nullptr;
    auto finish = [&](TCommandResult result, const std::string& error) {
        answer["ok"] = error.empty();
        if (!error.empty()) answer["error"] = error;
        reply = answer.dump(-1, ' ', false, TJson::error_handler_t::replace);
        return result;
    };
    TJson j = TJson::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return finish(TCommandResult::Bad, "not a JSON object");
    if (j.contains("id")) answer["reply"] = j["id"];
    if (!j.contains("cmd") || !j["cmd"].is_string())
        return finish(TCommandResult::Bad, "no \"cmd\" text");
    const std::string cmd = j["cmd"];
    // The UIN as a number or as its digits, the texts as texts: anything
    // else is refused here rather than guessed at.
    auto text = [&](const char* key, std::string& out) {
        if (!j.contains(key)) return true;
        if (!j[key].is_string()) return false;
        out = j[key].get<std::string>();
        return true;
    };
    std::string uin;
    if (j.contains("uin")) {
        if (j["uin"].is_number_unsigned())
            uin = std::to_string(j["uin"].get<uint64_t>());
        else if (!text("uin", uin))
            return finish(TCommandResult::Bad, "\"uin\" must be a number");
    }
    std::string plain = cmd;
    if (cmd == "msg" || cmd == "dmsg") {
        std::string body;
        if (!text("text", body)) return finish(TCommandResult::Bad, "\"text\" must be a text");
        plain += " " + uin + " " + body;
    } else if (cmd == "auth") {
        std::string reason;
        if (!text("reason", reason) || !j.contains("granted") || !j["granted"].is_boolean())
            return finish(TCommandResult::Bad, "usage: {\"cmd\":\"auth\",\"uin\":N,\"granted\":true|false"
                                               "[,\"reason\":TEXT]}");
        plain += " " + uin + (j["granted"].get<bool>() ? " yes " : " no ") + reason;
    } else if (cmd == "add" || cmd == "rename" || cmd == "authreq") {
        // The JSON form is not bound to one word a group, nor to one line a
        // text: it calls the client itself once the fields are read.
        std::string nick, group, reason;
        const bool awaitingOk = !j.contains("awaiting") || j["awaiting"].is_boolean();
        if (!text("nick", nick) || !text("group", group) || !text("reason", reason) || !awaitingOk)
            return finish(TCommandResult::Bad, "\"nick\", \"group\" and \"reason\" must be texts, "
                                               "\"awaiting\" a Boolean");
        uint32_t number = 0;
        if (!ParseUIN(uin, number))
            return finish(TCommandResult::Bad, "usage: {\"cmd\":\"" + cmd + "\",\"uin\":N,...}");
        if (!client.LoggedIn()) return finish(TCommandResult::Bad, cmd + ": not logged in yet");
        if (cmd == "add")
            client.AddServerContact(number, nick, group, j.value("awaiting", false));
        else if (cmd == "rename")
            client.RenameServerContact(number, nick);
        else
            client.RequestAuthorization(number, reason);
        return finish(TCommandResult::Done, "");
    } else if (cmd == "remove") {
        plain += " " + uin;
    } else if (cmd.find_first_of(" \t") != std::string::npos) {
        return finish(TCommandResult::Bad, "unknown command");
    }
    std::string error;
    TCommandResult result = RunCommand(plain, client, status, &error);
    if (result == TCommandResult::Bad && error.empty()) error = "refused";
    return finish(result, error);
}

} // namespace zorvel::cli
