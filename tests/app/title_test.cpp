// What the window tells the user without a click: the title names the file
// shown after each way of opening one and the file written by Save, a file
// that ends early is named with the rows it held, and F1 lists every key
// and mouse action. (The message for an image too large for memory is a
// command test.)
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QTest>
#include <QUrl>

#include "AppTestSupport.h"
#include "Application.h"
#include "CommandLine.h"
#include "MessageSink.h"
#include "SampleImages.h"
#include "TestSupport.h"

namespace {

class TitleTest : public FormTest {
protected:
    QString Title() const { return form_->windowTitle(); }
    QString Status() const { return form_->Label2->text(); }
    TempDir dir_;
};

// Every way of opening a file names it in the title with its place in the
// folder, and the zoom while it is not 1:1; Save names the file written.
// The label keeps its own behaviour: only Random fills it.
TEST_F(TitleTest, TheTitleNamesTheFileShownAfterEveryWayOfOpeningIt) {
    EXPECT_EQ(Title(), QStringLiteral("FrmMain"));
    WritePicture(dir_.File("img2.bmp"), 11, 7, 8);
    WritePicture(dir_.File("img10.bmp"), 13, 9, 24);
    WritePicture(dir_.File("Alpha.BMP"), 17, 5, 8);
    WriteFileBytes(dir_.File("notes.txt"), Bytes{'x'});

    const auto drop = [this](const std::string& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Q(file))});
        const QPoint at(400, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&Form(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&Form(), &dropped);
        SettleEvents();
    };
    const auto dialog = [this](bool save, const std::string& file) {
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(file)));
        Click(save ? Form().btSave : Form().btLoad);
        ASSERT_TRUE(driver.WaitDone());
        SettleEvents();
    };
    TempDir other;
    const struct {
        const char* name;
        std::function<void()> action;
        QString title;
    } steps[] = {
        {"Load", [&] { dialog(false, dir_.File("img10.bmp")); }, QStringLiteral("img10.bmp (3/3) - FrmMain")},
        {"the command line", [&] { Form().OpenFile(Q(dir_.File("img2.bmp"))); },
         QStringLiteral("img2.bmp (2/3) - FrmMain")},
        {"a drop", [&] { drop(dir_.File("Alpha.BMP")); }, QStringLiteral("Alpha.BMP (1/3) - FrmMain")},
        {"Page Down", [&] { PressKey(&Form(), QKeySequence(Qt::Key_PageDown)); },
         QStringLiteral("img2.bmp (2/3) - FrmMain")},
        {"a zoom", [&] { PressKey(&Form(), QKeySequence(QKeySequence::ZoomIn)); },
         QStringLiteral("img2.bmp (2/3, 200%) - FrmMain")},
        {"Page Up, back to 1:1", [&] { PressKey(&Form(), QKeySequence(Qt::Key_PageUp)); },
         QStringLiteral("Alpha.BMP (1/3) - FrmMain")},
        {"Save, under a new name in another folder", [&] { dialog(true, other.File("copy")); },
         QStringLiteral("copy.bmp (1/1) - saved - FrmMain")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(Title(), step.title);
        EXPECT_EQ(Form().Label1->text(), QStringLiteral("Label1")) << "only Random fills the label";
    }

    Click(Form().btRandom);
    SettleEvents();
    const QString picked = Form().Label1->text();
    ASSERT_TRUE(picked.startsWith(Q(JoinPath(ProjectRoot(), "image")))) << picked.toStdString();
    const int digit = picked.back().digitValue();
    EXPECT_EQ(Title(), QStringLiteral("%1.bmp (%2/%3) - FrmMain").arg(digit).arg(digit + 1).arg(kSampleImages.size()));
}

// One rule wherever a name is shown: in the title, in a message box's
// details and in dibview's message about an unknown option, the characters
// that could break the line, drive a terminal or hide and reorder the text
// around them are escaped, everything else stands.
TEST_F(TitleTest, ANameIsShownByOneRuleInTheTitleTheBoxesAndTheOptionMessages) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain, with an accent", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"right-to-left override", "rlo\xe2\x80\xae" "gpj", "rlo\\xe2\\x80\\xaegpj"},
        {"isolates", "a\xe2\x81\xa6" "b\xe2\x81\xa9", "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},
        {"left-to-right mark", "m\xe2\x80\x8e", "m\\xe2\\x80\\x8e"},
        {"line separator", "one\xe2\x80\xa8two", "one\\xe2\\x80\\xa8two"},
        {"zero-width space", "z\xe2\x80\x8bw", "z\\xe2\\x80\\x8bw"},
        {"terminal escape", "e\x1b[31m", "e\\x1b[31m"},
        {"newline and tab", "two\nlines\tx", "two\\nlines\\tx"},
        {"backslash", "back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString shown = QString::fromUtf8(c.shown.c_str());
        // The title.
        ASSERT_TRUE(Form().OpenFile(Q(WritePicture(dir.File(c.name + ".bmp"), 11, 7, 8))));
        EXPECT_EQ(Title(), shown + QStringLiteral(".bmp (1/1) - FrmMain"));
        // A message box's details.
        WriteFileBytes(dir.File(c.name + "-text.bmp"), Bytes{'n', 'o', 't', ' ', 'B', 'M', 'P'});
        QStringList details;
        {
            ScopedMessageSink sink(
                [&details](const std::string&) { details << Application::FailureDetails(ShownFacts(), QLocale::c()); });
            EXPECT_FALSE(Form().OpenFile(Q(dir.File(c.name + "-text.bmp"))));
        }
        ASSERT_EQ(details.size(), 1);
        EXPECT_TRUE(details[0].contains(QString::fromUtf8((dir.Path() + "/").c_str()) + shown +
                                        QStringLiteral("-text.bmp: ")))
            << details[0].toStdString();
        // dibview's message about an unknown option.
        const CommandLine line = ParseArguments({QStringLiteral("--") + QString::fromUtf8(c.name.c_str())});
        EXPECT_EQ(line.action, CommandLine::Action::UsageError);
        EXPECT_EQ(line.problem, QStringLiteral("unknown option '--") + shown + QLatin1Char('\''));
    }
}

