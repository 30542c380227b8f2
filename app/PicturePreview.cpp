#include "PicturePreview.h"

#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "BmpHeaders.h"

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

// Samples the file's rows at the thumbnail's points, nearest pixel, the way
// a fast scaling does. A row holds its pixels as single grey bytes (8 bits)
// or as blue, green, red (24 bits). Rows the file does not hold stay black.
QImage BitmapThumbnail(int fd, std::uint64_t fileSize, int side) {
    std::array<std::uint8_t, kBmpHeadBytes> head{};
    const std::size_t headBytes = ReadAt(fd, 0, head);
    const BmpParse parse = ParseBmpHeaders(std::span(head.data(), headBytes), fileSize);
    if (!parse.layout) return {};
    const BmpLayout& layout = *parse.layout;
    if (layout.width <= 0 || layout.height <= 0) return {};
    const int pixelBytes = layout.header.biBitCount / 8;
    if (pixelBytes != 1 && pixelBytes != 3) return {};

    const QSize fitted = QSize(layout.width, layout.height).scaled(side, side, Qt::KeepAspectRatio);
    const int columns = std::clamp(fitted.width(), 1, layout.width);
    const int rows = std::clamp(fitted.height(), 1, layout.height);
    QImage thumbnail(columns, rows, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);

    std::vector<std::int64_t> sourceColumns(static_cast<std::size_t>(columns));
    for (int x = 0; x < columns; ++x) {
        sourceColumns[static_cast<std::size_t>(x)] = static_cast<std::int64_t>(x) * layout.width / columns;
    }
    // When most of a row is shown it is read in one piece; otherwise only
    // the shown pixels are read, one by one.
    const bool wholeRows = layout.width <= 2 * columns;
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(pixelBytes);
    std::vector<std::uint8_t> row(wholeRows ? rowBytes : static_cast<std::size_t>(pixelBytes));

    for (int y = 0; y < rows; ++y) {
        const std::int64_t fromTop = static_cast<std::int64_t>(y) * layout.height / rows;
        const std::int64_t inFile = layout.topDown ? fromTop : layout.height - 1 - fromTop;
        const std::uint64_t rowStart = layout.dataOffset + static_cast<std::uint64_t>(inFile) * layout.fileStride;
        if (rowStart >= fileSize) continue;
        std::size_t held = 0;
        if (wholeRows) held = ReadAt(fd, rowStart, row);
        auto* line = reinterpret_cast<QRgb*>(thumbnail.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const std::size_t at = static_cast<std::size_t>(sourceColumns[static_cast<std::size_t>(x)]) *
                                   static_cast<std::size_t>(pixelBytes);
            const std::uint8_t* pixel = nullptr;
            if (wholeRows) {
                if (at + static_cast<std::size_t>(pixelBytes) > held) break;
                pixel = row.data() + at;
            } else {
                if (ReadAt(fd, rowStart + at, row) < row.size()) break;
                pixel = row.data();
            }
            line[x] = pixelBytes == 1 ? qRgb(pixel[0], pixel[0], pixel[0]) : qRgb(pixel[2], pixel[1], pixel[0]);
        }
    }
    return thumbnail;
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
    const bool bitmap = path.contains(QLatin1String(".bmp"), Qt::CaseInsensitive);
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
