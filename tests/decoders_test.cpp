// The converter's decoders against hand-built files whose colours each case
// states in its own terms: indices into a table given here, pixel values and
// the scaling rule written out per bit width, RLE streams with the picture
// they draw spelled out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "read/Decoders.h"
#include "KindBuilder.h"
#include "TestSupport.h"

namespace {

using Colors = std::vector<std::uint32_t>;  // 0x00RRGGBB, top row first

// What a file decodes to: the output bit count, the colours of its pixels
// (through its own table for 8 bits), rows held, the alpha note.
struct Decoded {
    bool accepted = false;
    // Holds a cause only when accepted is false. An accepted picture still carries the starting
    // value NotBmp, so tests look at accepted as well.
    BmpFault fault = BmpFault::NotBmp;
    int width = 0, height = 0, bits = 0;
    Colors colors;
    std::uint64_t rowsHeld = 0;
    bool alphaNote = false;
};

// Takes a file through the steps in the order they depend on each other: headers, check of the
// rows, then the rows themselves. A refusal at either of the first two steps returns with just the
// fault filled in. The colours come out top row first, whichever way the file stores them.
Decoded Decode(const Bytes& file) {
    Decoded d;
    // The parser sees at most the head of the file but is told the full size. The smaller of the
    // two lengths is taken so that the span of a short file does not reach past its end.
    const BmpParse parse = ParseBmpHeaders(std::span(file.data(), std::min(file.size(), kBmpHeadBytes)), file.size());
    if (const auto* refused = std::get_if<BmpRefused>(&parse)) {
        d.fault = refused->fault;
        return d;
    }
    const BmpLayout& s = std::get<BmpLayout>(parse);
    // The table as the file holds it, read here from the layout's facts.
    std::vector<RGBQUAD> table;
    // The step between entries comes from the layout, since OS/2 1.x tables use three bytes an
    // entry and later ones four. Blue, green and red are read in file order and a fourth byte is
    // left out. The checked at() throws if the layout places an entry beyond the file.
    for (std::uint32_t i = 0; i < s.tableEntries; ++i) {
        const std::size_t at = s.tableOffset + std::size_t{i} * s.tableEntryBytes;
        table.push_back(RGBQUAD{file.at(at), file.at(at + 1), file.at(at + 2), 0});
    }
    const MemorySource bytes(file);
    // The check comes before any row is decoded, so a fault in the pixel data ends here and no
    // colours are collected.
    const RowsCheck scan = CheckRows(bytes, s);
    if (scan.fault) {
        d.fault = *scan.fault;
        return d;
    }
    d.accepted = true;
    d.width = s.width;
    d.height = s.height;
    d.bits = s.OutputBits();
    d.rowsHeld = scan.rowsHeld;
    DecodedRows rows(bytes, s);
    // One buffer serves all rows, so its pixels have to be copied out before the next call
    // overwrites them.
    Bytes row(rows.RowBytes());
    std::vector<Colors> bottomFirst;
    for (int k = 0; k < s.height; ++k) {
        EXPECT_TRUE(rows.Next(row.data()));
        Colors line;
        for (int x = 0; x < s.width; ++x) {
            if (d.bits == 24) {
                // Three bytes a pixel in the order blue, green, red: pixel 1 has its blue at byte
                // 3 and its red at byte 5.
                line.push_back(std::uint32_t{row[3 * x + 2]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x]);
            } else {
                // An index beyond the table reads as black here, so a short table can be tested
                // without reading outside the vector.
                const RGBQUAD e = row[x] < table.size() ? table[row[x]] : RGBQUAD{};
                line.push_back(std::uint32_t{e.rgbRed} << 16 | std::uint32_t{e.rgbGreen} << 8 | e.rgbBlue);
            }
        }
        bottomFirst.push_back(line);
    }
    // The decoder hands out the bottom row first even for a top-down file. With three rows, they
    // are appended in the order 2, 1, 0.
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) d.colors.insert(d.colors.end(), it->begin(), it->end());
    // Asked after the last row, once every pixel has been through the decoder.
    d.alphaNote = rows.AlphaBelowOpaque();
    return d;
}

