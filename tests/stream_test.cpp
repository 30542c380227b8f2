// The converter's stream against the store: every reader case goes through
// both destinations of the row reader, and what the stream writes must be,
// byte for byte, what the store saves after loading the same file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "store/BmpWriter.h"
#include "store/DibImage.h"
#include "convert/Convert.h"
#include "read/RowReader.h"
#include "TestSupport.h"

namespace {

// Rewrites the colour table BuildBmp wrote as the grey ramp (entries past
// 255 are left).
void MakeTableGray(Bytes& file, const BmpShape& shape) {
    const std::size_t entry = shape.infoSize == 12 ? 3 : 4;
    const std::size_t start = 14 + shape.infoSize;
    for (std::size_t i = 0; i < shape.paletteEntries && i < 256; ++i) {
        for (std::size_t c = 0; c < 3; ++c) file[start + i * entry + c] = static_cast<std::uint8_t>(i);
    }
}

// Converts `path` through the converter's path into `out`, cut files too;
// whether the output was written.
bool Stream(const std::string& path, const std::string& out, bool gray) {
    StreamBlocks blocks;
    return ConvertFile(path, out, {.gray = gray, .allowTruncated = true}, blocks).written;
}

struct Case {
    const char* what;
    BmpShape shape;
};

// The reader's cases: padded and packed rows at several widths, top-down,
// every header kind, colour tables of every length, offsets, cut files.
std::vector<Case> ReaderCases() {
    std::vector<Case> cases;
    for (int bits : {8, 24}) {
        for (int width : {1, 2, 3, 4, 5, 7, 9}) {
            cases.push_back({"padded", {.width = width, .height = 3, .bitCount = bits}});
            cases.push_back({"packed", {.width = width, .height = 4, .bitCount = bits, .packedRows = true}});
            cases.push_back({"top-down", {.width = width, .height = -3, .bitCount = bits}});
        }
        for (std::uint32_t infoSize : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
            cases.push_back({"header kind", {.width = 5, .height = 3, .bitCount = bits, .infoSize = infoSize}});
        }
        cases.push_back({"gap before the rows", {.width = 5, .height = 2, .bitCount = bits, .gap = 7}});
        cases.push_back({"offset inside the headers", {.width = 3, .height = 2, .bitCount = bits, .offBits = 20}});
        cases.push_back({"offset past the end", {.width = 3, .height = 2, .bitCount = bits, .offBits = 100000}});
        cases.push_back({"no rows", {.width = 6, .height = 0, .bitCount = bits}});
        cases.push_back({"no columns", {.width = 0, .height = 4, .bitCount = bits}});
        const BmpShape full{.width = 5, .height = 4, .bitCount = bits};
        const BmpShape fullDown{.width = 5, .height = -4, .bitCount = bits};
        const auto start = static_cast<std::int64_t>(RowsOffset(full));
        const std::int64_t stride = bits == 8 ? 8 : 16;
        for (const std::int64_t cut : {std::int64_t{0}, std::int64_t{1}, stride + 2, 2 * stride + 7, 3 * stride + 4,
                                       4 * stride - 1}) {
            BmpShape shape = full;
            shape.truncateTo = start + cut;
            cases.push_back({"cut, bottom-up", shape});
            shape = fullDown;
            shape.truncateTo = start + cut;
            cases.push_back({"cut, top-down", shape});
        }
    }
    cases.push_back({"short table", {.width = 3, .height = 2, .bitCount = 8, .clrUsed = 16, .paletteEntries = 16}});
    cases.push_back({"OS/2 short table", {.width = 40, .height = 20, .bitCount = 8, .infoSize = 12, .paletteEntries = 16}});
    // Rows longer than a block go piece by piece, whole or cut.
    cases.push_back({"long rows", {.width = 400001, .height = 2, .bitCount = 24}});
    cases.push_back({"long rows, top-down, cut", {.width = 400001, .height = -3, .bitCount = 24, .truncateTo = 1300000}});
    cases.push_back({"long rows, cut mid-pixel", {.width = 400001, .height = 2, .bitCount = 24, .truncateTo = 1500001}});
    cases.push_back({"long 8-bit rows", {.width = 1100000, .height = 2, .bitCount = 8, .truncateTo = 2000000}});
    return cases;
}

}  // namespace

