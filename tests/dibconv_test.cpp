#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "DibImage.h"
#include "Process.h"
#include "UserTexts.h"
#include "TestSupport.h"

namespace {

// Runs dibconv with `args`; returns its exit status.
int Dibconv(const std::vector<std::string>& args) { return RunDibconv(args).ExitStatus(); }

// Checks that `out` is `in` converted: 8 bits when `gray` or when `in` has 8,
// otherwise 24, with the same pixels.
void ExpectConverted(const std::string& in, const std::string& out, bool gray) {
    DibImage source, copy;
    ASSERT_EQ(source.LoadBmp(in), 1) << in;
    ASSERT_EQ(copy.LoadBmp(out), 1) << out;
    const bool eight = gray || source.GetBitCount() == 8;
    EXPECT_EQ(copy.GetBitCount(), eight ? 8 : 24) << out;
    EXPECT_TRUE(std::ranges::equal(copy.GrayBits(), source.GrayBits())) << out;
    if (!eight) {
        EXPECT_TRUE(std::ranges::equal(copy.ColorBits(), source.ColorBits())) << out;
    }
}

// f<i>.bmp. Built in steps: GCC 12 warns (-Wrestrict, wrongly) about
// "f" + std::to_string(i) + ".bmp" inlined in a long test body.
std::string NumberedName(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bmp";
    return name;
}

// `text` with every placeholder replaced, scanning once from the left.
std::string Expanded(const std::string& text, const std::vector<std::pair<std::string, std::string>>& placeholders) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : placeholders) {
            if (text.compare(at, from.size(), from) == 0) {
                out += to;
                at += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

}  // namespace

TEST(Dibconv, ExitStatusTellsWhatHappened) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 5, .height = 3, .bitCount = 24}));
    WriteFileBytes(dir.File("bad.bmp"), BuildBmp({.width = 5, .height = 3, .bitCount = 24, .compression = 1}));
    const std::string in = dir.File("in.bmp");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Every usage error is in the command-line table; here the program
    // returns what the parse says.
    const Case cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{dir.File("missing.bmp"), dir.File("o2.bmp")}, 1},
        {{dir.File("bad.bmp"), dir.File("o3.bmp")}, 1},
        {{in, dir.File("nofolder/o4.bmp")}, 1},
        {{in, dir.File("o5.bmp")}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Dibconv(c.args), c.status) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(FileExists(dir.File("o2.bmp")));
    EXPECT_FALSE(FileExists(dir.File("o3.bmp")));
    EXPECT_TRUE(FileExists(dir.File("o5.bmp")));
}

TEST(Dibconv, CopiesAndConvertsToGray) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 7, .height = -3, .bitCount = 24}));
    ASSERT_EQ(Dibconv({dir.File("in.bmp"), dir.File("copy")}), 0);
    ASSERT_EQ(Dibconv({"--gray", dir.File("in.bmp"), dir.File("grey.bmp")}), 0);
    ExpectConverted(dir.File("in.bmp"), dir.File("copy.bmp"), false);
    ExpectConverted(dir.File("in.bmp"), dir.File("grey.bmp"), true);

    // An 8-bit image is written as it is, with or without --gray.
    ASSERT_EQ(Dibconv({"--gray", dir.File("grey.bmp"), dir.File("grey2.bmp")}), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("grey2.bmp")), ReadFileBytes(dir.File("grey.bmp")));
}

TEST(Dibconv, FailedWriteLeavesTheExistingOutput) {
    TempDir dir;
    WriteFileBytes(dir.File("bad.bmp"), Bytes{'B', 'M', 1, 2});
    WriteFileBytes(dir.File("out.bmp"), Bytes{'o', 'l', 'd'});
    EXPECT_EQ(Dibconv({dir.File("bad.bmp"), dir.File("out.bmp")}), 1);
    EXPECT_EQ(ReadFileBytes(dir.File("out.bmp")), (Bytes{'o', 'l', 'd'}));
}