// Rows given top first, stored bottom-up unless the height is negative.
template <typename T>
std::vector<std::vector<T>> FileOrder(std::vector<std::vector<T>> topFirst, bool topDown) {
    // A bottom-up file starts with the lowest row, so rows a, b, c from the top are stored as c,
    // b, a. The argument is a copy, and the caller's rows stay in their order for building the
    // expected colours.
    if (!topDown) std::reverse(topFirst.begin(), topFirst.end());
    return topFirst;
}

// A channel of n bits scaled to 8 bits, each width written out.
std::uint32_t Expand(std::uint32_t v, int bits) {
    // Widths below 8 fill the free low bits with the value's own top bits, so that the largest
    // value becomes 255. With 5 bits, 22 gives 22 << 3 = 176 and 22 >> 2 = 5, together 181. Ten
    // bits drop the lowest two, so 1023 also becomes 255.
    switch (bits) {
        case 1: return v ? 255 : 0;
        case 4: return v << 4 | v;
        case 5: return v << 3 | v >> 2;
        case 6: return v << 2 | v >> 4;
        case 8: return v;
        case 10: return v >> 2;
        // A width with no rule fails the test instead of passing on a made-up value; a new mask
        // width needs its case here first.
        default: ADD_FAILURE() << "no rule written for " << bits << " bits"; return 0;
    }
}

// The parts are not masked, so each must be at most 255 or it would spill into its neighbour.
std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 16 | g << 8 | b; }

// The sixteen colours all differ, so a wrong index shows up as a wrong colour. Several have three
// unequal channels, which also reveals red and blue being swapped. Entry 0 is black, the same
// colour as pixels a file leaves out.
const Colors kTable16 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080,
                         0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x123456, 0x654321, 0xFFFFFF};

// An indexed picture: index (x * 3 + y * 5) % modulo at column x of row y from the top.
struct IndexedCase {
    const char* name;
    // A negative height marks a top-down file; the number of rows is its absolute value.
    int width, height, bits;
    std::uint32_t infoSize;
    int colors;  // entries in the table
    int modulo;  // indices range over 0..modulo-1; past the table they are black
};

}  // namespace

// Builds each picture from indices known here, then compares the colours after packing, parsing
// and decoding. The widths leave the last byte or the 4-byte row partly filled, so errors in
// unpacking or padding shift pixels.
TEST(Decoders, IndexedRowsOfEveryDepthAndHeaderGiveTheirTableColours) {
    const IndexedCase cases[] = {
        {"1-bit, 9 wide", 9, 3, 1, 40, 2, 2},
        {"1-bit, 33 wide, OS/2 2.x 16-byte header", 33, 2, 1, 16, 2, 2},
        {"2-bit, 5 wide", 5, 3, 2, 40, 4, 4},
        {"4-bit, 7 wide, top-down", 7, -3, 4, 40, 16, 16},
        {"4-bit, short table: indices past it are black", 6, 2, 4, 40, 3, 7},
        {"4-bit, OS/2 1.x header", 5, 2, 4, 12, 16, 16},
        {"4-bit, OS/2 2.x 64-byte header", 5, 2, 4, 64, 16, 16},
        {"8-bit, V5 header", 3, 2, 8, 124, 16, 16},
    };
    for (const IndexedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = std::abs(c.height);
        std::vector<std::vector<int>> topFirst(rows);
        Colors expected;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int index = (x * 3 + y * 5) % c.modulo;
                topFirst[y].push_back(index);
                // For the short table, three colours and modulo 7, the top row's indices are 0, 3,
                // 6, 2, 5, 1. Of these 3, 6 and 5 lie past the table and are expected black.
                expected.push_back(index < c.colors ? kTable16[index] : 0);
            }
        }
        KindShape shape{.width = c.width, .height = c.height, .bitCount = c.bits, .infoSize = c.infoSize};
        shape.table.assign(kTable16.begin(), kTable16.begin() + c.colors);
        // A full table needs no count, as the bit depth implies it: 16 entries for 4 bits. A
        // shorter one must state its size, which the 12-byte header has no field for.
        if (c.colors != (1 << c.bits) && c.infoSize != 12) shape.clrUsed = static_cast<std::uint32_t>(c.colors);
        shape.data = PackIndexRows(FileOrder(topFirst, c.height < 0), c.bits);
        const Decoded d = Decode(BuildKindBmp(shape));
        ASSERT_TRUE(d.accepted) << static_cast<int>(d.fault);
        // Every indexed depth comes out as one byte a pixel.
        EXPECT_EQ(d.bits, 8);
        EXPECT_EQ(d.width, c.width);
        // The decoded height is positive even where the file states -3.
        EXPECT_EQ(d.height, rows);
        EXPECT_EQ(d.rowsHeld, static_cast<std::uint64_t>(rows));
        EXPECT_EQ(d.colors, expected);
    }
}

