// The commands: Load and Save through the picture dialogs (driven by the
// test), Random, SaveInfo, the timer, and an exception escaping a handler.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "AppTestSupport.h"
#include "SampleImages.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

// Tests here press the form's real buttons or start its timer, then check the status label, the
// screen, the store's image or the files on disk. Answers to dialogs are queued on a ModalDriver
// before the click, and WaitDone afterwards confirms that they were used. paintCount is shared and
// keeps growing, so a test notes it first and looks at the difference; taking away the paints
// HookPaintCounter saw leaves the drawing the command did itself. Tests of the random pick rewind
// the C generator, whose state the window shares with them.
constexpr int kSampleCount = static_cast<int>(kSampleImages.size());

QString Q(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

// Writes a bitmap of the given size and depth, with BmpShape's defaults for the rest, and returns
// its full path so that the call can be passed straight to LoadBmp.
std::string WritePicture(const TempDir& dir, const std::string& name, int width, int height, int bitCount) {
    BmpShape shape;
    shape.width = width;
    shape.height = height;
    shape.bitCount = bitCount;
    const std::string path = dir.File(name);
    WriteFileBytes(path, BuildBmp(shape));
    return path;
}

// Hides a file for the lifetime of the guard.
class HiddenFile {
public:
    // A failed rename leaves hidden_ false and the file in place, so a test has to check Hidden()
    // before it relies on the file being gone. The destructor then renames back only what was
    // really moved.
    explicit HiddenFile(QString path) : path_(std::move(path)) { hidden_ = QFile::rename(path_, path_ + ".hidden"); }
    ~HiddenFile() {
        if (hidden_) QFile::rename(path_ + ".hidden", path_);
    }
    // A copied guard would bring the file back as soon as the first of the two died, while the
    // other still claimed to hide it.
    HiddenFile(const HiddenFile&) = delete;
    HiddenFile& operator=(const HiddenFile&) = delete;
    bool Hidden() const { return hidden_; }

private:
    QString path_;
    bool hidden_ = false;
};

// Makes the store's messages throw while it lives.
class ThrowingMessages : public ScopedMessageSink {
public:
    // The sink throws from the point where the store reports its message, so the exception starts
    // deep inside the button's handler. The tests compare this text with what the message box
    // shows.
    ThrowingMessages() : ScopedMessageSink([](const std::string&) { throw std::runtime_error("boom from a handler"); }) {}
};

class CommandTest : public FormTest {
protected:
    QString Status() const { return form_->Label2->text(); }
    // Builds the middle part of the status line: 37, 23 and 8 give " B=8 W=37 H=23 ". The spaces
    // at both ends make contains() match whole numbers, so H=23 is not found in H=230.
    QString SizeStatus(int width, int height, int bitCount) const {
        return QStringLiteral(" B=%1 W=%2 H=%3 ").arg(bitCount).arg(width).arg(height);
    }
    // The path carries no extension, just as Label1 shows it; the file on disk has ".bmp" added.
    QString SamplePath(int digit) const { return Q(JoinPath(SampleFolder(), std::to_string(digit))); }

    // GoogleTest builds a new fixture for each test, so the folder starts empty. The cancelled
    // save depends on that.
    TempDir dir_;
};

struct LoadCase {
    const char* fileName;  // on disk
    const char* chosen;    // typed into the dialog
    int width;
    int height;
    int bitCount;
};

TEST_F(CommandTest, LoadShowsThePictureAndItsSizeAndBitCount) {
    const LoadCase cases[] = {
        {"grey.bmp", "grey.bmp", 37, 23, 8},
        {"colour.bmp", "colour.bmp", 41, 29, 24},
        // The JPEG filter's name loads the bitmap of that name plus ".bmp".
        {"photo.jpg.bmp", "photo.jpg", 19, 31, 24},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.fileName);
        WritePicture(dir_, c.fileName, c.width, c.height, c.bitCount);
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File(c.chosen))));
        HookPaintCounter hook(Form().pnDraw);
        // No events run between creating the hook and this line, so both counts start from the
        // same moment and can be subtracted.
        const std::int32_t before = paintCount;

        Click(Form().btLoad);
        ASSERT_TRUE(driver.WaitDone());
        EXPECT_EQ(paintCount - before, hook.Paints() + 1) << "one DrawImage of its own, one per paint";
        EXPECT_TRUE(Status().contains(SizeStatus(c.width, c.height, c.bitCount))) << Status().toStdString();
        EXPECT_EQ(Form().pnDraw->size(), QSize(c.width, c.height));

        const QImage screen = ScreenOf(&Form());
        // ScreenOf pictures the whole form, so panel coordinates have to be shifted by the panel's
        // place in it.
        const QPoint origin = Form().pnDraw->mapTo(&Form(), QPoint(0, 0));
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // The mask drops the alpha byte, and each differing pixel adds one. A broken 41 x
                // 29 picture thus gives a single failure with a count, not up to 1189 failures.
                wrong += (screen.pixel(origin + QPoint(x, y)) & 0xFFFFFFu) != PictureColor(x, y, c.bitCount);
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels on screen that differ from the picture";
    }
}