// The folder form and the output-folder rule, run end to end (the parse of
// every form is in the command-line table), each case in a fresh folder
// holding good files a.bmp (24-bit), b.bmp (8-bit), c.bmp (odd width), a
// refused file whose name holds a newline and an escape character, and the
// folders out/ and other/ (which holds another a.bmp).
TEST(Dibconv, FolderCommandLine) {
    const std::string badName = "bad\n\x1b[31m.bmp";
    // U+009B (CSI) as UTF-8, U+202E (right-to-left override), the single
    // byte 0x9B, U+2066 (left-to-right isolate).
    const std::string bidiName = "bad\xc2\x9b\xe2\x80\xae\x9b\xe2\x81\xa6.bmp";
    struct Case {
        const char* what;
        std::vector<std::string> args;  // IN = the input folder, OUT = out/
        int status;
        std::vector<std::string> written;  // what out/ holds afterwards
        std::string err;                   // standard error exactly; "*" for any text
    };
    const Case cases[] = {
        {"three good files, one job", {"--jobs", "1", "-o", "OUT", "IN/a.bmp", "IN/b.bmp", "IN/c"}, 0, {"a.bmp", "b.bmp", "c.bmp"}, ""},
        {"three good files, three jobs", {"--jobs", "3", "-o", "OUT", "IN/a.bmp", "IN/b.bmp", "IN/c.bmp"}, 0, {"a.bmp", "b.bmp", "c.bmp"}, ""},
        {"default jobs, grey", {"--gray", "-o", "OUT", "IN/a.bmp", "IN/c.bmp"}, 0, {"a.bmp", "c.bmp"}, ""},
        {"one refused among them", {"--jobs", "2", "-o", "OUT", "IN/a.bmp", "BAD", "IN/b.bmp", "IN/c.bmp"}, 1, {"a.bmp", "b.bmp", "c.bmp"},
         "dibconv: IN/bad\\n\\x1b[31m.bmp: " + std::string(kTextUnsupported) + "\n"},
        {"a missing input", {"-o", "OUT", "IN/a.bmp", "IN/none.bmp"}, 1, {"a.bmp"},
         "dibconv: IN/none.bmp: cannot open the file: No such file or directory\n"},
        {"a missing input named as tried", {"-o", "OUT", "IN/a.bmp", "IN/none"}, 1, {"a.bmp"},
         "dibconv: IN/none.bmp: cannot open the file: No such file or directory\n"},
        {"a folder as input", {"-o", "OUT", "IN/a.bmp", "IN/other"}, 1, {"a.bmp"}, "*"},
        {"missing folder", {"-o", "IN/nothere", "IN/a.bmp"}, 2, {}, "dibconv: IN/nothere: no such folder\n"},
        {"output folder as OUTPUT", {"IN/a.bmp", "OUT"}, 0, {"a.bmp"}, ""},
        {"output folder with a slash", {"IN/c", "OUT/"}, 0, {"c.bmp"}, ""},
        {"a slash but no folder", {"IN/a.bmp", "OUT/sub/"}, 1, {}, "*"},
        {"an empty OUTPUT", {"IN/a.bmp", ""}, 2, {}, "*"},
        {"an INPUT ending in a slash", {"IN/other/", "OUT"}, 2, {}, "*"},
        {"an INPUT ending in a slash, with -o", {"-o", "OUT", "IN/a.bmp", "IN/other/"}, 2, {}, "*"},
        {"C1 controls and a bidirectional override in a name", {"-o", "OUT", "BIDI"}, 1, {},
         "dibconv: IN/bad\\xc2\\x9b\\xe2\\x80\\xae\\x9b\\xe2\\x81\\xa6.bmp: " + std::string(kTextUnsupported) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string in = dir.Path();
        ::mkdir(dir.File("out").c_str(), 0755);
        ::mkdir(dir.File("other").c_str(), 0755);
        WriteFileBytes(dir.File("a.bmp"), BuildBmp({.width = 4, .height = 3, .bitCount = 24}));
        WriteFileBytes(dir.File("b.bmp"), BuildBmp({.width = 5, .height = 2, .bitCount = 8}));
        WriteFileBytes(dir.File("c.bmp"), BuildBmp({.width = 3, .height = -2, .bitCount = 24}));
        WriteFileBytes(dir.File("other/a.bmp"), BuildBmp({.width = 1, .height = 1, .bitCount = 24}));
        WriteFileBytes(dir.File(badName), BuildBmp({.width = 2, .height = 2, .bitCount = 24, .compression = 1}));
        WriteFileBytes(dir.File(bidiName), BuildBmp({.width = 2, .height = 2, .bitCount = 24, .compression = 1}));

        // One pass, so that a temporary folder whose name holds "IN" is
        // never replaced again.
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(Expanded(arg, {{"BAD", dir.File(badName)},
                                          {"BIDI", dir.File(bidiName)},
                                          {"OUT", in + "/out"},
                                          {"IN", in}}));
        }
        const RunResult run = RunDibconv(args);
        EXPECT_EQ(run.ExitStatus(), c.status);
        EXPECT_EQ(ListFolder(dir.File("out")), c.written);
        const std::string err = Expanded(c.err, {{"IN/", in + "/"}});
        if (c.err == "*") {
            EXPECT_FALSE(run.err.empty());
        } else {
            EXPECT_EQ(WithoutSummary(run.err), err);
        }
        // Every file written is its input converted.
        for (const std::string& name : c.written) {
            ExpectConverted(dir.File(name), dir.File("out/" + name), c.args.front() == "--gray");
        }
    }
}