// A pixel-value picture: value (x * 2731 + y * 4099 + 17) masked to the pixel.
struct MaskCase {
    const char* name;
    int width, height, bits;
    std::uint32_t compression, infoSize;
    std::vector<std::uint32_t> fileMasks;  // as the file states them
    std::vector<std::uint32_t> masks;      // red, green, blue, alpha as decoded
    bool opaque;                           // every pixel's alpha bits all set
    bool note;                             // the alpha note is expected
};

// Works out the colours from the masks with the rules in Expand and compares them with the
// decoder's. It also checks the alpha note, which is expected just where a mask for alpha exists
// and some pixel is below its full value.
TEST(Decoders, MaskedPixelsScaleEachChannelByRepeatingItsBits) {
    const MaskCase cases[] = {
        {"16-bit BI_RGB: 5-5-5", 3, 2, 16, BI_RGB, 40, {}, {0x7C00, 0x03E0, 0x001F, 0}, false, false},
        {"16-bit 5-6-5 after a 40-byte header", 5, 3, 16, BI_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F}, {0xF800, 0x07E0, 0x001F, 0}, false, false},
        {"16-bit 4-4-4-4 in a V5 header, alpha below opaque", 4, -2, 16, BI_BITFIELDS, 124,
         {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x0F00, 0x00F0, 0x000F, 0xF000}, false, true},
        {"16-bit 5-5-5-1 alpha, all opaque, V3 header", 3, 2, 16, BI_BITFIELDS, 56,
         {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x7C00, 0x03E0, 0x001F, 0x8000}, true, false},
        {"32-bit BI_RGB: the fourth byte is not alpha", 3, 2, 32, BI_RGB, 40, {}, {0xFF0000, 0xFF00, 0xFF, 0}, false, false},
        {"32-bit BI_RGB in a V4 header ignores its masks", 2, 2, 32, BI_RGB, 108, {0xF, 0xF0, 0xF00, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, false, false},
        {"32-bit V4 with opaque alpha", 3, -2, 32, BI_BITFIELDS, 108,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true, false},
        {"32-bit V5 with alpha below opaque", 3, 2, 32, BI_BITFIELDS, 124,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, true},
        {"32-bit 10-10-10-2, BI_ALPHABITFIELDS after a 40-byte header", 3, 2, 32, BI_ALPHABITFIELDS, 40,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, false, true},
        {"32-bit blue-green-red reversed", 2, 2, 32, BI_BITFIELDS, 40, {0xFF, 0xFF00, 0xFF0000}, {0xFF, 0xFF00, 0xFF0000, 0}, false, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = std::abs(c.height);
        // Cuts the computed values to the pixel's size, so the expected colours come from the same
        // bits that are packed into the file.
        const std::uint32_t pixelMask = c.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        std::vector<std::vector<std::uint32_t>> topFirst(rows);
        Colors expected;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // The extra factors 977 and 131 spread the values over the upper bytes of a 32-bit
                // pixel. At x = 1, y = 0 the value is 0x28B6AC, or 0xB6AC once cut to 16 bits.
                // Unsigned arithmetic makes any overflow wrap in a defined way.
                std::uint32_t v = (static_cast<std::uint32_t>(x) * 2731u * 977u + static_cast<std::uint32_t>(y) * 4099u * 131u + 17u) & pixelMask;
                // Sets all alpha bits where no note is wanted. Without this the pixel at 0, 0 has
                // the value 17, whose alpha is 0 under each alpha mask in the table, and that
                // alone brings the note.
                if (c.opaque) v |= c.masks[3];
                topFirst[y].push_back(v);
                std::uint32_t channel[3];
                for (int i = 0; i < 3; ++i) {
                    const std::uint32_t m = c.masks[i];
                    // The count of trailing zeros gives the shift and the count of set bits the
                    // width. For 0xB6AC under 0x07E0 these are 5 and 6, so green is 53 and scales
                    // to 215. The colour masks must not be zero, as the result of __builtin_ctz is
                    // undefined for 0.
                    const int shift = __builtin_ctz(m);
                    channel[i] = Expand((v & m) >> shift, __builtin_popcount(m));
                }
                expected.push_back(Rgb(channel[0], channel[1], channel[2]));
            }
        }
        // The file gets the masks it states, while the expected colours use those that should
        // apply. The two differ for BI_RGB, where the V4 row's stated masks must have no effect.
        KindShape shape{.width = c.width, .height = c.height, .bitCount = c.bits, .compression = c.compression,
                      .infoSize = c.infoSize, .masks = c.fileMasks};
        shape.data = PackPixelRows(FileOrder(topFirst, c.height < 0), c.bits);
        const Decoded d = Decode(BuildKindBmp(shape));
        ASSERT_TRUE(d.accepted) << static_cast<int>(d.fault);
        // Masked pixels come out as 24 bits whatever their size in the file, without an alpha
        // channel.
        EXPECT_EQ(d.bits, 24);
        EXPECT_EQ(d.colors, expected);
        EXPECT_EQ(d.alphaNote, c.note);
    }
}

