/*
 * Gives drawing tests a surface filled with one marker colour and a device context on it, logs the
 * changes reported while they draw, then compares the result with an expected picture.
 */
#include "Canvas.h"

#include <sstream>

Canvas::Canvas(int width, int height, int originX, int originY) {
    window_.Surface().Reset(width, height, originX, originY);
    window_.Surface().Fill(kUntouched);
    // The callback captures this object's address, so the canvas can't be copied. Being set after
    // the fill, it records only later changes.
    window_.SetSurfaceChanged([this](const RECT& r) { changes_.push_back(r); });
    dc_ = GetDC(&window_);
}

Canvas::~Canvas() { ReleaseDC(&window_, dc_); }

std::string Canvas::PixelMismatches(const Expected& expected) const {
    const PixelSurface& s = Surface();
    int mismatches = 0;
    std::ostringstream first;
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            // Expectations use window coordinates: with an origin of 10, surface column 0 is asked
            // for as X = 10.
            const int X = x + s.OriginX();
            const int Y = y + s.OriginY();
            const std::uint32_t wanted = expected(X, Y).value_or(kUntouched);
            if (s.Pixel(x, y) != wanted) {
                if (mismatches < 5) {
                    first << " (" << X << "," << Y << "): got 0x" << std::hex << s.Pixel(x, y) << " want 0x"
                          << wanted << std::dec;
                }
                ++mismatches;
            }
        }
    }
    if (mismatches == 0) return {};
    return std::to_string(mismatches) + " mismatches, the first:" + first.str();
}
