// The drawing layer: device contexts and their registry, and device-
// independent bitmaps drawn into a window's pixel surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Canvas.h"
#include "DeviceContext.h"
#include "DibDraw.h"
#include "WindowSurface.h"

namespace {

// The picture of a test DIB, as colours at column x of row y counted from the
// top. 24-bit pictures encode their coordinates (red = x, green = y) so a
// drawn pixel tells where it came from.
std::uint32_t PictureColor(int x, int yTop) {
    // Packs 0x00RRGGBB. Column 3 of row 2 gives red 3, green 2 and blue 21 + 26 + 1 = 48, so
    // 0x030230. Coordinates are cut to eight bits and would repeat past 255; the pictures here are
    // at most 40 pixels wide and 30 high.
    return (static_cast<std::uint32_t>(x & 0xFF) << 16) | (static_cast<std::uint32_t>(yTop & 0xFF) << 8) |
           static_cast<std::uint32_t>((x * 7 + yTop * 13 + 1) & 0xFF);
}

// 8-bit pictures: an index per pixel and a colour table.
std::uint8_t PictureIndex(int x, int yTop) { return static_cast<std::uint8_t>(x * 13 + yTop * 29 + 5); }
// Red and green add up to 255, so no entry is black, and black in a drawing can only mean an index
// past the declared entries. Index 10 gives red 10, green 245, blue 70, which is 0x0AF546.
std::uint32_t TableColor(int index) {
    return (static_cast<std::uint32_t>(index) << 16) | (static_cast<std::uint32_t>(255 - index) << 8) |
           static_cast<std::uint32_t>((index * 7) & 0xFF);
}

// A hand-made DIB whose bits are an allocation of exactly the rows it holds,
// so that a read past them is caught by the address sanitizer.
struct TestDib {
    int width = 0;
    // Kept positive for both row orders; only the header in info carries the minus sign of a
    // top-down bitmap.
    int height = 0;
    int bitCount = 24;
    bool topDown = false;
    std::uint32_t tableEntries = 256;  // entries the header declares (8 bits)
    BITMAPINFO info{};
    std::unique_ptr<std::uint8_t[]> bits;
    // Bytes from one stored row to the next, padding included.
    std::size_t stride = 0;

    // The colour a correct drawing shows for the picture's pixel.
    std::uint32_t Colour(int x, int yTop) const {
        if (bitCount == 24) return PictureColor(x, yTop);
        const int index = PictureIndex(x, yTop);
        // An index at or past the declared entries is expected as black, even though the table in
        // info has a colour at that place.
        return static_cast<std::uint32_t>(index) < tableEntries ? TableColor(index) : 0;
    }
};

// Builds a DIB of the test picture; rows are stored bottom-up or top-down and
// padded to 4 bytes (padding bytes set to 0xEE, which must never show).
// `firstRow`/`rowCount` select which stored rows the allocation holds.
TestDib MakeDib(int width, int height, int bitCount, bool topDown, std::uint32_t clrUsed = 0,
                int firstRow = 0, int rowCount = -1) {
    TestDib dib;
    dib.width = width;
    dib.height = height;
    dib.bitCount = bitCount;
    dib.topDown = topDown;
    // A count of 0 in the header stands for the full table of 256 entries.
    dib.tableEntries = clrUsed == 0 ? 256 : clrUsed;
    BITMAPINFOHEADER& h = dib.info.bmiHeader;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    h.biCompression = BI_RGB;
    h.biClrUsed = clrUsed;
    // Fills the whole table even when fewer entries are declared. A drawing that ignored biClrUsed
    // would then show a real colour where black is expected, and the test would see it.
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = TableColor(i);
        // RGBQUAD stores blue, green, red and a reserved byte in that order, so the low byte of
        // the colour goes in first.
        dib.info.bmiColors[i] = RGBQUAD{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                        static_cast<std::uint8_t>(c >> 16), 0};
    }
    // The default of -1 means the stored rows from firstRow to the end of the bitmap.
    if (rowCount < 0) rowCount = height - firstRow;
    // For 3 pixels of 24 bits the 9 bytes of colour are padded to a stride of 12.
    dib.stride = static_cast<std::size_t>(DibStride(width, bitCount));
    const std::size_t size = dib.stride * static_cast<std::size_t>(rowCount);
    // An empty bitmap still gets one byte, so bits is not null and a refusal for null bits cannot
    // be mistaken for the handling of an empty size.
    dib.bits = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    std::memset(dib.bits.get(), 0xEE, size);
    for (int r = 0; r < rowCount; ++r) {
        const int stored = firstRow + r;
        // The first stored row of a bottom-up bitmap is the lowest of the picture: with a height
        // of 5, stored row 0 is picture row 4 and stored row 1 is picture row 3.
        const int yTop = topDown ? stored : height - 1 - stored;
        // The address counts from the first row held, not from the start of the bitmap. With
        // firstRow 2, stored row 2 lies at offset 0, which is how SetDIBitsToDevice expects bits
        // that begin at a later scan line.
        std::uint8_t* row = dib.bits.get() + static_cast<std::size_t>(r) * dib.stride;
        for (int x = 0; x < width; ++x) {
            if (bitCount == 8) {
                row[x] = PictureIndex(x, yTop);
            } else {
                const std::uint32_t c = PictureColor(x, yTop);
                // Pixels are stored blue first, then green, then red, the reverse of how the
                // packed colour reads.
                row[3 * x + 0] = static_cast<std::uint8_t>(c);
                row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
            }
        }
    }
    return dib;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
    std::ostringstream out;
    out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
    return out.str();
}

