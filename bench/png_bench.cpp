// The PNG writer's hot path: rows of photograph-like content (gradients and
// noise) through PngRowSink (filtering, compression on worker threads,
// libpng's chunks) into a sink that drops them, in bytes of raw rows per
// second; the converter end to end from a 24-bit file in BMP input bytes per
// second beside it. Levels: 0 default, 1 --fast; threads: the workers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "convert/Convert.h"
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

void PngWrite(benchmark::State& state) {
    constexpr std::size_t kWidth = 4096;
    constexpr std::size_t kRows = 1024;
    static const std::vector<std::uint8_t> rows = PhotoRows(kWidth, 256);
    const PngLevel level = state.range(0) == 0 ? PngLevel::Default : PngLevel::Fast;
    const int threads = static_cast<int>(state.range(1));
    PngFormat format;
    format.width = kWidth;
    format.height = kRows;
    format.colour = PngColour::Rgb;
    std::size_t compressed = 0;
    for (auto _ : state) {
        NullSink sink;
        PngRowSink png(sink, level, threads);
        if (!png.Begin(format)) state.SkipWithError("begin failed");
        for (std::size_t y = 0; y < kRows; ++y) {
            std::uint8_t* row = png.Row();
            std::memcpy(row, rows.data() + (y % 256) * kWidth * 3, kWidth * 3);
            png.Put();
        }
        if (!png.Finish()) state.SkipWithError("finish failed");
        compressed = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * 3 * kRows));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(kWidth * 3 * kRows);
}
BENCHMARK(PngWrite)
    ->Name("PngWrite/4096x1024/level/threads")
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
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

}  // namespace
