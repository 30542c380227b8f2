// Drawing the store into a device context, and the pixel sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Canvas.h"
#include "store/DibImage.h"
#include "DeviceContext.h"
#include "KindBuilder.h"
#include "read/ByteSource.h"
#include "pixels/PixelSum.h"
#include "StoreHelpers.h"
#include "TestSupport.h"

namespace {

// Reduces a 64-bit total to the value a signed 32-bit sum holds. The total is taken modulo 2^32,
// and a remainder of 2^31 or more has 2^32 subtracted. For example 2,295,000,000 is past 2^31, so
// it becomes 2,295,000,000 - 4,294,967,296 = -1,999,967,296.
std::int32_t Wrapped(std::uint64_t total) {
    const std::int64_t low = static_cast<std::int64_t>(total % (std::uint64_t{1} << 32));
    // The subtraction is done in 64 bits, so the value already fits in 32 signed bits when it is
    // cast and nothing is left to the narrowing.
    return static_cast<std::int32_t>(low >= (std::int64_t{1} << 31) ? low - (std::int64_t{1} << 32) : low);
}

// ---------------------------------------------------------------------------

TEST(Draw, WithoutGrayBufferReturnsMinusOneAndTouchesNothing) {
    DibImage image;
    image.ReleaseBuffers();
    Canvas canvas(8, 8);
    // SetStretchBltMode returns the mode it replaces. This one call therefore checks the mode of a
    // new context and leaves HALFTONE behind as a mark for the check after the drawing.
    ASSERT_EQ(SetStretchBltMode(canvas.Dc(), HALFTONE), BLACKONWHITE);
    // Marks that the early return must leave alone. Draw reports -1 here through its return value
    // only.
    lastDrawResult = 1234;
    lastPixelSum = -5678;

    EXPECT_EQ(image.Draw(canvas.Dc(), 0, 0, 1600, 1200), -1);
    EXPECT_EQ(lastDrawResult, 1234);
    EXPECT_EQ(lastPixelSum, -5678);
    // Reads the mode back by setting it again: HALFTONE comes back only if Draw left before
    // choosing its own mode.
    EXPECT_EQ(SetStretchBltMode(canvas.Dc(), HALFTONE), HALFTONE) << "stretch mode must not be set";
    EXPECT_EQ(canvas.PixelMismatches([](int, int) { return std::optional<std::uint32_t>{}; }), "");
}

TEST(Draw, SetsColorOnColorOnEveryCall) {
    DibImage image;
    ASSERT_TRUE(image.Resize(4, 3, 24));
    Canvas canvas(8, 8);
    for (int destWidth : {4, 8}) {  // drawn at its own size, then stretched
        SCOPED_TRACE(destWidth);
        // Starts from HALFTONE, so the COLORONCOLOR read back below can only have been set by this
        // drawing and not left over from an earlier one.
        SetStretchBltMode(canvas.Dc(), HALFTONE);
        image.Draw(canvas.Dc(), 0, 0, destWidth, 3);
        EXPECT_EQ(SetStretchBltMode(canvas.Dc(), HALFTONE), COLORONCOLOR);
    }
}

// Own size draws the picture pixel for pixel; any other size stretches the
// whole image into the destination.
TEST(Draw, OwnSizeOrStretchedWithTheWholeImageAsSource) {
    struct Case {
        int destWidth, destHeight;
    };
    for (int bits : {8, 24}) {
        // The first size is the picture's own; the rest double or halve one direction at a time,
        // and the last triples both. The largest, 18 x 12 at (1, 2), ends at column 19 and row 14
        // and so still fits the 20 x 14 canvas.
        for (const Case& c : {Case{6, 4}, Case{12, 4}, Case{6, 8}, Case{3, 4}, Case{6, 2}, Case{18, 12}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits to " + std::to_string(c.destWidth) + "x" +
                         std::to_string(c.destHeight));
            DibImage image;
            ASSERT_TRUE(FillWithPicture(image, 6, 4, bits));
            Canvas canvas(20, 14);
            // The result counts source rows, so it stays 4 whether the destination is 2, 4, 8 or
            // 12 rows high.
            EXPECT_EQ(image.Draw(canvas.Dc(), 1, 2, c.destWidth, c.destHeight), 4);
            EXPECT_EQ(lastDrawResult, 4);
            EXPECT_EQ(canvas.PixelMismatches([&](int x, int y) -> std::optional<std::uint32_t> {
                // Position inside the destination, whose corner is at (1, 2). The integer formula
                // below picks the source pixel: 6 columns drawn 3 wide take columns 1, 3 and 5,
                // and drawn 12 wide they take each column twice, as (2 * 1 + 1) * 6 / 24 is still
                // 0.
                const int i = x - 1, j = y - 2;
                if (i < 0 || j < 0 || i >= c.destWidth || j >= c.destHeight) return std::nullopt;
                // Nearest neighbour: the source pixel under the centre.
                return PictureColor((2 * i + 1) * 6 / (2 * c.destWidth), (2 * j + 1) * 4 / (2 * c.destHeight), bits);
            }), "");
        }
    }
}

// Widths 1 to 5 give every row length modulo 4; the rows reach the drawing
// padded, and the sum counts the image's own bytes only.
TEST(Draw, OddWidthsDrawPixelForPixelAndSumTheirOwnBytes) {
    for (int bits : {8, 24}) {
        for (int width = 1; width <= 5; ++width) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            DibImage image;
            ASSERT_TRUE(FillWithPicture(image, width, 3, bits));
            // Leaves a border of at least one pixel round the widest picture, so a row that runs
            // on into its padding would change a pixel expected to be untouched.
            Canvas canvas(7, 5);
            EXPECT_EQ(image.Draw(canvas.Dc(), 1, 1, width, 3), 3);
            EXPECT_EQ(canvas.PixelMismatches([&](int x, int y) -> std::optional<std::uint32_t> {
                if (x < 1 || y < 1 || x > width || y > 3) return std::nullopt;
                return PictureColor(x - 1, y - 1, bits);
            }), "");
            const Bytes picture = ExpectedBuffer(width, 3, bits);
            std::uint64_t total = 0;
            for (std::uint8_t b : picture) total += b;
            // A plain cast is enough here: the largest buffer is 5 * 3 * 3 = 45 bytes, so the
            // total is at most 45 * 255 = 11,475.
            EXPECT_EQ(lastPixelSum, static_cast<std::int32_t>(total));
        }
    }
}

// A 1-pixel-wide image has rows of 1 or 3 bytes that reach the drawing
// padded to 4. Through a surface that shows a small part of a tall image,
// at its own size or stretched, every pixel of the surface must be the
// picture's pixel under it (or untouched where the image is not).
TEST(Draw, OnePixelWideImageSeenThroughAPartOfTheWindow) {
    struct Case {
        int bits, height, destWidth, destHeight, originX, originY;
    };
    // The origin is the window position of the surface's top-left pixel. With -2 the single image
    // column falls on surface column 2, with untouched columns on both sides. With 299995 the nine
    // surface rows show image rows 299995 to 299999 and then four untouched ones; with -4 four
    // untouched rows come first.
    for (const Case& c : {Case{8, 300000, 1, 300000, -2, 123456}, Case{24, 300000, 1, 300000, -2, 123456},
                          Case{8, 300000, 1, 300000, -1, 299995},  // the last rows, then nothing
                          Case{24, 300000, 1, 300000, 0, -4},      // nothing, then the first rows
                          Case{8, 1000, 3, 2500, -1, 1200}, Case{24, 1000, 2, 700, -1, 650},
                          Case{24, 1000, -3, 2500, -4, 1200}}) {  // stretched, mirrored left to right
        SCOPED_TRACE(std::to_string(c.bits) + " bits, 1x" + std::to_string(c.height) + " to " +
                     std::to_string(c.destWidth) + "x" + std::to_string(c.destHeight) + " at " +
                     std::to_string(c.originX) + "," + std::to_string(c.originY));
        DibImage image;
        ASSERT_TRUE(FillWithPicture(image, 1, c.height, c.bits));
        Canvas canvas(6, 9, c.originX, c.originY);
        EXPECT_EQ(image.Draw(canvas.Dc(), 0, 0, c.destWidth, c.destHeight), c.height);
        // A negative width runs to the left of the anchor at 0: -3 covers columns -3 to -1, so
        // left is -3 and across is 3. Mirroring does not alter the expected colour, because the
        // source has one column only.
        const int left = std::min(0, c.destWidth);
        const int across = std::abs(c.destWidth);
        EXPECT_EQ(canvas.PixelMismatches([&](int X, int Y) -> std::optional<std::uint32_t> {
            // 64 bits are needed for the row formula below: with a height of 300000 and y near
            // 123456 the product is about 74 thousand million. For 1000 rows drawn 2500 high, y =
            // 1200 gives 2401 * 1000 / 5000 = row 480.
            const std::int64_t x = X - left, y = Y;
            if (x < 0 || y < 0 || x >= across || y >= c.destHeight) return std::nullopt;
            // Nearest neighbour: the source row under the pixel's centre.
            return PictureColor(0, static_cast<int>((2 * y + 1) * c.height / (2 * c.destHeight)), c.bits);
        }), "");
    }
}

