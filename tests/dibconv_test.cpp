#include <gtest/gtest.h>

#include "DibImage.h"
#include "TestSupport.h"

namespace {

int Dibconv(const std::string& args) {
    return RunCommand(std::string(DIBCONV_PATH) + " " + args + " >/dev/null 2>&1");
}

}  // namespace

TEST(Dibconv, ExitStatusTellsWhatHappened) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 5, .height = 3, .bitCount = 24}));
    WriteFileBytes(dir.File("bad.bmp"), BuildBmp({.width = 5, .height = 3, .bitCount = 24, .compression = 1}));
    const std::string in = dir.File("in.bmp");
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"--help", 0},
        {"", 2},
        {in, 2},
        {"--frobnicate " + in + " " + dir.File("o.bmp"), 2},
        {in + " " + dir.File("o1.bmp") + " extra", 2},
        {dir.File("missing.bmp") + " " + dir.File("o2.bmp"), 1},
        {dir.File("bad.bmp") + " " + dir.File("o3.bmp"), 1},
        {in + " " + dir.File("nofolder/o4.bmp"), 1},
        {in + " " + dir.File("o5.bmp"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Dibconv(c.args), c.status) << c.args;
    EXPECT_FALSE(FileExists(dir.File("o2.bmp")));
    EXPECT_FALSE(FileExists(dir.File("o3.bmp")));
    EXPECT_TRUE(FileExists(dir.File("o5.bmp")));
}

TEST(Dibconv, CopiesAndConvertsToGrey) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 7, .height = -3, .bitCount = 24}));
    ASSERT_EQ(Dibconv(dir.File("in.bmp") + " " + dir.File("copy")), 0);
    ASSERT_EQ(Dibconv("--gray " + dir.File("in.bmp") + " " + dir.File("grey.bmp")), 0);

    DibImage source, copy, grey;
    ASSERT_EQ(source.LoadBmp(dir.File("in.bmp")), 1);
    ASSERT_EQ(copy.LoadBmp(dir.File("copy.bmp")), 1);
    ASSERT_EQ(grey.LoadBmp(dir.File("grey.bmp")), 1);
    EXPECT_EQ(copy.GetBitCount(), 24);
    EXPECT_TRUE(std::ranges::equal(copy.ColorBits(), source.ColorBits()));
    EXPECT_EQ(grey.GetBitCount(), 8);
    EXPECT_TRUE(std::ranges::equal(grey.GrayBits(), source.GrayBits()));

    // An 8-bit image is written as it is, with or without --gray.
    ASSERT_EQ(Dibconv("--gray " + dir.File("grey.bmp") + " " + dir.File("grey2.bmp")), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("grey2.bmp")), ReadFileBytes(dir.File("grey.bmp")));
}

TEST(Dibconv, FailedWriteLeavesTheExistingOutput) {
    TempDir dir;
    WriteFileBytes(dir.File("bad.bmp"), Bytes{'B', 'M', 1, 2});
    WriteFileBytes(dir.File("out.bmp"), Bytes{'o', 'l', 'd'});
    EXPECT_EQ(Dibconv(dir.File("bad.bmp") + " " + dir.File("out.bmp")), 1);
    EXPECT_EQ(ReadFileBytes(dir.File("out.bmp")), (Bytes{'o', 'l', 'd'}));
}
