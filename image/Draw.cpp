// Drawing the store into a device context, and the pixel sum that follows
// every drawing.
#include <algorithm>
#include <cstring>
#include <limits>

#include "BmpFormat.h"
#include "DibImage.h"
#include "PixelSum.h"

std::int32_t lastDrawResult = 0;
std::int32_t lastPixelSum = 0;

namespace {

// Bits per pixel of the buffer that is drawn: the grey buffer for an 8-bit
// image, the colour buffer otherwise.
int DrawnBitCount(std::int32_t bitCount) { return bitCount == 8 ? 8 : 24; }

}  // namespace

const std::uint8_t* DibImage::DrawableBits() {
    const int bits = DrawnBitCount(bitCount);
    const Buffer& source = bits == 8 ? grayBits : colorBits;
    const std::int64_t packed = PackedRowBytes(width, bits);
    const std::int64_t stride = DibStride(width, bits);
    // A buffer smaller than its description is never handed on: the drawing
    // call then fails on the null pointer instead of reading past it.
    if (!source.Valid() || static_cast<std::int64_t>(source.Size()) < packed * height) return nullptr;
    if (packed == stride) return source.Data();

    if (!drawStaging.Valid() || static_cast<std::int64_t>(drawStaging.Size()) < stride * height) return nullptr;
    // Rows are padded to a multiple of 4 bytes; the padding bytes stay as
    // Resize left them (zero), the drawing never shows them.
    const std::uint8_t* from = source.Data();
    std::uint8_t* to = drawStaging.Data();
    const auto rowBytes = static_cast<std::size_t>(packed);
    for (std::int32_t row = 0; row < height; ++row) {
        std::memcpy(to, from, rowBytes);
        from += packed;
        to += stride;
    }
    return drawStaging.Data();
}

std::int32_t DibImage::Draw(HDC dc, std::int32_t x, std::int32_t y, std::int32_t destWidth,
                            std::int32_t destHeight) {
    if (!HasGrayBuffer()) return -1;
    SetStretchBltMode(dc, COLORONCOLOR);

    // Draw from a header that describes the buffer exactly, whatever a loaded
    // file left in the store's block (its biSize, a negative height for rows
    // stored top-down, biClrUsed, biSizeImage, compression): the buffers are
    // always packed bottom-up rows, handed on with padded rows. The block
    // itself stays as read, for the header dump.
    const int bits = DrawnBitCount(bitCount);
    BITMAPINFO info;
    info.bmiHeader = PaddedRowsHeader(width, height, bits);
    if (bits == 8) std::memcpy(info.bmiColors, grayInfo.bmiColors, sizeof info.bmiColors);

    const std::uint8_t* drawn = DrawableBits();
    std::int32_t result = 0;
    if (destWidth == width && destHeight == height) {
        result = SetDIBitsToDevice(dc, x, y, static_cast<std::uint32_t>(destWidth),
                                   static_cast<std::uint32_t>(destHeight), 0, 0, 0,
                                   static_cast<std::uint32_t>(height), drawn, &info, DIB_RGB_COLORS);
    } else {
        result = StretchDIBits(dc, x, y, destWidth, destHeight, 0, 0, width, height, drawn, &info,
                               DIB_RGB_COLORS, SRCCOPY);
    }

    // The image's own bytes, no padding: every byte of the drawn buffer.
    const Buffer& summed = bits == 8 ? grayBits : colorBits;
    const auto imageBytes = static_cast<std::size_t>(PackedRowBytes(width, bits) * height);
    const std::uint64_t sum = SumBytes(summed.Data(), std::min(imageBytes, summed.Size()));

    lastPixelSum = WrapToInt32(sum);
    lastDrawResult = result;
    return result;
}
