// zorvel: the desktop program. It takes no arguments and keeps no files; the
// environment may point it at a server (ZORVEL_SERVER, HOST or HOST:PORT)
// and pre-fill the settings dialog's UIN (ZORVEL_UIN).
#include "Program.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Controls.h"
#include "LoopBridge.h"
#include "MessageBoxes.h"
#include "StatusPictures.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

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

QIcon MakeProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(ProgramIcon(size)));
    return icon;
}

} // namespace

int RunProgram(int argc, char** argv, const std::function<void(QWidget&)>& Shown) {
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

    TEventLoop& loop = TEventLoop::Main();
    TQtLoopBridge bridge(loop);
    TForm1 form1(loop, host, port);
    TForm2 form2(form1.Logic(), QString::fromLocal8Bit(qgetenv("ZORVEL_UIN")),
                 TDialogControls::OnFirstShow);
    TForm3 form3(form1.Logic(), TDialogControls::OnFirstShow);
    form1.SetSettingsDialog(&form2);
    form1.show();
    if (Shown) Shown(form1);
    return app.exec();
}

} // namespace zorvel::app
