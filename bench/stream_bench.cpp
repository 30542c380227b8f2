// The converter's streaming conversion of an 8000 x 6000 file (144 MB at 24
// bits) into a new file, in bytes of input per second, beside the store's
// way of converting (LoadBmp, then SaveBmp or SaveGrayBmp) for the same file.
// LoadBmp alone (file_bench.cpp) and Memcpy/bytes (baseline_bench.cpp) of the
// same size are the scale and the floor.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "convert/Convert.h"
#include "bench_support.h"

namespace {

void RemoveUntimed(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
}

// range(0): the input's bits; range(1): 1 for --gray.
void StreamConvert(benchmark::State& state) {
    const std::string in = bench::LargeFile(static_cast<int>(state.range(0)));
    const bool gray = state.range(1) != 0;
    const std::string out = bench::ScratchFolder() + "/streamed.bmp";
    StreamBlocks blocks;
    for (auto _ : state) {
        RemoveUntimed(state, out);
        if (!ConvertFile(in, out, ConvertOptions{.gray = gray}, blocks).written) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(in)));
    std::filesystem::remove(out);
}
BENCHMARK(StreamConvert)
    ->Name("StreamConvert/8000x6000/bits/gray")
    ->Args({24, 0})
    ->Args({24, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond);

// What dibconv did before it streamed: a whole store per file.
void StoreConvert(benchmark::State& state) {
    const std::string in = bench::LargeFile(static_cast<int>(state.range(0)));
    const bool gray = state.range(1) != 0;
    const std::string out = bench::ScratchFolder() + "/stored.bmp";
    for (auto _ : state) {
        RemoveUntimed(state, out);
        DibImage image;
        if (image.LoadBmp(in) != 1 || (gray ? image.SaveGrayBmp(out) : image.SaveBmp(out)) != 1) {
            state.SkipWithError("conversion failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(in)));
    std::filesystem::remove(out);
}
BENCHMARK(StoreConvert)
    ->Name("StoreConvert/8000x6000/bits/gray")
    ->Args({24, 0})
    ->Args({24, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