// For 24 bits and for 8 bits whose table is the grey ramp, plain and grey
// conversions are byte-identical to the store's SaveBmp and SaveGrayBmp.
TEST(StreamConversion, WritesWhatTheStoreSaves) {
    TempDir dir;
    for (const Case& c : ReaderCases()) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << c.shape.bitCount << " bits, " << c.shape.width << " x "
                                        << c.shape.height << ", header " << c.shape.infoSize << ", cut "
                                        << c.shape.truncateTo);
        Bytes file = BuildBmp(c.shape);
        if (c.shape.bitCount == 8) MakeTableGray(file, c.shape);
        const std::string in = dir.File("in.bmp");
        WriteFileBytes(in, file);
        const bool grayTable = c.shape.bitCount == 24 || c.shape.paletteEntries >= 256;

        DibImage image;
        ASSERT_EQ(image.LoadBmp(in), 1);
        ASSERT_EQ(image.SaveBmp(dir.File("store.bmp")), 1);
        ASSERT_EQ(image.SaveGrayBmp(dir.File("store-gray.bmp")), 1);
        ASSERT_TRUE(Stream(in, dir.File("stream.bmp"), false));
        ASSERT_TRUE(Stream(in, dir.File("stream-gray.bmp"), true));
        const Bytes stream = ReadFileBytes(dir.File("stream.bmp"));
        const Bytes streamGray = ReadFileBytes(dir.File("stream-gray.bmp"));
        if (grayTable) {
            EXPECT_TRUE(stream == ReadFileBytes(dir.File("store.bmp")));
            EXPECT_TRUE(streamGray == ReadFileBytes(dir.File("store-gray.bmp")));
            continue;
        }
        // A short table: the indices are the store's, the table is the
        // file's entries followed by black.
        DibImage copy;
        ASSERT_EQ(copy.LoadBmp(dir.File("stream.bmp")), 1);
        EXPECT_TRUE(std::ranges::equal(copy.GrayBits(), image.GrayBits()));
        const std::size_t table = 14 + 40;
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t entry = U32At(stream, table + 4 * i);
            EXPECT_EQ(entry, i < c.shape.paletteEntries ? (i * 0x010101u) : 0u) << i;
        }
    }
}

// Each index of an 8-bit file keeps its own colour; with --gray it becomes the
// floor mean of that colour.
TEST(StreamConversion, EightBitFileKeepsItsColors) {
    TempDir dir;
    const BmpShape shape{.width = 6, .height = 3, .bitCount = 8, .clrUsed = 200, .paletteEntries = 200};
    const Bytes file = BuildBmp(shape);
    WriteFileBytes(dir.File("in.bmp"), file);
    ASSERT_TRUE(Stream(dir.File("in.bmp"), dir.File("plain.bmp"), false));
    ASSERT_TRUE(Stream(dir.File("in.bmp"), dir.File("gray.bmp"), true));
    const Bytes plain = ReadFileBytes(dir.File("plain.bmp"));
    const Bytes gray = ReadFileBytes(dir.File("gray.bmp"));
    ASSERT_EQ(plain.size(), 14u + 40 + 1024 + 8 * 3);
    ASSERT_EQ(gray.size(), plain.size());
    // BuildBmp's table: entry i is blue 255 - i, green 7i, red 13i (mod 256).
    const auto color = [](unsigned i) {
        return std::array<unsigned, 3>{(255 - i) & 255, (7 * i) & 255, (13 * i) & 255};
    };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            const std::size_t at = 14 + 40 + 1024 + static_cast<std::size_t>(y) * 8 + x;
            const unsigned index = PictureByte(x, 2 - y, 0);
            EXPECT_EQ(plain[at], index);
            const auto [b, g, r] = index < 200 ? color(index) : std::array<unsigned, 3>{0, 0, 0};
            EXPECT_EQ(U32At(plain, 54 + 4 * index), b | g << 8 | r << 16);
            EXPECT_EQ(gray[at], (b + g + r) / 3);
        }
    }
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(U32At(gray, 54 + 4 * i), i * 0x01010101u);
}

