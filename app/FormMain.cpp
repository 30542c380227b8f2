#include "FormMain.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QMouseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "Application.h"
#include "FileName.h"
#include "MessageSink.h"
#include "PictureDialog.h"
#include "ProjectRoot.h"
#include "SampleImages.h"
#include "WindowPlacement.h"

std::int32_t paintCount = 0;
TFrmMain* FrmMain = nullptr;

namespace {

constexpr QPoint kDesignedPosition{186, 115};
constexpr QSize kOuterSize{1358, 904};
// pnMain's designed size, and the bottom strip's designed width.
constexpr QSize kPanelSize{1305, 840};
// The status text starts here while it fits; it may move left up to this many
// pixels after the Random button, never over it.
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
    designedClient = kOuterSize;
    loadDesignedLeft = btLoad->x();
    pnSub->installEventFilter(this);
    setMinimumSize(LeastClientSize());
    move(kDesignedPosition);
    resize(kOuterSize);

    OpenPictureDialog1 = new PictureDialog(this, QFileDialog::AcceptOpen);
    SavePictureDialog1 = new PictureDialog(this, QFileDialog::AcceptSave);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TFrmMain::Timer1Timer);
    dialogFolder = QFile::decodeName(SampleFolder().c_str());
    BindKeys();
    setAcceptDrops(true);

    // The image store is a member and already built; it dumps its headers
    // under the project root. Hook pnDraw.
    image.SetInfoPath(kInfoDumpName, ProjectRootFolder());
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

// pnMain follows the client area (see FollowingLength), so the bottom strip
// stays at the bottom, in view, and the image area sbDraw takes the
// difference; at the designed size pnMain has its designed size.
void TFrmMain::FollowClientArea() {
    pnMain->setGeometry(0, 0, FollowingLength(width(), designedClient.width(), kPanelSize.width()),
                        FollowingLength(height(), designedClient.height(), kPanelSize.height()));
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FollowClientArea();
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnSub && event->type() == QEvent::Resize) LayoutStrip();
    if (watched == sbDraw->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            if (wheel->angleDelta().y() > 0) ZoomIn();
            if (wheel->angleDelta().y() < 0) ZoomOut();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Load, Save and Random keep their distance to the strip's right edge, as
// far as SaveInfo lets them: in a narrower strip they stop beside it instead
// of running over it.
void TFrmMain::LayoutStrip() {
    const int narrower = kPanelSize.width() - pnSub->width();
    const int loadLeft = std::max(loadDesignedLeft - narrower, Button1->geometry().right() + 1);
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
    Label2->move(std::min(kStatusLeft, std::max(least, pnSub->width() - Label2->width())), Label2->y());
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
    // Zoom: the standard Zoom In and Zoom Out keys (and Ctrl with the wheel
    // over the image), Ctrl+0 for 1:1, Ctrl+F to fit the image area. Page
    // Down and Page Up (and the mouse's forward and back buttons) open the
    // next and the previous file of the folder.
    const struct {
        QKeySequence key;
        void (TFrmMain::*command)();
    } viewKeys[] = {
        {QKeySequence(QKeySequence::ZoomIn), &TFrmMain::ZoomIn},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), &TFrmMain::ZoomIn},
        {QKeySequence(QKeySequence::ZoomOut), &TFrmMain::ZoomOut},
        {QKeySequence(Qt::CTRL | Qt::Key_0), &TFrmMain::ZoomReset},
        {QKeySequence(Qt::CTRL | Qt::Key_F), &TFrmMain::ZoomToFit},
        {QKeySequence(Qt::Key_PageDown), &TFrmMain::OpenNextFile},
        {QKeySequence(Qt::Key_PageUp), &TFrmMain::OpenPreviousFile},
    };
    for (const auto& viewKey : viewKeys) {
        auto* shortcut = new QShortcut(viewKey.key, this);
        connect(shortcut, &QShortcut::activated, this, viewKey.command);
    }
    sbDraw->viewport()->installEventFilter(this);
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

bool TFrmMain::OpenFile(const QString& path) {
    bool done = false;
    Application::ReportExceptions([this, &path, &done] {
        done = LoadFile(LocalBytes(path));
        DrawImage();
    });
    return done;
}

bool TFrmMain::RunPictureDialog(PictureDialog* dialog) {
    dialog->setDirectory(dialogFolder);
    return dialog->Execute();
}

