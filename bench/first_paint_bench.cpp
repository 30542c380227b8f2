// Load to first paint: what the window does between the user naming a file
// and the picture being on its drawing surface, without the window itself.
// Each run takes a fresh store (so its buffers are new and their pages are
// faulted in, as in a program just started), reads the file (warm in the
// page cache) and draws it once into a surface of the main window's visible
// drawing area, pixel sum included.
//
//   LoadToFirstPaint/<w>x<h>/bits:<8|24>   1600 x 1200 and 8000 x 6000
//
// The store is destroyed outside the timed part.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DeviceContext.h"
#include "store/DibImage.h"
#include "bench_support.h"

namespace {

constexpr int kSurfaceWidth = 1305;
constexpr int kSurfaceHeight = 819;

// The path of a `width` x `height` BMP file of `bitCount` bits, written once.
std::string PatternFile(int width, int height, int bitCount) {
    if (width == bench::kLargeWidth && height == bench::kLargeHeight) return bench::LargeFile(bitCount);
    const std::string path = bench::ScratchFolder() + "/pattern" + std::to_string(width) + "x" +
                             std::to_string(height) + "_" + std::to_string(bitCount) + ".bmp";
    DibImage image;
    image.Resize(width, height, bitCount);
    bench::FillPattern(image);
    image.SaveBmp(path);
    return path;
}

void LoadToFirstPaint(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const auto bits = static_cast<int>(state.range(2));
    const std::string path = PatternFile(width, height, bits);
    WindowObject window;
    window.Surface().Reset(kSurfaceWidth, kSurfaceHeight, 0, 0);
    window.Surface().Fill(0);
    HDC dc = GetDC(&window);
    for (auto _ : state) {
        auto image = std::make_unique<DibImage>();
        if (!image->ReadBmp(path).Loaded()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(image->Draw(dc, 0, 0, width, height));
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
    ReleaseDC(&window, dc);
    state.counters["image_MB"] = static_cast<double>(width) * height * bits / 8 / 1e6;
}
BENCHMARK(LoadToFirstPaint)
    ->Name("LoadToFirstPaint")
    ->ArgNames({"w", "h", "bits"})
    ->Args({1600, 1200, 24})
    ->Args({1600, 1200, 8})
    ->Args({bench::kLargeWidth, bench::kLargeHeight, 24})
    ->Args({bench::kLargeWidth, bench::kLargeHeight, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace
