// The converter on a 4000 x 3000 image of each kind the decoders read,
// beside the plain 24-bit streaming conversion: bytes written per second,
// each file converted into a new output as dibconv does it. And the window's
// store reading the same files (every kind read, as with every_kind on),
// beside the plain 24-bit file it reads without the decoders.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/Convert.h"
#include "store/DibImage.h"
#include "KindBuilder.h"
#include "TestSupport.h"
#include "bench_support.h"

namespace {

// Builds one BMP file per pixel kind from fixed-seed generators, then times two consumers of those
// files: the file-to-file conversion and a store's read. A kind's name is the thread through it:
// the registrations at the end pass it to the benchmark functions, KindFile turns it into a path,
// and MakeKind turns it into pixels and header fields when the file does not exist yet. The files
// are made before the timed loops start, so neither group's times include building them.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A picture of indices with areas of one index (runs) and noise, as a
// scanned or drawn image has them.
std::vector<std::vector<int>> Indices(int colors) {
    // The generator's state carries on from row to row, so rows differ from each other, while the
    // fixed seed gives the same picture on every run.
    std::vector<std::vector<int>> rows(kHeight, std::vector<int>(kWidth));
    std::uint32_t x = 2463534242u;
    for (int y = 0; y < kHeight; ++y) {
        for (int c = 0; c < kWidth;) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // One draw in four gives noise of 1 to 6 pixels, the others a run of 8 to 87. With x
            // >> 8 equal to 100, noise is 1 + 100 % 6 = 5 pixels long and a run 8 + 100 % 80 = 28.
            // The shift leaves 24 bits, so the cast to int cannot turn negative.
            const int run = (x & 3) == 0 ? 1 + static_cast<int>(x >> 8) % 6 : 8 + static_cast<int>(x >> 8) % 80;
            const int index = static_cast<int>(x >> 20) % colors;
            // The two length ranges do not meet, so run < 8 is enough to tell noise from a run;
            // keep that gap if the lengths change. The test on c cuts the last stretch at the
            // row's end.
            for (int k = 0; k < run && c < kWidth; ++k, ++c) rows[y][c] = run < 8 ? static_cast<int>((x >> k) % colors) : index;
        }
    }
    return rows;
}

std::vector<std::uint32_t> Table(int entries) {
    std::vector<std::uint32_t> t;
    // The product is taken before the mask, which clears the top byte: entry 5 is 0x127D27D, kept
    // as 0x27D27D. Because the multiplier is odd, all entries of a table of up to 256 colours
    // differ.
    for (int i = 0; i < entries; ++i) t.push_back(static_cast<std::uint32_t>(i) * 0x3B2A19u & 0xFFFFFF);
    return t;
}

// Bits set in orMask are set in every pixel and the rest stay random; 0 leaves the noise as it is.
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

// A name that matches no test falls through to the last return, so a new kind needs its own branch
// above it.
KindShape MakeKind(const std::string& kind) {
    if (kind == "1bit") return {.width = kWidth, .height = kHeight, .bitCount = 1, .table = Table(2), .data = PackIndexRows(Indices(2), 1)};
    if (kind == "4bit") return {.width = kWidth, .height = kHeight, .bitCount = 4, .table = Table(16), .data = PackIndexRows(Indices(16), 4)};
    if (kind == "rle8") {
        return {.width = kWidth, .height = kHeight, .bitCount = 8, .compression = BI_RLE8, .table = Table(256),
                .data = EncodeRle(Indices(256), {.rle4 = false})};
    }
    if (kind == "rle4") {
        return {.width = kWidth, .height = kHeight, .bitCount = 4, .compression = BI_RLE4, .table = Table(16),
                .data = EncodeRle(Indices(16), {.rle4 = true})};
    }
    if (kind == "16bit-565") {
        return {.width = kWidth, .height = kHeight, .bitCount = 16, .compression = BI_BITFIELDS,
                .masks = {0xF800, 0x07E0, 0x001F}, .data = PackPixelRows(Pixels(0), 16)};
    }
    if (kind == "32bit") return {.width = kWidth, .height = kHeight, .bitCount = 32, .data = PackPixelRows(Pixels(0), 32)};
    // 124 is the size of a BITMAPV5HEADER. The fourth mask makes the top byte alpha, and the same
    // value passed to Pixels makes every pixel fully opaque.
    return {.width = kWidth, .height = kHeight, .bitCount = 32, .compression = BI_BITFIELDS, .infoSize = 124,
            .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .data = PackPixelRows(Pixels(0xFF000000), 32)};
}