// The two calls, drawing the whole DIB at its own size at (x, y).
enum class Call { SetDIBits, Stretch };
const char* Name(Call call) { return call == Call::SetDIBits ? "SetDIBitsToDevice" : "StretchDIBits"; }

// Sends one picture through either call with matching arguments, so a test can loop over both and
// expect the same pixels. The result is the number of scan lines the call reports, or 0 when it
// refuses.
int DrawWhole(Call call, HDC dc, int x, int y, const TestDib& dib) {
    if (call == Call::SetDIBits) {
        return SetDIBitsToDevice(dc, x, y, static_cast<std::uint32_t>(dib.width),
                                 static_cast<std::uint32_t>(dib.height), 0, 0, 0,
                                 static_cast<std::uint32_t>(dib.height), dib.bits.get(), &dib.info, DIB_RGB_COLORS);
    }
    // Equal source and destination sizes, so nothing is scaled and the outcome can be compared
    // directly with that of the other call.
    return StretchDIBits(dc, x, y, dib.width, dib.height, 0, 0, dib.width, dib.height, dib.bits.get(), &dib.info,
                         DIB_RGB_COLORS, SRCCOPY);
}

// Expected pixels of the whole DIB drawn unscaled at (x, y).
auto WholeAt(const TestDib& dib, int x, int y) {
    // The bitmap is captured by reference, so the returned function must not outlive it. X and Y
    // are window coordinates, not positions on the surface; the two differ when a canvas has an
    // origin other than (0, 0).
    return [&dib, x, y](int X, int Y) -> std::optional<std::uint32_t> {
        const int px = X - x;
        const int py = Y - y;
        if (px < 0 || py < 0 || px >= dib.width || py >= dib.height) return std::nullopt;
        return dib.Colour(px, py);
    };
}

// ---------------------------------------------------------------------------
// Device contexts

TEST(DeviceContext, GetAndReleaseFollowTheRegistry) {
    WindowObject window;
    WindowObject other;
    EXPECT_EQ(GetDC(nullptr), nullptr);

    HDC a = GetDC(&window);
    // A second context for the same window must be a separate one, with a life of its own: b is
    // still released with success after a is gone.
    HDC b = GetDC(&window);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    EXPECT_EQ(ReleaseDC(&other, a), 0) << "a context is released only by its own window";
    // A dead context would return 0 here, so the previous mode coming back proves that the refused
    // release left the context in the registry.
    EXPECT_EQ(SetStretchBltMode(a, COLORONCOLOR), BLACKONWHITE) << "still live after the refused release";
    EXPECT_EQ(ReleaseDC(&window, a), 1);
    EXPECT_EQ(ReleaseDC(&window, a), 0) << "released exactly once";
    EXPECT_EQ(ReleaseDC(&window, nullptr), 0);
    EXPECT_EQ(ReleaseDC(&window, b), 1);

    // Both earlier contexts are released by now. If a new one took over the value of a, an old
    // copy of that handle would silently act on the new context.
    HDC c = GetDC(&window);
    EXPECT_NE(c, a) << "handles are not reused";
    EXPECT_EQ(ReleaseDC(&window, c), 1);
}

