// Reading BMP files into the store. Every header field is read through a
// bounded little-endian reader and checked before it is trusted; all checks
// come before the store is resized, so a refused file leaves the store as it
// was. Rows are read in large blocks and, for 24 bits, split into grey and
// planes while they are still in cache.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "ByteReader.h"
#include "DibImage.h"
#include "FileOps.h"
#include "Messages.h"
#include "Platform.h"
#include "PixelConvert.h"

namespace {

// What the headers say about where and how the rows are stored.
struct BmpLayout {
    BITMAPINFOHEADER header;  // the 40-byte block kept in the store
    std::int32_t width = 0;
    std::int32_t height = 0;  // number of rows, never negative
    bool topDown = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t fileStride = 0;  // bytes from one file row to the next
};

// Reads and checks the headers; on refusal returns the message to show.
// Checked in this order: the file's form, the bit count, the compression,
// the size.
std::optional<BmpLayout> ReadLayout(const InputFile& file, const char*& refusal) {
    refusal = kMsgNotBmp;
    const std::uint64_t fileSize = file.Size();

    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes> head{};
    const std::size_t got = file.ReadAt(0, head.data(), head.size());
    ByteReader in(std::span(head.data(), got));

    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = in.U16();
    fileHeader.bfSize = in.U32();
    fileHeader.bfReserved1 = in.U16();
    fileHeader.bfReserved2 = in.U16();
    fileHeader.bfOffBits = in.U32();
    const std::uint32_t infoSize = in.U32();
    if (!in.Ok() || fileHeader.bfType != kBmpSignature) return std::nullopt;

    BmpLayout layout;
    BITMAPINFOHEADER& h = layout.header;
    h.biSize = infoSize;
    std::uint32_t entryBytes = 4;
    if (infoSize == kCoreHeaderBytes) {
        // OS/2 header: 16-bit sizes, 3-byte colour entries.
        h.biWidth = in.U16();
        h.biHeight = in.U16();
        h.biPlanes = in.U16();
        h.biBitCount = in.U16();
        entryBytes = 3;
    } else if (infoSize >= kInfoHeaderBytes) {
        // Longer headers start with the same 40 bytes; the rest is skipped.
        h.biWidth = in.I32();
        h.biHeight = in.I32();
        h.biPlanes = in.U16();
        h.biBitCount = in.U16();
        h.biCompression = in.U32();
        h.biSizeImage = in.U32();
        h.biXPelsPerMeter = in.I32();
        h.biYPelsPerMeter = in.I32();
        h.biClrUsed = in.U32();
        h.biClrImportant = in.U32();
    } else {
        return std::nullopt;
    }
    const std::uint64_t headersEnd = std::uint64_t{kFileHeaderBytes} + infoSize;
    if (!in.Ok() || headersEnd > fileSize) return std::nullopt;
    if (h.biWidth < 0 || h.biHeight == std::numeric_limits<std::int32_t>::min()) return std::nullopt;

    // The colour table is never used for display, but its length decides
    // where the rows start when bfOffBits cannot be trusted.
    std::uint64_t entries = h.biClrUsed;
    if (h.biBitCount <= 8 && entries == 0) entries = std::uint64_t{1} << h.biBitCount;
    if (h.biBitCount <= 8 && entries > 256) return std::nullopt;
    const std::uint64_t tableEnd = headersEnd + entries * entryBytes;
    if (tableEnd > fileSize) return std::nullopt;

    refusal = kMsgBitCount;
    if (h.biBitCount != 8 && h.biBitCount != 24) return std::nullopt;
    refusal = kMsgUnsupported;
    if (h.biCompression != BI_RGB) return std::nullopt;

    layout.width = h.biWidth;
    layout.topDown = h.biHeight < 0;
    layout.height = layout.topDown ? -h.biHeight : h.biHeight;
    const std::int64_t packedRow = PackedRowBytes(layout.width, h.biBitCount);
    refusal = kMsgTooLarge;
    if (packedRow * layout.height > kMaxBufferBytes) return std::nullopt;

    // Standard rows are padded to 4 bytes. Files from our earlier writer
    // used packed rows and said so with a packed biSizeImage.
    const std::int64_t paddedRow = DibStride(layout.width, h.biBitCount);
    const std::int64_t packedSize = packedRow * layout.height;
    const bool legacyPacked = packedSize != paddedRow * layout.height && h.biSizeImage == packedSize;
    layout.fileStride = static_cast<std::uint64_t>(legacyPacked ? packedRow : paddedRow);

    const std::uint64_t offBits = fileHeader.bfOffBits;
    layout.dataOffset = (offBits >= tableEnd && offBits < fileSize) ? offBits : tableEnd;
    refusal = nullptr;
    return layout;
}

// Block size for reading rows: large enough to keep system calls rare, small
// enough that a block is still in cache when it is split into grey and planes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

int DibImage::LoadBmp(std::string fileName) {
    const std::string path = CompleteBmpName(std::move(fileName));
    InputFile file;
    switch (file.Open(path)) {
        case InputFile::OpenResult::Missing:
            return 0;
        case InputFile::OpenResult::NotAFile:
            ShowModalMessage(kMsgNotBmp);
            return 0;
        case InputFile::OpenResult::Ok:
            break;
    }

    const char* refusal = nullptr;
    const std::optional<BmpLayout> layout = ReadLayout(file, refusal);
    if (!layout) {
        ShowModalMessage(refusal);
        return 0;
    }
    const int fileBitCount = layout->header.biBitCount;
    const std::uint8_t* const previousGray = grayBits.Data();
    if (!Resize(layout->width, layout->height, fileBitCount)) {
        ShowModalMessage(kMsgTooLarge);  // cannot happen after the checks above
        return 0;
    }
    // Fresh buffers come zero-filled; kept ones still hold the last image.
    const bool freshBuffers = grayBits.Data() != previousGray;
    KeepFileHeader(layout->header);

    const auto packedRow = static_cast<std::size_t>(PackedRowBytes(width, bitCount));
    const std::size_t stride = layout->fileStride;
    std::uint8_t* const pixels = bitCount == 8 ? grayBits.Data() : colorBits.Data();
    const auto rows = static_cast<std::size_t>(height);
    const auto columns = static_cast<std::size_t>(width);
    rowsInFile = height;
    if (packedRow == 0 || rows == 0) return 1;

    // Rows whose file layout matches the buffer are read straight into it;
    // others go through a block buffer and are copied row by row.
    const bool direct = !layout->topDown && stride == packedRow;
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / stride);
    Buffer block;
    if (!direct) block = Buffer(rowsPerBlock * stride);

