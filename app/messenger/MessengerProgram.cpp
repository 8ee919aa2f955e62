// SPDX-License-Identifier: MIT
#include "MessengerProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CommandLine.h"
#include "DesktopServices.h"
#include "LoopBridge.h"
#include "MessengerWindow.h"
#include "OneCopy.h"
#include "StatusPictures.h"
#include "zorvel/Version.h"
#include "zorvel/platform/Secrets.h"

#ifndef ZORVEL_TRANSLATIONS_BUILD_DIR
#define ZORVEL_TRANSLATIONS_BUILD_DIR ""
#endif
#ifndef ZORVEL_TRANSLATIONS_INSTALL_DIR
#define ZORVEL_TRANSLATIONS_INSTALL_DIR ""
#endif

namespace zorvel::app {

namespace {

// The translator in use, owned here; null while the texts stand as written. InstallTranslation is
// what replaces it.
QTranslator* Installed = nullptr;

// The list is in order of search: InstallTranslation stops at the first folder that yields a file,
// so the folders found from the program's place win over those named at build time.
QStringList TranslationFolders() {
    QStringList dirs;
    const QString app = QCoreApplication::applicationDirPath();
    // Installed: bin/../share/zorvel/translations; built: app/messenger/translations
    // beside the program, or the build tree's folder named at build time.
    dirs << app + "/../share/zorvel/translations" << app + "/messenger/translations";
    // Looks at the first character, so that a name left empty adds no folder to the search.
    if (*ZORVEL_TRANSLATIONS_INSTALL_DIR) dirs << QString::fromUtf8(ZORVEL_TRANSLATIONS_INSTALL_DIR);
    if (*ZORVEL_TRANSLATIONS_BUILD_DIR) dirs << QString::fromUtf8(ZORVEL_TRANSLATIONS_BUILD_DIR);
    return dirs;
}

constexpr const char* Usage =
    "Usage: zorvel [--classic] [--account UIN] [--multiple] [--hidden] [--help] [--version]\n"
    "              [Qt's options]\n"
    "Zorvel, an instant messenger for the ICQ network.\n"
    "\n"
    "  --classic      open the classic window instead (also ZORVEL_UI=classic)\n"
    "  --account UIN  this account, with settings and history of its own\n"
    "  --multiple     run beside a copy that runs already, for another account\n"
    "  --hidden       start hidden in the tray\n"
    "  --help         print this and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Settings are kept in $XDG_CONFIG_HOME/zorvel/messenger.ini (another account's\n"
    "in messenger-UIN.ini), the history in $XDG_DATA_HOME/zorvel/history.sqlite\n"
    "(history-UIN.sqlite), a remembered password in the desktop's secret store\n"
    "only. ZORVEL_PASSWORD, when set, is the password of this run, never stored.\n"
    "A second start of an account brings its window to the front.\n";


// Gives the desktop several sizes to pick from, not one to scale. Pixmaps need the application
// object, so this is called after it is made.
QIcon MakeProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(ProgramIcon(size)));
    return icon;
}

} // namespace

// May be called again to change the language: the old translator goes first, then one new
// translator tries the folders in turn. When none holds a file, nothing stays installed and the
// answer is "en".
QString InstallTranslation(const QLocale& Locale) {
    if (Installed) {
        QCoreApplication::removeTranslator(Installed);
        delete Installed;
        Installed = nullptr;
    }
    auto* t = new QTranslator;
    for (const QString& dir : TranslationFolders())
        if (t->load(Locale, "zorvel", "_", dir)) {
            QCoreApplication::installTranslator(t);
            Installed = t;
            // Keeps the part before the underscore: "pt_BR" comes back as "pt".
            return t->language().section('_', 0, 0);
        }
    delete t;
    return QStringLiteral("en");
}

int RunMessenger(int argc, char** argv, const std::function<void(QWidget&)>& Shown) {
    // A status of 0 or more ends the run here, before QApplication asks for a display; a negative
    // one means go on.
    if (const int status = EarlyExit(argc, argv, Usage); status >= 0) return status;
    // By default, writing to a connection closed at the other end would kill the process; ignored,
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before QApplication is made. A ratio such as 1.25 is then kept, not rounded.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName("zorvel");
    QApplication::setApplicationDisplayName("Zorvel");
    QApplication::setWindowIcon(MakeProgramIcon());
    QApplication::setDesktopFileName("zorvel");
    // Hidden to the tray, the window is not the last one to close.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallTranslation(QLocale());

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("zorvel", "Zorvel, an ICQ messenger"));
    QCommandLineOption multiple("multiple", QApplication::translate("zorvel", "Run beside a copy that runs already (another account)."));
    QCommandLineOption classic("classic", QApplication::translate("zorvel", "Open the classic window instead."));
    QCommandLineOption hidden("hidden", QApplication::translate("zorvel", "Start hidden in the tray."));
    QCommandLineOption account("account", QApplication::translate("zorvel", "This account, with settings of its own."),
                               QStringLiteral("UIN"));
    parser.addOption(multiple);
    parser.addOption(classic);
    parser.addOption(hidden);
    parser.addOption(account);
    // QApplication has taken Qt's own options out by now. An option the parser does not know ends
    // the process inside this call.
    parser.process(app);

    uint32_t chosen = 0;
    if (parser.isSet(account)) {
        chosen = ParseAccountOption(parser.value(account).toStdString());
        if (!chosen) {
            std::fprintf(stderr, "zorvel: --account needs a UIN from 1 to 4294967295\n");
            return 2;
        }
    }
    // The environment's password belongs to this run only: taken out of the
    // environment at once, given to the logic, never written anywhere.
    std::string givenPassword;
    TakeSecretFromEnvironment("ZORVEL_PASSWORD", givenPassword);

    const QString user = qEnvironmentVariable("USER", "user");
    const uint32_t mainUIN = TQtSettingsStore().Load().UIN;
    const TOneCopyPlan plan = PlanOneCopy(user.toStdString(), chosen, mainUIN);
    TOneCopies oneCopy;
    QPointer<TMessengerWindow> raised;
    // The callback can come before the window exists: raised is null until then, and becomes null
    // again once the window is gone. A refused claim ends the run with status 0, after the
    // password is wiped.
    if (!oneCopy.Claim(plan, parser.isSet(multiple), [&raised] {
            if (raised) raised->Raise();
        })) {
        WipeString(givenPassword);
        return 0;
    }

    TQtSettingsStore settings(ConfigFile(QString::fromStdString(plan.SettingsFile)));
    if (chosen && settings.Load().UIN == 0) {
        // A new account's own file starts with its UIN.
        TMessengerSettings fresh = settings.Load();
        fresh.UIN = chosen;
        settings.Save(fresh);
    }
    TKeychainPasswords passwords;
    TSqliteHistory history(DataFile(QString::fromStdString(plan.HistoryFile)));
    TDBusNotifier notifier;
    // The services are handed over as plain pointers to locals. They are declared before the
    // window so that they are destroyed after it, as the window's logic uses them to its end.
    TMessengerLogic::TServices services;
    services.Settings = &settings;
    services.Passwords = &passwords;
    services.History = &history;
    services.Notifier = &notifier;

    TEventLoop& loop = TEventLoop::Main();
    TQtLoopBridge bridge(loop);
    TMessengerWindow window(loop, services);
    raised = &window;
    const bool startHidden = (parser.isSet(hidden) || settings.Load().StartHidden) &&
                             QSystemTrayIcon::isSystemTrayAvailable();
    // The account, its password from the secret store (a call on the
    // desktop's bus) and the history come once the window is on the screen.
    auto start = [&window, &givenPassword] {
        window.Logic().Start(givenPassword);
        WipeString(givenPassword);
    };
    if (startHidden) {
        // A hidden window paints nothing, so work left to AfterFirstFrame would wait. The tray is
        // made now, since it is the user's way to the window; the request queued by the
        // constructor later finds it there.
        window.EnsureTray();
        start();
    } else {
        window.show();
        if (Shown) Shown(window);
        // Runs after the tray is made, because the window's constructor queued that work first.
        window.AfterFirstFrame(start);
    }
    const int rc = app.exec();
    // The loop has ended but the history is still alive: the last point at which this function can
    // have pending writes put down.
    history.Flush();
    return rc;
}

} // namespace zorvel::app
