// Writes the fuzzer's seed corpus into a folder: BMP files built with the
// test helpers' builders, valid and broken, covering every header kind, both
// bit counts the window reads, several widths, top-down, packed, truncated
// and odd offsets; and every kind only the converter reads: colour tables of
// 1, 2 and 4 bits, RLE8 and RLE4, 16 and 32 bits with their masks.
// With --large it writes instead a few whole files of realistic size, which
// are too big to be good fuzzer seeds but worth running under memcheck.
//
//   make_corpus [--large] FOLDER
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "TestSupport.h"

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

std::string Describe(const BmpShape& s) {
    std::string name = std::to_string(s.bitCount) + "bit-" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                       "-h" + std::to_string(s.infoSize);
    if (s.packedRows) name += "-packed";
    if (s.compression != 0) name += "-comp" + std::to_string(s.compression);
    if (s.clrUsed != 0) name += "-clr" + std::to_string(s.clrUsed);
    if (s.gap != 0) name += "-gap" + std::to_string(s.gap);
    if (s.offBits >= 0) name += "-off" + std::to_string(s.offBits);
    if (s.sizeImage >= 0) name += "-size" + std::to_string(s.sizeImage);
    if (s.truncateTo >= 0) name += "-cut" + std::to_string(s.truncateTo);
    return name;
}

void AddKindSeeds(std::vector<Seed>& seeds);

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    const auto add = [&](const BmpShape& s) { seeds.push_back({Describe(s), BuildBmp(s)}); };
    const auto addPatched = [&](const BmpShape& s, const std::string& what, std::size_t offset, std::uint32_t value) {
        Bytes b = BuildBmp(s);
        PutU32At(b, offset, value);
        seeds.push_back({Describe(s) + "-" + what, std::move(b)});
    };

    // Plain files of several widths: every padding of 0 to 3 bytes.
    for (int bits : {8, 24}) {
        for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 16, 33}) {
            add({.width = width, .height = 3, .bitCount = bits});
        }
        add({.width = 0, .height = 4, .bitCount = bits});
        add({.width = 5, .height = 0, .bitCount = bits});
    }

    // Every header kind, bottom-up and top-down.
    for (int bits : {8, 24}) {
        for (std::uint32_t info : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
            add({.width = 5, .height = 3, .bitCount = bits, .infoSize = info});
            add({.width = 6, .height = -3, .bitCount = bits, .infoSize = info});
        }
    }

    // Packed rows, signalled by a packed biSizeImage; a packed size that
    // happens to equal the padded one; padded rows with the packed size.
    for (int bits : {8, 24}) {
        for (int width : {1, 3, 5, 6}) add({.width = width, .height = 4, .bitCount = bits, .packedRows = true});
        add({.width = 4, .height = 2, .bitCount = bits, .packedRows = true});
        for (int width : {1, 2, 3}) {
            add({.width = width, .height = 3, .bitCount = bits, .sizeImage = width * (bits / 8) * 3});
        }
    }

    // Colour tables: short, explicit, on the OS/2 header; odd offsets.
    add({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 16, .paletteEntries = 16});
    add({.width = 3, .height = 2, .bitCount = 8, .infoSize = 12, .paletteEntries = 256});
    add({.width = 40, .height = 20, .bitCount = 8, .infoSize = 12, .paletteEntries = 16});
    add({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 2, .paletteEntries = 2, .gap = 3});
    for (int bits : {8, 24}) {
        for (std::uint32_t gap : {1u, 2u, 3u, 7u}) add({.width = 3, .height = 2, .bitCount = bits, .gap = gap});
        add({.width = 3, .height = 2, .bitCount = bits, .offBits = 20});       // inside the headers
        add({.width = 3, .height = 2, .bitCount = bits, .offBits = 100000});   // past the end
        const BmpShape plain{.width = 3, .height = 2, .bitCount = bits};
        add({.width = 3, .height = 2, .bitCount = bits, .offBits = static_cast<std::int64_t>(BuildBmp(plain).size())});
        add({.width = 3, .height = 2, .bitCount = bits, .gap = 5, .offBits = 0});
    }

    // Truncated in the rows, the colour table, the info header, the file header.
    for (int bits : {8, 24}) {
        const BmpShape whole{.width = 7, .height = 5, .bitCount = bits};
        const auto rows = static_cast<std::int64_t>(RowsOffset(whole));
        for (std::int64_t cut : {rows + 9, rows + 1, rows, std::int64_t{60}, std::int64_t{30}, std::int64_t{10}}) {
            BmpShape s = whole;
            s.truncateTo = cut;
            add(s);
        }
        BmpShape topDown{.width = 7, .height = -5, .bitCount = bits};
        topDown.truncateTo = static_cast<std::int64_t>(RowsOffset(topDown)) + 30;
        add(topDown);
        // A large image that the file barely starts.
        add({.width = 2000, .height = 1500, .bitCount = bits, .truncateTo = 4000});
    }

    // Refused: bit counts, compression, sizes, colour tables, signature.
    for (int bits : {1, 4, 16, 32}) add({.width = 4, .height = 2, .bitCount = bits});
    for (std::uint32_t comp : {1u, 2u, 3u, 4u}) add({.width = 4, .height = 2, .bitCount = 8, .compression = comp});
    add({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 300});
    const BmpShape small{.width = 3, .height = 2, .bitCount = 24};
    addPatched(small, "negwidth", 18, static_cast<std::uint32_t>(-3));
    addPatched(small, "minheight", 22, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min()));
    addPatched(small, "hugewidth", 18, 0x7fffffff);
    addPatched(small, "huge", 18, 50000);
    addPatched(small, "infosize0", 14, 0);
    addPatched(small, "infosize39", 14, 39);
    addPatched(small, "infosizehuge", 14, 0xffffff00);
    Bytes notBmp = BuildBmp(small);
    notBmp[0] = 'M';
    notBmp[1] = 'B';
    seeds.push_back({"not-bmp", notBmp});
    seeds.push_back({"empty", {}});
    seeds.push_back({"bm-only", {'B', 'M'}});
    AddKindSeeds(seeds);
    return seeds;
}

