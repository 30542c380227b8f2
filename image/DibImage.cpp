/*
 * Sets up and resizes the in-memory image: grey, red, green and blue planes of one byte per pixel,
 * a colour buffer, and the headers describing them. The constructor fills the header fields that
 * stay fixed, then Resize allocates and writes the size fields. Draw later reads the dimensions,
 * grey palette and buffers kept here.
 */
#include "DibImage.h"

#include <utility>

#include "BmpFormat.h"

namespace {

constexpr std::int32_t kInitialWidth = 1600;
constexpr std::int32_t kInitialHeight = 1200;
constexpr std::int32_t kInitialBitCount = 24;

void SetSizeFields(BITMAPINFOHEADER& header, std::int32_t width, std::int32_t height,
                   std::int64_t sizeImage) {
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<std::uint32_t>(sizeImage);
}

}  // namespace

DibImage::DibImage() {
    BITMAPINFOHEADER& base = baseInfo.bmiHeader;
    base.biSize = kInfoHeaderBytes;
    base.biPlanes = 1;
    base.biBitCount = 8;
    base.biCompression = BI_RGB;
    // The reserved byte carries the index too; it reaches saved files and the dump.
    GrayPalette(baseInfo.bmiColors);
    colorInfo = base;
    colorInfo.biBitCount = 24;
    // Copied once the palette is filled, so the grey header block carries it too.
    grayInfo = baseInfo;
    Resize(kInitialWidth, kInitialHeight, kInitialBitCount);
}

// Refused arguments return false before any member changes. Repeating the current size keeps the
// buffers and their pixels.
bool DibImage::Resize(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newBitCount) {
    if ((newBitCount != 8 && newBitCount != 24) || newWidth < 0 || newHeight < 0) return false;
    const std::int64_t pixelCount = std::int64_t{newWidth} * newHeight;
    const std::int64_t colorSize = pixelCount * (newBitCount / 8);
    if (colorSize > kMaxBufferBytes) return false;

    if (newWidth != width || newHeight != height || newBitCount != bitCount ||
        !grayBits.Valid()) {
        // Every new buffer is obtained before an old one is given up, so a
        // failed allocation leaves the previous image whole.
        const auto pixels = static_cast<std::size_t>(pixelCount);
        Buffer newGray(pixels);
        Buffer newRed(pixels);
        Buffer newGreen(pixels);
        Buffer newBlue(pixels);
        Buffer newColor(static_cast<std::size_t>(colorSize));
        grayBits = std::move(newGray);
        redPlane = std::move(newRed);
        greenPlane = std::move(newGreen);
        bluePlane = std::move(newBlue);
        colorBits = std::move(newColor);
    }

    SetSizeFields(baseInfo.bmiHeader, newWidth, newHeight, pixelCount);
    SetSizeFields(grayInfo.bmiHeader, newWidth, newHeight, pixelCount);
    // Sizes count packed rows: 5 x 3 pixels at 24 bits give 45 here and 15 in the two headers
    // above, not the padded 48.
    SetSizeFields(colorInfo, newWidth, newHeight, colorSize);
    width = newWidth;
    height = newHeight;
    bitCount = newBitCount;
    return true;
}

// bitCount picks the block, so Resize must run first; a later Resize overwrites the header's
// width, height and image size.
void DibImage::KeepFileHeader(const BITMAPINFOHEADER& header) {
    if (bitCount == 8) {
        grayInfo.bmiHeader = header;  // the palette after it stays the grey one
    } else {
        colorInfo = header;
    }
}

// Dimensions and headers stay; Resize tests the grey buffer's validity, not just the dimensions,
// before reusing buffers.
void DibImage::ReleaseBuffers() {
    grayBits = Buffer();
    colorBits = Buffer();
    redPlane = Buffer();
    greenPlane = Buffer();
    bluePlane = Buffer();
    drawStaging = Buffer();
    drawColumns.Release();
}
