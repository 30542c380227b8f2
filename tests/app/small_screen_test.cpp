// On a screen smaller than the window, the window fits the screen and its
// contents scroll so that every control can be reached, the layout keeping
// its coordinates. The status text fits whole in its strip. ctest runs these
// tests again on laptop-sized screens at scale factors 1, 1.5 and 2.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "AppTestSupport.h"

namespace {

constexpr QSize kDesignedOuterSize{1358, 904};

using SmallScreenTest = FormTest;

TEST_F(SmallScreenTest, EveryControlCanBeScrolledIntoViewOnTheScreen) {
    QRect area = Form().screen()->availableGeometry();
    if (area.width() >= kDesignedOuterSize.width() && area.height() >= kDesignedOuterSize.height()) {
        // A desktop screen holds the whole window; try the window on a
        // laptop-sized part of it instead.
        area = QRect(area.topLeft(), QSize(1024, 768));
        Form().FitInto(area);
        SettleEvents();
    }
    EXPECT_TRUE(area.contains(Form().frameGeometry())) << "the window lies on the screen";

    QScrollArea* scroller = Form().ContentScroller();
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->verticalScrollBar()->isVisible(), Form().height() < 840);
    EXPECT_EQ(scroller->horizontalScrollBar()->isVisible(), Form().width() < 1305);

    QWidget* const controls[] = {Form().btLoad, Form().btSave, Form().btRandom,
                                 Form().Button1, Form().Label1, Form().Label2};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        scroller->ensureWidgetVisible(control, 0, 0);
        SettleEvents();
        // The part of the control its strip shows (SaveInfo is taller than the strip).
        const QRect shown = QRect(QPoint(0, 0), control->size())
                                .intersected(QRect(-control->pos(), Form().pnSub->size()));
        const QRect inView(control->mapTo(scroller->viewport(), shown.topLeft()), shown.size());
        EXPECT_TRUE(scroller->viewport()->rect().contains(inView));
        const QRect onScreen(control->mapToGlobal(shown.topLeft()), shown.size());
        EXPECT_TRUE(area.contains(onScreen));
    }

    // The layout keeps its coordinates while its contents scroll.
    EXPECT_EQ(Form().pnMain->size(), QSize(1305, 840));
    EXPECT_EQ(Form().pnSub->geometry(), QRect(0, 819, 1305, 21));
    EXPECT_EQ(Form().btLoad->geometry(), QRect(728, 0, 64, 20));
    EXPECT_EQ(Form().Label2->pos(), QPoint(928, 0));
}

TEST_F(SmallScreenTest, StatusTextFitsItsStripWhole) {
    QLabel* status = Form().Label2;
    ASSERT_TRUE(status->text().startsWith(QLatin1String("DP_CNT=")));
    EXPECT_TRUE(status->text().contains(QLatin1String(" Ret=")));
    EXPECT_EQ(status->size(), status->sizeHint()) << "the label holds its whole text";
    EXPECT_LE(status->geometry().right(), Form().pnSub->width() - 1) << "the text ends inside the strip";
    EXPECT_LE(status->height(), Form().pnSub->height());
}

}  // namespace