// 16 and 32-bit rows are written a whole 4-byte word a pixel: every row,
// whatever its width, ends where its last pixel does; the bytes after it
// keep what they held, and the row holds what it does when decoded into a
// buffer of its exact size.
TEST(Decoders, MaskedRowsWriteNothingPastTheirLastPixel) {
    struct Kind {
        const char* name;
        int bits;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
    };
    const Kind kinds[] = {
        {"16-bit 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
        {"32-bit BI_RGB", 32, BI_RGB, {}},
        {"32-bit reversed", 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}},
    };
    for (const Kind& k : kinds) {
        for (int width = 1; width <= 5; ++width) {
            SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(width));
            // These rows are in file order, so row 0 is the bottom one and is also the first the
            // decoder returns.
            std::vector<std::vector<std::uint32_t>> rows(2, std::vector<std::uint32_t>(width));
            for (int x = 0; x < width; ++x) {
                rows[0][x] = 0x9E3779B9u * static_cast<std::uint32_t>(x + 1);
                // The second row is the complement of the first, so every bit differs and mixed-up
                // rows cannot match.
                rows[1][x] = ~rows[0][x];
            }
            const Bytes file = BuildKindBmp({.width = width, .height = 2, .bitCount = k.bits,
                                             .compression = k.compression, .masks = k.masks,
                                             .data = PackPixelRows(rows, k.bits)});
            // The reference: Decode gives the decoder a buffer of exactly one row.
            const Decoded exact = Decode(file);
            ASSERT_TRUE(exact.accepted);
            const BmpParse parse = ParseBmpHeaders(std::span(file.data(), std::min(file.size(), kBmpHeadBytes)), file.size());
            const BmpLayout& layout = std::get<BmpLayout>(parse);
            const MemorySource bytes(file);
            DecodedRows decoded(bytes, layout);
            // The output row has no padding. At width 1 it is 3 bytes long, so storing a whole
            // 4-byte word for its last pixel would touch one byte too many.
            ASSERT_EQ(decoded.RowBytes(), static_cast<std::size_t>(3 * width));
            for (int r = 0; r < 2; ++r) {
                // A fresh buffer for each row, with eight marked bytes behind it, so that a write
                // past the end by either row is seen.
                Bytes row(decoded.RowBytes() + 8, 0xAB);
                ASSERT_TRUE(decoded.Next(row.data()));
                for (std::size_t i = decoded.RowBytes(); i < row.size(); ++i) EXPECT_EQ(row[i], 0xAB) << i;
                // The exact decoding lists the picture top row first.
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t rgb = std::uint32_t{row[3 * x + 2]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
                    // Turns the bottom-first row number into a place in the top-first list: at
                    // width 3, pixel 2 of row 0 is entry (1 - 0) * 3 + 2 = 5.
                    EXPECT_EQ(rgb, exact.colors[static_cast<std::size_t>((1 - r) * width + x)]) << x;
                }
            }
        }
    }
}

