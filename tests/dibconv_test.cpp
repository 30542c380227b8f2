#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <optional>

#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "PlainBmp.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

// What dibconv says of a file whose compression does not fit its bit count.
const std::string kCompressionText = "a compression that does not fit the bit count, or an unknown one";

// Runs dibconv with `args`; returns its exit status.
int Dibconv(const std::vector<std::string>& args) { return RunDibconv(args).ExitStatus(); }

// Checks that `out` is `in` converted, both read by the tests' own reader of
// plain files: 8 bits when `gray` or when `in` has 8, otherwise 24; the same
// colours, or each colour's grey mean (b + g + r) / 3 on the grey ramp.
void ExpectConverted(const std::string& in, const std::string& out, bool gray) {
    const std::optional<PlainPixels> source = ReadPlainBmp(ReadFileBytes(in));
    const std::optional<PlainPixels> copy = ReadPlainBmp(ReadFileBytes(out));
    ASSERT_TRUE(source.has_value()) << in;
    ASSERT_TRUE(copy.has_value()) << out;
    const bool eight = gray || source->bits == 8;
    EXPECT_EQ(copy->bits, eight ? 8 : 24) << out;
    EXPECT_EQ(copy->width, source->width) << out;
    EXPECT_EQ(copy->height, source->height) << out;
    std::vector<std::uint32_t> expected = source->Colors();
    if (gray) {
        for (std::uint32_t& c : expected) c = ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3 * 0x010101u;
    }
    EXPECT_EQ(copy->Colors(), expected) << out;
    if (!gray && eight) {
        EXPECT_EQ(copy->pixels, source->pixels) << out;
    }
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
         "dibconv: IN/bad\\n\\x1b[31m.bmp: " + std::string(kCompressionText) + "\n"},
        {"a missing input", {"-o", "OUT", "IN/a.bmp", "IN/none.bmp"}, 1, {"a.bmp"},
         "dibconv: IN/none.bmp: cannot open the file: No such file or directory\n"},
        {"a missing input named as typed and as tried", {"-o", "OUT", "IN/a.bmp", "IN/none"}, 1, {"a.bmp"},
         "dibconv: IN/none (tried as IN/none.bmp): cannot open the file: No such file or directory\n"},
        {"a folder as input", {"-o", "OUT", "IN/a.bmp", "IN/other"}, 1, {"a.bmp"}, "*"},
        {"missing folder", {"-o", "IN/nothere", "IN/a.bmp"}, 2, {}, "dibconv: IN/nothere: no such folder\n"},
        {"output folder as OUTPUT", {"IN/a.bmp", "OUT"}, 0, {"a.bmp"}, ""},
        {"output folder with a slash", {"IN/c", "OUT/"}, 0, {"c.bmp"}, ""},
        {"a slash but no folder", {"IN/a.bmp", "OUT/sub/"}, 1, {}, "*"},
        {"an empty OUTPUT", {"IN/a.bmp", ""}, 2, {}, "*"},
        {"an INPUT ending in a slash", {"IN/other/", "OUT"}, 2, {}, "*"},
        {"an INPUT ending in a slash, with -o", {"-o", "OUT", "IN/a.bmp", "IN/other/"}, 2, {}, "*"},
        {"C1 controls and a bidirectional override in a name", {"-o", "OUT", "BIDI"}, 1, {},
         "dibconv: IN/bad\\xc2\\x9b\\xe2\\x80\\xae\\x9b\\xe2\\x81\\xa6.bmp: " + std::string(kCompressionText) + "\n"},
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
        const std::optional<PlainPixels> out = ReadPlainBmp(ReadFileBytes(dir.File("out.bmp")));
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->height, 4);
        // Every byte the input held is kept; every byte past its end is zero.
        Bytes expected = ExpectedBuffer(5, 4, 24);
        for (std::int64_t row = 0; row < 4; ++row) {
            for (std::int64_t b = 0; b < 15; ++b) {
                if (rowsStart + row * 16 + b >= c.length) expected[static_cast<std::size_t>(row * 15 + b)] = 0;
            }
        }
        // ExpectedBuffer is bottom row first; the reader gives the top row first.
        Bytes topFirst;
        for (int row = 3; row >= 0; --row) {
            topFirst.insert(topFirst.end(), expected.begin() + row * 15, expected.begin() + (row + 1) * 15);
        }
        EXPECT_EQ(out->pixels, topFirst);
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
    EXPECT_NE(run.err.find("cannot write "), std::string::npos) << run.err;
}

