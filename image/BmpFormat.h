// Serialising the bitmap structures field by field, little-endian.
#pragma once

#include "Bitmap.h"
#include "ByteReader.h"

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