// Compares ScaleChannel with the separate rules in Expand for every value of six widths, up to
// 1024 values for ten bits. Widths that Expand has no rule for are checked by worked values
// instead.
TEST(Decoders, ScaleChannelRepeatsTheBitsOfEveryWidth) {
    for (int bits : {1, 4, 5, 6, 8, 10}) {
        for (std::uint32_t v = 0; v < (1u << bits); ++v) ASSERT_EQ(ScaleChannel(v, bits), Expand(v, bits)) << bits << " " << v;
    }
    // Two and three bits: 0b10 -> 0b10101010, 0b101 -> 0b10110110.
    EXPECT_EQ(ScaleChannel(2, 2), 0xAA);
    EXPECT_EQ(ScaleChannel(5, 3), 0xB6);
    EXPECT_EQ(ScaleChannel(0x7F, 7), 0xFF);
    // Seven bits leave one low bit to fill, which takes the value's top bit: 0x40 << 1 is 0x80,
    // and 0x40 >> 6 adds 1.
    EXPECT_EQ(ScaleChannel(0x40, 7), 0x81);
}

namespace {

struct RleCase {
    const char* name;
    int width, height, bits;
    Bytes stream;
    std::vector<std::vector<int>> indicesTopFirst;  // the picture the stream draws
    // Counts rows the stream accounts for, which is not the same as rows with something drawn in
    // them: a row left empty by an end of bitmap still counts.
    std::uint64_t rowsHeld;
};

}  // namespace