// A conversion onto its own input is refused whatever name or descriptor
// reaches the input (the same name, a completed name, a hard link, a
// symbolic link, the folder rule, -o into the input's own folder, standard
// output opened onto it); the input is left as it was, exit 1, and the
// other files are converted.
TEST(Dibconv, AConversionOntoItsOwnInputIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // D = the test's folder
        std::vector<std::string> refused;  // input as named, output as named
        std::vector<std::string> written;  // outputs that must be converted files
        std::string redirect = {};  // the shell's redirections for the run
    };
    const Case cases[] = {
        {"the same name", {"D/a.bmp", "D/a.bmp"}, {"D/a.bmp", "D/a.bmp"}, {}},
        {"a name completed to it", {"D/a", "D/a.bmp"}, {"D/a (tried as D/a.bmp)", "D/a.bmp"}, {}},
        {"a hard link", {"D/a.bmp", "D/hard.bmp"}, {"D/a.bmp", "D/hard.bmp"}, {}},
        {"a symbolic link", {"D/a.bmp", "D/soft.bmp"}, {"D/a.bmp", "D/soft.bmp"}, {}},
        {"the folder rule", {"--gray", "D/pics/p.bmp", "D/pics/"}, {"D/pics/p.bmp", "D/pics/p.bmp"}, {}},
        {"the folder rule through a hard link", {"--gray", "D/a.bmp", "D/pics"}, {"D/a.bmp", "D/pics/a.bmp"}, {}},
        {"-o into the inputs' folder, one other file",
         {"--gray", "-o", "D/pics", "D/pics/p.bmp", "D/b.bmp"}, {"D/pics/p.bmp", "D/pics/p.bmp"}, {"D/pics/b.bmp"}},
        {"standard output open for reading and writing on it", {"D/a.bmp", "-"}, {"D/a.bmp", "standard output"}, {},
         "1<> D/a.bmp"},
        {"standard output appending to a hard link", {"--gray", "D/a.bmp", "-"}, {"D/a.bmp", "standard output"}, {},
         ">> D/hard.bmp"},
        {"/dev/stdout open on it", {"D/a.bmp", "/dev/stdout"}, {"D/a.bmp", "standard output"}, {}, "1<> D/soft.bmp"},
        {"standard input and output both on it", {"-", "-"}, {"standard input", "standard output"}, {},
         "< D/a.bmp 1<> D/hard.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto expand = [&](const std::string& text) { return Expanded(text, {{"D/", dir.Path() + "/"}}); };
        ::mkdir(dir.File("pics").c_str(), 0755);
        const Bytes a = BuildBmp({.width = 5, .height = 3, .bitCount = 24});
        WriteFileBytes(dir.File("a.bmp"), a);
        WriteFileBytes(dir.File("b.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 24}));
        WriteFileBytes(dir.File("pics/p.bmp"), a);
        ASSERT_EQ(::link(dir.File("a.bmp").c_str(), dir.File("hard.bmp").c_str()), 0);
        ASSERT_EQ(::link(dir.File("a.bmp").c_str(), dir.File("pics/a.bmp").c_str()), 0);
        ASSERT_EQ(::symlink("a.bmp", dir.File("soft.bmp").c_str()), 0);
        std::vector<std::string> args{"bash", "-c", "exec \"$@\" " + Expanded(c.redirect, {{"D/", ShellQuoted(dir.Path()) + "/"}}), "bash", DIBCONV_PATH};
        for (const std::string& arg : c.args) args.push_back(expand(arg));
        const RunResult run = RunProgram(args);
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_EQ(WithoutSummary(run.err), "dibconv: " + expand(c.refused[0]) + ": the output " + expand(c.refused[1]) +
                               " is this file itself; it is left as it is\n");
        EXPECT_EQ(ReadFileBytes(dir.File("a.bmp")), a);
        EXPECT_EQ(ReadFileBytes(dir.File("pics/p.bmp")), a);
        for (const std::string& out : c.written) ExpectConverted(dir.File("b.bmp"), expand(out), true);
    }
}

// Outputs that are not files: an existing OUTPUT that is neither a file
// nor a folder (a device, a FIFO) is written as named, with no ".bmp"; a
// link to /dev/stdout is the stream whatever its name; a terminal gets no
// BMP file unless --force is given; a folder another user made in a sticky,
// world-writable folder is not written into, as OUTPUT or as -o.
TEST(Dibconv, SpecialOutputsAreWrittenAsTheyAre) {
    struct Case {
        const char* what;
        const char* script;  // bash; $D dibconv, $1 the test's folder
        int status;
        const char* says;     // a part of what the run printed; "" for nothing
        bool givesPicture;    // standard output is the converted file
        std::vector<std::string> left;  // the test's folder afterwards
        bool needsRoot = false;
    };
    const std::vector<std::string> plain{"in.bmp", "null", "shared", "so", "so.bmp"};
    const Case cases[] = {
        {"a link to /dev/null", R"sh("$D" "$1/in.bmp" "$1/null")sh", 0, "", false, plain},
        // The FIFO has a reader (the shell) before dibconv opens it; the 102
        // bytes of the 5 x 3 picture wait in the pipe until it is read.
        {"a FIFO",
         R"sh(mkfifo "$1/fifo"; exec 3<> "$1/fifo"; "$D" "$1/in.bmp" "$1/fifo"; s=$?
              rm "$1/fifo"; [ $s = 0 ] && timeout 10 head -c 102 <&3; exit $s)sh",
         0, "", true, plain},
        {"a link to /dev/stdout named .bmp", R"sh("$D" "$1/in.bmp" "$1/so.bmp")sh", 0, "", true, plain},
        {"a link to /dev/stdout", R"sh("$D" "$1/in.bmp" "$1/so")sh", 0, "", true, plain},
        {"standard output on a terminal", R"sh(script -qec "$(printf '%q ' "$D" "$1/in.bmp" -)" /dev/null)sh", 2,
         "dibconv: standard output is a terminal; a BMP file is not written to one (--force writes it)", false,
         plain},
        {"a terminal by its name", R"sh(script -qec "$(printf '%q ' "$D" "$1/in.bmp" /dev/tty)" /dev/null)sh", 2,
         "dibconv: /dev/tty is a terminal;", false, plain},
        {"a terminal with --force", R"sh(script -qec "$(printf '%q ' "$D" --force "$1/in.bmp" -)" /dev/null)sh", 0, "BM",
         false, plain},
        {"OUTPUT a folder another user made in a sticky folder", R"sh("$D" "$1/in.bmp" "$1/shared/theirs")sh", 2,
         "/shared/theirs: another user's folder in a shared sticky folder; nothing is written into it", false, plain,
         true},
        {"-o a folder another user made in a sticky folder", R"sh("$D" -o "$1/shared/theirs/" "$1/in.bmp")sh", 2,
         "/shared/theirs/: another user's folder in a shared sticky folder", false, plain, true},
        {"a list into a folder another user made in a sticky folder",
         R"sh(echo "$1/in.bmp" | "$D" --files-from - -o "$1/shared/theirs")sh", 2, "another user's folder", false, plain,
         true},
    };
    const bool haveScript = FileExists("/usr/bin/script");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        if (std::string(c.script).starts_with("script") && !haveScript) continue;
        TempDir dir;
        const std::string input = dir.File("in.bmp");
        WriteFileBytes(input, BuildBmp({.width = 5, .height = 3, .bitCount = 24}));
        ASSERT_EQ(::symlink("/dev/null", dir.File("null").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/stdout", dir.File("so").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/stdout", dir.File("so.bmp").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.File("shared").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.File("shared").c_str(), 01777), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::mkdir(dir.File("shared/theirs").c_str(), 0777), 0);
            ASSERT_EQ(::chmod(dir.File("shared/theirs").c_str(), 0777), 0);
            ASSERT_EQ(::chown(dir.File("shared/theirs").c_str(), 1001, 1001), 0);
        }
        const RunResult run = RunProgram({"bash", "-c", "D=" + ShellQuoted(DIBCONV_PATH) + "\n" + c.script, "bash", dir.Path()});
        EXPECT_EQ(run.ExitStatus(), c.status) << run.err << run.out.substr(0, 300);
        if (*c.says != '\0') {
            EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.err << run.out.substr(0, 300);
        }
        if (c.givesPicture) {
            WriteFileBytes(dir.File("got.bmp"), Bytes(run.out.begin(), run.out.end()));
            ExpectConverted(input, dir.File("got.bmp"), false);
            ::unlink(dir.File("got.bmp").c_str());
        }
        EXPECT_EQ(ListFolder(dir.Path()), c.left);
        if (::geteuid() == 0) {
            EXPECT_TRUE(ListFolder(dir.File("shared/theirs")).empty());
        }
    }
}

