// On any screen the window's frame lies inside the screen's available area
// and the bottom strip lies inside the client area, with no outer scroll bar:
// pnMain follows the client area and the image area takes the difference.
// ctest runs these tests again on laptop-sized screens at scale factors 1,
// 1.5 and 2, on a small screen, and on a HiDPI screen at scale factor 2.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <climits>

#include "AppTestSupport.h"

namespace {

constexpr QSize kDesignedOuterSize{1358, 904};

using SmallScreenTest = FormTest;

TEST_F(SmallScreenTest, TheFrameLiesOnTheScreenAndTheStripInTheClientArea) {
    QRect area = Form().screen()->availableGeometry();
    if (area.width() >= kDesignedOuterSize.width() && area.height() >= kDesignedOuterSize.height()) {
        // A desktop screen holds the whole window; try the window on a
        // laptop-sized part of it instead.
        area = QRect(area.topLeft(), QSize(1024, 768));
        Form().FitInto(area);
        SettleEvents();
    }
    const QRect frame = Form().frameGeometry();
    const QSize least = Form().LeastClientSize() + (frame.size() - Form().size());
    if (least.width() <= area.width() && least.height() <= area.height()) {
        EXPECT_TRUE(area.contains(frame)) << "the window lies on the screen";
    } else {
        // A screen smaller than the least window: the title bar stays in view.
        EXPECT_EQ(frame.topLeft(), area.topLeft());
        EXPECT_EQ(Form().size(), Form().size().boundedTo(area.size()).expandedTo(Form().LeastClientSize()));
    }

    EXPECT_EQ(Form().findChildren<QScrollArea*>(), QList<QScrollArea*>{Form().sbDraw}) << "no outer scroll bar";
    const QRect client = Form().rect();
    EXPECT_TRUE(client.contains(Form().pnMain->geometry()));
    EXPECT_EQ(Form().pnSub->geometry().bottom(), Form().pnMain->geometry().bottom()) << "the strip is at the bottom";
    EXPECT_EQ(Form().sbDraw->height(), Form().pnMain->height() - 21) << "the image area takes the rest";

    QWidget* const controls[] = {Form().Button1, Form().btLoad, Form().btSave, Form().btRandom, Form().Label2};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        // The part of the control its strip shows (SaveInfo is taller than the strip).
        const QRect shown = QRect(QPoint(0, 0), control->size())
                                .intersected(QRect(-control->pos(), Form().pnSub->size()));
        ASSERT_FALSE(shown.isEmpty());
        const QRect inClient(control->mapTo(&Form(), shown.topLeft()), shown.size());
        EXPECT_TRUE(Form().pnSub->rect().contains(QRect(control->pos() + shown.topLeft(), shown.size())));
        EXPECT_TRUE(client.contains(inClient)) << "in view without scrolling";
    }
    // Left to right without overlap: SaveInfo, Load, Save, Random, the status.
    for (std::size_t i = 1; i < std::size(controls); ++i) {
        EXPECT_LT(controls[i - 1]->geometry().right(), controls[i]->geometry().left())
            << controls[i - 1]->objectName().toStdString() << " before " << controls[i]->objectName().toStdString();
    }
}

// The width the status label takes for `text` in its own font.
int LabelWidth(QLabel* status, const QString& text) {
    QLabel probe;
    probe.setFont(status->font());
    probe.setText(text);
    return probe.sizeHint().width();
}

// The status line at the designed width and at the least width, with short,
// common and extreme texts: it starts at 928 while it fits, moves left up to
// just after Random, and then shows only whole fields from the right behind
// an ellipsis, as many as fit, with the whole text as its tooltip.
TEST_F(SmallScreenTest, StatusTextNeverShowsACutNumber) {
    const QSize designed = QSize(1358, 904) - (Form().frameGeometry().size() - Form().size());
    const QString shortest = QString::fromStdString(StatusText(1, 0, 0, 8, 1, 1, 1));
    const QString common = QString::fromStdString(StatusText(125, 1500, 123456789, 24, 2000, 1500, 1500));
    const QString extreme =
        QString::fromStdString(StatusText(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN));
    struct {
        const char* name;
        QSize client;
        QString text;
        bool whole;  // shown whole
    } const cases[] = {
        {"designed, short", designed, shortest, true},
        {"designed, common", designed, common, true},
        {"designed, extreme", designed, extreme, false},
        {"least, short", Form().LeastClientSize(), shortest, false},
        {"least, common", Form().LeastClientSize(), common, false},
        {"least, extreme", Form().LeastClientSize(), extreme, false},
    };
    const QString ellipsis(QChar(0x2026));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form().resize(c.client);
        SettleEvents();
        Form().ShowStatusLine(c.text);
        QLabel* status = Form().Label2;
        const QString shown = status->text();
        EXPECT_EQ(Form().StatusLine(), c.text);
        EXPECT_EQ(status->size(), status->sizeHint());
        EXPECT_GT(status->x(), Form().btRandom->geometry().right()) << "never over the buttons";
        EXPECT_LE(status->geometry().right(), Form().pnSub->width() - 1) << "ends inside the strip";
        // At 928 where the text fits from there, else ending at the strip's end.
        const int least = Form().btRandom->geometry().right() + 1 + 3;
        EXPECT_EQ(status->x(), std::min(928, std::max(least, Form().pnSub->width() - status->width())));
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
            EXPECT_TRUE(status->toolTip().isEmpty());
            continue;
        }
        // Whole fields from the right: after the ellipsis, a tail of the text
        // that starts with a field's blank, and the last field at least.
        ASSERT_TRUE(shown.startsWith(ellipsis)) << shown.toStdString();
        const QString tail = shown.mid(1);
        EXPECT_TRUE(tail.startsWith(QLatin1Char(' ')) && c.text.endsWith(tail)) << shown.toStdString();
        EXPECT_TRUE(tail.endsWith(c.text.mid(c.text.lastIndexOf(QLatin1Char(' '))))) << shown.toStdString();
        EXPECT_EQ(status->toolTip(), c.text);
        // One field more would not have fitted, even as far left as it may go.
        const qsizetype before = c.text.lastIndexOf(QLatin1Char(' '), c.text.size() - tail.size() - 1);
        const QString longer = before < 0 ? c.text : ellipsis + c.text.mid(before);
        EXPECT_GT(least + LabelWidth(status, longer), Form().pnSub->width()) << longer.toStdString();
    }
}

}  // namespace