TEST(Draw, FreshStoreDrawsItsColorBuffer) {
    DibImage image;
    auto colour = image.ColorBits();
    // Bottom-left pixel (buffer row 0) blue 1, green 2, red 3; top-right pixel
    // (last buffer row) blue 4, green 5, red 6.
    colour[0] = 1, colour[1] = 2, colour[2] = 3;
    // The last three bytes of the buffer are the last pixel of its last row, which puts a mark in
    // the corner opposite the first one. A drawing flipped in either direction would move both.
    colour[colour.size() - 3] = 4, colour[colour.size() - 2] = 5, colour[colour.size() - 1] = 6;
    Canvas canvas(1600, 1200);
    EXPECT_EQ(image.Draw(canvas.Dc(), 0, 0, 1600, 1200), 1200);
    // A surface pixel holds red in bits 16 to 23, green in 8 to 15 and blue in the low byte, so
    // the bytes 1, 2, 3 read back as 0x030201.
    EXPECT_EQ(canvas.Surface().Pixel(0, 1199), 0x030201u);
    EXPECT_EQ(canvas.Surface().Pixel(1599, 0), 0x060504u);
    EXPECT_EQ(canvas.Surface().Pixel(800, 600), 0u);
    // 1 + 2 + 3 + 4 + 5 + 6 = 21, which also requires that the remaining bytes of a new store are
    // zero.
    EXPECT_EQ(lastPixelSum, 21);
}

TEST(Draw, EightBitImageDrawsGrayThroughTheGrayPalette) {
    DibImage image;
    ASSERT_TRUE(image.Resize(256, 2, 8));
    auto grey = image.GrayBits();
    // The cast wraps at 256, so both rows hold 0 to 255 and the expected picture is the same
    // whichever row is drawn on top.
    for (int i = 0; i < 512; ++i) grey[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The colour buffer holds something else; it must not be what is drawn.
    std::fill(image.ColorBits().begin(), image.ColorBits().end(), std::uint8_t{0x77});
    Canvas canvas(256, 2);
    EXPECT_EQ(image.Draw(canvas.Dc(), 0, 0, 256, 2), 2);
    // Multiplying by 0x010101 copies the index into the three channels: column 128 must show
    // 0x808080.
    EXPECT_EQ(canvas.PixelMismatches([](int x, int) { return std::optional<std::uint32_t>(0x010101u * static_cast<unsigned>(x)); }), "");
    // Each row adds 0 to 255, which is 32,640, and two rows give 65,280. Bytes of the colour
    // buffer must not enter the sum.
    EXPECT_EQ(lastPixelSum, 2 * (255 * 256 / 2));
}

// ---------------------------------------------------------------------------
// The pixel sum

struct FilledCase {
    int width, height, bitCount;
    std::uint8_t fill;
};

TEST(DrawSum, FilledImagesSumEveryByteAndWrapModulo2To32) {
    // The byte totals of the four large cases are 489,600,000, then 1,468,800,000, then
    // 2,295,000,000 and 6,120,000,000. The first two fit as they are, the third is stored as
    // -1,999,967,296, and the last loses 2^32 and is stored as 1,825,032,704.
    for (const FilledCase& c : {FilledCase{1600, 1200, 8, 255}, FilledCase{1600, 1200, 24, 255},
                                FilledCase{3000, 1000, 24, 255},   // passes 2^31 once: negative
                                FilledCase{4000, 2000, 24, 255},   // passes 2^32: wraps round
                                FilledCase{1601, 7, 24, 9}, FilledCase{3, 5, 8, 200}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bitCount));
        DibImage image;
        ASSERT_TRUE(image.Resize(c.width, c.height, c.bitCount));
        auto bits = c.bitCount == 8 ? image.GrayBits() : image.ColorBits();
        std::fill(bits.begin(), bits.end(), c.fill);
        Canvas canvas(16, 16);
        // The canvas is only 16 x 16, so nearly the whole of the large images is clipped away.
        // Neither the result nor the sum may depend on what is visible.
        const std::int32_t result = image.Draw(canvas.Dc(), 0, 0, c.width, c.height);
        // Each factor is widened before the multiplication, because 4000 * 2000 * 3 * 255 does not
        // fit in 32 bits and the expected value must be exact until Wrapped reduces it.
        const std::uint64_t total = std::uint64_t{c.fill} * static_cast<std::uint64_t>(c.width) *
                                    static_cast<std::uint64_t>(c.height) * static_cast<std::uint64_t>(c.bitCount / 8);
        EXPECT_EQ(lastPixelSum, Wrapped(total));
        EXPECT_EQ(lastDrawResult, result);
        EXPECT_EQ(result, c.height);
    }
    // Checks the helper itself against a value worked out by hand, so the cases above do not rest
    // on Wrapped alone.
    EXPECT_EQ(Wrapped(3000ull * 1000 * 3 * 255), static_cast<std::int32_t>(3000ll * 1000 * 3 * 255 - (1ll << 32)));
}

