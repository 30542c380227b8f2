// The arithmetic behind the zoom, the page keys and the title, on its own.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <random>

#include "ViewSteps.h"
#include "WindowTitle.h"

namespace {

// Checks the pure functions behind the view against tables of inputs and results worked out by
// hand, with no window open. The tests share no state. Each loops over its own cases and prints
// the input or the case's name on a failure. The order of file names gets a further check from
// shuffled lists, and the title test builds its input through a small helper.
TEST(ViewStepsTest, ZoomStepsGoByPowersOfTwoFromAnyZoom) {
    const struct {
        double zoom;
        double in;
        double out;
    } cases[] = {
        {1, 2, 0.5},
        {2, 4, 1},
        {0.5, 1, 0.25},
        {0.37, 0.5, 0.25},      // a fitted zoom goes to the next step either way
        {1.5, 2, 1},
        {1 + 1e-12, 2, 0.5},    // a hair off a step counts as the step
        {32, 32, 16},           // the greatest
        {1.0 / 16, 0.125, 1.0 / 16},  // the least
    };
    for (const auto& c : cases) {
        // The limits are passed in by the caller: 32 going in and 1/16 going out. From 0.37 the
        // powers of two on either side are 0.5 and 0.25. For 1 + 1e-12, rounding down to a power
        // of two would give 1 as the step out, so the 0.5 expected here proves the tolerance.
        EXPECT_DOUBLE_EQ(ZoomStepIn(c.zoom, 32), c.in) << c.zoom;
        EXPECT_DOUBLE_EQ(ZoomStepOut(c.zoom, 1.0 / 16), c.out) << c.zoom;
    }
}

TEST(ViewStepsTest, AnchoredScrollKeepsThePointUnderTheAnchor) {
    const struct {
        const char* name;
        int scroll, anchor, oldExtent, newExtent;
        int expected;
    } cases[] = {
        // Image point 600 of 1600 at 400 in the view; twice the size puts it
        // at 1200, so the view scrolls to 800.
        {"in, about a point", 200, 400, 1600, 3200, 800},
        {"out, about a point", 800, 400, 3200, 1600, 200},
        {"in, from the top-left", 0, 0, 1600, 3200, 0},
        {"in, at the centre of a view on the left edge", 0, 652, 1600, 3200, 652},
        {"out past the start: negative, the scroll bar clamps it", 0, 400, 1600, 800, -200},
        {"a fitted step", 100, 300, 1000, 1500, 300},
        {"nothing shown before", 50, 10, 0, 800, 0},
    };
    for (const auto& c : cases) {
        // Expected values follow (scroll + anchor) * newExtent / oldExtent - anchor. The fitted
        // step gives (100 + 300) * 1500 / 1000 - 300 = 300. An old extent of 0 leaves nothing to
        // divide by, and the answer is 0.
        EXPECT_EQ(AnchoredScroll(c.scroll, c.anchor, c.oldExtent, c.newExtent), c.expected) << c.name;
    }
}

// Digit runs compare by value and letters without regard to case, so a01 comes before A2 and A2
// before a10. Ties still need a fixed order: 1 before 01, Apple before apple. The two long x names
// hold numbers too large for 64 bits, so a comparison through an integer type would fail here.
TEST(ViewStepsTest, NamesSortAsAFileManagerShowsThem) {
    // The order a user expects, written out by hand.
    const QStringList expected{
        QStringLiteral(".hidden.bmp"), QStringLiteral("0.bmp"),     QStringLiteral("1.bmp"),
        QStringLiteral("01.bmp"),      QStringLiteral("2.bmp"),     QStringLiteral("10.bmp"),
        QStringLiteral("a.bmp"),       QStringLiteral("a01.bmp"),   QStringLiteral("A2.bmp"),
        QStringLiteral("a10.bmp"),     QStringLiteral("Apple.bmp"), QStringLiteral("apple.bmp"),
        QStringLiteral("img2.bmp"),    QStringLiteral("img10.bmp"), QStringLiteral("img10a.bmp"),
        QStringLiteral("IMG11.BMP"),   QStringLiteral("img100.bmp"), QStringLiteral("scan 2 (1).bmp"),
        QStringLiteral("scan 2 (10).bmp"), QStringLiteral("scan 10.bmp"), QStringLiteral("x99999999999999999999.bmp"),
        QStringLiteral("x100000000000000000000.bmp"), QStringLiteral("Z_last.bmp"), QStringLiteral("ä.bmp"),
    };
    QStringList shuffled = expected;
    // The fixed seed repeats the same shuffles on each run, so a failing round can be reproduced.
    std::mt19937 random(26);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        // std::sort needs a strict weak order and does not keep equal elements in place. Two names
        // that compared as equal could therefore come out either way round.
        std::sort(shuffled.begin(), shuffled.end(), NaturalLess);
        ASSERT_EQ(shuffled, expected) << "round " << round;
    }
    // A strict order: nothing is before itself, and of two different names
    // exactly one comes first.
    for (const QString& a : expected) {
        EXPECT_FALSE(NaturalLess(a, a)) << a.toStdString();
        for (const QString& b : expected) {
            // This comparison is case-sensitive, so Apple.bmp and apple.bmp count as two names and
            // must be ordered.
            if (a != b) {
                EXPECT_NE(NaturalLess(a, b), NaturalLess(b, a)) << a.toStdString() << " " << b.toStdString();
            }
        }
    }
}