TEST(DeviceContext, StretchModeReturnsThePreviousMode) {
    Canvas canvas(2, 2);
    // Each call returns what the one before it set, starting from BLACKONWHITE on a new context,
    // so no separate way to read the mode is needed.
    EXPECT_EQ(SetStretchBltMode(canvas.Dc(), COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(canvas.Dc(), HALFTONE), COLORONCOLOR);
    // Values just outside the valid modes, which run from 1 (BLACKONWHITE) to 4 (HALFTONE), and a
    // negative one. The refusal returns 0, which is not a mode.
    for (int bad : {0, 5, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SetStretchBltMode(canvas.Dc(), bad), 0);
    }
    EXPECT_EQ(SetStretchBltMode(canvas.Dc(), COLORONCOLOR), HALFTONE) << "refused modes change nothing";
}

// Every way a context can go bad makes every call fail and draw nothing.
TEST(DeviceContext, BadContextsFailEveryCall) {
    const TestDib dib = MakeDib(3, 2, 24, false);
    enum class Bad { Null, Released, NeverIssued, WindowDestroyed };
    for (Bad bad : {Bad::Null, Bad::Released, Bad::NeverIssued, Bad::WindowDestroyed}) {
        SCOPED_TRACE(static_cast<int>(bad));
        // Held by pointer so that one of the cases can destroy the window while the test still has
        // its context.
        auto window = std::make_unique<WindowObject>();
        window->Surface().Reset(4, 4, 0, 0);
        window->Surface().Fill(kUntouched);
        int notified = 0;
        // Counts change reports, since a failed call must neither alter pixels nor announce that
        // it did.
        window->SetSurfaceChanged([&notified](const RECT&) { ++notified; });
        HDC dc = GetDC(window.get());
        switch (bad) {
            case Bad::Null:
                dc = nullptr;
                break;
            case Bad::Released:
                ASSERT_EQ(ReleaseDC(window.get(), dc), 1);
                break;
            case Bad::NeverIssued:
                // A value near the top of the address range that did not come from GetDC. The
                // calls have to look it up in the registry; following it as a pointer would crash.
                dc = reinterpret_cast<HDC>(~std::uintptr_t{0} - 64);
                break;
            case Bad::WindowDestroyed:
                // The window goes away without ReleaseDC, and the handle that remains must count
                // as dead from then on.
                window.reset();
                break;
        }
        EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), 0);
        // Filled with nonzero numbers first, so the zero read afterwards shows that a failing
        // GetClipBox clears the rectangle.
        RECT clip{1, 2, 3, 4};
        EXPECT_EQ(GetClipBox(dc, &clip), RGN_ERROR);
        EXPECT_EQ(clip.right, 0);
        EXPECT_EQ(DrawWhole(Call::SetDIBits, dc, 0, 0, dib), 0);
        EXPECT_EQ(DrawWhole(Call::Stretch, dc, 0, 0, dib), 0);
        // Adds a real enlargement, 3 x 2 to 4 x 4, because the calls above draw at the bitmap's
        // own size.
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 3, 2, dib.bits.get(), &dib.info, DIB_RGB_COLORS, SRCCOPY), 0);
        // After the window has been destroyed there is no surface left to look at, so that case
        // checks only that a late release is refused.
        if (window) {
            EXPECT_EQ(notified, 0);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) EXPECT_EQ(window->Surface().Pixel(x, y), kUntouched);
        } else {
            EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
        }
    }
}

// The clip box is the window rectangle the surface stands for.
TEST(DeviceContext, ClipBoxIsTheSurfacesPartOfTheWindow) {
    struct Case {
        int width, height, originX, originY, region;
    };
    // The second case ends exactly at column 20,000,000, far down a very large window. In the last
    // two one side is 0: the region is then reported as empty, but the box still sits at the
    // origin with no width or no height.
    for (const Case& c : {Case{4, 3, 0, 0, SIMPLEREGION}, Case{1305, 819, 19998695, 7, SIMPLEREGION},
                          Case{0, 3, 5, 5, NULLREGION}, Case{4, 0, -2, 9, NULLREGION}}) {
        SCOPED_TRACE(std::to_string(c.originX) + "," + std::to_string(c.originY));
        WindowObject window;
        window.Surface().Reset(c.width, c.height, c.originX, c.originY);
        HDC dc = GetDC(&window);
        RECT clip;
        EXPECT_EQ(GetClipBox(dc, &clip), c.region);
        EXPECT_EQ(clip.left, c.originX);
        EXPECT_EQ(clip.top, c.originY);
        EXPECT_EQ(clip.right, c.originX + c.width);
        EXPECT_EQ(clip.bottom, c.originY + c.height);
        // With a live context, a missing rectangle alone is enough to make the call fail.
        EXPECT_EQ(GetClipBox(dc, nullptr), RGN_ERROR);
        ReleaseDC(&window, dc);
    }
}

TEST(PixelSurface, ShrinkingKeepsTheMemory) {
    PixelSurface surface;
    surface.Reset(100, 50, 0, 0);
    const std::uint32_t* before = surface.Data();
    surface.Reset(40, 30, 7, 9);
    // 40 x 30 needs 1,200 pixels and the memory already holds 5,000, so the address stays the same
    // while the size and the origin follow the new call.
    EXPECT_EQ(surface.Data(), before);
    EXPECT_EQ(surface.Width(), 40);
    EXPECT_EQ(surface.Height(), 30);
    EXPECT_EQ(surface.OriginX(), 7);
    EXPECT_EQ(surface.OriginY(), 9);
    surface.Fill(0x123456);
    // The last pixel of the new size, which is reached only if rows are now counted 40 pixels
    // wide.
    EXPECT_EQ(surface.Pixel(39, 29), 0x123456u);
}

// ---------------------------------------------------------------------------
// Orientation and row padding: both calls, both bit counts, both row orders,
// widths 1 to 5 (every remainder of the row length modulo 4).

