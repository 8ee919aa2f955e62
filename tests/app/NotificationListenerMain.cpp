// SPDX-License-Identifier: MIT
// zorvel-notify-listener: owns org.freedesktop.Notifications on the session
// bus and prints each notification it is sent as a JSON line
// ({"app":..,"summary":..,"body":..}), for demonstrations and tests that run
// on a private bus with no desktop of their own.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

#include "NotificationListener.h"
#include "ProgramInfo.h"

namespace {

const char* const Usage =
    "usage: zorvel-notify-listener\n"
    "       zorvel-notify-listener --help | -h | --version\n"
    "Owns org.freedesktop.Notifications on the session bus and prints each notification\n"
    "as a JSON line, until it is ended by a signal.\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-notify-listener", Usage);
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    TNotificationListener listener;
    if (!listener.Start()) {
        std::fprintf(stderr, "zorvel-notify-listener: cannot own org.freedesktop.Notifications\n");
        return 1;
    }
    std::printf("{\"event\":\"listening\"}\n");
    std::fflush(stdout);
    qsizetype printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (; printed < listener.Shown.size(); ++printed) {
            const auto& n = listener.Shown[printed];
            const QJsonObject o{{"event", "notification"}, {"app", n.App}, {"summary", n.Summary}, {"body", n.Body}};
            std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
        }
    });
    poll.start(50);
    return app.exec();
}
