#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "store/DibImage.h"
#include "files/FileName.h"
#include "KindBuilder.h"
#include "store/UserTexts.h"
#include "pixels/PixelConvert.h"
#include "read/ByteSource.h"
#include "Process.h"
#include "StoreHelpers.h"
#include "TestSupport.h"

namespace {

// Loads `bytes` from memory into the store.
int LoadBytes(DibImage& image, const Bytes& bytes) {
    const MemorySource source(bytes);
    return image.LoadBmp(source);
}

// The store holds the picture of BuildBmp, with grey and planes for 24 bits.
void ExpectPicture(const DibImage& image, int width, int height, int bitCount) {
    ASSERT_EQ(image.GetWidth(), width);
    ASSERT_EQ(image.GetHeight(), height);
    ASSERT_EQ(image.GetBitCount(), bitCount);
    const Bytes expected = ExpectedBuffer(width, height, bitCount);
    if (bitCount == 8) {
        EXPECT_EQ(BytesOf(image.GrayBits()), expected);
        return;
    }
    EXPECT_EQ(BytesOf(image.ColorBits()), expected);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t p = 0; p < pixels; ++p) {
        const unsigned b = expected[3 * p], g = expected[3 * p + 1], r = expected[3 * p + 2];
        ASSERT_EQ(image.BluePlane()[p], b) << p;
        ASSERT_EQ(image.GreenPlane()[p], g) << p;
        ASSERT_EQ(image.RedPlane()[p], r) << p;
        ASSERT_EQ(image.GrayBits()[p], (b + g + r) / 3) << p;
    }
}

}  // namespace

