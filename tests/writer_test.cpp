/*
 * Saves images through DibImage into a temporary folder and checks the resulting files byte by
 * byte, by loading them back, or both. The images come either from FillWithPicture, which fills a
 * store directly, or from a BMP file made by BuildBmp and loaded with LoadBmp, and ExpectedBuffer
 * gives the pixels to compare with. The BmpWriter tests cover the format written, the rule for
 * file names and what a save does to the folder, links, permissions and attributes around its
 * target. The HeaderDump tests cover the fixed-size dump of the store's two info headers. The save
 * and load calls return 1 on success and 0 on failure, so the tests compare with those numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "store/DibImage.h"
#include "store/UserTexts.h"
#include "StoreHelpers.h"
#include "TestSupport.h"

TEST(BmpWriter, WritesPaddedRowsAndAHeaderThatDescribesThem) {
    struct Case {
        int bits;
        std::size_t fileSize, offBits, sizeImage, stride, rowBytes;
        std::uint32_t clrUsed;
    };
    // A 3x2 image at 8 bits has rows of 3 bytes padded to 4, so 8 bytes of pixels, which follow 14
    // + 40 + 256 * 4 = 1078 bytes of headers and palette: 1086 in all. At 24 bits a row is 9 bytes
    // padded to 12, there is no palette, and 54 + 24 = 78.
    const Case cases[] = {
        {8, 1086, 1078, 8, 4, 3, 256},
        {24, 78, 54, 24, 12, 9, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        DibImage image;
        ASSERT_TRUE(FillWithPicture(image, 3, 2, c.bits));
        ASSERT_EQ(image.SaveBmp(dir.File("out.bmp")), 1);
        const Bytes f = ReadFileBytes(dir.File("out.bmp"));
        ASSERT_EQ(f.size(), c.fileSize);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(U32At(f, 2), c.fileSize);
        EXPECT_EQ(U32At(f, 6), 0u);  // both reserved fields
        EXPECT_EQ(U32At(f, 10), c.offBits);
        EXPECT_EQ(U32At(f, 14), 40u);
        EXPECT_EQ(U32At(f, 18), 3u);
        EXPECT_EQ(U32At(f, 22), 2u);
        EXPECT_EQ(U16At(f, 26), 1);
        EXPECT_EQ(U16At(f, 28), c.bits);
        EXPECT_EQ(U32At(f, 30), 0u);
        // The size field counts the padding too: 2 * 4 = 8 rather than 6 at 8 bits.
        EXPECT_EQ(U32At(f, 34), c.sizeImage);
        EXPECT_EQ(U32At(f, 46), c.clrUsed);
        EXPECT_EQ(U32At(f, 50), 0u);
        if (c.bits == 8) {
            for (std::size_t i = 0; i < 256; ++i) {
                // Grey palette entry i is four bytes of value i, so the reserved fourth byte holds
                // i as well, not 0.
                for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(f[54 + 4 * i + k], i);
            }
        }
        // The expected buffer is packed while the file is padded, so row r starts at r * rowBytes
        // in one and at offBits + r * stride in the other. Both are bottom-up, so the rows pair up
        // without reversing.
        const Bytes picture = ExpectedBuffer(3, 2, c.bits);
        for (std::size_t row = 0; row < 2; ++row) {
            const std::size_t at = c.offBits + row * c.stride;
            EXPECT_TRUE(std::equal(picture.begin() + row * c.rowBytes, picture.begin() + (row + 1) * c.rowBytes, f.begin() + at));
            // Padding has to be zero, so that the same image gives the same file each time.
            for (std::size_t pad = c.rowBytes; pad < c.stride; ++pad) EXPECT_EQ(f[at + pad], 0);
        }
    }
}

TEST(BmpWriter, HeaderOfALoadedFileIsCleanedButKeepsItsResolution) {
    TempDir dir;
    // A 124-byte header, a short palette and a packed biSizeImage of 0.
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 5, .height = 2, .bitCount = 8, .infoSize = 124,
                                                 .clrUsed = 16, .paletteEntries = 16, .sizeImage = 0}));
    DibImage image;
    ASSERT_EQ(image.LoadBmp(dir.File("in.bmp")), 1);
    // Taken after the load and before the save, so the comparison below shows only what the save
    // did.
    const StoreSnapshot before = TakeSnapshot(image);
    ASSERT_EQ(image.SaveBmp(dir.File("out.bmp")), 1);
    const Bytes f = ReadFileBytes(dir.File("out.bmp"));
    EXPECT_EQ(U32At(f, 14), 40u);
    EXPECT_EQ(U32At(f, 34), 16u);    // 2 rows of 8 bytes
    EXPECT_EQ(U32At(f, 38), 2835u);  // resolution from the file
    EXPECT_EQ(U32At(f, 46), 256u);   // the table written has 256 entries
    EXPECT_EQ(U32At(f, 10), 1078u);
    // The store is not changed by a save.
    EXPECT_TRUE(TakeSnapshot(image) == before);
    // The loaded header still holds the 0 from the input file. The 16 found in the output is
    // worked out for the file alone and is not stored back.
    EXPECT_EQ(image.GrayInfo().bmiHeader.biSizeImage, 0u);
}

// Widths 1 to 9 meet every padding from 0 to 3 bytes at both bit counts. At 24 bits, for example,
// widths 1, 2, 3 and 4 give rows of 3, 6, 9 and 12 bytes, padded by 1, 2, 3 and 0.
TEST(BmpWriter, EveryWidthReadsBackTheSameBytes) {
    TempDir dir;
    for (int bits : {8, 24}) {
        for (int width = 1; width <= 9; ++width) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            DibImage image;
            ASSERT_TRUE(FillWithPicture(image, width, 3, bits));
            ASSERT_EQ(image.SaveBmp(dir.File("rt.bmp")), 1);
            DibImage back;
            ASSERT_EQ(back.LoadBmp(dir.File("rt.bmp")), 1);
            EXPECT_EQ(back.GetWidth(), width);
            EXPECT_EQ(back.GetHeight(), 3);
            EXPECT_EQ(back.GetBitCount(), bits);
            EXPECT_EQ(bits == 8 ? BytesOf(back.GrayBits()) : BytesOf(back.ColorBits()), ExpectedBuffer(width, 3, bits));
        }
    }
}

TEST(BmpWriter, FreshStoreSavesTheDefaultImage) {
    TempDir dir;
    DibImage image;
    ASSERT_EQ(image.SaveBmp(dir.File("fresh")), 1);  // ".bmp" appended
    const Bytes f = ReadFileBytes(dir.File("fresh.bmp"));
    // A store that has loaded nothing saves as 1600x1200 at 24 bits. Its rows of 4800 bytes are
    // already a multiple of 4, so the size has no padding in it.
    EXPECT_EQ(f.size(), 54u + 1600u * 1200u * 3u);
    EXPECT_EQ(U16At(f, 28), 24);
}

TEST(BmpWriter, GrayImageOfAColorImage) {
    TempDir dir;
    WriteFileBytes(dir.File("c.bmp"), BuildBmp({.width = 3, .height = 2, .bitCount = 24}));
    DibImage image;
    ASSERT_EQ(image.LoadBmp(dir.File("c.bmp")), 1);
    ASSERT_EQ(image.SaveGrayBmp(dir.File("g.bmp")), 1);
    DibImage back;
    ASSERT_EQ(back.LoadBmp(dir.File("g.bmp")), 1);
    EXPECT_EQ(back.GetBitCount(), 8);
    // The file is compared with the store's own grey buffer, so this test does not depend on how
    // colours are turned into grey.
    EXPECT_EQ(BytesOf(back.GrayBits()), BytesOf(image.GrayBits()));
    EXPECT_EQ(back.GrayInfo().bmiHeader.biXPelsPerMeter, 2835);
}

// An 8-bit file with a colour table keeps every index and every entry of
// it through a load and a save, while the store shows and dumps the image
// with the grey palette. A table that is the grey ramp saves as the grey
// palette, as does the grey save. One store takes every file in turn, so no
// table outlives its image.
TEST(BmpWriter, EightBitFileKeepsItsColorTableAndIndices) {
    struct Case {
        const char* what;
        BmpShape shape;
        bool grayRamp = false;  // the table is rewritten as the grey ramp
    };
    // The order matters, because one store loads them all. The 24-bit file and the grey ramp each
    // come between files with colour tables, so a table kept too long, or not taken up again
    // afterwards, shows in the next case.
    const Case cases[] = {
        {"full table", {.width = 5, .height = 3, .bitCount = 8}},
        {"top-down", {.width = 6, .height = -4, .bitCount = 8}},
        {"short table", {.width = 4, .height = 2, .bitCount = 8, .clrUsed = 16, .paletteEntries = 16}},
        {"OS/2 header", {.width = 3, .height = 2, .bitCount = 8, .infoSize = 12}},
        {"24 bits between", {.width = 5, .height = 3, .bitCount = 24}},
        {"grey ramp", {.width = 5, .height = 3, .bitCount = 8}, true},
        {"full table again", {.width = 5, .height = 3, .bitCount = 8}},
    };
    TempDir dir;
    DibImage image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BmpShape& s = c.shape;
        Bytes in = BuildBmp(s);
        // The 12-byte OS/2 header is followed by 3-byte table entries without a reserved byte; the
        // longer headers use 4-byte entries.
        const std::size_t entry = s.infoSize == 12 ? 3 : 4;
        const std::size_t tableAt = 14 + s.infoSize;
        // With no entries for a 24-bit file, the loop below leaves its bytes alone.
        const std::size_t entries = s.bitCount == 8 ? s.paletteEntries : 0;
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint8_t* e = in.data() + tableAt + i * entry;
            if (c.grayRamp) e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
            // This also runs for the grey ramp, where entry 5 becomes 5, 5, 5, 0x85. The ramp must
            // therefore be recognised by its three colour bytes alone.
            if (entry == 4) e[3] = static_cast<std::uint8_t>(0x80 ^ i);  // reserved bytes are kept too
        }
        WriteFileBytes(dir.File("in.bmp"), in);
        ASSERT_EQ(image.LoadBmp(dir.File("in.bmp")), 1);
        ASSERT_EQ(image.SaveBmp(dir.File("out.bmp")), 1);
        ASSERT_EQ(image.SaveGrayBmp(dir.File("gray.bmp")), 1);
        const Bytes out = ReadFileBytes(dir.File("out.bmp"));
        const Bytes gray = ReadFileBytes(dir.File("gray.bmp"));

        // The table written: the file's entries, then black; or the grey palette.
        Bytes table(1024, 0), grayPalette(1024);
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t k = 0; k < 4; ++k) grayPalette[4 * i + k] = static_cast<std::uint8_t>(i);
            // An OS/2 entry fills three of the four bytes and leaves the reserved one 0. With a
            // 16-entry table, entries 16 to 255 stay all zero.
            for (std::size_t k = 0; k < entry && i < entries; ++k) table[4 * i + k] = in[tableAt + i * entry + k];
        }
        // For the ramp the saved reserved bytes are those of the grey palette, so the 0x85 put
        // into entry 5 above comes out as 5.
        if (c.grayRamp) table = grayPalette;
        const int rows = std::abs(s.height);
        const std::size_t pixelBytes = static_cast<std::size_t>(s.bitCount / 8);
        const std::size_t packed = static_cast<std::size_t>(s.width) * pixelBytes;
        // Rounds up to a multiple of 4: 5 pixels at 24 bits take 15 bytes, and (15 + 3) / 4 * 4 =
        // 16. Input and output share this stride, since none of the cases asks for packed rows.
        const std::size_t inStride = (packed + 3) / 4 * 4;
        // An 8-bit file is written with all 256 table entries, so its rows start at 1078 even when
        // the input had only 16.
        const std::size_t outAt = s.bitCount == 8 ? 1078 : 54;
        ASSERT_EQ(out.size(), outAt + inStride * rows);
        if (s.bitCount == 8) {
            EXPECT_TRUE(std::equal(table.begin(), table.end(), out.begin() + 54));
            EXPECT_TRUE(std::equal(grayPalette.begin(), grayPalette.end(), gray.begin() + 54));
        }
        // Every row of pixels as the file held it (bottom-up in the output).
        for (int k = 0; k < rows; ++k) {
            // A top-down input holds its top row first, so its rows are taken from the end: with
            // height -4, output row 0 is file row 3.
            const std::size_t fileRow = static_cast<std::size_t>(s.height < 0 ? rows - 1 - k : k);
            const auto from = in.begin() + static_cast<std::ptrdiff_t>(RowsOffset(s) + fileRow * inStride);
            const auto to = out.begin() + static_cast<std::ptrdiff_t>(outAt + static_cast<std::size_t>(k) * inStride);
            ASSERT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(packed), to)) << "row " << k;
        }
        // Shown and dumped grey, as ever.
        for (int i = 0; i < 256; ++i) {
            // The store's own palette must stay grey even right after a file with another table
            // was loaded; that table shows up only in what SaveBmp writes.
            const RGBQUAD& q = image.GrayInfo().bmiColors[i];
            ASSERT_TRUE(q.rgbBlue == i && q.rgbGreen == i && q.rgbRed == i && q.rgbReserved == i) << i;
        }
    }
}

// The ending .bmp is added to a name that has another one, so "pic.jpg" becomes "pic.jpg.bmp" and
// no "pic.jpg" appears. An upper-case ".BMP" already counts as the ending and is left as it is.
TEST(BmpWriter, NameRuleAppliesToSaves) {
    TempDir dir;
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 2, 2, 8));
    ASSERT_EQ(image.SaveBmp(dir.File("pic.jpg")), 1);
    EXPECT_TRUE(FileExists(dir.File("pic.jpg.bmp")));
    EXPECT_FALSE(FileExists(dir.File("pic.jpg")));
    ASSERT_EQ(image.SaveBmp(dir.File("pic.BMP")), 1);
    EXPECT_TRUE(FileExists(dir.File("pic.BMP")));
}

TEST(BmpWriter, FailedSaveLeavesTheTargetAndTheFolderAsTheyWere) {
    TempDir dir;
    const Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(dir.File("keep.bmp"), old);
    ASSERT_EQ(::mkdir(dir.File("adir.bmp").c_str(), 0755), 0);
    WriteFileBytes(dir.File("plain"), old);
    struct Case {
        const char* what;
        std::string path;
    };
    // Each path fails for a different reason. All of them already end in .bmp, so the name rule
    // does not change which path is tried.
    const Case cases[] = {
        {"missing folder", dir.File("nofolder/x.bmp")},
        {"target is a folder", dir.File("adir.bmp")},
        {"a file where a folder should be", dir.File("plain/x.bmp")},
    };
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 3, 3, 24));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the comparison requires exactly one message per failed save.
        MessageRecorder messages;
        EXPECT_EQ(image.SaveBmp(c.path), 0);
        EXPECT_EQ(messages.Messages(), std::vector<std::string>{kTextCannotSave});
    }
    EXPECT_EQ(ReadFileBytes(dir.File("keep.bmp")), old);
    // The exact listing also fails if a save leaves a partial or temporary file behind, or creates
    // the missing folder.
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"adir.bmp", "keep.bmp", "plain"}));
}

TEST(BmpWriter, ReadOnlyFolderTakesNoNewFileButItsWritableFileIsSaved) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string folder = dir.File("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteFileBytes(folder + "/keep.bmp", {'o', 'l', 'd'});
    struct stat before {};
    ASSERT_EQ(::stat((folder + "/keep.bmp").c_str(), &before), 0);
    // Write permission is taken away only after keep.bmp exists. From here on no file can be
    // created or renamed in the folder, but keep.bmp can still be opened for writing under its own
    // mode.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 2, 2, 8));
    MessageRecorder messages;
    EXPECT_EQ(image.SaveBmp(folder + "/new.bmp"), 0);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kTextCannotSave});
    // The file itself may be written, as a plain write would: in place.
    ASSERT_EQ(image.SaveBmp(folder + "/keep.bmp"), 1);
    DibImage back;
    ASSERT_EQ(back.LoadBmp(folder + "/keep.bmp"), 1);
    EXPECT_EQ(BytesOf(back.GrayBits()), ExpectedBuffer(2, 2, 8));
    struct stat after {};
    ASSERT_EQ(::stat((folder + "/keep.bmp").c_str(), &after), 0);
    // An unchanged inode number shows that the file was overwritten in place; a new file renamed
    // over it would have another number.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"keep.bmp"});
}

// Saves through symbolic links write the file the links name, as a plain
// open would; the links stay links.
TEST(BmpWriter, SavesFollowLinks) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
    const std::string elsewhere = dir.File("elsewhere/real.bmp");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, text
        bool targetExists;
        // The file at the end of the chain, where the saved bytes must arrive.
        std::string target;
    };
    // Every chain starts at a.bmp, the name that is saved to. A relative link is resolved from the
    // folder that holds it, so "elsewhere/real.bmp" and the absolute path lead to the same file.
    const Case cases[] = {
        {"a chain of relative links", {{"a.bmp", "b.bmp"}, {"b.bmp", "c.bmp"}}, true, dir.File("c.bmp")},
        {"an absolute link into another folder", {{"a.bmp", elsewhere}}, true, elsewhere},
        {"a relative link into another folder", {{"a.bmp", "elsewhere/real.bmp"}}, true, elsewhere},
        {"a dangling link", {{"a.bmp", "elsewhere/real.bmp"}}, false, elsewhere},
        {"a dangling link through a link", {{"a.bmp", "b.bmp"}, {"b.bmp", "c.bmp"}}, false, dir.File("c.bmp")},
    };
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 3, 2, 24));
    // The cases share one folder, so each first removes both possible targets, which keeps the
    // dangling links dangling. Each link name is removed as well before it is made, because
    // symlink fails on a name that exists. The results of unlink are ignored, since there may be
    // nothing to remove.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(elsewhere.c_str());
        ::unlink(dir.File("c.bmp").c_str());
        for (const auto& [name, text] : c.links) {
            ::unlink(dir.File(name).c_str());
            ASSERT_EQ(::symlink(text.c_str(), dir.File(name).c_str()), 0);
        }
        // In the dangling cases nothing is written here, and the save itself has to create the
        // file that the last link names.
        if (c.targetExists) WriteFileBytes(c.target, {'o', 'l', 'd'});
        ASSERT_EQ(image.SaveBmp(dir.File("a.bmp")), 1);
        DibImage back;
        // Loads by the target's own path instead of through a.bmp, which proves where the bytes
        // went.
        ASSERT_EQ(back.LoadBmp(c.target), 1);
        EXPECT_EQ(BytesOf(back.ColorBits()), ExpectedBuffer(3, 2, 24));
        for (const auto& link : c.links) {
            struct stat st {};
            // lstat reports on the link itself, where stat would follow it and report on the
            // target.
            ASSERT_EQ(::lstat(dir.File(link.first).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.first << " is no longer a link";
        }
        std::vector<std::string> names = ListFolder(dir.File("elsewhere"));
        // The other folder holds just real.bmp, or nothing when the chain ends at c.bmp, so a
        // stray temporary there is caught too.
        EXPECT_EQ(names.size(), c.target == elsewhere ? 1u : 0u);
    }
}

TEST(BmpWriter, ReplacingKeepsTheTargetsPermissions) {
    TempDir dir;
    WriteFileBytes(dir.File("p.bmp"), {1});
    // Under the common umask of 022 a newly created file would not end up with 0640, so finding
    // that mode after the save shows it was carried over from the old file.
    ASSERT_EQ(::chmod(dir.File("p.bmp").c_str(), 0640), 0);
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 2, 2, 8));
    ASSERT_EQ(image.SaveBmp(dir.File("p.bmp")), 1);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("p.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// An access list or user attribute would be lost with a new file, so such a
// file is written in place and keeps them.
TEST(BmpWriter, ExtendedAttributesAreKept) {
    TempDir dir;
    const std::string path = dir.File("tagged.bmp");
    WriteFileBytes(path, {'o', 'l', 'd'});
    static constexpr char kValue[] = "holiday";
    if (::setxattr(path.c_str(), "user.note", kValue, sizeof kValue, 0) != 0) {
        GTEST_SKIP() << "the file system takes no user attributes";
    }
    DibImage image;
    ASSERT_TRUE(FillWithPicture(image, 2, 2, 24));
    ASSERT_EQ(image.SaveBmp(path), 1);
    char value[32] = {};
    // The value was stored with its terminating zero, so 7 letters give a length of 8, and the
    // string comparison below finds its end.
    ASSERT_EQ(::getxattr(path.c_str(), "user.note", value, sizeof value), static_cast<ssize_t>(sizeof kValue));
    EXPECT_STREQ(value, kValue);
    DibImage back;
    ASSERT_EQ(back.LoadBmp(path), 1);
    EXPECT_EQ(BytesOf(back.ColorBits()), ExpectedBuffer(2, 2, 24));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"tagged.bmp"});
}

// Several threads saving over one name at once (as a batch converter may):
// the name ends up holding one whole file, and no temporary is left.
TEST(BmpWriter, ConcurrentSavesToOneNameLeaveOneWholeFile) {
    TempDir dir;
    const std::string path = dir.File("shared.bmp");
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        const int width = 5 + t;  // each thread's file has its own size
        // The width is captured by value because it ends with each turn of the loop, while the
        // path and the counter are shared by reference and outlive the threads. Each thread has a
        // store of its own, so the file name is the only thing they compete for.
        threads.emplace_back([&, width] {
            DibImage image;
            ASSERT_TRUE(FillWithPicture(image, width, 3, 24));
            for (int round = 0; round < 20; ++round) {
                if (image.SaveBmp(path) != 1) ++failures;
            }
        });
    }
    // All threads must finish before the file is loaded, so that no save is still under way, and
    // before the locals they refer to go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    DibImage back;
    ASSERT_EQ(back.LoadBmp(path), 1);
    // Which thread saves last is not fixed, so the width read back tells whose picture to expect.
    // A file mixed from two saves would not match the picture of its own width.
    const int width = back.GetWidth();
    ASSERT_TRUE(width >= 5 && width < 5 + kThreads) << width;
    EXPECT_EQ(BytesOf(back.ColorBits()), ExpectedBuffer(width, 3, 24));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"shared.bmp"});
}

TEST(HeaderDump, FreshStoreDumpsBothBlocks) {
    TempDir dir;
    DibImage image;
    ASSERT_EQ(image.SaveInfoTo(dir.File("info.sss")), 1);
    const Bytes f = ReadFileBytes(dir.File("info.sss"));
    // The dump is the 8-bit header of 40 bytes, the grey palette of 1024, then the 24-bit header
    // of 40. The second header therefore starts at 1064 and the whole is 1104 bytes.
    ASSERT_EQ(f.size(), 1104u);
    for (std::size_t base : {0u, 1064u}) {
        EXPECT_EQ(U32At(f, base), 40u);
        EXPECT_EQ(U32At(f, base + 4), 1600u);
        EXPECT_EQ(U32At(f, base + 8), 1200u);
        EXPECT_EQ(U16At(f, base + 12), 1);
        // Offset 20, the image size, is left out because it differs between the two blocks; it is
        // checked below at 20 and at 1064 + 20 = 1084.
        for (std::size_t off : {16u, 24u, 28u, 32u, 36u}) EXPECT_EQ(U32At(f, base + off), 0u) << base + off;
    }
    EXPECT_EQ(U16At(f, 14), 8);
    EXPECT_EQ(U16At(f, 1078), 24);
    EXPECT_EQ(U32At(f, 20), 1600u * 1200u);
    EXPECT_EQ(U32At(f, 1084), 1600u * 1200u * 3u);
    for (std::size_t i = 0; i < 256; ++i) {
        for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(f[40 + 4 * i + k], i);
    }
}

TEST(HeaderDump, HoldsTheHeaderOfTheLoadedFile) {
    TempDir dir;
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        // The real row sizes are 8 and 24 bytes in total, so a size field of 77 shows up any dump
        // that recalculates the field instead of keeping the file's.
        const Bytes file = BuildBmp({.width = 3, .height = 2, .bitCount = bits, .sizeImage = 77});
        WriteFileBytes(dir.File("in.bmp"), file);
        DibImage image;
        ASSERT_EQ(image.LoadBmp(dir.File("in.bmp")), 1);
        ASSERT_EQ(image.SaveInfoTo(dir.File("info.sss")), 1);
        ASSERT_EQ(image.SaveInfoTo(dir.File("info.sss")), 1);  // replaced, not appended
        const Bytes f = ReadFileBytes(dir.File("info.sss"));
        ASSERT_EQ(f.size(), 1104u);
        // The block for the file's own bit count repeats the file's 40 header bytes exactly. The
        // other block is checked only for the same width and height and for its own bit count.
        const std::size_t kept = bits == 8 ? 0 : 1064;
        const std::size_t other = bits == 8 ? 1064 : 0;
        EXPECT_TRUE(std::equal(file.begin() + 14, file.begin() + 54, f.begin() + kept));
        EXPECT_EQ(U32At(f, other + 4), 3u);
        EXPECT_EQ(U32At(f, other + 8), 2u);
        EXPECT_EQ(U16At(f, 14), 8);
        EXPECT_EQ(U16At(f, 1078), 24);
        EXPECT_EQ(f[40 + 4 * 200], 200);  // still the grey palette
        EXPECT_EQ(f[40 + 4 * 200 + 3], 200);
    }
}

TEST(HeaderDump, MissingFolderFailsSilentlyAndCreatesNothing) {
    TempDir dir;
    DibImage image;
    MessageRecorder messages;
    // Unlike a failed SaveBmp, a failed dump shows no message; the return value is the only sign
    // of it. The missing "bin" folder is not created either.
    EXPECT_EQ(image.SaveInfoTo(dir.File("bin/info.sss")), 0);
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_TRUE(ListFolder(dir.Path()).empty());
}

TEST(HeaderDump, SaveInfoWritesToThePathItWasGivenAndNowhereWithoutOne) {
    TempDir dir;
    DibImage image;
    // A fresh store has no path for the dump, so SaveInfo returns 0 until SetInfoPath has been
    // called.
    EXPECT_EQ(image.SaveInfo(), 0);
    image.SetInfoPath(dir.File("info.sss"));
    ASSERT_EQ(image.SaveInfo(), 1);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"info.sss"});
    EXPECT_EQ(ReadFileBytes(dir.File("info.sss")).size(), 1104u);
}
