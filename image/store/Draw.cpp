// Drawing the store into a device context, and the pixel sum that follows
// every drawing.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "format/BmpFormat.h"
#include "DeviceContext.h"
#include "DibDraw.h"
#include "store/DibImage.h"
#include "pixels/PixelSum.h"

std::int32_t lastDrawResult = 0;
std::int32_t lastPixelSum = 0;

namespace {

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
        const StretchAxis ax(x, width_, 0, width_);
        const StretchAxis ay(y, height_, 0, height_);
        const std::int64_t x0 = ax.VisibleBegin(clip.left), x1 = ax.VisibleEnd(clip.right);
        const std::int64_t y0 = ay.VisibleBegin(clip.top), y1 = ay.VisibleEnd(clip.bottom);
        if (x0 >= x1 || y0 >= y1) return NothingVisible(region);

        // Window row Y shows scan line height - 1 - (Y - y); the band holds
        // the visible scan lines bottom-up, as the image does.
        const std::int64_t lowestScan = height_ - (y1 - y);
        BITMAPINFO band = BandInfo(x1 - x0, y1 - y0);
        std::uint8_t* to = Stage(x1 - x0, y1 - y0);
        const std::int64_t stride = DibStride(x1 - x0, bits_);
        const auto rowBytes = static_cast<std::size_t>((x1 - x0) * pixelBytes_);
        const std::uint8_t* from = source_ + lowestScan * packed_ + ax.SourceAt(x0) * pixelBytes_;
        for (std::int64_t r = y0; r < y1; ++r) {
            std::memcpy(to, from, rowBytes);
            from += packed_;
            to += stride;
        }
        const auto w = static_cast<std::uint32_t>(x1 - x0);
        const auto h = static_cast<std::uint32_t>(y1 - y0);
        const int drawn = SetDIBitsToDevice(dc, static_cast<int>(x0), static_cast<int>(y0), w, h, 0, 0, 0, h,
                                            staging_.Data(), &band, DIB_RGB_COLORS);
        return drawn > 0 ? height_ : drawn;
    }

    // The whole image stretched to destWidth x destHeight at (x, y): each
    // visible pixel takes the source pixel the drawing call would map to it
    // (the drawing layer's own axis and column mapping), and the band is
    // drawn 1:1.
    std::int32_t DrawStretched(HDC dc, std::int32_t x, std::int32_t y, std::int32_t destWidth,
                               std::int32_t destHeight, ColumnMap& columns) {
        RECT clip;
        const int region = GetClipBox(dc, &clip);
        const StretchAxis ax(x, destWidth, 0, width_);
        const StretchAxis ay(y, destHeight, 0, height_);
        const std::int64_t x0 = ax.VisibleBegin(clip.left), x1 = ax.VisibleEnd(clip.right);
        const std::int64_t y0 = ay.VisibleBegin(clip.top), y1 = ay.VisibleEnd(clip.bottom);
        if (width_ == 0 || height_ == 0 || x0 >= x1 || y0 >= y1) return NothingVisible(region);

        // The source is the whole image, so every visible column maps inside it.
        columns.Map(ax, x0, x1, width_, pixelBytes_);
        const std::span<const std::size_t> columnOffsets = columns.Offsets();
        BITMAPINFO band = BandInfo(x1 - x0, y1 - y0);
        std::uint8_t* staged = Stage(x1 - x0, y1 - y0);
        const std::int64_t stride = DibStride(x1 - x0, bits_);
        for (std::int64_t Y = y0; Y < y1; ++Y) {
            const std::int64_t scan = height_ - 1 - ay.SourceAt(Y);
            const std::uint8_t* from = source_ + scan * packed_;
            std::uint8_t* to = staged + (y1 - 1 - Y) * stride;
            if (pixelBytes_ == 1) {
                for (const std::size_t offset : columnOffsets) *to++ = from[offset];
            } else {
                for (const std::size_t offset : columnOffsets) {
                    std::memcpy(to, from + offset, 3);
                    to += 3;
                }
            }
        }
        const auto w = static_cast<int>(x1 - x0);
        const auto h = static_cast<int>(y1 - y0);
        const int drawn = StretchDIBits(dc, static_cast<int>(x0), static_cast<int>(y0), w, h, 0, 0, w, h, staged,
                                        &band, DIB_RGB_COLORS, SRCCOPY);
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
    if (bits == 8) {
        const bool own = drawOwnColours && hasFileColors;
        std::memcpy(info.bmiColors, own ? fileColors : grayInfo.bmiColors, sizeof info.bmiColors);
    }

    const Buffer& source = DrawnBuffer();
    const std::int64_t packed = PackedRowBytes(width, bits);
    const std::int64_t imageBytes = packed * height;
    // A buffer smaller than its description is never handed on: the drawing
    // call then fails on the null pointer instead of reading past it.
    const std::uint8_t* bitsIn =
        source.Valid() && static_cast<std::int64_t>(source.Size()) >= imageBytes ? source.Data() : nullptr;
    const bool ownSize = destWidth == width && destHeight == height;

    std::int32_t result = 0;
    if (bitsIn != nullptr && source.WrittenEnd() <= source.WrittenBegin() && width > 0 && height > 0) {
        // Nothing was written: every pixel is zero. One zero pixel stretched
        // over the destination draws the same, and no page of the buffer is
        // read (a read may commit memory, see Buffer). The call reports the
        // one scan line it was given; the image's call would have reported
        // all of them.
        static constexpr std::uint8_t kZeroPixel[4]{};
        BITMAPINFO one = info;
        one.bmiHeader = PaddedRowsHeader(1, 1, bits);
        const int drawn = StretchDIBits(dc, x, y, destWidth, destHeight, 0, 0, 1, 1, kZeroPixel, &one,
                                        DIB_RGB_COLORS, SRCCOPY);
        result = drawn > 0 ? height : drawn;
    } else if (bitsIn != nullptr && packed != DibStride(width, bits)) {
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
    // The sum of the last drawing holds while the pixels are unchanged.
    std::uint64_t sum = 0;
    if (keptSum) {
        sum = *keptSum;
    } else {
        const std::span<const std::uint8_t> written = source.WrittenPart();
        const std::size_t sumEnd = std::min(static_cast<std::size_t>(imageBytes), source.WrittenEnd());
        sum = sumEnd > source.WrittenBegin() ? SumBytes(written.data(), sumEnd - source.WrittenBegin()) : 0;
        if (sumKeepable) keptSum = sum;
    }

    lastPixelSum = WrapToInt32(sum);
    lastDrawResult = result;
    return result;
}
