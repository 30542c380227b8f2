// The window object that a window handle names, and the 32-bit pixel surface
// it owns: the surface holds the visible part of the window, which device
// contexts draw into (DeviceContext.h, DibDraw.h) and the Qt part of the
// platform (platform/qt) shows on screen. Standard C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ColumnMap.h"

// A 64-bit coordinate brought into the 32-bit range, for the edges of a RECT.
inline std::int32_t ClampToInt32(std::int64_t v) {
    constexpr std::int64_t kLow = -2147483647 - 1;
    constexpr std::int64_t kHigh = 2147483647;
    return static_cast<std::int32_t>(v < kLow ? kLow : v > kHigh ? kHigh : v);
}

// A rectangle in window coordinates: left/top inclusive, right/bottom exclusive.
struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Pixels as 0x00RRGGBB, rows top to bottom, `Width()` pixels a row with no
// padding. The surface stands for the window rectangle that starts at
// (OriginX(), OriginY()) in window coordinates, so it can hold just the
// visible part of a much larger window.
class PixelSurface {
public:
    // Sets the size and origin; pixel contents are unspecified afterwards.
    // Keeps its memory when shrinking so scrolling does not reallocate.
    void Reset(int width, int height, int originX, int originY);
    void Fill(std::uint32_t rgb);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int OriginX() const { return originX_; }
    int OriginY() const { return originY_; }
    std::size_t StrideBytes() const { return static_cast<std::size_t>(width_) * 4; }
    std::uint32_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const std::uint32_t* Row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    std::uint32_t Pixel(int x, int y) const { return Row(y)[x]; }  // surface coordinates
    std::uint32_t* Data() { return pixels_.data(); }
    const std::uint32_t* Data() const { return pixels_.data(); }

private:
    std::vector<std::uint32_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};

// A window object: what a window handle names. It owns the window's surface.
// Every window gets an id that is never given to another, and the windows
// alive are known by their ids, so that whoever holds an id (a device
// context) can tell a destroyed window from a live one, even one that a new
// window replaced at the same address.
class WindowObject {
public:
    WindowObject();
    ~WindowObject();
    WindowObject(const WindowObject&) = delete;
    WindowObject& operator=(const WindowObject&) = delete;

    std::uint64_t Id() const { return id_; }
    // The live window with `id`, or null once it has been destroyed.
    static WindowObject* Live(std::uint64_t id);
    // Whether `window` is a live window; the pointer is compared, never
    // dereferenced.
    static bool IsLive(const WindowObject* window);

    PixelSurface& Surface() { return surface_; }
    const PixelSurface& Surface() const { return surface_; }
    // The column map of stretched drawings into this window (DibDraw.h).
    ColumnMap& Columns() { return columns_; }

    // Called after a drawing call changed pixels of the surface, with the
    // changed rectangle in window coordinates. The Qt panel uses it to put
    // drawing done outside a paint on screen at once.
    void SetSurfaceChanged(std::function<void(const RECT&)> callback) { changed_ = std::move(callback); }
    void NotifyChanged(const RECT& rect) const {
        if (changed_) changed_(rect);
    }

private:
    const std::uint64_t id_;
    PixelSurface surface_;
    ColumnMap columns_;
    std::function<void(const RECT&)> changed_;
};

using HWND = WindowObject*;
