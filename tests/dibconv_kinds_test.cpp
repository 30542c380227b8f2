// dibconv over the kinds of BMP file only the converter reads: what it
// writes (read back here by a reader of plain files written for the test),
// what it refuses and says, the alpha note, and files that end early.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "store/DibImage.h"
#include "KindBuilder.h"
#include "PlainBmp.h"
#include "Process.h"
#include "TestSupport.h"
#include "store/UserTexts.h"

namespace {

using Colors = std::vector<std::uint32_t>;  // 0x00RRGGBB, top row first

// A plain BMP file as dibconv writes it, read by the tests' own reader: 8
// bits with a 256-entry table or 24 bits, 40-byte header, bottom-up rows
// padded to 4 bytes.
struct Plain {
    int bits = 0;
    std::uint32_t clrUsed = 0;
    Colors colors;
};

Plain ReadPlain(const Bytes& f) {
    const std::optional<PlainPixels> p = ReadPlainBmp(f);
    EXPECT_TRUE(p.has_value());
    if (!p) return {};
    EXPECT_EQ(U32At(f, 14), 40u);
    EXPECT_EQ(U32At(f, 2), f.size());
    return Plain{p->bits, p->clrUsed, p->Colors()};
}

std::uint32_t Gray(std::uint32_t c) {
    const std::uint32_t level = ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
    return level * 0x010101u;
}

const Colors kTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080,
                       0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x123456, 0x654321, 0xFFFFFF};

struct KindCase {
    const char* name;
    KindShape shape;
    int bits;         // what dibconv writes
    Colors expected;  // top row first
};

std::vector<KindCase> Cases() {
    std::vector<KindCase> cases;
    {  // 1-bit, 10 wide: black and a colour, one bit per pixel
        KindShape s{.width = 10, .height = 2, .bitCount = 1, .table = {0x000000, 0x3366CC}};
        const std::vector<std::vector<int>> top = {{1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0, 1, 0, 0, 1, 1, 1, 0, 0, 0}};
        s.data = PackIndexRows({top[1], top[0]}, 1);
        Colors e;
        for (const auto& row : top) {
            for (const int i : row) e.push_back(i ? 0x3366CC : 0);
        }
        cases.push_back({"1-bit", s, 8, e});
    }
    {  // 4-bit, top-down
        KindShape s{.width = 3, .height = -2, .bitCount = 4, .table = kTable};
        s.data = PackIndexRows({{1, 2, 3}, {13, 14, 15}}, 4);
        cases.push_back({"4-bit top-down", s, 8, {kTable[1], kTable[2], kTable[3], kTable[13], kTable[14], kTable[15]}});
    }
    {  // RLE8: a run, end of line, a delta, an absolute run with its pad byte
        KindShape s{.width = 4, .height = 2, .bitCount = 8, .compression = BI_RLE8, .table = kTable, .clrUsed = 16};
        s.data = {2, 5, 0, 0, 0, 2, 1, 0, 0, 3, 7, 8, 9, 0, 0, 1};
        cases.push_back({"RLE8", s, 8, {0, kTable[7], kTable[8], kTable[9], kTable[5], kTable[5], 0, 0}});
    }
    {  // RLE4
        KindShape s{.width = 5, .height = 1, .bitCount = 4, .compression = BI_RLE4, .table = kTable};
        s.data = {5, 0x9A, 0, 1};
        cases.push_back({"RLE4", s, 8, {kTable[9], kTable[10], kTable[9], kTable[10], kTable[9]}});
    }
    {  // 16-bit 5-6-5: 31 of 5 bits is 255, 1 of 6 bits is 4, 16 of 5 bits is 132
        KindShape s{.width = 2, .height = 1, .bitCount = 16, .compression = BI_BITFIELDS,
                   .masks = {0xF800, 0x07E0, 0x001F}};
        s.data = PackPixelRows({{0xF800 | 1 << 5 | 16, 0x001F}}, 16);
        cases.push_back({"16-bit 5-6-5", s, 24, {0xFF0484, 0x0000FF}});
    }
    {  // 32-bit with opaque alpha in a V5 header
        KindShape s{.width = 2, .height = 2, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 124,
                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
        s.data = PackPixelRows({{0xFF010203, 0xFF040506}, {0xFFA0B0C0, 0xFFFFFFFF}}, 32);
        cases.push_back({"32-bit V5 opaque", s, 24, {0xA0B0C0, 0xFFFFFF, 0x010203, 0x040506}});
    }
    return cases;
}

}  // namespace

TEST(DibconvKinds, ConvertsEachKindToPlainRowsOfItsColours) {
    for (const KindCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(c.shape));
        const RunResult plain = RunDibconv({dir.File("in.bmp"), dir.File("out.bmp")});
        EXPECT_EQ(plain.ExitStatus(), 0);
        EXPECT_EQ(plain.err, "");
        const Plain out = ReadPlain(ReadFileBytes(dir.File("out.bmp")));
        EXPECT_EQ(out.bits, c.bits);
        EXPECT_EQ(out.clrUsed, c.bits == 8 ? 256u : 0u);
        EXPECT_EQ(out.colors, c.expected);

        const RunResult gray = RunDibconv({"--gray", dir.File("in.bmp"), dir.File("gray.bmp")});
        EXPECT_EQ(gray.ExitStatus(), 0);
        const Plain grayOut = ReadPlain(ReadFileBytes(dir.File("gray.bmp")));
        EXPECT_EQ(grayOut.bits, 8);
        Colors expectedGray;
        for (const std::uint32_t color : c.expected) expectedGray.push_back(Gray(color));
        EXPECT_EQ(grayOut.colors, expectedGray);

        // The window still reads only 8 and 24 bits uncompressed, with its
        // message for every other file.
        MessageRecorder messages;
        DibImage image;
        EXPECT_EQ(image.LoadBmp(dir.File("in.bmp")), 0);
        const char* message = c.shape.bitCount == 8 ? kTextUnsupported : kTextBitCount;
        EXPECT_EQ(messages.Messages(), std::vector<std::string>{message});
        EXPECT_EQ(image.GetWidth(), 1600);
    }
}

