// Drawing device-independent bitmaps into a device context's window surface.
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

#include "Bitmap.h"
#include "ColumnMap.h"
#include "DeviceContext.h"

constexpr std::uint32_t DIB_RGB_COLORS = 0;
constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// Nearest-neighbour mapping along one axis of a stretched drawing: the offset
// into a source interval of `srcLength` pixels of the pixel under the centre
// of pixel `i` (0 <= i < destLength) of a destination interval of
// `destLength` pixels. Both lengths are at most 2^31.
std::int64_t StretchSourceOffset(std::int64_t i, std::int64_t srcLength, std::int64_t destLength);

// One axis of a drawing: the destination interval in window coordinates and
// the source interval, each as a start and a non-negative length (a negative
// length given to the constructor runs from start + length to start), and
// whether the picture runs backwards along it. The drawing calls walk their
// rows and columns with it; so does anyone who must know which source pixel
// a drawing shows at a window coordinate.
struct StretchAxis {
    std::int64_t destStart = 0;
    std::int64_t destLength = 0;
    std::int64_t srcStart = 0;
    std::int64_t srcLength = 0;
    bool mirrored = false;

    StretchAxis(std::int64_t dest, std::int64_t destLen, std::int64_t src, std::int64_t srcLen)
        : destStart(destLen < 0 ? dest + destLen : dest),
          destLength(destLen < 0 ? -destLen : destLen),
          srcStart(srcLen < 0 ? src + srcLen : src),
          srcLength(srcLen < 0 ? -srcLen : srcLen),
          mirrored((destLen < 0) != (srcLen < 0)) {}

    bool Identity() const { return srcLength == destLength && !mirrored; }

    // Offset into the source interval of the pixel under the centre of
    // destination pixel `i` (0 <= i < destLength).
    std::int64_t SourceOffset(std::int64_t i) const {
        const std::int64_t v = StretchSourceOffset(i, srcLength, destLength);
        return mirrored ? srcLength - 1 - v : v;
    }
    // The source pixel shown at window coordinate `at` of the destination.
    std::int64_t SourceAt(std::int64_t at) const { return srcStart + SourceOffset(at - destStart); }
    // The part [begin, end) of the destination inside [clipBegin, clipEnd);
    // empty when end <= begin.
    std::int64_t VisibleBegin(std::int64_t clipBegin) const { return destStart > clipBegin ? destStart : clipBegin; }
    std::int64_t VisibleEnd(std::int64_t clipEnd) const {
        return destStart + destLength < clipEnd ? destStart + destLength : clipEnd;
    }
};

// Draws the w x h source rectangle starting at (srcX, srcY) of a DIB whose
// `bits` hold `scanLines` rows starting at scan line `startScan`, with its
// top-left corner at (x, y). Pixels whose scan line is not among those handed
// in, or that fall outside the bitmap or the surface, are left as they are.
// Returns the number of scan lines handed in (`scanLines`, at most the
// bitmap's height less `startScan`), 0 on failure.
int SetDIBitsToDevice(HDC dc, int x, int y, std::uint32_t w, std::uint32_t h, int srcX, int srcY,
                      std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage);

// Draws the sw x sh source rectangle at (srcX, srcY) stretched to the dw x dh
// destination at (x, y), nearest neighbour (each destination pixel takes the
// source pixel under its centre). A negative width or height mirrors the
// picture along that axis; the rectangle then runs from x + dw to x (or the
// like). Returns the source height handed in (its magnitude), 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int dw, int dh, int srcX, int srcY, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop);
