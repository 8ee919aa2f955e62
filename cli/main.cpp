// SPDX-License-Identifier: MIT
// zorvel-cli: one TICQClient on the console. It logs in at start, prints every
// event as a JSON line and takes commands line by line on standard input.
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "EventPrinter.h"
#include "LineReader.h"
#include "Options.h"
#include "ProgramInfo.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/MessageBox.h"
#include "zorvel/platform/Secrets.h"

using namespace zorvel;
using namespace zorvel::cli;

namespace {

void OnFatalSignal(int sig) {
    RestoreStdin();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int BadUsage(const std::string& why) {
    std::fprintf(stderr, "zorvel-cli: %s (see --help)\n", why.c_str());
    return 2;
}

void Configure(TICQClient& c, const TCliOptions& o) {
    c.ICQServer = o.Server;
    c.ICQPort = o.Port;
    c.UIN = o.UIN;
    c.ConnectionTimeout = o.Timeout;
    c.DisableDirectConnections = o.NoDirect;
    c.DirectFirstPort = o.DirectPort;
    for (const std::string& uin : o.Contacts) c.ContactList.Add(uin);
    c.AutoAwayMessage = o.AwayMessage;
    c.ConvertToPlaintext = o.Plaintext;
    c.EightBitMessages = o.EightBit;
    c.ProxyType = o.Proxy;
    c.ProxyHost = o.ProxyHost;
    c.ProxyPort = o.ProxyPort;
    c.ProxyUserID = o.ProxyUser;
    c.ProxyAuth = o.ProxyAuth;
    c.ProxyResolve = o.ProxyResolve;
    std::string proxyPass;
    if (TakeSecretFromEnvironment("ZORVEL_PROXY_PASSWORD", proxyPass)) c.ProxyPass = proxyPass;
    WipeString(proxyPass);
    c.LoginMethod = o.Login;
    c.AllowLegacyLogin = o.AllowLegacyLogin;
    c.UseTLS = o.TLS;
    c.TLSCAFile = o.TLSCAFile;
    c.TLSPinnedSHA256 = o.TLSPin;
}

// Ends the session without losing what was asked for last: once the send
// queue is empty the connection is half-closed, and the program waits for
// the server to close its side. Closing at once could reset the connection
// while the server still has our last packets unread, and drop them. The
// wait is bounded, so a stalled server cannot keep the program alive.
class TFinisher {
public:
    TFinisher(TEventLoop& loop, TICQClient& client, TEventPrinter& printer)
        : FLoop(loop), FClient(client), FPrinter(printer),
          FSink(loop, [this](const TNotifyMsg&) { Check(); }) {}
    void Start() {
        if (FStarted) return;
        FStarted = true;
        FPrinter.Mute();
        FTimer = FLoop.SetTimer(FSink, 10);
        Check();
    }

private:
    void Check() {
        TICQNet& net = FClient.Net();
        if (net.Connected() && !FHalfClosed && net.Sock().Queue().Empty()) {
            ::shutdown(net.Sock().Socket(), SHUT_WR);
            FHalfClosed = true;
        }
        if (!net.Connected() || ++FTicks > 300) {
            FLoop.KillTimer(FTimer);
            FLoop.Quit();
        }
    }
    TEventLoop& FLoop;
    TICQClient& FClient;
    TEventPrinter& FPrinter;
    TNotifySink FSink;
    TTimerId FTimer = 0;
    bool FStarted = false;
    bool FHalfClosed = false;
    int FTicks = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnFatalSignal);

    TCliOptions options;
    std::string bad = ParseOptions(argc, argv, options);
    if (!bad.empty()) return BadUsage(bad);
    if (options.Help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        zorvel::tools::PrintVersion("zorvel-cli");
        return 0;
    }

    // No core dump and no debugger of the same user gets at the password
    // from here on; it stays in memory for as long as the program runs,
    // since a later "login" needs it again.
    HoldingSecrets(true);
    TEventLoop& loop = TEventLoop::Main();
    TLineReader input(loop, 0);
    std::string password;
    if (!TakeSecretFromEnvironment("ZORVEL_PASSWORD", password) &&
        !input.ReadSecretLine(password)) {
        return BadUsage("no password: set ZORVEL_PASSWORD or give it on the first line of "
                        "standard input");
    }

    SetMessageBoxHook([](const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "zorvel-cli: %s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
    });

    int status = 0;
    {
        TEventPrinter printer;
        TICQClient client(nullptr, loop);
        Configure(client, options);
        client.Password = password;
        WipeString(password);
        printer.Attach(client, options.DumpPackets);
        TFinisher finisher(loop, client, printer);

        // A login that fails before the first success ends the program with
        // status 1 and the last reason the client gave; later failures are
        // the session's events, and the program stays for a new "login".
        bool everLoggedIn = false;
        bool quitting = false; // quit, or the end of input with --once
        std::string lastError;
        TOnError printError = client.OnError;
        client.OnError = [&, printError](TObject* s, TErrorType t, const std::string& m) {
            lastError = m;
            if (printError) printError(s, t, m);
        };
        TNotifyEvent printLogin = client.OnLogin;
        client.OnLogin = [&, printLogin](TObject* s) {
            const bool first = !everLoggedIn;
            everLoggedIn = true;
            if (printLogin) printLogin(s);
            // With --once the commands wait for the login, so that each finds
            // the client ready for it.
            if (first && options.Once) input.Start();
        };
        TNotifyEvent printFailed = client.OnConnectionFailed;
        client.OnConnectionFailed = [&, printFailed](TObject* s) {
            if (printFailed) printFailed(s);
            if (everLoggedIn || quitting || status != 0) return;
            std::fprintf(stderr, "zorvel-cli: login failed: %s\n",
                         lastError.empty() ? "the connection failed" : lastError.c_str());
            std::fflush(stderr);
            status = 1;
            input.Stop();
            finisher.Start();
        };

        input.OnLine = [&](const std::string& line) {
            TCommandResult result;
            size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '{') {
                std::string reply;
                result = RunJsonCommand(line, client, options.Status, reply);
                printer.EmitRaw(reply);
            } else {
                result = RunCommand(line, client, options.Status);
            }
            if (result == TCommandResult::Quit) {
                quitting = true;
                input.Stop();
                finisher.Start();
            }
        };
        // Without --once a closed standard input only means no more
        // commands: the client stays logged in until a signal ends it.
        input.OnEnd = [&] {
            if (!options.Once) return;
            quitting = true;
            finisher.Start();
        };

        client.Login(options.Status);
        // A login refused on the spot (a password the method cannot carry)
        // has ended the session before the loop ran.
        if (status == 0) {
            if (!options.Once) input.Start();
            loop.Run();
        }
        input.Stop();
    }
    RestoreStdin();
    return status;
}
