// The PNG writer's hot path: rows of photograph-like content (gradients and
// noise) through PngRowSink (filtering, compression on worker threads,
// libpng's chunks) into a sink that drops them, in bytes of raw rows per
// second, as red-green-blue rows and as palette indices; the converter end to
// end from a 24-bit file in BMP input bytes per second beside it; and the
// joining of one libdeflate block into the stream (EndAsPiece); --fast's
// Huffman-only coder (HuffmanDeflate) beside zlib's Huffman-only strategy on
// one thread. Levels: 0 default, 1 --fast; threads: the workers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "convert/Convert.h"
#include "convert/HuffmanDeflate.h"
#include "convert/ParallelDeflate.h"
#include "convert/PngOutput.h"
#include "convert/Stream.h"
#include "bench_support.h"

namespace {

class NullSink final : public OutputSink {
public:
    bool Open() override { return true; }
    bool Write(const void*, std::size_t size) override {
        bytes += size;
        return true;
    }
    bool Commit() override { return true; }
    std::size_t bytes = 0;
};

// Rows of `width` RGB pixels: a gradient with texture and noise.
std::vector<std::uint8_t> PhotoRows(std::size_t width, std::size_t rows) {
    std::vector<std::uint8_t> out(width * 3 * rows);
    std::uint32_t s = 2463534242u;
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                const auto v = static_cast<int>((x * (c + 1) / 24 + y / 16 + 40 * c) % 200) + static_cast<int>(s % 9);
                out[(y * width + x) * 3 + c] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return out;
}

// Rows of `width` palette indices: the photograph's colours reduced to a
// 6 x 7 x 6 cube, with the noise the reduction leaves.
std::vector<std::uint8_t> PhotoIndices(std::size_t width, std::size_t rows) {
    const std::vector<std::uint8_t> rgb = PhotoRows(width, rows);
    std::vector<std::uint8_t> out(width * rows);
    std::uint32_t s = 88172645u;
    for (std::size_t i = 0; i < out.size(); ++i) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        const int noise = static_cast<int>(s % 9) * 6 - 24;
        const auto level = [&](int v, int steps) { return std::clamp(v + noise, 0, 255) * steps / 256; };
        out[i] = static_cast<std::uint8_t>(level(rgb[3 * i], 6) + 6 * level(rgb[3 * i + 1], 7) +
                                           42 * level(rgb[3 * i + 2], 6));
    }
    return out;
}

void PngWrite(benchmark::State& state) {
    constexpr std::size_t kWidth = 4096;
    constexpr std::size_t kRows = 1024;
    const bool indexed = state.range(2) == 1;
    static const std::vector<std::uint8_t> rgbRows = PhotoRows(kWidth, 256);
    static const std::vector<std::uint8_t> indexRows = PhotoIndices(kWidth, 256);
    const std::vector<std::uint8_t>& rows = indexed ? indexRows : rgbRows;
    const PngLevel level = state.range(0) == 0 ? PngLevel::Default : PngLevel::Fast;
    const int threads = static_cast<int>(state.range(1));
    PngFormat format;
    format.width = kWidth;
    format.height = kRows;
    format.colour = indexed ? PngColour::Palette : PngColour::Rgb;
    if (indexed) format.paletteEntries = 256;
    const std::size_t rowBytes = format.RowBytes();
    std::size_t compressed = 0;
    for (auto _ : state) {
        NullSink sink;
        PngRowSink png(sink, level, threads);
        if (!png.Begin(format)) state.SkipWithError("begin failed");
        for (std::size_t y = 0; y < kRows; ++y) {
            std::uint8_t* row = png.Row();
            std::memcpy(row, rows.data() + (y % 256) * rowBytes, rowBytes);
            png.Put();
        }
        if (!png.Finish()) state.SkipWithError("finish failed");
        compressed = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rowBytes * kRows));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(rowBytes * kRows);
}
BENCHMARK(PngWrite)
    ->Name("PngWrite/4096x1024/level/threads/indexed")
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({1, 1, 0})
    ->Args({1, 2, 0})
    ->Args({0, 2, 1})
    ->Args({1, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The converter end to end: the large 24-bit file to a PNG file.
void PngConvert(benchmark::State& state) {
    const std::string in = bench::LargeFile(24);
    const std::string out = bench::ScratchFolder() + "/converted.png";
    StreamBlocks blocks;
    const ConvertOptions options{.png = true,
                                 .pngLevel = state.range(0) == 0 ? PngLevel::Default : PngLevel::Fast,
                                 .threads = 2};
    for (auto _ : state) {
        if (!ConvertFile(in, out, options, blocks).written) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(in)));
    std::filesystem::remove(out);
}
BENCHMARK(PngConvert)->Name("PngConvert/8000x6000/level")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Making one libdeflate block a piece of the stream: zlib decodes it to find
// its last block; in bytes of the block's input per second, beside the time
// libdeflate took to code it (level 1 and 10, 1 MB of filtered photograph).
void PngPieceEnd(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> rows = PhotoRows(4096, 86);  // about 1 MB
    std::vector<std::uint8_t> input(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        input[i] = static_cast<std::uint8_t>(rows[i] - (i >= 3 ? rows[i - 3] : 0));  // the Sub filter
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> coded(libdeflate_deflate_compress_bound(c, input.size()) + kPieceEndBytes);
    const std::size_t bytes = libdeflate_deflate_compress(c, input.data(), input.size(), coded.data(), coded.size());
    libdeflate_free_compressor(c);
    std::vector<std::uint8_t> piece(coded.size());
    for (auto _ : state) {
        std::memcpy(piece.data(), coded.data(), bytes);
        std::size_t n = bytes;
        if (!EndAsPiece(piece, n)) state.SkipWithError("not a whole stream");
        benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(PngPieceEnd)->Name("PngPieceEnd/1MB/level")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// --fast's coder on one thread: 1 MB of Up-filtered photograph rows coded
// by HuffmanDeflate in deflate blocks of 4, 16 and 64 KiB, and by zlib's
// Huffman-only strategy (block size 0), in bytes of input per second.
void PngHuffman(benchmark::State& state) {
    const auto blockBytes = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kWidth = 4096 * 3;
    const std::vector<std::uint8_t> rows = PhotoRows(4096, 86);  // about 1 MB
    std::vector<std::uint8_t> input(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        input[i] = static_cast<std::uint8_t>(rows[i] - (i >= kWidth ? rows[i - kWidth] : 0));  // the Up filter
    }
    std::vector<std::uint8_t> out(HuffmanDeflateBound(input.size(), 1024) + 1024);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY);
    std::size_t coded = 0;
    for (auto _ : state) {
        if (blockBytes > 0) {
            coded = HuffmanDeflate(input, true, out, blockBytes);
        } else {
            deflateReset(&z);
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(input.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            coded = out.size() - z.avail_out;
        }
        if (coded == 0) state.SkipWithError("coding failed");
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(input.size());
}
BENCHMARK(PngHuffman)
    ->Name("PngHuffman/1MB/blockBytes")
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65535)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
