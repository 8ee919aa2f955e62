// SPDX-License-Identifier: MIT
// The messenger's start-up: the application, its translation, the one-copy
// check, the desktop services and the window, and Qt's loop with the
// library's nested in it.
#pragma once

#include <QLocale>
#include <QString>
#include <functional>

class QWidget;

namespace zorvel::app {

// Runs the messenger. Shown, when set, is called with the window once it
// has been asked to show (the start-up benchmark watches its first paint).
int RunMessenger(int argc, char** argv, const std::function<void(QWidget&)>& Shown = {});

// Installs the messenger's translation for Locale (English, the texts as
// written, when there is none) and returns the language taken ("en", "ru").
QString InstallTranslation(const QLocale& Locale);

} // namespace zorvel::app
