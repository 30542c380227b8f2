// Drawing the store into a device context, and the pixel sum that follows
// every drawing.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "BmpFormat.h"
#include "DeviceContext.h"
#include "DibDraw.h"
#include "DibImage.h"
#include "PixelSum.h"

std::int32_t lastDrawResult = 0;
std::int32_t lastPixelSum = 0;

namespace {

// A half-open interval of window coordinates.
struct Interval {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool Empty() const { return begin >= end; }
    std::int64_t Length() const { return end - begin; }
};

// The destination interval of one axis, `start` and `length` as the drawing
// call takes them (a negative length runs from start + length to start and
// mirrors the picture).
struct DestAxis {
    std::int64_t start = 0;
    std::int64_t length = 0;
    bool mirrored = false;

    DestAxis(std::int64_t at, std::int64_t signedLength)
        : start(signedLength < 0 ? at + signedLength : at),
          length(signedLength < 0 ? -signedLength : signedLength),
          mirrored(signedLength < 0) {}

    Interval VisiblePart(std::int64_t clipBegin, std::int64_t clipEnd) const {
        return {std::max(start, clipBegin), std::min(start + length, clipEnd)};
    }

    // The source pixel, counted from the picture's left or top, that the
    // drawing call shows at coordinate `at` of a source of `srcLength` pixels.
    std::int64_t SourceAt(std::int64_t at, std::int64_t srcLength) const {
        const std::int64_t v = StretchSourceOffset(at - start, srcLength, length);
        return mirrored ? srcLength - 1 - v : v;
    }
};

// The source rows of a drawing reach the platform padded to 4 bytes, while
// the store keeps them packed. For such widths only the part of the picture
// that the device context shows is staged: a band of padded rows no larger
// than the visible rectangle, drawn where that rectangle lies. The drawing
// call then reports the band's scan lines; for the whole image it would have
// reported all `height` of them (both calls hand in every scan line), so a
// band drawn stands for that result, and a failed call for its failure.
class VisibleBand {
public:
    VisibleBand(const std::uint8_t* source, std::int32_t width, std::int32_t height, int bits,
                const BITMAPINFO& info, Buffer& staging)
        : source_(source),
          width_(width),
          height_(height),
          pixelBytes_(bits / 8),
          packed_(PackedRowBytes(width, bits)),
          bits_(bits),
          info_(info),
          staging_(staging) {}

    // The image at its own size with its top-left corner at (x, y).
    std::int32_t DrawOwnSize(HDC dc, std::int32_t x, std::int32_t y) {
        RECT clip;
        const int region = GetClipBox(dc, &clip);
        const Interval columns{std::max<std::int64_t>(x, clip.left),
                               std::min<std::int64_t>(std::int64_t{x} + width_, clip.right)};
        const Interval rows{std::max<std::int64_t>(y, clip.top),
                            std::min<std::int64_t>(std::int64_t{y} + height_, clip.bottom)};
        if (columns.Empty() || rows.Empty()) return NothingVisible(region);

        // Window row Y shows scan line height - 1 - (Y - y); the band holds
        // the visible scan lines bottom-up, as the image does.
        const std::int64_t firstColumn = columns.begin - x;
        const std::int64_t lowestScan = height_ - (rows.end - y);
        BITMAPINFO band = BandInfo(columns.Length(), rows.Length());
        std::uint8_t* to = Stage(columns.Length(), rows.Length());
        const std::int64_t stride = DibStride(columns.Length(), bits_);
        const auto rowBytes = static_cast<std::size_t>(columns.Length() * pixelBytes_);
        const std::uint8_t* from = source_ + lowestScan * packed_ + firstColumn * pixelBytes_;
        for (std::int64_t r = 0; r < rows.Length(); ++r) {
            std::memcpy(to, from, rowBytes);
            from += packed_;
            to += stride;
        }
        const auto w = static_cast<std::uint32_t>(columns.Length());
        const auto h = static_cast<std::uint32_t>(rows.Length());
        const int drawn = SetDIBitsToDevice(dc, static_cast<int>(columns.begin), static_cast<int>(rows.begin), w, h,
                                            0, 0, 0, h, staging_.Data(), &band, DIB_RGB_COLORS);
        return drawn > 0 ? height_ : drawn;
    }