TEST(FileNameRule, AppendsBmpOnlyWhenNoFormOfItOccurs) {
    const std::pair<const char*, const char*> cases[] = {
        {"/img/7", "/img/7.bmp"},
        {"a.BMP", "a.BMP"},
        {"a.Bmp", "a.Bmp"},
        {"a.bmP", "a.bmP"},
        {"photo.bmp.txt", "photo.bmp.txt"},
        {"/x.bmp/pic", "/x.bmp/pic"},
        {"pic.jpg", "pic.jpg.bmp"},
        {"bmp", "bmp.bmp"},
        {"a_bmp", "a_bmp.bmp"},
        {"", ".bmp"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(CompleteBmpName(in), out) << in;
}

// The parser needs only the first kBmpHeadBytes of a file and its size.
TEST(BmpHeaderParser, DescribesTheRowsFromTheLeadingBytes) {
    struct Case {
        const char* what;
        BmpShape shape;
        std::uint64_t stride;
        bool topDown;
    };
    const Case cases[] = {
        {"24 bits, padded", {.width = 3, .height = 2, .bitCount = 24}, 12, false},
        {"8 bits, top-down", {.width = 5, .height = -4, .bitCount = 8}, 8, true},
        {"long header", {.width = 2, .height = 1, .bitCount = 24, .infoSize = 124}, 8, false},
        {"OS/2 header", {.width = 6, .height = 2, .bitCount = 8, .infoSize = 12}, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = BuildBmp(c.shape);
        const BmpParse parse = ParseBmpHeaders(std::span(file.data(), kBmpHeadBytes), file.size());
        const auto* layout = std::get_if<BmpLayout>(&parse);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->width, c.shape.width);
        EXPECT_EQ(layout->height, std::abs(c.shape.height));
        EXPECT_EQ(layout->topDown, c.topDown);
        EXPECT_EQ(layout->dataOffset, RowsOffset(c.shape));
        EXPECT_EQ(layout->fileStride, c.stride);
        EXPECT_EQ(layout->header.biBitCount, c.shape.bitCount);
    }
}

// What the first bytes of a file read once, in order, tell before its size
// is known: whether it is no BMP file at any size, whether its rows can be
// taken as they arrive, and how far its headers give its bytes a meaning.
TEST(BmpHeaderParser, LeadingBytesOfAFileReadOnceInOrder) {
    const Bytes padded = BuildBmp({.width = 5, .height = 4, .bitCount = 24});  // rows of 16 bytes
    struct Case {
        const char* what;
        Bytes file;
        bool notBmp;          // refused for its form whatever its size
        bool inFileOrder;     // at the size its header claims
        std::uint64_t extent;
    };
    const auto with = [&padded](auto change) {
        Bytes b = padded;
        change(b);
        return b;
    };
    const std::uint64_t rowsEnd = 54 + 4 * 16;
    const std::uint64_t headEnd = 14 + 40 + 16 + 1024;  // the headers, masks and colour table it may have
    const Case cases[] = {
        {"bottom-up, padded", padded, false, true, std::max(rowsEnd, headEnd)},
        {"no signature", with([](Bytes& b) { b[1] = 'X'; }), true, false, headEnd},
        {"header size 14", with([](Bytes& b) { PutU32At(b, 14, 14); }), true, false, 14 + 14 + 16 + 1024},
        {"negative width", with([](Bytes& b) { PutU32At(b, 18, static_cast<std::uint32_t>(-5)); }), true, false,
         std::max(rowsEnd, headEnd)},
        {"a header longer than the bytes at hand", with([](Bytes& b) { PutU32At(b, 14, 100000); }), false, false,
         14 + 100000 + 16 + 1024},
        {"top-down", BuildBmp({.width = 5, .height = -4, .bitCount = 24}), false, false, std::max(rowsEnd, headEnd)},
        {"4 bits", BuildBmp({.width = 5, .height = 4, .bitCount = 4}), false, false, 0},
        {"a claimed size short of the rows", with([](Bytes& b) { PutU32At(b, 2, 100); }), false, false,
         std::max(rowsEnd, headEnd)},
        {"a claimed size past the rows", with([](Bytes& b) { PutU32At(b, 2, 5000); }), false, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::span<const std::uint8_t> head(c.file);
        EXPECT_EQ(NotBmpWhateverItsSize(head), c.notBmp);
        const std::uint64_t claimed = ClaimedFileSize(head);
        const BmpParse parse = ParseBmpHeaders(head.first(std::min(head.size(), kBmpHeadBytes)), claimed);
        const auto* layout = std::get_if<BmpLayout>(&parse);
        EXPECT_EQ(layout != nullptr && ReadsInFileOrder(*layout, claimed), c.inFileOrder);
        if (c.extent != 0) {
            EXPECT_EQ(DeclaredExtent(head), c.extent);
        }
    }
}

TEST(BmpReader, NameWithoutExtensionOpensItWithBmpAppended) {
    TempDir dir;
    WriteFileBytes(dir.File("3.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 8}));
    DibImage image;
    const std::string name = dir.File("3");
    EXPECT_EQ(image.LoadBmp(name), 1);
    EXPECT_EQ(name, dir.File("3"));
    ExpectPicture(image, 2, 2, 8);
}

// Each way rows are laid out, at both bit counts and the widths that show
// its padding: the store holds the picture, bottom-up, and keeps the height
// the file gave.
TEST(BmpReader, ReadsEachRowLayoutAtEveryWidth) {
    struct Layout {
        const char* what;
        std::vector<int> widths;
        int height;                // negative: top-down
        bool packedRows = false;   // rows without padding, biSizeImage packed
        bool packedSizeImage = false;  // biSizeImage packed, rows padded
    };
    const Layout layouts[] = {
        {"padded rows", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3},
        {"packed rows signalled by a packed size image", {1, 2, 3, 5, 7}, 4, true},
        // A packed biSizeImage alone does not make rows packed: a file long
        // enough for padded rows is read padded.
        {"padded rows with an unpadded size image", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, false, true},
        {"top-down rows, stored bottom-up", {1, 3, 4}, -5},
    };
    for (const Layout& layout : layouts) {
        for (int bits : {8, 24}) {
            for (int width : layout.widths) {
                SCOPED_TRACE(testing::Message() << layout.what << ", " << bits << " bits, width " << width);
                const int height = std::abs(layout.height);
                BmpShape shape{.width = width, .height = layout.height, .bitCount = bits, .packedRows = layout.packedRows};
                if (layout.packedSizeImage) shape.sizeImage = width * (bits / 8) * height;
                DibImage image;
                ASSERT_EQ(LoadBytes(image, BuildBmp(shape)), 1);
                ExpectPicture(image, width, height, bits);
                const BITMAPINFOHEADER& kept = bits == 8 ? image.GrayInfo().bmiHeader : image.ColorInfo();
                EXPECT_EQ(kept.biHeight, layout.height);  // the block keeps what the file said
            }
        }
    }
}

TEST(BmpReader, ReadsEveryHeaderKindAndKeepsItsFirst40Bytes) {
    for (std::uint32_t infoSize : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        for (int bits : {8, 24}) {
            SCOPED_TRACE(testing::Message() << "header " << infoSize << ", " << bits << " bits");
            DibImage image;
            MessageRecorder messages;
            ASSERT_EQ(LoadBytes(image, BuildBmp({.width = 5, .height = 3, .bitCount = bits, .infoSize = infoSize})), 1);
            EXPECT_TRUE(messages.Messages().empty());
            ExpectPicture(image, 5, 3, bits);
            const BITMAPINFOHEADER& kept = bits == 8 ? image.GrayInfo().bmiHeader : image.ColorInfo();
            EXPECT_EQ(kept.biSize, infoSize);
            EXPECT_EQ(kept.biWidth, 5);
            EXPECT_EQ(kept.biHeight, 3);
            EXPECT_EQ(kept.biBitCount, bits);
            EXPECT_EQ(kept.biXPelsPerMeter, infoSize == 12 ? 0 : 2835);
        }
    }
}

TEST(BmpReader, RowsStartAtTheDataOffset) {
    struct Case {
        const char* what;
        BmpShape shape;
        bool rowsMissing = false;  // the offset leaves no rows in the file
    };
    const auto fileSize = [](BmpShape shape) { return static_cast<std::int64_t>(BuildBmp(shape).size()); };
    const BmpShape small24{.width = 3, .height = 2, .bitCount = 24};
    const Case cases[] = {
        {"short palette", {.width = 3, .height = 2, .bitCount = 8, .clrUsed = 16, .paletteEntries = 16}},
        // Large enough that a full 256-entry table would fit in the file.
        {"OS/2 header, short table", {.width = 40, .height = 20, .bitCount = 8, .infoSize = 12, .paletteEntries = 16}},
        {"gap after the headers", {.width = 3, .height = 2, .bitCount = 24, .gap = 10}},
        {"gap after the palette", {.width = 5, .height = 2, .bitCount = 8, .gap = 7}},
        // An offset inside the headers or the table falls back to its end.
        {"offset inside the headers", {.width = 3, .height = 2, .bitCount = 8, .offBits = 20}},
        {"offset at the end", {.width = 3, .height = 2, .bitCount = 24, .offBits = fileSize(small24)}, true},
        {"offset past the end", {.width = 3, .height = 2, .bitCount = 24, .offBits = 100000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibImage image;
        // Same shape first, so the store reuses buffers that hold an image.
        ASSERT_EQ(LoadBytes(image, BuildBmp({.width = c.shape.width, .height = c.shape.height, .bitCount = c.shape.bitCount})), 1);
        ASSERT_EQ(LoadBytes(image, BuildBmp(c.shape)), 1);
        if (!c.rowsMissing) {
            ExpectPicture(image, c.shape.width, c.shape.height, c.shape.bitCount);
            continue;
        }
        EXPECT_EQ(image.GetWidth(), c.shape.width);
        EXPECT_EQ(image.GetHeight(), c.shape.height);
        const Bytes zeros(image.GrayBits().size(), 0);
        EXPECT_EQ(BytesOf(image.GrayBits()), zeros);
        EXPECT_EQ(BytesOf(image.ColorBits()), Bytes(image.ColorBits().size(), 0));
        EXPECT_EQ(BytesOf(image.RedPlane()), zeros);
        EXPECT_EQ(BytesOf(image.BluePlane()), zeros);
    }
    DibImage image;
    ASSERT_EQ(LoadBytes(image, BuildBmp(cases[0].shape)), 1);
    EXPECT_EQ(image.GrayInfo().bmiHeader.biClrUsed, 16u);
}

// A file cut short: the rows it holds are read, everything else is zero,
// also in buffers kept from an earlier image of the same shape, and
// GetRowsInFile counts the rows it held whole. Widths pick each way rows are
// read: several short rows per read, packed bottom-up rows straight into the
// buffer, and rows longer than a read block straight into their buffer row.
TEST(BmpReader, TruncatedFilesReadWhatTheyHoldAndZeroTheRest) {
    struct Case {
        int width;
        int height;  // negative: top-down
        int bits;
        std::int64_t keep;  // bytes of rows the file holds; -1: subtract one padding byte from the whole
        int rowsInFile;
    };
    const Case cases[] = {
        {3, 4, 8, 4 + 2, 1},      // mid-row
        {3, -4, 8, 4 + 2, 1},
        {3, 4, 24, 12 + 2, 1},    // mid-pixel
        {3, -4, 24, 12 + 2, 1},
        {4, 4, 24, 12 * 2 + 4, 2},
        {4, -4, 24, 12 * 2 + 4, 2},
        {3, 4, 24, 0, 0},         // no rows at all
        {3, 4, 8, 4 * 4, 4},      // complete
        {3, 4, 24, -1, 4},        // the last row lacks only its padding
        {350001, 3, 24, 1050004 + 700000, 1},
        {350001, -3, 24, 1050004 + 700001, 1},
        {1100001, 2, 8, 1100001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bits << " bits, " << c.keep);
        const int rows = std::abs(c.height);
        const std::size_t bpp = static_cast<std::size_t>(c.bits / 8);
        const std::size_t packed = static_cast<std::size_t>(c.width) * bpp;
        const std::size_t stride = (packed + 3) / 4 * 4;
        const std::size_t keep = c.keep >= 0 ? static_cast<std::size_t>(c.keep) : stride * rows - 1;
        BmpShape cut{.width = c.width, .height = c.height, .bitCount = c.bits};
        cut.truncateTo = static_cast<std::int64_t>(RowsOffset(cut) + keep);

        DibImage image;
        // Same shape first, so the store reuses buffers that hold an image.
        ASSERT_EQ(LoadBytes(image, BuildBmp({.width = c.width, .height = c.height, .bitCount = c.bits, .gap = 1})), 1);
        ASSERT_EQ(LoadBytes(image, BuildBmp(cut)), 1);
        EXPECT_EQ(image.GetRowsInFile(), c.rowsInFile);

        Bytes expected = ExpectedBuffer(c.width, rows, c.bits);
        for (int k = 0; k < rows; ++k) {
            const std::size_t bufferRow = static_cast<std::size_t>(c.height < 0 ? rows - 1 - k : k);
            const std::size_t start = static_cast<std::size_t>(k) * stride;
            const std::size_t held = keep > start ? std::min(packed, keep - start) : 0;
            std::fill(expected.begin() + bufferRow * packed + held, expected.begin() + (bufferRow + 1) * packed, 0);
        }
        const Bytes actual = c.bits == 8 ? BytesOf(image.GrayBits()) : BytesOf(image.ColorBits());
        ASSERT_TRUE(actual == expected);
        if (c.bits == 24) {
            // Grey and planes follow the colour bytes, a cut pixel included.
            for (std::size_t p = 0; p < expected.size() / 3; ++p) {
                const unsigned b = expected[3 * p], g = expected[3 * p + 1], r = expected[3 * p + 2];
                ASSERT_EQ(image.GrayBits()[p], (b + g + r) / 3) << p;
                ASSERT_EQ(image.RedPlane()[p], r) << p;
                ASSERT_EQ(image.GreenPlane()[p], g) << p;
                ASSERT_EQ(image.BluePlane()[p], b) << p;
            }
        }
    }
}

namespace {

// A file with one bad byte at `failAt`, as a bad sector of a disk: a read
// that reaches it gives the bytes before it and fails (EIO); reads around it
// succeed. It is read from several threads at once, as a regular file is.
class FailingSource final : public ByteSource {
public:
    FailingSource(const Bytes& bytes, std::uint64_t failAt) : bytes_(bytes), failAt_(failAt) {}
    std::uint64_t Size() const override { return bytes_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const override {
        if (offset > failAt_ || offset + size <= failAt_) return bytes_.ReadAt(offset, data, size);
        const std::size_t got = bytes_.ReadAt(offset, data, failAt_ - offset);
        errno = EIO;
        return got;
    }
    bool ConcurrentReads() const override { return true; }

private:
    MemorySource bytes_;
    std::uint64_t failAt_;
};

}  // namespace

// A large image is read by two threads, the later half beside the earlier,
// or by one. When a read fails, the store holds the file's bytes up to the
// piece that failed and zeros from there on, whichever half failed, also
// over a store that held a whole image of the same shape before.
TEST(BmpReader, AReadFailingPartWayKeepsWhatCameBeforeItOnly) {
    const BmpShape shape{.width = 2400, .height = 2400, .bitCount = 24};
    const Bytes file = BuildBmp(shape);
    const Bytes expected = ExpectedBuffer(shape.width, shape.height, shape.bitCount);
    const std::uint64_t rows = RowsOffset(shape);
    const std::uint64_t image = expected.size();
    for (const int threads : {1, 2})
    for (const std::uint64_t failAt : {std::uint64_t{1000}, image / 4, image / 2 - 1, image / 2 + 1,
                                       image * 3 / 4, image - 1, image}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, failing at " << failAt);
        DibImage store;
        store.SetReadThreads(threads);
        // Read through const access only, as the window reads: a writable
        // span would count every byte as written.
        const DibImage& view = store;
        ASSERT_EQ(LoadBytes(store, file), 1);
        EXPECT_EQ(BytesOf(view.ColorBits()), expected);
        const FailingSource failing(file, rows + failAt);
        const LoadResult result = store.ReadBmp(failing);
        ASSERT_TRUE(result.Loaded());
        const Bytes actual = BytesOf(view.ColorBits());
        ASSERT_EQ(actual.size(), expected.size());
        if (failAt == image) {
            EXPECT_FALSE(result.readFailed);
            EXPECT_TRUE(actual == expected);
            continue;
        }
        EXPECT_TRUE(result.readFailed);
        EXPECT_EQ(result.error, EIO);
        // The bytes kept end before the failing offset, within one piece of it.
        const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
        const auto kept = static_cast<std::uint64_t>(mismatch.first - actual.begin());
        EXPECT_LE(kept, failAt);
        EXPECT_GT(kept + (std::uint64_t{1} << 20), failAt);
        EXPECT_TRUE(std::all_of(actual.begin() + static_cast<std::ptrdiff_t>(kept), actual.end(),
                                [](std::uint8_t b) { return b == 0; }));
        // A file of the same shape that holds no rows, read into the same
        // buffers: nothing of the failed read is left in them.
        BmpShape empty = shape;
        empty.truncateTo = static_cast<std::int64_t>(rows);
        ASSERT_TRUE(store.ReadBmp(MemorySource(BuildBmp(empty))).Loaded());
        const Bytes cleared = BytesOf(view.ColorBits());
        EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// A file of a few bytes may declare an image with a row of 2 GB. Loading it
// reads what the file holds and touches no more memory than that needs.
TEST(BmpReader, AShortFileDeclaringAHugeImageLoadsInLittleMemory) {
    struct Case {
        int bits;
        std::int32_t width;
        std::int32_t height;
        int rowsInFile;  // of the 16 bytes of rows the file holds
    };
    const Case cases[] = {
        {24, 715827882, 1, 0},
        {8, 2147483647, 1, 0},
        {8, 1, 2000000000, 4},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bits << " bits");
        Bytes file = BuildBmp({.width = 1, .height = 1, .bitCount = c.bits});
        file.resize(RowsOffset({.bitCount = c.bits}));
        Bytes rows;
        for (int i = 0; i < 16; ++i) rows.push_back(static_cast<std::uint8_t>(200 - i));
        file.insert(file.end(), rows.begin(), rows.end());
        PutU32At(file, 18, static_cast<std::uint32_t>(c.width));
        PutU32At(file, 22, static_cast<std::uint32_t>(c.height));
        WriteFileBytes(dir.File("huge.bmp"), file);
        // Where the bytes of each file row land: row k at buffer row k.
        const std::size_t packed = static_cast<std::size_t>(c.width) * (c.bits / 8);
        const std::size_t stride = (packed + 3) / 4 * 4;

        // In a child, so that the resident memory measured is this load's own.
        const ChildOutcome outcome = RunInChild([&]() -> std::string {
            auto image = std::make_unique<DibImage>();
            const long before = ProcStatusKb("VmRSS");
            if (image->LoadBmp(dir.File("huge.bmp")) != 1) return "not loaded";
            const long grownKb = ProcStatusKb("VmRSS") - before;
            if (image->GetWidth() != c.width || image->GetHeight() != c.height) return "wrong size";
            const auto pixels = c.bits == 8 ? image->GrayBits() : image->ColorBits();
            for (std::size_t k = 0; k * stride < rows.size(); ++k) {
                const std::size_t n = std::min(packed, rows.size() - k * stride);
                if (!std::equal(rows.begin() + k * stride, rows.begin() + k * stride + n, pixels.begin() + k * packed)) {
                    return "wrong pixels";
                }
            }
            if (image->GetRowsInFile() != c.rowsInFile) return "wrong rows held";
            if (before <= 0 || grownKb >= 64 * 1024) return "64 MB or more resident memory added";
            return {};
        });
        EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
    }
}

TEST(BmpReader, EmptyImagesReadWithoutRows) {
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
        DibImage image;
        ASSERT_EQ(LoadBytes(image, BuildBmp({.width = w, .height = h, .bitCount = 24})), 1);
        EXPECT_EQ(image.GetWidth(), w);
        EXPECT_EQ(image.GetHeight(), h);
    }
}

TEST(BmpReader, ColoredPaletteIsIgnoredAndTheGrayOneKept) {
    DibImage image;
    ASSERT_EQ(LoadBytes(image, BuildBmp({.width = 4, .height = 2, .bitCount = 8})), 1);
    ExpectPicture(image, 4, 2, 8);
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = image.GrayInfo().bmiColors[i];
        ASSERT_TRUE(q.rgbBlue == i && q.rgbGreen == i && q.rgbRed == i && q.rgbReserved == i) << i;
    }
}

TEST(BmpReader, RefusesBadFilesWithTheirOwnMessageAndKeepsTheStore) {
    auto withBytes = [](BmpShape shape, auto edit) {
        Bytes b = BuildBmp(shape);
        edit(b);
        return b;
    };
    const BmpShape ok24{.width = 3, .height = 2, .bitCount = 24};
    const BmpShape ok8{.width = 3, .height = 2, .bitCount = 8};
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", {}, kTextNotBmp},
        {"not BM", withBytes(ok24, [](Bytes& b) { b[0] = 'P'; }), kTextNotBmp},
        {"ends in the file header", withBytes(ok24, [](Bytes& b) { b.resize(10); }), kTextNotBmp},
        {"ends in the info header", withBytes(ok24, [](Bytes& b) { b.resize(40); }), kTextNotBmp},
        {"ends in a long info header", BuildBmp({.width = 1, .height = 1, .infoSize = 124, .truncateTo = 100}), kTextNotBmp},
        {"header size 14", withBytes(ok24, [](Bytes& b) { PutU32At(b, 14, 14); }), kTextNotBmp},
        {"negative width", withBytes(ok24, [](Bytes& b) { PutU32At(b, 18, static_cast<std::uint32_t>(-3)); }), kTextNotBmp},
        {"height -2^31", withBytes(ok24, [](Bytes& b) { PutU32At(b, 22, 0x80000000u); }), kTextNotBmp},
        {"300 colours", withBytes(ok8, [](Bytes& b) { PutU32At(b, 46, 300); }), kTextNotBmp},
        {"palette past the end", BuildBmp({.width = 1, .height = 1, .bitCount = 8, .truncateTo = 500}), kTextNotBmp},
        {"1 bit", withBytes(ok8, [](Bytes& b) { PutU16At(b, 28, 1); }), kTextBitCount},
        {"4 bits", withBytes(ok8, [](Bytes& b) { PutU16At(b, 28, 4); }), kTextBitCount},
        {"16 bits", withBytes(ok24, [](Bytes& b) { PutU16At(b, 28, 16); }), kTextBitCount},
        {"32 bits", withBytes(ok24, [](Bytes& b) { PutU16At(b, 28, 32); }), kTextBitCount},
        {"run-length 8", BuildBmp({.width = 3, .height = 2, .bitCount = 8, .compression = 1}), kTextUnsupported},
        {"bit fields 24", BuildBmp({.width = 3, .height = 2, .bitCount = 24, .compression = 3}), kTextUnsupported},
        {"too large", withBytes(ok24, [](Bytes& b) { PutU32At(b, 18, 30000); PutU32At(b, 22, 30000); }), kTextTooLarge},
        {"too large top-down", withBytes(ok8, [](Bytes& b) { PutU32At(b, 18, 65536); PutU32At(b, 22, static_cast<std::uint32_t>(-65536)); }), kTextTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibImage image;
        image.ColorBits()[0] = 9;
        const std::uint8_t* gray = image.GrayBits().data();
        const StoreSnapshot before = TakeSnapshot(image);
        MessageRecorder messages;
        EXPECT_TRUE(WindowCheck(ParseBmpHeaders(c.bytes, c.bytes.size())).has_value());
        EXPECT_EQ(LoadBytes(image, c.bytes), 0);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0], c.message);
        EXPECT_EQ(image.GetWidth(), 1600);
        EXPECT_EQ(image.GetBitCount(), 24);
        EXPECT_EQ(image.GrayBits().data(), gray);
        EXPECT_EQ(image.ColorBits()[0], 9);
        EXPECT_TRUE(TakeSnapshot(image) == before);
    }
}

TEST(BmpReader, MissingFileIsSilentAndAFolderIsRefused) {
    TempDir dir;
    DibImage image;
    MessageRecorder messages;
    EXPECT_EQ(image.LoadBmp(dir.File("nothing.bmp")), 0);
    EXPECT_TRUE(messages.Messages().empty());
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0755), 0);
    EXPECT_EQ(image.LoadBmp(dir.File("folder.bmp")), 0);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kTextNotBmp});
    EXPECT_EQ(image.GetWidth(), 1600);
}

// ReadBmp says what happened and shows nothing; LoadBmp gives the same
// outcome as 1 or 0 with the store's boxes.
TEST(BmpReader, ReadBmpReturnsTheOpenResultAndShowsNothing) {
    struct Case {
        const char* what;
        const char* name;  // in the test folder, before the name rule
        LoadResult::Status status;
        int error;
        BmpRefusal cause;
        std::uint16_t bitCount;
        std::int32_t rowsDeclared, rowsInFile;
        bool truncated;
        const char* message;  // LoadBmp's box, or nullptr
    };
    TempDir dir;
    WriteFileBytes(dir.File("whole.bmp"), BuildBmp({.width = 3, .height = 4, .bitCount = 24}));
    BmpShape cut{.width = 3, .height = 4, .bitCount = 24};
    cut.truncateTo = static_cast<std::int64_t>(RowsOffset(cut) + 12 + 12 + 5);  // two rows and a part
    WriteFileBytes(dir.File("cut.bmp"), BuildBmp(cut));
    WriteFileBytes(dir.File("deep.bmp"), BuildBmp({.bitCount = 32}));
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0755), 0);
    const Case cases[] = {
        {"whole", "whole", LoadResult::Status::Loaded, 0, {}, 0, 4, 4, false, nullptr},
        {"truncated", "cut.bmp", LoadResult::Status::Loaded, 0, {}, 0, 4, 2, true, nullptr},
        {"missing", "missing", LoadResult::Status::CannotOpen, ENOENT, {}, 0, 0, 0, false, nullptr},
        {"folder", "folder.bmp", LoadResult::Status::NotAFile, 0, {}, 0, 0, 0, false, kTextNotBmp},
        {"32 bits", "deep.bmp", LoadResult::Status::Refused, 0, BmpRefusal::BitCount, 32, 0, 0, false, kTextBitCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibImage image;
        MessageRecorder messages;
        const LoadResult r = image.ReadBmp(dir.File(c.name));
        EXPECT_TRUE(messages.Messages().empty());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.path, CompleteBmpName(dir.File(c.name)));
        EXPECT_EQ(r.error, c.error);
        if (c.status == LoadResult::Status::Refused) {
            EXPECT_EQ(r.cause, c.cause);
            EXPECT_EQ(r.bitCount, c.bitCount);
        }
        EXPECT_EQ(r.rowsDeclared, c.rowsDeclared);
        EXPECT_EQ(r.rowsInFile, c.rowsInFile);
        EXPECT_EQ(r.Truncated(), c.truncated);
        EXPECT_EQ(LoadFailureReason(r).empty(), r.Loaded());
        if (!r.Loaded()) {
            EXPECT_EQ(image.GetWidth(), 1600);
        }

        DibImage other;
        EXPECT_EQ(other.LoadBmp(dir.File(c.name)), r.Loaded() ? 1 : 0);
        const std::vector<std::string> shown = c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
        EXPECT_EQ(messages.Messages(), shown);
    }
}

