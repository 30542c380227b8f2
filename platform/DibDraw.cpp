#include "DibDraw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// What a checked header says about the bits.
struct Dib {
    const std::uint8_t* bits = nullptr;
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // rows, |biHeight|
    std::int64_t stride = 0;  // bytes per stored row, padding included
    int bytesPerPixel = 0;
    bool topDown = false;
    std::array<std::uint32_t, 256> palette{};  // 0x00RRGGBB; unused entries black
};

bool DescribeDib(const void* bits, const BITMAPINFO* info, std::uint32_t usage, Dib& dib) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < kInfoHeaderBytes || h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
    if (h.biBitCount != 8 && h.biBitCount != 24) return false;
    if (h.biClrUsed > 256 || h.biWidth < 0) return false;

    dib.bits = static_cast<const std::uint8_t*>(bits);
    dib.width = h.biWidth;
    dib.height = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    dib.topDown = h.biHeight < 0;
    dib.bytesPerPixel = h.biBitCount / 8;
    dib.stride = DibStride(dib.width, h.biBitCount);
    // A bitmap whose byte count cannot be addressed cannot be in memory.
    if (dib.height > 0 && dib.stride > std::numeric_limits<std::ptrdiff_t>::max() / dib.height) return false;

    if (h.biBitCount == 8) {
        const std::uint32_t entries = h.biClrUsed == 0 ? 256 : h.biClrUsed;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            dib.palette[i] = (std::uint32_t{q.rgbRed} << 16) | (std::uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
        }
    }
    return true;
}

}  // namespace

std::int64_t StretchSourceOffset(std::int64_t i, std::int64_t srcLength, std::int64_t destLength) {
    if (srcLength == destLength) return i;
    // (2i + 1) <= 2^32 and srcLength <= 2^31, so the product fits.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(2 * i + 1) * static_cast<std::uint64_t>(srcLength)) /
                                     (2 * static_cast<std::uint64_t>(destLength)));
}

std::size_t ColumnMap::Map(const StretchAxis& ax, std::int64_t x0, std::int64_t x1, std::int64_t width,
                           int bytesPerPixel) {
    const auto columns = static_cast<std::size_t>(x1 > x0 ? x1 - x0 : 0);
    if (offsets_.size() < columns) offsets_.resize(columns);
    count_ = 0;
    for (std::int64_t X = x0; X < x1; ++X) {
        const std::int64_t column = ax.SourceAt(X);
        if (column < 0 || column >= width) continue;
        if (count_ == 0) first_ = X;
        offsets_[count_++] = static_cast<std::size_t>(column * bytesPerPixel);
    }
    return count_;
}

namespace {

// Converters of one destination row segment. `src` is the start of the
// source row for the mapped converters and the first source pixel for the
// contiguous ones. Chosen once per call, so the loops carry no test of the
// bit count.
struct RowJob {
    std::size_t count = 0;
    const std::size_t* offsets = nullptr;  // byte offset of each pixel in the row
    const std::uint32_t* palette = nullptr;
};
using RowConverter = void (*)(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job);

inline std::uint32_t Bgr(const std::uint8_t* p) {
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void Row24(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t n = job.count;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // One 4-byte load a pixel: blue, green, red and the next pixel's blue,
        // which the mask drops. The last pixel is read byte by byte so the
        // load never passes the row's pixels.
        for (; i + 1 < n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, src + 3 * i, sizeof v);
            dst[i] = v & 0x00FFFFFFu;
        }
    }
    for (; i < n; ++i) dst[i] = Bgr(src + 3 * i);
}

#if defined(__x86_64__) || defined(__i386__)
// Row24 four pixels at a time: 16 bytes loaded, the three bytes of each of
// four pixels shuffled into their word with a zero top byte. A load may take
// only bytes of the row's pixels, so the last pixels (at most five) go to
// Row24.
__attribute__((target("ssse3"))) void Row24Ssse3(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t n = job.count;
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t i = 0;
    // 3 * i + 16 <= 3 * n: the load ends inside the pixels.
    for (; i + 6 <= n; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(bytes, spread));
    }
    RowJob rest = job;
    rest.count = n - i;
    Row24(dst + i, src + 3 * i, rest);
}
#endif

// The 24-bit converter for this processor, chosen once.
RowConverter Row24Converter() {
#if defined(__x86_64__) || defined(__i386__)
    static const RowConverter chosen = __builtin_cpu_supports("ssse3") ? Row24Ssse3 : Row24;
    return chosen;
#else
    return Row24;
#endif
}