struct LayoutCase {
    int bitCount;
    bool topDown;
    int width;
};

class DibLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(DibLayout, DrawsThePictureUprightWithoutReadingPadding) {
    const LayoutCase c = GetParam();
    const int height = 3;
    const TestDib dib = MakeDib(c.width, height, c.bitCount, c.topDown);
    for (Call call : {Call::SetDIBits, Call::Stretch}) {
        SCOPED_TRACE(Name(call));
        // The picture goes to (1, 1), leaving a border of one pixel on each side. A row drawn too
        // long or shifted by its padding would land there, where nothing may change.
        Canvas canvas(c.width + 2, height + 2);
        EXPECT_EQ(DrawWhole(call, canvas.Dc(), 1, 1, dib), height);
        EXPECT_EQ(canvas.PixelMismatches(WholeAt(dib, 1, 1)), "");
        // One drawing gives one report that covers the whole changed area, not one for each row.
        ASSERT_EQ(canvas.Changes().size(), 1u);
        // Right and bottom lie just past the last pixel: a width of 3 at column 1 gives {1, 1, 4,
        // 4}.
        EXPECT_TRUE(SameRect(canvas.Changes()[0], RECT{1, 1, 1 + c.width, 1 + height}))
            << Describe(canvas.Changes()[0]);
    }
}

// Builds every combination of two bit counts, two row orders and ten widths, 40 cases in all.
std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    for (int bits : {8, 24})
        for (bool topDown : {false, true})
            // Widths past 5 reach the converters that take several pixels a step.
            for (int width : {1, 2, 3, 4, 5, 6, 7, 9, 10, 17}) cases.push_back({bits, topDown, width});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Widths, DibLayout, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // Joins the three parts of the case, as in 8bit_topdown_w3, so each
                             // instance gets a different name.
                             return std::to_string(info.param.bitCount) + "bit_" +
                                    (info.param.topDown ? "topdown_" : "bottomup_") + "w" +
                                    std::to_string(info.param.width);
                         });

// 8 bits go through the colour table; biClrUsed limits it and an index past
// its entries draws black.
TEST(DibColorTable, UsesTheDeclaredEntriesOnly) {
    // 0 and 256 both mean the full table. With 100, index 99 shows its own colour and index 100 is
    // black; with 1, only index 0 keeps a colour.
    for (std::uint32_t clrUsed : {0u, 1u, 100u, 256u}) {
        SCOPED_TRACE(clrUsed);
        const TestDib dib = MakeDib(16, 16, 8, false, clrUsed);  // indices cover 0..255
        Canvas canvas(16, 16);
        EXPECT_EQ(DrawWhole(Call::SetDIBits, canvas.Dc(), 0, 0, dib), 16);
        EXPECT_EQ(canvas.PixelMismatches(WholeAt(dib, 0, 0)), "");
    }
}

// ---------------------------------------------------------------------------
// Clipping: the picture hanging over each edge and corner, wholly outside,
// and a surface that holds only part of a larger window.

struct ClipCase {
    const char* name;
    int originX, originY;  // window coordinates of the surface's top-left pixel
    int x, y;              // where the picture goes, window coordinates
};

class DibClipping : public testing::TestWithParam<ClipCase> {};

TEST_P(DibClipping, DrawsOnlyInsideTheSurface) {
    const ClipCase c = GetParam();
    constexpr int kSurfaceW = 10, kSurfaceH = 8;
    for (int bits : {8, 24}) {
        const TestDib dib = MakeDib(7, 5, bits, false);
        for (Call call : {Call::SetDIBits, Call::Stretch}) {
            SCOPED_TRACE(std::string(Name(call)) + " " + std::to_string(bits) + " bits");
            Canvas canvas(kSurfaceW, kSurfaceH, c.originX, c.originY);
            // The result is the number of scan lines handed in, so it stays 5 even when not one
            // pixel of the picture falls on the surface.
            EXPECT_EQ(DrawWhole(call, canvas.Dc(), c.x, c.y, dib), 5) << "counted even when clipped";
            EXPECT_EQ(canvas.PixelMismatches(WholeAt(dib, c.x, c.y)), "");

            // The overlap of the picture and the surface, in window coordinates. For a surface at
            // (300, 200) and a picture at (296, 205), this gives {300, 205, 303, 208}: three
            // columns from the picture's right part and its first three rows.
            const RECT visible{std::max(c.x, c.originX), std::max(c.y, c.originY),
                               std::min(c.x + 7, c.originX + kSurfaceW), std::min(c.y + 5, c.originY + kSurfaceH)};
            // Edges that only touch leave nothing: a picture at column 10 beside a surface 10 wide
            // gives left = right = 10. No report may be sent then, not even one with an empty
            // rectangle.
            if (visible.left < visible.right && visible.top < visible.bottom) {
                ASSERT_EQ(canvas.Changes().size(), 1u);
                EXPECT_TRUE(SameRect(canvas.Changes()[0], visible))
                    << Describe(canvas.Changes()[0]) << " want " << Describe(visible);
            } else {
                EXPECT_TRUE(canvas.Changes().empty()) << "nothing drawn, nothing reported";
            }
        }
    }
}

