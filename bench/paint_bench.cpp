// Timings of one paint of the main window's drawing surface on Qt's offscreen
// platform: the panel's background, DrawImage (Draw with the pixel sum, the
// status line) and showing the surface.
//
//   Paint/default1600x1200      a full repaint of pnDraw with the initial
//                               24-bit image in the window of its designed
//                               size; counter vs_memcpy = the paint's time
//                               over a memcpy of the image's bytes, both
//                               measured in this benchmark
//   Paint/scroll/<w>/<h>        one scroll step of 64 rows and the paint it
//                               causes, for growing 24-bit images
//   Paint/sum/<w>/<h>           the pixel sum of the same images alone: the
//                               scroll steps minus these stay near the cost
//                               of the visible area
#if DIBBENCH_HAVE_APP

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QThread>
#include <QWindow>
#include <chrono>
#include <cstring>
#include <vector>

#include "FormMain.h"
#include "pixels/PixelSum.h"
#include "bench_support.h"

namespace {

// One application and one shown main window for all paint benchmarks. Both
// live until the process ends and are never destroyed: Qt's own globals are
// gone by the time static destructors would run.
TFrmMain& Window() {
    static TFrmMain* form = nullptr;
    if (form == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" DIBBENCH_SCREEN_CONFIG);
        static int argc = 1;
        static char name[] = "dibbench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        form = new TFrmMain();
        form->show();
        for (int tries = 0; tries < 100 && !form->windowHandle()->isExposed(); ++tries) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        QCoreApplication::processEvents();
    }
    return *form;
}

void SetImage(TFrmMain& form, int width, int height) {
    DibImage& image = form.Image();
    image.Resize(width, height, 24);
    bench::FillPattern(image);
    form.sbDraw->horizontalScrollBar()->setValue(0);
    form.sbDraw->verticalScrollBar()->setValue(0);
    form.DrawImage();
    QCoreApplication::processEvents();
}

// Mean time of one memcpy of `bytes`, timed the way the paints are.
double SecondsOfMemcpy(std::size_t bytes) {
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    constexpr int kRuns = 200;
    std::memcpy(to.data(), from.data(), bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

void PaintDefault(benchmark::State& state) {
    TFrmMain& form = Window();
    SetImage(form, 1600, 1200);
    const double memcpySeconds = SecondsOfMemcpy(std::size_t{1600} * 1200 * 3);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        form.pnDraw->repaint();
    }
    const double perPaint =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["vs_memcpy"] = perPaint / memcpySeconds;
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
}
BENCHMARK(PaintDefault)->Name("Paint/default1600x1200")->Unit(benchmark::kMillisecond);

void PaintScroll(benchmark::State& state) {
    TFrmMain& form = Window();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    SetImage(form, width, height);
    QScrollBar* bar = form.sbDraw->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = value + 64 > bar->maximum() ? 0 : value + 64;
        bar->setValue(value);
        QCoreApplication::processEvents();
    }
    state.counters["image_MB"] = static_cast<double>(width) * height * 3 / 1e6;
}
BENCHMARK(PaintScroll)
    ->Name("Paint/scroll")
    ->Args({1600, 1200})
    ->Args({4000, 3000})
    ->Args({bench::kLargeWidth, bench::kLargeHeight})
    ->Unit(benchmark::kMillisecond);

// One repaint of the 8000 x 6000 image zoomed: fitted into the image area
// (range 0) or at 4x (range 4). Drawing stretches only the visible part; the
// pixel sum over the whole image (Paint/sum) is the rest of a paint's cost.
void PaintZoomed(benchmark::State& state) {
    TFrmMain& form = Window();
    SetImage(form, bench::kLargeWidth, bench::kLargeHeight);
    form.ZoomReset();
    if (state.range(0) == 0) {
        form.ZoomToFit();
    } else {
        for (double zoom = 1; zoom < static_cast<double>(state.range(0)); zoom *= 2) form.ZoomIn();
    }
    QCoreApplication::processEvents();
    for (auto _ : state) {
        form.pnDraw->repaint();
    }
    state.counters["zoom"] = form.Zoom();
    form.ZoomReset();
}
BENCHMARK(PaintZoomed)->Name("Paint/zoomed8000x6000")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void PaintSum(benchmark::State& state) {
    TFrmMain& form = Window();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    SetImage(form, width, height);
    const auto bits = form.Image().ColorBits();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SumBytes(bits));
    }
}
BENCHMARK(PaintSum)
    ->Name("Paint/sum")
    ->Args({1600, 1200})
    ->Args({4000, 3000})
    ->Args({bench::kLargeWidth, bench::kLargeHeight})
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // DIBBENCH_HAVE_APP
