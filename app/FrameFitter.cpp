#include "FrameFitter.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "WindowPlacement.h"

namespace {
// Some window managers frame a window late or in steps; the frame is watched
// this often, for this long after the window is first shown.
constexpr int kFrameWatchIntervalMs = 50;
constexpr int kFrameWatchTicks = 200;
}  // namespace

FrameFitter::FrameFitter(QWidget* window, QPoint designedPosition, QSize designedOuterSize)
    : QObject(window),
      window_(window),
      designedPosition_(designedPosition),
      designedOuterSize_(designedOuterSize),
      designedClient_(designedOuterSize) {
    window_->installEventFilter(this);
}

// The frame becomes known once the window manager has framed the window,
// which a move, a resize or the first activation follows. The window's own
// geometry is already up to date when these events arrive.
bool FrameFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            FitOuterSize();
            break;
        default:
            break;
    }
    if (event->type() == QEvent::Show && !screenFitted_ && window_->screen() != nullptr) {
        screenFitted_ = true;
        FitInto(window_->screen()->availableGeometry());
        StartFrameWatch();
    }
    return false;
}

// A maximized or full-screen window has the size its window manager gives
// it; fitting it would undo that.
bool FrameFitter::FullArea() const {
    return (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

// Not every window manager's framing comes with an event here, a window
// manager that starts late frames the window late, and some change the frame
// after the first one; the frame is watched for the first ten seconds.
void FrameFitter::StartFrameWatch() {
    auto* frameWatch = new QTimer(this);
    frameWatch->setInterval(kFrameWatchIntervalMs);
    connect(frameWatch, &QTimer::timeout, this, [this, frameWatch, left = kFrameWatchTicks]() mutable {
        FitOuterSize();
        if (--left == 0) frameWatch->deleteLater();
    });
    frameWatch->start();
}

// Once a frame around the window is known, the client area is made that much
// smaller than the designed outer size; later resizing by the user is left
// alone. Some window managers frame in steps (a first border, then their
// theme's title bar): a frame that changes while the client still has the
// size given for the last one is taken again, and the frame is fitted into
// the screen's available area after every change.
void FrameFitter::FitOuterSize() {
    if (FullArea()) return;
    const QSize frame = window_->frameGeometry().size() - window_->size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    if (outerSizeFitted_ && frame == fittedFrame_) return;
    if (!outerSizeFitted_ || window_->size() == designedClient_) {
        designedClient_ = designedOuterSize_ - frame;
        window_->resize(designedClient_);
        if (!outerSizeFitted_) window_->move(designedPosition_);
    }
    outerSizeFitted_ = true;
    fittedFrame_ = frame;
    if (window_->screen() != nullptr) FitInto(window_->screen()->availableGeometry());
}

// A frame that does not fit the area at its designed place is moved into it
// and, where it is larger, made as large as the area (not below the least
// size).
void FrameFitter::FitInto(const QRect& available) {
    if (FullArea()) return;
    const QRect outer = window_->frameGeometry();
    const QSize frame = outer.size() - window_->size();
    const QRect placed = PlaceFrame(outer, window_->minimumSize() + frame, available);
    if (placed == outer) return;
    window_->resize(placed.size() - frame);
    window_->move(placed.topLeft());
}
