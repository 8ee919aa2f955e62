// The main of the Qt Test programs: the offscreen platform unless the caller
// chose one, and the program's own style and font substitutes, as zorvel
// itself sets them up.
#pragma once

#include <QApplication>
#include <QTest>

#include "Controls.h"

#define ZORVEL_APP_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv) {                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);                                                              \
        QApplication::setStyle(new zorvel::app::TZorvelStyle);                                     \
        zorvel::app::InstallFontSubstitutes();                                                     \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
