// Our stand-in for the window-handle, device-context and DIB drawing calls the
// image core and the window use. Standard C++ only: a window object owns a
// 32-bit pixel surface that holds the visible part of the window; device
// contexts draw device-independent bitmaps into it. The Qt part of the
// platform (platform/qt) shows the surface on screen.
//
// Handles are checked, never trusted: a device context is an entry in a
// registry, so a released, unknown or foreign handle, or one whose window has
// been destroyed, makes every call fail (0) without being dereferenced. All of
// it is meant for the one GUI thread and takes no locks.
//
// Device-independent bitmaps as the drawing calls read them: a header
// (biSize of at least 40, biPlanes 1, biBitCount 8 or 24, BI_RGB, biWidth not
// negative), then for 8 bits a colour table of biClrUsed entries (0 meaning
// 256, at most 256) in `bmiColors`; an index past the table's entries draws
// black. Rows are padded to a multiple of 4 bytes (DibStride). A positive
// biHeight stores the rows bottom-up, a negative one top-down. 24-bit pixels
// are the bytes blue, green, red.
//
// Source coordinates count scan lines in storage order: for a bottom-up
// bitmap scan line 0 is the bottom row of the picture, for a top-down one the
// top row. Either way the picture lands the right way up: the source
// rectangle's highest scan line (bottom-up) or lowest (top-down) is drawn at
// the destination's top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Bitmap.h"

// Stretch modes. Every mode stretches by nearest neighbour, dropping or
// repeating whole pixels; the others are accepted and remembered so that
// SetStretchBltMode behaves as callers expect. A new device context starts in
// BLACKONWHITE.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr std::uint32_t DIB_RGB_COLORS = 0;
constexpr std::uint32_t SRCCOPY = 0x00CC0020;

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
// Destroying it makes every device context of it fail from then on.
class WindowObject {
public:
    WindowObject();
    ~WindowObject();
    WindowObject(const WindowObject&) = delete;
    WindowObject& operator=(const WindowObject&) = delete;

    PixelSurface& Surface() { return surface_; }
    const PixelSurface& Surface() const { return surface_; }

    // Called after a drawing call changed pixels of the surface, with the
    // changed rectangle in window coordinates. The Qt panel uses it to put
    // drawing done outside a paint on screen at once.
    void SetSurfaceChanged(std::function<void(const RECT&)> callback) { changed_ = std::move(callback); }
    void NotifyChanged(const RECT& rect) const {
        if (changed_) changed_(rect);
    }

private:
    PixelSurface surface_;
    std::function<void(const RECT&)> changed_;
};

using HWND = WindowObject*;
struct DeviceContextTag;
using HDC = DeviceContextTag*;  // opaque; never dereferenced by callers

// A device context drawing into `window`'s surface; null for a null window.
HDC GetDC(HWND window);
// Gives `dc` back. Returns 1 when `dc` was a live context of `window`, else 0.
int ReleaseDC(HWND window, HDC dc);

// Region kinds GetClipBox reports.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;

// The rectangle of `dc`'s window that drawing can reach, in window
// coordinates: the part its surface stands for. Returns SIMPLEREGION, or
// NULLREGION when that part is empty; RGN_ERROR (0), with `rect` cleared, for a
// bad context or a null `rect`.
int GetClipBox(HDC dc, RECT* rect);

// Returns the previous mode, 0 on failure (bad context or unknown mode).
int SetStretchBltMode(HDC dc, int mode);

// Draws the w x h source rectangle starting at (srcX, srcY) of a DIB whose
// `bits` hold `scanLines` rows starting at scan line `startScan`, with its
// top-left corner at (x, y). Pixels whose scan line is not among those handed
// in, or that fall outside the bitmap or the surface, are left as they are.
// Returns the number of scan lines handed in (`scanLines`, at most the
// bitmap's height less `startScan`), 0 on failure.
int SetDIBitsToDevice(HDC dc, int x, int y, std::uint32_t w, std::uint32_t h, int srcX, int srcY,
                      std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage);

// Nearest-neighbour mapping along one axis of a stretched drawing: the offset
// into a source interval of `srcLength` pixels of the pixel under the centre
// of pixel `i` (0 <= i < destLength) of a destination interval of
// `destLength` pixels. Both lengths are at most 2^31.
std::int64_t StretchSourceOffset(std::int64_t i, std::int64_t srcLength, std::int64_t destLength);

// Draws the sw x sh source rectangle at (srcX, srcY) stretched to the dw x dh
// destination at (x, y), nearest neighbour (each destination pixel takes the
// source pixel under its centre). A negative width or height mirrors the
// picture along that axis; the rectangle then runs from x + dw to x (or the
// like). Returns the source height handed in (its magnitude), 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int dw, int dh, int srcX, int srcY, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop);
