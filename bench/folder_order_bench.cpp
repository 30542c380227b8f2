// The page keys' cost in a large folder: every press lists the folder's BMP
// files and sorts them in a file manager's order (NaturalLess).
//
//   FolderOrder/sort/<n>   sorting n names like a camera's and a scanner's
//                          ("IMG_0042.bmp", "scan 7 (12).bmp"), shuffled
#if DIBBENCH_HAVE_APP

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <random>

#include "ViewSteps.h"

namespace {

QStringList Names(int count) {
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names << (i % 2 == 0 ? QStringLiteral("IMG_%1.bmp").arg(i, 4, 10, QLatin1Char('0'))
                             : QStringLiteral("scan %1 (%2).BMP").arg(i % 97).arg(i));
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(26));
    return names;
}

void FolderOrderSort(benchmark::State& state) {
    const QStringList shuffled = Names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QStringList names = shuffled;
        std::sort(names.begin(), names.end(), NaturalLess);
        benchmark::DoNotOptimize(names.constData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FolderOrderSort)->Name("FolderOrder/sort")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // DIBBENCH_HAVE_APP
