// The converter on a 4000 x 3000 image of each kind the decoders read,
// beside the plain 24-bit streaming conversion: bytes written per second,
// each file converted into a new output as dibconv does it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BmpKinds.h"
#include "DecodedWriter.h"
#include "FileOps.h"
#include "KindBuilder.h"
#include "RowReader.h"
#include "Stream.h"
#include "TestSupport.h"
#include "bench_support.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A picture of indices with areas of one index (runs) and noise, as a
// scanned or drawn image has them.
std::vector<std::vector<int>> Indices(int colors) {
    std::vector<std::vector<int>> rows(kHeight, std::vector<int>(kWidth));
    std::uint32_t x = 2463534242u;
    for (int y = 0; y < kHeight; ++y) {
        for (int c = 0; c < kWidth;) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int run = (x & 3) == 0 ? 1 + static_cast<int>(x >> 8) % 6 : 8 + static_cast<int>(x >> 8) % 80;
            const int index = static_cast<int>(x >> 20) % colors;
            for (int k = 0; k < run && c < kWidth; ++k, ++c) rows[y][c] = run < 8 ? static_cast<int>((x >> k) % colors) : index;
        }
    }
    return rows;
}

// RLE8 or RLE4: encoded runs where indices repeat, absolute runs elsewhere.
Bytes EncodeRle(const std::vector<std::vector<int>>& rows, bool rle4) {
    Bytes out;
    for (const auto& row : rows) {
        std::size_t x = 0;
        while (x < row.size()) {
            std::size_t same = 1;
            const std::size_t limit = std::min<std::size_t>(255, row.size() - x);
            while (same < limit && row[x + same] == row[x]) ++same;
            if (same >= 4 || row.size() - x < 4) {
                out.push_back(static_cast<std::uint8_t>(same));
                out.push_back(static_cast<std::uint8_t>(rle4 ? row[x] * 17 : row[x]));
                x += same;
                continue;
            }
            // Up to where a repeat starts; at least 3 pixels (fewer are codes).
            std::size_t literal = 3;
            while (literal < limit && row[x + literal] != row[x + literal - 1]) ++literal;
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(literal));
            const std::size_t start = out.size();
            for (std::size_t k = 0; k < literal; k += rle4 ? 2 : 1) {
                const int lo = rle4 && k + 1 < literal ? row[x + k + 1] : 0;
                out.push_back(static_cast<std::uint8_t>(rle4 ? (row[x + k] << 4 | lo) : row[x + k]));
            }
            if ((out.size() - start) % 2 != 0) out.push_back(0);
            x += literal;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

std::vector<std::uint32_t> Table(int entries) {
    std::vector<std::uint32_t> t;
    for (int i = 0; i < entries; ++i) t.push_back(static_cast<std::uint32_t>(i) * 0x3B2A19u & 0xFFFFFF);
    return t;
}

std::vector<std::vector<std::uint32_t>> Pixels(std::uint32_t orMask) {
    std::vector<std::vector<std::uint32_t>> rows(kHeight, std::vector<std::uint32_t>(kWidth));
    std::uint32_t x = 88172645u;
    for (auto& row : rows) {
        for (auto& p : row) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p = x | orMask;
        }
    }
    return rows;
}

KindShape MakeKind(const std::string& kind) {
    if (kind == "1bit") return {.width = kWidth, .height = kHeight, .bitCount = 1, .table = Table(2), .data = PackIndexRows(Indices(2), 1)};
    if (kind == "4bit") return {.width = kWidth, .height = kHeight, .bitCount = 4, .table = Table(16), .data = PackIndexRows(Indices(16), 4)};
    if (kind == "rle8") {
        return {.width = kWidth, .height = kHeight, .bitCount = 8, .compression = BI_RLE8, .table = Table(256),
                .data = EncodeRle(Indices(256), false)};
    }
    if (kind == "rle4") {
        return {.width = kWidth, .height = kHeight, .bitCount = 4, .compression = BI_RLE4, .table = Table(16),
                .data = EncodeRle(Indices(16), true)};
    }
    if (kind == "16bit-565") {
        return {.width = kWidth, .height = kHeight, .bitCount = 16, .compression = BI_BITFIELDS,
                .masks = {0xF800, 0x07E0, 0x001F}, .data = PackPixelRows(Pixels(0), 16)};
    }
    if (kind == "32bit") return {.width = kWidth, .height = kHeight, .bitCount = 32, .data = PackPixelRows(Pixels(0), 32)};
    return {.width = kWidth, .height = kHeight, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 124,
            .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .data = PackPixelRows(Pixels(0xFF000000), 32)};
}

// The file of a kind, written once.
std::string KindFile(const std::string& kind) {
    const std::string path = bench::ScratchFolder() + "/kind-" + kind + "-4000x3000.bmp";
    if (!std::filesystem::exists(path)) WriteFileBytes(path, BuildKindBmp(MakeKind(kind)));
    return path;
}

std::string PlainFile() {
    const std::string path = bench::ScratchFolder() + "/plain24-4000x3000.bmp";
    if (!std::filesystem::exists(path)) {
        WriteFileBytes(path, BuildBmp({.width = kWidth, .height = kHeight, .bitCount = 24}));
    }
    return path;
}

void Decoded(benchmark::State& state, const std::string& kind) {
    const std::string input = KindFile(kind);
    const std::string output = bench::ScratchFolder() + "/kind-out.bmp";
    InputFile file;
    if (file.Open(input) != InputFile::OpenResult::Ok) {
        state.SkipWithError("cannot open the input");
        return;
    }
    std::vector<std::uint8_t> head(kBmpKindHeadBytes);
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const KindParse parse = ParseBmpKind(head, file.Size());
    if (!parse.source) {
        state.SkipWithError("the input is refused");
        return;
    }
    StreamBlocks blocks;
    for (auto _ : state) {
        std::filesystem::remove(output);
        const KindCheck check = CheckKindRows(file, *parse.source);
        const KindConvertResult result = ConvertKind(file, *parse.source, output, false, blocks);
        if (check.fault || result.result.status != ConvertResult::Status::Written) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(output)));
}

void Plain24(benchmark::State& state) {
    const std::string input = PlainFile();
    const std::string output = bench::ScratchFolder() + "/plain-out.bmp";
    StreamBlocks blocks;
    for (auto _ : state) {
        std::filesystem::remove(output);
        BmpSource source;
        if (OpenBmp(input, source).status != BmpOpenResult::Status::Ok ||
            ConvertBmp(source, output, false, blocks).status != ConvertResult::Status::Written) {
            state.SkipWithError("conversion failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(output)));
}

}  // namespace

BENCHMARK(Plain24)->Name("Convert4000x3000/plain24")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 1bit, std::string("1bit"))->Name("Convert4000x3000/1bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 4bit, std::string("4bit"))->Name("Convert4000x3000/4bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, rle8, std::string("rle8"))->Name("Convert4000x3000/rle8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, rle4, std::string("rle4"))->Name("Convert4000x3000/rle4")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 16bit, std::string("16bit-565"))->Name("Convert4000x3000/16bit-565")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 32bit, std::string("32bit"))->Name("Convert4000x3000/32bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 32bitAlpha, std::string("32bit-bgra-v5"))->Name("Convert4000x3000/32bit-bgra-v5")->Unit(benchmark::kMillisecond)->UseRealTime();