// The file of a kind, written once.
std::string KindFile(const std::string& kind) {
    const std::string path = bench::ScratchFolder() + "/kind-" + kind + "-4000x3000.bmp";
    // An existing file is reused without a look at its content. After a change to the generators
    // or to MakeKind, old files must be deleted; after a change of size, the name must change too,
    // as its 4000x3000 is plain text.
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

// Converts `input` as dibconv does, once per iteration, into a new output.
void ConvertEach(benchmark::State& state, const std::string& input, const std::string& output) {
    // Declared outside the loop, so that all iterations work with the same blocks.
    StreamBlocks blocks;
    for (auto _ : state) {
        // The removal is inside the timed part. Without it, every iteration after the first would
        // find an output already there and measure replacing a file.
        std::filesystem::remove(output);
        if (!ConvertFile(input, output, ConvertOptions{}, blocks).written) state.SkipWithError("conversion failed");
    }
    // Counts the size of the output, not of the input, so a kind with a small packed file is not
    // rated lower for that.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(output)));
}

void Decoded(benchmark::State& state, const std::string& kind) {
    // All kinds share one output name, which works because each iteration removes the file before
    // converting.
    ConvertEach(state, KindFile(kind), bench::ScratchFolder() + "/kind-out.bmp");
}

void Plain24(benchmark::State& state) { ConvertEach(state, PlainFile(), bench::ScratchFolder() + "/plain-out.bmp"); }

// Reads `input` into one store, once per iteration: the buffers of the first
// read are kept (same size and depth), as when paging through like files.
void StoreRead(benchmark::State& state, const std::string& input) {
    DibImage image;
    // Must come before the first read. The plain file is read under this setting as well, so both
    // sides of the comparison run alike.
    image.SetReadEveryKind(true);
    for (auto _ : state) {
        if (!image.ReadBmp(input).Loaded()) state.SkipWithError("the store did not read the file");
    }
    // Counts pixel bytes at the depth the store reports after reading, without row padding: at 24
    // bits, 4000 x 3000 x 3 = 36,000,000. The multiplication starts in 64 bits, so larger
    // dimensions would not overflow an int.
    const std::int64_t held = std::int64_t{image.GetWidth()} * image.GetHeight() * (image.GetBitCount() / 8);
    state.SetBytesProcessed(state.iterations() * held);
}

void StoreDecoded(benchmark::State& state, const std::string& kind) { StoreRead(state, KindFile(kind)); }
void StorePlain24(benchmark::State& state) { StoreRead(state, PlainFile()); }

}  // namespace

// UseRealTime bases rates and iteration counts on wall-clock time, so waiting for the disk counts,
// which CPU time would leave out.
BENCHMARK(Plain24)->Name("Convert4000x3000/plain24")->Unit(benchmark::kMillisecond)->UseRealTime();
// The string is what MakeKind compares, so it must match a branch there exactly; the bare word
// before it only forms a default name, which Name replaces.
BENCHMARK_CAPTURE(Decoded, 1bit, std::string("1bit"))->Name("Convert4000x3000/1bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 4bit, std::string("4bit"))->Name("Convert4000x3000/4bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, rle8, std::string("rle8"))->Name("Convert4000x3000/rle8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, rle4, std::string("rle4"))->Name("Convert4000x3000/rle4")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 16bit, std::string("16bit-565"))->Name("Convert4000x3000/16bit-565")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decoded, 32bit, std::string("32bit"))->Name("Convert4000x3000/32bit")->Unit(benchmark::kMillisecond)->UseRealTime();
// This name has no branch of its own in MakeKind and is served by the last return.
BENCHMARK_CAPTURE(Decoded, 32bitAlpha, std::string("32bit-bgra-v5"))->Name("Convert4000x3000/32bit-bgra-v5")->Unit(benchmark::kMillisecond)->UseRealTime();

// These rates count bytes held in the store, while the conversions above count bytes of the output
// file, so compare rates within a group.
BENCHMARK(StorePlain24)->Name("StoreRead4000x3000/plain24")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreDecoded, 4bit, std::string("4bit"))->Name("StoreRead4000x3000/4bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreDecoded, rle8, std::string("rle8"))->Name("StoreRead4000x3000/rle8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreDecoded, rle4, std::string("rle4"))->Name("StoreRead4000x3000/rle4")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreDecoded, 16bit, std::string("16bit-565"))->Name("StoreRead4000x3000/16bit-565")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreDecoded, 32bit, std::string("32bit"))->Name("StoreRead4000x3000/32bit")->Unit(benchmark::kMillisecond)->UseRealTime();
