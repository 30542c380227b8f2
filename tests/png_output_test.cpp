// dibconv's PNG output as a whole program: a file's row order does not
// change the PNG, standard streams give the bytes files do, and a file that
// cannot be converted leaves no PNG and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

// An image of `bits` bits whose rows, top row first, are `rows`; stored
// bottom-up, or top-down when `topDown`.
KindShape Shape(int bits, int width, const std::vector<std::vector<std::uint32_t>>& rows, bool topDown) {
    // Rows are held in file order. A positive BMP height means the last row comes first, so rows
    // A, B, C are stored as C, B, A with height 3, while top-down keeps A, B, C with height -3.
    std::vector<std::vector<std::uint32_t>> stored(rows);
    if (!topDown) stored.assign(rows.rbegin(), rows.rend());
    KindShape s{.width = width, .height = topDown ? -static_cast<int>(rows.size()) : static_cast<int>(rows.size()),
                .bitCount = bits};
    if (bits <= 8) {
        // The multiplier is odd, so its products with 1 to 256 all differ modulo 2^24: no two
        // entries share a colour, and a wrong index shows up as a wrong colour.
        for (int i = 0; i < (1 << bits); ++i) s.table.push_back(0x9E3779u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFF);
        std::vector<std::vector<int>> indices;
        for (const auto& row : stored) indices.emplace_back(row.begin(), row.end());
        s.data = PackIndexRows(indices, bits);
    } else if (bits == 24) {
        // Each pixel becomes three 8-bit values, low byte first, as BMP stores blue, green, red:
        // 0x112233 gives 33 22 11. Bits 24 to 31 of the value are dropped.
        std::vector<std::vector<int>> bytes;
        for (const auto& row : stored) {
            bytes.emplace_back();
            for (const std::uint32_t p : row) {
                for (int c = 0; c < 3; ++c) bytes.back().push_back(static_cast<int>(p >> (8 * c) & 0xFF));
            }
        }
        s.data = PackIndexRows(bytes, 8);
    } else {
        // The fourth mask makes the top byte alpha, so all 32 bits of a pixel value count here.
        s.compression = BI_BITFIELDS;
        s.infoSize = 124;
        s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        s.data = PackPixelRows(stored, 32);
    }
    return s;
}

// The start state is fixed, so equal arguments give equal pictures on every run and a failure can
// be repeated.
std::vector<std::vector<std::uint32_t>> Pixels(int width, int height, int bits) {
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(height));
    std::uint32_t state = 12345;
    for (auto& row : rows) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Indices come from bit 16 upwards because the low bits of such a generator repeat
            // quickly; the lowest merely alternates. The remainder keeps an index below 2^bits,
            // inside the full table that Shape builds.
            row.push_back(bits <= 8 ? (state >> 16) % (1u << bits) : state);
        }
    }
    return rows;
}

// Checks the signature and that something follows it, not the chunks. The size test comes first so
// that the comparison cannot read past a short file.
bool IsPng(const Bytes& bytes) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() > 8 && std::equal(kSignature, kSignature + 8, bytes.begin());
}

}  // namespace

TEST(PngOutput, BottomUpAndTopDownGiveTheSamePng) {
    TempDir dir;
    // Wide and tall enough for several blocks of rows in the larger cases.
    const struct {
        // The small widths end a row inside a byte: 61 one-bit pixels leave 3 bits of the eighth
        // byte unused, 33 four-bit pixels leave half of the seventeenth.
        int bits, width, height;
    } cases[] = {{1, 61, 9}, {4, 33, 7}, {8, 700, 900}, {24, 900, 700}, {32, 300, 500}};
    for (const auto& c : cases) {
        for (const char* level : {"", "--fast"}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits " + level);
            const auto rows = Pixels(c.width, c.height, c.bits);
            WriteFileBytes(dir.File("up.bmp"), BuildKindBmp(Shape(c.bits, c.width, rows, false)));
            WriteFileBytes(dir.File("down.bmp"), BuildKindBmp(Shape(c.bits, c.width, rows, true)));
            for (const char* name : {"up", "down"}) {
                std::vector<std::string> args;
                // The empty string stands for the default level and must not reach the program as
                // an argument of its own.
                if (*level != '\0') args.push_back(level);
                args.insert(args.end(), {dir.File(std::string(name) + ".bmp"), dir.File(std::string(name) + ".png")});
                const RunResult run = RunDibconv(args);
                ASSERT_EQ(run.ExitStatus(), 0) << run.err;
            }
            const Bytes up = ReadFileBytes(dir.File("up.png"));
            EXPECT_TRUE(IsPng(up));
            EXPECT_TRUE(up == ReadFileBytes(dir.File("down.png")));
        }
    }
}

