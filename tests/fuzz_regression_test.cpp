// Inputs the fuzzer found, rebuilt by code, each with what went wrong.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "DibImage.h"
#include "TestSupport.h"

namespace {

// Peak virtual size of this process in kB (VmPeak), or -1.
long PeakVirtualKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1;
}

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
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DibImage image;
        if (image.LoadBmp(dir.File("wide.bmp")) != 1) ::_exit(2);
        const long before = PeakVirtualKb();
        if (image.SaveBmp(dir.File("out.bmp")) != 1) ::_exit(3);
        if (image.SaveGrayBmp(dir.File("gray.bmp")) != 1) ::_exit(4);
        const long grownKb = PeakVirtualKb() - before;
        ::_exit(before > 0 && grownKb < 256 * 1024 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not loaded, 3/4: not saved, 5: the save reserved a row's memory";

    const Bytes saved = ReadFileBytes(dir.File("out.bmp"));
    ASSERT_EQ(saved.size(), 54u);
    EXPECT_EQ(U32At(saved, 18), 788529157u);
    EXPECT_EQ(U32At(saved, 22), 0u);
    EXPECT_EQ(ReadFileBytes(dir.File("gray.bmp")).size(), 54u + 1024u);
}

}  // namespace