// The 8-bit converters look up four pixels a step and store them as one
// 16-byte block: stores into the surface, not the lookups, bound them.
void Row8(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::uint32_t* palette = job.palette;
    const std::size_t n = job.count;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t v[4] = {palette[src[i]], palette[src[i + 1]], palette[src[i + 2]], palette[src[i + 3]]};
        std::memcpy(dst + i, v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = palette[src[i]];
}

void Row24Mapped(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t* offsets = job.offsets;
    const std::size_t n = job.count;
    if (n == 0) return;
    // The columns run one way, so the farthest pixel is the first or the
    // last. A pixel before it has its 3 bytes and at least the farthest
    // one's first byte after them: one 4-byte load, whose fourth byte the
    // mask drops. The farthest pixels are read byte by byte.
    const std::size_t farthest = std::max(offsets[0], offsets[n - 1]);
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels a step, stored as one 16-byte block: a quarter of the
        // stores into the surface.
        for (; i + 4 <= n && offsets[i + 3] < farthest && offsets[i] < farthest; i += 4) {
            std::uint32_t v[4];
            for (int k = 0; k < 4; ++k) std::memcpy(&v[k], src + offsets[i + k], sizeof v[k]);
            for (int k = 0; k < 4; ++k) v[k] &= 0x00FFFFFFu;
            std::memcpy(dst + i, v, sizeof v);
        }
    }
    for (; i < n; ++i) {
        const std::size_t at = offsets[i];
        if (std::endian::native == std::endian::little && at < farthest) {
            std::uint32_t v;
            std::memcpy(&v, src + at, sizeof v);
            dst[i] = v & 0x00FFFFFFu;
        } else {
            dst[i] = Bgr(src + at);
        }
    }
}

