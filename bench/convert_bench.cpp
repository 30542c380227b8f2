// Timings of the pixel conversions of a 24-bit image: the split into grey and
// colour planes that every 24-bit load does, and the grey image alone that
// the converter's grey output takes, and the turn to red-first order of its
// PNG output, each with every kernel it has.
//
//   Split/<kernel>/4000000     4 million pixels into the four planes
//   Gray/<kernel>/4000000      the same pixels into the grey image only
//   BgrToRgb/<kernel>/4000000  the same pixels red first
//
// A kernel this processor cannot run is reported as skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixels/PixelConvert.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

void BM_Split(benchmark::State& state, Kernel kernel) {
    if (!KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const auto pixels = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> bgr = Pattern(pixels * 3);
    std::vector<std::uint8_t> planes(pixels * 4);
    for (auto _ : state) {
        SplitBgrWith(kernel, bgr.data(), pixels, planes.data(), planes.data() + pixels, planes.data() + 2 * pixels,
                     planes.data() + 3 * pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bgr.size()));
}

void BM_Gray(benchmark::State& state, Kernel kernel) {
    if (!KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const auto pixels = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> bgr = Pattern(pixels * 3);
    std::vector<std::uint8_t> gray(pixels);
    for (auto _ : state) {
        BgrToGrayWith(kernel, bgr.data(), pixels, gray.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bgr.size()));
}

void BM_Swap(benchmark::State& state, Kernel kernel) {
    if (!KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const auto pixels = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> bgr = Pattern(pixels * 3);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (auto _ : state) {
        BgrToRgbWith(kernel, bgr.data(), pixels, rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bgr.size()));
}

const bool kRegistered = [] {
    for (const Kernel kernel : kSplitKernels) {
        benchmark::RegisterBenchmark((std::string("Split/") + KernelName(kernel)).c_str(), BM_Split, kernel)
            ->Arg(4'000'000);
    }
    for (const Kernel kernel : kGrayKernels) {
        benchmark::RegisterBenchmark((std::string("Gray/") + KernelName(kernel)).c_str(), BM_Gray, kernel)
            ->Arg(4'000'000);
    }
    for (const Kernel kernel : kSwapKernels) {
        benchmark::RegisterBenchmark((std::string("BgrToRgb/") + KernelName(kernel)).c_str(), BM_Swap, kernel)
            ->Arg(4'000'000);
    }
    return true;
}();

}  // namespace
