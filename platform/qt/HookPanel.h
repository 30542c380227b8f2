// A panel whose every event passes through a replaceable window procedure,
// and whose picture on screen is the pixel surface of a window object that
// device contexts draw into.
//
// Each event that reaches the panel becomes a TMessage: a paint becomes
// WM_PAINT, any other event WM_TOOLKIT_EVENT + its type, with the event in
// WParam. The message goes to WindowProc(); the panel's own handler
// (DefaultWindowProc) paints the background colour into the surface for
// WM_PAINT and gives every other event Qt's normal handling. Once a paint has
// been through the window procedure, the panel shows its surface.
//
// The surface covers only the visible part of the panel and follows scrolling
// and resizing. Drawing into it through a device context outside a paint goes
// on screen at once, without another WM_PAINT through the window procedure.
//
// The window object's coordinates are 32-bit, while a Qt widget is at most
// QWIDGETSIZE_MAX (16,777,215) pixels wide or high. The panel's extent (its
// size in window coordinates) may pass that limit: the widget then stays at
// the limit and its visible part maps onto window coordinates, so that the
// scrolled-to end of the widget shows the end of the extent and everything in
// between is shown at its own size, one window pixel to one screen pixel.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include "WindowSurface.h"
#include "WindowMessage.h"

class QPaintEvent;

class HookPanel : public QWidget {
    Q_OBJECT
public:
    explicit HookPanel(QWidget* parent = nullptr);
    ~HookPanel() override;

    // The window object behind the panel, as a window handle.
    HWND Handle() { return &window_; }

    const WindowProcedure& WindowProc() const { return windowProc_; }
    // Installs `proc`; an empty procedure puts the panel's own handler back.
    void SetWindowProc(WindowProcedure proc);

    // The panel's own handler (see above).
    void DefaultWindowProc(TMessage& message);

    // The panel's size in window coordinates: the widget's size, or more
    // where an extent beyond the widget size limit was set.
    int ExtentWidth() const;
    int ExtentHeight() const;
    // Gives the panel an extent of width x height window pixels; the widget
    // takes that size, capped at the widget size limit.
    void SetExtent(int width, int height);

    // The background colour: the palette's window colour.
    QColor Color() const;
    // The part of the window the surface stands for, in window coordinates
    // (the panel's own coordinates while its extent is within the limit).
    QRect SurfaceRect() const;

protected:
    bool event(QEvent* event) override;

private:
    void FollowVisiblePart();
    // Where the surface is shown, in widget coordinates.
    QRect ShownRect() const { return {shownAt_, QSize(window_.Surface().Width(), window_.Surface().Height())}; }
    void Present(const QPaintEvent& event);
    void OnSurfaceChanged(const RECT& rect);
    std::uint32_t BackgroundRgb() const;

    WindowObject window_;
    QPoint shownAt_;       // widget position of the surface's top-left pixel
    int extentWidth_ = 0;  // extent asked for; counts only while the widget is at the limit
    int extentHeight_ = 0;
    WindowProcedure windowProc_;
    bool inPaint_ = false;      // a paint is running through the window procedure
    bool presentOnly_ = false;  // the running paint only shows the surface
};
