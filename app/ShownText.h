// Text from outside the program (file names, options, a display's name) as
// the window and dibview's messages show it: by the one rule every message
// follows (ShownName), so that such text can neither break a line, drive a
// terminal, nor hide or reorder what stands around it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

#include "files/FileName.h"

inline QString ShownText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::string shown = ShownName(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
