#include "WindowTitle.h"

#include <QStringList>
#include <cmath>

namespace {
// A name goes into the title on one line: a control character in it (a
// newline is legal in a file name) is shown as the replacement character.
QString OneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    }
    return text;
}
}  // namespace

QString ZoomText(double zoom) {
    const double percent = zoom * 100;
    QString text = QString::number(percent, 'f', percent >= 100 ? 0 : 2);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text + QLatin1Char('%');
}

QString WindowTitle(const TitleParts& parts) {
    QStringList pieces;
    if (!parts.file.isEmpty()) {
        QStringList facts;
        if (parts.place > 0) facts << QStringLiteral("%1/%2").arg(parts.place).arg(parts.count);
        if (!parts.kind.isEmpty()) facts << parts.kind;
        if (parts.zoom != 1) facts << ZoomText(parts.zoom);
        QString file = OneLine(parts.file);
        if (!facts.isEmpty()) file += QStringLiteral(" (%1)").arg(facts.join(QStringLiteral(", ")));
        pieces << file;
    }
    if (!parts.note.isEmpty()) pieces << OneLine(parts.note);
    pieces << QLatin1String(kWindowCaption);
    return pieces.join(QStringLiteral(" - "));
}