TEST(DrawSum, OnePixelOf10_20_30SumsTo60WhereverItLies) {
    struct Case {
        int width, height, row, column;
    };
    for (const Case& c : {Case{1600, 1200, 0, 0}, Case{1600, 1200, 1199, 1599}, Case{1600, 1200, 600, 3},
                          Case{7, 3, 2, 6}, Case{7, 3, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column) + " of " + std::to_string(c.width));
        DibImage image;
        ASSERT_TRUE(image.Resize(c.width, c.height, 24));
        auto colour = image.ColorBits();
        // Clears the buffer first, so the three bytes set below are the only ones that add to the
        // sum.
        std::fill(colour.begin(), colour.end(), std::uint8_t{0});
        // Rows lie in the buffer without padding. Row 2, column 6 of a 7 x 3 image starts at (2 *
        // 7 + 6) * 3 = 60, the last pixel of 63 bytes.
        const std::size_t at = (static_cast<std::size_t>(c.row) * c.width + c.column) * 3;
        colour[at] = 10, colour[at + 1] = 20, colour[at + 2] = 30;
        Canvas canvas(8, 8);
        image.Draw(canvas.Dc(), 0, 0, c.width, c.height);
        EXPECT_EQ(lastPixelSum, 60);
    }
}

TEST(DrawSum, EmptyImagesSumToZeroAndKeepThePlatformResult) {
    struct Case {
        int width, height, bitCount, destWidth, destHeight;
        std::int32_t result;  // scan lines handed to the drawing call
    };
    // Covers no columns, no rows and neither, at the image's own size, and last a zero-width image
    // stretched to 10 x 10. The expected result follows the image height alone: 5 rows count even
    // when they hold no pixels.
    for (const Case& c : {Case{0, 5, 24, 0, 5, 5}, Case{0, 5, 8, 0, 5, 5}, Case{5, 0, 24, 5, 0, 0},
                          Case{0, 0, 8, 0, 0, 0}, Case{0, 5, 24, 10, 10, 5}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.destWidth) + "x" + std::to_string(c.destHeight));
        DibImage image;
        ASSERT_TRUE(image.Resize(c.width, c.height, c.bitCount));
        // Nonzero marks, so the zero sum and the result expected below must have been stored by
        // this drawing.
        lastPixelSum = 99;
        lastDrawResult = 99;
        Canvas canvas(4, 4);
        EXPECT_EQ(image.Draw(canvas.Dc(), 0, 0, c.destWidth, c.destHeight), c.result);
        EXPECT_EQ(lastDrawResult, c.result);
        EXPECT_EQ(lastPixelSum, 0);
        EXPECT_EQ(canvas.PixelMismatches([](int, int) { return std::optional<std::uint32_t>{}; }), "");
    }
}

