// The store reading every kind of BMP file the converter reads, when asked
// to (SetReadEveryKind): for each kind the store holds exactly the pixels and
// colour table dibconv writes for the same file (read back by the tests' own
// reader of plain files), saves them again as dibconv does, and names the
// file's kind. Without it the store refuses such files as it always did and
// says the converter's kinds would read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "PlainBmp.h"
#include "Process.h"
#include "store/DibImage.h"
#include "TestSupport.h"

namespace {

constexpr int kKindWidth = 37;  // rows of odd lengths in every form
constexpr int kKindHeight = 23;

std::uint32_t Next(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

// Rows of indices below `colours`, bottom row first, with runs so that RLE
// data holds encoded runs as well as absolute ones.
std::vector<std::vector<int>> IndexRows(int colours, std::uint32_t seed) {
    std::vector<std::vector<int>> rows(kKindHeight, std::vector<int>(kKindWidth));
    for (auto& row : rows) {
        for (int x = 0; x < kKindWidth; ++x) {
            row[x] = (x > 0 && Next(seed) % 3 == 0) ? row[x - 1] : static_cast<int>(Next(seed) % colours);
        }
    }
    return rows;
}

std::vector<std::uint32_t> Table(int entries, std::uint32_t seed) {
    std::vector<std::uint32_t> table;
    for (int i = 0; i < entries; ++i) table.push_back(Next(seed) & 0xFFFFFF);
    return table;
}

std::vector<std::vector<std::uint32_t>> PixelRows(std::uint32_t mask, std::uint32_t seed) {
    std::vector<std::vector<std::uint32_t>> rows(kKindHeight, std::vector<std::uint32_t>(kKindWidth));
    for (auto& row : rows) {
        for (auto& pixel : row) pixel = (Next(seed) << 8 ^ Next(seed)) & mask;
    }
    return rows;
}

struct StoreKindCase {
    const char* name;
    KindShape shape;
    int storeBits;
    const char* kind;  // as the title names it
};

std::vector<StoreKindCase> StoreCases() {
    std::vector<StoreKindCase> cases;
    for (const int bits : {1, 2, 4}) {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = bits, .table = Table(1 << bits, 7u + bits)};
        s.data = PackIndexRows(IndexRows(1 << bits, 11u * bits), bits);
        cases.push_back({bits == 1 ? "1-bit" : bits == 2 ? "2-bit" : "4-bit", s, 8,
                         bits == 1 ? "1-bit" : bits == 2 ? "2-bit" : "4-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = -kKindHeight, .bitCount = 4, .table = Table(16, 3)};
        s.data = PackIndexRows(IndexRows(16, 5), 4);
        cases.push_back({"4-bit top-down", s, 8, "4-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 4, .infoSize = 12, .table = Table(16, 9)};
        s.data = PackIndexRows(IndexRows(16, 13), 4);
        cases.push_back({"OS/2 1.x 4-bit", s, 8, "OS/2 4-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 1, .infoSize = 64, .table = Table(2, 19)};
        s.data = PackIndexRows(IndexRows(2, 17), 1);
        cases.push_back({"OS/2 2.x 1-bit", s, 8, "OS/2 1-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 8, .compression = BI_RLE8, .table = Table(256, 21)};
        s.data = EncodeRle(IndexRows(256, 23), {.deltaFrom = 4});
        cases.push_back({"RLE8", s, 8, "8-bit RLE"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 4, .compression = BI_RLE4, .table = Table(16, 25)};
        s.data = EncodeRle(IndexRows(16, 27), {.rle4 = true});
        cases.push_back({"RLE4", s, 8, "4-bit RLE"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 16};
        s.data = PackPixelRows(PixelRows(0x7FFF, 29), 16);
        cases.push_back({"16-bit 5-5-5", s, 24, "16-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 16, .compression = BI_BITFIELDS,
                    .masks = {0xF800, 0x07E0, 0x001F}};
        s.data = PackPixelRows(PixelRows(0xFFFF, 31), 16);
        cases.push_back({"16-bit 5-6-5 bitfields", s, 24, "16-bit bitfields"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 32};
        s.data = PackPixelRows(PixelRows(0xFFFFFF, 33), 32);
        cases.push_back({"32-bit", s, 24, "32-bit"});
    }
    {
        KindShape s{.width = kKindWidth, .height = kKindHeight, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 124,
                    .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}};
        s.data = PackPixelRows(PixelRows(0xFFFFFFFF, 35), 32);
        cases.push_back({"32-bit 10-10-10 alpha V5", s, 24, "32-bit bitfields with alpha"});
    }
    return cases;
}

// The store's pixels, top row first, packed.
Bytes StorePixelsTopFirst(const DibImage& image) {
    const std::size_t row = static_cast<std::size_t>(image.GetWidth()) * (image.GetBitCount() / 8);
    const auto bits = image.GetBitCount() == 8 ? image.GrayBits() : image.ColorBits();
    Bytes pixels;
    for (int r = image.GetHeight() - 1; r >= 0; --r) {
        pixels.insert(pixels.end(), bits.begin() + r * row, bits.begin() + (r + 1) * row);
    }
    return pixels;
}

std::vector<std::uint32_t> StoreTable(const DibImage& image) {
    std::vector<std::uint32_t> table;
    const RGBQUAD(*colors)[256] = image.FileColors();
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD c = colors != nullptr ? (*colors)[i] : RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
        table.push_back(std::uint32_t{c.rgbRed} << 16 | std::uint32_t{c.rgbGreen} << 8 | c.rgbBlue);
    }
    return table;
}

TEST(StoreEveryKind, HoldsThePixelsAndTableDibconvWritesForEachKind) {
    for (const StoreKindCase& c : StoreCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(c.shape));
        const RunResult run = RunDibconv({dir.File("in.bmp"), dir.File("out.bmp")});
        ASSERT_EQ(run.ExitStatus(), 0) << run.err;
        const std::optional<PlainPixels> converted = ReadPlainBmp(ReadFileBytes(dir.File("out.bmp")));
        ASSERT_TRUE(converted.has_value());

        DibImage image;
        image.SetReadEveryKind(true);
        const LoadResult result = image.ReadBmp(dir.File("in.bmp"));
        ASSERT_TRUE(result.Loaded()) << LoadFailureReason(result);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.rowsInFile, kKindHeight);
        EXPECT_EQ(image.GetBitCount(), c.storeBits);
        EXPECT_EQ(image.GetBitCount(), converted->bits);
        EXPECT_EQ(image.GetWidth(), kKindWidth);
        EXPECT_EQ(image.GetHeight(), kKindHeight);
        EXPECT_EQ(StorePixelsTopFirst(image), converted->pixels);
        if (c.storeBits == 8) {
            EXPECT_EQ(StoreTable(image), converted->table);
        }

        // Read again into the same store (its buffers kept): the same pixels.
        ASSERT_TRUE(image.ReadBmp(dir.File("in.bmp")).Loaded());
        EXPECT_EQ(StorePixelsTopFirst(image), converted->pixels);

        // Saved as held: the same picture as dibconv's.
        ASSERT_EQ(image.SaveBmp(dir.File("saved.bmp")), 1);
        const std::optional<PlainPixels> saved = ReadPlainBmp(ReadFileBytes(dir.File("saved.bmp")));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->Colors(), converted->Colors());
    }
}

// Without the setting each of those kinds is refused as before, the store
// keeps its image, and the result says the converter's kinds would read it.
TEST(StoreEveryKind, WithoutItTheKindsAreRefusedAndTheStoreKeepsItsImage) {
    for (const StoreKindCase& c : StoreCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(c.shape));
        DibImage image;
        const LoadResult result = image.ReadBmp(dir.File("in.bmp"));
        EXPECT_EQ(result.status, LoadResult::Status::Refused);
        EXPECT_TRUE(result.cause == BmpRefusal::BitCount || result.cause == BmpRefusal::Unsupported);
        EXPECT_TRUE(result.otherKind);
        EXPECT_EQ(image.GetWidth(), 1600);
        EXPECT_EQ(image.GetBitCount(), 24);
    }
    // A file no reader reads is no other kind.
    TempDir dir;
    WriteFileBytes(dir.File("bad.bmp"), Bytes{'B', 'M', 1, 2, 3});
    DibImage image;
    image.SetReadEveryKind(true);
    const LoadResult bad = image.ReadBmp(dir.File("bad.bmp"));
    EXPECT_EQ(bad.status, LoadResult::Status::Refused);
    EXPECT_FALSE(bad.otherKind);
}

// Damaged RLE data is refused with the store as it was, with the setting on:
// a fresh store, and one holding an RLE image of the same size.
TEST(StoreEveryKind, DamagedRleDataLeavesTheStoreAsItWas) {
    KindShape s{.width = 4, .height = 2, .bitCount = 8, .compression = BI_RLE8, .table = Table(4, 1), .clrUsed = 4};
    s.data = {0, 6, 1, 2, 3, 1, 2, 3, 0, 1};  // an absolute run of 6 in a row of 4
    KindShape good = s;
    good.data = EncodeRle({{2, 2, 2, 2}, {3, 3, 3, 3}}, {});
    TempDir dir;
    WriteFileBytes(dir.File("bad.bmp"), BuildKindBmp(s));
    WriteFileBytes(dir.File("good.bmp"), BuildKindBmp(good));
    DibImage image;
    image.SetReadEveryKind(true);
    const LoadResult bad = image.ReadBmp(dir.File("bad.bmp"));
    EXPECT_EQ(bad.status, LoadResult::Status::Refused);
    EXPECT_EQ(bad.cause, BmpRefusal::Unsupported) << "refused for its data, not its headers";
    EXPECT_EQ(image.GetWidth(), 1600);
    EXPECT_EQ(image.GetBitCount(), 24);

    ASSERT_TRUE(image.ReadBmp(dir.File("good.bmp")).Loaded());
    const Bytes held = StorePixelsTopFirst(image);
    EXPECT_EQ(held, (Bytes{3, 3, 3, 3, 2, 2, 2, 2}));
    EXPECT_EQ(image.ReadBmp(dir.File("bad.bmp")).status, LoadResult::Status::Refused);
    EXPECT_EQ(StorePixelsTopFirst(image), held);
}

}  // namespace
