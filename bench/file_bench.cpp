// Reading and writing BMP files of 8000 x 6000 pixels (144 MB at 24 bits),
// and what replacing an existing file costs over creating a new one.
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

// A 24-bit save of range(0) x range(1) pixels over an existing file
// (written beside it, flushed, renamed, folder flushed) or to a name that
// does not exist yet (nothing flushed). Removing the file between creating
// saves is not timed.
void SaveBmpReplaceOrCreate(benchmark::State& state, bool replace) {
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    DibImage image;
    image.Resize(width, height, 24);
    bench::FillPattern(image);
    const std::string path = bench::ScratchFolder() + (replace ? "/replaced.bmp" : "/created.bmp");
    std::filesystem::remove(path);
    if (replace) image.SaveBmp(path);
    for (auto _ : state) {
        if (!replace) {
            state.PauseTiming();
            std::filesystem::remove(path);
            state.ResumeTiming();
        }
        if (image.SaveBmp(path) != 1) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(SaveBmpReplaceOrCreate, replace, true)
    ->Name("SaveBmp/replace/24bit")
    ->Args({bench::kLargeWidth, bench::kLargeHeight})
    ->Args({64, 64})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveBmpReplaceOrCreate, create, false)
    ->Name("SaveBmp/create/24bit")
    ->Args({bench::kLargeWidth, bench::kLargeHeight})
    ->Args({64, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace
