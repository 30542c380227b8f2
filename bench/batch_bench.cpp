// Converting many small files, each worker thread with its own store, as
// dibconv's folder form does: one iteration loads one 640 x 480 24-bit file
// and saves it again. With one store per thread, files of one size reuse the
// store's buffers, so the cost per file is the reading, splitting and writing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr int kFiles = 64;

// The input files, written once.
const std::vector<std::string>& SmallFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> paths;
        DibImage image;
        image.Resize(640, 480, 24);
        bench::FillPattern(image);
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back(bench::ScratchFolder() + "/small" + std::to_string(i) + ".bmp");
            if (!std::filesystem::exists(paths.back())) image.SaveBmp(paths.back());
        }
        return paths;
    }();
    return files;
}

void ConvertSmallFiles(benchmark::State& state) {
    const std::vector<std::string>& files = SmallFiles();
    const std::string output =
        bench::ScratchFolder() + "/small-out" + std::to_string(state.thread_index()) + ".bmp";
    DibImage image;  // this thread's own store
    std::size_t next = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        const std::string& input = files[next++ % files.size()];
        // Each output is a new file, as in a batch: a rename over an existing
        // file would start its writeback at once.
        state.PauseTiming();
        std::filesystem::remove(output);
        state.ResumeTiming();
        if (image.LoadBmp(input) != 1 || image.SaveBmp(output) != 1) state.SkipWithError("conversion failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    std::filesystem::remove(output);
}
BENCHMARK(ConvertSmallFiles)->Name("Convert/640x480/bits:24")->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
