// The window's preferences: none set, the window is the designed one; the
// Preferences dialog applies each at once and keeps it in the settings file;
// and what each preference changes: every kind of BMP file read, 8-bit
// images in their own colours, the fit kept across files, the image area
// following the window, and paging past files that cannot be shown without
// a box.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "AppTestSupport.h"
#include "KindBuilder.h"
#include "PreferencesDialog.h"
#include "TestSupport.h"

namespace {

// Every modal widget that comes up while it lives is counted and closed,
// so a box that should not come fails the test instead of hanging it.
class ModalWatch {
public:
    ModalWatch() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++seen_;
                if (auto* box = qobject_cast<QMessageBox*>(modal)) texts_ << box->text() + QLatin1Char('\n') + box->informativeText();
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            }
        });
        timer_.start();
    }
    int Seen() const { return seen_; }
    QStringList Texts() const { return texts_; }

private:
    QTimer timer_;
    int seen_ = 0;
    QStringList texts_;
};

class PreferencesTest : public FormTest {
protected:
    void TearDown() override {
        FormTest::TearDown();
        QFile::remove(PreferencesFile());  // the next window starts without settings
    }
    QString Title() const { return form_->windowTitle(); }
    QString Status() const { return form_->Label2->text(); }
    void Set(bool ViewPreferences::*member) {
        ViewPreferences chosen = Form().Preferences();
        chosen.*member = true;
        Form().SetPreferences(chosen);
        SettleEvents();
    }
    TempDir dir_;
};

// A file of a kind only the converter read before: 4 bits, two colours.
Bytes FourBitFile(int width, int height) {
    KindShape s{.width = width, .height = height, .bitCount = 4, .table = {0x000000, 0x3366CC}, .clrUsed = 2};
    std::vector<std::vector<int>> rows(height, std::vector<int>(width, 1));
    s.data = PackIndexRows(rows, 4);
    return BuildKindBmp(s);
}

// An 8-bit file whose every pixel is index 1 of a colour table.
Bytes ColourTableFile(int width, int height) {
    KindShape s{.width = width, .height = height, .bitCount = 8, .table = {0x000000, 0x3366CC, 0xFF8000}, .clrUsed = 3};
    std::vector<std::vector<int>> rows(height, std::vector<int>(width, 1));
    s.data = PackIndexRows(rows, 8);
    return BuildKindBmp(s);
}

TEST_F(PreferencesTest, WithoutSettingsAllAreOffAndTheDialogAppliesAndKeepsEachAtOnce) {
    EXPECT_EQ(Form().Preferences(), ViewPreferences{});
    EXPECT_FALSE(QFile::exists(PreferencesFile()));
    EXPECT_TRUE(PreferencesFile().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dibview/")));

    PressKey(&Form(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    PreferencesDialog* dialog = Form().PreferencesBox();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "not modal";
    for (const PreferenceEntry& entry : PreferenceEntries()) {
        ASSERT_NE(dialog->Box(entry.key), nullptr) << entry.key;
        EXPECT_FALSE(dialog->Box(entry.key)->isChecked()) << entry.key;
    }
    dialog->Box("own_colours")->click();
    dialog->Box("quiet_paging")->click();
    EXPECT_TRUE(Form().Preferences().ownColours);
    EXPECT_TRUE(Form().Preferences().quietPaging);
    EXPECT_FALSE(Form().Preferences().everyKind);

    QFile file(PreferencesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString kept = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(kept.contains(QStringLiteral("[view]"))) << kept.toStdString();
    for (const char* line : {"own_colours=true", "quiet_paging=true", "every_kind=false", "keep_fit=false",
                             "follow_window=false"}) {
        EXPECT_TRUE(kept.contains(QLatin1String(line))) << line << "\n" << kept.toStdString();
    }
    // A new window starts with them.
    TFrmMain second;
    EXPECT_TRUE(second.Preferences().ownColours);
    EXPECT_TRUE(second.Preferences().quietPaging);
    dialog->close();
}

// Without every_kind a 4-bit file gets its box, with a line naming the
// preference; with it the file is shown, named with its kind.
TEST_F(PreferencesTest, EveryKindOpensTheConvertersKindsAndItsBoxNamesItWhenOff) {
    WriteFileBytes(dir_.File("icon.bmp"), FourBitFile(9, 5));
    {
        ModalWatch watch;
        EXPECT_FALSE(Form().OpenFile(Q(dir_.File("icon.bmp"))));
        SettleEvents();
        ASSERT_EQ(watch.Seen(), 1);
        EXPECT_TRUE(watch.Texts().value(0).contains(QStringLiteral("every_kind"))) << watch.Texts().value(0).toStdString();
    }
    EXPECT_TRUE(Status().contains(QStringLiteral(" B=24 W=1600 H=1200 "))) << Status().toStdString();

    Set(&ViewPreferences::everyKind);
    ModalWatch watch;
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("icon.bmp"))));
    SettleEvents();
    EXPECT_EQ(watch.Seen(), 0);
    EXPECT_EQ(Title(), QStringLiteral("icon.bmp (1/1, 4-bit) - FrmMain"));
    EXPECT_TRUE(Status().contains(QStringLiteral(" B=8 W=9 H=5 "))) << Status().toStdString();
}

// own_colours draws the table's colour instead of the grey of the index;
// the pixel sum stays the index's.
TEST_F(PreferencesTest, OwnColoursDrawsTheTablesColoursWithThePixelSumUnchanged) {
    WriteFileBytes(dir_.File("colour.bmp"), ColourTableFile(40, 30));
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("colour.bmp"))));
    SettleEvents();
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {5, 5}), 0x010101u) << "grey as designed";
    EXPECT_EQ(lastPixelSum, 40 * 30);

    Set(&ViewPreferences::ownColours);
    Form().pnDraw->repaint();
    SettleEvents();
    EXPECT_EQ(ScreenRgb(Form().pnDraw, {5, 5}), 0x3366CCu);
    EXPECT_EQ(lastPixelSum, 40 * 30);
    EXPECT_TRUE(Status().contains(QStringLiteral(" Pixel=1200 B=8 "))) << Status().toStdString();
}

// keep_fit: a file larger than the view opens fitted, a smaller one at 1:1;
// a zoom chosen with a key stays across the page keys until Ctrl+F.
TEST_F(PreferencesTest, KeepFitOpensLargeFilesFittedAndKeepsAChosenZoomAcrossPageKeys) {
    WritePicture(dir_.File("a.bmp"), 2600, 1800, 8);
    WritePicture(dir_.File("b.bmp"), 20, 10, 8);
    WritePicture(dir_.File("c.bmp"), 3000, 1000, 24);
    Set(&ViewPreferences::keepFit);
    const QSize room = Form().sbDraw->maximumViewportSize();
    const auto fit = [&room](double w, double h) { return std::min(room.width() / w, room.height() / h); };

    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("a.bmp"))));
    EXPECT_DOUBLE_EQ(Form().Zoom(), fit(2600, 1800));
    EXPECT_EQ(Form().sbDraw->horizontalScrollBar()->maximum(), 0);
    PressKey(&Form(), QKeySequence(Qt::Key_PageDown));
    EXPECT_EQ(Form().ShownFile(), Q(dir_.File("b.bmp")));
    EXPECT_DOUBLE_EQ(Form().Zoom(), 1.0);
    PressKey(&Form(), QKeySequence(Qt::Key_PageDown));
    EXPECT_DOUBLE_EQ(Form().Zoom(), fit(3000, 1000));

    PressKey(&Form(), QKeySequence(Qt::CTRL | Qt::Key_0));
    PressKey(&Form(), QKeySequence(QKeySequence::ZoomIn));
    EXPECT_DOUBLE_EQ(Form().Zoom(), 2.0);
    PressKey(&Form(), QKeySequence(Qt::Key_PageUp));
    EXPECT_EQ(Form().ShownFile(), Q(dir_.File("b.bmp")));
    EXPECT_DOUBLE_EQ(Form().Zoom(), 2.0) << "the chosen zoom stays";
    PressKey(&Form(), QKeySequence(Qt::Key_PageUp));
    EXPECT_DOUBLE_EQ(Form().Zoom(), 2.0);

    PressKey(&Form(), QKeySequence(Qt::CTRL | Qt::Key_F));
    PressKey(&Form(), QKeySequence(Qt::Key_PageDown));
    EXPECT_DOUBLE_EQ(Form().Zoom(), 1.0) << "fitting again: a small file at 1:1";
}

