// Writing the store as a BMP file: rows padded to 4 bytes as every reader
// expects, a header that describes exactly what is written, and a target
// that is replaced only once the whole file is on disk.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "format/BmpFormat.h"
#include "store/BmpWriter.h"
#include "store/DibImage.h"
#include "files/AtomicFile.h"
#include "files/FileName.h"
#include "MessageSink.h"
#include "store/UserTexts.h"
#include "Bitmap.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Writes `size` zero bytes.
bool WriteZeros(AtomicFile& file, std::size_t size) {
    static const std::array<std::uint8_t, std::size_t{1} << 16> kZeros{};
    while (size > 0) {
        const std::size_t n = std::min(size, kZeros.size());
        if (!file.Write(kZeros.data(), n)) return false;
        size -= n;
    }
    return true;
}

// Copies bytes [from, from + size) of `pixels` to `to`. Bytes outside the
// buffer's written part are zero and are not read.
void CopyPixels(std::uint8_t* to, const Buffer& pixels, std::size_t from, std::size_t size) {
    const std::size_t begin = std::clamp(pixels.WrittenBegin(), from, from + size);
    const std::size_t end = std::clamp(pixels.WrittenEnd(), begin, from + size);
    std::memset(to, 0, begin - from);
    std::memcpy(to + (begin - from), pixels.Data() + begin, end - begin);
    std::memset(to + (end - from), 0, from + size - end);
}

// Writes `rows` packed rows of `packedRow` bytes, each padded with zeros to
// `stride` bytes. Rows that need no padding go out in one piece. Only the
// written part of `pixels` is read; zeros stand for the rest.
bool WriteRows(AtomicFile& file, const Buffer& pixels, std::size_t rows, std::size_t packedRow,
               std::size_t stride) {
    if (stride == packedRow) {
        const std::size_t size = rows * packedRow;
        const std::size_t begin = std::min(pixels.WrittenBegin(), size);
        const std::size_t end = std::clamp(pixels.WrittenEnd(), begin, size);
        return WriteZeros(file, begin) && file.Write(pixels.Data() + begin, end - begin) &&
               WriteZeros(file, size - end);
    }
    // Never more rows than there are: a very wide image with few or no rows
    // must not reserve rows it does not write.
    const std::size_t rowsPerChunk = std::min(rows, std::max<std::size_t>(1, kChunkBytes / stride));
    Buffer chunk(rowsPerChunk * stride);  // zero-filled: the padding stays zero
    for (std::size_t first = 0; first < rows; first += rowsPerChunk) {
        const std::size_t count = std::min(rowsPerChunk, rows - first);
        for (std::size_t k = 0; k < count; ++k) {
            CopyPixels(chunk.Data() + k * stride, pixels, (first + k) * packedRow, packedRow);
        }
        if (!file.Write(chunk.Data(), count * stride)) return false;
    }
    return true;
}

}  // namespace

SaveResult WriteImageBmp(const DibImage& image, const std::string& path, bool color, bool fileColors) {
    SaveResult result;
    const int bits = color ? 24 : 8;
    const std::int32_t width = image.GetWidth();
    const std::int32_t height = image.GetHeight();
    if (!FitsBmpSize(width, height, bits)) return result;

    // The header describes exactly what follows; only the resolution comes
    // from the block the image was loaded with (the colour block for the
    // grey image of a colour file).
    const BITMAPINFOHEADER& loaded = image.GetBitCount() == 24 ? image.ColorInfo() : image.GrayInfo().bmiHeader;
    std::array<std::uint8_t, kPaddedHeadBytes + kPaletteBytes> head{};
    ByteWriter out(head);
    const RGBQUAD(&palette)[256] =
        fileColors && image.FileColors() != nullptr ? *image.FileColors() : image.GrayInfo().bmiColors;
    PutPaddedHead(out, width, height, bits, loaded.biXPelsPerMeter, loaded.biYPelsPerMeter, palette);

    AtomicFile file(path);
    const Buffer& pixels = color ? image.ColorBuffer() : image.GrayBuffer();
    errno = 0;
    const bool opened = file.Open();
    result.earlierCopy = file.EarlierCopy();
    result.keptElsewhere = file.KeptElsewhere();
    result.written = opened && file.Write(head.data(), out.Position()) &&
                     WriteRows(file, pixels, static_cast<std::size_t>(height),
                               static_cast<std::size_t>(PackedRowBytes(width, bits)),
                               static_cast<std::size_t>(DibStride(width, bits))) &&
                     file.Commit();
    if (!result.written) result.error = errno;
    return result;
}

int DibImage::SaveBmp(std::string fileName) const {
    // An 8-bit image goes out with the colour table its file had, if any:
    // it is shown grey, but a load and a save lose nothing of the file.
    return WriteBmp(std::move(fileName), bitCount >= 24, true);
}

int DibImage::SaveGrayBmp(std::string fileName) const {
    return WriteBmp(std::move(fileName), false, false);
}

int DibImage::WriteBmp(std::string fileName, bool color, bool fileColors) const {
    const std::string path = CompleteBmpName(std::move(fileName));
    if (!grayBits.Valid()) return 0;
    const SaveResult result = WriteImageBmp(*this, path, color, fileColors);
    // The save code says nothing itself; the store says it as it always has.
    if (!result.earlierCopy.empty()) ShowWarning(ShownName(path) + ": " + EarlierCopyText(result.earlierCopy));
    if (!result.keptElsewhere.empty()) ShowWarning(ShownName(path) + ": " + KeptElsewhereText(result.keptElsewhere));
    if (!result.written) {
        // Without a system error the image was too large for the format.
        ShowModalMessage(kTextCannotSave, {path, result.error,
                                           result.error == 0 ? "too large for a BMP file's size fields" : "",
                                           kEnglishCannotSave});
        return 0;
    }
    return 1;
}
