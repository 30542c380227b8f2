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
//   Paging/keep_fit/1000        Page Down through a folder of 1000 files of
//                               six kinds and sizes (most larger than the
//                               view, so fitted) with keep_fit, every_kind
//                               and quiet_paging on; counters: the most
//                               resident memory over files 1-100, 401-500
//                               and 901-1000 (MB), the growth from the
//                               first hundred to the last, files fitted
#if DIBBENCH_HAVE_APP

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "FormMain.h"
#include "format/BmpHeaders.h"
#include "KindBuilder.h"
#include "TestSupport.h"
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

// The process's resident memory in MB, from /proc/self/statm.
double ResidentMB() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6 : -1;
}

// A folder of `count` BMP files, each a hard link to one of six files of
// other kinds and sizes in turn, so that every load changes the store's
// shape: the folder costs the disk six files.
std::string PagingFolder(int count) {
    const std::string folder = bench::ScratchFolder() + "/paging" + std::to_string(count);
    const std::string last = folder + "/" + std::to_string(count) + ".bmp";
    if (std::filesystem::exists(last)) return folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/kinds");
    std::vector<std::uint32_t> table;
    for (std::uint32_t i = 0; i < 256; ++i) table.push_back(i * 0x3B2A19u & 0xFFFFFF);
    std::vector<std::vector<int>> indices(900, std::vector<int>(1200));
    for (int y = 0; y < 900; ++y) {
        for (int x = 0; x < 1200; ++x) indices[y][x] = (x / 40 + y / 30) % 16;
    }
    const std::vector<Bytes> kinds = {
        BuildBmp({.width = 2400, .height = 1800, .bitCount = 24}),
        BuildBmp({.width = 3000, .height = 2000, .bitCount = 8}),
        BuildKindBmp({.width = 1200, .height = 900, .bitCount = 8, .compression = BI_RLE8, .table = table,
                      .data = EncodeRle(indices, {.rle4 = false})}),
        BuildKindBmp({.width = 1700, .height = 1100, .bitCount = 16,
                      .data = PackPixelRows(std::vector<std::vector<std::uint32_t>>(1100, std::vector<std::uint32_t>(1700, 0x1234)), 16)}),
        BuildBmp({.width = 640, .height = 480, .bitCount = 24}),
        BuildKindBmp({.width = 1200, .height = 900, .bitCount = 4, .table = std::vector<std::uint32_t>(table.begin(), table.begin() + 16),
                      .data = PackIndexRows(indices, 4)}),
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) WriteFileBytes(folder + "/kinds/" + std::to_string(k), kinds[k]);
    for (int i = 1; i <= count; ++i) {
        std::filesystem::create_hard_link(folder + "/kinds/" + std::to_string((i - 1) % kinds.size()),
                                          folder + "/" + std::to_string(i) + ".bmp");
    }
    return folder;
}

void PagingKeepFit(benchmark::State& state) {
    TFrmMain& form = Window();
    const int count = static_cast<int>(state.range(0));
    const std::string folder = PagingFolder(count);
    const ViewPreferences before = form.Preferences();
    ViewPreferences paging = before;
    paging.keepFit = paging.everyKind = paging.quietPaging = true;
    form.SetPreferences(paging);
    form.ZoomToFit();  // no zoom chosen: each file larger than the view opens fitted
    // The resident memory after each file; the largest of each hundred.
    std::vector<double> resident(static_cast<std::size_t>(count));
    double fitted = 0;
    for (auto _ : state) {
        form.OpenFile(QString::fromStdString(folder + "/1.bmp"));
        QCoreApplication::processEvents();
        resident[0] = ResidentMB();
        for (int file = 2; file <= count; ++file) {
            form.OpenNextFile();
            QCoreApplication::processEvents();
            if (form.Zoom() < 1) ++fitted;
            resident[static_cast<std::size_t>(file - 1)] = ResidentMB();
        }
    }
    const auto most = [&resident](int from, int to) {
        return *std::max_element(resident.begin() + from - 1, resident.begin() + to);
    };
    for (int hundred = 100; hundred <= count; hundred += 100) {
        if (hundred == 100 || hundred == count / 2 || hundred == count) {
            state.counters["rss" + std::to_string(hundred) + "_MB"] = most(hundred - 99, hundred);
        }
    }
    state.counters["growth_MB"] = most(count - 99, count) - most(1, 100);
    state.counters["fitted"] = fitted / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
    form.SetPreferences(before);
    form.ZoomReset();
}
BENCHMARK(PagingKeepFit)->Name("Paging/keep_fit")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // DIBBENCH_HAVE_APP