    // The buffer rows [low, low + count) that file rows [first, first + count)
    // fill: a top-down file fills the buffer from its last row upward.
    const auto lowRow = [&](std::size_t first, std::size_t count) {
        return layout->topDown ? rows - first - count : first;
    };
    std::uint64_t offset = layout->dataOffset;
    std::size_t first = 0;
    bool exhausted = false;
    while (first < rows && !exhausted) {
        const std::size_t count = std::min(rowsPerBlock, rows - first);
        const std::size_t want = count * stride;
        std::uint8_t* const target = direct ? pixels + first * packedRow : block.Data();
        const std::size_t got = file.ReadAt(offset, target, want);
        std::memset(target + got, 0, want - got);  // a truncated file reads as zero
        exhausted = got < want;
        if (exhausted) {
            // Rows of this block the file held, the last one perhaps without its padding.
            rowsInFile = static_cast<std::int32_t>(
                first + (got < packedRow ? 0 : std::min(count, (got - packedRow) / stride + 1)));
        }
        if (!direct) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t fileRow = first + k;
                const std::size_t bufferRow = layout->topDown ? rows - 1 - fileRow : fileRow;
                std::memcpy(pixels + bufferRow * packedRow, block.Data() + k * stride, packedRow);
            }
        }
        if (bitCount == 24) {
            const std::size_t at = lowRow(first, count) * columns;
            SplitBgr(pixels + at * 3, count * columns, grayBits.Data() + at, redPlane.Data() + at,
                     greenPlane.Data() + at, bluePlane.Data() + at);
        }
        offset += want;
        first += count;
    }

    // Rows the file lacks are zero. Fresh buffers already are, and leaving
    // them untouched keeps a short file claiming a huge image cheap.
    if (first < rows && !freshBuffers) {
        const std::size_t at = lowRow(first, rows - first) * columns;
        const std::size_t n = (rows - first) * columns;
        std::memset(pixels + at * (bitCount / 8), 0, n * (bitCount / 8));
        if (bitCount == 24) {
            for (std::uint8_t* plane : {grayBits.Data(), redPlane.Data(), greenPlane.Data(), bluePlane.Data()}) {
                std::memset(plane + at, 0, n);
            }
        }
    }
    return 1;
}