    // The whole image stretched to destWidth x destHeight at (x, y): each
    // visible pixel takes the source pixel the drawing call would map to it,
    // and the band is drawn 1:1.
    std::int32_t DrawStretched(HDC dc, std::int32_t x, std::int32_t y, std::int32_t destWidth,
                               std::int32_t destHeight, std::vector<std::size_t>& columnOffsets) {
        RECT clip;
        const int region = GetClipBox(dc, &clip);
        const DestAxis ax(x, destWidth);
        const DestAxis ay(y, destHeight);
        const Interval columns = ax.VisiblePart(clip.left, clip.right);
        const Interval rows = ay.VisiblePart(clip.top, clip.bottom);
        if (width_ == 0 || height_ == 0 || columns.Empty() || rows.Empty()) return NothingVisible(region);

        columnOffsets.resize(static_cast<std::size_t>(columns.Length()));
        for (std::int64_t X = columns.begin; X < columns.end; ++X) {
            columnOffsets[static_cast<std::size_t>(X - columns.begin)] =
                static_cast<std::size_t>(ax.SourceAt(X, width_) * pixelBytes_);
        }
        BITMAPINFO band = BandInfo(columns.Length(), rows.Length());
        std::uint8_t* staged = Stage(columns.Length(), rows.Length());
        const std::int64_t stride = DibStride(columns.Length(), bits_);
        for (std::int64_t Y = rows.begin; Y < rows.end; ++Y) {
            const std::int64_t scan = height_ - 1 - ay.SourceAt(Y, height_);
            const std::uint8_t* from = source_ + scan * packed_;
            std::uint8_t* to = staged + (rows.end - 1 - Y) * stride;
            if (pixelBytes_ == 1) {
                for (const std::size_t offset : columnOffsets) *to++ = from[offset];
            } else {
                for (const std::size_t offset : columnOffsets) {
                    std::memcpy(to, from + offset, 3);
                    to += 3;
                }
            }
        }
        const auto w = static_cast<int>(columns.Length());
        const auto h = static_cast<int>(rows.Length());
        const int drawn = StretchDIBits(dc, static_cast<int>(columns.begin), static_cast<int>(rows.begin), w, h, 0,
                                        0, w, h, staged, &band, DIB_RGB_COLORS, SRCCOPY);
        return drawn > 0 ? height_ : drawn;
    }

private:
    // Nothing of the image is visible: a live device context would have
    // taken the whole image and reported its scan lines, a bad one fails.
    std::int32_t NothingVisible(int region) const { return region == RGN_ERROR ? 0 : height_; }

    BITMAPINFO BandInfo(std::int64_t w, std::int64_t h) const {
        BITMAPINFO band = info_;
        band.bmiHeader = PaddedRowsHeader(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), bits_);
        return band;
    }

    // Room for h padded rows of w pixels; kept between drawings so that a
    // paint allocates nothing once the largest visible area has been seen.
    std::uint8_t* Stage(std::int64_t w, std::int64_t h) {
        const auto bytes = static_cast<std::size_t>(DibStride(w, bits_) * h);
        if (staging_.Size() < bytes) staging_ = Buffer(bytes);
        return staging_.Data();
    }

    const std::uint8_t* source_;
    std::int32_t width_;
    std::int32_t height_;
    int pixelBytes_;
    std::int64_t packed_;
    int bits_;
    const BITMAPINFO& info_;
    Buffer& staging_;
};

}  // namespace

std::int32_t DibImage::Draw(HDC dc, std::int32_t x, std::int32_t y, std::int32_t destWidth,
                            std::int32_t destHeight) {
    if (!HasGrayBuffer()) return -1;
    SetStretchBltMode(dc, COLORONCOLOR);

    // Draw from a header that describes the buffer exactly, whatever a loaded
    // file left in the store's block (its biSize, a negative height for rows
    // stored top-down, biClrUsed, biSizeImage, compression): the buffers are
    // always packed bottom-up rows, handed on with padded rows. The block
    // itself stays as read, for the header dump.
    // The grey buffer for an 8-bit image, the colour buffer for a 24-bit one.
    const int bits = bitCount;
    BITMAPINFO info;
    info.bmiHeader = PaddedRowsHeader(width, height, bits);
    if (bits == 8) std::memcpy(info.bmiColors, grayInfo.bmiColors, sizeof info.bmiColors);

    const Buffer& source = DrawnBuffer();
    const std::int64_t packed = PackedRowBytes(width, bits);
    const std::int64_t imageBytes = packed * height;
    // A buffer smaller than its description is never handed on: the drawing
    // call then fails on the null pointer instead of reading past it.
    const std::uint8_t* bitsIn =
        source.Valid() && static_cast<std::int64_t>(source.Size()) >= imageBytes ? source.Data() : nullptr;
    const bool ownSize = destWidth == width && destHeight == height;

    std::int32_t result = 0;
    if (bitsIn != nullptr && packed != DibStride(width, bits)) {
        VisibleBand band(bitsIn, width, height, bits, info, drawStaging);
        result = ownSize ? band.DrawOwnSize(dc, x, y) : band.DrawStretched(dc, x, y, destWidth, destHeight, drawColumns);
    } else if (ownSize) {
        result = SetDIBitsToDevice(dc, x, y, static_cast<std::uint32_t>(destWidth),
                                   static_cast<std::uint32_t>(destHeight), 0, 0, 0,
                                   static_cast<std::uint32_t>(height), bitsIn, &info, DIB_RGB_COLORS);
    } else {
        result = StretchDIBits(dc, x, y, destWidth, destHeight, 0, 0, width, height, bitsIn, &info,
                               DIB_RGB_COLORS, SRCCOPY);
    }

    // The image's own bytes, no padding: every byte of the drawn buffer. Only
    // its written part can add anything; the rest is zero and is not read.
    const std::span<const std::uint8_t> written = source.WrittenPart();
    const std::size_t sumEnd = std::min(static_cast<std::size_t>(imageBytes), source.WrittenEnd());
    const std::uint64_t sum =
        sumEnd > source.WrittenBegin() ? SumBytes(written.data(), sumEnd - source.WrittenBegin()) : 0;

    lastPixelSum = WrapToInt32(sum);
    lastDrawResult = result;
    return result;
}
