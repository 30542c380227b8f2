// Interoperability with Pillow, an independent BMP implementation: what we
// write it decodes to the same pixels, and what it writes we load exactly.
#include <gtest/gtest.h>

#include <cstring>

#include "store/DibImage.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

const std::string kInteropScript = std::string(TEST_SOURCE_DIR) + "/pillow_interop.py";

// Runs the interop script with `args`; what it printed goes to the failure.
::testing::AssertionResult Script(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, kInteropScript};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = RunProgram(argv);
    if (run.ExitStatus() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << run.ExitStatus() << "\n" << run.out << run.err;
}

constexpr int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 1601};
constexpr int kPillowHeight = 3;

}  // namespace

TEST(PillowInterop, PillowDecodesWhatWeWrite) {
    if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    for (int bits : {8, 24}) {
        for (int width : kWidths) {
            DibImage image;
            ASSERT_TRUE(image.Resize(width, kPillowHeight, bits));
            const Bytes picture = ExpectedBuffer(width, kPillowHeight, bits);
            std::memcpy((bits == 8 ? image.GrayBits() : image.ColorBits()).data(), picture.data(), picture.size());
            const std::string name = std::to_string(bits) + "_" + std::to_string(width) + "x" + std::to_string(kPillowHeight);
            ASSERT_EQ(image.SaveBmp(dir.File(name + ".bmp")), 1);
        }
    }
    EXPECT_TRUE(Script({"check", dir.Path()}));
}

TEST(PillowInterop, WeLoadWhatPillowWrites) {
    if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    std::string widths;
    for (int w : kWidths) {
        if (!widths.empty()) widths += ',';
        widths += std::to_string(w);
    }
    ASSERT_TRUE(Script({"write", dir.Path(), widths, std::to_string(kPillowHeight)}));
    for (const char* mode : {"L", "P", "RGB"}) {
        for (int width : kWidths) {
            SCOPED_TRACE(testing::Message() << mode << " width " << width);
            const int bits = std::strcmp(mode, "RGB") == 0 ? 24 : 8;
            DibImage image;
            ASSERT_EQ(image.LoadBmp(dir.File(std::string(mode) + "_" + std::to_string(width) + "x" + std::to_string(kPillowHeight) + ".bmp")), 1);
            ASSERT_EQ(image.GetWidth(), width);
            ASSERT_EQ(image.GetHeight(), kPillowHeight);
            ASSERT_EQ(image.GetBitCount(), bits);
            const Bytes expected = ExpectedBuffer(width, kPillowHeight, bits);
            const auto actual = bits == 8 ? image.GrayBits() : image.ColorBits();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end()));
        }
    }
}

// The converter keeps an 8-bit file's colours: Pillow sees the same colour
// in the plain output, and the floor mean of it in the grey output, for
// Pillow's own palette files and for short and OS/2 tables of our builder.
TEST(PillowInterop, ConverterKeepsAnEightBitFilesColors) {
    if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    ASSERT_TRUE(Script({"write", dir.Path(), "1,5,8", "3"}));
    TempDir work;
    for (int width : {1, 5, 8}) {
        const std::string name = "P_" + std::to_string(width) + "x3.bmp";
        WriteFileBytes(work.File("pillow" + std::to_string(width) + ".bmp"), ReadFileBytes(dir.File(name)));
    }
    WriteFileBytes(work.File("short.bmp"), BuildBmp({.width = 7, .height = 5, .bitCount = 8, .clrUsed = 100, .paletteEntries = 100}));
    WriteFileBytes(work.File("os2.bmp"), BuildBmp({.width = 6, .height = 4, .bitCount = 8, .infoSize = 12}));
    WriteFileBytes(work.File("topdown.bmp"), BuildBmp({.width = 9, .height = -4, .bitCount = 8, .infoSize = 124}));
    for (const std::string name : {"pillow1", "pillow5", "pillow8", "short", "os2", "topdown"}) {
        const std::string in = work.File(name + ".bmp");
        ASSERT_EQ(RunDibconv({in, work.File(name + ".plain.bmp")}).ExitStatus(), 0) << name;
        ASSERT_EQ(RunDibconv({"--gray", in, work.File(name + ".gray.bmp")}).ExitStatus(), 0) << name;
    }
    EXPECT_TRUE(Script({"colors", work.Path()}));
}