// quiet_paging through good, refused and damaged files: no box, the title
// and the bar name each file that cannot be shown, both directions, both
// ends; Left and Right page while the picture has no horizontal range.
TEST_F(PreferencesTest, QuietPagingGoesPastFilesThatCannotBeShownWithoutABox) {
    WritePicture(dir_.File("1.bmp"), 11, 7, 8);
    WriteFileBytes(dir_.File("2.bmp"), FourBitFile(9, 5));
    WriteFileBytes(dir_.File("3.bmp"), Bytes{'B', 'M', 'x', 'y'});
    WritePicture(dir_.File("4.bmp"), 13, 9, 24);
    Set(&ViewPreferences::quietPaging);
    ModalWatch watch;
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("1.bmp"))));
    QLabel* bar = Form().PagingBar();

    struct Step {
        Qt::Key key;
        const char* title;   // the title starts with it
        const char* barText; // the bar shows it; nullptr: hidden
    } const steps[] = {
        {Qt::Key_Left, "1.bmp (1/4) - no file before this one", nullptr},
        {Qt::Key_Right, "1.bmp (1/4) - 2.bmp (2/4) cannot be shown", "2.bmp cannot be shown"},
        {Qt::Key_Right, "1.bmp (1/4) - 3.bmp (3/4) cannot be shown", "3.bmp cannot be shown"},
        {Qt::Key_Right, "4.bmp (4/4) - FrmMain", nullptr},
        {Qt::Key_Right, "4.bmp (4/4) - no file after this one", nullptr},
        {Qt::Key_PageDown, "4.bmp (4/4) - no file after this one", nullptr},
        {Qt::Key_End, "4.bmp (4/4) - this is the last file", nullptr},
        {Qt::Key_Left, "4.bmp (4/4) - 3.bmp (3/4) cannot be shown", "3.bmp cannot be shown"},
        {Qt::Key_PageUp, "4.bmp (4/4) - 2.bmp (2/4) cannot be shown", "2.bmp cannot be shown"},
        {Qt::Key_Left, "1.bmp (1/4) - FrmMain", nullptr},
        {Qt::Key_End, "4.bmp (4/4) - FrmMain", nullptr},
        {Qt::Key_Home, "1.bmp (1/4) - FrmMain", nullptr},
        {Qt::Key_Home, "1.bmp (1/4) - this is the first file", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        PressKey(&Form(), QKeySequence(step.key));
        EXPECT_TRUE(Title().startsWith(QLatin1String(step.title))) << Title().toStdString();
        EXPECT_EQ(bar->isVisible(), step.barText != nullptr);
        if (step.barText != nullptr) {
            EXPECT_TRUE(bar->text().startsWith(QLatin1String(step.barText))) << bar->text().toStdString();
        }
    }
    EXPECT_EQ(watch.Seen(), 0) << watch.Texts().join(QLatin1Char('\n')).toStdString();

    // With a horizontal scroll range the arrows scroll the picture.
    TempDir wide;
    WritePicture(wide.File("wide.bmp"), 4000, 20, 8);
    WritePicture(wide.File("z.bmp"), 20, 20, 8);
    ASSERT_TRUE(Form().OpenFile(Q(wide.File("wide.bmp"))));
    SettleEvents();
    QScrollBar* horizontal = Form().sbDraw->horizontalScrollBar();
    ASSERT_GT(horizontal->maximum(), 0);
    PressKey(&Form(), QKeySequence(Qt::Key_Right));
    EXPECT_GT(horizontal->value(), 0);
    PressKey(&Form(), QKeySequence(Qt::Key_End));
    EXPECT_EQ(horizontal->value(), horizontal->maximum());
    EXPECT_EQ(Form().ShownFile(), Q(wide.File("wide.bmp")));
}

// Designed: Left, Right, Home, End and F11 change nothing.
TEST_F(PreferencesTest, WithoutPreferencesTheNewKeysDoNothing) {
    WritePicture(dir_.File("1.bmp"), 11, 7, 8);
    WritePicture(dir_.File("2.bmp"), 13, 9, 24);
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("1.bmp"))));
    const QString title = Title();
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_F11}) {
        PressKey(&Form(), QKeySequence(key));
        EXPECT_EQ(Title(), title);
        EXPECT_FALSE(Form().isFullScreen());
    }
    EXPECT_EQ(Form().pnMain->size(), QSize(1305, 840));
}