TEST(BmpReader, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);
    DibImage image;
    MessageRecorder messages;
    EXPECT_EQ(image.LoadBmp(dir.File("pipe.bmp")), 0);
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST(GrayAndPlanes, GrayIsTheFloorOfThePlainMeanForEverySum) {
    // Every byte triple sum 0..765, in vector-sized runs and a scalar tail.
    Bytes bgr;
    std::vector<unsigned> sums;
    for (unsigned s = 0; s <= 765; ++s) {
        const unsigned b = std::min(s, 255u), g = std::min(s - b, 255u), r = s - b - g;
        bgr.insert(bgr.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r)});
        sums.push_back(s);
    }
    const std::size_t n = sums.size();
    // Every kernel of the split and of the converter's grey-only function
    // this processor runs gives the same bytes.
    for (const Kernel kernel : kAllKernels) {
        if (!KernelAvailable(kernel)) continue;
        SCOPED_TRACE(KernelName(kernel));
        Bytes gray(n), red(n), green(n), blue(n);
        SplitBgrWith(kernel, bgr.data(), n, gray.data(), red.data(), green.data(), blue.data());
        Bytes grayOnly(n);
        BgrToGrayWith(kernel, bgr.data(), n, grayOnly.data());
        for (std::size_t p = 0; p < n; ++p) {
            ASSERT_EQ(gray[p], sums[p] / 3) << sums[p];
            ASSERT_EQ(grayOnly[p], sums[p] / 3) << sums[p];
            ASSERT_EQ(blue[p], bgr[3 * p]);
            ASSERT_EQ(green[p], bgr[3 * p + 1]);
            ASSERT_EQ(red[p], bgr[3 * p + 2]);
        }
    }
}