TEST(ViewStepsTest, TheNeighbourOfANameOrOfWhereItWouldStand) {
    // The list is already in natural order, which the lookup of an absent name relies on: img5
    // would stand between index 1 and index 2, so a step forward gives 2 and a step back gives 1.
    const QStringList names{QStringLiteral("a.bmp"), QStringLiteral("img2.bmp"), QStringLiteral("img10.bmp")};
    const struct {
        const char* current;
        int step;
        std::optional<qsizetype> expected;
    } cases[] = {
        {"a.bmp", 1, 1},          {"img2.bmp", 1, 2},  {"img10.bmp", 1, std::nullopt},
        {"img10.bmp", -1, 1},     {"a.bmp", -1, std::nullopt},
        {"img5.bmp", 1, 2},       {"img5.bmp", -1, 1},  // gone: from where it stood
        {"0.bmp", -1, std::nullopt}, {"0.bmp", 1, 0},   // before every name
        {"z.bmp", 1, std::nullopt},  {"z.bmp", -1, 2},  // after every name
    };
    for (const auto& c : cases) {
        // Past either end the result is nullopt; the walk does not wrap round.
        EXPECT_EQ(NeighbourIndex(names, QLatin1String(c.current), c.step), c.expected) << c.current << " " << c.step;
    }
    EXPECT_EQ(NeighbourIndex({}, QStringLiteral("a.bmp"), 1), std::nullopt);
}

TitleParts Parts(const char* file, qsizetype place, qsizetype count, double zoom, const char* note) {
    // Filled by position, so the order must match the members of TitleParts. The last member stays
    // empty in these cases.
    return {QString::fromUtf8(file), place, count, zoom, QString::fromUtf8(note), {}};
}

TEST(WindowTitleTest, TheTitleNamesTheFileItsPlaceTheZoomAndTheNote) {
    const struct {
        TitleParts parts;
        const char* expected;
    } cases[] = {
        {TitleParts{}, "FrmMain"},
        {Parts("cat.bmp", 4, 20, 1, ""), "cat.bmp (4/20) - FrmMain"},
        {Parts("cat.bmp", 4, 20, 2, ""), "cat.bmp (4/20, 200%) - FrmMain"},
        {Parts("cat.bmp", 0, 0, 0.0625, ""), "cat.bmp (6.25%) - FrmMain"},
        {Parts("cat.bmp", 0, 0, 0.5, ""), "cat.bmp (50%) - FrmMain"},
        {Parts("cat.bmp", 0, 0, 0.3745, ""), "cat.bmp (37.45%) - FrmMain"},
        {Parts("cat.bmp", 0, 0, 1.5055, ""), "cat.bmp (151%) - FrmMain"},
        {Parts("cat", 0, 3, 1, ""), "cat - FrmMain"},  // not among the folder's BMP files
        {Parts("cat.bmp", 1, 1, 1, "saved"), "cat.bmp (1/1) - saved - FrmMain"},
        {Parts("", 0, 0, 1, "no file has been opened yet"), "no file has been opened yet - FrmMain"},
        {Parts("two\nlines.bmp", 0, 0, 1, ""), "two\\nlines.bmp - FrmMain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowTitle(c.parts).toStdString(), c.expected);
    }
}

}  // namespace
