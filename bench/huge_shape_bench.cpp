// Files of a kilobyte or two that declare huge images, one benchmark per
// shape (tests/support/HugeShapes.h):
//
//   HugeShape/<shape>   per iteration: LoadBmp of the file into a fresh
//                       store (as many times as the shape says), then one Draw at the image's own size into a
//                       1305 x 819 surface (the main window's visible area).
//                       Counters: load_ms and draw_ms, the two times;
//                       sum_ms, the pixel sum alone over the written part of
//                       the drawn buffer of a store freshly loaded again (the
//                       part of a draw that grows with the file); added_MB,
//                       the resident memory the load and draw added at their
//                       peak, read from /proc/self/status.
//
// A draw should take no longer than sum_ms plus twice Draw/color1600x1200
// (draw_bench.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "DeviceContext.h"
#include "store/DibImage.h"
#include "HugeShapes.h"
#include "Process.h"
#include "pixels/PixelSum.h"
#include "bench_support.h"

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_HugeShape(benchmark::State& state, HugeShape shape) {
    const std::string path = bench::ScratchFolder() + "/huge_" + shape.name + ".bmp";
    WriteHugeShapeFile(path, shape);
    WindowObject window;
    window.Surface().Reset(1305, 819, 0, 0);
    HDC dc = GetDC(&window);

    double loadMs = 0, drawMs = 0, sumMs = 0, addedMb = 0;
    for (auto _ : state) {
        auto image = std::make_unique<DibImage>();
        const bool peakReset = ResetPeakResident();
        const long before = ProcStatusKb("VmRSS");

        auto start = std::chrono::steady_clock::now();
        int loaded = 0;
        for (int load = 0; load < shape.loads; ++load) loaded = image->LoadBmp(path);
        const double load = MillisecondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(image->Draw(dc, 0, 0, image->GetWidth(), image->GetHeight()));
        const double draw = MillisecondsSince(start);
        const long added = (peakReset ? ProcStatusKb("VmHWM") : ProcStatusKb("VmRSS")) - before;

        // The sum alone, over a store as fresh as the one just drawn: the
        // first pass over a buffer also maps its pages.
        image = std::make_unique<DibImage>();
        image->LoadBmp(path);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SumBytes(image->WrittenDrawnBits()));
        const double sum = MillisecondsSince(start);

        if (loaded != 1) {
            state.SkipWithError("the file did not load");
            break;
        }
        state.SetIterationTime((load + draw) / 1000.0);
        loadMs += load;
        drawMs += draw;
        sumMs += sum;
        addedMb = std::max(addedMb, static_cast<double>(added) / 1024.0);
    }
    ReleaseDC(&window, dc);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["load_ms"] = loadMs / n;
    state.counters["draw_ms"] = drawMs / n;
    state.counters["sum_ms"] = sumMs / n;
    state.counters["added_MB"] = addedMb;
}

const bool kRegistered = [] {
    for (const HugeShape& shape : kHugeShapes) {
        // Few iterations: each one loads a fresh store.
        benchmark::RegisterBenchmark((std::string("HugeShape/") + shape.name).c_str(), BM_HugeShape, shape)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
