#include "CliProcess.h"

namespace zorvel::test {

std::optional<TJsonLine> ParseEventLine(const std::string& line) {
    auto j = TJsonLine::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.empty() || j.begin().key() != "event" ||
        !j.begin()->is_string())
        return std::nullopt;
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
    return WaitJsonFrom<TJsonLine>(
        FProc, FCursor,
        [&](const TJsonLine& j) { return j.value("event", "") == name && (!pred || pred(j)); },
        budgetMs);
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
