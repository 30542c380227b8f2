/*
 * Builds the title from the pieces that apply, joined by dashes, with the file's facts gathered in
 * one pair of brackets after its name.
 */
#include "WindowTitle.h"

#include <QStringList>
#include <cmath>

#include "ShownText.h"

QString ZoomText(double zoom) {
    const double percent = zoom * 100;
    QString text = QString::number(percent, 'f', percent >= 100 ? 0 : 2);
    // Only a text with a point is trimmed, so 200 keeps its zeros, while a zoom of 0.5 goes from
    // "50.00" through "50." to "50".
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
        QString file = ShownText(parts.file);
        if (!facts.isEmpty()) file += QStringLiteral(" (%1)").arg(facts.join(QStringLiteral(", ")));
        pieces << file;
    }
    if (!parts.note.isEmpty()) pieces << ShownText(parts.note);
    pieces << QLatin1String(kWindowCaption);
    return pieces.join(QStringLiteral(" - "));
}
