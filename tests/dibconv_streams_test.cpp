// dibconv in pipelines and across machines: - for standard input and
// output, lists of inputs read as they are taken, shards of one list, and
// the summary line at the end of a run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KindBuilder.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

// Runs `script` in bash with $D the dibconv under test and $1... `args`.
RunResult Shell(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"bash", "-c", "D=" + ShellQuoted(DIBCONV_PATH) + "\n" + script, "bash"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// Names separated by `separator`, each followed by it.
std::string Joined(const std::vector<std::string>& names, char separator) {
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += separator;
    }
    return text;
}

void WriteText(const std::string& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// A small 24-bit BMP file of its own content for each number.
Bytes NumberedBmp(int i) { return BuildBmp({.width = 3 + i % 5, .height = 2 + i % 3, .bitCount = 24}); }

}  // namespace

// Every kind of input through standard input and output gives the bytes a
// conversion from file to file gives: the kinds the rows stream for, and
// those a pipe is first copied for (top-down rows, RLE, 4 bits, a header
// that claims no size).
TEST(DibconvStreams, StandardStreamsGiveTheFileToFileBytes) {
    TempDir dir;
    Bytes noSize = BuildBmp({.width = 17, .height = 9, .bitCount = 24});
    PutU32At(noSize, 2, 0);
    const KindShape rle{.width = 6,
                        .height = 3,
                        .bitCount = 8,
                        .compression = 1,
                        .table = {0x000000, 0xff0000, 0x00ff00},
                        .clrUsed = 3,
                        .data = {6, 1, 0, 0, 3, 2, 3, 1, 0, 0, 2, 0, 4, 1, 0, 1}};
    const KindShape fourBits{.width = 5,
                             .height = 3,
                             .bitCount = 4,
                             .table = {0x102030, 0x405060, 0x708090},
                             .clrUsed = 3,
                             .data = PackIndexRows({{0, 1, 2, 1, 0}, {2, 2, 1, 1, 0}, {1, 0, 2, 0, 1}}, 4)};
    const std::map<std::string, Bytes> inputs{
        {"24 bits, padded rows", BuildBmp({.width = 301, .height = 50, .bitCount = 24})},
        {"24 bits, rows of many blocks", BuildBmp({.width = 3000, .height = 100, .bitCount = 24})},
        {"8 bits", BuildBmp({.width = 64, .height = 20, .bitCount = 8})},
        {"24 bits, top-down", BuildBmp({.width = 31, .height = -17, .bitCount = 24})},
        {"no size in the header", noSize},
        {"RLE8", BuildKindBmp(rle)},
        {"4 bits", BuildKindBmp(fourBits)},
    };
    // $1 the input, $2 the output, $3 an option or "".
    const std::map<std::string, std::string> ways{
        {"standard input a file", R"("$D" $3 - "$2" < "$1")"},
        {"standard input a pipe", R"(cat "$1" | "$D" $3 - "$2")"},
        {"standard output a pipe", R"("$D" $3 "$1" - | cat > "$2")"},
        {"standard output a file", R"("$D" $3 "$1" - > "$2")"},
        {"both pipes", R"(cat "$1" | "$D" $3 - - | cat > "$2")"},
        {"the streams by their names", R"(cat "$1" | "$D" $3 /dev/fd/0 /dev/fd/1 | cat > "$2")"},
    };
    for (const auto& [kind, bytes] : inputs) {
        WriteFileBytes(dir.File("in.bmp"), bytes);
        for (const char* option : {"", "--gray"}) {
            const RunResult ref = Shell(R"("$D" $3 "$1" "$2")", {dir.File("in.bmp"), dir.File("ref.bmp"), option});
            ASSERT_EQ(ref.ExitStatus(), 0) << kind << ": " << ref.err;
            const Bytes expected = ReadFileBytes(dir.File("ref.bmp"));
            for (const auto& [way, script] : ways) {
                SCOPED_TRACE(kind + ", " + way + " " + option);
                const RunResult run = Shell(script, {dir.File("in.bmp"), dir.File("out.bmp"), option});
                EXPECT_EQ(run.ExitStatus(), 0) << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(ReadFileBytes(dir.File("out.bmp")) == expected);
                EXPECT_FALSE(FileExists(dir.File("-.bmp")));
                EXPECT_FALSE(FileExists("/dev/fd/1.bmp"));
            }
        }
    }
}

// A pipe that ends before the rows do: refused without --allow-truncated;
// with it, the rows it lacks are zero, as from a file that short.
TEST(DibconvStreams, PipeEndingEarly) {
    TempDir dir;
    BmpShape cut{.width = 40, .height = 30, .bitCount = 24};
    cut.truncateTo = static_cast<std::int64_t>(RowsOffset(cut)) + 10 * 120 + 7;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp(cut));
    RunResult run = Shell(R"(cat "$1" | "$D" - "$2")", {dir.File("in.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_TRUE(run.err.starts_with("dibconv: standard input: ")) << run.err;
    EXPECT_FALSE(FileExists(dir.File("out.bmp")));

    ASSERT_EQ(Shell(R"("$D" --allow-truncated "$1" "$2")", {dir.File("in.bmp"), dir.File("ref.bmp")}).ExitStatus(), 0);
    run = Shell(R"(cat "$1" | "$D" --allow-truncated - "$2")", {dir.File("in.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(run.ExitStatus(), 0);
    EXPECT_EQ(run.err, "dibconv: standard input: the file ends after 10 of 30 rows\n");
    EXPECT_TRUE(ReadFileBytes(dir.File("out.bmp")) == ReadFileBytes(dir.File("ref.bmp")));
}

// Standard input is read no further than its bytes give a meaning to: input
// that is no BMP file is refused from its first bytes, before anything is
// copied (even with no temporary folder to copy into), and input that goes
// on past what its headers declare is copied only that far, then converted
// as the file alone.
TEST(DibconvStreams, EndlessInputIsReadOnlyAsFarAsItsHeadersGo) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 300, .height = -40, .bitCount = 24}));
    ASSERT_EQ(RunDibconv({dir.File("in.bmp"), dir.File("ref.bmp")}).ExitStatus(), 0);
    const std::string notBmp = "dibconv: standard input: not a BMP file, or its headers or colour table are cut short\n";
    struct Case {
        const char* what;
        const char* script;  // $1 the input, $2 the output, $3 the temporary folder
        int status;
        std::string err;  // the line of a failure
    };
    const Case cases[] = {
        {"zeros from a device", R"(TMPDIR="$3/none" "$D" - "$2" < /dev/zero)", 1, notBmp},
        {"zeros from a pipe", R"(cat /dev/zero | TMPDIR="$3/none" "$D" - "$2")", 1, notBmp},
        {"a file, then zeros", R"({ cat "$1"; cat /dev/zero; } | TMPDIR="$3" "$D" - "$2")", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        std::remove(dir.File("out.bmp").c_str());
        RunOptions options;
        options.alarmSeconds = 60;  // an input read to its end would never end
        const RunResult run = RunProgram({"bash", "-c", "D=" + ShellQuoted(DIBCONV_PATH) + "\n" + c.script, "bash",
                                          dir.File("in.bmp"), dir.File("out.bmp"), temp.Path()},
                                         options);
        EXPECT_EQ(run.ExitStatus(), c.status);
        // A failure's line, then the summary line.
        EXPECT_TRUE(c.status == 0 ? run.err.empty() : run.err.starts_with(c.err)) << run.err;
        if (c.status == 0) {
            EXPECT_TRUE(ReadFileBytes(dir.File("out.bmp")) == ReadFileBytes(dir.File("ref.bmp")));
        }
    }
}

// The reader of the output goes away after a few bytes: one line, exit 1,
// no signal, whether the rows stream from a file or from a pipe.
TEST(DibconvStreams, OutputPipeClosedByItsReader) {
    TempDir dir;
    WriteFileBytes(dir.File("in.bmp"), BuildBmp({.width = 2000, .height = 1000, .bitCount = 24}));
    for (const char* script : {R"("$D" "$1" - 2> "$2" | head -c 100 > /dev/null; echo "${PIPESTATUS[0]}")",
                               R"("$D" - - < "$1" 2> "$2" | head -c 100 > /dev/null; echo "${PIPESTATUS[0]}")",
                               R"(cat "$1" | "$D" --gray - - 2> "$2" | head -c 100 > /dev/null; echo "${PIPESTATUS[1]}")"}) {
        SCOPED_TRACE(script);
        const RunResult run = Shell(script, {dir.File("in.bmp"), dir.File("err.txt")});
        EXPECT_EQ(run.out, "1\n");
        const Bytes err = ReadFileBytes(dir.File("err.txt"));
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(Lines(text), 1u) << text;
        EXPECT_NE(text.find("cannot write standard output"), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(EPIPE)), std::string::npos) << text;
    }
}

// Names with spaces, newlines and bytes that are not UTF-8, in a list of
// NUL-terminated names read from a file or from standard input: each is
// converted as it would be when named on the command line.
TEST(DibconvStreams, NulSeparatedList) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("in/sub dir").c_str(), 0755), 0);
    const std::vector<std::string> names{"in/with space.bmp", "in/new\nline.bmp", "in/\xff\xfe latin1 \xe9.bmp",
                                         "in/sub dir/\ttab", "in/-"};
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = names[i].ends_with(".bmp") ? names[i] : names[i] + ".bmp";
        WriteFileBytes(dir.File(path), NumberedBmp(static_cast<int>(i)));
        listed.push_back(dir.File(names[i]));
    }
    ::mkdir(dir.File("ref").c_str(), 0755);
    std::vector<std::string> args{"-o", dir.File("ref")};
    args.insert(args.end(), listed.begin(), listed.end());
    ASSERT_EQ(RunDibconv(args).ExitStatus(), 0);
    WriteText(dir.File("list"), Joined(listed, '\0'));
    for (const char* script : {R"("$D" -0 --files-from "$1" -o "$2")", R"("$D" --null --files-from - -o "$2" < "$1")",
                               R"(cat "$1" | "$D" --files-from=- -0 -o "$2")"}) {
        SCOPED_TRACE(script);
        TempDir out;
        const RunResult run = Shell(script, {dir.File("list"), out.Path()});
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
        EXPECT_EQ(ParseSummaryLine(run.err), (SummaryCounts{5, 5, 0})) << run.err;
        for (const std::string& name : names) {
            std::string base = name.substr(name.rfind('/') + 1);
            if (!base.ends_with(".bmp")) base += ".bmp";
            EXPECT_TRUE(ReadFileBytes(out.File(base)) == ReadFileBytes(dir.File("ref/" + base))) << base;
        }
    }
}

// A list is checked as arguments are: a missing file is reported and the
// others are converted (exit 1); a name whose output an earlier name took is
// not converted (exit 1); blank lines name nothing. The run ends with a
// summary line that counts them.
TEST(DibconvStreams, ListGoesOnPastMissingAndRepeatedNames) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0755), 0);
    WriteFileBytes(dir.File("a/x.bmp"), NumberedBmp(1));
    WriteFileBytes(dir.File("b/x.bmp"), NumberedBmp(2));
    WriteFileBytes(dir.File("a/y.bmp"), NumberedBmp(3));
    WriteText(dir.File("list"), dir.File("a/x.bmp") + "\n" + dir.File("missing.bmp") + "\n\n" + dir.File("a/y") +
                                    "\n" + dir.File("b/x.bmp") + "\n");
    const RunResult run = RunDibconv({"--jobs", "2", "--files-from", dir.File("list"), "-o", dir.File("out")});
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_EQ(Lines(run.err), 3u) << run.err;
    EXPECT_NE(run.err.find("dibconv: " + dir.File("missing.bmp") + ": cannot open the file"), std::string::npos);
    EXPECT_NE(run.err.find("dibconv: " + dir.File("b/x.bmp") + ": not converted: " + dir.File("out/x.bmp")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LastSummary(run.err), (SummaryCounts{2, 4, 1, 1})) << run.err;
    ::mkdir(dir.File("ref").c_str(), 0755);
    ASSERT_EQ(RunDibconv({"-o", dir.File("ref"), dir.File("a/x.bmp"), dir.File("a/y.bmp")}).ExitStatus(), 0);
    EXPECT_TRUE(ReadFileBytes(dir.File("out/x.bmp")) == ReadFileBytes(dir.File("ref/x.bmp")));
    EXPECT_TRUE(ReadFileBytes(dir.File("out/y.bmp")) == ReadFileBytes(dir.File("ref/y.bmp")));

    // Repeated far apart, past the outputs being converted: the run
    // remembers the file it wrote.
    std::string far = dir.File("a/x.bmp") + "\n";
    for (int i = 0; i < 400; ++i) far += dir.File("gone" + std::to_string(i)) + "\n";
    far += dir.File("b/x.bmp") + "\n";
    WriteText(dir.File("far"), far);
    TempDir farOut;
    const RunResult farRun = RunDibconv({"--files-from", dir.File("far"), "-o", farOut.Path()});
    EXPECT_EQ(farRun.ExitStatus(), 1);
    EXPECT_NE(farRun.err.find("dibconv: " + dir.File("b/x.bmp") + ": not converted: "), std::string::npos);
    EXPECT_EQ(LastSummary(farRun.err), (SummaryCounts{1, 402, 400, 1})) << farRun.err.substr(farRun.err.size() - 200);
    EXPECT_TRUE(ReadFileBytes(farOut.File("x.bmp")) == ReadFileBytes(dir.File("ref/x.bmp")));

    // A list that cannot be opened is a usage error.
    const RunResult none = RunDibconv({"--files-from", dir.File("nolist"), "-o", dir.File("out")});
    EXPECT_EQ(none.ExitStatus(), 2);
    EXPECT_TRUE(none.err.starts_with("dibconv: " + dir.File("nolist") + ": cannot open the list")) << none.err;
}

// A list is read through a buffer of its own: an entry too long to name a
// file is reported as such and skipped to its separator at the cost of a few
// kB however long it is (here 100 MB in a 32 MB address space), and a read
// that fails fails the run with its reason instead of ending the list as if
// it were whole. The names around the long entry are converted.
TEST(DibconvStreams, ListReadsFailOrSkipButNeverEndTheListSilently) {
    TempDir dir;
    WriteFileBytes(dir.File("a.bmp"), NumberedBmp(1));
    WriteFileBytes(dir.File("b.bmp"), NumberedBmp(2));
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    // Under AddressSanitizer no address-space limit can be set; the entry
    // is still skipped, only not within the limit.
    const std::string limit = kAddressSanitizer ? "" : "ulimit -v 32768; ";
    const std::string longEntry = "head -c 100000000 /dev/zero | tr '\\0' x";
    struct Case {
        const char* what;
        std::string script;  // $1 the test's folder, $2 the output folder
        int status;
        const char* line;    // a line of standard error
        std::optional<SummaryCounts> summary;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"a line longer than the address space between two names",
         "{ echo \"$1/a.bmp\"; " + longEntry + "; printf '\\n%s\\n' \"$1/b.bmp\"; } | (" + limit +
             "exec \"$D\" --jobs 1 --files-from - -o \"$2\")",
         1, "xxxxxxxx...: not a file name: longer than ", SummaryCounts{2, 3, 1}, {"a.bmp", "b.bmp"}},
        {"a NUL-separated entry longer than the address space",
         "{ printf '%s\\0' \"$1/a.bmp\"; " + longEntry + " | tr x y; printf '\\0%s\\0' \"$1/b.bmp\"; } | (" +
             limit + "exec \"$D\" --jobs 1 -0 --files-from - -o \"$2\")",
         1, "yyyyyyyy...: not a file name: longer than ", SummaryCounts{2, 3, 1}, {"a.bmp", "b.bmp"}},
        {"a long last entry without its separator",
         "{ echo \"$1/a.bmp\"; head -c 5000 /dev/zero | tr '\\0' z; } | \"$D\" --files-from - -o \"$2\"", 1,
         "zzzzzzzz...: not a file name: longer than ", SummaryCounts{1, 2, 1}, {"a.bmp"}},
        {"a list that is a folder", "\"$D\" --files-from \"$1/folder\" -o \"$2\"", 1,
         "/folder: cannot read the list: Is a directory", SummaryCounts{0, 0, 0}, {}},
        {"standard input open for writing only", "\"$D\" --files-from - -o \"$2\" 0>> \"$1/a.bmp\"", 1,
         "dibconv: standard input: cannot read the list: Bad file descriptor", SummaryCounts{0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const RunResult run = Shell(c.script, {dir.Path(), out.Path()});
        EXPECT_EQ(run.ExitStatus(), c.status) << run.err.substr(0, 2000);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err.substr(0, 2000);
        EXPECT_LT(run.err.size(), 1000u) << "the long entry is shown by its start only";
        EXPECT_EQ(LastSummary(run.err), c.summary) << run.err.substr(0, 2000);
        EXPECT_EQ(ListFolder(out.Path()), c.written);
    }
}

// "Written by this run from an earlier name" is said only of a file this
// very run wrote: a file another program puts at that name during the run
// is replaced as any existing output, and a repeat whose earlier conversion
// failed is converted.
TEST(DibconvStreams, OnlyAFileThisRunWroteIsClaimedAsItsOwn) {
    TempDir dir;
    for (const char* sub : {"a", "b", "c", "ref"}) ASSERT_EQ(::mkdir(dir.File(sub).c_str(), 0755), 0);
    WriteFileBytes(dir.File("a/x.bmp"), NumberedBmp(1));
    WriteFileBytes(dir.File("a/y.bmp"), NumberedBmp(2));
    WriteFileBytes(dir.File("b/x.bmp"), NumberedBmp(3));
    WriteText(dir.File("c/x.bmp"), "not a BMP file");
    ASSERT_EQ(RunDibconv({dir.File("a/x.bmp"), dir.File("ref/a.bmp")}).ExitStatus(), 0);
    ASSERT_EQ(RunDibconv({dir.File("b/x.bmp"), dir.File("ref/b.bmp")}).ExitStatus(), 0);
    const std::string claim = ": not converted: ";
    struct Case {
        const char* what;
        const char* list;  // a script writing the list; $1 the test's folder, $2 the output folder
        int status;
        bool claimed;
        const char* xFrom;  // the reference out/x.bmp must equal
    };
    const Case cases[] = {
        {"a file another program made there during the run",
         R"(echo "$1/a/y.bmp"; until [ -e "$2/y.bmp" ]; do sleep 0.02; done
            cp "$1/a/y.bmp" "$2/x.bmp"; echo "$1/b/x.bmp")",
         0, false, "ref/b.bmp"},
        {"a repeat whose earlier conversion failed", R"(echo "$1/c/x.bmp"; echo "$1/b/x.bmp")", 1, false, "ref/b.bmp"},
        {"a repeat of a file this run wrote", R"(echo "$1/a/x.bmp"; echo "$1/b/x.bmp")", 1, true, "ref/a.bmp"},
    };
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.what) + ", --jobs " + jobs);
            TempDir out;
            const RunResult run = Shell("{ " + std::string(c.list) + "\n} | \"$D\" --jobs " + jobs +
                                            " --files-from - -o \"$2\"",
                                        {dir.Path(), out.Path()});
            EXPECT_EQ(run.ExitStatus(), c.status) << run.err;
            EXPECT_EQ(run.err.find(claim) != std::string::npos, c.claimed) << run.err;
            EXPECT_TRUE(ReadFileBytes(out.File("x.bmp")) == ReadFileBytes(dir.File(c.xFrom))) << run.err;
        }
    }
}