TEST_F(CommandTest, CancelledLoadReadsNothingAndDrawsNothingOfItsOwn) {
    ModalDriver driver;
    driver.Expect("QFileDialog", CancelDialog());
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;
    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());
    EXPECT_EQ(paintCount - before, hook.Paints());
    // 1600 is the width of the image the form starts with, so the store was left alone.
    EXPECT_EQ(Form().Image().GetWidth(), 1600);
}

TEST_F(CommandTest, FailedLoadStillRedrawsThePreviousImage) {
    MessageRecorder messages;
    ModalDriver driver;
    // No such file is written, so the dialog returns a name that cannot be opened. The handler
    // still draws once by itself, and the store reports no message.
    driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("missing.bmp"))));
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;
    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());
    EXPECT_EQ(paintCount - before, hook.Paints() + 1);
    EXPECT_TRUE(Status().contains(SizeStatus(1600, 1200, 24)));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(CommandTest, RefusedBitCountShowsTheStoresMessageBoxAndRedraws) {
    BmpShape shape;
    shape.bitCount = 32;
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(shape));
    // Declared before the driver that holds its address, so it outlives the driver.
    QStringList shown;
    ModalDriver driver;
    driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("deep.bmp"))));
    // The second expectation covers the box that follows the file dialog inside the same click;
    // WaitDone needs both to have appeared.
    driver.Expect("QMessageBox", RecordMessage(&shown));
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;

    Click(Form().btLoad);
    ASSERT_TRUE(driver.WaitDone());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown.first().isEmpty());
    EXPECT_EQ(paintCount - before, hook.Paints() + 1);
    EXPECT_TRUE(Status().contains(SizeStatus(1600, 1200, 24)));
}