// The core reports what happened, with the system's reason where there is one.
TEST(CoreResults, OpeningAndWritingSayWhatHappened) {
    TempDir dir;
    WriteFileBytes(dir.File("ok.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 24}));
    WriteFileBytes(dir.File("rle.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 8, .compression = 1}));
    WriteFileBytes(dir.File("16.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 16}));
    struct Case {
        std::string path;
        BmpOpenResult::Status status;
        int error;
        BmpRefusal cause;
    };
    const Case cases[] = {
        {dir.File("ok.bmp"), BmpOpenResult::Status::Ok, 0, BmpRefusal::NotBmp},
        {dir.File("none.bmp"), BmpOpenResult::Status::CannotOpen, ENOENT, BmpRefusal::NotBmp},
        {dir.File("ok.bmp/x"), BmpOpenResult::Status::CannotOpen, ENOTDIR, BmpRefusal::NotBmp},
        {dir.Path(), BmpOpenResult::Status::NotAFile, 0, BmpRefusal::NotBmp},
        {dir.File("rle.bmp"), BmpOpenResult::Status::Refused, 0, BmpRefusal::Unsupported},
        {dir.File("16.bmp"), BmpOpenResult::Status::Refused, 0, BmpRefusal::BitCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BmpInput input;
        const BmpOpenResult r = OpenBmp(c.path, input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        if (c.status == BmpOpenResult::Status::Refused) {
            EXPECT_EQ(r.cause, c.cause);
        }
    }

    DibImage image;
    ASSERT_EQ(image.LoadBmp(dir.File("ok.bmp")), 1);
    const SaveResult missingFolder = WriteImageBmp(image, dir.File("no/out.bmp"), true);
    EXPECT_FALSE(missingFolder.written);
    EXPECT_EQ(missingFolder.error, ENOENT);
    EXPECT_TRUE(WriteImageBmp(image, dir.File("out.bmp"), true).written);

    StreamBlocks blocks;
    const ConvertOutcome streamed = ConvertFile(dir.File("ok.bmp"), dir.File("no/out.bmp"), {}, blocks);
    EXPECT_FALSE(streamed.written);
    ASSERT_EQ(streamed.notes.size(), 1u);
    EXPECT_EQ(streamed.notes[0].cause, ConvertCause::WriteFailed);
    EXPECT_EQ(streamed.notes[0].error, ENOENT);
    EXPECT_FALSE(FileExists(dir.File("no")));
}

// A file that becomes shorter after its size was taken is a failed read, on
// every path the rows can take (copied inside the kernel, read in blocks, in
// pieces), and no output is left.
TEST(StreamConversion, FileShorterThanItsSizeSaidIsAFailedRead) {
    TempDir dir;
    struct Case {
        const char* what;
        BmpShape shape;
        bool gray;
    };
    const Case cases[] = {
        {"rows in the output's layout", {.width = 4, .height = 300, .bitCount = 24}, false},
        {"padded rows", {.width = 5, .height = 300, .bitCount = 24}, false},
        {"grey", {.width = 4, .height = 300, .bitCount = 24}, true},
        {"top-down", {.width = 4, .height = -300, .bitCount = 24}, false},
        {"long rows", {.width = 400000, .height = 2, .bitCount = 24}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = BuildBmp(c.shape);
        WriteFileBytes(dir.File("in.bmp"), file);
        InputFile input;
        ASSERT_EQ(input.Open(dir.File("in.bmp")), InputFile::OpenResult::Ok);
        ASSERT_EQ(::truncate(dir.File("in.bmp").c_str(), static_cast<off_t>(file.size() / 2)), 0);
        StreamBlocks blocks;
        SavedOutput output(dir.File("out.bmp"));
        const ConvertOutcome result = ConvertOpened(input, output, dir.File("out.bmp"), {.gray = c.gray}, blocks);
        EXPECT_FALSE(result.written);
        ASSERT_EQ(result.notes.size(), 1u);
        EXPECT_EQ(result.notes[0].cause, ConvertCause::Shrunk);
        EXPECT_FALSE(FileExists(dir.File("out.bmp")));
    }
}

// The conversion runs from a descriptor the caller opened into one it
// opened (as a caller with standard input and output has them): the same
// bytes as a conversion between named files.
TEST(StreamConversion, ConvertsBetweenDescriptorsTheCallerOpened) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 7, .height = -5, .bitCount = 24}));
    StreamBlocks blocks;
    ASSERT_TRUE(ConvertFile(dir.File("in.bmp"), dir.File("named.bmp"), {.gray = true}, blocks).written);

    InputFile input;
    ASSERT_EQ(input.Adopt(UniqueFd(::open(dir.File("in.bmp").c_str(), O_RDONLY | O_CLOEXEC))),
              InputFile::OpenResult::Ok);
    const int fd = ::open(dir.File("opened.bmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    DescriptorOutput output(fd);
    const ConvertOutcome outcome = ConvertOpened(input, output, {}, {.gray = true}, blocks);
    ::close(fd);
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("opened.bmp")), ReadFileBytes(dir.File("named.bmp")));
}
