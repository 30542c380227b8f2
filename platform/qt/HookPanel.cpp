#include "HookPanel.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Sets a flag for the lifetime of the guard and puts the old value back, also
// when an exception passes through.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : flag_(flag), old_(std::exchange(flag, value)) {}
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

// Window coordinate of widget coordinate `at`, the start of a visible span
// of `span` pixels, along an axis whose widget length `widgetLength` stands
// for `extent` window pixels. Within the limit the two agree; beyond it the
// scroll range of the widget is stretched over that of the extent, so the
// last scroll position shows the extent's last `span` pixels.
int WindowCoordinate(int at, int span, int widgetLength, int extent) {
    const std::int64_t widgetRange = std::int64_t{widgetLength} - span;
    if (extent <= widgetLength || widgetRange <= 0) return at;
    const std::int64_t extentRange = std::int64_t{extent} - span;
    return static_cast<int>((std::int64_t{at} * extentRange + widgetRange / 2) / widgetRange);
}

std::uint32_t MessageNumberOf(const QEvent& event) {
    if (event.type() == QEvent::Paint) return WM_PAINT;
    return WM_TOOLKIT_EVENT + static_cast<std::uint32_t>(event.type());
}

}  // namespace

HookPanel::HookPanel(QWidget* parent) : QWidget(parent) {
    // The panel paints every pixel of its visible part itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    windowProc_ = BindWindowProc(this, &HookPanel::DefaultWindowProc);
    window_.SetSurfaceChanged([this](const RECT& rect) { OnSurfaceChanged(rect); });
}

HookPanel::~HookPanel() {
    window_.SetSurfaceChanged(nullptr);
}

void HookPanel::SetWindowProc(WindowProcedure proc) {
    windowProc_ = proc ? std::move(proc) : BindWindowProc(this, &HookPanel::DefaultWindowProc);
}

void HookPanel::DefaultWindowProc(TMessage& message) {
    if (message.Msg == WM_PAINT) {
        window_.Surface().Fill(BackgroundRgb());
        message.Result = 0;
        return;
    }
    auto* event = reinterpret_cast<QEvent*>(message.WParam);
    message.Result = (event != nullptr && QWidget::event(event)) ? 1 : 0;
}

int HookPanel::ExtentWidth() const {
    return width() >= QWIDGETSIZE_MAX ? std::max(extentWidth_, width()) : width();
}

int HookPanel::ExtentHeight() const {
    return height() >= QWIDGETSIZE_MAX ? std::max(extentHeight_, height()) : height();
}

void HookPanel::SetExtent(int width, int height) {
    extentWidth_ = std::max(width, 0);
    extentHeight_ = std::max(height, 0);
    const QSize widget(std::min(extentWidth_, QWIDGETSIZE_MAX), std::min(extentHeight_, QWIDGETSIZE_MAX));
    if (widget != size()) {
        resize(widget);
    } else {
        FollowVisiblePart();  // same widget, other extent: the mapping changed
    }
}

QColor HookPanel::Color() const {
    return palette().color(QPalette::Window);
}

QRect HookPanel::SurfaceRect() const {
    const PixelSurface& surface = window_.Surface();
    return {surface.OriginX(), surface.OriginY(), surface.Width(), surface.Height()};
}

std::uint32_t HookPanel::BackgroundRgb() const {
    return Color().rgb() & 0x00FFFFFFu;
}

bool HookPanel::event(QEvent* event) {
    if (event->type() == QEvent::Paint) {
        const auto& paint = static_cast<const QPaintEvent&>(*event);
        if (!presentOnly_) {
            FollowVisiblePart();
            FlagScope painting(inPaint_, true);
            TMessage message{WM_PAINT, reinterpret_cast<std::uintptr_t>(event), 0, 0};
            windowProc_(message);
        }
        Present(paint);
        return true;
    }

    TMessage message{MessageNumberOf(*event), reinterpret_cast<std::uintptr_t>(event), 0, 0};
    windowProc_(message);
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            FollowVisiblePart();
            break;
        default:
            break;
    }
    return message.Result != 0;
}

// Gives the surface the panel's visible rectangle, placed in window
// coordinates. A surface whose place changed holds the background until
// something draws into it.
void HookPanel::FollowVisiblePart() {
    const QRect visible = visibleRegion().boundingRect();
    const QPoint origin(WindowCoordinate(visible.x(), visible.width(), width(), ExtentWidth()),
                        WindowCoordinate(visible.y(), visible.height(), height(), ExtentHeight()));
    if (visible == ShownRect() && origin == SurfaceRect().topLeft()) return;
    PixelSurface& surface = window_.Surface();
    surface.Reset(visible.width(), visible.height(), origin.x(), origin.y());
    surface.Fill(BackgroundRgb());
    shownAt_ = visible.topLeft();
    // Scrolling moves the widget, and Qt may keep the pixels it had by
    // shifting them with it. Where window and widget coordinates differ that
    // shift is wrong, so the whole visible part is painted again.
    if (origin != visible.topLeft()) update(visible);
}

void HookPanel::Present(const QPaintEvent& event) {
    QPainter painter(this);
    const QRect surfaceRect = ShownRect();
    const PixelSurface& surface = window_.Surface();
    const QRect shown = event.rect() & surfaceRect;
    if (!shown.isEmpty()) {
        // A view of the surface's memory; nothing is copied until the blit.
        const QImage pixels(reinterpret_cast<const uchar*>(surface.Data()), surface.Width(),
                            surface.Height(), static_cast<qsizetype>(surface.StrideBytes()),
                            QImage::Format_RGB32);
        painter.drawImage(shown.topLeft(), pixels, shown.translated(-surfaceRect.topLeft()));
    }

    // Parts the surface does not cover (the visible part grew since the
    // surface last followed it) get the background now; when this paint only
    // showed the surface they are also queued for a real paint.
    const QRegion uncovered = event.region().subtracted(surfaceRect);
    if (uncovered.isEmpty()) return;
    for (const QRect& rect : uncovered) painter.fillRect(rect, Color());
    if (presentOnly_) {
        QMetaObject::invokeMethod(
            this, [this, uncovered] { update(uncovered); }, Qt::QueuedConnection);
    }
}

// Drawing through a device context changed the surface. During a paint the
// paint shows it when the window procedure returns; at any other time a
// repaint that only shows the surface puts the change on screen at once.
void HookPanel::OnSurfaceChanged(const RECT& rect) {
    if (inPaint_ || presentOnly_) return;
    // Window coordinates to widget coordinates: the surface's shift.
    const QPoint shift = ShownRect().topLeft() - SurfaceRect().topLeft();
    const QRect changed =
        QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)).translated(shift) & ShownRect();
    if (changed.isEmpty()) return;
    FlagScope presenting(presentOnly_, true);
    repaint(changed);
}
