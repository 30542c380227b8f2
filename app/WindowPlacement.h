// Where the main window and its parts go when the window is not at its
// designed size: the panel that follows the client area, the frame placed
// inside a screen's available area, and the status text fitted to the room
// the bottom strip leaves it. Pure geometry, so it is tested on its own.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

// The length of a panel that follows the client area: at the designed client
// length the panel has its designed length; a longer client area lengthens the
// panel by as much (the margin beside it is kept); a shorter one first gives up
// the margin, then shortens the panel.
int FollowingLength(int clientLength, int designedClientLength, int designedPanelLength);

// The frame rectangle of a window of frame size `frame` (clamped to at least
// `leastFrame`) placed inside `available`: where it already lies inside, it
// stays; otherwise it is made no larger than the area and moved in, keeping
// its place as far as it can. A frame larger than the area even at its least
// size is put at the area's top-left corner, so its title bar stays in view.
QRect PlaceFrame(const QRect& frame, const QSize& leastFrame, const QRect& available);

// The status text as it fits `room` pixels, `widthOf` giving a text's width:
// the whole text when it fits; otherwise its last fields (each field begins
// with a blank) behind an ellipsis, as many as fit; an ellipsis alone when not
// even the last one fits. A number is never cut.
QString FitStatusText(const QString& full, int room, const std::function<int(const QString&)>& widthOf);

// The ellipsis that stands for the fields left out.
inline constexpr QChar kStatusEllipsis{0x2026};
