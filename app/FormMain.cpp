#include "FormMain.h"

#include <QEvent>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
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

}  // namespace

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
        if (!OpenPictureDialog1->Execute()) return;
        image.LoadBmp(LocalBytes(OpenPictureDialog1->FileName()));
        DrawImage();
    });
}

void TFrmMain::btSaveClick() {
    Application::ReportExceptions([this] {
        if (!SavePictureDialog1->Execute()) return;
        image.SaveBmp(LocalBytes(SavePictureDialog1->FileName()));
    });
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
    image.LoadBmp(path);
    SetCaption(Label1, QFile::decodeName(path.c_str()));
    DrawImage();
}

bool TFrmMain::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Move) FitOuterSize();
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
}