// The summary line: after a batch with failures, after a single failure,
// and never after a single file written.
TEST(DibconvStreams, SummaryLine) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0755), 0);
    for (int i = 0; i < 4; ++i) WriteFileBytes(dir.File(NumberedName(i)), NumberedBmp(i));
    WriteText(dir.File("bad.bmp"), "not a BMP file");
    struct Case {
        const char* what;
        std::vector<std::string> args;  // IN/ is the test's folder
        int status;
        std::size_t lines;
        std::optional<SummaryCounts> summary;
    };
    const Case cases[] = {
        {"a batch with failures", {"-o", "IN/out", "IN/f0", "IN/bad", "IN/f1", "IN/gone", "IN/f2"}, 1, 3,
         SummaryCounts{3, 5, 2}},
        {"a batch written whole", {"-o", "IN/out", "IN/f0", "IN/f1", "IN/f2", "IN/f3"}, 0, 1, SummaryCounts{4, 4, 0}},
        {"one file that fails", {"IN/gone", "IN/out/g.bmp"}, 1, 2, SummaryCounts{0, 1, 1}},
        {"one file written", {"IN/f0", "IN/out/o.bmp"}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (std::string arg : c.args) args.push_back(arg.starts_with("IN/") ? dir.File(arg.substr(3)) : arg);
        const RunResult run = RunDibconv(args);
        EXPECT_EQ(run.ExitStatus(), c.status);
        EXPECT_EQ(Lines(run.err), c.lines) << run.err;
        if (c.summary) {
            EXPECT_EQ(LastSummary(run.err), c.summary) << run.err;
        }
    }
}

