#include "Gdi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Pixel surface

void PixelSurface::Reset(int width, int height, int originX, int originY) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    originX_ = originX;
    originY_ = originY;
    // resize() never gives memory back, so shrinking keeps the allocation.
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
}

void PixelSurface::Fill(std::uint32_t rgb) { std::fill(pixels_.begin(), pixels_.end(), rgb); }

// ---------------------------------------------------------------------------
// Registry of windows and device contexts

namespace {

std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

struct ContextEntry {
    WindowObject* window = nullptr;
    int stretchMode = BLACKONWHITE;
};

// Device context handles are numbers handed out by the registry, never
// addresses, and are never reused; a handle is only ever looked up.
class Registry {
public:
    static Registry& Get() {
        static Registry registry;
        return registry;
    }

    void AddWindow(const WindowObject* window) { windows_.insert(window); }

    void RemoveWindow(const WindowObject* window) {
        windows_.erase(window);
        std::erase_if(contexts_, [window](const auto& item) { return item.second.window == window; });
    }

    HDC NewContext(WindowObject* window) {
        if (window == nullptr || !windows_.contains(window)) return nullptr;
        const std::uintptr_t id = nextId_++;
        contexts_.emplace(id, ContextEntry{window, BLACKONWHITE});
        return reinterpret_cast<HDC>(id);
    }

    bool Release(HWND window, HDC dc) {
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        if (it == contexts_.end() || it->second.window != window) return false;
        contexts_.erase(it);
        return true;
    }

    ContextEntry* Find(HDC dc) {
        if (dc == nullptr) return nullptr;
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        return it == contexts_.end() ? nullptr : &it->second;
    }

    // Column map for stretched drawing, kept between calls so drawing does
    // not allocate once it has reached its widest surface.
    std::vector<std::size_t>& ColumnMap() { return columnMap_; }

private:
    std::unordered_set<const WindowObject*> windows_;
    std::unordered_map<std::uintptr_t, ContextEntry> contexts_;
    std::uintptr_t nextId_ = 1;
    std::vector<std::size_t> columnMap_;
};

}  // namespace

WindowObject::WindowObject() { Registry::Get().AddWindow(this); }

WindowObject::~WindowObject() { Registry::Get().RemoveWindow(this); }

HDC GetDC(HWND window) { return Registry::Get().NewContext(window); }

int ReleaseDC(HWND window, HDC dc) { return Registry::Get().Release(window, dc) ? 1 : 0; }

int GetClipBox(HDC dc, RECT* rect) {
    if (rect == nullptr) return RGN_ERROR;
    *rect = RECT{};
    const ContextEntry* entry = Registry::Get().Find(dc);
    if (entry == nullptr) return RGN_ERROR;
    const PixelSurface& surface = entry->window->Surface();
    rect->left = surface.OriginX();
    rect->top = surface.OriginY();
    rect->right = ClampToInt32(std::int64_t{surface.OriginX()} + surface.Width());
    rect->bottom = ClampToInt32(std::int64_t{surface.OriginY()} + surface.Height());
    return surface.Width() > 0 && surface.Height() > 0 ? SIMPLEREGION : NULLREGION;
}

