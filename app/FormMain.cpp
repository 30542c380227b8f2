#include "FormMain.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Application.h"
#include "files/FileName.h"
#include "FrameFitter.h"
#include "MessageSink.h"
#include "PictureDialog.h"
#include "PreferencesDialog.h"
#include "ProjectRoot.h"
#include "SampleImages.h"
#include "ShownText.h"
#include "ViewSteps.h"
#include "WindowPlacement.h"
#include "WindowTitle.h"

std::int32_t paintCount = 0;
TFrmMain* FrmMain = nullptr;

namespace {

constexpr QPoint kDesignedPosition{186, 115};
constexpr QSize kOuterSize{1358, 904};
// pnMain's designed size, and the bottom strip's designed width.
constexpr QSize kPanelSize{1305, 840};
// The status text starts here while it fits; it may move left as far as just
// after the Random button (kStatusGap pixels after it), never over it.
constexpr int kStatusLeft = 928;
constexpr int kStatusGap = 3;
// The image area keeps at least this height in the smallest window.
constexpr int kLeastImageHeight = 120;
// The longest last field of the status line.
const char* const kLongestLastField = " Ret=-2147483648";

// Font heights as the layout gives them: negative values are character
// heights in pixels.
const char* const kFontFamily = "MS Sans Serif";
constexpr int kFormFontHeight = -11;
constexpr int kBitmapButtonFontHeight = -1;
// The smallest size of that face a bitmap-font mapper offers; a smaller
// request (the bitmap buttons' height of -1) is raised to it, as such a mapper
// does, instead of making the captions unreadable.
constexpr int kSmallestLegiblePixels = 11;

QFont FontOfHeight(int height) {
    // The face is not on Linux systems; prefer faces of its proportions so
    // the status line fits its strip, before the system's default sans.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QString::fromLatin1(kFontFamily),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                                    QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)substituted;
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(std::max(std::abs(height), kSmallestLegiblePixels));
    return font;
}

// A label that sizes itself to its text.
void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// A random sample's number, as the name Random gives it (no ".bmp").
std::string RandomSampleNumber() {
    return std::to_string(std::rand() % static_cast<int>(kSampleImages.size()));
}

std::string LocalBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The busy cursor for the life of a file operation, which holds the GUI
// thread until it ends. One that ends at once leaves nothing on the screen.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The window's own message when a file's image does not fit in memory.
const char* const kTextOutOfMemory = "메모리가 부족하여 이미지를 열 수 없습니다.";
const char* const kEnglishOutOfMemory = "There is not enough memory to open the image.";

// An existing JPEG file, by its name or by its first bytes (the start-of-image
// marker).
bool IsJpegFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(3);
    return head == QByteArray("\xFF\xD8\xFF", 3);
}

// The line a refusal box adds for a file of a kind every_kind reads.
const char* const kEveryKindLine =
    "It opens with the preference every_kind (\"Open every kind of BMP file\", Ctrl+comma).";

// The file a drop offers: the first local file among its URLs.
std::optional<QString> DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
    }
    return std::nullopt;
}

}  // namespace

QKeySequence QuitKey() {
    const QKeySequence standard(QKeySequence::Quit);
    return standard.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : standard;
}

std::string StatusText(std::int32_t count, std::int32_t lineResult, std::int32_t pixelSum,
                       std::int32_t bitCount, std::int32_t width, std::int32_t height,
                       std::int32_t drawResult) {
    return "DP_CNT=" + std::to_string(count) + " Line=" + std::to_string(lineResult) +
           " Pixel=" + std::to_string(pixelSum) + " B=" + std::to_string(bitCount) +
           " W=" + std::to_string(width) + " H=" + std::to_string(height) +
           " Ret=" + std::to_string(drawResult);
}

