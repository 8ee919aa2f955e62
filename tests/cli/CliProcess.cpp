// SPDX-License-Identifier: MIT
#include "CliProcess.h"

#include <regex>

namespace zorvel::test {

// Starts a zorvel-cli child, writes commands to its input and turns its output lines into JSON
// events. The parser tells events from other output by their first key, which works because the
// ordered JSON type keeps keys as printed. Waiting and counting both use it, so a line with a
// malformed time is no event to either. Waiting moves a cursor over the stored lines, while
// counting scans them from the start.
std::optional<TJsonLine> ParseEventLine(const std::string& line) {
    auto j = TJsonLine::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.empty() || j.begin().key() != "event" ||
        !j.begin()->is_string())
        return std::nullopt;
    // Every event carries its time, ISO 8601 in UTC with milliseconds; it is
    // checked here and dropped, so that tests compare what the event says.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    auto time = j.find("time");
    if (time == j.end() || !time->is_string() ||
        !std::regex_match(time->get_ref<const std::string&>(), iso))
        return std::nullopt;
    j.erase("time");
    return j;
}

bool TCli::Start(const TSetup& s) {
    std::vector<std::string> argv = {
        BuiltProgram("cli/zorvel-cli"), "--server", "127.0.0.1",          "--port",
        std::to_string(s.Port),         "--uin",    std::to_string(s.UIN)};
    argv.insert(argv.end(), s.Args.begin(), s.Args.end());
    TChildOptions options;
    options.CaptureStderr = true;
    options.Env = s.Env;
    // One source of the password at a time: an inherited ZORVEL_PASSWORD is removed when the
    // password is to come from the first input line.
    if (s.PasswordOnStdin)
        options.Unset.push_back("ZORVEL_PASSWORD");
    else
        options.Env.push_back("ZORVEL_PASSWORD=" + s.Password);
    if (!FProc.Start(argv, options)) return false;
    return !s.PasswordOnStdin || FProc.WriteLine(s.Password);
}

std::optional<TJsonLine> TCli::WaitEvent(const std::string& name,
                                         const std::function<bool(const TJsonLine&)>& pred,
                                         int budgetMs) {
    std::optional<TJsonLine> found;
    // On a timeout found stays empty, which is how the caller learns of it.
    WaitLineFrom(
        FProc, FCursor,
        [&](const std::string& line) {
            auto j = ParseEventLine(line);
            if (!j || j->value("event", "") != name || (pred && !pred(*j))) return false;
            found = std::move(j);
            return true;
        },
        budgetMs);
    return found;
}

int TCli::Count(const std::string& name) const {
    int n = 0;
    for (const auto& line : FProc.Lines()) {
        auto j = ParseEventLine(line);
        if (j && (*j)["event"] == name) ++n;
    }
    return n;
}

int TCli::Quit() {
    FProc.WriteLine("quit");
    int code = FProc.Wait();
    // The text is dropped; the call draws in the last lines, so that Count and Lines() are
    // complete after Quit.
    AllOutput();
    return code;
}

std::string TCli::AllOutput() {
    // Waiting for a child that has ended brings in its last lines.
    if (!FProc.Running()) FProc.Wait();
    std::string line;
    while (FProc.TryReadLine(line)) {
    }
    std::string all;
    for (const auto& l : FProc.Lines()) all += l + "\n";
    return all;
}

} // namespace zorvel::test
