// The picture dialogs' preview: a thumbnail read from the file itself, of
// regular files only, reading no more than it shows.
#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "AppTestSupport.h"
#include "PictureDialog.h"
#include "PicturePreview.h"
#include "TestSupport.h"

namespace {

// Checks the thumbnail function on files built in temporary folders, then the file dialog that
// shows its result. The direct tests compare sampled pixels, null results and the bytes read from
// disk. The dialog tests register a handler with the modal driver before they click Load, because
// the handler acts inside the modal dialog and has to close it. What it finds goes into locals
// captured by reference, which the test checks once the driver reports it is done.
QString Q(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

// Bytes this thread has read from files so far.
long long BytesReadByThisThread() {
    // The kernel's rchar counter grows by what read calls return, also when the data comes from
    // the page cache or a hole in a sparse file. If the file cannot be opened the loop never runs
    // and -1 comes back, which the caller asserts against.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// Drops the alpha byte, so a pixel compares equal to a plain 0xRRGGBB value.
unsigned Rgb(QRgb pixel) {
    return pixel & 0xFFFFFFu;
}

TEST(PicturePreviewTest, ThumbnailSamplesThePictureAsTheStoreShowsIt) {
    TempDir dir;
    struct {
        const char* name;
        int width;
        int height;  // negative: rows stored top-down
        int bitCount;
        // The longer side becomes 30 and the other keeps the ratio with its fraction dropped: 50 x
        // 120 gives 30 * 50 / 120 = 12.5, so 12.
        QSize thumbnail;
    } const cases[] = {
        {"wide grey.bmp", 300, 100, 8, {30, 10}},
        {"tall colour.bmp", 50, 120, 24, {12, 30}},
        {"top-down.BMP", 60, -40, 24, {30, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpShape shape;
        shape.width = c.width;
        shape.height = c.height;
        shape.bitCount = c.bitCount;
        WriteFileBytes(dir.File(c.name), BuildBmp(shape));
        const QImage preview = PicturePreview(Q(dir.File(c.name)), 30);
        ASSERT_EQ(preview.size(), c.thumbnail);
        const int height = std::abs(c.height);
        int wrong = 0;
        for (int y = 0; y < preview.height(); ++y) {
            for (int x = 0; x < preview.width(); ++x) {
                // Nearest sample by integer division: in the 300 wide picture, thumbnail column 7
                // comes from column 7 * 300 / 30 = 70.
                const int sx = x * c.width / preview.width();
                const int sy = y * height / preview.height();
                const unsigned expected =
                    c.bitCount == 8 ? 0x010101u * PictureByte(sx, sy, 0)
                                    : (unsigned{PictureByte(sx, sy, 2)} << 16) |
                                          (unsigned{PictureByte(sx, sy, 1)} << 8) | PictureByte(sx, sy, 0);
                // Mismatches are counted, so a broken thumbnail gives one failure instead of one
                // for each pixel.
                wrong += Rgb(preview.pixel(x, y)) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PicturePreviewTest, OnlyRegularBitmapsAndJpegFilesAreShown) {
    TempDir dir;
    BmpShape shape;
    WriteFileBytes(dir.File("real.bmp"), BuildBmp(shape));
    // Same bytes as real.bmp, so only the missing extension can account for the refusal.
    WriteFileBytes(dir.File("noext"), BuildBmp(shape));
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here; a preview
    // that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
    ::mkdir(dir.File("folder.bmp").c_str(), 0700);
    BmpShape deep;
    deep.bitCount = 32;
    WriteFileBytes(dir.File("refused.bmp"), BuildBmp(deep));
    struct {
        const char* name;
        bool shown;
    } const cases[] = {
        {"real.bmp", true},     {"noext", false},         {"pipe.bmp", false},
        {"pipe.jpg", false},    {"folder.bmp", false},    {"refused.bmp", false},
        {"missing.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!PicturePreview(Q(dir.File(c.name)), 200).isNull(), c.shown);
    }
}

TEST(PicturePreviewTest, LargeBitmapReadsOnlyTheThumbnailsPixels) {
    // 8000 x 6000 pixels of 24 bits: 144 MB of rows, held sparse on disk.
    TempDir dir;
    BmpShape shape;
    shape.width = 4;
    shape.height = 4;
    Bytes bytes = BuildBmp(shape);
    // Keeps only what precedes the rows; the header is then patched to the large size, and the two
    // size fields that described the 4 x 4 file are zeroed.
    bytes.resize(RowsOffset(shape));
    PutU32At(bytes, 18, 8000);
    PutU32At(bytes, 22, 6000);
    PutU32At(bytes, 34, 0);
    PutU32At(bytes, 2, 0);
    const std::string path = dir.File("large.bmp");
    WriteFileBytes(path, bytes);
    // Extending by truncate adds a hole instead of written data. A row is 8000 * 3 = 24000 bytes,
    // already a multiple of 4, so no padding is added.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + 8000ull * 3 * 6000)), 0);

    const long long before = BytesReadByThisThread();
    ASSERT_GE(before, 0);
    const QImage preview = PicturePreview(Q(path), 200);
    // The thumbnail's pixels need 200 * 150 * 3 = 90000 bytes. Reading the 150 sampled rows whole
    // would take 3.6 MB and break the limit below.
    const long long read = BytesReadByThisThread() - before;
    ASSERT_EQ(preview.size(), QSize(200, 150));
    // 200 x 150 pixels of 3 bytes and the headers; the rows hold 144 MB.
    EXPECT_LE(read, 1 << 20) << "bytes read for a 200 x 150 thumbnail";
}

using PreviewDialogTest = FormTest;

// Typing a name letter by letter passes through names of other files, here
// a FIFO; the dialog must neither block on it nor on the finished name.
TEST_F(PreviewDialogTest, TypingPastAFifoDoesNotBlockAndShowsTheFinishedName) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    BmpShape shape;
    shape.width = 40;
    shape.height = 20;
    WriteFileBytes(dir.File("pipeline.bmp"), BuildBmp(shape));
    // Starts false, so a handler that returns early still fails the test.
    bool shown = false;
    ModalDriver driver;
    driver.Expect("QFileDialog", [&](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        const QString name = Q(dir.File("pipeline.bmp"));
        // One of these prefixes ends in "pipe" and so names the FIFO. The label is read right
        // after the loop, with no events processed in between, so the thumbnail has to be set
        // while the text changes.
        for (qsizetype length = 1; length <= name.size(); ++length) edit->setText(name.left(length));
        const QLabel* preview = modal->findChild<QLabel*>(QStringLiteral("preview"));
        shown = preview != nullptr && !preview->pixmap().isNull();
        qobject_cast<QDialog*>(modal)->reject();
    });
    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());
    EXPECT_TRUE(shown);
}

// The name-completion popup goes away with the dialog instead of staying on
// the screen after it.
TEST_F(PreviewDialogTest, TheCompletionPopupGoesWithTheDialog) {
    TempDir dir;
    BmpShape shape;
    shape.width = 40;
    shape.height = 20;
    WriteFileBytes(dir.File("photo-1.bmp"), BuildBmp(shape));
    WriteFileBytes(dir.File("photo-2.bmp"), BuildBmp(shape));
    QCompleter* completer = nullptr;
    ModalDriver driver;
    driver.Expect("QFileDialog", [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(Q(dir.Path()));
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        completer = edit->completer();
        ASSERT_NE(completer, nullptr);
        // The folder is read in the background; complete once both names are in.
        ASSERT_TRUE(WaitFor([&] {
            // Set again on each poll, so the matches are counted anew as names arrive.
            completer->setCompletionPrefix(QStringLiteral("photo"));
            return completer->completionCount() == 2;
        }));
        completer->complete();
        // The popup must really have been visible, or the final check would pass without testing
        // anything.
        ASSERT_TRUE(WaitFor([&] { return completer->popup()->isVisible(); }));
        edit->setText(QStringLiteral("photo-1.bmp"));
        // QFileDialog makes accept() protected while QDialog has it public; the call is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());
    ASSERT_NE(completer, nullptr);
    EXPECT_FALSE(completer->popup()->isVisible());
}

}  // namespace
