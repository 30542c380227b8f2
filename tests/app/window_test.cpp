// What the window does besides its commands: files dropped on it, the folder
// the picture dialogs open in, the question before a file is replaced, and
// the keys of the commands.
#include <QAbstractButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <QUrl>

#include "AppTestSupport.h"
#include "store/UserTexts.h"
#include "PictureDialog.h"
#include "TestSupport.h"

namespace {

// Drives the main window with drops, keys, clicks and wheel turns, then checks the outcome in the
// status label, the title, the pixels on screen, the files written and the number of paints. Each
// test works on the fixture's window and on its own temporary folder. A modal dialog holds up the
// command that opens it, so the answers are queued on a ModalDriver first, in the order the
// dialogs will appear, and WaitDone is checked afterwards. Table rows often run on the same
// window, so a later row may start from what an earlier one left.
class WindowTest : public FormTest {
protected:
    QString Status() const { return form_->Label2->text(); }
    bool Shows(int width, int height, int bitCount) const {
        // The label gives the bit count first, unlike this method's parameters. The space at the
        // end of the pattern keeps H=23 from matching H=230.
        return Status().contains(QStringLiteral(" B=%1 W=%2 H=%3 ").arg(bitCount).arg(width).arg(height));
    }
    TempDir dir_;
};

// Offers `data` to the window the way a drag from a file manager does;
// returns whether the window took the drop.
bool DropOn(QWidget* window, QMimeData* data) {
    const QPoint at(400, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so events on the stack will do. They
    // only point to `data`, which has to outlive both of them.
    QCoreApplication::sendEvent(window, &enter);
    // A widget that refuses the enter event gets no drop in a real drag, so none is sent here
    // either.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    SettleEvents();
    return drop.isAccepted();
}

TEST_F(WindowTest, DropOpensTheFirstLocalFileAndIgnoresAnythingElse) {
    // The pictures differ in size and bit count, so the status label alone tells which one is
    // shown.
    const QUrl first = QUrl::fromLocalFile(Q(WritePicture(dir_.File("first.bmp"), 37, 23, 8)));
    const QUrl second = QUrl::fromLocalFile(Q(WritePicture(dir_.File("second.bmp"), 41, 29, 24)));
    const QUrl remote(QStringLiteral("https://example.org/remote.bmp"));
    struct {
        const char* name;
        QList<QUrl> urls;
        const char* text;
        bool taken;
        QSize shown;  // the picture after the drop
        int bitCount;
    } const cases[] = {
        {"a remote file, then two local ones", {remote, first, second}, nullptr, true, {37, 23}, 8},
        {"one local file", {second}, nullptr, true, {41, 29}, 24},
        {"only a remote file", {remote}, nullptr, false, {41, 29}, 24},
        {"text", {}, "/tmp/first.bmp", false, {41, 29}, 24},
    };
    // The order of the rows matters: the two refused drops expect 41 by 29, the picture that the
    // second row left in the window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        // Left unset for the text case, so that its data carries text and no list of URLs.
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (c.text != nullptr) data.setText(QLatin1String(c.text));
        const std::int32_t before = paintCount;
        EXPECT_EQ(DropOn(&Form(), &data), c.taken);
        EXPECT_TRUE(Shows(c.shown.width(), c.shown.height(), c.bitCount)) << Status().toStdString();
        if (c.taken) {
            // Only an increase is checked, because one drop may cause more than one paint.
            EXPECT_GT(paintCount, before) << "the dropped file is drawn";
        }
    }
}

TEST_F(WindowTest, DialogsOpenInTheSampleFolderThenWhereTheLastFileWasReadOrWritten) {
    const QString samples = QDir(Q(JoinPath(ProjectRoot(), "image"))).absolutePath();
    TempDir other;
    WritePicture(dir_.File("picture.bmp"), 37, 23, 8);
    QStringList seen;
    // Wraps a dialog action so that the folder is noted before the action closes the dialog.
    // `next` is captured by value because the returned lambda runs after this call has ended;
    // `seen` is shared by all three dialogs.
    const auto folderThen = [&seen](ModalDriver::Action next) {
        return [&seen, next](QWidget* modal) {
            // The cast relies on the driver handing over the dialog class named in Expect.
            seen << static_cast<QFileDialog*>(modal)->directory().absolutePath();
            next(modal);
        };
    };

    ModalDriver driver;
    driver.Expect("QFileDialog", folderThen(AcceptFileName(Q(dir_.File("picture.bmp")))));
    Click(Form().btLoad);
    SettleEvents();
    // The name is typed without a suffix, and the file is later looked for as copy.bmp. Saving to
    // a second folder shows that a write moves the starting folder just as a read does.
    driver.Expect("QFileDialog", folderThen(AcceptFileName(Q(other.File("copy")))));
    Click(Form().btSave);
    SettleEvents();
    // The third dialog is opened only to see its folder, so it is cancelled and loads nothing.
    driver.Expect("QFileDialog", folderThen(CancelDialog()));
    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());

    ASSERT_TRUE(FileExists(other.File("copy.bmp")));
    const QStringList expected{samples, QDir(Q(dir_.Path())).absolutePath(), QDir(Q(other.Path())).absolutePath()};
    // Three dialogs give three entries: the sample folder before any file was used, the folder of
    // the picture loaded, then the folder of the copy saved.
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, SaveAsksBeforeReplacingTheFileItWouldWrite) {
    // Loads straight into the image, without the Load dialog, so the first file dialog in this
    // test is the one from Save. LoadBmp returns 1 on success.
    ASSERT_EQ(Form().Image().LoadBmp(WritePicture(dir_.File("source.bmp"), 37, 23, 8)), 1);
    const Bytes old = ReadFileBytes(WritePicture(dir_.File("target.bmp"), 5, 4, 24));
    // Builds the action that answers the question. The text goes out through `asked`, which must
    // stay alive until the driver has finished.
    const auto answer = [](QMessageBox::StandardButton button, QString* asked) {
        return [button, asked](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Inside a lambda this leaves only the lambda, not the test, so the box would then
            // stay unanswered.
            ASSERT_NE(box, nullptr);
            *asked = box->text();
            box->button(button)->click();
        };
    };
    // The name as typed, and the name the file-name rule completes.
    for (const char* typed : {"target.bmp", "target"}) {
        SCOPED_TRACE(typed);
        QString asked;
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File(typed))));
        driver.Expect("QMessageBox", answer(QMessageBox::No, &asked));
        // "No" returns to the file dialog instead of ending the save, so without this third answer
        // btSave's click would not come back.
        driver.Expect("QFileDialog", CancelDialog());  // still open after "No"
        Click(Form().btSave);
        ASSERT_TRUE(driver.WaitDone());
        // Typing "target" must also ask about target.bmp: the name is completed before the check
        // for an existing file. Otherwise the file would be replaced without a question.
        EXPECT_TRUE(asked.contains(QStringLiteral("target.bmp"))) << asked.toStdString();
        EXPECT_EQ(ReadFileBytes(dir_.File("target.bmp")), old) << "nothing replaced";
    }
    QString asked;
    ModalDriver driver;
    driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("target"))));
    driver.Expect("QMessageBox", answer(QMessageBox::Yes, &asked));
    Click(Form().btSave);
    ASSERT_TRUE(driver.WaitDone());
    DibImage back;
    ASSERT_EQ(back.LoadBmp(dir_.File("target.bmp")), 1);
    // The old target was 5 pixels wide and the source is 37, so the width shows that the file was
    // really replaced.
    EXPECT_EQ(back.GetWidth(), 37);
}

// Every message box is a warning with the store's text exactly as it stands,
// and below it the file's name and why; where the locale is not Korean, the
// message in English first.
TEST_F(WindowTest, MessageBoxesNameTheFileAndTheReason) {
    // A folder with a picture's name exists but is not a regular file, which gives the "cannot
    // open" case.
    ASSERT_TRUE(QDir().mkpath(Q(dir_.File("folder.bmp"))));
    BmpShape deep;
    deep.bitCount = 32;
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(deep));
    WriteFileBytes(dir_.File("text.bmp"), Bytes{'h', 'e', 'l', 'l', 'o'});
    // The parent folder does not exist, so the file cannot be created and the reason is the
    // system's text for that error.
    const QString unwritable = Q(dir_.File("no-such-folder/out.bmp"));
    struct {
        const char* name;
        QString load;  // empty: save under `unwritable`
        const char* text;
        const char* english;
        QString details;  // file and reason
    } const cases[] = {
        {"cannot open", Q(dir_.File("folder.bmp")), kTextNotBmp, "This is not a valid BMP file.",
         Q(dir_.File("folder.bmp")) + QStringLiteral(": not a regular file")},
        {"cannot write", QString(), kTextCannotSave, "The image cannot be saved.",
         unwritable + QStringLiteral(": No such file or directory")},
        {"bit count", Q(dir_.File("deep.bmp")), kTextBitCount, "This is not an 8- or 24-bit image.",
         Q(dir_.File("deep.bmp")) + QStringLiteral(": 32 bits per pixel; only 8 and 24 are read\n"
                                                  "It opens with the preference every_kind (\"Open every kind of "
                                                  "BMP file\", Ctrl+comma).")},
        {"malformed", Q(dir_.File("text.bmp")), kTextNotBmp, "This is not a valid BMP file.",
         Q(dir_.File("text.bmp")) + QStringLiteral(": no BMP file header, or headers or colour table cut short")},
    };
    // A default-constructed QLocale copies the current default. That default is shared by the
    // whole process, so it is put back at the end for the tests that follow.
    const QLocale previous;
    for (const QLocale::Language language : {QLocale::Korean, QLocale::English}) {
        QLocale::setDefault(QLocale(language));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << QLocale::languageToString(language).toStdString());
            QString text;
            QString details;
            // Starts as a value the check below rejects, so a box that never appeared cannot pass
            // as a warning.
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            ModalDriver driver;
            // The save case brings up two dialogs, the file dialog and then the warning, while a
            // load brings up the warning alone. The queue must match that order.
            if (c.load.isEmpty()) driver.Expect("QFileDialog", AcceptFileName(unwritable));
            // Capturing by reference works because the texts and the driver live in the same loop
            // pass, and the box is answered before that pass ends.
            driver.Expect("QMessageBox", [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                text = box->text();
                details = box->informativeText();
                icon = box->icon();
                // Closing comes last: the text, details and icon are copied while the box is still
                // open.
                box->accept();
            });
            if (c.load.isEmpty()) {
                Click(Form().btSave);
            } else {
                Form().OpenFile(c.load);
            }
            ASSERT_TRUE(driver.WaitDone());
            EXPECT_EQ(text, QString::fromUtf8(c.text));
            EXPECT_EQ(icon, QMessageBox::Warning);
            // Korean shows the details alone. Under English the malformed file gives "This is not
            // a valid BMP file.", a line break, then the path and its reason. The main text is the
            // same in both.
            const QString expected = language == QLocale::Korean
                                         ? c.details
                                         : QString::fromUtf8(c.english) + QLatin1Char('\n') + c.details;
            EXPECT_EQ(details, expected);
        }
    }
    QLocale::setDefault(previous);
}

TEST_F(WindowTest, KeysRunTheCommandsAndTooltipsNameThem) {
    // Open and Save both use a QFileDialog, so the accept mode is what tells which command the key
    // ran. The dialog is then rejected, and no file is read or written.
    const auto expectMode = [](QFileDialog::AcceptMode mode) {
        return [mode](QWidget* modal) {
            EXPECT_EQ(static_cast<QFileDialog*>(modal)->acceptMode(), mode);
            qobject_cast<QDialog*>(modal)->reject();
        };
    };
    {
        // Each driver has a scope of its own, so it is gone before the next key is pressed.
        ModalDriver driver;
        driver.Expect("QFileDialog", expectMode(QFileDialog::AcceptOpen));
        PressKey(&Form(), QKeySequence(QKeySequence::Open));
        ASSERT_TRUE(driver.WaitDone());
    }
    {
        ModalDriver driver;
        driver.Expect("QFileDialog", expectMode(QFileDialog::AcceptSave));
        PressKey(&Form(), QKeySequence(QKeySequence::Save));
        ASSERT_TRUE(driver.WaitDone());
    }
    PressKey(&Form(), QKeySequence(QStringLiteral("Ctrl+R")));
    // Random opens no dialog; its trace is the path it puts in Label1.
    EXPECT_TRUE(Form().Label1->text().startsWith(Q(JoinPath(ProjectRoot(), "image")))) << "Random ran";

    const struct {
        QAbstractButton* button;
        QKeySequence key;
    } tips[] = {{Form().btLoad, QKeySequence(QKeySequence::Open)},
                {Form().btSave, QKeySequence(QKeySequence::Save)},
                {Form().btRandom, QKeySequence(QStringLiteral("Ctrl+R"))},
                {Form().Button1, QKeySequence(QStringLiteral("Ctrl+I"))}};
    for (const auto& tip : tips) {
        // The key is compared in its native spelling, since that differs between platforms.
        EXPECT_TRUE(tip.button->toolTip().contains(tip.key.toString(QKeySequence::NativeText)))
            << tip.button->toolTip().toStdString();
    }

    // Has to come last, as it closes the window that the checks above use.
    PressKey(&Form(), QuitKey());
    EXPECT_FALSE(Form().isVisible()) << "the Quit key closes the window";
}

// Zoom draws the image stretched to the zoomed size (the panel takes that
// size, and Draw stretches to it); every load returns to 1:1.
TEST_F(WindowTest, ZoomStretchesThePictureAndALoadReturnsToOneToOne) {
    const QString file = Q(WritePicture(dir_.File("zoom.bmp"), 40, 30, 24));
    ASSERT_TRUE(Form().OpenFile(file));
    // The room for the picture when no scroll bars are shown, whatever the bars do at the moment.
    const QSize room = Form().sbDraw->maximumViewportSize();
    // The smaller ratio makes both sides fit. In a room of 1000 by 600 the ratios would be 25 and
    // 20, and 20 is taken, giving 800 by 600.
    const double fit = std::min(room.width() / 40.0, room.height() / 30.0);
    struct {
        const char* name;
        QKeySequence key;
        double zoom;
    } const cases[] = {
        {"fit", QKeySequence(QStringLiteral("Ctrl+F")), fit},
        {"1:1", QKeySequence(QStringLiteral("Ctrl+0")), 1},
        {"one step in", QKeySequence(QKeySequence::ZoomIn), 2},
    };
    // The 1:1 row must come before the step in: 2 is the next step from 1, not from the fitted
    // zoom.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PressKey(&Form(), c.key);
        EXPECT_DOUBLE_EQ(Form().Zoom(), c.zoom);
        // Rounded to the nearest pixel, since a fitted zoom need not give whole numbers.
        const QSize drawn(static_cast<int>(std::llround(40 * c.zoom)), static_cast<int>(std::llround(30 * c.zoom)));
        EXPECT_EQ(QSize(Form().pnDraw->ExtentWidth(), Form().pnDraw->ExtentHeight()), drawn) << "the destination size";
        // The label goes on giving the picture's own size, not the zoomed one.
        EXPECT_TRUE(Shows(40, 30, 24)) << Status().toStdString();
        // The middle of two picture pixels, where the stretch puts them.
        for (const QPoint pixel : {QPoint(3, 4), QPoint(36, 25)}) {
            // Adding 0.5 aims at the middle of the stretched pixel, away from its edges. At zoom
            // 2, pixel (3, 4) is looked up at 3.5 * 80 / 40 = 7 and 4.5 * 60 / 30 = 9.
            const QPoint at(static_cast<int>((pixel.x() + 0.5) * drawn.width() / 40),
                            static_cast<int>((pixel.y() + 0.5) * drawn.height() / 30));
            EXPECT_EQ(ScreenRgb(Form().pnDraw, at), PictureColor(pixel.x(), pixel.y(), 24))
                << pixel.x() << "," << pixel.y();
        }
    }
    // The zoom is 2 at this point, so opening even the same file again must bring it back to 1.
    ASSERT_TRUE(Form().OpenFile(file));
    EXPECT_EQ(Form().Zoom(), 1.0);
    EXPECT_EQ(QSize(Form().pnDraw->ExtentWidth(), Form().pnDraw->ExtentHeight()), QSize(40, 30));
}

