// Timings of the pixel sum and of drawing the store into a window-sized
// surface, beside a memcpy of the same bytes for scale.
//
//   PixelSum/<kernel>/144000000   sum of a 144 MB buffer with each kernel
//   PixelSum/active/400000000     the sum of the 20000 x 20000 8-bit image
//   Draw/color1600x1200           the default 24-bit image, own size, into a
//                                 1305 x 819 surface, sum included
//   Draw/color1600x1200_stretched the same image stretched to the surface
//   Draw/color1601x1200           an odd width: the visible rows go through a
//                                 padded copy
//   Draw/gray20000x20000          a 20000 x 20000 8-bit image into the surface
//   Draw/read8000x6000            a 144 MB 24-bit image read from a file, as
//                                 the window holds one, drawn again at its own
//                                 size (a repaint), and stretched to the
//                                 surface (_fitted): its pixel sum is kept
//                                 from the drawing before
//
// Compare with Memcpy/bytes (baseline_bench.cpp), measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bench_support.h"
#include "pixels/Buffer.h"
#include "store/DibImage.h"
#include "DeviceContext.h"
#include "pixels/PixelSum.h"

namespace {

constexpr int kSurfaceWidth = 1305;
constexpr int kSurfaceHeight = 819;

void FillPattern(std::uint8_t* data, std::size_t size) {
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

// Allocated as the store allocates its buffers, so that sums of the same size
// compare fairly with the sum inside Draw.
const Buffer& PatternBytes(std::size_t size) {
    static Buffer bytes;
    if (bytes.Size() != size) {
        bytes = Buffer(size);
        FillPattern(bytes.Data(), bytes.Size());
    }
    return bytes;
}

void BM_PixelSum(benchmark::State& state, Kernel kernel) {
    if (!KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const auto& bytes = PatternBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(SumBytesWith(kernel, bytes.Data(), bytes.Size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A window whose surface is the size of the main window's visible drawing
// area, with one device context, as the application holds them.
struct Target {
    WindowObject window;
    HDC dc = nullptr;
    Target() {
        window.Surface().Reset(kSurfaceWidth, kSurfaceHeight, 0, 0);
        window.Surface().Fill(0);
        dc = GetDC(&window);
    }
    ~Target() { ReleaseDC(&window, dc); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
};

void BM_Draw(benchmark::State& state, int width, int height, int bitCount, bool stretched) {
    auto image = std::make_unique<DibImage>();
    if (!image->Resize(width, height, bitCount)) {
        state.SkipWithError("cannot size the image");
        return;
    }
    auto bits = bitCount == 8 ? image->GrayBits() : image->ColorBits();
    FillPattern(bits.data(), bits.size());
    if (bitCount == 24) {
        // Touch the grey buffer too, as a loaded image has it filled.
        FillPattern(image->GrayBits().data(), image->GrayBits().size());
    }
    Target target;
    const int destWidth = stretched ? kSurfaceWidth : width;
    const int destHeight = stretched ? kSurfaceHeight : height;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image->Draw(target.dc, 0, 0, destWidth, destHeight));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bits.size()));
}

void BM_DrawRead(benchmark::State& state, bool fitted) {
    DibImage image;
    if (image.LoadBmp(bench::LargeFile(24)) != 1) {
        state.SkipWithError("cannot read the image");
        return;
    }
    Target target;
    const int destWidth = fitted ? kSurfaceWidth : image.GetWidth();
    const int destHeight = fitted ? kSurfaceHeight : image.GetHeight();
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.Draw(target.dc, 0, 0, destWidth, destHeight));
        benchmark::ClobberMemory();
    }
}

const bool kRegistered = [] {
    for (const Kernel kernel : kSumKernels) {
        benchmark::RegisterBenchmark((std::string("PixelSum/") + KernelName(kernel)).c_str(), BM_PixelSum, kernel)
            ->Arg(144'000'000);
    }
    benchmark::RegisterBenchmark("PixelSum/active", BM_PixelSum, WidestAvailable(kSumKernels))
        ->Arg(144'000'000)
        ->Arg(5'760'000)
        ->Arg(400'000'000);
    benchmark::RegisterBenchmark("Draw/color1600x1200", BM_Draw, 1600, 1200, 24, false);
    benchmark::RegisterBenchmark("Draw/color1600x1200_stretched", BM_Draw, 1600, 1200, 24, true);
    benchmark::RegisterBenchmark("Draw/color1601x1200", BM_Draw, 1601, 1200, 24, false);
    benchmark::RegisterBenchmark("Draw/gray20000x20000", BM_Draw, 20000, 20000, 8, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Draw/read8000x6000", BM_DrawRead, false);
    benchmark::RegisterBenchmark("Draw/read8000x6000_fitted", BM_DrawRead, true);
    return true;
}();

}  // namespace