TEST_F(CommandTest, SaveWritesTheImageUnderTheCompletedNameAndDrawsNothing) {
    // Loading straight into the store avoids the dialog and draws nothing, so the paint counts
    // below belong to Save alone.
    ASSERT_EQ(Form().Image().LoadBmp(WritePicture(dir_, "source.bmp", 37, 23, 8)), 1);
    struct {
        const char* typed;
        // ".bmp" is added unless the name already ends in it, whatever the case: "pic.jpg" becomes
        // "pic.jpg.bmp", while "keep.BMP" stays as typed.
        const char* written;
    } const cases[] = {{"out", "out.bmp"}, {"pic.jpg", "pic.jpg.bmp"}, {"keep.BMP", "keep.BMP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File(c.typed))));
        HookPaintCounter hook(Form().pnDraw);
        const std::int32_t before = paintCount;
        Click(Form().btSave);
        ASSERT_TRUE(driver.WaitDone());
        EXPECT_EQ(paintCount - before, hook.Paints()) << "Save runs no DrawImage";

        DibImage back;
        ASSERT_EQ(back.LoadBmp(dir_.File(c.written)), 1);
        EXPECT_EQ(back.GetWidth(), 37);
        EXPECT_EQ(back.GetHeight(), 23);
        EXPECT_EQ(back.GetBitCount(), 8);
        const auto expected = Form().Image().GrayBits();
        const auto got = back.GrayBits();
        // With both ends given, std::equal also fails when the two buffers differ in length.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin(), got.end()));
    }
}

// An 8-bit file with a colour table of its own is shown grey, as every 8-bit
// image is, but Load then Save writes its table and indices back as the file
// held them.
TEST_F(CommandTest, LoadThenSaveKeepsAnEightBitFilesColourTableAndIndices) {
    BmpShape shape;
    shape.width = 37;
    shape.height = 23;
    shape.bitCount = 8;
    shape.packedRows = true;  // the rows as the store writes them
    Bytes input = BuildBmp(shape);
    // A BMP file header takes 14 bytes and the info header 40, so the colour table starts at byte
    // 54.
    constexpr std::size_t kTable = 14 + 40;
    // Entries are stored as blue, green, red and a reserved byte. Entry 100 becomes 100, 155, 188
    // (700 wrapped to 8 bits), which is clearly not grey, so a table replaced by a grey ramp would
    // be noticed.
    for (std::size_t i = 0; i < 256; ++i) {
        input[kTable + 4 * i + 0] = static_cast<std::uint8_t>(i);
        input[kTable + 4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        input[kTable + 4 * i + 2] = static_cast<std::uint8_t>(i * 7);
        input[kTable + 4 * i + 3] = 0;
    }
    WriteFileBytes(dir_.File("pal8.bmp"), input);
    {
        // The block ends this driver before the one for Save is created.
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("pal8.bmp"))));
        Click(Form().btLoad);
        ASSERT_TRUE(driver.WaitDone());
    }
    EXPECT_TRUE(Status().contains(SizeStatus(37, 23, 8))) << Status().toStdString();
    const QImage screen = ScreenOf(&Form());
    const QPoint origin = Form().pnDraw->mapTo(&Form(), QPoint(0, 0));
    EXPECT_EQ(screen.pixel(origin + QPoint(5, 7)) & 0xFFFFFFu, PictureColor(5, 7, 8)) << "shown grey";
    {
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("saved.bmp"))));
        Click(Form().btSave);
        ASSERT_TRUE(driver.WaitDone());
    }
    const Bytes saved = ReadFileBytes(dir_.File("saved.bmp"));
    // 256 entries of 4 bytes make 1024, so the file needs at least 1078 bytes before the table can
    // be compared.
    ASSERT_GE(saved.size(), kTable + 1024);
    EXPECT_TRUE(std::equal(input.begin() + kTable, input.begin() + kTable + 1024, saved.begin() + kTable))
        << "the file's colour table";
    // Row by row: the saved file may pad its rows.
    const std::size_t inRows = RowsOffset(shape);
    // Bytes 10 to 13 of a BMP file hold the offset of its pixel rows.
    const std::size_t outRows = U32At(saved, 10);
    ASSERT_GE(saved.size(), outRows + std::size_t{37} * 23);
    // The stride is worked out from the file's size: 920 bytes of rows give 40, padded to a
    // multiple of four, and 851 give 37, packed. The check above ensures that it is at least 37,
    // so the row comparisons stay inside the file.
    const std::size_t outStride = (saved.size() - outRows) / 23;
    for (std::size_t y = 0; y < 23; ++y) {
        const auto in = input.begin() + static_cast<std::ptrdiff_t>(inRows + y * 37);
        const auto out = saved.begin() + static_cast<std::ptrdiff_t>(outRows + y * outStride);
        EXPECT_TRUE(std::equal(in, in + 37, out)) << "the indices of row " << y;
    }
}

TEST_F(CommandTest, CancelledSaveWritesNothing) {
    ModalDriver driver;
    driver.Expect("QFileDialog", CancelDialog());
    Click(Form().btSave);
    ASSERT_TRUE(driver.WaitDone());
    EXPECT_TRUE(ListFolder(dir_.Path()).empty());
}