// Page Down and Page Up walk through the folder's BMP files in a file
// manager's order. A file that cannot be read shows its message and the
// picture before it stays; the next press goes on from it. At either end the
// title says so, and nothing is loaded or drawn again.
TEST_F(WindowTest, PageKeysWalkTheFolderPastAFileThatFailsAndSayWhereTheyEnd) {
    WritePicture(dir_.File("a01.bmp"), 11, 7, 8);
    BmpShape deep;
    deep.bitCount = 32;
    // A bit count of 32 is refused, which puts a failing file in the middle of the walk.
    WriteFileBytes(dir_.File("img2.bmp"), BuildBmp(deep));
    WritePicture(dir_.File("img10.bmp"), 13, 9, 24);
    WritePicture(dir_.File("Z_last.BMP"), 17, 5, 8);
    // Not a BMP file, so the titles count to 4 and not to 5. Z_last.BMP does count, so the suffix
    // is matched in either case.
    WriteFileBytes(dir_.File("notes.txt"), Bytes{'x'});
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("a01.bmp"))));
    const QString atEnd = QStringLiteral("Z_last.BMP (4/4) - no file after this one in the folder - FrmMain");
    const QString atStart = QStringLiteral("a01.bmp (1/4) - no file before this one in the folder - FrmMain");
    const struct {
        const char* key;
        QSize shown;
        int bitCount;
        QString title;
        int messages;  // the refused file's message
        bool drawn;    // a file was opened and the picture drawn again
    } steps[] = {
        {"PgDown", {11, 7}, 8, QStringLiteral("a01.bmp (1/4) - img2.bmp (2/4) cannot be shown - FrmMain"), 1, true},
        {"PgDown", {13, 9}, 24, QStringLiteral("img10.bmp (3/4) - FrmMain"), 0, true},
        {"PgDown", {17, 5}, 8, QStringLiteral("Z_last.BMP (4/4) - FrmMain"), 0, true},
        {"PgDown", {17, 5}, 8, atEnd, 0, false},
        {"PgDown", {17, 5}, 8, atEnd, 0, false},
        {"PgUp", {13, 9}, 24, QStringLiteral("img10.bmp (3/4) - FrmMain"), 0, true},
        {"PgUp", {13, 9}, 24, QStringLiteral("img10.bmp (3/4) - img2.bmp (2/4) cannot be shown - FrmMain"), 1, true},
        {"PgUp", {11, 7}, 8, QStringLiteral("a01.bmp (1/4) - FrmMain"), 0, true},
        {"PgUp", {11, 7}, 8, atStart, 0, false},
    };
    int number = 0;
    // The rows are one continuous walk. After the first press a01.bmp is still shown, but the
    // position is at img2.bmp, so the second press reaches img10.bmp instead of trying img2.bmp
    // again.
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "press " << ++number << ", " << step.key);
        const std::int32_t before = paintCount;
        // Made afresh for each press, so the count covers that press alone.
        MessageRecorder messages;
        PressKey(&Form(), QKeySequence(QLatin1String(step.key)));
        EXPECT_TRUE(Shows(step.shown.width(), step.shown.height(), step.bitCount)) << Status().toStdString();
        EXPECT_EQ(Form().windowTitle(), step.title);
        EXPECT_EQ(static_cast<int>(messages.Messages().size()), step.messages);
        if (step.drawn) {
            // This holds for the refused file too: the picture that stays is drawn again.
            EXPECT_GT(paintCount, before);
        } else {
            // An exact match, because a press at either end may change the title but must not
            // repaint the picture.
            EXPECT_EQ(paintCount, before) << "nothing is loaded or drawn";
        }
    }
}

