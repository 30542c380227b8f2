// Inputs the fuzzer found, rebuilt by code, each with what went wrong.
#include <gtest/gtest.h>

#include <string>

#include "store/DibImage.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

// A 24-bit file of width 788529157 and height 0: no pixels at all, but one
// padded row would be 2.4 GB. Saving it once allocated a whole padded row as
// its write buffer, although there are no rows to write.
TEST(FuzzRegression, SavingAWideImageWithoutRowsAllocatesNoRow) {
    TempDir dir;
    Bytes file = BuildBmp({.width = 1, .height = 1, .bitCount = 24});
    PutU32At(file, 18, 788529157);
    PutU32At(file, 22, 0);
    file.resize(54);
    WriteFileBytes(dir.File("wide.bmp"), file);

    // In a child, so the peak measured is this save's own.
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        DibImage image;
        if (image.LoadBmp(dir.File("wide.bmp")) != 1) return "not loaded";
        const long before = ProcStatusKb("VmPeak");
        if (image.SaveBmp(dir.File("out.bmp")) != 1) return "not saved";
        if (image.SaveGrayBmp(dir.File("gray.bmp")) != 1) return "grey not saved";
        const long grownKb = ProcStatusKb("VmPeak") - before;
        if (before <= 0 || grownKb >= 256 * 1024) return "the save reserved a row's memory";
        return {};
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();

    const Bytes saved = ReadFileBytes(dir.File("out.bmp"));
    ASSERT_EQ(saved.size(), 54u);
    EXPECT_EQ(U32At(saved, 18), 788529157u);
    EXPECT_EQ(U32At(saved, 22), 0u);
    EXPECT_EQ(ReadFileBytes(dir.File("gray.bmp")).size(), 54u + 1024u);
}

}  // namespace
