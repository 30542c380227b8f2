// Writes the fuzzer's seed corpus into a folder: BMP files built with the
// test helpers' builder, valid and broken, covering every header kind, both
// bit counts, several widths, top-down, packed, truncated and odd offsets.
// With --large it writes instead a few whole files of realistic size, which
// are too big to be good fuzzer seeds but worth running under memcheck.
//
//   make_corpus [--large] FOLDER
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

std::string Describe(const BmpSpec& s) {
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

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    const auto add = [&](const BmpSpec& s) { seeds.push_back({Describe(s), BuildBmp(s)}); };
    const auto addPatched = [&](const BmpSpec& s, const std::string& what, std::size_t offset, std::uint32_t value) {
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
        const BmpSpec plain{.width = 3, .height = 2, .bitCount = bits};
        add({.width = 3, .height = 2, .bitCount = bits, .offBits = static_cast<std::int64_t>(BuildBmp(plain).size())});
        add({.width = 3, .height = 2, .bitCount = bits, .gap = 5, .offBits = 0});
    }

    // Truncated in the rows, the colour table, the info header, the file header.
    for (int bits : {8, 24}) {
        const BmpSpec whole{.width = 7, .height = 5, .bitCount = bits};
        const auto rows = static_cast<std::int64_t>(RowsOffset(whole));
        for (std::int64_t cut : {rows + 9, rows + 1, rows, std::int64_t{60}, std::int64_t{30}, std::int64_t{10}}) {
            BmpSpec s = whole;
            s.truncateTo = cut;
            add(s);
        }
        BmpSpec topDown{.width = 7, .height = -5, .bitCount = bits};
        topDown.truncateTo = static_cast<std::int64_t>(RowsOffset(topDown)) + 30;
        add(topDown);
        // A large image that the file barely starts.
        add({.width = 2000, .height = 1500, .bitCount = bits, .truncateTo = 4000});
    }

    // Refused: bit counts, compression, sizes, colour tables, signature.
    for (int bits : {1, 4, 16, 32}) add({.width = 4, .height = 2, .bitCount = bits});
    for (std::uint32_t comp : {1u, 2u, 3u, 4u}) add({.width = 4, .height = 2, .bitCount = 8, .compression = comp});
    add({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 300});
    const BmpSpec small{.width = 3, .height = 2, .bitCount = 24};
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
    return seeds;
}

std::vector<Seed> MakeLargeFiles() {
    std::vector<Seed> files;
    const auto add = [&](const BmpSpec& s) { files.push_back({Describe(s), BuildBmp(s)}); };
    add({.width = 640, .height = 480, .bitCount = 24});
    add({.width = 1601, .height = 3, .bitCount = 8});
    add({.width = 333, .height = -211, .bitCount = 24, .infoSize = 108});
    add({.width = 257, .height = 190, .bitCount = 8, .infoSize = 12});
    add({.width = 1, .height = 5000, .bitCount = 24, .packedRows = true});
    add({.width = 999, .height = 500, .bitCount = 24, .truncateTo = 600000});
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
