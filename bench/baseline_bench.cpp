// Baselines the other benchmarks are compared with, measured in the same run:
// memcpy of a buffer and one fwrite of the same bytes to the scratch folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"

namespace {

void Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Memcpy)->Name("Memcpy/bytes")->Arg(1600 * 1200 * 3)->Arg(bench::kLargeBytes)->Unit(benchmark::kMillisecond);

void Fwrite(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(bytes, 7);
    const std::string path = bench::ScratchFolder() + "/fwrite.bin";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the scratch file");
            break;
        }
        std::fwrite(data.data(), 1, bytes, f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Fwrite)->Name("Fwrite/bytes")->Arg(bench::kLargeBytes)->Unit(benchmark::kMillisecond);

}  // namespace
