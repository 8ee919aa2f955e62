// SPDX-License-Identifier: MIT
// Writes the program icon as PNG files for the icon theme:
// zorvel-icongen DIR SIZE... gives DIR/SIZExSIZE/apps/zorvel.png.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "StatusPictures.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zorvel-icongen DIR SIZE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString sub = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        if (size <= 0 || !QDir().mkpath(sub) ||
            !zorvel::app::ProgramIcon(size).save(sub + QStringLiteral("/zorvel.png"))) {
            std::fprintf(stderr, "zorvel-icongen: cannot write the %s-pixel icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