TEST_F(CommandTest, SaveInfoWritesTheHeaderDumpAndDrawsNothing) {
    const std::string dump = JoinPath(JoinPath(root_->Path(), "bin"), "info.sss");
    // The dump must not exist yet, or its size below would not prove that this click wrote it.
    ASSERT_FALSE(FileExists(dump));
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;
    Click(Form().Button1);
    // Lets pending paints run first, so that any the click caused are in both counts.
    SettleEvents();
    EXPECT_EQ(QFileInfo(Q(dump)).size(), 1104);
    EXPECT_EQ(paintCount - before, hook.Paints());
}

TEST_F(CommandTest, RandomFollowsTheUnseededSequenceAndShowsThePath) {
    // The generator's start state is the one srand(1) gives; the window
    // never seeds it.
    std::srand(1);
    // The expected picks are drawn in advance from the same process-wide generator the window
    // uses; the second srand(1) rewinds it so that the clicks repeat them.
    std::vector<int> digits;
    for (int i = 0; i < 8; ++i) digits.push_back(std::rand() % kSampleCount);
    std::srand(1);
    for (const int digit : digits) {
        SCOPED_TRACE(digit);
        const SampleImage& sample = kSampleImages[static_cast<std::size_t>(digit)];
        HookPaintCounter hook(Form().pnDraw);
        const std::int32_t before = paintCount;
        Click(Form().btRandom);
        SettleEvents();
        EXPECT_EQ(Form().Label1->text(), SamplePath(digit));
        EXPECT_EQ(Form().Label1->size(), Form().Label1->sizeHint());
        EXPECT_TRUE(Status().contains(SizeStatus(sample.width, sample.height, sample.bitCount)))
            << Status().toStdString();
        EXPECT_EQ(paintCount - before, hook.Paints() + 1);
        // Every sample has a white square with a black top-left quarter in
        // its top-left corner: the picture is the right way up.
        const int mark = std::max(8, std::min(sample.width, sample.height) / 6);
        EXPECT_EQ(ScreenRgb(Form().pnDraw, {1, 1}), 0x000000u);
        EXPECT_EQ(ScreenRgb(Form().pnDraw, {mark - 2, 1}), 0xFFFFFFu);
    }
}

TEST_F(CommandTest, RandomWithAMissingSampleIsSilentButShowsThePathAndRedraws) {
    std::srand(1);
    const int digit = std::rand() % kSampleCount;
    std::srand(1);
    // The guard puts the sample back even when an assertion leaves the test early, so later tests
    // still find it.
    HiddenFile hidden(SamplePath(digit) + ".bmp");
    ASSERT_TRUE(hidden.Hidden());
    MessageRecorder messages;
    HookPaintCounter hook(Form().pnDraw);
    const std::int32_t before = paintCount;
    Click(Form().btRandom);
    SettleEvents();
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_EQ(Form().Label1->text(), SamplePath(digit));
    EXPECT_TRUE(Status().contains(SizeStatus(1600, 1200, 24)));
    EXPECT_EQ(paintCount - before, hook.Paints() + 1);
}

TEST_F(CommandTest, TimerStopsItselfAndPicksARandomSample) {
    std::srand(1);
    const int digit = std::rand() % kSampleCount;
    std::srand(1);
    const std::int32_t before = paintCount;
    Form().Timer()->start();
    // Label1 keeps its initial text until a sample is picked, so the change ends the wait. Up to
    // 1000 waits of 10 ms are made, and qWait runs the event loop the timer needs to fire.
    for (int waited = 0; waited < 10000 && Form().Label1->text() == QLatin1String("Label1"); waited += 10) {
        QTest::qWait(10);
    }
    EXPECT_FALSE(Form().Timer()->isActive());
    EXPECT_EQ(Form().Label1->text(), SamplePath(digit));
    EXPECT_GT(paintCount, before);
}