TEST(Dibconv, VersionIsTheProjectVersion) {
    const RunResult run = RunDibconv({"--version"});
    EXPECT_EQ(run.ExitStatus(), 0);
    EXPECT_EQ(run.out, "dibconv " DIBVIEW_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

// A file whose pixel data ends before its last row: refused unless allowed,
// then converted with the missing rows zero. A last row that lacks only its
// padding bytes is whole.
TEST(Dibconv, TruncatedInput) {
    // 5 x 4 at 24 bits: rows of 15 bytes padded to 16.
    const BmpShape full{.width = 5, .height = 4, .bitCount = 24};
    const auto rowsStart = static_cast<std::int64_t>(RowsOffset(full));
    struct Case {
        const char* what;
        std::int64_t length;
        bool allow;
        int status;
        std::string message;  // after "dibconv: IN: "
        bool written;
    };
    const Case cases[] = {
        {"two rows and a half, refused", rowsStart + 2 * 16 + 7, false, 1, "the file ends after 2 of 4 rows", false},
        {"two rows and a half, allowed", rowsStart + 2 * 16 + 7, true, 0, "the file ends after 2 of 4 rows", true},
        {"no rows at all, allowed", rowsStart, true, 0, "the file ends after 0 of 4 rows", true},
        {"last row without its padding", rowsStart + 3 * 16 + 15, false, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        BmpShape cut = full;
        cut.truncateTo = c.length;
        WriteFileBytes(dir.File("in.bmp"), BuildBmp(cut));
        std::vector<std::string> args{dir.File("in.bmp"), dir.File("out.bmp")};
        if (c.allow) args.insert(args.begin(), "--allow-truncated");
        const RunResult run = RunDibconv(args);
        EXPECT_EQ(run.ExitStatus(), c.status);
        EXPECT_EQ(WithoutSummary(run.err), c.message.empty() ? "" : "dibconv: " + dir.File("in.bmp") + ": " + c.message + "\n");
        if (!c.written) {
            EXPECT_FALSE(FileExists(dir.File("out.bmp")));
            continue;
        }
        DibImage out;
        ASSERT_EQ(out.LoadBmp(dir.File("out.bmp")), 1);
        EXPECT_EQ(out.GetRowsInFile(), 4);
        // Every byte the input held is kept; every byte past its end is zero.
        Bytes expected = ExpectedBuffer(5, 4, 24);
        for (std::int64_t row = 0; row < 4; ++row) {
            for (std::int64_t b = 0; b < 15; ++b) {
                if (rowsStart + row * 16 + b >= c.length) expected[static_cast<std::size_t>(row * 15 + b)] = 0;
            }
        }
        EXPECT_TRUE(std::ranges::equal(out.ColorBits(), expected));
    }
}

// Many files through many workers; under ThreadSanitizer this is the run
// that shows the workers' stores share nothing.
TEST(DibconvParallel, ManyFilesManyWorkers) {
    TempDir dir;
    ::mkdir(dir.File("out").c_str(), 0755);
    std::vector<std::string> args{"--jobs", "4", "-o", dir.File("out")};
    constexpr int kFiles = 24;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = NumberedName(i);
        // Alternate shapes so that workers both reuse and replace their buffers;
        // every fifth file is refused.
        BmpShape shape{.width = 3 + i % 4, .height = 2 + i % 3, .bitCount = i % 2 == 0 ? 24 : 8};
        if (i % 5 == 4) shape.bitCount = 3;  // a bit count no BMP file has
        WriteFileBytes(dir.File(name), BuildBmp(shape));
        args.push_back(dir.File(name));
    }
    const RunResult run = RunDibconv(args);
    EXPECT_EQ(run.ExitStatus(), 1);
    int refused = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = NumberedName(i);
        const bool bad = i % 5 == 4;
        EXPECT_EQ(FileExists(dir.File("out/" + name)), !bad) << name;
        const std::string line =
            "dibconv: " + dir.File(name) + ": a bit count of 3 (BMP files have 1, 2, 4, 8, 16, 24 or 32)\n";
        EXPECT_EQ(run.err.find(line) != std::string::npos, bad) << name;
        refused += bad ? 1 : 0;
        if (!bad) ExpectConverted(dir.File(name), dir.File("out/" + name), false);
    }
    EXPECT_EQ(static_cast<int>(std::ranges::count(WithoutSummary(run.err), '\n')), refused);
}

// A pipe whose reader goes away mid-write fails the save (exit 1, with the
// save message) instead of killing the program with SIGPIPE.
TEST(Dibconv, OutputPipeClosedEarlyFailsTheSave) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 300, .height = 300, .bitCount = 24}));
    ASSERT_EQ(::mkfifo(dir.File("out.bmp").c_str(), 0600), 0);
    const int reader = ::open(dir.File("out.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Takes the first bytes written, far less than the file, and goes away.
    std::thread takeFew([reader] {
        pollfd ready{reader, POLLIN, 0};
        char first[10];
        while (::poll(&ready, 1, 10000) > 0 && ::read(reader, first, sizeof first) <= 0) {
        }
        ::close(reader);
    });
    const RunResult run = RunDibconv({dir.File("in.bmp"), dir.File("out.bmp")});
    takeFew.join();
    EXPECT_EQ(run.ExitStatus(), 1) << run.err;
    EXPECT_NE(run.err.find(kTextCannotSave), std::string::npos) << run.err;
}