// The outside cases are placed right against the surface, for instance 7 columns wide at -7, so an
// edge wrong by one pixel would already draw something. The last three move the surface itself,
// one of them to negative window coordinates.
INSTANTIATE_TEST_SUITE_P(Edges, DibClipping,
                         testing::Values(ClipCase{"inside", 0, 0, 1, 1}, ClipCase{"left", 0, 0, -3, 1},
                                         ClipCase{"right", 0, 0, 6, 1}, ClipCase{"top", 0, 0, 1, -2},
                                         ClipCase{"bottom", 0, 0, 1, 6}, ClipCase{"top_left", 0, 0, -4, -3},
                                         ClipCase{"bottom_right", 0, 0, 8, 7},
                                         ClipCase{"outside_left", 0, 0, -7, 0},
                                         ClipCase{"outside_right", 0, 0, 10, 0},
                                         ClipCase{"outside_above", 0, 0, 0, -5},
                                         ClipCase{"outside_below", 0, 0, 0, 8},
                                         ClipCase{"origin_inside_window", 300, 200, 296, 205},
                                         ClipCase{"origin_past_picture", 300, 200, 0, 0},
                                         ClipCase{"negative_origin", -20, -10, -22, -12}),
                         [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(DibClipping, PictureLargerThanTheSurfaceOnEverySide) {
    const TestDib dib = MakeDib(30, 20, 24, true);
    for (Call call : {Call::SetDIBits, Call::Stretch}) {
        SCOPED_TRACE(Name(call));
        // The surface shows window columns 50 to 55 and rows 40 to 43. With the picture at (40,
        // 35), its first visible pixel is column 10 of row 5, and all four sides are cut at once.
        Canvas canvas(6, 4, 50, 40);
        EXPECT_EQ(DrawWhole(call, canvas.Dc(), 40, 35, dib), 20);
        EXPECT_EQ(canvas.PixelMismatches(WholeAt(dib, 40, 35)), "");
        ASSERT_EQ(canvas.Changes().size(), 1u);
        EXPECT_TRUE(SameRect(canvas.Changes()[0], RECT{50, 40, 56, 44}));
    }
}

// ---------------------------------------------------------------------------
// Partial bitmaps: a source rectangle, and bits that hold only some rows.

TEST(DibSetBits, SourceRectangleCountsScanLinesFromTheFirstStoredRow) {
    // 6 x 5 picture; the source rectangle is 3 x 2 at (2, 1). Scan line 1 of a
    // bottom-up bitmap is the second row from the bottom (picture row 3), of
    // a top-down one the second row from the top (picture row 1).
    for (bool topDown : {false, true}) {
        for (int bits : {8, 24}) {
            SCOPED_TRACE(std::string(topDown ? "top-down " : "bottom-up ") + std::to_string(bits));
            const TestDib dib = MakeDib(6, 5, bits, topDown);
            Canvas canvas(5, 4);
            EXPECT_EQ(SetDIBitsToDevice(canvas.Dc(), 1, 1, 3, 2, 2, 1, 0, 5, dib.bits.get(), &dib.info,
                                        DIB_RGB_COLORS),
                      5);
            const int topRow = topDown ? 1 : 2;  // picture row shown at the destination's top
            EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> {
                if (X < 1 || X >= 4 || Y < 1 || Y >= 3) return std::nullopt;
                return dib.Colour(X - 1 + 2, Y - 1 + topRow);
            }), "");
        }
    }
}

TEST(DibSetBits, DrawsOnlyTheScanLinesHandedIn) {
    // Bits hold stored rows 2..4 of a 4 x 6 bitmap; the allocation has just
    // those rows, so a read of any other row is an error under the sanitizer.
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        // Arguments after the row order: a full colour table, the first stored row held is 2, and
        // 3 rows are held.
        const TestDib dib = MakeDib(4, 6, 24, topDown, 0, 2, 3);
        Canvas canvas(4, 6);
        EXPECT_EQ(SetDIBitsToDevice(canvas.Dc(), 0, 0, 4, 6, 0, 0, 2, 3, dib.bits.get(), &dib.info, DIB_RGB_COLORS),
                  3);
        EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> {
            // Turns a destination row back into a stored row. In the bottom-up bitmap, stored rows
            // 2 to 4 appear at Y = 3, 2 and 1; in the top-down one they appear at Y = 2 to 4. The
            // other rows must stay untouched, although the destination covers the full height.
            const int stored = topDown ? Y : 5 - Y;
            if (stored < 2 || stored > 4) return std::nullopt;
            return dib.Colour(X, Y);
        }), "");
    }
}

