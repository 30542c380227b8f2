// The BMP file format: the file header, the signature, the header sizes, and
// each header's read next to its write. Fields are read and written one by
// one, little-endian, never by casting bytes to a struct.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "Bitmap.h"
#include "format/ByteReader.h"

struct BITMAPFILEHEADER {
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint16_t bfReserved1 = 0;
    std::uint16_t bfReserved2 = 0;
    std::uint32_t bfOffBits = 0;  // file offset of the first pixel row
};

constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;  // the OS/2 info header

// The largest single buffer the store will hold, in bytes: the most pixel
// bytes a file may declare.
constexpr std::int64_t kMaxBufferBytes = 2147483647;

inline BITMAPFILEHEADER ReadFileHeader(ByteReader& in) {
    BITMAPFILEHEADER h;
    h.bfType = in.U16();
    h.bfSize = in.U32();
    h.bfReserved1 = in.U16();
    h.bfReserved2 = in.U16();
    h.bfOffBits = in.U32();
    return h;
}

inline void PutFileHeader(ByteWriter& out, const BITMAPFILEHEADER& h) {
    out.U16(h.bfType);
    out.U32(h.bfSize);
    out.U16(h.bfReserved1);
    out.U16(h.bfReserved2);
    out.U32(h.bfOffBits);
}

// Reads the fields that follow biSize in the 40-byte form of an info header
// (longer headers begin with the same fields). A reader that runs out gives
// 0 for the fields it cannot hold, which is what the format says an absent
// field of a short OS/2 2.x header means.
inline void ReadInfoFields(ByteReader& in, BITMAPINFOHEADER& h) {
    h.biWidth = in.I32();
    h.biHeight = in.I32();
    h.biPlanes = in.U16();
    h.biBitCount = in.U16();
    h.biCompression = in.U32();
    h.biSizeImage = in.U32();
    h.biXPelsPerMeter = in.I32();
    h.biYPelsPerMeter = in.I32();
    h.biClrUsed = in.U32();
    h.biClrImportant = in.U32();
}

// Reads an info header: biSize, then the 40-byte form's fields when biSize is
// 40 or more (longer headers begin with the same fields), or the 12-byte OS/2
// form's 16-bit width, height, planes and bit count. For any other biSize only
// biSize is read.
inline BITMAPINFOHEADER ReadInfoHeader(ByteReader& in) {
    BITMAPINFOHEADER h;
    h.biSize = in.U32();
    if (h.biSize == kCoreHeaderBytes) {
        h.biWidth = in.U16();
        h.biHeight = in.U16();
        h.biPlanes = in.U16();
        h.biBitCount = in.U16();
    } else if (h.biSize >= kInfoHeaderBytes) {
        ReadInfoFields(in, h);
    }
    return h;
}

// Writes the 40-byte form.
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

// The 256 entries as stored: blue, green, red, reserved. The window never
// reads a file's colour table: an 8-bit image is always shown with the grey
// palette.
inline void PutPalette(ByteWriter& out, const RGBQUAD (&colors)[256]) {
    for (const RGBQUAD& c : colors) {
        const std::uint8_t entry[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved};
        out.Bytes(entry, sizeof entry);
    }
}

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

// The size of such a file fits a BMP file's 32-bit size field.
inline bool FitsBmpSize(std::int32_t width, std::int32_t height, int bits);

// The bytes before the rows of a file of bottom-up rows padded to 4 bytes:
// the file header, the 40-byte info header and, for 8 bits, a 256-entry table.
constexpr std::size_t kPaddedHeadBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr std::size_t kPaletteBytes = 256 * sizeof(RGBQUAD);

// The size of a file of `height` rows of `width` pixels at `bits` bits
// padded to 4 bytes, with its headers and table.
inline std::uint64_t PaddedFileBytes(std::int32_t width, std::int32_t height, int bits) {
    const auto image = static_cast<std::uint64_t>(DibStride(width, bits)) * static_cast<std::uint64_t>(height);
    return kPaddedHeadBytes + (bits == 8 ? kPaletteBytes : 0) + image;
}

inline bool FitsBmpSize(std::int32_t width, std::int32_t height, int bits) {
    return PaddedFileBytes(width, height, bits) <= std::numeric_limits<std::uint32_t>::max();
}

// The grey palette: entry i is (i, i, i), and the reserved byte carries the
// index too, as the store has always saved it.
inline void GrayPalette(RGBQUAD (&palette)[256]) {
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        palette[i] = RGBQUAD{level, level, level, level};
    }
}

// Whether `table` is the grey ramp of `depth` bits: its first 2^depth
// entries are the evenly spaced grey levels i × 255 / (2^depth − 1) in blue,
// green and red (the reserved bytes aside); at 8 bits, entry i is i. An
// 8-bit file with such a table is saved and converted with the grey palette;
// a PNG file holds such a table as a grey image of that depth.
inline bool IsGrayRamp(const RGBQUAD (&table)[256], int depth = 8) {
    const int last = (1 << depth) - 1;
    for (int i = 0; i <= last; ++i) {
        const int level = i * 255 / last;
        const RGBQUAD& c = table[i];
        if (c.rgbBlue != level || c.rgbGreen != level || c.rgbRed != level) return false;
    }
    return true;
}

// The grey level of a colour: the floor of the mean (b + g + r) / 3.
inline std::uint8_t GrayMean(const RGBQUAD& c) {
    return static_cast<std::uint8_t>((unsigned{c.rgbBlue} + c.rgbGreen + c.rgbRed) / 3);
}

// Writes the headers (and, for 8 bits, `palette`) of such a file; only the
// resolution comes from the caller. `out` must have room for
// kPaddedHeadBytes + kPaletteBytes; the file must fit a 32-bit size.
inline void PutPaddedHead(ByteWriter& out, std::int32_t width, std::int32_t height, int bits,
                          std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter, const RGBQUAD (&palette)[256]) {
    BITMAPINFOHEADER info = PaddedRowsHeader(width, height, bits);
    info.biXPelsPerMeter = xPelsPerMeter;
    info.biYPelsPerMeter = yPelsPerMeter;
    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = kBmpSignature;
    fileHeader.bfSize = static_cast<std::uint32_t>(PaddedFileBytes(width, height, bits));
    fileHeader.bfOffBits = static_cast<std::uint32_t>(kPaddedHeadBytes + (bits == 8 ? kPaletteBytes : 0));
    PutFileHeader(out, fileHeader);
    PutInfoHeader(out, info);
    if (bits == 8) PutPalette(out, palette);
}
