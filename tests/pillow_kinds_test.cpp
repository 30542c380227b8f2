// dibconv against Pillow, an independent decoder, over generated files of
// each kind Pillow reads: the pixels dibconv writes must be the pixels
// Pillow decodes from the input. 16-bit files are left out: Pillow's
// scaling of 5 and 6-bit channels rounds differently from the documented
// rule, which the decoders' own table checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

const std::string kKindsScript = std::string(TEST_SOURCE_DIR) + "/pillow_kinds.py";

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

std::vector<std::vector<std::uint32_t>> RandomPixels(Random& r, int width, int rows, std::uint32_t orMask) {
    std::vector<std::vector<std::uint32_t>> out(rows);
    for (auto& row : out) {
        for (int x = 0; x < width; ++x) row.push_back((r.Next() << 8 ^ r.Next()) | orMask);
    }
    return out;
}

// An OS/2 2.x file of `bits` bits with an info header of `infoSize` bytes
// (16 to 64): a full colour table for 8 bits or fewer, whose count the
// header may be too short to hold.
KindShape Os2File(int bits, std::uint32_t infoSize) {
    Random r(bits * 131 + infoSize);
    const int width = 1 + r.Below(30);
    const int rows = 1 + r.Below(6);
    KindShape s{.width = width, .height = r.Below(2) == 0 ? -rows : rows, .bitCount = bits, .infoSize = infoSize};
    if (bits <= 8) {
        s.table = RandomTable(r, 1 << bits);
        s.data = PackIndexRows(RandomIndices(r, width, rows, 1 << bits), bits);
    } else if (bits == 24) {
        std::vector<std::vector<int>> bytes = RandomIndices(r, width * 3, rows, 256);
        s.data = PackIndexRows(bytes, 8);
    } else {
        s.data = PackPixelRows(RandomPixels(r, width, rows, 0), 32);
    }
    return s;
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
        // No deltas, which Pillow reads otherwise.
        s.data = EncodeRle(RandomIndices(r, width, rows, colors), {.rle4 = rle4, .maxLiteral = 3 + r.Below(20)});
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
        } else if (kind == "32bit-alpha") {
            // Alpha of every value: the PNG must keep it.
            s.compression = BI_BITFIELDS;
            s.infoSize = 124;
            s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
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
    // OS/2 2.x headers of every length for every bit count; Pillow reads only
    // the 64-byte one, so its decode comes from a twin of the file with a
    // 64-byte header (ref/), and dibconv's output of both must match it.
    ::mkdir(dir.File("ref").c_str(), 0755);
    // (Pillow reads no 2-bit files; the decoders' tests cover them.)
    for (const int bits : {1, 4, 8, 24, 32}) {
        for (std::uint32_t size = 16; size <= 64; ++size) {
            if (size == 40 || size == 52 || size == 56) continue;
            const std::string name = "os2v2-" + std::to_string(bits) + "bit_" + std::to_string(size) + ".bmp";
            KindShape shape = Os2File(bits, size);
            WriteFileBytes(dir.File("in/" + name), BuildKindBmp(shape));
            shape.infoSize = 64;
            WriteFileBytes(dir.File("ref/" + name), BuildKindBmp(shape));
            args.push_back(dir.File("in/" + name));
        }
    }
    const RunResult converted = RunDibconv(args);
    ASSERT_EQ(converted.ExitStatus(), 0) << converted.err;
    const RunResult compared = RunProgram({kPython, kKindsScript, dir.Path()});
    EXPECT_EQ(compared.ExitStatus(), 0) << compared.out << compared.err;
}

namespace {

// Larger files that take several of the PNG writer's blocks, so that the
// joined stream, the rows kept between blocks and the dictionary count.
KindShape BigFile(const std::string& kind, int n) {
    Random r(static_cast<std::uint32_t>(n * 31 + 7));
    const int width = 1200 + r.Below(400);
    const int rows = 700 + r.Below(200);
    KindShape s{.width = width, .height = n % 2 == 0 ? rows : -rows};
    // Smooth content with noise, as in a photograph.
    std::vector<std::vector<int>> bytes(static_cast<std::size_t>(rows));
    const int channels = kind == "big24" ? 3 : 1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width * channels; ++x) {
            bytes[static_cast<std::size_t>(y)].push_back((x / channels + y + (x % channels) * 50 + r.Below(9)) & 0xFF);
        }
    }
    if (kind == "big24") {
        s.bitCount = 24;
    } else {
        s.bitCount = 8;
        s.table = RandomTable(r, 256);
        s.clrUsed = 256;
    }
    s.data = PackIndexRows(bytes, 8);
    return s;
}

}  // namespace