// follow_window: in a larger window the image area takes all of it and the
// strip's controls keep their designed places, in order, none over another;
// F11 goes full screen and Esc leaves it.
TEST_F(PreferencesTest, FollowWindowGivesTheImageAreaTheWholeWindow) {
    Set(&ViewPreferences::followWindow);
    Form().resize(1900, 1000);
    SettleEvents();
    const auto check = [this] {
        EXPECT_EQ(Form().pnMain->geometry(), Form().rect());
        EXPECT_EQ(Form().sbDraw->width(), Form().width());
        EXPECT_EQ(Form().pnSub->geometry().bottom(), Form().pnMain->height() - 1);
        EXPECT_EQ(Form().sbDraw->height() + Form().pnSub->height(), Form().height());
        const QList<QWidget*> order = {Form().Label1, Form().Button1, Form().btLoad, Form().btSave,
                                       Form().btRandom, Form().Label2};
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            EXPECT_LT(order[i]->geometry().right(), order[i + 1]->x()) << i;
        }
        EXPECT_EQ(Form().btLoad->x(), 728);
        EXPECT_EQ(Form().btSave->x(), 792);
        EXPECT_EQ(Form().btRandom->x(), 856);
    };
    check();
    PressKey(&Form(), QKeySequence(Qt::Key_F11));
    EXPECT_TRUE(Form().isFullScreen());
    SettleEvents();
    check();
    PressKey(&Form(), QKeySequence(Qt::Key_Escape));
    EXPECT_FALSE(Form().isFullScreen());
}

// follow_window on a real display under a window manager: maximized and
// full screen, the image area fills the window, the strip is at its bottom
// with its controls in their designed order, none over another; Esc leaves
// full screen. Runs only under with_window_manager.sh.
class WindowManagerTest : public PreferencesTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("DIBVIEW_TEST_WINDOW_MANAGER").isEmpty()) {
            GTEST_SKIP() << "needs a window manager: run under tests/app/with_window_manager.sh";
        }
        PreferencesTest::SetUp();
    }
    void CheckFills() {
        EXPECT_EQ(Form().pnMain->geometry(), Form().rect());
        EXPECT_EQ(Form().sbDraw->width(), Form().width());
        EXPECT_EQ(Form().sbDraw->height() + Form().pnSub->height(), Form().height());
        EXPECT_EQ(Form().pnSub->geometry().bottom(), Form().pnMain->height() - 1);
        const QList<QWidget*> order = {Form().Label1, Form().Button1, Form().btLoad, Form().btSave,
                                       Form().btRandom, Form().Label2};
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            EXPECT_LT(order[i]->geometry().right(), order[i + 1]->x()) << i;
            EXPECT_TRUE(order[i]->isVisible()) << i;
        }
        EXPECT_LE(Form().Label2->geometry().right(), Form().pnSub->width());
    }
};

TEST_F(WindowManagerTest, FollowWindowFillsAMaximizedAndAFullScreenWindow) {
    Set(&ViewPreferences::followWindow);
    const QRect available = Form().screen()->availableGeometry();
    const QRect screen = Form().screen()->geometry();
    Form().showMaximized();
    ASSERT_TRUE(WaitFor([&] { return Form().isMaximized() && Form().frameGeometry().width() >= available.width() - 2; }, 30000))
        << Form().frameGeometry().width() << " of " << available.width();
    SettleEvents();
    CheckFills();

    PressKey(&Form(), QKeySequence(Qt::Key_F11));
    ASSERT_TRUE(WaitFor([&] { return Form().isFullScreen() && Form().geometry() == screen; }, 30000))
        << "full screen " << Form().width() << "x" << Form().height();
    SettleEvents();
    CheckFills();
    if (!qEnvironmentVariable("DIBVIEW_TEST_SHOT").isEmpty()) {
        Form().grab().save(qEnvironmentVariable("DIBVIEW_TEST_SHOT"));
    }
    PressKey(&Form(), QKeySequence(Qt::Key_Escape));
    ASSERT_TRUE(WaitFor([&] { return !Form().isFullScreen() && Form().geometry() != screen; }, 30000));
}

// A click on the picture takes the focus from a button: Space then runs
// nothing.
TEST_F(PreferencesTest, ClickingThePictureTakesTheFocusSoSpaceOpensNoDialog) {
    ModalWatch watch;
    Form().btSave->setFocus();
    QTest::mouseClick(Form().sbDraw->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    SettleEvents();
    EXPECT_EQ(QApplication::focusWidget(), Form().sbDraw);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    SettleEvents();
    EXPECT_EQ(watch.Seen(), 0);
}

}  // namespace