// RLE data of `rows` rows of `width` pixels: runs, absolute runs, and
// stretches of index 0 skipped by deltas, each row closed by end of line,
// then end of bitmap.
Bytes RleData(int width, int rows, bool rle4) {
    const int colors = rle4 ? 16 : 200;
    std::vector<std::vector<int>> indices(rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width;) {
            const int n = std::min(width - x, 1 + (x * 7 + y) % 40);
            const int kind = (x + y) % 3;
            for (int k = 0; k < n; ++k, ++x) {
                indices[y].push_back(kind == 0 ? (x + y) % colors : kind == 1 ? (k * 37 + y) % colors : 0);
            }
        }
    }
    return EncodeRle(indices, {.rle4 = rle4, .deltaFrom = 5});
}

std::vector<std::uint32_t> Table(int entries) {
    std::vector<std::uint32_t> t;
    for (int i = 0; i < entries; ++i) t.push_back(static_cast<std::uint32_t>(i) * 0x0A1B2Cu & 0xFFFFFF);
    return t;
}

// Rows of indices or pixel values of a width and height, in file order.
std::vector<std::vector<int>> Indices(int width, int rows, int colors) {
    std::vector<std::vector<int>> out(rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) out[y].push_back((x * 3 + y * 5) % colors);
    }
    return out;
}

std::vector<std::vector<std::uint32_t>> Pixels(int width, int rows, std::uint32_t seed) {
    std::vector<std::vector<std::uint32_t>> out(rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) out[y].push_back((static_cast<std::uint32_t>(x * 2654435761u) ^ (y * 40503u)) + seed);
    }
    return out;
}

std::string DescribeKind(const KindShape& s) {
    std::string name = "kind-" + std::to_string(s.bitCount) + "bit-" + std::to_string(s.width) + "x" +
                       std::to_string(s.height) + "-h" + std::to_string(s.infoSize);
    if (s.compression != 0) name += "-comp" + std::to_string(s.compression);
    return name;
}

