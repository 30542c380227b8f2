#include "ViewSteps.h"

#include <algorithm>
#include <cmath>

namespace {
// Power-of-two steps computed through logarithms: a zoom a hair off a step
// (from rounding) still counts as that step.
constexpr double kStepTolerance = 1e-9;

// The digit run of `s` that starts at `from`: where it ends, and where its
// significant digits start (after its leading zeros).
struct DigitRun {
    qsizetype end;
    qsizetype significant;
};

DigitRun DigitRunAt(const QString& s, qsizetype from) {
    qsizetype end = from;
    while (end < s.size() && s[end].isDigit()) ++end;
    qsizetype significant = from;
    while (significant + 1 < end && s[significant] == QLatin1Char('0')) ++significant;
    return {end, significant};
}

// Compares the numbers of two digit runs: by their count of significant
// digits, then digit by digit.
int CompareNumbers(const QString& a, DigitRun ra, const QString& b, DigitRun rb) {
    const qsizetype lengthA = ra.end - ra.significant;
    const qsizetype lengthB = rb.end - rb.significant;
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    for (qsizetype i = 0; i < lengthA; ++i) {
        const QChar da = a[ra.significant + i];
        const QChar db = b[rb.significant + i];
        if (da != db) return da.digitValue() < db.digitValue() ? -1 : 1;
    }
    return 0;
}
}  // namespace

double ZoomStepIn(double zoom, double greatest) {
    return std::min(greatest, std::exp2(std::floor(std::log2(zoom) + kStepTolerance) + 1));
}

double ZoomStepOut(double zoom, double least) {
    return std::max(least, std::exp2(std::ceil(std::log2(zoom) - kStepTolerance) - 1));
}

int AnchoredScroll(int scroll, int anchor, int oldExtent, int newExtent) {
    if (oldExtent <= 0) return 0;
    const double fraction = (static_cast<double>(scroll) + anchor) / oldExtent;
    return static_cast<int>(std::lround(fraction * newExtent - anchor));
}

bool NaturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    // Which name has more leading zeros in the first digit runs of equal
    // value that differ in them: the tie-break after the natural order.
    int zeros = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const DigitRun ra = DigitRunAt(a, i);
            const DigitRun rb = DigitRunAt(b, j);
            if (const int order = CompareNumbers(a, ra, b, rb); order != 0) return order < 0;
            if (zeros == 0 && ra.significant - i != rb.significant - j) {
                zeros = ra.significant - i < rb.significant - j ? -1 : 1;
            }
            i = ra.end;
            j = rb.end;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    if (zeros != 0) return zeros < 0;
    return a < b;
}

std::optional<qsizetype> NeighbourIndex(const QStringList& names, const QString& current, int step) {
    const auto at = std::lower_bound(names.begin(), names.end(), current, NaturalLess);
    const bool present = at != names.end() && *at == current;
    qsizetype index = at - names.begin();
    if (step > 0) {
        index += present ? step : step - 1;
    } else {
        index += step;
    }
    if (index < 0 || index >= names.size()) return std::nullopt;
    return index;
}