TEST(DibSetBits, ResultIsTheScanLinesHandedInAtMostTheHeight) {
    const TestDib dib = MakeDib(2, 4, 8, false);
    Canvas canvas(2, 4);
    struct Case {
        std::uint32_t startScan, scanLines;
        int result;
    };
    for (const Case& c : {Case{0, 4, 4}, Case{0, 100, 4}, Case{0, 2, 2}, Case{1, 100, 3}, Case{4, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.startScan) + "+" + std::to_string(c.scanLines));
        EXPECT_EQ(SetDIBitsToDevice(canvas.Dc(), 0, 0, 2, 4, 0, 0, c.startScan, c.scanLines, dib.bits.get(),
                                    &dib.info, DIB_RGB_COLORS),
                  c.result);
    }
}

// ---------------------------------------------------------------------------
// Stretching: every destination pixel shows the source pixel under its
// centre. The 24-bit test picture carries its coordinates, so each drawn
// pixel says which source pixel it came from.

struct StretchCase {
    const char* name;
    int srcW, srcH;  // picture size
    // A negative size mirrors the picture and makes the rectangle run back from the given corner.
    int dw, dh;      // destination size (negative: mirrored)
    int sx, sy, sw, sh;  // source rectangle; sw == 0 means the whole picture
};

// Source offset under the centre of destination pixel i, floating point.
int CentreSample(int i, int destLength, int srcLength) {
    // For 9 source pixels on 4 destination pixels, the centres fall at 1.125, 3.375, 5.625 and
    // 7.875, so columns 1, 3, 5 and 7 are shown. Cutting off the fraction works as rounding down
    // only because i is not negative.
    return static_cast<int>((i + 0.5) * srcLength / destLength);
}

class DibStretch : public testing::TestWithParam<StretchCase> {};

TEST_P(DibStretch, EachPixelShowsTheSourcePixelUnderItsCentre) {
    // A copy and not a reference, because the short form for the whole picture is filled in just
    // below.
    StretchCase c = GetParam();
    if (c.sw == 0) {
        c.sw = c.srcW;
        c.sh = c.srcH;
    }
    const int absDw = std::abs(c.dw), absDh = std::abs(c.dh);
    const int absSw = std::abs(c.sw), absSh = std::abs(c.sh);
    // The destination rectangle covers (2, 2) to (2 + |dw|, 2 + |dh|); a
    // negative size runs back from its anchor.
    const int left = 2, top = 2;
    // A width of -10 needs its anchor at 12 to cover columns 2 to 11. Moving the anchor keeps the
    // area drawn the same for mirrored and plain cases, so one expectation serves both.
    const int anchorX = c.dw < 0 ? left + absDw : left;
    const int anchorY = c.dh < 0 ? top + absDh : top;
    // A source rectangle with a negative width begins at its lower end: sx = 5 and sw = -5 cover
    // columns 0 to 4.
    const int srcLeft = c.sw < 0 ? c.sx + c.sw : c.sx;
    const int srcBottom = c.sh < 0 ? c.sy + c.sh : c.sy;  // scan lines count from the bottom
    // Only one negative size of the two mirrors the picture. When the destination and the source
    // are both negative, as in mirrored_twice, the effects cancel.
    const bool flipX = (c.dw < 0) != (c.sw < 0);
    const bool flipY = (c.dh < 0) != (c.sh < 0);
    for (bool topDownSource : {false, true}) {
        SCOPED_TRACE(topDownSource ? "top-down" : "bottom-up");
        // For a top-down bitmap the same scan lines are rows from the top; the
        // expectation below is written for bottom-up, so only whole-picture
        // cases are also run top-down.
        if (topDownSource && (c.sy != 0 || absSh != c.srcH)) continue;
        const TestDib dib = MakeDib(c.srcW, c.srcH, 24, topDownSource);
        // Two spare pixels on each side of the destination show whether a mirrored or stretched
        // drawing goes past its rectangle.
        Canvas canvas(absDw + 4, absDh + 4);
        EXPECT_EQ(StretchDIBits(canvas.Dc(), anchorX, anchorY, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, dib.bits.get(), &dib.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  absSh);
        EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> {
            const int i = X - left, j = Y - top;
            if (i < 0 || j < 0 || i >= absDw || j >= absDh) return std::nullopt;
            int u = CentreSample(i, absDw, absSw);
            int v = CentreSample(j, absDh, absSh);  // from the source rectangle's top
            // The mirror is applied inside the source rectangle after sampling: with 5 columns,
            // offset 0 becomes 4 and offset 4 becomes 0.
            if (flipX) u = absSw - 1 - u;
            if (flipY) v = absSh - 1 - v;
            const int px = srcLeft + u;
            const int scan = srcBottom + absSh - 1 - v;  // bottom-up scan line
            const int pyTop = topDownSource ? v : c.srcH - 1 - scan;
            // Parts of the source rectangle outside the bitmap leave their destination pixels
            // untouched. In source_past_bitmap, only the lower left quarter of the 8 x 8
            // destination has picture pixels behind it.
            if (px < 0 || px >= c.srcW || pyTop < 0 || pyTop >= c.srcH) return std::nullopt;
            return dib.Colour(px, pyTop);
        }), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, DibStretch,
    testing::Values(StretchCase{"wider", 4, 3, 11, 3, 0, 0, 0, 0}, StretchCase{"taller", 4, 3, 4, 10, 0, 0, 0, 0},
                    StretchCase{"narrower", 9, 4, 4, 4, 0, 0, 0, 0}, StretchCase{"shorter", 4, 9, 4, 2, 0, 0, 0, 0},
                    StretchCase{"wider_and_shorter", 3, 8, 10, 3, 0, 0, 0, 0},
                    StretchCase{"narrower_and_taller", 10, 3, 3, 7, 0, 0, 0, 0},
                    StretchCase{"to_one_pixel", 5, 5, 1, 1, 0, 0, 0, 0},
                    StretchCase{"one_pixel_to_many", 1, 1, 6, 5, 0, 0, 0, 0},
                    StretchCase{"odd_ratio", 7, 5, 5, 7, 0, 0, 0, 0},
                    StretchCase{"source_rectangle", 8, 6, 8, 6, 2, 1, 4, 3},
                    StretchCase{"source_past_bitmap", 4, 4, 8, 8, 2, 2, 4, 4},
                    StretchCase{"mirrored_x", 5, 3, -10, 3, 0, 0, 0, 0},
                    StretchCase{"mirrored_y", 5, 3, 5, -6, 0, 0, 0, 0},
                    StretchCase{"mirrored_source_x", 5, 3, 10, 3, 5, 0, -5, 3},
                    StretchCase{"mirrored_twice", 5, 3, -10, 3, 5, 0, -5, 3}),
    [](const testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

TEST(DibStretch, IntegerEnlargementRepeatsEachPixelAsABlock) {
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        const TestDib dib = MakeDib(3, 2, bits, false);
        Canvas canvas(6, 6);
        // The factors differ on purpose, 2 across and 3 down, so that swapping the two directions
        // would give a different picture.
        EXPECT_EQ(StretchDIBits(canvas.Dc(), 0, 0, 6, 6, 0, 0, 3, 2, dib.bits.get(), &dib.info, DIB_RGB_COLORS,
                                SRCCOPY),
                  2);
        // Plain division replaces the centre rule for whole factors: columns 0 and 1 show source
        // column 0, and rows 0 to 2 show source row 0. The blocks fill the surface, so no pixel is
        // expected untouched.
        EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> { return dib.Colour(X / 2, Y / 3); }), "");
    }
}