// A file that fails to load leaves the title naming the picture still shown.
TEST_F(TitleTest, AFailedLoadLeavesTheTitleAsItWas) {
    ASSERT_TRUE(Form().OpenFile(Q(WritePicture(dir_.File("good.bmp"), 11, 7, 8))));
    const QString before = Title();
    MessageRecorder messages;
    EXPECT_FALSE(Form().OpenFile(Q(dir_.File("missing.bmp"))));
    BmpShape deep;
    deep.bitCount = 32;
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(deep));
    EXPECT_FALSE(Form().OpenFile(Q(dir_.File("deep.bmp"))));
    EXPECT_EQ(messages.Messages().size(), 1u) << "the refused file's own message";
    EXPECT_EQ(Title(), before);
}

// A file that ends early is shown as it always was (the rows it lacks are
// zero, the load counts as done) and the title says how many rows it held.
TEST_F(TitleTest, AFileThatEndsEarlyIsShownAndTheTitleSaysHowManyRowsItHeld) {
    struct {
        const char* name;
        int rows;      // whole rows the file holds
        int height;    // rows it declares
        int bitCount;
    } const cases[] = {
        {"8-bit, 10 of 40 rows", 10, 40, 8},
        {"24-bit, none of 25 rows", 0, 25, 24},
        {"24-bit, whole", 12, 12, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpShape shape;
        shape.width = 20;
        shape.height = c.height;
        shape.bitCount = c.bitCount;
        // The whole rows, and a few bytes of the next one.
        const std::size_t rowBytes = static_cast<std::size_t>(20 * c.bitCount / 8);
        if (c.rows < c.height) shape.truncateTo = static_cast<std::int64_t>(RowsOffset(shape) + rowBytes * c.rows + 3);
        WriteFileBytes(dir_.File("short.bmp"), BuildBmp(shape));
        MessageRecorder messages;
        EXPECT_TRUE(Form().OpenFile(Q(dir_.File("short.bmp"))));
        EXPECT_TRUE(messages.Messages().empty());
        EXPECT_TRUE(Status().contains(QStringLiteral(" B=%1 W=20 H=%2 ").arg(c.bitCount).arg(c.height)))
            << Status().toStdString();
        const QString note = QStringLiteral(" - the file ends after %1 of %2 rows - ").arg(c.rows).arg(c.height);
        EXPECT_EQ(Title().contains(note), c.rows < c.height) << Title().toStdString();
        EXPECT_TRUE(Title().startsWith(QStringLiteral("short.bmp (1/1)"))) << Title().toStdString();
        // The note stays while the file is shown.
        PressKey(&Form(), QKeySequence(QKeySequence::ZoomIn));
        EXPECT_EQ(Title().contains(note), c.rows < c.height) << Title().toStdString();
        EXPECT_TRUE(Title().startsWith(QStringLiteral("short.bmp (1/1, 200%)"))) << Title().toStdString();
    }
}

// F1 lists every key the window answers to, and the mouse's actions, in a
// box that needs no answer: the window goes on taking keys.
TEST_F(TitleTest, F1ListsEveryKeyAndMouseActionWithoutBlockingTheWindow) {
    PressKey(&Form(), QKeySequence(Qt::Key_F1));
    auto* help = qobject_cast<QMessageBox*>(Form().KeyHelp());
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "not modal";
    const QString listed = help->informativeText();

    // Every shortcut of the window has its row, and every row is listed.
    const QList<HelpRow> rows = Form().HelpRows();
    for (const QShortcut* shortcut : Form().findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        const QString key = shortcut->key().toString(QKeySequence::NativeText);
        const bool hasRow = std::any_of(rows.begin(), rows.end(), [&key](const HelpRow& row) {
            return row.keys.split(QStringLiteral(", ")).contains(key);
        });
        EXPECT_TRUE(hasRow) << key.toStdString();
    }
    for (const char* mouse : {"Ctrl+Wheel", "Forward button", "Back button", "Drop a file"}) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [mouse](const HelpRow& row) { return row.keys == QLatin1String(mouse); }))
            << mouse;
    }
    for (const HelpRow& row : rows) {
        EXPECT_TRUE(listed.contains(row.keys.toHtmlEscaped()) && listed.contains(row.action.toHtmlEscaped()))
            << row.keys.toStdString();
    }

    // The window still answers while the list is up.
    WritePicture(dir_.File("a.bmp"), 11, 7, 8);
    WritePicture(dir_.File("b.bmp"), 13, 9, 24);
    ASSERT_TRUE(Form().OpenFile(Q(dir_.File("a.bmp"))));
    PressKey(&Form(), QKeySequence(Qt::Key_PageDown));
    EXPECT_TRUE(Status().contains(QStringLiteral(" W=13 H=9 "))) << Status().toStdString();
    EXPECT_TRUE(help->isVisible());
    PressKey(&Form(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(Form().findChildren<QMessageBox*>().size(), 1) << "one list, shown again";
}

}  // namespace