TFrmMain::TFrmMain(QWidget* owner) : QWidget(owner) {
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/dibview/dibview.png")));
    ApplyFonts();
    // The labels size themselves to their text in the window's font.
    Label1->adjustSize();
    Label2->adjustSize();
    statusLine = Label2->text();
    loadDesignedLeft = btLoad->x();
    pnSub->installEventFilter(this);
    setMinimumSize(LeastClientSize());
    move(kDesignedPosition);
    resize(kOuterSize);
    frameFitter = new FrameFitter(this, kDesignedPosition, kOuterSize);

    OpenPictureDialog1 = new PictureDialog(this, QFileDialog::AcceptOpen);
    SavePictureDialog1 = new PictureDialog(this, QFileDialog::AcceptSave);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TFrmMain::Timer1Timer);
    dialogFolder = QFile::decodeName(SampleFolder().c_str());
    BindKeys();
    setAcceptDrops(true);
    pagingBar = new QLabel(pnBase);
    pagingBar->setObjectName(QStringLiteral("pagingBar"));
    // A file's name is shown as it is, never read as markup.
    pagingBar->setTextFormat(Qt::PlainText);
    pagingBar->setAutoFillBackground(true);
    pagingBar->setStyleSheet(QStringLiteral("QLabel { background: #fff3c0; color: black; padding: 3px; }"));
    pagingBar->hide();

    // The image store is a member and already built; it dumps its headers
    // under the project root. Hook pnDraw.
    image.SetInfoPath(kInfoDumpName, ProjectRootFolder());
    savedWndProc = pnDraw->WindowProc();
    pnDraw->SetWindowProc(BindWindowProc(this, &TFrmMain::DrawSurfaceWndProc));

    SetPreferences(LoadPreferences());
    FormCreate();
}

TFrmMain::~TFrmMain() {
    FormDestroy();
}

void TFrmMain::ApplyFonts() {
    setFont(FontOfHeight(kFormFontHeight));
    for (QPushButton* button : {btSave, btLoad, btRandom}) {
        button->setFont(FontOfHeight(kBitmapButtonFontHeight));
    }
}

