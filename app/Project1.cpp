// SPDX-License-Identifier: MIT
// zorvel: the desktop program. It takes no arguments and keeps no files; the
// environment may point it at a server (ZORVEL_SERVER, HOST or HOST:PORT),
// pre-fill the settings dialog's UIN (ZORVEL_UIN), give the password
// (ZORVEL_PASSWORD, removed from the environment once read) and choose the
// login and TLS (ZORVEL_LOGIN, ZORVEL_ALLOW_LEGACY_LOGIN, ZORVEL_TLS,
// ZORVEL_TLS_CA, ZORVEL_TLS_PIN).
#include "Program.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CommandLine.h"
#include "Controls.h"
#include "LoopBridge.h"
#include "MessageBoxes.h"
#include "StatusPictures.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "zorvel/Version.h"
#include "zorvel/platform/Secrets.h"

namespace zorvel::app {

namespace {

void ServerFromEnvironment(std::string& host, uint16_t& port) {
    host = DefaultServer;
    port = DefaultPort;
    const char* value = std::getenv("ZORVEL_SERVER");
    if (!value || !*value) return;
    if (!ParseServerSetting(value, host, port))
        std::fprintf(stderr, "zorvel: ZORVEL_SERVER=%s is not HOST or HOST:PORT; using %s:%u\n",
                     value, host.c_str(), static_cast<unsigned>(port));
}

constexpr const char* Usage =
    "Usage: zorvel [--help] [--version] [Qt's options, such as -platform NAME]\n"
    "The Zorvel desktop program: an instant-messaging window for the ICQ network.\n"
    "\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Environment:\n"
    "  ZORVEL_SERVER  the login server, HOST or HOST:PORT (default login.icq.com:5190)\n"
    "  ZORVEL_UIN     the UIN the settings dialog starts with\n";

// How the client logs in and whether over TLS: the environment is where a
// program that keeps no settings takes them from.
void LoginSettingsFromEnvironment(TICQClient& c) {
    auto text = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    const std::string method = text("ZORVEL_LOGIN");
    if (method == "legacy")
        c.LoginMethod = lmLegacy;
    else if (method == "challenge")
        c.LoginMethod = lmChallenge;
    else if (!method.empty() && method != "auto")
        std::fprintf(stderr, "zorvel: ZORVEL_LOGIN=%s is not auto, challenge or legacy\n",
                     method.c_str());
    c.AllowLegacyLogin = text("ZORVEL_ALLOW_LEGACY_LOGIN") == "1";
    c.UseTLS = text("ZORVEL_TLS") == "1";
    c.TLSCAFile = text("ZORVEL_TLS_CA");
    c.TLSPinnedSHA256 = text("ZORVEL_TLS_PIN");
}

QIcon MakeProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(ProgramIcon(size)));
    return icon;
}

} // namespace

int EarlyExit(int argc, char** argv) { return EarlyExit(argc, argv, Usage); }

int RunProgram(int argc, char** argv, const std::function<void(QWidget&)>& Shown) {
    if (const int status = EarlyExit(argc, argv); status >= 0) return status;
    std::signal(SIGPIPE, SIG_IGN);
    // Sizes are given at 96 dots per inch; let fractional screen scales through.
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName("zorvel");
    QApplication::setStyle(new TZorvelStyle);
    QApplication::setWindowIcon(MakeProgramIcon());
    QApplication::setDesktopFileName("zorvel");
    InstallFontSubstitutes();
    RouteLibraryMessages();

    std::string host;
    uint16_t port = 0;
    ServerFromEnvironment(host, port);
    // A password typed into the settings dialog, or given in the
    // environment, stays in memory for the run: no core dump of it.
    HoldingSecrets(true);
    std::string password;
    const bool passwordGiven = TakeSecretFromEnvironment("ZORVEL_PASSWORD", password);

    TEventLoop& loop = TEventLoop::Main();
    TQtLoopBridge bridge(loop);
    TForm1 form1(loop, host, port);
    TICQClient& client = form1.Logic().ICQClient1();
    LoginSettingsFromEnvironment(client);
    if (passwordGiven) client.Password = password;
    WipeString(password);
    TForm2 form2(form1.Logic(), QString::fromLocal8Bit(qgetenv("ZORVEL_UIN")),
                 TDialogControls::OnFirstShow);
    TForm3 form3(form1.Logic(), TDialogControls::OnFirstShow);
    form1.SetSettingsDialog(&form2);
    form1.show();
    if (Shown) Shown(form1);
    return app.exec();
}

} // namespace zorvel::app