TEST_F(CommandTest, ExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
    BmpShape shape;
    shape.bitCount = 32;
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(shape));
    QStringList shown;
    {
        // The throwing sink lives only in this block, so the Random click afterwards runs without
        // it.
        ThrowingMessages throwing;
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("deep.bmp"))));
        driver.Expect("QMessageBox", RecordMessage(&shown));
        // A real click: the handler reports the exception itself, so nothing
        // unwinds through the toolkit's mouse handling.
        Click(Form().btLoad);
        ASSERT_TRUE(driver.WaitDone());
    }
    // Comparing the whole list proves that exactly one box appeared, with the exception's text.
    EXPECT_EQ(shown, QStringList{QStringLiteral("boom from a handler")});

    const std::int32_t before = paintCount;
    Click(Form().btRandom);
    SettleEvents();
    EXPECT_GT(paintCount, before) << "the window still works";
}

// Caps the address space of this process a little above what it uses now, and
// lifts the cap again at the end of the scope.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(std::size_t headroomBytes) {
        getrlimit(RLIMIT_AS, &saved_);
        const long kb = ProcStatusKb("VmSize");
        rlimit cap = saved_;
        // VmSize is in kB, so 500000 kB with 256 MiB of headroom gives 780,435,456 bytes. Only the
        // soft limit changes, because an unprivileged process may raise that again up to the hard
        // limit.
        cap.rlim_cur = static_cast<rlim_t>(kb) * 1024 + headroomBytes;
        // Without a usable size the cap would lie below what the process already uses, so it is
        // not set and Applied() stays false.
        applied_ = kb > 0 && setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool Applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

TEST_F(CommandTest, MemoryRefusedWhileLoadingIsReportedAndTheImageKept) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any cap allows";
    }
    // A short file whose header declares 20000 x 20000 pixels at 24 bits: the
    // store asks for 1.2 GB of colour and four 400 MB buffers.
    Bytes bytes = BuildBmp(BmpShape{});
    // Offsets 18 and 22 are the width and height fields of the BMP header.
    PutU32At(bytes, 18, 20000);
    PutU32At(bytes, 22, 20000);
    WriteFileBytes(dir_.File("huge.bmp"), bytes);
    // Keeping the address, not just the size, lets the end of the test show that the old buffer
    // itself survived.
    const std::uint8_t* pixelsBefore = Form().Image().GrayBits().data();
    const QString title = Form().windowTitle();

    // The window's own message, naming the file; in English below it where
    // the locale is not Korean.
    QString shown;
    QString details;
    // A default-constructed QLocale copies the current default, which is put back after the block.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English));
    {
        // 256 MiB is less than even one of the 400 MB buffers, yet leaves room for the dialogs.
        // The cap is declared before the driver and so is lifted last, before the final checks.
        AddressSpaceCap cap(std::size_t{256} << 20);
        ASSERT_TRUE(cap.Applied());
        ModalDriver driver;
        driver.Expect("QFileDialog", AcceptFileName(Q(dir_.File("huge.bmp"))));
        driver.Expect("QMessageBox", [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Inside the lambda a failed ASSERT returns from the lambda alone, not from the test.
            ASSERT_NE(box, nullptr);
            shown = box->text();
            details = box->informativeText();
            // Closing the box lets the handler, and with it the click, return.
            box->accept();
        });
        Click(Form().btLoad);
        ASSERT_TRUE(driver.WaitDone());
    }
    QLocale::setDefault(previous);
    EXPECT_EQ(shown, QStringLiteral("메모리가 부족하여 이미지를 열 수 없습니다."));
    EXPECT_EQ(details, QStringLiteral("There is not enough memory to open the image.\n%1: %2")
                           .arg(Q(dir_.File("huge.bmp")), QString::fromLocal8Bit(std::strerror(ENOMEM))));
    EXPECT_EQ(Form().windowTitle(), title) << "the picture shown is the one before";
    EXPECT_EQ(Form().Image().GetWidth(), 1600);
    EXPECT_EQ(Form().Image().GetHeight(), 1200);
    EXPECT_EQ(Form().Image().GrayBits().data(), pixelsBefore);

    const std::int32_t before = paintCount;
    Click(Form().btRandom);
    SettleEvents();
    EXPECT_GT(paintCount, before) << "the window still works";
}

}  // namespace
