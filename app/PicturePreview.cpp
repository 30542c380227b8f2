#include "PicturePreview.h"

#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "BmpThumbnail.h"
#include "DibImage.h"

namespace {

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens `path` for reading if it names a regular file. The name is looked at
// first, so nothing else is opened at all; the open itself does not wait (a
// FIFO put in the file's place meanwhile is caught by the second look).
int OpenRegularFile(const QString& path, std::uint64_t* size) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Reads up to `bytes.size()` bytes at `offset`; returns how many it got.
std::size_t ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool EndsWith(const QString& name, const char* suffix) {
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

QImage BitmapThumbnail(int fd, std::uint64_t fileSize, int side) {
    const std::optional<BmpThumbnail> thumbnail = ReadBmpThumbnail(
        fileSize, [fd](std::uint64_t offset, std::span<std::uint8_t> bytes) { return ReadAt(fd, offset, bytes); },
        side);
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
    std::uint64_t size = 0;
    const FileDescriptor file(OpenRegularFile(path, &size));
    if (file.Get() < 0) return {};
    try {
        QImage picture = bitmap ? BitmapThumbnail(file.Get(), size, side) : JpegThumbnail(file.Get(), side);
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
