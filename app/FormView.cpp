// What the main window shows of the picture and where it stands: the zoom
// (about the view's centre for the keys, about the pointer for the wheel),
// the page keys that walk through the folder, and the title that names the
// shown file.
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "FormMain.h"
#include "ViewSteps.h"
#include "WindowTitle.h"

namespace {
// The zoom steps, each twice the one before.
constexpr double kLeastZoom = 1.0 / 16;
constexpr double kGreatestZoom = 32;

// The BMP files of `folder` (any letter case of ".bmp"), in NaturalLess order.
QStringList BmpFilesInOrder(const QString& folder) {
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Readable, QDir::NoSort);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}
}  // namespace

QSize TFrmMain::ZoomedSize() const {
    if (zoom == 1.0) return {image.GetWidth(), image.GetHeight()};
    const auto side = [this](std::int32_t length) {
        if (length <= 0) return 0;
        return static_cast<int>(std::clamp<double>(std::llround(length * zoom), 1, QWIDGETSIZE_MAX));
    };
    return {side(image.GetWidth()), side(image.GetHeight())};
}

QPoint TFrmMain::ViewCentre() const {
    const QWidget* view = sbDraw->viewport();
    return {view->width() / 2, view->height() / 2};
}

// The image point at `anchor` (viewport coordinates) before the change is at
// `anchor` again after it, as far as the scroll range allows.
void TFrmMain::SetZoom(double factor, QPoint anchor) {
    if (factor == zoom) return;
    const QSize before(pnDraw->ExtentWidth(), pnDraw->ExtentHeight());
    QScrollBar* horizontal = sbDraw->horizontalScrollBar();
    QScrollBar* vertical = sbDraw->verticalScrollBar();
    const QPoint scroll(horizontal->value(), vertical->value());
    zoom = factor;
    DrawImage();
    const QSize after(pnDraw->ExtentWidth(), pnDraw->ExtentHeight());
    horizontal->setValue(AnchoredScroll(scroll.x(), anchor.x(), before.width(), after.width()));
    vertical->setValue(AnchoredScroll(scroll.y(), anchor.y(), before.height(), after.height()));
    UpdateTitle();
}

void TFrmMain::ZoomAbout(int steps, QPoint anchor) {
    double factor = zoom;
    for (; steps > 0; --steps) factor = ZoomStepIn(factor, kGreatestZoom);
    for (; steps < 0; ++steps) factor = ZoomStepOut(factor, kLeastZoom);
    SetZoom(factor, anchor);
}

void TFrmMain::ZoomIn() {
    ZoomAbout(1, ViewCentre());
}

void TFrmMain::ZoomOut() {
    ZoomAbout(-1, ViewCentre());
}

void TFrmMain::ZoomReset() {
    SetZoom(1.0, ViewCentre());
}

void TFrmMain::ZoomToFit() {
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return;
    const QSize room = sbDraw->maximumViewportSize();
    const double fit = std::min(static_cast<double>(room.width()) / image.GetWidth(),
                                static_cast<double>(room.height()) / image.GetHeight());
    SetZoom(std::clamp(fit, kLeastZoom, kGreatestZoom), ViewCentre());
}

void TFrmMain::OpenNextFile() {
    OpenNeighbour(1);
}

void TFrmMain::OpenPreviousFile() {
    OpenNeighbour(-1);
}

// The walk goes on from the file last tried, so a file that cannot be read
// (its message shown, the picture before it kept) is stepped over by the
// next press. At either end nothing is loaded and the title says where the
// walk stands.
void TFrmMain::OpenNeighbour(int step) {
    if (pageFrom.isEmpty()) {
        UpdateTitle(QStringLiteral("no file has been opened yet"));
        return;
    }
    const QFileInfo from(pageFrom);
    const QStringList names = BmpFilesInOrder(from.absolutePath());
    const std::optional<qsizetype> next = NeighbourIndex(names, from.fileName(), step);
    if (!next) {
        UpdateTitle(step > 0 ? QStringLiteral("no file after this one in the folder")
                             : QStringLiteral("no file before this one in the folder"));
        return;
    }
    const QString file = from.absoluteDir().absoluteFilePath(names[*next]);
    pageFrom = file;
    listedFolder = from.absolutePath();
    listedNames = names;
    const bool opened = OpenFile(file);
    listedFolder.clear();
    listedNames.clear();
    if (!opened) {
        UpdateTitle(QStringLiteral("%1 (%2/%3) cannot be shown").arg(names[*next]).arg(*next + 1).arg(names.size()));
    }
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

void TFrmMain::ShowFileInTitle(const QString& file, const QString& note) {
    const QFileInfo info(file);
    shownFile = info.absoluteFilePath();
    const QStringList names =
        info.absolutePath() == listedFolder ? listedNames : BmpFilesInOrder(info.absolutePath());
    const qsizetype at = names.indexOf(info.fileName());
    shownPlace = at < 0 ? 0 : at + 1;
    shownCount = names.size();
    fileNote = note;
    UpdateTitle();
}

void TFrmMain::UpdateTitle(const QString& note) {
    TitleParts parts;
    if (!shownFile.isEmpty()) {
        parts.file = QFileInfo(shownFile).fileName();
        parts.place = shownPlace;
        parts.count = shownCount;
        parts.zoom = zoom;
    }
    parts.note = note.isEmpty() ? fileNote : note;
    setWindowTitle(WindowTitle(parts));
}
