#include "PicturePreview.h"

#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "read/BmpThumbnail.h"
#include "store/DibImage.h"
#include "files/FileName.h"
#include "read/InputFile.h"

namespace {

// Opens `path` for reading if it names a regular file. The name is looked at
// first, so nothing else is opened at all; the open itself does not wait and
// refuses a FIFO or device put in the file's place meanwhile.
bool OpenRegularFile(const std::string& path, InputFile& file) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return file.Open(path) == InputFile::OpenResult::Ok;
}

bool EndsWith(const QString& name, const char* suffix) {
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

QImage BitmapThumbnail(const InputFile& file, int side) {
    // The thumbnail's pixels lie far apart: no read-ahead of whole stretches.
    ::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_RANDOM);
    const std::optional<BmpThumbnail> thumbnail = ReadBmpThumbnail(file, side);
    if (!thumbnail) return {};
    QImage picture(thumbnail->width, thumbnail->height, QImage::Format_RGB32);
    for (int y = 0; y < thumbnail->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const std::uint32_t* row = thumbnail->pixels.data() + static_cast<std::size_t>(y) * thumbnail->width;
        for (int x = 0; x < thumbnail->width; ++x) line[x] = 0xFF000000u | row[x];
    }
    return picture;
}

// Qt's JPEG reader decodes straight to the thumbnail's size.
QImage JpegThumbnail(int fd, int side) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    QImageReader reader(&file, "jpeg");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

}  // namespace

QImage PicturePreview(const QString& path, int side) {
    const bool bitmap = ContainsBmpExtension(QFile::encodeName(path).toStdString());
    const bool jpeg = EndsWith(path, ".jpg") || EndsWith(path, ".jpeg");
    if (side <= 0 || (!bitmap && !jpeg)) return {};
    InputFile file;
    if (!OpenRegularFile(QFile::encodeName(path).toStdString(), file)) return {};
    try {
        QImage picture = bitmap ? BitmapThumbnail(file, side) : JpegThumbnail(file.Descriptor(), side);
        if (picture.isNull()) return {};
        // A picture smaller than the preview is shown enlarged.
        const QSize fitted = picture.size().scaled(side, side, Qt::KeepAspectRatio);
        if (picture.size() != fitted) picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        return picture;
    } catch (const std::bad_alloc&) {
        // A preview is not worth failing the dialog for.
        return {};
    }
}