TEST(DrawSum, FailedDrawingStillSumsAndStores) {
    DibImage image;
    ASSERT_TRUE(image.Resize(2, 2, 8));
    std::fill(image.GrayBits().begin(), image.GrayBits().end(), std::uint8_t{3});
    lastDrawResult = 77;
    // With a null context the platform call fails and gives 0. Unlike a store without its gray
    // buffer, which returns -1 and stores nothing, this path still writes both globals: 0 over the
    // 77, and 4 * 3 = 12 for the sum.
    EXPECT_EQ(image.Draw(nullptr, 0, 0, 2, 2), 0);
    EXPECT_EQ(lastDrawResult, 0);
    EXPECT_EQ(lastPixelSum, 12);
}

namespace {

// The sum of the drawn buffer's bytes, read through the const accessors.
std::int32_t BytesSum(const DibImage& image) {
    // The const reference matters: handing out a writable span is itself one of the steps tested
    // below, and the check must not add such a step of its own.
    const auto bits = image.GetBitCount() == 8 ? image.GrayBits() : image.ColorBits();
    std::uint64_t total = 0;
    for (const std::uint8_t b : bits) total += b;
    return Wrapped(total);
}

}  // namespace

// Draw keeps its sum from one drawing to the next while the pixels stay; every
// way the pixels change between two drawings gives the new sum.
TEST(DrawSum, FollowsEveryChangeOfThePixelsBetweenDrawings) {
    const BmpShape shape{.width = 9, .height = 5, .bitCount = 24};
    const Bytes first = BuildBmp(shape);
    Bytes second = first;
    // Flips bits in every seventh byte from the rows on. The headers stay equal, so the second
    // file has the same shape and only its pixels differ.
    for (std::size_t i = RowsOffset(shape); i < second.size(); i += 7) second[i] ^= 0x5a;
    const std::vector<std::vector<int>> indices = {{1, 1, 1, 2, 7, 7}, {3, 3, 9, 9, 9, 4}};
    const Bytes rle = BuildKindBmp({.width = 6,
                                    .height = 2,
                                    .bitCount = 8,
                                    .compression = 1,
                                    .table = std::vector<std::uint32_t>(16, 0x102030),
                                    .clrUsed = 16,
                                    .data = EncodeRle(indices, {})});
    Canvas canvas(16, 16);
    DibImage image;
    image.SetReadEveryKind(true);
    // Draws twice after each step: first at the image's own size, then one column wider, so that
    // it is stretched. The mark of -1 in between shows that the second drawing stores its sum too,
    // even when the pixels have not changed.
    const auto draw = [&](const char* step) {
        SCOPED_TRACE(step);
        image.Draw(canvas.Dc(), 0, 0, image.GetWidth(), image.GetHeight());
        EXPECT_EQ(lastPixelSum, BytesSum(image));
        lastPixelSum = -1;
        image.Draw(canvas.Dc(), 0, 0, image.GetWidth() + 1, image.GetHeight());
        EXPECT_EQ(lastPixelSum, BytesSum(image)) << "drawn again";
    };
    ASSERT_TRUE(image.ReadBmp(MemorySource(first)).Loaded());
    draw("a file read");
    ASSERT_TRUE(image.ReadBmp(MemorySource(second)).Loaded());
    ASSERT_NE(BytesSum(image), 0);
    draw("another file of the same shape read into the same buffers");
    ASSERT_TRUE(image.ReadBmp(MemorySource(rle)).Loaded());
    // One byte per pixel, 19 for the first row and 37 for the second, which ties the decoded
    // buffer to the indices and not just to Draw's own reading of it.
    EXPECT_EQ(BytesSum(image), 1 + 1 + 1 + 2 + 7 + 7 + 3 + 3 + 9 + 9 + 9 + 4);
    draw("an RLE file decoded");
    ASSERT_TRUE(image.Resize(6, 2, 24));
    draw("resized, the pixels new");
    DibImage other;
    ASSERT_TRUE(other.ReadBmp(MemorySource(first)).Loaded());
    image.TakeImage(other);
    draw("an image taken from another store");
    const auto writable = image.ColorBits();
    draw("a writable span handed out");
    // No call on the store lies between this write and the next drawing, so a sum kept from the
    // last drawing would be out of date if Draw relied on calls alone to notice changes.
    writable[0] = static_cast<std::uint8_t>(writable[0] + 1);
    draw("a byte written through the span after the drawing");
    // The image held now has the same shape as this file, so the read fills the buffers in place
    // and the span taken earlier still points into them.
    ASSERT_TRUE(image.ReadBmp(MemorySource(second)).Loaded());
    writable[1] = static_cast<std::uint8_t>(writable[1] + 1);
    draw("a byte written through the span after a read into the same buffers");
}