int SetStretchBltMode(HDC dc, int mode) {
    ContextEntry* entry = Registry::Get().Find(dc);
    if (entry == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(entry->stretchMode, mode);
}

// ---------------------------------------------------------------------------
// Device-independent bitmaps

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

namespace {

// One axis of a drawing: the destination interval in window coordinates and
// the source interval, both as start and non-negative length, and whether
// the picture runs backwards along it.
struct Axis {
    std::int64_t destStart = 0;
    std::int64_t destLength = 0;
    std::int64_t srcStart = 0;
    std::int64_t srcLength = 0;
    bool mirrored = false;

    Axis(std::int64_t dest, std::int64_t destLen, std::int64_t src, std::int64_t srcLen)
        : destStart(destLen < 0 ? dest + destLen : dest),
          destLength(destLen < 0 ? -destLen : destLen),
          srcStart(srcLen < 0 ? src + srcLen : src),
          srcLength(srcLen < 0 ? -srcLen : srcLen),
          mirrored((destLen < 0) != (srcLen < 0)) {}

    bool Identity() const { return srcLength == destLength && !mirrored; }

    // Offset into the source interval of the pixel under the centre of
    // destination pixel `i` (0 <= i < destLength).
    std::int64_t SourceOffset(std::int64_t i) const {
        const std::int64_t v = StretchSourceOffset(i, srcLength, destLength);
        return mirrored ? srcLength - 1 - v : v;
    }
};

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

void Row8(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::uint32_t* palette = job.palette;
    for (std::size_t i = 0; i < job.count; ++i) dst[i] = palette[src[i]];
}

void Row24Mapped(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t* offsets = job.offsets;
    for (std::size_t i = 0; i < job.count; ++i) dst[i] = Bgr(src + offsets[i]);
}

void Row8Mapped(std::uint32_t* dst, const std::uint8_t* src, const RowJob& job) {
    const std::size_t* offsets = job.offsets;
    const std::uint32_t* palette = job.palette;
    for (std::size_t i = 0; i < job.count; ++i) dst[i] = palette[src[offsets[i]]];
}

// Draws the part of the source that lands inside the surface. Only stored
// rows firstRow .. firstRow + rowCount - 1 are present in dib.bits (which
// points at row firstRow). Returns the rectangle of window coordinates that
// changed; empty when nothing was drawn.
RECT Render(PixelSurface& surface, const Dib& dib, const Axis& ax, const Axis& ay, std::int64_t firstRow,
            std::int64_t rowCount, std::vector<std::size_t>& columnMap) {
    RECT changed{};
    if (ax.destLength == 0 || ay.destLength == 0 || ax.srcLength == 0 || ay.srcLength == 0) return changed;

    const std::int64_t ox = surface.OriginX();
    const std::int64_t oy = surface.OriginY();
    const std::int64_t visX0 = std::max(ax.destStart, ox);
    const std::int64_t visX1 = std::min(ax.destStart + ax.destLength, ox + surface.Width());
    const std::int64_t visY0 = std::max(ay.destStart, oy);
    const std::int64_t visY1 = std::min(ay.destStart + ay.destLength, oy + surface.Height());
    if (visX0 >= visX1 || visY0 >= visY1) return changed;

    // Columns: the source column of each visible destination column. The
    // mapping is monotonic, so the columns that fall inside the bitmap form
    // one run [x0, x0 + count).
    RowJob job;
    RowConverter convert = nullptr;
    std::size_t firstColumnOffset = 0;  // contiguous converters: byte offset of the first pixel
    std::int64_t x0 = 0;
    job.palette = dib.palette.data();
    if (ax.Identity()) {
        const std::int64_t shift = ax.srcStart - ax.destStart;  // source column = X + shift
        x0 = std::max(visX0, -shift);
        const std::int64_t x1 = std::min(visX1, dib.width - shift);
        if (x0 >= x1) return changed;
        job.count = static_cast<std::size_t>(x1 - x0);
        firstColumnOffset = static_cast<std::size_t>((x0 + shift) * dib.bytesPerPixel);
        convert = dib.bytesPerPixel == 3 ? Row24 : Row8;
    } else {
        columnMap.resize(static_cast<std::size_t>(visX1 - visX0));
        std::size_t count = 0;
        for (std::int64_t X = visX0; X < visX1; ++X) {
            const std::int64_t column = ax.srcStart + ax.SourceOffset(X - ax.destStart);
            if (column < 0 || column >= dib.width) continue;
            if (count == 0) x0 = X;
            columnMap[count++] = static_cast<std::size_t>(column * dib.bytesPerPixel);
        }
        if (count == 0) return changed;
        job.count = count;
        job.offsets = columnMap.data();
        convert = dib.bytesPerPixel == 3 ? Row24Mapped : Row8Mapped;
    }

    // Rows, top to bottom. v is the row of the source rectangle counted from
    // the picture's top; the stored scan line follows from the orientation.
    const std::int64_t rowEnd = firstRow + rowCount;
    const std::size_t rowBytes = job.count * sizeof(std::uint32_t);
    const std::uint32_t* previousDst = nullptr;
    std::int64_t previousScan = -1;
    bool drewRow = false;
    std::int64_t y0 = 0;
    std::int64_t y1 = 0;
    for (std::int64_t Y = visY0; Y < visY1; ++Y) {
        const std::int64_t v = ay.SourceOffset(Y - ay.destStart);
        const std::int64_t scan = dib.topDown ? ay.srcStart + v : ay.srcStart + ay.srcLength - 1 - v;
        if (scan < firstRow || scan >= rowEnd) continue;
        std::uint32_t* dst = surface.Row(static_cast<int>(Y - oy)) + (x0 - ox);
        if (previousDst != nullptr && scan == previousScan) {
            // Enlarging repeats rows: copy the one just converted.
            std::memcpy(dst, previousDst, rowBytes);
        } else {
            const std::uint8_t* src = dib.bits + (scan - firstRow) * dib.stride + firstColumnOffset;
            convert(dst, src, job);
        }
        previousDst = dst;
        previousScan = scan;
        if (!drewRow) y0 = Y;
        drewRow = true;
        y1 = Y + 1;
    }
    if (!drewRow) return changed;
    changed.left = ClampToInt32(x0);
    changed.right = ClampToInt32(x0 + static_cast<std::int64_t>(job.count));
    changed.top = ClampToInt32(y0);
    changed.bottom = ClampToInt32(y1);
    return changed;
}

void Publish(WindowObject& window, const RECT& changed) {
    if (changed.right > changed.left && changed.bottom > changed.top) window.NotifyChanged(changed);
}

}  // namespace

int SetDIBitsToDevice(HDC dc, int x, int y, std::uint32_t w, std::uint32_t h, int srcX, int srcY,
                      std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage) {
    Registry& registry = Registry::Get();
    ContextEntry* entry = registry.Find(dc);
    if (entry == nullptr) return 0;
    Dib dib;
    if (!DescribeDib(bits, info, usage, dib)) return 0;

    const std::int64_t lines = std::min<std::int64_t>(scanLines, std::max<std::int64_t>(0, dib.height - startScan));
    const Axis ax(x, w, srcX, w);
    const Axis ay(y, h, srcY, h);
    WindowObject& window = *entry->window;
    const RECT changed = Render(window.Surface(), dib, ax, ay, startScan, lines, registry.ColumnMap());
    Publish(window, changed);
    return static_cast<int>(lines);
}

int StretchDIBits(HDC dc, int x, int y, int dw, int dh, int srcX, int srcY, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    Registry& registry = Registry::Get();
    ContextEntry* entry = registry.Find(dc);
    if (entry == nullptr || rop != SRCCOPY) return 0;
    Dib dib;
    if (!DescribeDib(bits, info, usage, dib)) return 0;

    const Axis ax(x, dw, srcX, sw);
    const Axis ay(y, dh, srcY, sh);
    WindowObject& window = *entry->window;
    const RECT changed = Render(window.Surface(), dib, ax, ay, 0, dib.height, registry.ColumnMap());
    Publish(window, changed);
    return static_cast<int>(std::min<std::int64_t>(ay.srcLength, std::numeric_limits<int>::max()));
}