// Sends a Ctrl+wheel turn at `at`, a point of the image area's viewport, to
// the viewport. (The window system sends it to the drawing surface under the
// pointer, which passes it on to the viewport; an event sent from here does
// not travel on, so it goes where the window takes it.)
void CtrlWheel(TFrmMain& form, QPoint at, int angle) {
    QWidget* view = form.sbDraw->viewport();
    // An angle of 120 is one notch of an ordinary wheel; positive zooms in and negative zooms out.
    // The empty point is the pixel delta, which such a wheel does not report.
    QWheelEvent wheel(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    SettleEvents();
}

// The wheel zooms about the pointer and the keys about the view's centre:
// the point of the picture there before a step is there after it (to the
// pixel the zoomed picture allows).
TEST_F(WindowTest, ZoomKeepsThePointUnderThePointerOrAtTheCentre) {
    FillStoreWithPattern(Form().Image());
    // The pattern goes straight into the image's store, so the panel has to be repainted before
    // any colour is read from the screen.
    Form().pnDraw->repaint();
    QWidget* view = Form().sbDraw->viewport();
    // Starting away from the top-left corner leaves room to scroll both ways. At the edge, a
    // clamped scroll bar could shift the point under the anchor.
    Form().sbDraw->horizontalScrollBar()->setValue(150);
    Form().sbDraw->verticalScrollBar()->setValue(200);
    SettleEvents();
    const QPoint centre(view->width() / 2, view->height() / 2);
    // Reads the colour on screen and turns it back into the picture point that the pattern gave
    // that colour, so no scroll arithmetic is repeated here.
    const auto pictureAt = [view](QPoint at) { return PatternPoint(ScreenRgb(view, at)); };
    const struct {
        const char* name;
        std::function<void()> step;
        QPoint anchor;
        double zoom;
    } steps[] = {
        {"wheel in", [&] { CtrlWheel(Form(), {300, 250}, 120); }, {300, 250}, 2},
        {"wheel in again, elsewhere", [&] { CtrlWheel(Form(), {900, 600}, 120); }, {900, 600}, 4},
        {"wheel out", [&] { CtrlWheel(Form(), {100, 500}, -120); }, {100, 500}, 2},
        {"key in", [&] { PressKey(&Form(), QKeySequence(QKeySequence::ZoomIn)); }, centre, 4},
        {"key out", [&] { PressKey(&Form(), QKeySequence(QKeySequence::ZoomOut)); }, centre, 2},
        {"1:1", [&] { PressKey(&Form(), QKeySequence(QStringLiteral("Ctrl+0"))); }, centre, 1},
    };
    // Each step goes on from the zoom and scroll position the one before it left. The first turns
    // the point at 150 + 300 = 450 across into 900, so the view must scroll to 600 to keep it at
    // 300.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const QPoint before = pictureAt(s.anchor);
        s.step();
        EXPECT_DOUBLE_EQ(Form().Zoom(), s.zoom);
        const QPoint after = pictureAt(s.anchor);
        // manhattanLength adds the distances across and down, so a point may be off by one pixel
        // in both directions, or by two in one.
        EXPECT_LE((after - before).manhattanLength(), 2) << before.x() << "," << before.y() << " became " << after.x()
                                                        << "," << after.y();
    }
}

}  // namespace
