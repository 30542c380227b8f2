#include "PictureDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <new>

#include "DibImage.h"
#include "Message.h"

namespace {

constexpr int kPreviewSide = 200;

// Keeps the store's messages away from the user while a preview loads.
class QuietMessages {
public:
    QuietMessages() : previous_(SetMessageSink([](const std::string&) {})) {}
    ~QuietMessages() { SetMessageSink(std::move(previous_)); }
    QuietMessages(const QuietMessages&) = delete;
    QuietMessages& operator=(const QuietMessages&) = delete;

private:
    MessageSink previous_;
};

// The store's bottom-up rows as a top-down picture.
QImage PictureOfStore(DibImage& store) {
    const int width = store.GetWidth();
    const int height = store.GetHeight();
    if (width <= 0 || height <= 0) return {};
    if (store.GetBitCount() == 8) {
        const QImage rows(store.GrayBits().data(), width, height, width, QImage::Format_Grayscale8);
        return rows.mirrored(false, true);
    }
    const QImage rows(store.ColorBits().data(), width, height, static_cast<qsizetype>(width) * 3,
                      QImage::Format_BGR888);
    return rows.mirrored(false, true);
}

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

void PictureDialog::accept() {
    if (acceptMode() == QFileDialog::AcceptSave && !ConfirmReplace()) return;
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
    const QString question = QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(target.fileName());
    return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

QString PictureDialog::FileName() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

QImage PictureDialog::PreviewOf(const QString& path) {
    if (path.isEmpty()) return {};
    // Bitmaps go through the store, which reads the packed rows the program
    // writes; other pictures through Qt's readers.
    if (path.contains(QStringLiteral(".bmp"), Qt::CaseInsensitive)) {
        QuietMessages quiet;
        try {
            DibImage store;
            if (store.LoadBmp(QFile::encodeName(path).toStdString()) == 1) return PictureOfStore(store);
        } catch (const std::bad_alloc&) {
            // A picture too large for the memory at hand has no preview; the
            // dialog goes on, and opening it reports the failure.
        }
        return {};
    }
    return QImage(path);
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