void Row8Mapped(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t* offsets = job.offsets;
    const std::uint32_t* palette = job.palette;
    const std::size_t n = job.count;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t v[4] = {palette[src[offsets[i]]], palette[src[offsets[i + 1]]],
                                    palette[src[offsets[i + 2]]], palette[src[offsets[i + 3]]]};
        std::memcpy(dst + i, v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = palette[src[offsets[i]]];
}

// The columns of one drawing: the run of visible destination columns
// [x0, x0 + job.count) that fall inside the bitmap, and how each finds its
// source pixel.
struct ColumnPlan {
    std::int64_t x0 = 0;
    RowJob job;
    RowConverter convert = nullptr;
    std::size_t firstColumnOffset = 0;  // contiguous converters: byte offset of the first pixel

    bool Empty() const { return job.count == 0; }
};

// Maps the visible destination columns [visX0, visX1) to source columns.
// The mapping is monotonic, so the columns that fall inside the bitmap form
// one run. `columnMap` takes the byte offsets of a stretched mapping.
ColumnPlan MapColumns(const Dib& dib, const StretchAxis& ax, std::int64_t visX0, std::int64_t visX1,
                      ColumnMap& columnMap) {
    ColumnPlan plan;
    plan.job.palette = dib.palette.data();
    if (ax.Identity()) {
        const std::int64_t shift = ax.srcStart - ax.destStart;  // source column = X + shift
        plan.x0 = std::max(visX0, -shift);
        const std::int64_t x1 = std::min(visX1, dib.width - shift);
        if (plan.x0 >= x1) return plan;
        plan.job.count = static_cast<std::size_t>(x1 - plan.x0);
        plan.firstColumnOffset = static_cast<std::size_t>((plan.x0 + shift) * dib.bytesPerPixel);
        plan.convert = dib.bytesPerPixel == 3 ? Row24Converter() : Row8;
        return plan;
    }
    plan.job.count = columnMap.Map(ax, visX0, visX1, dib.width, dib.bytesPerPixel);
    plan.x0 = columnMap.First();
    plan.job.offsets = columnMap.Offsets().data();
    plan.convert = dib.bytesPerPixel == 3 ? Row24Mapped : Row8Mapped;
    return plan;
}

// Converts the visible destination rows [visY0, visY1), top to bottom, along
// the planned columns. Only stored rows firstRow .. firstRow + rowCount - 1
// are present in dib.bits (which points at row firstRow). Returns the
// rectangle of window coordinates that changed; empty when nothing was drawn.
RECT DrawRows(PixelSurface& surface, const Dib& dib, const StretchAxis& ay, const ColumnPlan& columns,
              std::int64_t visY0, std::int64_t visY1, std::int64_t firstRow, std::int64_t rowCount) {
    // v is the row of the source rectangle counted from the picture's top;
    // the stored scan line follows from the orientation.
    const std::int64_t ox = surface.OriginX();
    const std::int64_t oy = surface.OriginY();
    const std::int64_t rowEnd = firstRow + rowCount;
    const std::size_t rowBytes = columns.job.count * sizeof(std::uint32_t);
    const std::uint32_t* previousDst = nullptr;
    std::int64_t previousScan = -1;
    bool drewRow = false;
    std::int64_t y0 = 0;
    std::int64_t y1 = 0;
    for (std::int64_t Y = visY0; Y < visY1; ++Y) {
        const std::int64_t v = ay.SourceOffset(Y - ay.destStart);
        const std::int64_t scan = dib.topDown ? ay.srcStart + v : ay.srcStart + ay.srcLength - 1 - v;
        if (scan < firstRow || scan >= rowEnd) continue;
        std::uint32_t* dst = surface.Row(static_cast<int>(Y - oy)) + (columns.x0 - ox);
        if (previousDst != nullptr && scan == previousScan) {
            // Enlarging repeats rows: copy the one just converted.
            std::memcpy(dst, previousDst, rowBytes);
        } else {
            const std::uint8_t* src = dib.bits + (scan - firstRow) * dib.stride + columns.firstColumnOffset;
            columns.convert(dst, src, columns.job);
        }
        previousDst = dst;
        previousScan = scan;
        if (!drewRow) y0 = Y;
        drewRow = true;
        y1 = Y + 1;
    }
    RECT changed{};
    if (!drewRow) return changed;
    changed.left = ClampToInt32(columns.x0);
    changed.right = ClampToInt32(columns.x0 + static_cast<std::int64_t>(columns.job.count));
    changed.top = ClampToInt32(y0);
    changed.bottom = ClampToInt32(y1);
    return changed;
}

// Draws the part of the source that lands inside the window's surface: the
// columns are mapped once (into the window's own column map), then the
// visible rows are converted along them.
RECT Render(WindowObject& window, const Dib& dib, const StretchAxis& ax, const StretchAxis& ay, std::int64_t firstRow,
            std::int64_t rowCount) {
    if (ax.destLength == 0 || ay.destLength == 0 || ax.srcLength == 0 || ay.srcLength == 0) return {};

    PixelSurface& surface = window.Surface();
    const std::int64_t ox = surface.OriginX();
    const std::int64_t oy = surface.OriginY();
    const std::int64_t visX0 = ax.VisibleBegin(ox);
    const std::int64_t visX1 = ax.VisibleEnd(ox + surface.Width());
    const std::int64_t visY0 = ay.VisibleBegin(oy);
    const std::int64_t visY1 = ay.VisibleEnd(oy + surface.Height());
    if (visX0 >= visX1 || visY0 >= visY1) return {};

    const ColumnPlan columns = MapColumns(dib, ax, visX0, visX1, window.Columns());
    if (columns.Empty()) return {};
    return DrawRows(surface, dib, ay, columns, visY0, visY1, firstRow, rowCount);
}

void Publish(WindowObject& window, const RECT& changed) {
    if (changed.right > changed.left && changed.bottom > changed.top) window.NotifyChanged(changed);
}

}  // namespace

int SetDIBitsToDevice(HDC dc, int x, int y, std::uint32_t w, std::uint32_t h, int srcX, int srcY,
                      std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage) {
    WindowObject* window = WindowOfContext(dc);
    if (window == nullptr) return 0;
    Dib dib;
    if (!DescribeDib(bits, info, usage, dib)) return 0;

    const std::int64_t lines = std::min<std::int64_t>(scanLines, std::max<std::int64_t>(0, dib.height - startScan));
    const StretchAxis ax(x, w, srcX, w);
    const StretchAxis ay(y, h, srcY, h);
    Publish(*window, Render(*window, dib, ax, ay, startScan, lines));
    return static_cast<int>(lines);
}

int StretchDIBits(HDC dc, int x, int y, int dw, int dh, int srcX, int srcY, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    WindowObject* window = WindowOfContext(dc);
    if (window == nullptr || rop != SRCCOPY) return 0;
    Dib dib;
    if (!DescribeDib(bits, info, usage, dib)) return 0;

    const StretchAxis ax(x, dw, srcX, sw);
    const StretchAxis ay(y, dh, srcY, sh);
    Publish(*window, Render(*window, dib, ax, ay, 0, dib.height));
    return static_cast<int>(std::min<std::int64_t>(ay.srcLength, std::numeric_limits<int>::max()));
}
