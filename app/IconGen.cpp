// SPDX-License-Identifier: MIT
// Writes the program icon as PNG files for the icon theme:
// zorvel-icongen DIR SIZE... gives DIR/SIZExSIZE/apps/zorvel.png.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "ProgramInfo.h"
#include "StatusPictures.h"

namespace {

// Renders one PNG per requested size and stops at the first failure, keeping the icons already
// written. It exits with 2 for too few arguments and 1 for a bad size or failed write.
const char* const Usage = "usage: zorvel-icongen DIR SIZE...\n"
                          "       zorvel-icongen --help | -h | --version\n"
                          "Draws the program icon as DIR/SIZExSIZE/apps/zorvel.png for each SIZE.\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-icongen", Usage);
        status >= 0)
        return status;
    if (argc < 3) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Must precede QGuiApplication, which picks its platform plugin on construction; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString sub = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        // atoi gives 0 for text without a leading number, and testing size first keeps such input
        // from creating a directory.
        if (size <= 0 || !QDir().mkpath(sub) ||
            !zorvel::app::ProgramIcon(size).save(sub + QStringLiteral("/zorvel.png"))) {
            std::fprintf(stderr, "zorvel-icongen: cannot write the %s-pixel icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