// N runs with K = 0 ... N-1 over one list, from a file or on the command
// line, convert every input exactly once; shard K takes the inputs whose
// place in the list leaves K when divided by N.
TEST(DibconvStreams, ShardsCoverTheListOnce) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("in").c_str(), 0755), 0);
    constexpr int kInputs = 23;
    std::vector<std::string> inputs;
    for (int i = 0; i < kInputs; ++i) {
        inputs.push_back(dir.File("in/" + NumberedName(i)));
        WriteFileBytes(inputs.back(), NumberedBmp(i));
    }
    WriteText(dir.File("list"), Joined(inputs, '\n'));
    for (const bool fromList : {true, false}) {
        for (const int n : {1, 2, 3, 7}) {
            std::map<std::string, int> converted;  // output base name -> runs that wrote it
            for (int k = 0; k < n; ++k) {
                SCOPED_TRACE(std::to_string(k) + "/" + std::to_string(n) + (fromList ? " list" : " arguments"));
                TempDir out;
                std::vector<std::string> args{"--shard", std::to_string(k) + "/" + std::to_string(n), "-o", out.Path()};
                if (fromList) {
                    args.insert(args.end(), {"--files-from", dir.File("list")});
                } else {
                    args.insert(args.end(), inputs.begin(), inputs.end());
                }
                const RunResult run = RunDibconv(args);
                EXPECT_EQ(run.ExitStatus(), 0) << run.err;
                for (int i = 0; i < kInputs; ++i) {
                    const std::string base = NumberedName(i);
                    const bool written = FileExists(out.File(base));
                    EXPECT_EQ(written, i % n == k) << base;
                    if (written) ++converted[base];
                }
            }
            EXPECT_EQ(converted.size(), static_cast<std::size_t>(kInputs));
            EXPECT_TRUE(std::ranges::all_of(converted, [](const auto& entry) { return entry.second == 1; }));
        }
    }
}

