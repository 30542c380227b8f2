#include "WindowPlacement.h"

#include <algorithm>

int FollowingLength(int clientLength, int designedPanelLength) {
    return std::clamp(clientLength, 0, designedPanelLength);
}

int StripButtonsLeft(int stripWidth, int designedStripWidth, int designedLeft, int leastLeft) {
    const int narrower = std::max(0, designedStripWidth - stripWidth);
    return std::max(designedLeft - narrower, leastLeft);
}

int StatusLeft(int stripWidth, int labelWidth, int designedLeft, int leastLeft) {
    return std::min(designedLeft, std::max(leastLeft, stripWidth - labelWidth));
}

QRect PlaceFrame(const QRect& frame, const QSize& leastFrame, const QRect& available) {
    if (available.isEmpty() || available.contains(frame)) return frame;
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(leastFrame);
    // Keep the place where the frame fits; otherwise the nearest place inside,
    // and the top-left corner of the area when it does not fit at all.
    const int left = std::max(available.left(), std::min(frame.left(), available.right() + 1 - size.width()));
    const int top = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(left, top), size);
}

QString FitStatusText(const QString& full, int room, const std::function<int(const QString&)>& widthOf) {
    if (widthOf(full) <= room) return full;
    // The fields start at each blank; drop them from the left, whole.
    for (qsizetype from = full.indexOf(QLatin1Char(' ')); from >= 0; from = full.indexOf(QLatin1Char(' '), from + 1)) {
        const QString shown = kStatusEllipsis + full.mid(from);
        if (widthOf(shown) <= room) return shown;
    }
    return QString(kStatusEllipsis);
}
