// Writing the store as a BMP file: rows padded to 4 bytes as every reader
// expects, a header that describes exactly what is written, and a target
// that is replaced only once the whole file is on disk.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "BmpFormat.h"
#include "BmpWriter.h"
#include "DibImage.h"
#include "FileOps.h"
#include "UserTexts.h"
#include "Bitmap.h"
#include "MessageSink.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Writes `rows` packed rows of `packedRow` bytes, each padded with zeros to
// `stride` bytes. Rows that need no padding go out in one piece.
bool WriteRows(AtomicFile& file, const std::uint8_t* pixels, std::size_t rows, std::size_t packedRow,
               std::size_t stride) {
    if (stride == packedRow) return file.Write(pixels, rows * packedRow);
    // Never more rows than there are: a very wide image with few or no rows
    // must not reserve rows it does not write.
    const std::size_t rowsPerChunk = std::min(rows, std::max<std::size_t>(1, kChunkBytes / stride));
    Buffer chunk(rowsPerChunk * stride);  // zero-filled: the padding stays zero
    for (std::size_t first = 0; first < rows; first += rowsPerChunk) {
        const std::size_t count = std::min(rowsPerChunk, rows - first);
        for (std::size_t k = 0; k < count; ++k) {
            std::memcpy(chunk.Data() + k * stride, pixels + (first + k) * packedRow, packedRow);
        }
        if (!file.Write(chunk.Data(), count * stride)) return false;
    }
    return true;
}

}  // namespace

SaveResult WriteImageBmp(const DibImage& image, const std::string& path, bool color) {
    SaveResult result;
    const int bits = color ? 24 : 8;
    const std::int32_t width = image.GetWidth();
    const std::int32_t height = image.GetHeight();
    if (PaddedFileBytes(width, height, bits) > std::numeric_limits<std::uint32_t>::max()) return result;

    // The header describes exactly what follows; only the resolution comes
    // from the block the image was loaded with (the colour block for the
    // grey image of a colour file).
    const BITMAPINFOHEADER& loaded = image.GetBitCount() == 24 ? image.ColorInfo() : image.GrayInfo().bmiHeader;
    std::array<std::uint8_t, kPaddedHeadBytes + kPaletteBytes> head{};
    ByteWriter out(head);
    PutPaddedHead(out, width, height, bits, loaded.biXPelsPerMeter, loaded.biYPelsPerMeter, image.GrayInfo().bmiColors);

    AtomicFile file(path);
    const std::uint8_t* pixels = color ? image.ColorBits().data() : image.GrayBits().data();
    errno = 0;
    result.written = file.Open() && file.Write(head.data(), out.Position()) &&
                     WriteRows(file, pixels, static_cast<std::size_t>(height),
                               static_cast<std::size_t>(PackedRowBytes(width, bits)),
                               static_cast<std::size_t>(DibStride(width, bits))) &&
                     file.Commit();
    if (!result.written) result.error = errno;
    return result;
}

int DibImage::SaveBmp(std::string fileName) const {
    return WriteBmp(std::move(fileName), bitCount >= 24);
}

int DibImage::SaveGrayBmp(std::string fileName) const {
    return WriteBmp(std::move(fileName), false);
}

int DibImage::WriteBmp(std::string fileName, bool color) const {
    const std::string path = CompleteBmpName(std::move(fileName));
    if (!grayBits.Valid()) return 0;
    if (!WriteImageBmp(*this, path, color).written) {
        ShowModalMessage(kTextCannotSave);
        return 0;
    }
    return 1;
}
