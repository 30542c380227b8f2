// Reading and writing BMP files of 8000 x 6000 pixels (144 MB at 24 bits).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_support.h"

namespace {

void LoadBmp(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string path = bench::LargeFile(bits);
    DibImage image;  // one store: after the first load its buffers are reused
    image.LoadBmp(path);
    for (auto _ : state) {
        if (image.LoadBmp(path) != 1) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(LoadBmp)->Name("LoadBmp/8000x6000/bits")->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);

void SaveBmp(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    DibImage image;
    image.Resize(bench::kLargeWidth, bench::kLargeHeight, bits);
    bench::FillPattern(image);
    const std::string path = bench::ScratchFolder() + "/saved.bmp";
    for (auto _ : state) {
        if (image.SaveBmp(path) != 1) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(SaveBmp)->Name("SaveBmp/8000x6000/bits")->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