// In these streams a nonzero first byte is a run length followed by its value. A zero is followed
// by 0 for end of line, 1 for end of bitmap, 2 for a move right and up, or a count of 3 or more
// for literal pixels, padded to an even number of bytes.
TEST(Decoders, RleStreamsDrawTheirPicturesBottomRowFirst) {
    // In the delta picture, the run leaves the position at column 1 of row 0, and the move by 1, 1
    // leads to column 2 of row 1, where the two 9s go. In the stream that breaks off, the two
    // pixels of the second row are kept although that row is not counted as held.
    const RleCase cases[] = {
        {"RLE8: runs, an odd absolute run with its pad byte, end of line, end of bitmap",
         5, 3, 8,
         {2, 7, 0, 3, 1, 2, 3, 0 /*pad*/, 0, 0,   // bottom row: 7 7 1 2 3
          2, 4, 0, 0,                              // middle row: 4 4, rest 0
          0, 1},                                   // top row after the end of bitmap: 0
         {{0, 0, 0, 0, 0}, {4, 4, 0, 0, 0}, {7, 7, 1, 2, 3}}, 3},
        {"RLE8: a delta skips pixels and rows, which are index 0",
         4, 4, 8,
         {1, 5, 0, 2, 1, 1,  // 5 at (0, 0), then one right and one up
          2, 9, 0, 0,        // row 1: 0 0 9 9
          0, 2, 1, 1,        // row 2 to column 1 of row 3 (skipping row 2's rest)
          1, 3, 0, 1},
         {{0, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 9, 9}, {5, 0, 0, 0}}, 4},
        {"RLE8: an encoded run longer than its row is cut at the row's end",
         3, 2, 8,
         {9, 6, 0, 0, 2, 1, 0, 0, 0, 1},
         {{1, 1, 0}, {6, 6, 6}}, 2},
        {"RLE4: alternating runs, an odd absolute run padded to a word, delta",
         7, 2, 4,
         {0, 5, 0x12, 0x34, 0x50, 0 /*pad*/, 2, 0x67, 0, 0,  // bottom row: 1 2 3 4 5 6 7
          0, 2, 1, 0, 4, 0xAB, 0, 1},                         // top row: 0 A B A B 0 0
         {{0, 10, 11, 10, 11, 0, 0}, {1, 2, 3, 4, 5, 6, 7}}, 2},
        {"RLE4: an odd-width row closed by an absolute run one pixel over",
         3, 1, 4,
         {0, 4, 0x56, 0x70, 0, 1},
         {{5, 6, 7}}, 1},
        {"RLE8: a stream that ends inside the second row holds one row",
         3, 3, 8,
         {3, 1, 0, 0, 2, 2},
         {{0, 0, 0}, {2, 2, 0}, {1, 1, 1}}, 1},
        {"RLE8: a stream without its end codes whose last row is full holds every row",
         2, 2, 8,
         {2, 1, 0, 0, 2, 3},
         {{3, 3}, {1, 1}}, 2},
        {"RLE8: rows of no pixels, handed no row memory",
         0, 2, 8,
         {2, 7, 0, 0, 0, 1},
         {{}, {}}, 2},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        KindShape shape{.width = c.width, .height = c.height, .bitCount = c.bits,
                      .compression = c.bits == 8 ? BI_RLE8 : BI_RLE4, .data = c.stream};
        shape.table.assign(kTable16.begin(), kTable16.end());
        // States the sixteen entries; an 8-bit file without a count would imply 256.
        shape.clrUsed = 16;
        Colors expected;
        for (const auto& row : c.indicesTopFirst) {
            for (const int index : row) expected.push_back(kTable16[index]);
        }
        const Decoded d = Decode(BuildKindBmp(shape));
        ASSERT_TRUE(d.accepted) << static_cast<int>(d.fault);
        EXPECT_EQ(d.bits, 8);
        EXPECT_EQ(d.rowsHeld, c.rowsHeld);
        EXPECT_EQ(d.colors, expected);
    }
}

