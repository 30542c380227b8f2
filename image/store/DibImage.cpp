#include "store/DibImage.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "format/BmpFormat.h"
#include "pixels/PixelConvert.h"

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
    grayInfo = baseInfo;
    Resize(kInitialWidth, kInitialHeight, kInitialBitCount);
}

bool DibImage::Resize(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newBitCount) {
    if ((newBitCount != 8 && newBitCount != 24) || newWidth < 0 || newHeight < 0) return false;
    const std::int64_t pixelCount = std::int64_t{newWidth} * newHeight;
    const std::int64_t colorSize = pixelCount * (newBitCount / 8);
    if (colorSize > kMaxBufferBytes) return false;
    // Every read of an image resizes first: the kept pixel sum is forgotten
    // here for all of them.
    keptSum.reset();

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
        SetPending(false);  // all zero, and so is the grey image of zero pixels
        NewBuffers();
        hasFileColors = false;  // a new image, which came with no table
    }

    SetSizeFields(baseInfo.bmiHeader, newWidth, newHeight, pixelCount);
    SetSizeFields(grayInfo.bmiHeader, newWidth, newHeight, pixelCount);
    SetSizeFields(colorInfo, newWidth, newHeight, colorSize);
    width = newWidth;
    height = newHeight;
    bitCount = newBitCount;
    return true;
}

void DibImage::KeepFileHeader(const BITMAPINFOHEADER& header) {
    if (bitCount == 8) {
        grayInfo.bmiHeader = header;  // the palette after it stays the grey one
    } else {
        colorInfo = header;
    }
}

void DibImage::Derive(bool gray, bool planes) const {
    gray = gray && grayPending;
    planes = planes && planesPending;
    if (!gray && !planes) return;
    // Outside the colour buffer's written part every byte is zero, and so are
    // the grey value and components made from it: only that part is read and
    // only the pixels it touches are written, so no page that was never
    // written is read (see Buffer).
    const std::size_t begin = std::min(colorBits.WrittenBegin(), colorBits.Size() / 3 * 3);
    const std::size_t end = std::min(colorBits.WrittenEnd(), colorBits.Size() / 3 * 3);
    if (end > begin) {
        const std::uint8_t* const color = colorBits.Data();
        // Pixels p to p + n - 1, their bytes at `bgr`.
        const auto make = [&](const std::uint8_t* bgr, std::size_t p, std::size_t n) {
            if (gray && planes) {
                SplitBgr(bgr, n, grayBits.Data() + p, redPlane.Data() + p, greenPlane.Data() + p,
                         bluePlane.Data() + p);
            } else if (gray) {
                BgrToGray(bgr, n, grayBits.Data() + p);
            } else {
                // The grey image is made already (and may have been written
                // since): the split's grey goes to scratch.
                std::array<std::uint8_t, 4096> scratch;
                for (std::size_t k = 0; k < n; k += scratch.size()) {
                    const std::size_t m = std::min(scratch.size(), n - k);
                    SplitBgr(bgr + 3 * k, m, scratch.data(), redPlane.Data() + p + k, greenPlane.Data() + p + k,
                             bluePlane.Data() + p + k);
                }
            }
        };
        // A pixel the written part starts or ends inside is made from a copy
        // of its written bytes, zeros for the rest.
        const auto edge = [&](std::size_t p) {
            std::array<std::uint8_t, 3> bgr{};
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t at = 3 * p + i;
                if (at >= begin && at < end) bgr[i] = color[at];
            }
            make(bgr.data(), p, 1);
        };
        std::size_t first = begin / 3;
        std::size_t last = (end + 2) / 3;  // one past the last pixel touched
        if (begin % 3 != 0) edge(first++);
        if (end % 3 != 0 && last > first) edge(--last);
        if (last > first) make(color + 3 * first, first, last - first);
        for (Buffer* made : {gray ? &grayBits : nullptr, planes ? &redPlane : nullptr, planes ? &greenPlane : nullptr,
                             planes ? &bluePlane : nullptr}) {
            if (made != nullptr) made->MarkWritten(begin / 3, (end + 2) / 3);
        }
    }
    if (gray) grayPending = false;
    if (planes) planesPending = false;
}

void DibImage::ReleaseBuffers() {
    SetPending(false);
    hasFileColors = false;
    NewBuffers();
    grayBits = Buffer();
    colorBits = Buffer();
    redPlane = Buffer();
    greenPlane = Buffer();
    bluePlane = Buffer();
    drawStaging = Buffer();
    drawColumns.Release();
    decodeSpare = Buffer();
}

void DibImage::TakeImage(DibImage& from) {
    if (&from == this) return;
    width = from.width;
    height = from.height;
    bitCount = from.bitCount;
    rowsInFile = from.rowsInFile;
    grayInfo = from.grayInfo;
    colorInfo = from.colorInfo;
    baseInfo = from.baseInfo;
    grayBits = std::move(from.grayBits);
    colorBits = std::move(from.colorBits);
    redPlane = std::move(from.redPlane);
    greenPlane = std::move(from.greenPlane);
    bluePlane = std::move(from.bluePlane);
    grayPending = from.grayPending;
    planesPending = from.planesPending;
    std::copy(std::begin(from.fileColors), std::end(from.fileColors), std::begin(fileColors));
    fileColorCount = from.fileColorCount;
    hasFileColors = from.hasFileColors;
    // Spans `from` handed out point into these buffers now.
    keptSum = from.keptSum;
    sumKeepable = from.sumKeepable;
    from.ReleaseBuffers();
}