bool TFrmMain::LoadFile(const std::string& path, int folder, const std::string& name) {
    zoom = 1.0;
    {
        BusyCursor busy;
        // A long load holds the GUI thread: the controls and the status line
        // are painted first, under the busy cursor (not the drawing surface,
        // whose paints are counted).
        if (isVisible() && QFileInfo(QFile::decodeName(CompleteBmpName(path).c_str())).size() >= kLongLoadBytes) {
            repaint(QRegion(rect()) - QRegion(QRect(sbDraw->mapTo(this, QPoint()), sbDraw->size())));
        }
        lastLoad = name.empty() ? image.ReadBmp(path) : image.ReadBmp(name, folder);
        ShowLoadFailure(lastLoad);
    }
    if (lastLoad.status == LoadResult::Status::OutOfMemory) throw std::bad_alloc();
    const bool done = lastLoad.Loaded();
    if (done) {
        RememberFolderOf(path);
        lastRead = QFileInfo(QFile::decodeName(CompleteBmpName(path).c_str())).absoluteFilePath();
    }
    return done;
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

namespace {
// The zoom steps, each twice the one before.
constexpr double kLeastZoom = 1.0 / 16;
constexpr double kGreatestZoom = 32;
}  // namespace

QSize TFrmMain::ZoomedSize() const {
    if (zoom == 1.0) return {image.GetWidth(), image.GetHeight()};
    const auto side = [this](std::int32_t length) {
        if (length <= 0) return 0;
        return static_cast<int>(std::clamp<double>(std::llround(length * zoom), 1, QWIDGETSIZE_MAX));
    };
    return {side(image.GetWidth()), side(image.GetHeight())};
}

void TFrmMain::SetZoom(double factor) {
    if (factor == zoom) return;
    zoom = factor;
    DrawImage();
}

// Steps go by powers of two from 1:1; from a fitted zoom, to the next one.
void TFrmMain::ZoomIn() {
    SetZoom(std::min(kGreatestZoom, std::exp2(std::floor(std::log2(zoom) + 1e-9) + 1)));
}

void TFrmMain::ZoomOut() {
    SetZoom(std::max(kLeastZoom, std::exp2(std::ceil(std::log2(zoom) - 1e-9) - 1)));
}

void TFrmMain::ZoomReset() {
    SetZoom(1.0);
}

void TFrmMain::ZoomToFit() {
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return;
    const QSize room = sbDraw->maximumViewportSize();
    const double fit = std::min(static_cast<double>(room.width()) / image.GetWidth(),
                                static_cast<double>(room.height()) / image.GetHeight());
    SetZoom(std::clamp(fit, kLeastZoom, kGreatestZoom));
}

void TFrmMain::OpenNextFile() {
    OpenNeighbour(1);
}

void TFrmMain::OpenPreviousFile() {
    OpenNeighbour(-1);
}

void TFrmMain::OpenNeighbour(int step) {
    if (lastRead.isEmpty()) return;
    const QFileInfo current(lastRead);
    const QDir folder = current.absoluteDir();
    // Case does not matter to the name filter; the order is by name.
    const QStringList names =
        folder.entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Readable, QDir::Name);
    // Where the last file stands (or would stand, if it is gone) in that order.
    const auto at = std::lower_bound(names.begin(), names.end(), current.fileName());
    const bool present = at != names.end() && *at == current.fileName();
    qsizetype index = at - names.begin();
    if (step > 0) {
        index += present ? 1 : 0;
    } else {
        index -= 1;
    }
    if (index < 0 || index >= names.size()) return;
    OpenFile(folder.absoluteFilePath(names[index]));
}

void TFrmMain::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        OpenPreviousFile();
    } else if (event->button() == Qt::ForwardButton) {
        OpenNextFile();
    } else {
        QWidget::mousePressEvent(event);
    }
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
    // Shown under the root's path, read through the held root.
    const std::string number = RandomSampleNumber();
    const std::string path = JoinPath(SampleFolder(), number);
    LoadFile(path, ProjectRootFolder(), JoinPath(kSampleFolderName, number));
    SetCaption(Label1, QFile::decodeName(path.c_str()));
    DrawImage();
}

bool TFrmMain::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The frame becomes known once the window manager has framed the window,
    // which a move, a resize or the first activation follows.
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            FitOuterSize();
            break;
        default:
            break;
    }
    if (event->type() == QEvent::Show && !screenFitted && screen() != nullptr) {
        screenFitted = true;
        FitInto(screen()->availableGeometry());
        // Not every window manager's framing comes with an event here, a
        // window manager that starts late frames the window late, and some
        // change the frame after the first one; watch the frame for the
        // first ten seconds.
        auto* frameWatch = new QTimer(this);
        frameWatch->setInterval(50);
        connect(frameWatch, &QTimer::timeout, this, [this, frameWatch, left = 200]() mutable {
            FitOuterSize();
            if (--left == 0) frameWatch->deleteLater();
        });
        frameWatch->start();
    }
    return handled;
}

// The designed size is the outer size of the window. Once a frame around the
// window is known, the client area is made that much smaller, so that client
// size is the one at which pnMain has its designed size; later resizing by
// the user is left alone. Some window managers frame in steps (a first
// border, then their theme's title bar): a frame that changes while the
// client still has the size given for the last one is taken again, and the
// frame is fitted into the screen's available area after every change.
void TFrmMain::FitOuterSize() {
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    if (outerSizeFitted && frame == fittedFrame) return;
    if (!outerSizeFitted || size() == designedClient) {
        designedClient = kOuterSize - frame;
        resize(designedClient);
        if (!outerSizeFitted) move(kDesignedPosition);
        FollowClientArea();
    }
    outerSizeFitted = true;
    fittedFrame = frame;
    if (screen() != nullptr) FitInto(screen()->availableGeometry());
}

// A frame that does not fit the area at its designed place is moved into it
// and, where it is larger, made as large as the area (not below the least
// size); pnMain follows the client area.
void TFrmMain::FitInto(const QRect& available) {
    const QRect outer = frameGeometry();
    const QSize frame = outer.size() - size();
    const QRect placed = PlaceFrame(outer, minimumSize() + frame, available);
    if (placed == outer) return;
    resize(placed.size() - frame);
    move(placed.topLeft());
}
