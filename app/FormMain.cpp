#include "FormMain.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "Application.h"
#include "PictureDialog.h"
#include "ProjectRoot.h"
#include "SampleImages.h"

std::int32_t paintCount = 0;
TFrmMain* FrmMain = nullptr;

namespace {

constexpr QPoint kDesignedPosition{186, 115};
constexpr QSize kOuterSize{1358, 904};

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

std::string RandomSamplePath() {
    const int n = std::rand() % static_cast<int>(kSampleImages.size());
    return JoinPath(SampleFolder(), std::to_string(n));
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
    move(kDesignedPosition);
    resize(kOuterSize);

    OpenPictureDialog1 = new PictureDialog(this, QFileDialog::AcceptOpen);
    SavePictureDialog1 = new PictureDialog(this, QFileDialog::AcceptSave);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TFrmMain::Timer1Timer);
    dialogFolder = QFile::decodeName(SampleFolder().c_str());
    MakeContentsScroll();
    BindKeys();
    setAcceptDrops(true);

    // The image store is a member and already built; it dumps its headers
    // under the project root. Hook pnDraw.
    image.SetInfoPath(InfoDumpPath());
    savedWndProc = pnDraw->WindowProc();
    pnDraw->SetWindowProc(BindWindowProc(this, &TFrmMain::DrawSurfaceWndProc));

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

// pnMain keeps its place and size; a scroll area between it and the window
// shows scroll bars only when the window is smaller than pnMain, so every
// control stays within reach on a small screen. A larger window shows the
// window's face colour around pnMain.
void TFrmMain::MakeContentsScroll() {
    contentScroller = new QScrollArea(this);
    contentScroller->setObjectName(QStringLiteral("FrmMainScroll"));
    contentScroller->setFrameShape(QFrame::NoFrame);
    contentScroller->setFocusPolicy(Qt::NoFocus);
    contentScroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentScroller->setWidgetResizable(false);
    contentScroller->viewport()->setBackgroundRole(QPalette::Window);
    contentScroller->setWidget(pnMain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(contentScroller);
}

// The standard Open, Save and Quit keys, Ctrl+R for Random and Ctrl+I for
// SaveInfo; each button's tooltip names its key.
void TFrmMain::BindKeys() {
    struct Binding {
        QKeySequence key;
        QAbstractButton* button;
        void (TFrmMain::*command)();
    };
    const Binding bindings[] = {
        {QKeySequence(QKeySequence::Open), btLoad, &TFrmMain::btLoadClick},
        {QKeySequence(QKeySequence::Save), btSave, &TFrmMain::btSaveClick},
        {QKeySequence(Qt::CTRL | Qt::Key_R), btRandom, &TFrmMain::btRandomClick},
        {QKeySequence(Qt::CTRL | Qt::Key_I), Button1, &TFrmMain::Button1Click},
    };
    for (const Binding& binding : bindings) {
        auto* shortcut = new QShortcut(binding.key, this);
        connect(shortcut, &QShortcut::activated, this, binding.command);
        binding.button->setToolTip(QStringLiteral("%1 (%2)").arg(
            binding.button->text(), binding.key.toString(QKeySequence::NativeText)));
    }
    auto* quit = new QShortcut(QuitKey(), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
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
void TFrmMain::DrawImage() {
    if (image.GetWidth() != pnDraw->ExtentWidth()) pnDraw->SetExtent(image.GetWidth(), pnDraw->ExtentHeight());
    if (image.GetHeight() != pnDraw->ExtentHeight()) pnDraw->SetExtent(pnDraw->ExtentWidth(), image.GetHeight());
    const std::int32_t drawResult = image.Draw(drawDC, 0, 0, pnDraw->ExtentWidth(), pnDraw->ExtentHeight());
    ++paintCount;
    SetCaption(Label2, QString::fromStdString(StatusText(
                           paintCount, lastDrawResult, lastPixelSum, image.GetBitCount(),
                           image.GetWidth(), image.GetHeight(), drawResult)));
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

void TFrmMain::OpenFile(const QString& path) {
    Application::ReportExceptions([this, &path] {
        LoadFile(LocalBytes(path));
        DrawImage();
    });
}

bool TFrmMain::RunPictureDialog(PictureDialog* dialog) {
    dialog->setDirectory(dialogFolder);
    return dialog->Execute();
}

void TFrmMain::LoadFile(const std::string& path) {
    std::int32_t done = 0;
    {
        BusyCursor busy;
        done = image.LoadBmp(path);
    }
    if (done == 1) RememberFolderOf(path);
}

void TFrmMain::SaveFile(const std::string& path) {
    std::int32_t done = 0;
    {
        BusyCursor busy;
        done = image.SaveBmp(path);
    }
    if (done == 1) RememberFolderOf(path);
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

void TFrmMain::Button1Click() {
    Application::ReportExceptions([this] { image.SaveInfo(); });
}

void TFrmMain::Timer1Timer() {
    Application::ReportExceptions([this] {
        Timer1->stop();
        RandomPick();
    });
}

void TFrmMain::RandomPick() {
    const std::string path = RandomSamplePath();
    LoadFile(path);
    SetCaption(Label1, QFile::decodeName(path.c_str()));
    DrawImage();
}

bool TFrmMain::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Move) FitOuterSize();
    if (event->type() == QEvent::Show && !screenFitted && screen() != nullptr) {
        screenFitted = true;
        FitInto(screen()->availableGeometry());
    }
    return handled;
}

// The designed size is the outer size of the window. Once a frame around the
// window is known, the client area is made that much smaller, one time only,
// so later resizing by the user is left alone.
void TFrmMain::FitOuterSize() {
    if (outerSizeFitted) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    outerSizeFitted = true;
    resize(kOuterSize - frame);
    move(kDesignedPosition);
    if (screen() != nullptr) FitInto(screen()->availableGeometry());
}

// A window that does not fit the area at its designed place is moved into it
// and, where it is larger, made as large as the area; pnMain then scrolls.
void TFrmMain::FitInto(const QRect& available) {
    const QRect outer = frameGeometry();
    if (available.isEmpty() || available.contains(outer)) return;
    const QSize frame = outer.size() - size();
    const QSize fitted = outer.size().boundedTo(available.size());
    const int left = std::clamp(outer.left(), available.left(), available.right() + 1 - fitted.width());
    const int top = std::clamp(outer.top(), available.top(), available.bottom() + 1 - fitted.height());
    resize(fitted - frame);
    move(left, top);
}
