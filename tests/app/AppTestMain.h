// SPDX-License-Identifier: MIT
// The main of the Qt Test programs: the offscreen platform unless the caller
// chose one, and the program's own style and font substitutes, as zorvel
// itself sets them up.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "Controls.h"

// Types Text into w key by key, as a keyboard with the right layout would;
// QTest::keyClicks knows only ASCII.
inline void TypeText(QWidget* w, const QString& text) {
    // One key per character, as a keyboard gives them: an emoji is one key
    // with both halves of its surrogate pair.
    for (const char32_t cp : text.toUcs4()) {
        const QString c = QString::fromUcs4(&cp, 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c);
        QApplication::sendEvent(w, &release);
    }
}

#define ZORVEL_APP_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv) {                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);                                                              \
        QApplication::setStyle(new zorvel::app::TZorvelStyle);                                     \
        zorvel::app::InstallFontSubstitutes();                                                     \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