TEST(DibconvKinds, RefusalsNameTheirCauseAndWriteNothing) {
    const auto masked = [](std::uint32_t compression, std::vector<std::uint32_t> masks) {
        return KindShape{.width = 2, .height = 1, .bitCount = 32, .compression = compression, .masks = std::move(masks),
                        .data = Bytes(8, 0)};
    };
    KindShape jpeg = masked(BI_JPEG, {});
    jpeg.bitCount = 0;
    KindShape png = masked(BI_PNG, {});
    png.bitCount = 0;
    KindShape bits64 = masked(BI_RGB, {});
    bits64.bitCount = 64;
    KindShape badCode{.width = 4, .height = 1, .bitCount = 8, .compression = BI_RLE8, .table = kTable, .clrUsed = 16,
                     .data = {0, 6, 1, 2, 3, 4, 5, 6}};
    KindShape pastImage{.width = 4, .height = 1, .bitCount = 8, .compression = BI_RLE8, .table = kTable, .clrUsed = 16,
                       .data = {0, 2, 0, 1, 0, 1}};
    const std::pair<KindShape, std::string> cases[] = {
        {jpeg, "the file holds a JPEG image (BI_JPEG), which is not supported"},
        {png, "the file holds a PNG image (BI_PNG), which is not supported"},
        {bits64, "64-bit BMP files are not supported"},
        {masked(BI_ALPHABITFIELDS, {0xFF0000, 0xFF00, 0xFF, 0xFF00}),
         "colour masks that overlap, are not contiguous or lie outside the pixel"},
        {masked(BI_BITFIELDS, {0xFF0000, 0xF0F0, 0xFF}), "colour masks that overlap, are not contiguous or lie outside the pixel"},
        {badCode, "bad RLE code: an absolute run longer than the rest of its row"},
        {pastImage, "the RLE data runs past the image"},
    };
    for (const auto& [shape, text] : cases) {
        SCOPED_TRACE(text);
        TempDir dir;
        WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(shape));
        const RunResult run = RunDibconv({dir.File("in.bmp"), dir.File("out.bmp")});
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_EQ(WithoutSummary(run.err), "dibconv: " + dir.File("in.bmp") + ": " + text + "\n");
        EXPECT_FALSE(FileExists(dir.File("out.bmp")));
    }
}

TEST(DibconvKinds, DroppedAlphaIsReportedOncePerFileWhenItWasNotOpaque) {
    TempDir dir;
    // Two rows of 300 pixels, several of them translucent: one line.
    KindShape translucent{.width = 300, .height = 2, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 108,
                         .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
    std::vector<std::vector<std::uint32_t>> rows(2, std::vector<std::uint32_t>(300, 0xFF112233));
    rows[0][7] = 0x80112233;
    rows[1][299] = 0x00112233;
    translucent.data = PackPixelRows(rows, 32);
    KindShape opaque = translucent;
    opaque.data = PackPixelRows({std::vector<std::uint32_t>(300, 0xFF112233), std::vector<std::uint32_t>(300, 0xFF445566)}, 32);
    WriteFileBytes(dir.File("a.bmp"), BuildKindBmp(translucent));
    WriteFileBytes(dir.File("b.bmp"), BuildKindBmp(opaque));
    ::mkdir(dir.File("out").c_str(), 0755);
    const RunResult run = RunDibconv({"-o", dir.File("out"), dir.File("a.bmp"), dir.File("b.bmp")});
    EXPECT_EQ(run.ExitStatus(), 0);
    EXPECT_EQ(WithoutSummary(run.err), "dibconv: " + dir.File("a.bmp") + ": alpha channel dropped (it held pixels that are not opaque)\n");
    EXPECT_EQ(ReadPlain(ReadFileBytes(dir.File("out/a.bmp"))).colors[7 + 300], 0x112233u);
}

TEST(DibconvKinds, AnRleStreamThatEndsEarlyIsRefusedUnlessAllowed) {
    TempDir dir;
    // Three rows of 3; the stream ends inside the second row.
    KindShape cut{.width = 3, .height = 3, .bitCount = 8, .compression = BI_RLE8, .table = kTable, .clrUsed = 16,
                 .data = {3, 1, 0, 0, 2, 2}};
    WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(cut));
    const std::string line = "dibconv: " + dir.File("in.bmp") + ": the file ends after 1 of 3 rows\n";
    const RunResult refused = RunDibconv({dir.File("in.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(refused.ExitStatus(), 1);
    EXPECT_EQ(WithoutSummary(refused.err), line);
    EXPECT_FALSE(FileExists(dir.File("out.bmp")));

    const RunResult allowed = RunDibconv({"--allow-truncated", dir.File("in.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(allowed.ExitStatus(), 0);
    EXPECT_EQ(allowed.err, line);
    const Colors expected = {0, 0, 0, kTable[2], kTable[2], 0, kTable[1], kTable[1], kTable[1]};
    EXPECT_EQ(ReadPlain(ReadFileBytes(dir.File("out.bmp"))).colors, expected);
}
