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
    zoomChosen = true;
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
    zoomChosen = true;
    SetZoom(1.0, ViewCentre());
}

double TFrmMain::FitZoom() const {
    const QSize room = sbDraw->maximumViewportSize();
    const double fit = std::min(static_cast<double>(room.width()) / image.GetWidth(),
                                static_cast<double>(room.height()) / image.GetHeight());
    return std::clamp(fit, kLeastZoom, kGreatestZoom);
}

void TFrmMain::ZoomToFit() {
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return;
    zoomChosen = false;
    SetZoom(FitZoom(), ViewCentre());
}

// Without keep_fit every file opens at 1:1. With it, a zoom chosen by a key
// or the wheel stays from file to file until Ctrl+F; otherwise a file larger
// than the image area opens fitted and a smaller one at 1:1.
double TFrmMain::OpeningZoom() const {
    if (!preferences.keepFit) return 1.0;
    if (zoomChosen) return zoom;
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return 1.0;
    return std::min(1.0, FitZoom());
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
    OpenListed(from.absolutePath(), names, *next);
}

void TFrmMain::OpenListed(const QString& folder, const QStringList& names, qsizetype index) {
    const QString file = QDir(folder).absoluteFilePath(names[index]);
    pageFrom = file;
    listedFolder = folder;
    listedNames = names;
    paging = true;
    const bool opened = OpenFile(file);
    paging = false;
    listedFolder.clear();
    listedNames.clear();
    if (!opened) {
        QString note = QStringLiteral("%1 (%2/%3) cannot be shown").arg(names[index]).arg(index + 1).arg(names.size());
        if (preferences.quietPaging) {
            const QString reason = QString::fromLocal8Bit(LoadFailureReason(lastLoad));
            if (!reason.isEmpty()) note += QStringLiteral(": ") + reason;
        }
        UpdateTitle(note);
    }
}

void TFrmMain::OpenFirstFile() {
    OpenFolderEnd(false);
}

void TFrmMain::OpenLastFile() {
    OpenFolderEnd(true);
}

// Home and End scroll a picture that has a horizontal scroll range, as the
// image area does, and open the folder's first or last file otherwise.
void TFrmMain::OpenFolderEnd(bool last) {
    QScrollBar* horizontal = sbDraw->horizontalScrollBar();
    if (horizontal->maximum() > horizontal->minimum()) {
        horizontal->triggerAction(last ? QAbstractSlider::SliderToMaximum : QAbstractSlider::SliderToMinimum);
        return;
    }
    if (pageFrom.isEmpty()) {
        UpdateTitle(QStringLiteral("no file has been opened yet"));
        return;
    }
    const QFileInfo from(pageFrom);
    const QStringList names = BmpFilesInOrder(from.absolutePath());
    if (names.isEmpty()) {
        UpdateTitle(QStringLiteral("no BMP file in the folder"));
        return;
    }
    const qsizetype index = last ? names.size() - 1 : 0;
    if (names[index] == from.fileName() && from.absoluteFilePath() == shownFile) {
        UpdateTitle(last ? QStringLiteral("this is the last file in the folder")
                         : QStringLiteral("this is the first file in the folder"));
        return;
    }
    OpenListed(from.absolutePath(), names, index);
}

void TFrmMain::ArrowPageLeft() {
    QScrollBar* horizontal = sbDraw->horizontalScrollBar();
    if (horizontal->maximum() > horizontal->minimum()) {
        horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else {
        OpenPreviousFile();
    }
}

void TFrmMain::ArrowPageRight() {
    QScrollBar* horizontal = sbDraw->horizontalScrollBar();
    if (horizontal->maximum() > horizontal->minimum()) {
        horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else {
        OpenNextFile();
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
        parts.kind = fileKind;
        parts.zoom = zoom;
    }
    parts.note = note.isEmpty() ? fileNote : note;
    setWindowTitle(WindowTitle(parts));
}
