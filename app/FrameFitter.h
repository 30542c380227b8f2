// Fits a top-level window's frame: the designed size is the window's outer
// size, frame included, so once the window manager has framed the window its
// client area is made that much smaller; and the frame is kept inside the
// screen's available area (PlaceFrame), never below the window's minimum
// size. Installed on the window as an event filter; the geometry itself is
// WindowPlacement's.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QTimer;
class QWidget;

class FrameFitter : public QObject {
    Q_OBJECT
public:
    // Watches `window`, designed at `designedPosition` with the outer size
    // `designedOuterSize`.
    FrameFitter(QWidget* window, QPoint designedPosition, QSize designedOuterSize);

    // Makes the window's frame fit inside `available` (a screen's available
    // area), keeping its designed place and size where they fit and never
    // going below the window's minimum size.
    void FitInto(const QRect& available);
    // The client size at which the outer size is the designed one; the
    // designed outer size until a frame is known.
    QSize DesignedClient() const { return designedClient_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FullArea() const;
    void FitOuterSize();
    void StartFrameWatch();

    QWidget* window_;
    QPoint designedPosition_;
    QSize designedOuterSize_;
    QSize designedClient_;
    bool outerSizeFitted_ = false;
    QSize fittedFrame_;  // the frame's extra size when the window was last fitted
    bool screenFitted_ = false;
};
