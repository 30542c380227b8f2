#include "PictureDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QCompleter>
#include <QListView>
#include <QSplitter>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeView>

#include "store/DibImage.h"
#include "files/FileName.h"
#include "PicturePreview.h"
#include "ShownText.h"

namespace {

constexpr int kPreviewSide = 200;
// Wide enough for the detail view's name, size, type and date columns
// beside the preview.
constexpr QSize kLeastDialogSize{960, 480};

}  // namespace

PictureDialog::PictureDialog(QWidget* owner, QFileDialog::AcceptMode mode) : QFileDialog(owner) {
    setOption(QFileDialog::DontUseNativeDialog);
    // The save dialog asks before replacing a file, about the name the file
    // is written under (see accept), not only the name as typed.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(mode);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("JPEG Image File (*.jpg)"),
                    QStringLiteral("JPEG Image File (*.jpeg)")});
    selectNameFilter(QStringLiteral("Bitmaps (*.bmp)"));
    setDefaultSuffix(QString());

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setFixedSize(kPreviewSide, kPreviewSide);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(preview_, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
    }
    // Size, type and date take the width of their longest entry ("301.5 KiB"),
    // so no entry is cut while the list has room.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int column = 1; column < details->header()->count(); ++column) {
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    resize(sizeHint().expandedTo(kLeastDialogSize));
    connect(this, &QFileDialog::currentChanged, this, &PictureDialog::ShowPreview);
    // A typed name selects its file in the list without making it current,
    // so the name field drives the preview too.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(name, &QLineEdit::textChanged, this,
                [this](const QString& text) { ShowPreview(text.isEmpty() ? text : directory().absoluteFilePath(text)); });
    }
}

bool PictureDialog::Execute() {
    ShowPreview(QString());
    return exec() == QDialog::Accepted;
}

// The places beside the list ("Computer", the home folder) are shown whole,
// once the dialog has its size and its splitter has divided it.
void PictureDialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    auto* places = findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
    if (places == nullptr || splitter == nullptr || splitter->count() != 2) return;
    const int placesWidth = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 4;
    const QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(0) < placesWidth && total > 3 * placesWidth) splitter->setSizes({placesWidth, total - placesWidth});
}

void PictureDialog::accept() {
    if (acceptMode() == QFileDialog::AcceptSave && !ConfirmReplace()) return;
    // The name-completion popup goes with the dialog, not after it.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); name != nullptr && name->completer() != nullptr) {
        name->completer()->popup()->hide();
    }
    QFileDialog::accept();
}

// Saving completes the chosen name by the file-name rule, so "picture" writes
// "picture.bmp": the question is about that file, in Qt's own words.
bool PictureDialog::ConfirmReplace() {
    const QStringList files = selectedFiles();
    if (files.isEmpty() || QFileInfo(files.first()).isDir()) return true;
    const QFileInfo target(
        QFile::decodeName(CompleteBmpName(QFile::encodeName(files.first()).toStdString()).c_str()));
    if (!target.exists()) return true;
    const QString question = QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(ShownText(target.fileName()));
    return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

QString PictureDialog::FileName() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

QImage PictureDialog::PreviewOf(const QString& path) {
    return PicturePreview(path, kPreviewSide);
}

void PictureDialog::ShowPreview(const QString& path) {
    const QImage picture = PreviewOf(path);
    if (picture.isNull()) {
        preview_->setPixmap(QPixmap());
        return;
    }
    preview_->setPixmap(QPixmap::fromImage(
        picture.scaled(preview_->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
}
