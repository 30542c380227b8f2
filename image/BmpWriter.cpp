// Writing the store as a BMP file: rows padded to 4 bytes as every reader
// expects, a header that describes exactly what is written, and a target
// that is replaced only once the whole file is on disk.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "BmpFormat.h"
#include "DibImage.h"
#include "FileOps.h"
#include "UserTexts.h"
#include "Bitmap.h"
#include "MessageSink.h"

namespace {

constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr std::size_t kPaletteBytes = 256 * sizeof(RGBQUAD);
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

int DibImage::SaveBmp(std::string fileName) const {
    return WriteBmp(std::move(fileName), bitCount >= 24);
}

int DibImage::SaveGrayBmp(std::string fileName) const {
    return WriteBmp(std::move(fileName), false);
}

int DibImage::WriteBmp(std::string fileName, bool color) const {
    const std::string path = CompleteBmpName(std::move(fileName));
    if (!grayBits.Valid()) return 0;

    const int bits = color ? 24 : 8;
    const auto stride = static_cast<std::uint64_t>(DibStride(width, bits));
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(height);
    const std::uint64_t paletteSize = color ? 0 : kPaletteBytes;
    const std::uint64_t fileSize = kHeadersBytes + paletteSize + imageSize;
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        ShowModalMessage(kTextCannotSave, {path, 0, "too large for a BMP file's size fields", kEnglishCannotSave});
        return 0;
    }

    // The header describes exactly what follows; only the resolution comes
    // from the block the image was loaded with (the colour block for the
    // grey image of a colour file).
    BITMAPINFOHEADER info = PaddedRowsHeader(width, height, bits);
    const BITMAPINFOHEADER& loaded = bitCount == 24 ? colorInfo : grayInfo.bmiHeader;
    info.biXPelsPerMeter = loaded.biXPelsPerMeter;
    info.biYPelsPerMeter = loaded.biYPelsPerMeter;

    std::array<std::uint8_t, kHeadersBytes + kPaletteBytes> head{};
    ByteWriter out(head);
    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = kBmpSignature;
    fileHeader.bfSize = static_cast<std::uint32_t>(fileSize);
    fileHeader.bfOffBits = static_cast<std::uint32_t>(kHeadersBytes + paletteSize);
    PutFileHeader(out, fileHeader);
    PutInfoHeader(out, info);
    if (!color) PutPalette(out, grayInfo.bmiColors);

    AtomicFile file(path);
    const std::uint8_t* pixels = color ? colorBits.Data() : grayBits.Data();
    const bool written = file.Open() && file.Write(head.data(), out.Position()) &&
                         WriteRows(file, pixels, static_cast<std::size_t>(height),
                                   static_cast<std::size_t>(PackedRowBytes(width, bits)), stride) &&
                         file.Commit();
    if (!written) {
        ShowModalMessage(kTextCannotSave, {path, errno, {}, kEnglishCannotSave});
        return 0;
    }
    return 1;
}
