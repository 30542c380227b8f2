// Checks a BMP file's headers before anything is trusted. The order of the
// checks decides which cause a file with several faults gets: the file's
// form, the bit count, the compression, the size.
#include "BmpHeaders.h"

#include <limits>

#include "BmpFormat.h"
#include "DibImage.h"

namespace {

BmpParse Refuse(BmpRefusal cause) { return BmpParse{std::nullopt, cause}; }

}  // namespace

BmpParse ParseBmpHeaders(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    ByteReader in(head);
    const BITMAPFILEHEADER fileHeader = ReadFileHeader(in);
    if (!in.Ok() || fileHeader.bfType != kBmpSignature) return Refuse(BmpRefusal::NotBmp);

    BmpLayout layout;
    BITMAPINFOHEADER& h = layout.header;
    h = ReadInfoHeader(in);
    const bool core = h.biSize == kCoreHeaderBytes;
    if (!in.Ok() || (!core && h.biSize < kInfoHeaderBytes)) return Refuse(BmpRefusal::NotBmp);
    const std::uint64_t headersEnd = std::uint64_t{kFileHeaderBytes} + h.biSize;
    if (headersEnd > fileSize) return Refuse(BmpRefusal::NotBmp);
    if (h.biWidth < 0 || h.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return Refuse(BmpRefusal::NotBmp);
    }

    // The colour table is never used for display, but its length decides
    // where the rows start when bfOffBits cannot be trusted.
    const std::uint64_t entryBytes = core ? 3 : 4;
    std::uint64_t entries = h.biClrUsed;
    if (h.biBitCount <= 8 && entries == 0) entries = std::uint64_t{1} << h.biBitCount;
    if (h.biBitCount <= 8 && entries > 256) return Refuse(BmpRefusal::NotBmp);
    const std::uint64_t tableEnd = headersEnd + entries * entryBytes;
    if (tableEnd > fileSize) return Refuse(BmpRefusal::NotBmp);

    if (h.biBitCount != 8 && h.biBitCount != 24) return Refuse(BmpRefusal::BitCount);
    if (h.biCompression != BI_RGB) return Refuse(BmpRefusal::Unsupported);

    layout.width = h.biWidth;
    layout.topDown = h.biHeight < 0;
    layout.height = layout.topDown ? -h.biHeight : h.biHeight;
    const std::int64_t packedRow = PackedRowBytes(layout.width, h.biBitCount);
    if (layout.height > 0 && packedRow > kMaxBufferBytes / layout.height) return Refuse(BmpRefusal::TooLarge);
    const std::int64_t packedSize = packedRow * layout.height;

    // Rows are padded to 4 bytes; packed rows are signalled by a packed
    // biSizeImage.
    const std::int64_t paddedRow = DibStride(layout.width, h.biBitCount);
    const bool packed = packedSize != paddedRow * layout.height && h.biSizeImage == packedSize;
    layout.fileStride = static_cast<std::uint64_t>(packed ? packedRow : paddedRow);

    const std::uint64_t offBits = fileHeader.bfOffBits;
    layout.dataOffset = (offBits >= tableEnd && offBits < fileSize) ? offBits : tableEnd;
    return BmpParse{layout, BmpRefusal::NotBmp};
}