// Each case must be refused for its own cause, not merely refused. The helpers give small base
// shapes, and the named shapes change the part that a case is about.
TEST(Decoders, RefusesWithTheCause) {
    const auto indexed = [](int bits, std::uint32_t compression) {
        return KindShape{.width = 4, .height = 2, .bitCount = bits, .compression = compression,
                        .table = Colors(16, 0x808080), .clrUsed = 16, .data = Bytes(16, 0)};
    };
    const auto masked = [](int bits, std::uint32_t compression, std::uint32_t infoSize, std::vector<std::uint32_t> masks) {
        return KindShape{.width = 2, .height = 2, .bitCount = bits, .compression = compression, .infoSize = infoSize,
                        .masks = std::move(masks), .data = Bytes(16, 0)};
    };
    KindShape jpeg = indexed(0, BI_JPEG);
    jpeg.table.clear();
    KindShape png = indexed(0, BI_PNG);
    png.table.clear();
    KindShape topDownRle = indexed(8, BI_RLE8);
    topDownRle.height = -2;
    // Compression 3 means BI_BITFIELDS in Windows headers but Huffman coding in the 64-byte OS/2
    // 2.x header, so the cause must be the compression and not the masks.
    KindShape huffman = masked(1, 3, 64, {});
    huffman.table = {0, 0xFFFFFF};
    KindShape shortTable = indexed(4, BI_RGB);
    // States 200 entries for a 4-bit picture whose shape carries 16.
    shortTable.clrUsed = 200;
    KindShape badCode = indexed(8, BI_RLE8);
    // Literal pixels beyond the row are refused here, whereas an encoded run that is too long is
    // cut at the row's end, as the RLE pictures show.
    badCode.data = {0, 5, 1, 2, 3, 4, 5, 0};  // five pixels into a row of four
    KindShape pastTop = indexed(8, BI_RLE8);
    pastTop.data = {0, 2, 0, 2, 0, 1};  // two rows up from the bottom of two
    KindShape pastRight = indexed(8, BI_RLE8);
    // The run ends at column 2 and the move adds 3, giving column 5 in a row of four.
    pastRight.data = {2, 1, 0, 2, 3, 0, 0, 1};
    KindShape wide = masked(32, BI_RGB, 40, {});
    // The data stays at 16 bytes, so the stated width alone has to bring the refusal.
    wide.width = 2'000'000;

    // The mask 0x0FE0 shares bit 0x0800 with red, and 0xF400 lacks that bit between its set ones.
    // Alpha is held to the same rules: 0x01FF0000 overlaps red, and 0xFF0000FF is in two pieces
    // and overlaps blue.
    const std::pair<KindShape, BmpFault> cases[] = {
        {jpeg, BmpFault::Jpeg},
        {png, BmpFault::Png},
        {masked(64, BI_RGB, 40, {}), BmpFault::Bits64},
        {indexed(3, BI_RGB), BmpFault::BitCount},
        {indexed(4, BI_RLE8), BmpFault::Compression},
        {indexed(8, BI_RLE4), BmpFault::Compression},
        {masked(24, BI_BITFIELDS, 40, {0xFF0000, 0xFF00, 0xFF}), BmpFault::Compression},
        {indexed(8, 11), BmpFault::Compression},
        {huffman, BmpFault::Compression},
        {topDownRle, BmpFault::TopDownCompressed},
        {masked(16, BI_BITFIELDS, 40, {0xF800, 0x0FE0, 0x001F}), BmpFault::Masks},       // overlap
        {masked(16, BI_BITFIELDS, 40, {0xF400, 0x07E0, 0x001F}), BmpFault::Masks},       // gap
        {masked(16, BI_BITFIELDS, 40, {0x1F0000, 0x07E0, 0x001F}), BmpFault::Masks},     // past 16 bits
        {masked(32, BI_ALPHABITFIELDS, 40, {0xFF0000, 0xFF00, 0xFF, 0x01FF0000}), BmpFault::Masks},
        {masked(32, BI_BITFIELDS, 124, {0xFF0000, 0xFF00, 0xFF, 0xFF0000FF}), BmpFault::Masks},
        {shortTable, BmpFault::NotBmp},
        {wide, BmpFault::TooLarge},
        {badCode, BmpFault::RleBadCode},
        {pastTop, BmpFault::RlePastImage},
        {pastRight, BmpFault::RlePastImage},
    };
    int row = 0;
    for (const auto& [shape, fault] : cases) {
        SCOPED_TRACE(testing::Message() << "case " << row++);
        const Decoded d = Decode(BuildKindBmp(shape));
        // Needed beside the fault, because the cases that expect NotBmp would match the field's
        // starting value even if the file had been accepted.
        EXPECT_FALSE(d.accepted);
        EXPECT_EQ(d.fault, fault);
    }
    // Masks cut short by the end of the file.
    Bytes cut = BuildKindBmp(masked(16, BI_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F}));
    // Keeps the 14-byte file header, the 40-byte info header and 6 of the 12 mask bytes, so the
    // file ends halfway through the second mask.
    cut.resize(14 + 40 + 6);
    EXPECT_EQ(Decode(cut).fault, BmpFault::NotBmp);
}

