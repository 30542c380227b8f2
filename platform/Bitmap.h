// Device-independent bitmap structures, laid out as the BMP format and the
// drawing calls use them. In memory they are plain structs (no padding: every
// field sits on its natural alignment); files are never read by casting bytes
// to these types - see image/ByteReader.h for the bounded field-by-field reader.
#pragma once

#include <cstdint>

struct BITMAPFILEHEADER {
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint16_t bfReserved1 = 0;
    std::uint16_t bfReserved2 = 0;
    std::uint32_t bfOffBits = 0;
};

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

constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kCoreHeaderBytes = 12;  // OS/2 header
constexpr std::uint32_t BI_RGB = 0;

// Bytes in one stored row of a device-independent bitmap: rows are padded to a
// multiple of 4 bytes. The one place the stride rule is written down; the
// reader, the writer and the drawing layer all use it.
constexpr std::int64_t DibStride(std::int64_t width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

// Bytes in one packed row (no padding), as the image store keeps its buffers.
constexpr std::int64_t PackedRowBytes(std::int64_t width, int bitCount) {
    return width * (bitCount / 8);
}
