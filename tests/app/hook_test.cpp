// The hook on pnDraw: the panel paints its background, then DrawImage draws
// the image and writes the status line, once for every paint; drawing outside
// a paint reaches the screen at once; the surface follows scrolling; nothing
// reaches DrawImage after FormDestroy.
#include <QScrollBar>
#include <QTest>
#include <cstdlib>

#include "AppTestSupport.h"

namespace {

constexpr unsigned kMaroon = 0x800000;

QString Status(const TFrmMain& form) {
    return form.Label2->text();
}

using HookTest = FormTest;

TEST_F(HookTest, FirstPaintWritesTheInitialStatus) {
    EXPECT_EQ(paintCount, 1);
    EXPECT_EQ(Status(Form()), QStringLiteral("DP_CNT=1 Line=1200 Pixel=0 B=24 W=1600 H=1200 Ret=1200"));
    EXPECT_EQ(Form().pnDraw->size(), QSize(1600, 1200));
}

TEST_F(HookTest, EveryPaintRunsDrawImageOnceOverTheBackground) {
    FillStoreWithPattern(Form().Image());
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;

    Form().pnDraw->repaint();
    EXPECT_EQ(paintCount - before, hook.Paints());
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {5, 7}), PatternRgb(5, 7));

    Form().pnDraw->update(QRect(40, 40, 10, 10));
    SettleEvents();
    Form().sbDraw->verticalScrollBar()->setValue(100);
    SettleEvents();
    EXPECT_GE(hook.Paints(), 3);
    EXPECT_EQ(paintCount - before, hook.Paints()) << "one DrawImage per paint";
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {600, 700}), PatternRgb(600, 700));
    EXPECT_TRUE(Status(Form()).startsWith(QStringLiteral("DP_CNT=%1 ").arg(paintCount)));
}

TEST_F(HookTest, PaintWithNothingToDrawShowsTheBackgroundAndRetMinusOne) {
    FillStoreWithPattern(Form().Image());
    Form().pnDraw->repaint();
    const std::int32_t line = lastDrawResult;
    const std::int32_t pixel = lastPixelSum;

    Form().Image().ReleaseBuffers();
    Form().pnDraw->repaint();
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {5, 7}), kMaroon) << "the panel paints its background first";
    EXPECT_EQ(Status(Form()), QStringLiteral("DP_CNT=%1 Line=%2 Pixel=%3 B=24 W=1600 H=1200 Ret=-1")
                                  .arg(paintCount)
                                  .arg(line)
                                  .arg(pixel));
}

TEST_F(HookTest, DrawingOutsideAPaintReachesTheScreenAtOnce) {
    FillStoreWithPattern(Form().Image());
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;

    Form().DrawImage();  // as the Load and Random commands do; no events run
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {300, 200}), PatternRgb(300, 200));
    EXPECT_EQ(paintCount, before + 1);
    SettleEvents();
    EXPECT_EQ(hook.Paints(), 0) << "no WM_PAINT through the hook for a command's drawing";
    EXPECT_EQ(paintCount, before + 1);
}

TEST_F(HookTest, RandomOnAnImageOfTheSameSizeAddsExactlyOne) {
    std::srand(1);
    Click(Form().btRandom);
    SettleEvents();
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;

    std::srand(1);  // the same digit again: same file, same size
    Click(Form().btRandom);
    SettleEvents();
    EXPECT_EQ(paintCount, before + 1);
    EXPECT_EQ(hook.Paints(), 0);
}

TEST_F(HookTest, SurfaceCoversTheVisiblePartAndFollowsScrolling) {
    FillStoreWithPattern(Form().Image());
    Form().DrawImage();
    const QSize view = Form().sbDraw->viewport()->size();
    ASSERT_LT(view.width(), 1600);
    ASSERT_LT(view.height(), 1200);
    EXPECT_EQ(Form().pnDraw->SurfaceRect(), QRect(QPoint(0, 0), view));

    Form().sbDraw->horizontalScrollBar()->setValue(300);
    Form().sbDraw->verticalScrollBar()->setValue(200);
    SettleEvents();
    EXPECT_EQ(Form().pnDraw->SurfaceRect(), QRect(QPoint(300, 200), view));
    const QPoint corners[] = {{300, 200}, {300 + view.width() - 1, 200 + view.height() - 1}, {700, 500}};
    for (const QPoint at : corners) {
        EXPECT_EQ(ScreenRgb(Form().pnDraw, at), PatternRgb(at.x(), at.y())) << at.x() << "," << at.y();
    }
}