// Every kernel of the turn to red-first order, over row lengths about its
// step of five pixels, touches no byte past the row.
TEST(GrayAndPlanes, BgrToRgbTurnsEveryPixelOfAnyRowLength) {
    for (const Kernel kernel : kAllKernels) {
        if (!KernelAvailable(kernel)) continue;
        SCOPED_TRACE(KernelName(kernel));
        for (std::size_t pixels = 0; pixels <= 23; ++pixels) {
            Bytes bgr(3 * pixels);
            for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 37 + 11);
            Bytes rgb(3 * pixels + 16, 0xA5);
            BgrToRgbWith(kernel, bgr.data(), pixels, rgb.data());
            for (std::size_t p = 0; p < pixels; ++p) {
                ASSERT_EQ(rgb[3 * p], bgr[3 * p + 2]) << pixels << " " << p;
                ASSERT_EQ(rgb[3 * p + 1], bgr[3 * p + 1]) << pixels << " " << p;
                ASSERT_EQ(rgb[3 * p + 2], bgr[3 * p]) << pixels << " " << p;
            }
            for (std::size_t i = 3 * pixels; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 0xA5) << pixels;
        }
    }
}

TEST(GrayAndPlanes, KnownPixels) {
    const std::uint8_t bgr[] = {255, 255, 254, 0, 0, 255};
    std::uint8_t gray[2], red[2], green[2], blue[2];
    SplitBgr(bgr, 2, gray, red, green, blue);
    EXPECT_EQ(gray[0], 254);
    EXPECT_EQ(red[0], 254);
    EXPECT_EQ(green[0], 255);
    EXPECT_EQ(blue[0], 255);
    EXPECT_EQ(gray[1], 85);
    EXPECT_EQ(red[1], 255);
}

