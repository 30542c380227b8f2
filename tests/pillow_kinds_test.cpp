// dibconv against Pillow, an independent decoder, over generated files of
// each kind Pillow reads: the pixels dibconv writes must be the pixels
// Pillow decodes from the input. 16-bit files are left out: Pillow's
// scaling of 5 and 6-bit channels rounds differently from the documented
// rule, which the decoders' own table checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "BmpKinds.h"
#include "KindBuilder.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kScript = std::string(TEST_SOURCE_DIR) + "/pillow_kinds.py";

bool HavePillow() { return RunProgram({kPython, "-c", "import PIL"}).ExitStatus() == 0; }

// A small deterministic generator, so that a failing file can be made again.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint32_t state_;
};

std::vector<std::uint32_t> RandomTable(Random& r, int entries) {
    std::vector<std::uint32_t> table;
    for (int i = 0; i < entries; ++i) table.push_back(r.Next() & 0xFFFFFF);
    return table;
}

std::vector<std::vector<int>> RandomIndices(Random& r, int width, int rows, int colors) {
    std::vector<std::vector<int>> out(rows);
    for (auto& row : out) {
        // Runs of one index as well as noise, so that RLE has both kinds of run.
        while (static_cast<int>(row.size()) < width) {
            const int index = r.Below(colors);
            const int length = r.Below(3) == 0 ? 1 + r.Below(40) : 1;
            for (int k = 0; k < length && static_cast<int>(row.size()) < width; ++k) {
                row.push_back(r.Below(4) == 0 ? r.Below(colors) : index);
            }
        }
    }
    return out;
}

// Encodes rows (file order) as an RLE8 or RLE4 stream of encoded and
// absolute runs, each row closed by end of line. No deltas, and RLE4
// absolute runs of even length only, both of which Pillow reads otherwise.
Bytes EncodeRle(const std::vector<std::vector<int>>& rows, bool rle4, Random& r) {
    Bytes out;
    for (const auto& row : rows) {
        std::size_t x = 0;
        while (x < row.size()) {
            std::size_t same = 1;
            const std::size_t limit = std::min<std::size_t>(255, row.size() - x);
            if (rle4) {
                // A run alternates two indices.
                while (same < limit && row[x + same] == row[x + same % 2]) ++same;
            } else {
                while (same < limit && row[x + same] == row[x]) ++same;
            }
            const std::size_t left = row.size() - x;
            std::size_t literal = std::min<std::size_t>(left, 3 + static_cast<std::size_t>(r.Below(20)));
            if (rle4) literal &= ~std::size_t{1};
            if (same >= 3 || literal < 3 || left < 3) {
                const std::size_t n = same;
                const int hi = row[x], lo = n > 1 ? row[x + 1] : 0;
                out.push_back(static_cast<std::uint8_t>(n));
                out.push_back(static_cast<std::uint8_t>(rle4 ? (hi << 4 | lo) : hi));
                x += n;
                continue;
            }
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(literal));
            const std::size_t start = out.size();
            for (std::size_t k = 0; k < literal; k += rle4 ? 2 : 1) {
                out.push_back(static_cast<std::uint8_t>(rle4 ? (row[x + k] << 4 | row[x + k + 1]) : row[x + k]));
            }
            if ((out.size() - start) % 2 != 0) out.push_back(0);
            x += literal;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

std::vector<std::vector<std::uint32_t>> RandomPixels(Random& r, int width, int rows, std::uint32_t orMask) {
    std::vector<std::vector<std::uint32_t>> out(rows);
    for (auto& row : out) {
        for (int x = 0; x < width; ++x) row.push_back((r.Next() << 8 ^ r.Next()) | orMask);
    }
    return out;
}

// File `n` of a kind.
KindShape MakeFile(const std::string& kind, int n) {
    Random r(static_cast<std::uint32_t>(n * 7919 + static_cast<int>(kind.size()) * 104729 + kind[0]));
    const int width = 1 + r.Below(70);
    const int rows = 1 + r.Below(20);
    const bool topDown = r.Below(2) == 0;
    KindShape s{.width = width, .height = topDown ? -rows : rows};
    if (kind == "1bit" || kind == "4bit" || kind == "4bit-os2" || kind == "4bit-os2v2") {
        s.bitCount = kind == "1bit" ? 1 : 4;
        const int colors = kind == "1bit" ? 2 : 1 + r.Below(16);
        if (kind == "4bit-os2") {
            s.infoSize = 12;
            s.height = rows;  // OS/2 1.x sizes are unsigned
        }
        if (kind == "4bit-os2v2") s.infoSize = 64;
        s.table = RandomTable(r, kind == "4bit-os2" ? 16 : colors);
        s.clrUsed = kind == "4bit-os2" ? 0 : static_cast<std::uint32_t>(colors);
        auto indices = RandomIndices(r, width, rows, colors);
        s.data = PackIndexRows(indices, s.bitCount);
    } else if (kind == "rle8" || kind == "rle4") {
        const bool rle4 = kind == "rle4";
        s.height = rows;
        s.bitCount = rle4 ? 4 : 8;
        s.compression = rle4 ? BI_RLE4 : BI_RLE8;
        const int colors = rle4 ? 16 : 2 + r.Below(255);
        s.table = RandomTable(r, colors);
        s.clrUsed = static_cast<std::uint32_t>(colors);
        s.data = EncodeRle(RandomIndices(r, width, rows, colors), rle4, r);
    } else {
        s.bitCount = 32;
        std::uint32_t orMask = 0;
        if (kind == "32bit-bgra-v5") {
            s.compression = BI_BITFIELDS;
            s.infoSize = 124;
            s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
            orMask = 0xFF000000;  // Pillow keeps alpha: compare opaque pixels
        } else if (kind == "32bit-xbgr") {
            s.compression = BI_BITFIELDS;
            s.masks = {0xFF000000, 0xFF0000, 0xFF00};
        } else if (kind == "32bit-rgba-v4") {
            s.compression = BI_BITFIELDS;
            s.infoSize = 108;
            s.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
            orMask = 0xFF000000;
        }
        s.data = PackPixelRows(RandomPixels(r, width, rows, orMask), 32);
    }
    return s;
}

}  // namespace

TEST(PillowKinds, DibconvWritesThePixelsPillowDecodes) {
    if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    ::mkdir(dir.File("in").c_str(), 0755);
    ::mkdir(dir.File("out").c_str(), 0755);
    constexpr int kFilesPerKind = 25;
    std::vector<std::string> args = {"-o", dir.File("out")};
    const std::vector<std::string> kinds = {"1bit", "4bit", "4bit-os2", "4bit-os2v2", "rle8", "rle4", "32bit",
                                            "32bit-bgra-v5", "32bit-xbgr", "32bit-rgba-v4"};
    for (const std::string& kind : kinds) {
        for (int n = 0; n < kFilesPerKind; ++n) {
            std::string path = dir.File("in/");
            path.append(kind).append("_").append(std::to_string(n)).append(".bmp");
            WriteFileBytes(path, BuildKindBmp(MakeFile(kind, n)));
            args.push_back(path);
        }
    }
    const RunResult converted = RunDibconv(args);
    ASSERT_EQ(converted.ExitStatus(), 0) << converted.err;
    const RunResult compared = RunProgram({kPython, kScript, dir.Path()});
    EXPECT_EQ(compared.ExitStatus(), 0) << compared.out << compared.err;
}
