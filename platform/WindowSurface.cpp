#include "WindowSurface.h"

#include <algorithm>

#include "DeviceContext.h"

void PixelSurface::Reset(int width, int height, int originX, int originY) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    originX_ = originX;
    originY_ = originY;
    // resize() never gives memory back, so shrinking keeps the allocation.
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
}

void PixelSurface::Fill(std::uint32_t rgb) { std::fill(pixels_.begin(), pixels_.end(), rgb); }

// The registry of device contexts knows every live window, so that a context
// of a destroyed window fails instead of reaching freed memory.
WindowObject::WindowObject() { RegisterWindow(this); }

WindowObject::~WindowObject() { UnregisterWindow(this); }