// Files of the kinds only the converter reads, valid and refused.
void AddKindSeeds(std::vector<Seed>& seeds) {
    const auto add = [&](const KindShape& s, const std::string& what = "") {
        seeds.push_back({DescribeKind(s) + what, BuildKindBmp(s)});
    };
    // Colour tables of 1, 2 and 4 bits, every padding, top-down, OS/2 headers.
    for (int bits : {1, 2, 4}) {
        for (int width : {1, 3, 8, 9, 17, 33}) {
            for (int height : {3, -2}) {
                KindShape s{.width = width, .height = height, .bitCount = bits, .table = Table(1 << bits)};
                s.data = PackIndexRows(Indices(width, height < 0 ? -height : height, 1 << bits), bits);
                add(s);
            }
        }
        for (std::uint32_t info : {12u, 16u, 64u, 124u}) {
            KindShape s{.width = 5, .height = 2, .bitCount = bits, .infoSize = info, .table = Table(1 << bits)};
            s.data = PackIndexRows(Indices(5, 2, 1 << bits), bits);
            add(s);
        }
    }
    // OS/2 2.x headers of several lengths at 8 and 24 bits, which the window reads too.
    for (std::uint32_t info : {16u, 20u, 36u, 64u}) {
        KindShape gray{.width = 5, .height = 3, .bitCount = 8, .infoSize = info, .table = Table(256)};
        gray.data = PackIndexRows(Indices(5, 3, 256), 8);
        add(gray);
        KindShape color{.width = 5, .height = -3, .bitCount = 24, .infoSize = info};
        color.data = PackIndexRows(Indices(15, 3, 256), 8);
        add(color);
    }
    // RLE8 and RLE4: whole, cut short, a bad code, past the image, top-down.
    for (bool rle4 : {false, true}) {
        const int bits = rle4 ? 4 : 8;
        const std::uint32_t compression = rle4 ? BI_RLE4 : BI_RLE8;
        for (int width : {1, 5, 16, 37}) {
            KindShape s{.width = width, .height = 4, .bitCount = bits, .compression = compression,
                       .table = Table(16), .clrUsed = 16, .data = RleData(width, 4, rle4)};
            add(s);
        }
        KindShape cut{.width = 20, .height = 6, .bitCount = bits, .compression = compression, .table = Table(16),
                     .clrUsed = 16, .data = RleData(20, 6, rle4)};
        cut.data.resize(cut.data.size() / 2);
        add(cut, "-cut");
        add({.width = 4, .height = 2, .bitCount = bits, .compression = compression, .table = Table(16), .clrUsed = 16,
             .data = {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}}, "-badcode");
        add({.width = 4, .height = 2, .bitCount = bits, .compression = compression, .table = Table(16), .clrUsed = 16,
             .data = {0, 2, 1, 5, 0, 1}}, "-pastimage");
        add({.width = 4, .height = -2, .bitCount = bits, .compression = compression, .table = Table(16), .clrUsed = 16,
             .data = {4, 1, 0, 0, 4, 2, 0, 1}}, "-topdown");
        add({.width = 3, .height = 2, .bitCount = bits, .compression = compression, .table = Table(16), .clrUsed = 16,
             .data = {0, 1}}, "-empty");
    }
    // 16 and 32 bits: default masks, masks after the header and in V3 to V5
    // headers, alpha, odd masks refused.
    struct Masked {
        int bits;
        std::uint32_t compression, info;
        std::vector<std::uint32_t> masks;
    };
    const Masked masked[] = {
        {16, BI_RGB, 40, {}},
        {16, BI_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F}},
        {16, BI_BITFIELDS, 56, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {16, BI_ALPHABITFIELDS, 40, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {16, BI_BITFIELDS, 40, {0xF800, 0x0FE0, 0x001F}},  // overlapping
        {32, BI_RGB, 40, {}},
        {32, BI_RGB, 124, {}},
        {32, BI_BITFIELDS, 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        {32, BI_BITFIELDS, 124, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
        {32, BI_ALPHABITFIELDS, 40, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {32, BI_BITFIELDS, 40, {0, 0, 0}},
        {32, BI_BITFIELDS, 40, {0xF0F0F0, 0xF0F0F00, 0xF}},  // not contiguous
    };
    for (const Masked& m : masked) {
        for (int width : {1, 3}) {
            for (int height : {2, -3}) {
                KindShape s{.width = width, .height = height, .bitCount = m.bits, .compression = m.compression,
                           .infoSize = m.info, .masks = m.masks};
                s.data = PackPixelRows(Pixels(width, height < 0 ? -height : height, 0x1234), m.bits);
                add(s);
            }
        }
    }
    // Refused for what they hold: JPEG and PNG inside, 64 bits.
    add({.width = 2, .height = 2, .bitCount = 0, .compression = BI_JPEG, .data = {0xFF, 0xD8, 0xFF, 0xE0}}, "-jpeg");
    add({.width = 2, .height = 2, .bitCount = 0, .compression = BI_PNG, .data = {0x89, 'P', 'N', 'G'}}, "-png");
    add({.width = 2, .height = 2, .bitCount = 64, .data = Bytes(32, 7)}, "-64bit");
}

std::vector<Seed> MakeLargeFiles() {
    std::vector<Seed> files;
    const auto add = [&](const BmpShape& s) { files.push_back({Describe(s), BuildBmp(s)}); };
    add({.width = 640, .height = 480, .bitCount = 24});
    add({.width = 1601, .height = 3, .bitCount = 8});
    add({.width = 333, .height = -211, .bitCount = 24, .infoSize = 108});
    add({.width = 257, .height = 190, .bitCount = 8, .infoSize = 12});
    add({.width = 1, .height = 5000, .bitCount = 24, .packedRows = true});
    add({.width = 999, .height = 500, .bitCount = 24, .truncateTo = 600000});
    const auto addKind = [&](const KindShape& s) { files.push_back({DescribeKind(s), BuildKindBmp(s)}); };
    addKind({.width = 640, .height = 480, .bitCount = 8, .compression = BI_RLE8, .table = Table(256),
             .data = RleData(640, 480, false)});
    addKind({.width = 641, .height = 480, .bitCount = 4, .compression = BI_RLE4, .table = Table(16),
             .data = RleData(641, 480, true)});
    addKind({.width = 999, .height = 300, .bitCount = 4, .table = Table(16), .data = PackIndexRows(Indices(999, 300, 16), 4)});
    addKind({.width = 1001, .height = -200, .bitCount = 1, .table = Table(2), .data = PackIndexRows(Indices(1001, 200, 2), 1)});
    addKind({.width = 333, .height = -211, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 124,
             .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .data = PackPixelRows(Pixels(333, 211, 5), 32)});
    addKind({.width = 641, .height = 480, .bitCount = 16, .compression = BI_BITFIELDS,
             .masks = {0xF800, 0x07E0, 0x001F}, .data = PackPixelRows(Pixels(641, 480, 9), 16)});
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const bool large = argc == 3 && std::string(argv[1]) == "--large";
    if (argc != 2 && !large) {
        std::fputs("usage: make_corpus [--large] FOLDER\n", stderr);
        return 2;
    }
    const char* folderName = argv[argc - 1];
    const std::filesystem::path folder = folderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "make_corpus: cannot create %s\n", folderName);
        return 1;
    }
    const std::vector<Seed> seeds = large ? MakeLargeFiles() : MakeSeeds();
    int index = 0;
    for (const Seed& seed : seeds) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d-", index++);
        const std::string path = (folder / (prefix + seed.name + ".bmp")).string();
        try {
            WriteFileBytes(path, seed.bytes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_corpus: %s\n", e.what());
            return 1;
        }
    }
    std::printf("make_corpus: %zu files in %s\n", seeds.size(), folderName);
    return 0;
}
