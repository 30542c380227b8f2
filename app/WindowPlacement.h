// Where the main window and its parts go when the window is not at its
// designed size: the panel that follows a smaller client area, the strip's
// buttons and status text, the frame placed inside a screen's available area,
// and the status text fitted to the room the bottom strip leaves it. Pure
// geometry: tests/app/placement_test.cpp checks each function on its own.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

// The length of the main panel in a client area of `clientLength`: its
// designed length while the client area has room for it, so a larger window
// moves and grows nothing (the face colour shows beyond the panel); in a
// shorter client area the panel shortens with it, so the bottom strip stays
// in view and the image area gives up the difference.
int FollowingLength(int clientLength, int designedPanelLength);

// The left edge of the strip's first right-anchored button (Load; Save and
// Random follow it) in a strip `stripWidth` wide: the designed place in a
// strip of the designed width or wider; in a narrower strip the buttons keep
// their distance to its right edge, but never go left of `leastLeft` (just
// after SaveInfo), so they never run over it.
int StripButtonsLeft(int stripWidth, int designedStripWidth, int designedLeft, int leastLeft);

// The left edge of the status text, `labelWidth` wide, in a strip
// `stripWidth` wide: its designed place while the text fits from there;
// otherwise as far left as it must go to end inside the strip, but never left
// of `leastLeft` (just after the Random button).
int StatusLeft(int stripWidth, int labelWidth, int designedLeft, int leastLeft);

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
