// What the window tells in its title, with or without preferences, where it
// used to be silent: a JPEG file, a name that is no file, where SaveInfo
// wrote; and a first file that fails still gives the page keys a folder.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "AppTestSupport.h"
#include "ProjectRoot.h"
#include "TestSupport.h"

namespace {

class ToldTest : public FormTest {
protected:
    QString Title() const { return form_->windowTitle(); }
    // Opens `file`, closing any box it brings.
    bool Open(const std::string& file, bool named = false) {
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        closer.start(20);
        const bool done = Form().OpenFile(Q(file), named);
        SettleEvents();
        return done;
    }
    TempDir dir_;
};

// A name given on the command line that is no file, and a JPEG file however
// it comes, are named in the title with the reason; the picture stays.
TEST_F(ToldTest, TheTitleSaysWhyANamedFileIsNotShown) {
    WritePicture(dir_.File("a.bmp"), 11, 7, 8);
    WritePicture(dir_.File("b.bmp"), 13, 9, 24);
    // A first file that fails: the page keys walk its folder.
    EXPECT_FALSE(Open(dir_.File("0-missing.bmp"), true));
    EXPECT_EQ(Title(), QStringLiteral("0-missing.bmp: %1 - FrmMain").arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
    PressKey(&Form(), QKeySequence(Qt::Key_PageDown));
    EXPECT_EQ(Title(), QStringLiteral("a.bmp (1/2) - FrmMain"));

    WriteFileBytes(dir_.File("photo.jpg"), Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    EXPECT_FALSE(Open(dir_.File("photo.jpg")));
    EXPECT_EQ(Title(), QStringLiteral("a.bmp (1/2) - photo.jpg is a JPEG file; dibview shows BMP files - FrmMain"));
    EXPECT_EQ(Form().ShownFile(), Q(dir_.File("a.bmp"))) << "the picture before stays";

    ASSERT_TRUE(QDir().mkdir(Q(dir_.File("folder.bmp"))));
    EXPECT_FALSE(Open(dir_.File("folder.bmp"), true));
    EXPECT_EQ(Title(), QStringLiteral("a.bmp (1/2) - folder.bmp: not a regular file - FrmMain"));
}

TEST_F(ToldTest, SaveInfoSaysWhereItWroteTheHeaders) {
    Click(Form().Button1);
    SettleEvents();
    EXPECT_EQ(Title(), QStringLiteral("the headers were written to %1 - FrmMain").arg(Q(InfoDumpPath())));
}

// Without a usable project folder Random says so instead of showing
// nothing silently.
TEST_F(ToldTest, RandomSaysWhenThereIsNoProjectFolder) {
    SetProjectRoot(HeldRoot{NoProjectRoot(), UniqueFd()});
    ASSERT_LT(ProjectRootFolder(), 0);
    Click(Form().btRandom);
    SettleEvents();
    EXPECT_TRUE(Title().startsWith(QStringLiteral("Random: no usable project folder"))) << Title().toStdString();
    EXPECT_TRUE(Form().Label2->text().contains(QStringLiteral(" W=1600 H=1200 "))) << "the picture stays";
}

}  // namespace
