// Device-independent bitmap structures as the drawing calls take them: an
// info header, colour entries, and the two together. They are plain structs
// with no padding (every field sits on its natural alignment). The BMP file
// format - the file header and how headers are read and written - lives in
// image/format/BmpFormat.h.
#pragma once

#include <cstdint>

struct BITMAPINFOHEADER {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct RGBQUAD {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
};

// A header followed by room for a full 8-bit colour table. Callers that draw a
// 24-bit bitmap leave the table unused.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

static_assert(sizeof(BITMAPINFOHEADER) == 40, "info header must be 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "colour entry must be 4 bytes");
static_assert(sizeof(BITMAPINFO) == 1064, "info block must be 1064 bytes");

// biSize of the info header above; drawing takes any header at least this long.
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t BI_RGB = 0;  // uncompressed rows

// Bytes in one stored row of a device-independent bitmap: rows are padded to a
// multiple of 4 bytes. The one place the stride rule is written down; the
// reader, the writer and the drawing layer all use it.
constexpr std::int64_t DibStride(std::int64_t width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

// Bytes in one packed row (no padding), as the image store keeps its buffers;
// below 8 bits, the bytes the row's pixels take up, the last one partly.
constexpr std::int64_t PackedRowBytes(std::int64_t width, int bitCount) {
    return (width * bitCount + 7) / 8;
}
