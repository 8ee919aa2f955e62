// The window's edge: the library's byte strings are in the local 8-bit
// character set, Qt's strings are Unicode. Text crosses here and nowhere else.
#pragma once

#include <QString>
#include <string>

#include "zorvel/platform/Charset.h"

namespace zorvel::app {

inline QString ToQt(const std::string& local) {
    const std::string utf8 = LocalToUtf8(local);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string FromQt(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToLocal(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

} // namespace zorvel::app