// 8 and 24-bit files with an OS/2 2.x info header of any length from 16 to
// 64 bytes load as the same picture with a 40-byte header does (the fields
// a short header lacks are 0: uncompressed, a full table).
TEST(BmpReader, ReadsOs2InfoHeadersOfEveryLength) {
    for (const int bits : {8, 24}) {
        for (std::uint32_t size = 16; size <= 64; ++size) {
            if (size == 40 || size == 52 || size == 56) continue;
            SCOPED_TRACE(testing::Message() << bits << " bits, header " << size);
            KindShape shape{.width = 5, .height = size % 2 == 0 ? 3 : -3, .bitCount = bits};
            std::vector<std::vector<int>> rows(3);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5 * bits / 8; ++x) rows[y].push_back((x * 31 + y * 7 + static_cast<int>(size)) % 256);
            }
            shape.data = PackIndexRows(rows, 8);
            if (bits == 8) shape.table = std::vector<std::uint32_t>(256, 0x405060);
            shape.infoSize = 40;
            DibImage windows;
            ASSERT_EQ(LoadBytes(windows, BuildKindBmp(shape)), 1);
            shape.infoSize = size;
            MessageRecorder messages;
            DibImage os2;
            ASSERT_EQ(LoadBytes(os2, BuildKindBmp(shape)), 1);
            EXPECT_TRUE(messages.Messages().empty());
            EXPECT_EQ(os2.GetBitCount(), bits);
            EXPECT_EQ(os2.GetRowsInFile(), 3);
            EXPECT_TRUE(std::ranges::equal(os2.GrayBits(), windows.GrayBits()));
            EXPECT_TRUE(std::ranges::equal(os2.ColorBits(), windows.ColorBits()));
        }
    }
}
