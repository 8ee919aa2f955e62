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

    {
        TEventPrinter printer;
        TICQClient client(nullptr, loop);
        Configure(client, options);
        client.Password = password;
        WipeString(password);
        printer.Attach(client, options.DumpPackets);
        TFinisher finisher(loop, client, printer);

        input.OnLine = [&](const std::string& line) {
            if (RunCommand(line, client, options.Status) == TCommandResult::Quit) {
                input.Stop();
                finisher.Start();
            }
        };
        input.OnEnd = [&] { finisher.Start(); };

        client.Login(options.Status);
        input.Start();
        loop.Run();
        input.Stop();
    }
    RestoreStdin();
    return 0;
}
