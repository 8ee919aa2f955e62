// SPDX-License-Identifier: MIT
// The window's edge: the library's texts are UTF-8, Qt's strings are
// Unicode. Text crosses here and nowhere else, and loses nothing.
#pragma once

#include <QString>
#include <string>

namespace zorvel::app {

inline QString ToQt(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string FromQt(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

} // namespace zorvel::app
