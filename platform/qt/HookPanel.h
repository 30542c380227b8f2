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

    // The background colour: the palette's window colour.
    QColor Color() const;
    // The part of the panel the surface stands for, in panel coordinates.
    QRect SurfaceRect() const;

protected:
    bool event(QEvent* event) override;

private:
    void FollowVisiblePart();
    void Present(const QPaintEvent& event);
    void OnSurfaceChanged(const RECT& rect);
    std::uint32_t BackgroundRgb() const;

    WindowObject window_;
    WindowProcedure windowProc_;
    bool inPaint_ = false;      // a paint is running through the window procedure
    bool presentOnly_ = false;  // the running paint only shows the surface
};