TEST(DibStretch, StretchedAndClippedInsideALargerWindow) {
    // 40 x 30 picture enlarged to 100 x 90 at (-10, 5); the surface shows the
    // window from (20, 30), 16 x 12 pixels.
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        const TestDib dib = MakeDib(40, 30, bits, false);
        Canvas canvas(16, 12, 20, 30);
        EXPECT_EQ(StretchDIBits(canvas.Dc(), -10, 5, 100, 90, 0, 0, 40, 30, dib.bits.get(), &dib.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  30);
        EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> {
            // The sampling has to be worked out from the full destination and not from the visible
            // part. The surface's first pixel, window (20, 30), is destination pixel (30, 25), and
            // shows source column 12 (30.5 * 40 / 100) and row 8 (25.5 * 30 / 90).
            return dib.Colour(CentreSample(X + 10, 100, 40), CentreSample(Y - 5, 90, 30));
        }), "");
        ASSERT_EQ(canvas.Changes().size(), 1u);
        // The enlarged picture spans columns -10 to 89 and rows 5 to 94, so the changed area is
        // the whole surface.
        EXPECT_TRUE(SameRect(canvas.Changes()[0], RECT{20, 30, 36, 42}));
    }
}

TEST(DibStretch, EmptyRectanglesDrawNothingButReportTheSourceHeight) {
    const TestDib dib = MakeDib(3, 3, 24, false);
    Canvas canvas(4, 4);
    struct Case {
        int dw, dh, sw, sh, result;
    };
    // The result follows the source height even when nothing can be drawn: an empty destination or
    // a source with no width still gives 3, and only a source height of 0 gives 0.
    for (const Case& c : {Case{0, 4, 3, 3, 3}, Case{4, 0, 3, 3, 3}, Case{4, 4, 0, 3, 3}, Case{4, 4, 3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh) + " from " + std::to_string(c.sw) + "x" +
                     std::to_string(c.sh));
        EXPECT_EQ(StretchDIBits(canvas.Dc(), 0, 0, c.dw, c.dh, 0, 0, c.sw, c.sh, dib.bits.get(), &dib.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  c.result);
    }
    EXPECT_EQ(canvas.PixelMismatches([](int, int) { return std::optional<std::uint32_t>{}; }), "");
    // Checked once after the four calls, since none of them may have sent a report.
    EXPECT_TRUE(canvas.Changes().empty());
}

// ---------------------------------------------------------------------------
// Refused bitmaps: 0 from both calls, nothing drawn.

struct RefusalCase {
    const char* name;
    // Damages one thing in an otherwise good call. The references let it change the header in
    // place or replace either pointer. Being a plain function pointer, it accepts only lambdas
    // that capture nothing.
    void (*spoil)(BITMAPINFO& info, const void*& bits, const BITMAPINFO*& infoArg);
};

class DibRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DibRefusal, BothCallsReturnZeroAndDrawNothing) {
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        // A new bitmap for each bit count, because spoil changes the header it is given.
        TestDib dib = MakeDib(3, 2, bits, false);
        const void* bitsArg = dib.bits.get();
        const BITMAPINFO* infoArg = &dib.info;
        // Must run before the two calls. infoArg points at dib.info, so a changed header field
        // reaches them without being passed again.
        GetParam().spoil(dib.info, bitsArg, infoArg);
        Canvas canvas(4, 4);
        EXPECT_EQ(SetDIBitsToDevice(canvas.Dc(), 0, 0, 3, 2, 0, 0, 0, 2, bitsArg, infoArg, DIB_RGB_COLORS), 0);
        EXPECT_EQ(StretchDIBits(canvas.Dc(), 0, 0, 4, 4, 0, 0, 3, 2, bitsArg, infoArg, DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_EQ(canvas.PixelMismatches([](int, int) { return std::optional<std::uint32_t>{}; }), "");
        EXPECT_TRUE(canvas.Changes().empty());
    }
}

// Each case breaks a single rule, several by the smallest step: a header size of 39 where 40 is
// the least, 257 colours where a table holds 256. Since the test runs at 8 and 24 bits, the colour
// count is refused even for pixels that do not use a table.
INSTANTIATE_TEST_SUITE_P(
    Headers, DibRefusal,
    testing::Values(
        RefusalCase{"size_39", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biSize = 39; }},
        RefusalCase{"core_header", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biSize = 12; }},
        RefusalCase{"planes_0", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biPlanes = 0; }},
        RefusalCase{"planes_2", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biPlanes = 2; }},
        RefusalCase{"bits_1", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biBitCount = 1; }},
        RefusalCase{"bits_4", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biBitCount = 4; }},
        RefusalCase{"bits_16", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biBitCount = 16; }},
        RefusalCase{"bits_32", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biBitCount = 32; }},
        RefusalCase{"rle8", [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biCompression = 1; }},
        RefusalCase{"bitfields",
                    [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biCompression = 3; }},
        RefusalCase{"colors_257",
                    [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biClrUsed = 257; }},
        RefusalCase{"negative_width",
                    [](BITMAPINFO& i, const void*&, const BITMAPINFO*&) { i.bmiHeader.biWidth = -3; }},
        RefusalCase{"null_bits", [](BITMAPINFO&, const void*& b, const BITMAPINFO*&) { b = nullptr; }},
        RefusalCase{"null_info", [](BITMAPINFO&, const void*&, const BITMAPINFO*& i) { i = nullptr; }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(DibRefusal, UnknownUsageOrRasterOperation) {
    const TestDib dib = MakeDib(3, 2, 24, false);
    Canvas canvas(4, 4);
    // DIB_RGB_COLORS is 0, so a usage of 1 asks for another way of reading the colour table, which
    // both calls refuse.
    EXPECT_EQ(SetDIBitsToDevice(canvas.Dc(), 0, 0, 3, 2, 0, 0, 0, 2, dib.bits.get(), &dib.info, 1), 0);
    EXPECT_EQ(StretchDIBits(canvas.Dc(), 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.get(), &dib.info, 1, SRCCOPY), 0);
    // Here the usage is good again and only the raster operation differs from SRCCOPY, so this
    // refusal has a cause of its own.
    EXPECT_EQ(StretchDIBits(canvas.Dc(), 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.get(), &dib.info, DIB_RGB_COLORS,
                            0x00EE0086),
              0);
    EXPECT_EQ(canvas.PixelMismatches([](int, int) { return std::optional<std::uint32_t>{}; }), "");
}

TEST(DibHeader, LongerHeadersAreAccepted) {
    TestDib dib = MakeDib(3, 2, 24, false);
    // Only the size field changes; the structure behind it stays the same. The pixels are passed
    // through their own pointer and 24 bits need no colour table, so a longer header does not move
    // anything the drawing reads.
    dib.info.bmiHeader.biSize = 124;
    Canvas canvas(3, 2);
    EXPECT_EQ(DrawWhole(Call::SetDIBits, canvas.Dc(), 0, 0, dib), 2);
    EXPECT_EQ(canvas.PixelMismatches(WholeAt(dib, 0, 0)), "");
}

}  // namespace
