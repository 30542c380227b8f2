// Serialising the bitmap structures field by field, little-endian.
#pragma once

#include <algorithm>
#include <limits>

#include "Bitmap.h"
#include "ByteReader.h"

// An info header that describes exactly `height` bottom-up rows of `width`
// pixels at `bits` bits, padded to 4 bytes, uncompressed, with a full
// 256-entry table for 8 bits. Resolution fields are left 0.
inline BITMAPINFOHEADER PaddedRowsHeader(std::int32_t width, std::int32_t height, int bits) {
    BITMAPINFOHEADER h;
    h.biSize = kInfoHeaderBytes;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<std::uint32_t>(std::min<std::int64_t>(
        DibStride(width, bits) * height, std::numeric_limits<std::uint32_t>::max()));
    h.biClrUsed = bits == 8 ? 256 : 0;
    return h;
}

inline void PutInfoHeader(ByteWriter& out, const BITMAPINFOHEADER& h) {
    out.U32(h.biSize);
    out.I32(h.biWidth);
    out.I32(h.biHeight);
    out.U16(h.biPlanes);
    out.U16(h.biBitCount);
    out.U32(h.biCompression);
    out.U32(h.biSizeImage);
    out.I32(h.biXPelsPerMeter);
    out.I32(h.biYPelsPerMeter);
    out.U32(h.biClrUsed);
    out.U32(h.biClrImportant);
}

// The 256 entries as stored: blue, green, red, reserved.
inline void PutPalette(ByteWriter& out, const RGBQUAD (&colors)[256]) {
    for (const RGBQUAD& c : colors) {
        const std::uint8_t entry[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved};
        out.Bytes(entry, sizeof entry);
    }
}