// A small file that declares a huge image (an RLE8 stream of width 1 and
// 1,073,741,000 rows that is one end-of-bitmap code: 4 GB of output from
// 1,080 bytes) is refused at once, naming the option that allows it; with
// the option a smaller one converts. The rule: an output over 64 MiB plus
// 256 times the input's size.
TEST(Dibconv, AnOutputFarLargerThanItsInputIsRefusedUnlessAllowed) {
    const auto bomb = [](std::int32_t rows) {
        return BuildKindBmp({.width = 1, .height = rows, .bitCount = 8, .compression = BI_RLE8,
                             .table = std::vector<std::uint32_t>(256, 0x102030), .data = {0, 1}});
    };
    TempDir dir;
    const Bytes big = bomb(1'073'741'000);
    ASSERT_EQ(big.size(), 1080u);
    WriteFileBytes(dir.File("bomb.bmp"), big);
    const auto start = std::chrono::steady_clock::now();
    const RunResult refused = RunDibconv({dir.File("bomb.bmp"), dir.File("out.bmp")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // a bound for a loaded machine
    EXPECT_EQ(refused.ExitStatus(), 1);
    EXPECT_EQ(WithoutSummary(refused.err), "dibconv: " + dir.File("bomb.bmp") +
                               ": the output would be 4294965078 bytes from a file of 1080 bytes, more than 64 MiB "
                               "plus 256 times the file's size (--allow-large converts it)\n");
    EXPECT_FALSE(FileExists(dir.File("out.bmp")));

    // 17,000,000 rows of 4 bytes: just over the limit.
    WriteFileBytes(dir.File("small-bomb.bmp"), bomb(17'000'000));
    EXPECT_EQ(RunDibconv({dir.File("small-bomb.bmp"), dir.File("out.bmp")}).ExitStatus(), 1);
    EXPECT_FALSE(FileExists(dir.File("out.bmp")));
    const RunResult allowed = RunDibconv({"--allow-large", dir.File("small-bomb.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(allowed.ExitStatus(), 0);
    EXPECT_EQ(allowed.err, "");
    struct stat written {};
    ASSERT_EQ(::stat(dir.File("out.bmp").c_str(), &written), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(written.st_size), 14u + 40 + 1024 + 4 * 17'000'000u);
}

// Every line dibconv prints is English, whatever refuses the file.
TEST(Dibconv, EveryLineIsEnglish) {
    TempDir dir;
    ::mkdir(dir.File("folder.bmp").c_str(), 0755);
    WriteFileBytes(dir.File("text.bmp"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteFileBytes(dir.File("cut-table.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 8, .truncateTo = 300}));
    Bytes bits = BuildBmp({.width = 2, .height = 2, .bitCount = 24});
    PutU16At(bits, 28, 7);
    WriteFileBytes(dir.File("bits.bmp"), bits);
    WriteFileBytes(dir.File("rle24.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 24, .compression = 1}));
    Bytes large = BuildBmp({.width = 2, .height = 2, .bitCount = 24});
    PutU32At(large, 18, 30000);
    PutU32At(large, 22, 30000);
    WriteFileBytes(dir.File("large.bmp"), large);
    WriteFileBytes(dir.File("ok.bmp"), BuildBmp({.width = 2, .height = 2, .bitCount = 24}));
    const std::vector<std::vector<std::string>> runs = {
        {"-o", dir.Path(), dir.File("folder.bmp"), dir.File("text.bmp"), dir.File("cut-table.bmp"),
         dir.File("bits.bmp"), dir.File("rle24.bmp"), dir.File("large.bmp"), dir.File("missing.bmp")},
        {dir.File("ok.bmp"), dir.File("no/such/folder/out.bmp")},
        {"--gray", dir.File("large.bmp"), dir.File("out.bmp")},
    };
    for (const auto& args : runs) {
        const RunResult run = RunDibconv(args);
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_FALSE(run.err.empty());
        EXPECT_TRUE(std::ranges::all_of(run.err, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << run.err;
    }
}
