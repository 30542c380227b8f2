// The arithmetic of moving through a picture and a folder, kept apart from
// the window so it is tested on its own (tests/app/view_steps_test.cpp): the
// zoom steps, the scroll position that keeps a point of the picture under the
// pointer while the zoom changes, the order of a folder's names as a file
// manager shows them, and which file comes next.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The zoom one step in or out: steps go by powers of two from 1:1; from a
// zoom between two steps (a fitted one) to the nearer step in that direction.
// The result stays within [least, greatest].
double ZoomStepIn(double zoom, double greatest);
double ZoomStepOut(double zoom, double least);

// The scroll position along one axis after the picture's extent changes from
// `oldExtent` to `newExtent`, such that the point of the picture that was
// `anchor` pixels into the view (with the view scrolled to `scroll`) is there
// again. Not clamped: the scroll bar keeps it within its range.
int AnchoredScroll(int scroll, int anchor, int oldExtent, int newExtent);

// Name order as a file manager shows it: letters without regard to case, a
// run of digits by its number ("img2" before "img10", "a01" before "Z_last").
// Names equal in that order fall back to fewer leading zeros first, then to
// their code points, so the order is total.
bool NaturalLess(const QString& a, const QString& b);

// The index in `names` (sorted by NaturalLess) of the name `step` places
// after `current` (before it, for a negative step). A current name that is
// not in the list stands where it would be sorted in. Empty past either end.
std::optional<qsizetype> NeighbourIndex(const QStringList& names, const QString& current, int step);