// Every kernel agrees with a plain loop, at every length round the vector
// widths and at unaligned starts.
TEST(PixelSumKernels, AgreeWithAPlainLoop) {
    std::vector<std::uint8_t> bytes(1000);
    // 7 has no common factor with 256, so the values pass through all 256 bytes before they
    // repeat: 255, 248, 241 and so on. A byte skipped or counted twice is then likely to show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - (i * 7) % 256);
    for (const Kernel kernel : kSumKernels) {
        if (!KernelAvailable(kernel)) continue;
        SCOPED_TRACE(KernelName(kernel));
        for (std::size_t start : {0, 1, 3, 17}) {
            // Takes each length from 0 to 300 in turn, then goes on in steps of 97 to save time.
            // The condition keeps start + length inside the 1000 bytes.
            for (std::size_t length = 0; start + length <= bytes.size(); length += (length < 300 ? 1 : 97)) {
                std::uint64_t want = 0;
                for (std::size_t i = 0; i < length; ++i) want += bytes[start + i];
                ASSERT_EQ(SumBytesWith(kernel, bytes.data() + start, length), want)
                    << "start " << start << " length " << length;
            }
        }
    }
    // An empty range may come with a null pointer and must sum to zero.
    EXPECT_EQ(SumBytes(nullptr, 0), 0u);
}

// ---------------------------------------------------------------------------
// Loaded files: odd widths, both row orders, drawn as the picture. The
// store's header block keeps what the file said (a negative height for a
// top-down file); drawing must not change it nor be misled by it.

struct LoadedCase {
    int bitCount;
    int width;
    bool topDown;
};

class DrawLoaded : public testing::TestWithParam<LoadedCase> {};

TEST_P(DrawLoaded, DrawsPixelForPixelEqualToThePicture) {
    const LoadedCase c = GetParam();
    const int height = 4;
    BmpShape shape;
    shape.width = c.width;
    // A negative height in the file marks the rows as stored from the top. The store is expected
    // to report 4 from GetHeight in both cases.
    shape.height = c.topDown ? -height : height;
    shape.bitCount = c.bitCount;
    TempDir dir;
    const std::string path = dir.File("picture.bmp");
    WriteFileBytes(path, BuildBmp(shape));

    DibImage image;
    ASSERT_EQ(image.LoadBmp(path), 1);
    ASSERT_EQ(image.GetWidth(), c.width);
    ASSERT_EQ(image.GetHeight(), height);
    // A copy by value, taken before the drawing, so the comparison afterwards is with the old
    // contents and not with the same memory.
    const BITMAPINFOHEADER before = c.bitCount == 8 ? image.GrayInfo().bmiHeader : image.ColorInfo();

    Canvas canvas(c.width + 2, height + 2);
    EXPECT_EQ(image.Draw(canvas.Dc(), 1, 1, c.width, height), height);
    EXPECT_EQ(canvas.PixelMismatches([&](int x, int y) -> std::optional<std::uint32_t> {
        if (x < 1 || y < 1 || x > c.width || y > height) return std::nullopt;
        return PictureColor(x - 1, y - 1, c.bitCount);
    }), "");

    const BITMAPINFOHEADER after = c.bitCount == 8 ? image.GrayInfo().bmiHeader : image.ColorInfo();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the store's header block is left as read";
    // For a top-down file this is still -4, although the image was drawn upright and GetHeight
    // gives 4.
    EXPECT_EQ(after.biHeight, shape.height);
}

INSTANTIATE_TEST_SUITE_P(Files, DrawLoaded,
                         testing::Values(LoadedCase{24, 3, false}, LoadedCase{24, 5, true}, LoadedCase{24, 1, false},
                                         LoadedCase{8, 3, false}, LoadedCase{8, 5, true}, LoadedCase{8, 7, false}),
                         [](const testing::TestParamInfo<LoadedCase>& info) {
                             // Builds names such as 24bit_w5_topdown. They must differ from each
                             // other and use only letters, digits and underscores, as the test
                             // framework requires.
                             return std::to_string(info.param.bitCount) + "bit_w" + std::to_string(info.param.width) +
                                    (info.param.topDown ? "_topdown" : "_bottomup");
                         });

}  // namespace