TEST(Decoders, AFileEndingInsideItsRowsHoldsItsWholeRowsAndTheRestIsZero) {
    // 4-bit, 5 wide (3 bytes + 1 pad per row), bottom-up: the file ends after
    // one whole row and the first byte of the second.
    std::vector<std::vector<int>> topFirst = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    KindShape shape{.width = 5, .height = 3, .bitCount = 4};
    shape.table.assign(kTable16.begin(), kTable16.end());
    shape.data = PackIndexRows(FileOrder(topFirst, false), 4);
    Bytes file = BuildKindBmp(shape);
    file.resize(file.size() - 7);  // keeps row 0 (bottom) and one byte of row 1
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.accepted);
    // The lone byte of the second row holds two 4-bit pixels, 6 and 7. They are drawn, but the
    // count covers whole rows only.
    EXPECT_EQ(d.rowsHeld, 1u);
    // The missing pixels have index 0, which is black in this table.
    const Colors expected = {0, 0, 0, 0, 0,
                             kTable16[6], kTable16[7], 0, 0, 0,
                             kTable16[11], kTable16[12], kTable16[13], kTable16[14], kTable16[15]};
    EXPECT_EQ(d.colors, expected);

    // Top-down: the file's first rows are the top ones; the missing ones the bottom.
    KindShape down = shape;
    down.height = -3;
    down.data = PackIndexRows(FileOrder(topFirst, true), 4);
    Bytes downFile = BuildKindBmp(down);
    // Takes off exactly one 4-byte row, leaving two whole ones.
    downFile.resize(downFile.size() - 4);
    const Decoded dd = Decode(downFile);
    ASSERT_TRUE(dd.accepted);
    EXPECT_EQ(dd.rowsHeld, 2u);
    // Skips the two held rows of five pixels and compares the last row.
    EXPECT_EQ(std::vector(dd.colors.begin() + 10, dd.colors.end()), Colors(5, 0));
}

// Reads a long stream twice from one source, first through the check and then row by row, into a
// buffer that holds a single row.
TEST(Decoders, RleReadsTheStreamInPiecesAndHoldsNoImage) {
    // A stream far longer than the decoder's block: 3000 rows of 2000
    // pixels as runs of 5 and absolute runs of 4, each row ending in EOL.
    const int width = 2000, height = 3000;
    Bytes stream;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 10) {
            // Ten bytes for ten pixels: five of the row's value, the literals 1 to 4, and one
            // pixel of the column's value. An even count of literals needs no pad byte. With the
            // end of line a row takes 2002 bytes, so the stream is 6,006,002 bytes long and its
            // codes fall at shifting places within any block of fixed size.
            stream.insert(stream.end(), {5, static_cast<std::uint8_t>(y % 16), 0, 4, 1, 2, 3, 4, 1, static_cast<std::uint8_t>(x % 16)});
        }
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    KindShape shape{.width = width, .height = height, .bitCount = 8, .compression = BI_RLE8, .clrUsed = 16, .data = stream};
    shape.table.assign(kTable16.begin(), kTable16.end());
    const Bytes file = BuildKindBmp(shape);
    // The length is not limited to the file size as in Decode, so the file has to be at least
    // kBmpHeadBytes long.
    const BmpParse parse = ParseBmpHeaders(std::span(file.data(), kBmpHeadBytes), file.size());
    const auto* layout = std::get_if<BmpLayout>(&parse);
    ASSERT_NE(layout, nullptr);
    const MemorySource bytes(file);
    EXPECT_EQ(CheckRows(bytes, *layout).rowsHeld, static_cast<std::uint64_t>(height));
    DecodedRows rows(bytes, *layout);
    // One byte a pixel is enough, as RLE8 decodes to 8-bit indices.
    Bytes row(width);
    for (int y = 0; y < height; ++y) {
        // Rows come in stream order, bottom first, so y here is the same y the stream was built
        // with and nothing has to be reversed.
        ASSERT_TRUE(rows.Next(row.data()));
        for (int x = 0; x < width; x += 10) {
            // Samples one pixel from each of the three codes in a group of ten. A lost or repeated
            // byte shifts what follows and shows here, and the assertion stops at the first
            // mismatch instead of reporting thousands.
            ASSERT_EQ(row[x], y % 16);
            ASSERT_EQ(row[x + 5], 1);
            ASSERT_EQ(row[x + 9], x % 16);
        }
    }
}
