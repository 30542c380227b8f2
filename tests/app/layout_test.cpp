// The main window's layout: every control's parent, place, size, caption and
// colour, the tab order, fonts, the timer and the two picture dialogs.
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <optional>

#include "AppTestSupport.h"
#include "PictureDialog.h"
#include "TestSupport.h"

namespace {

struct ControlRow {
    const char* name;
    const char* parent;
    QRect geometry;  // labels: only the position counts, they size to their text
    std::optional<QString> caption;
    std::optional<QColor> color;
};

QString ParentName(QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    // The scroll box shows its content through its viewport.
    if (parent != nullptr && parent->objectName() == QLatin1String("qt_scrollarea_viewport")) {
        parent = parent->parentWidget();
    }
    return parent ? parent->objectName() : QString();
}

QString CaptionOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return QString();
}

class LayoutTest : public FormTest {
protected:
    TempDir dir_;
};

TEST_F(LayoutTest, EveryControlHasItsParentPlaceCaptionAndColor) {
    const QColor silver(192, 192, 192);
    const QColor maroon(128, 0, 0);
    const ControlRow rows[] = {
        {"pnMain", "FrmMain", {0, 0, 1305, 840}, std::nullopt, std::nullopt},
        {"pnSub", "pnMain", {0, 819, 1305, 21}, std::nullopt, std::nullopt},
        {"Label1", "pnSub", {168, 0, 0, 0}, QStringLiteral("Label1"), std::nullopt},
        {"Label2", "pnSub", {928, 0, 0, 0}, std::nullopt, std::nullopt},  // the status after the first paint
        {"btSave", "pnSub", {792, 0, 64, 20}, QStringLiteral("Save"), std::nullopt},
        {"btLoad", "pnSub", {728, 0, 64, 20}, QStringLiteral("Load"), std::nullopt},
        {"btRandom", "pnSub", {856, 0, 65, 20}, QStringLiteral("Random"), std::nullopt},
        {"Button1", "pnSub", {384, 0, 75, 25}, QStringLiteral("SaveInfo"), std::nullopt},
        {"pnBase", "pnMain", {0, 0, 1305, 819}, std::nullopt, silver},
        {"sbDraw", "pnBase", {0, 0, 1305, 819}, std::nullopt, std::nullopt},
        {"pnDraw", "sbDraw", {0, 0, 1600, 1200}, std::nullopt, maroon},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* widget = Form().findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(ParentName(widget), QLatin1String(row.parent));
        if (qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(widget->pos(), row.geometry.topLeft());
            EXPECT_EQ(widget->size(), widget->sizeHint()) << "a label sizes itself to its text";
        } else {
            EXPECT_EQ(widget->geometry(), row.geometry);
        }
        if (row.caption) {
            EXPECT_EQ(CaptionOf(widget), *row.caption);
        }
        if (row.color) {
            EXPECT_EQ(widget->palette().color(QPalette::Window), *row.color);
        }
    }
    // pnBase fills itself with its colour; pnDraw paints its own into its
    // surface (the hook tests look at that on screen).
    EXPECT_TRUE(Form().pnBase->autoFillBackground());
}

TEST_F(LayoutTest, MainWindowHasItsCaptionPlaceOuterSizeAndFonts) {
    EXPECT_EQ(Form().objectName(), QStringLiteral("FrmMain"));
    EXPECT_EQ(Form().windowTitle(), QStringLiteral("FrmMain"));
    EXPECT_EQ(Form().frameGeometry(), QRect(186, 115, 1358, 904));

    EXPECT_EQ(Form().font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(Form().font().pixelSize(), 11);
    EXPECT_EQ(Form().Button1->font().pixelSize(), 11) << "the push button takes the window's font";
    // The bitmap buttons ask for a 1-pixel font; they get the smallest
    // legible size instead.
    for (QPushButton* button : {Form().btSave, Form().btLoad, Form().btRandom}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->font().family(), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(button->font().pixelSize(), 11);
    }
}

TEST_F(LayoutTest, TabOrderRunsSaveLoadRandomSaveInfo) {
    const QList<QWidget*> expected{Form().btSave, Form().btLoad, Form().btRandom, Form().Button1};
    QList<QWidget*> chain;
    QWidget* widget = Form().btSave;
    do {
        if (widget->focusPolicy() & Qt::TabFocus) chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != Form().btSave && chain.size() <= expected.size());
    EXPECT_EQ(chain, expected);
}

// No control lies over another: the strip's controls left to right (as far
// as the strip shows them), the strip below the image area, and everything
// inside the client area.
void ExpectNoControlOverAnother(TFrmMain& form) {
    QWidget* const strip[] = {form.Label1, form.Button1, form.btLoad, form.btSave, form.btRandom, form.Label2};
    QRect before;
    for (QWidget* control : strip) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QRect shown = control->geometry().intersected(form.pnSub->rect());
        EXPECT_FALSE(shown.isEmpty()) << "in view";
        EXPECT_LT(before.right(), shown.left()) << "after the control before it";
        before = shown;
    }
    EXPECT_EQ(form.sbDraw->geometry().bottom() + 1, form.pnSub->geometry().top());
    EXPECT_TRUE(form.rect().contains(form.pnMain->geometry()));
}

// pnMain keeps its designed size and place in a larger window (the face
// colour shows beyond it) and follows a smaller one: its margins first, then
// the panel itself, the strip staying at its bottom and the image area giving
// up the difference; Load, Save and Random keep to the strip's right edge
// until they reach SaveInfo. The window does not go below its least size.
TEST_F(LayoutTest, TheLayoutHoldsAtEverySize) {
    // The client size at which the outer size is the designed one.
    const QSize designed = QSize(1358, 904) - (Form().frameGeometry().size() - Form().size());
    struct {
        QSize client;
        QRect pnMain;
        int loadLeft;
    } const cases[] = {
        {designed, {0, 0, 1305, 840}, 728},
        {designed + QSize(242, 0), {0, 0, 1305, 840}, 728},  // wider: nothing moves
        {designed + QSize(242, 96), {0, 0, 1305, 840}, 728},
        {{1600, 900}, {0, 0, 1305, 840}, 728},
        {{1920, 1080}, {0, 0, 1305, 840}, 728},
        {designed - QSize(38, 40), {0, 0, 1305, 840}, 728},  // margins given up first
        {{1920, 700}, {0, 0, 1305, 700}, 728},               // wider but lower
        {{1100, 700}, {0, 0, 1100, 700}, 523},
        {{1000, 600}, {0, 0, 1000, 600}, 459},  // beside SaveInfo
    };
    ASSERT_TRUE(Form().OpenFile(Q(WritePicture(dir_.File("long.bmp"), 1234567, 1, 8))));  // a long status line
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height());
        Form().resize(c.client);
        SettleEvents();
        ASSERT_EQ(Form().size(), c.client);
        EXPECT_EQ(Form().pnMain->geometry(), c.pnMain);
        EXPECT_EQ(Form().pnSub->geometry(), QRect(0, c.pnMain.height() - 21, c.pnMain.width(), 21));
        EXPECT_EQ(Form().sbDraw->geometry(), QRect(0, 0, c.pnMain.width(), c.pnMain.height() - 21));
        EXPECT_EQ(Form().btLoad->geometry(), QRect(c.loadLeft, 0, 64, 20));
        EXPECT_EQ(Form().btSave->geometry(), QRect(c.loadLeft + 64, 0, 64, 20));
        EXPECT_EQ(Form().btRandom->geometry(), QRect(c.loadLeft + 128, 0, 65, 20));
        EXPECT_EQ(Form().Button1->geometry(), QRect(384, 0, 75, 25));
        EXPECT_EQ(Form().Label1->pos(), QPoint(168, 0));
        if (c.pnMain.width() == 1305) {
            EXPECT_EQ(Form().Label2->pos(), QPoint(928, 0)) << "the status line at its place";
        }
        ExpectNoControlOverAnother(Form());
    }
    Form().resize(200, 100);
    SettleEvents();
    EXPECT_EQ(Form().size(), Form().LeastClientSize());
    EXPECT_GE(Form().LeastClientSize().height(), 21 + 100) << "some of the image stays in view";
    ExpectNoControlOverAnother(Form());
}

// Maximized on a 1920 x 1200 screen, every control stays at its designed
// place, and back at the designed size with it.
TEST_F(LayoutTest, AMaximizedWindowKeepsTheDesignedLayout) {
    const QRect designedFrame = Form().frameGeometry();
    Form().showMaximized();
    ASSERT_TRUE(WaitFor([this] { return Form().width() > 1358; }));
    SettleEvents();
    const QRect pnSubAt(0, 819, 1305, 21);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "maximized" : "restored");
        EXPECT_EQ(Form().pnMain->geometry(), QRect(0, 0, 1305, 840));
        EXPECT_EQ(Form().pnSub->geometry(), pnSubAt);
        EXPECT_EQ(Form().btLoad->geometry(), QRect(728, 0, 64, 20));
        EXPECT_EQ(Form().btSave->geometry(), QRect(792, 0, 64, 20));
        EXPECT_EQ(Form().btRandom->geometry(), QRect(856, 0, 65, 20));
        EXPECT_EQ(Form().Label2->pos(), QPoint(928, 0));
        ExpectNoControlOverAnother(Form());
        Form().showNormal();
        ASSERT_TRUE(WaitFor([&] { return Form().frameGeometry() == designedFrame; }));
        SettleEvents();
    }
}

TEST_F(LayoutTest, TimerIsDisabledWithIntervalOne) {
    QTimer* timer = Form().Timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->objectName(), QStringLiteral("Timer1"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1);
}

TEST_F(LayoutTest, PictureDialogsOfferBitmapsAndJpegWithPreview) {
    const QStringList filters{QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("JPEG Image File (*.jpg)"),
                              QStringLiteral("JPEG Image File (*.jpeg)")};
    struct {
        PictureDialog* dialog;
        QFileDialog::AcceptMode mode;
    } const dialogs[] = {{Form().OpenDialog(), QFileDialog::AcceptOpen},
                         {Form().SaveDialog(), QFileDialog::AcceptSave}};
    for (const auto& [dialog, mode] : dialogs) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), mode);
        EXPECT_EQ(dialog->nameFilters(), filters);
        EXPECT_EQ(dialog->selectedNameFilter(), filters.first());
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("preview")), nullptr);
    }
}

}  // namespace