TEST(PngOutput, StandardStreamsGiveTheBytesOfFiles) {
    TempDir dir;
    const auto rows = Pixels(500, 400, 24);
    WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(Shape(24, 500, rows, false)));
    const RunResult file = RunDibconv({dir.File("in.bmp"), dir.File("file.png")});
    ASSERT_EQ(file.ExitStatus(), 0) << file.err;
    // From a pipe (spooled) and from a redirected file, into a pipe.
    const std::string dibconv = ShellQuoted(DIBCONV_PATH);
    const std::string in = ShellQuoted(dir.File("in.bmp"));
    // The first line puts pipes on both sides of dibconv, the second regular files. The shell
    // empties stream.png before each conversion, so the second pass cannot match on the first
    // one's output.
    for (const std::string& line : {"cat " + in + " | " + dibconv + " --to png - - | cat > " +
                                        ShellQuoted(dir.File("stream.png")),
                                    dibconv + " --to png - - < " + in + " > " + ShellQuoted(dir.File("stream.png"))}) {
        SCOPED_TRACE(line);
        const RunResult run = RunProgram({"/bin/sh", "-c", line});
        // A pipeline's status is that of its last command, cat in the first line, so there the
        // byte comparison is what judges the conversion.
        ASSERT_EQ(run.ExitStatus(), 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(dir.File("stream.png")) == ReadFileBytes(dir.File("file.png")));
    }
}

TEST(PngOutput, AFileThatCannotBeConvertedLeavesNoPng) {
    TempDir dir;
    // An RLE8 stream whose absolute run is longer than its row.
    KindShape rle{
        .width = 4, .height = 2, .bitCount = 8, .compression = BI_RLE8, .table = {0, 0xFFFFFF}, .clrUsed = 2};
    // An absolute run of 8 pixels in a row of 4, then the end-of-bitmap code. The indices are
    // within the two-entry table, so the run's length is the only thing to refuse.
    rle.data = {0x00, 0x08, 1, 1, 1, 1, 1, 1, 1, 1, 0x00, 0x01};
    const Bytes whole = BuildKindBmp(Shape(24, 40, Pixels(40, 30, 24), false));
    // A row takes 40 * 3 = 120 bytes and needs no padding, so this drops exactly the last two
    // stored rows, leaving 28 of 30.
    const Bytes cut(whole.begin(), whole.end() - 40 * 3 * 2);
    const struct {
        const char* what;
        Bytes bytes;
        std::vector<std::string> options;
        std::string says;
        bool written;
    } cases[] = {
        {"bad RLE code", BuildKindBmp(rle), {}, "bad RLE code: an absolute run longer than the rest of its row", false},
        {"not a BMP file", Bytes{'B', 'M', 1, 2, 3}, {}, "not a BMP file", false},
        {"rows missing", cut, {}, "the file ends after 28 of 30 rows", false},
        {"rows missing, allowed", cut, {"--allow-truncated"}, "the file ends after 28 of 30 rows", true},
    };
    // The cases share one folder and out.png is not removed between them, so a case that writes it
    // has to come after those that must not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(dir.File("in.bmp"), c.bytes);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir.File("in.bmp"), dir.File("out.png")});
        const RunResult run = RunDibconv(args);
        EXPECT_EQ(run.ExitStatus(), c.written ? 0 : 1);
        // The message is expected even when the conversion is allowed and exits with 0.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(FileExists(dir.File("out.png")), c.written);
        if (c.written) {
            EXPECT_TRUE(IsPng(ReadFileBytes(dir.File("out.png"))));
        }
        // in.bmp is always there; out.png is the second entry when written.
        EXPECT_EQ(ListFolder(dir.Path()).size(), c.written ? 2u : 1u) << "a temporary file was left";
    }
}

// A kill in the middle of a PNG save (at the fourth write of the new
// content) leaves the old file as it was and nothing beside it.
TEST(PngOutput, AKillDuringASaveLeavesTheOldFile) {
    if (RunProgram({"strace", "-qq", "-o", "/dev/null", "true"}).ExitStatus() != 0) {
        GTEST_SKIP() << "strace is not installed or may not trace here";
    }
    TempDir dir;
    ::mkdir(dir.File("f").c_str(), 0755);
    WriteFileBytes(dir.File("in.bmp"), BuildKindBmp(Shape(24, 900, Pixels(900, 700, 24), false)));
    // The target has a folder to itself, apart from the input and TMPDIR, so its listing shows
    // just what the save leaves.
    const std::string target = dir.File("f/out.png");
    const Bytes old(1 << 16, 'o');
    WriteFileBytes(target, old);
    RunOptions options;
    // Leak detection does not work in a process that is being traced, so it is switched off.
    options.env = {"ASAN_OPTIONS=detect_leaks=0", "TMPDIR=" + dir.Path()};
    // Only calls named write are counted; output through another system call would not trigger the
    // kill.
    const RunResult killed = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                         "inject=write:signal=SIGKILL:when=4", DIBCONV_PATH, dir.File("in.bmp"), target},
                                        options);
    EXPECT_NE(killed.ExitStatus(), 0);
    EXPECT_TRUE(ReadFileBytes(target) == old);
    EXPECT_EQ(ListFolder(dir.File("f")), std::vector<std::string>{"out.png"});
    // The same save without the kill must succeed, so nothing the killed run left behind may stand
    // in its way.
    const RunResult run = RunDibconv({dir.File("in.bmp"), target}, options);
    ASSERT_EQ(run.ExitStatus(), 0) << run.err;
    EXPECT_TRUE(IsPng(ReadFileBytes(target)));
    EXPECT_EQ(ListFolder(dir.File("f")), std::vector<std::string>{"out.png"});
}