// Qt caps a widget at 16,777,215 pixels; an image wider or taller than that
// is still shown at its own size, and scrolling reaches its last column or
// row. (The tall image, 1 pixel wide, also has rows that need padding.)
TEST_F(HookTest, ImageBeyondTheWidgetLimitIsShownOneToOne) {
    constexpr int kLength = 20'000'000;
    for (const bool tall : {false, true}) {
        SCOPED_TRACE(tall ? "1 x 20000000" : "20000000 x 1");
        DibImage& image = Form().Image();
        ASSERT_TRUE(tall ? image.Resize(1, kLength, 8) : image.Resize(kLength, 1, 8));
        // Grey levels that name their place in the first and the last 300
        // pixels along the long side; the untouched pixels between stay 0.
        // Rows are stored bottom-up.
        auto gray = image.GrayBits();
        const auto at = [&](int i) -> std::uint8_t& {
            return gray[static_cast<std::size_t>(tall ? kLength - 1 - i : i)];
        };
        for (int i = 0; i < 300; ++i) {
            at(i) = static_cast<std::uint8_t>(i % 256);
            at(kLength - 300 + i) = static_cast<std::uint8_t>((i * 7 + 3) % 256);
        }
        const auto grayRgb = [](int level) { return 0x010101u * static_cast<unsigned>(level); };
        const auto screenAt = [&](int i) {
            return ScreenRgb(Form().pnDraw, tall ? QPoint(0, i) : QPoint(i, 0));
        };
        Form().DrawImage();
        SettleEvents();
        const QString sizes = tall ? QStringLiteral(" B=8 W=1 H=20000000 Ret=20000000")
                                   : QStringLiteral(" B=8 W=20000000 H=1 Ret=1");
        EXPECT_TRUE(Status(Form()).endsWith(sizes)) << Status(Form()).toStdString();

        for (int i : {0, 200, 239, 240, 299}) EXPECT_EQ(screenAt(i), grayRgb(i % 256)) << "pixel " << i;

        QScrollBar* bar = tall ? Form().sbDraw->verticalScrollBar() : Form().sbDraw->horizontalScrollBar();
        bar->setValue(bar->maximum());
        SettleEvents();
        const QSize view = Form().sbDraw->viewport()->size();
        const int last = bar->value() + (tall ? view.height() : view.width()) - 1;  // last visible in the widget
        const QRect surface = Form().pnDraw->SurfaceRect();
        EXPECT_EQ(tall ? surface.bottom() : surface.right(), kLength - 1);
        for (int back = 0; back < 300; back += 37) {
            const int i = 299 - back;  // pixel kLength - 300 + i
            EXPECT_EQ(screenAt(last - back), grayRgb((i * 7 + 3) % 256)) << back << " before the last";
        }
        bar->setValue(0);
        SettleEvents();
    }
}

TEST_F(HookTest, NothingReachesDrawImageAfterFormDestroy) {
    Form().FormDestroy();
    const std::int32_t before = paintCount;
    const QString status = Status(Form());
    Form().pnDraw->repaint();
    Form().sbDraw->verticalScrollBar()->setValue(50);
    SettleEvents();
    EXPECT_EQ(paintCount, before);
    EXPECT_EQ(Status(Form()), status);
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {60, 70}), kMaroon) << "the panel's own paint still runs";
}

TEST(StatusTextTest, JoinsTheSevenNumbersAsSignedDecimals) {
    struct Case {
        std::int32_t values[7];
        const char* text;
    } const cases[] = {
        {{1, 1200, 0, 24, 1600, 1200, 1200}, "DP_CNT=1 Line=1200 Pixel=0 B=24 W=1600 H=1200 Ret=1200"},
        {{7, 0, -2147483647 - 1, 8, 0, 0, -1}, "DP_CNT=7 Line=0 Pixel=-2147483648 B=8 W=0 H=0 Ret=-1"},
        {{2147483647, 5, 10, 24, 3, 5, 5}, "DP_CNT=2147483647 Line=5 Pixel=10 B=24 W=3 H=5 Ret=5"},
    };
    for (const Case& c : cases) {
        const auto& v = c.values;
        EXPECT_EQ(StatusText(v[0], v[1], v[2], v[3], v[4], v[5], v[6]), c.text);
    }
}

}  // namespace