// A list of 100,000 names costs the memory of a list of 10: the list is
// read as the workers take its names, and nothing is kept per name. Most
// names are missing files, so that the run is short; the first ten are
// converted.
TEST(DibconvStreams, LongListCostsNoMoreMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "resident memory does not hold under AddressSanitizer";
    if (!FileExists("/usr/bin/time")) GTEST_SKIP() << "GNU time is not installed";
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("in").c_str(), 0755), 0);
    std::string shortList, longList;
    for (int i = 0; i < 100000; ++i) {
        std::string name = dir.File("in/a-name-long-enough-to-show-in-the-memory-of-a-list-of-many-");
        name += std::to_string(i);
        name += ".bmp";
        if (i < 10) {
            WriteFileBytes(name, NumberedBmp(i));
            shortList += name + '\n';
        }
        longList += name + '\n';
    }
    WriteText(dir.File("short"), shortList);
    WriteText(dir.File("long"), longList);
    long peakKb[2] = {};
    for (int which = 0; which < 2; ++which) {
        TempDir out;
        // GNU time forks the converter from its own small process, so that the
        // peak is the converter's, not that of a copy of this test program.
        const RunResult run = Shell(R"(/usr/bin/time -f %M -o "$3" "$D" --jobs 2 --files-from "$1" -o "$2" 2> /dev/null
                                       echo $?)",
                                    {dir.File(which == 0 ? "short" : "long"), out.Path(), dir.File("peak")});
        EXPECT_EQ(run.out, which == 0 ? "0\n" : "1\n");
        const Bytes peak = ReadFileBytes(dir.File("peak"));
        // GNU time puts the peak on the last line, after a line about a
        // status other than 0.
        std::string text(peak.begin(), peak.end());
        while (text.ends_with('\n')) text.pop_back();
        peakKb[which] = std::stol(text.substr(text.rfind('\n') + 1));
        EXPECT_TRUE(FileExists(out.File("a-name-long-enough-to-show-in-the-memory-of-a-list-of-many-9.bmp")));
    }
    RecordProperty("peak_kb_10_names", std::to_string(peakKb[0]));
    RecordProperty("peak_kb_100000_names", std::to_string(peakKb[1]));
    std::printf("peak resident memory: %ld kB for 10 names, %ld kB for 100,000 names\n", peakKb[0], peakKb[1]);
    // The list alone is 9 MB; a name kept per entry would show as megabytes.
    EXPECT_LE(peakKb[1], peakKb[0] + 512);
}

// On a terminal, a run that lasts more than a second shows the files done
// and the bytes written; the line goes before the summary. The list comes
// through a pipe that stalls after its first name.
TEST(DibconvStreams, ProgressOnATerminal) {
    if (!FileExists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    TempDir dir;
    WriteFileBytes(dir.File("a.bmp"), BuildBmp({.width = 300, .height = 200, .bitCount = 24}));
    WriteFileBytes(dir.File("b.bmp"), NumberedBmp(2));
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0755), 0);
    WriteText(dir.File("run.sh"), "(echo a.bmp; sleep 2; echo b.bmp) | \"$1\" --files-from - -o out\n");
    const RunResult run = Shell(R"sh(cd "$1" && script -qec "bash run.sh $(printf %q "$D")" /dev/null)sh", {dir.Path()});
    EXPECT_EQ(run.ExitStatus(), 0) << run.out;
    EXPECT_NE(run.out.find("\r\x1b[Kdibconv: 1 file, 180 kB"), std::string::npos)
        << ::testing::PrintToString(run.out);
    EXPECT_NE(run.out.find("\r\x1b[Kdibconv: 2 of 2 written, 0 failed, "), std::string::npos)
        << ::testing::PrintToString(run.out);
}