TEST(PillowKinds, PngOutputHoldsThePixelsPillowDecodes) {
    if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    for (const char* folder : {"in", "ref", "png", "fast", "gray"}) ::mkdir(dir.File(folder).c_str(), 0755);
    constexpr int kFilesPerKind = 12;
    std::vector<std::string> inputs;
    const std::vector<std::string> kinds = {"1bit", "4bit", "4bit-os2", "4bit-os2v2", "rle8", "rle4", "32bit",
                                            "32bit-bgra-v5", "32bit-xbgr", "32bit-rgba-v4", "32bit-alpha"};
    for (const std::string& kind : kinds) {
        for (int n = 0; n < kFilesPerKind; ++n) {
            const std::string path = dir.File("in/" + kind + "_" + std::to_string(n) + ".bmp");
            WriteFileBytes(path, BuildKindBmp(MakeFile(kind, n)));
            inputs.push_back(path);
        }
    }
    for (const std::string kind : {"big24", "big8"}) {
        for (int n = 0; n < 2; ++n) {
            const std::string path = dir.File("in/" + kind + "_" + std::to_string(n) + ".bmp");
            WriteFileBytes(path, BuildKindBmp(BigFile(kind, n)));
            inputs.push_back(path);
        }
    }
    // A 1-bit and a 4-bit grey ramp, and 8-bit grey: grey PNG files.
    for (const int bits : {1, 4, 8}) {
        KindShape s{.width = 37, .height = 5, .bitCount = bits};
        for (int i = 0; i < (1 << bits); ++i) s.table.push_back(0x010101u * static_cast<std::uint32_t>(i * 255 / ((1 << bits) - 1)));
        std::vector<std::vector<int>> rows(5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 37; ++x) rows[static_cast<std::size_t>(y)].push_back((x * 7 + y) % (1 << bits));
        }
        s.data = PackIndexRows(rows, bits);
        const std::string path = dir.File("in/ramp" + std::to_string(bits) + "_0.bmp");
        WriteFileBytes(path, BuildKindBmp(s));
        inputs.push_back(path);
    }
    for (const int bits : {1, 4, 8, 24, 32}) {
        for (const std::uint32_t size : {16u, 24u, 64u}) {
            const std::string name = "os2v2-" + std::to_string(bits) + "bit_" + std::to_string(size) + ".bmp";
            KindShape shape = Os2File(bits, size);
            WriteFileBytes(dir.File("in/" + name), BuildKindBmp(shape));
            shape.infoSize = 64;
            WriteFileBytes(dir.File("ref/" + name), BuildKindBmp(shape));
            inputs.push_back(dir.File("in/" + name));
        }
    }
    // 16-bit files, whose 5 and 6-bit channels Pillow scales its own way:
    // their reference is dibconv's own BMP output (24 bits, the channels
    // expanded by the documented rule, which the decoders' tests check).
    for (const std::vector<std::uint32_t>& masks :
         {std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}, std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F}}) {
        Random r(masks[0]);
        KindShape s{.width = 45, .height = masks[0] == 0xF800 ? 13 : -13, .bitCount = 16,
                    .compression = BI_BITFIELDS, .masks = masks};
        s.data = PackPixelRows(RandomPixels(r, 45, 13, 0), 16);
        const std::string name = "16bit-" + std::to_string(masks[0]) + "_0.bmp";
        WriteFileBytes(dir.File("in/" + name), BuildKindBmp(s));
        const RunResult ref = RunDibconv({dir.File("in/" + name), dir.File("ref/" + name)});
        ASSERT_EQ(ref.ExitStatus(), 0) << ref.err;
        inputs.push_back(dir.File("in/" + name));
    }
    for (const auto& [folder, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"png", {}}, {"fast", {"--fast"}}, {"gray", {"--gray"}}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--to", "png", "-o", dir.File(folder)});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult converted = RunDibconv(args);
        ASSERT_EQ(converted.ExitStatus(), 0) << folder << ": " << converted.err;
    }
    const RunResult compared = RunProgram({kPython, std::string(TEST_SOURCE_DIR) + "/pillow_png.py", dir.Path()});
    EXPECT_EQ(compared.ExitStatus(), 0) << compared.out << compared.err;
}