// pnMain keeps its designed size at the top-left corner while the client
// area has room for it; a smaller client area cuts it to its own size (see
// FollowingLength), so the bottom strip stays in view and the image area
// sbDraw gives up the difference.
// With follow_window, pnMain takes the whole client area instead.
void TFrmMain::FollowClientArea() {
    if (preferences.followWindow) {
        pnMain->setGeometry(0, 0, width(), height());
        return;
    }
    pnMain->setGeometry(0, 0, FollowingLength(width(), kPanelSize.width()),
                        FollowingLength(height(), kPanelSize.height()));
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FollowClientArea();
    if (pagingBar != nullptr && pagingBar->isVisible()) pagingBar->resize(pnBase->width(), pagingBar->height());
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnSub && event->type() == QEvent::Resize) LayoutStrip();
    // A click on the picture takes the keyboard focus from the button that
    // had it, so that Space or Enter never runs a command unasked.
    if (watched == sbDraw->viewport() && event->type() == QEvent::MouseButtonPress) sbDraw->setFocus(Qt::MouseFocusReason);
    if (watched == sbDraw->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta != 0) ZoomAbout(delta > 0 ? 1 : -1, wheel->position().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Load, Save and Random keep their distance to the strip's right edge, as
// far as SaveInfo lets them: in a narrower strip they stop beside it instead
// of running over it. The strip is never wider than designed, except with
// follow_window, where the buttons keep their designed places in a wider one.
void TFrmMain::LayoutStrip() {
    const int stripWidth = std::min(pnSub->width(), kPanelSize.width());
    const int loadLeft =
        StripButtonsLeft(stripWidth, kPanelSize.width(), loadDesignedLeft, Button1->geometry().right() + 1);
    const int shift = loadLeft - btLoad->x();
    for (QWidget* button : {btLoad, btSave, btRandom}) button->move(button->x() + shift, button->y());
    FitStatus();
}

// The status text starts at its designed place while it fits the strip;
// otherwise it moves left as far as it must, never over the Random button,
// and when even that is not enough it drops whole fields from the left
// behind an ellipsis, the whole text then being its tooltip.
void TFrmMain::FitStatus() {
    const int least = btRandom->geometry().right() + 1 + kStatusGap;
    const QString shown = FitStatusText(statusLine, pnSub->width() - least, [this](const QString& text) {
        Label2->setText(text);
        return Label2->sizeHint().width();
    });
    SetCaption(Label2, shown);
    Label2->move(StatusLeft(pnSub->width(), Label2->width(), kStatusLeft, least), Label2->y());
    Label2->setToolTip(shown == statusLine ? QString() : statusLine);
}

void TFrmMain::ShowStatusLine(const QString& text) {
    statusLine = text;
    FitStatus();
}

QSize TFrmMain::LeastClientSize() const {
    QLabel probe;
    probe.setFont(Label2->font());
    probe.setText(QString(kStatusEllipsis) + QLatin1String(kLongestLastField));
    const int buttons = btRandom->geometry().right() - btLoad->x() + 1;
    const int width = Button1->geometry().right() + 1 + buttons + kStatusGap + probe.sizeHint().width();
    return {width, kLeastImageHeight + pnSub->minimumHeight()};
}

// Every key of the window, in the order F1 lists them: the standard Open and
// Save keys, Ctrl+R for Random and Ctrl+I for SaveInfo (each button's
// tooltip names its key), the standard Zoom In and Zoom Out keys, Ctrl+0 for
// 1:1, Ctrl+F to fit the image area, Page Down and Page Up for the next and
// the previous file of the folder, F1 for this list and the standard Quit
// key. The mouse's actions follow them in the list.
void TFrmMain::BindKeys() {
    struct Binding {
        QList<QKeySequence> keys;
        void (TFrmMain::*command)();
        const char* action;
        QAbstractButton* button;  // the button that runs the same command, if any
        QList<QShortcut*>* group = nullptr;  // keys a preference turns on
    };
    const Binding bindings[] = {
        {{QKeySequence(QKeySequence::Open)}, &TFrmMain::btLoadClick, "Load: open a BMP file", btLoad},
        {{QKeySequence(QKeySequence::Save)}, &TFrmMain::btSaveClick, "Save: write the image as a BMP file", btSave},
        {{QKeySequence(Qt::CTRL | Qt::Key_R)}, &TFrmMain::btRandomClick, "Random: show a random sample image",
         btRandom},
        {{QKeySequence(Qt::CTRL | Qt::Key_I)}, &TFrmMain::Button1Click,
         "SaveInfo: write the two bitmap headers into bin/info.sss", Button1},
        {{QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, &TFrmMain::ZoomIn,
         "zoom in one step, about the middle of the view", nullptr},
        {{QKeySequence(QKeySequence::ZoomOut)}, &TFrmMain::ZoomOut,
         "zoom out one step, about the middle of the view", nullptr},
        {{QKeySequence(Qt::CTRL | Qt::Key_0)}, &TFrmMain::ZoomReset, "show the image at its own size (1:1)",
         nullptr},
        {{QKeySequence(Qt::CTRL | Qt::Key_F)}, &TFrmMain::ZoomToFit, "zoom the image to fit the image area",
         nullptr},
        {{QKeySequence(Qt::Key_PageDown)}, &TFrmMain::OpenNextFile, "open the next BMP file of the folder",
         nullptr},
        {{QKeySequence(Qt::Key_PageUp)}, &TFrmMain::OpenPreviousFile,
         "open the previous BMP file of the folder", nullptr},
        {{QKeySequence(Qt::Key_F1)}, &TFrmMain::ShowKeyHelp, "show this list of keys and mouse actions", nullptr},
        {{QKeySequence(Qt::CTRL | Qt::Key_Comma)}, &TFrmMain::ShowPreferences,
         "Preferences: turn the window's preferences on or off", nullptr},
        {{QKeySequence(Qt::Key_F11)}, &TFrmMain::ToggleFullScreen, "with follow_window: full screen on or off",
         nullptr, &followKeys},
        {{QKeySequence(Qt::Key_Escape)}, &TFrmMain::LeaveFullScreen, "with follow_window: leave full screen",
         nullptr, &followKeys},
        {{QKeySequence(Qt::Key_Left)}, &TFrmMain::ArrowPageLeft,
         "with quiet_paging: the previous file when the picture has no horizontal scroll range", nullptr,
         &pagingKeys},
        {{QKeySequence(Qt::Key_Right)}, &TFrmMain::ArrowPageRight,
         "with quiet_paging: the next file when the picture has no horizontal scroll range", nullptr, &pagingKeys},
        {{QKeySequence(Qt::Key_Home)}, &TFrmMain::OpenFirstFile,
         "with quiet_paging: the first file of the folder when the picture has no horizontal scroll range",
         nullptr, &pagingKeys},
        {{QKeySequence(Qt::Key_End)}, &TFrmMain::OpenLastFile,
         "with quiet_paging: the last file of the folder when the picture has no horizontal scroll range",
         nullptr, &pagingKeys},
        {{QuitKey()}, &TFrmMain::CloseWindow, "close the window", nullptr},
    };
    for (const Binding& binding : bindings) {
        QStringList names;
        for (const QKeySequence& key : binding.keys) {
            auto* shortcut = new QShortcut(key, this);
            connect(shortcut, &QShortcut::activated, this, binding.command);
            if (binding.group != nullptr) binding.group->append(shortcut);
            names << key.toString(QKeySequence::NativeText);
        }
        helpRows.append({names.join(QStringLiteral(", ")), QString::fromUtf8(binding.action)});
        if (binding.button != nullptr) {
            binding.button->setToolTip(QStringLiteral("%1 (%2)").arg(binding.button->text(), names.first()));
        }
    }
    // Ctrl with the wheel zooms (eventFilter), the mouse's back and forward
    // buttons page (mousePressEvent), and a file dropped on the window opens.
    const char* const mouse[][2] = {
        {"Ctrl+Wheel", "zoom in or out one step, about the point under the pointer"},
        {"Wheel, scroll bars", "scroll the image"},
        {"Forward button", "open the next BMP file of the folder"},
        {"Back button", "open the previous BMP file of the folder"},
        {"Drop a file", "open a BMP file dropped onto the window"},
    };
    for (const auto& [keys, action] : mouse) helpRows.append({QString::fromUtf8(keys), QString::fromUtf8(action)});
    // The preferences (Ctrl+comma), each by its key in the settings file.
    for (const PreferenceEntry& entry : PreferenceEntries()) {
        helpRows.append({QLatin1String(entry.key),
                         QStringLiteral("preference, off unless set: %1").arg(QString::fromUtf8(entry.help))});
    }
    sbDraw->viewport()->installEventFilter(this);
}

void TFrmMain::CloseWindow() {
    close();
}

void TFrmMain::ShowKeyHelp() {
    if (keyHelp == nullptr) keyHelp = MakeKeyHelp(this, helpRows);
    keyHelp->show();
    keyHelp->raise();
    keyHelp->activateWindow();
}

QWidget* TFrmMain::KeyHelp() const {
    return keyHelp;
}

void TFrmMain::FormCreate() {
    drawDC = GetDC(pnDraw->Handle());
}

void TFrmMain::FormDestroy() {
    ReleaseDC(pnDraw->Handle(), drawDC);
    drawDC = nullptr;
    pnDraw->SetWindowProc(savedWndProc);
}

void TFrmMain::DrawSurfaceWndProc(TMessage& message) {
    savedWndProc(message);
    if (message.Msg == WM_PAINT) DrawImage();
}

// pnDraw's Width and Height are its extent in window coordinates, which can
// pass the widget size limit, so a very wide or tall image is still drawn at
// its own size.
// At a zoom other than 1:1 the panel takes the zoomed size, so Draw stretches
// the image to it.
void TFrmMain::DrawImage() {
    const QSize shown = ZoomedSize();
    if (shown.width() != pnDraw->ExtentWidth()) pnDraw->SetExtent(shown.width(), pnDraw->ExtentHeight());
    if (shown.height() != pnDraw->ExtentHeight()) pnDraw->SetExtent(pnDraw->ExtentWidth(), shown.height());
    const std::int32_t drawResult = image.Draw(drawDC, 0, 0, pnDraw->ExtentWidth(), pnDraw->ExtentHeight());
    ++paintCount;
    ShowStatusLine(QString::fromStdString(StatusText(paintCount, lastDrawResult, lastPixelSum,
                                                     image.GetBitCount(), image.GetWidth(),
                                                     image.GetHeight(), drawResult)));
}

// Each command reports an exception that leaves it and the program goes on.
void TFrmMain::btLoadClick() {
    Application::ReportExceptions([this] {
        if (!RunPictureDialog(OpenPictureDialog1)) return;
        LoadFile(LocalBytes(OpenPictureDialog1->FileName()));
        DrawImage();
    });
}

void TFrmMain::btSaveClick() {
    Application::ReportExceptions([this] {
        if (!RunPictureDialog(SavePictureDialog1)) return;
        SaveFile(LocalBytes(SavePictureDialog1->FileName()));
    });
}

bool TFrmMain::OpenFile(const QString& path, bool named) {
    bool done = false;
    namedFile = named;
    Application::ReportExceptions([this, &path, &done] {
        done = LoadFile(LocalBytes(path));
        DrawImage();
    });
    namedFile = false;
    return done;
}

bool TFrmMain::RunPictureDialog(PictureDialog* dialog) {
    dialog->setDirectory(dialogFolder);
    return dialog->Execute();
}

// A refused file shows the store's own message and leaves the store as it
// was; so does an image too large for the memory there is, with the window's
// message naming the file. A file that ends early is shown with what it held
// (the missing rows zero) and the title says how many rows that was.
bool TFrmMain::LoadFile(const std::string& path, int folder, const std::string& name) {
    // The file as the user knows it: a sample is read through the held
    // project root under a name relative to it, but named by its full path.
    const std::string completed = CompleteBmpName(path);
    {
        BusyCursor busy;
        // A long load holds the GUI thread: the controls and the status line
        // are painted first, under the busy cursor (not the drawing surface,
        // whose paints are counted).
        if (isVisible() && QFileInfo(QFile::decodeName(completed.c_str())).size() >= kLongLoadBytes) {
            repaint(QRegion(rect()) - QRegion(QRect(sbDraw->mapTo(this, QPoint()), sbDraw->size())));
        }
        const std::unique_ptr<EarlyRead> early = std::move(earlyRead);
        if (early && name.empty() && early->Path() == path && early->EveryKind() == image.ReadEveryKind()) {
            lastLoad = early->TakeInto(image);
        } else {
            lastLoad = name.empty() ? image.ReadBmp(path) : image.ReadBmp(name, folder);
        }
        ShowFailure(lastLoad);
    }
    const bool quiet = paging && preferences.quietPaging;
    if (lastLoad.status == LoadResult::Status::OutOfMemory && !quiet) {
        ShowModalMessage(kTextOutOfMemory,
                         {.file = ShownName(completed), .error = ENOMEM, .reason = {}, .english = kEnglishOutOfMemory});
    }
    if (!lastLoad.Loaded()) {
        const QFileInfo failed(QFile::decodeName(completed.c_str()));
        // A first file that fails still gives the page keys their folder.
        if (pageFrom.isEmpty()) pageFrom = failed.absoluteFilePath();
        // The title tells what a box does not: a JPEG file, or a name given
        // on the command line that is no file to read (the reason as the
        // converter gives it).
        // The name as given may be the JPEG file where the completed one
        // (".bmp" added) does not exist.
        const QFileInfo given(QFile::decodeName(path.c_str()));
        if (IsJpegFile(failed.filePath()) || IsJpegFile(given.filePath())) {
            const QString jpeg = IsJpegFile(failed.filePath()) ? failed.fileName() : given.fileName();
            UpdateTitle(QStringLiteral("%1 is a JPEG file; dibview shows BMP files").arg(jpeg));
        } else if (namedFile && (lastLoad.status == LoadResult::Status::CannotOpen ||
                                 lastLoad.status == LoadResult::Status::NotAFile)) {
            UpdateTitle(QStringLiteral("%1: %2").arg(failed.fileName(),
                                                     QString::fromLocal8Bit(LoadFailureReason(lastLoad))));
        }
        return false;
    }
    zoom = OpeningZoom();
    pagingBar->hide();
    RememberFolderOf(path);
    QStringList notes;
    if (lastLoad.readFailed) {
        notes << QStringLiteral("reading the file failed: %1").arg(QString::fromLocal8Bit(std::strerror(lastLoad.error)));
    } else if (lastLoad.Truncated()) {
        notes << QStringLiteral("the file ends after %1 of %2 rows").arg(lastLoad.rowsInFile).arg(lastLoad.rowsDeclared);
    }
    if (lastLoad.alphaDropped) notes << QStringLiteral("its alpha channel is dropped (not opaque pixels drawn opaque)");
    const QString note = notes.join(QStringLiteral("; "));
    fileKind = QString::fromStdString(lastLoad.kind);
    ShowFileInTitle(QFile::decodeName(completed.c_str()), note);
    pageFrom = shownFile;
    return true;
}

// A file written is what the window shows from then on: the title names it
// and the page keys go on from it.
void TFrmMain::SaveFile(const std::string& path) {
    std::int32_t done = 0;
    {
        BusyCursor busy;
        done = image.SaveBmp(path);
    }
    if (done != 1) return;
    RememberFolderOf(path);
    fileKind.clear();  // the file written holds the store's own form
    ShowFileInTitle(QFile::decodeName(CompleteBmpName(path).c_str()), QStringLiteral("saved"));
    pageFrom = shownFile;
}

// Both picture dialogs open next in the folder of the last file read or
// written.
void TFrmMain::RememberFolderOf(const std::string& path) {
    dialogFolder = QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
}

void TFrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TFrmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

// The file is opened once the drop has ended, so a message about it does not
// hold up the program the file came from.
void TFrmMain::dropEvent(QDropEvent* event) {
    const std::optional<QString> file = DroppedFile(event->mimeData());
    if (!file) return;
    event->acceptProposedAction();
    QTimer::singleShot(0, this, [this, path = *file] { OpenFile(path); });
}

void TFrmMain::btRandomClick() {
    Application::ReportExceptions([this] { RandomPick(); });
}

// SaveInfo says in the title where it wrote the headers, or why it could not.
void TFrmMain::Button1Click() {
    Application::ReportExceptions([this] {
        const int done = image.SaveInfo();
        const QString dump = QFile::decodeName(InfoDumpPath().c_str());
        if (done == 1) {
            UpdateTitle(QStringLiteral("the headers were written to %1").arg(dump));
        } else if (ProjectRootFolder() < 0) {
            UpdateTitle(NoProjectFolderNote(QStringLiteral("SaveInfo")));
        } else {
            UpdateTitle(QStringLiteral("SaveInfo could not write %1").arg(dump));
        }
    });
}

QString TFrmMain::NoProjectFolderNote(const QString& command) const {
    return QStringLiteral("%1: no usable project folder (%2 could not be opened or is not safe to use)")
        .arg(command, QFile::decodeName(ProjectRoot().c_str()));
}

void TFrmMain::Timer1Timer() {
    Application::ReportExceptions([this] {
        Timer1->stop();
        RandomPick();
    });
}

void TFrmMain::RandomPick() {
    // Shown under the root's path, read through the held root.
    const std::string number = RandomSampleNumber();
    const std::string path = JoinPath(SampleFolder(), number);
    const bool read = LoadFile(path, ProjectRootFolder(), JoinPath(kSampleFolderName, number));
    SetCaption(Label1, QFile::decodeName(ShownName(path).c_str()));
    DrawImage();
    if (!read && ProjectRootFolder() < 0) UpdateTitle(NoProjectFolderNote(QStringLiteral("Random")));
}

void TFrmMain::FitInto(const QRect& available) {
    frameFitter->FitInto(available);
}

void TFrmMain::SetPreferences(const ViewPreferences& chosen) {
    const bool redraw = chosen.ownColours != preferences.ownColours;
    preferences = chosen;
    image.SetReadEveryKind(chosen.everyKind);
    image.SetDrawOwnColours(chosen.ownColours);
    for (QShortcut* key : followKeys) key->setEnabled(chosen.followWindow);
    for (QShortcut* key : pagingKeys) key->setEnabled(chosen.quietPaging);
    if (!chosen.followWindow && isFullScreen()) LeaveFullScreen();
    if (!chosen.quietPaging) pagingBar->hide();
    FollowClientArea();
    LayoutStrip();
    if (redraw) pnDraw->update();
    if (preferencesBox != nullptr) preferencesBox->Show(chosen);
}

void TFrmMain::ShowPreferences() {
    if (preferencesBox == nullptr) {
        preferencesBox = new PreferencesDialog(this);
        connect(preferencesBox, &PreferencesDialog::Changed, this, [this](const ViewPreferences& chosen) {
            SetPreferences(chosen);
            if (!SavePreferences(chosen)) {
                UpdateTitle(QStringLiteral("the preferences could not be written to %1").arg(PreferencesFile()));
            }
        });
    }
    preferencesBox->Show(preferences);
    preferencesBox->show();
    preferencesBox->raise();
    preferencesBox->activateWindow();
}

void TFrmMain::ToggleFullScreen() {
    if (!preferences.followWindow) return;
    if (isFullScreen()) {
        LeaveFullScreen();
    } else {
        showFullScreen();
    }
}

void TFrmMain::LeaveFullScreen() {
    if (isFullScreen()) showNormal();
}

// While paging quietly a file that cannot be shown is named in the bar over
// the picture area, which needs no answer; otherwise the store's box comes,
// with a line about every_kind for a kind it would read.
void TFrmMain::ShowFailure(const LoadResult& result) {
    if (result.Loaded()) return;
    if (paging && preferences.quietPaging) {
        QString reason = QString::fromLocal8Bit(LoadFailureReason(result));
        if (reason.isEmpty()) reason = QStringLiteral("cannot be read");
        const QString name = QFileInfo(QFile::decodeName(result.path.c_str())).fileName();
        pagingBar->setText(ShownText(QStringLiteral("%1 cannot be shown: %2").arg(name, reason)));
        pagingBar->setGeometry(0, 0, pnBase->width(), pagingBar->sizeHint().height());
        pagingBar->show();
        pagingBar->raise();
        return;
    }
    std::string added;
    if (result.status == LoadResult::Status::Refused && result.otherKind) {
        added = kEveryKindLine;
    }
    ShowLoadFailure(result, added);
}
