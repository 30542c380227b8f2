// A window with a pixel surface, a device context on it, and a record of the
// rectangles the drawing layer reported as changed: what the drawing tests
// draw into and compare pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceContext.h"
#include "WindowSurface.h"

// The colour a fresh canvas is filled with; a pixel nothing drew keeps it.
inline constexpr std::uint32_t kUntouched = 0x00ABCDEF;

class Canvas {
public:
    // The surface stands for the window rectangle of width x height at
    // (originX, originY), as a scrolled panel's surface does.
    Canvas(int width, int height, int originX = 0, int originY = 0);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return dc_; }
    WindowObject& Window() { return window_; }
    const PixelSurface& Surface() const { return window_.Surface(); }
    const std::vector<RECT>& Changes() const { return changes_; }

    // The colour wanted at window coordinates (X, Y); nullopt: untouched.
    using Expected = std::function<std::optional<std::uint32_t>(int, int)>;

    // Compares every surface pixel with `expected`. Empty when all match,
    // otherwise the number of mismatches and the first few of them.
    std::string PixelMismatches(const Expected& expected) const;

private:
    WindowObject window_;
    HDC dc_ = nullptr;
    std::vector<RECT> changes_;
};
