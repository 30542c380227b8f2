// Checks a BMP file's headers before anything is trusted. The order of the
// checks decides which cause a file with several faults gets: the file's
// form, the bit count, the compression, the size.
#include "BmpHeaders.h"

#include <limits>

#include "BmpFormat.h"
#include "UserTexts.h"

namespace {

BmpParse Refuse(BmpRefusal cause, std::uint16_t bitCount = 0) { return BmpRefused{cause, bitCount}; }

}  // namespace

const char* RefusalText(BmpRefusal cause) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return kTextNotBmp;
        case BmpRefusal::BitCount:
            return kTextBitCount;
        case BmpRefusal::Unsupported:
            return kTextUnsupported;
        case BmpRefusal::TooLarge:
            return kTextTooLarge;
    }
    return kTextNotBmp;
}

const char* RefusalEnglish(BmpRefusal cause) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return kEnglishNotBmp;
        case BmpRefusal::BitCount:
            return kEnglishBitCount;
        case BmpRefusal::Unsupported:
            return kEnglishUnsupported;
        case BmpRefusal::TooLarge:
            return kEnglishTooLarge;
    }
    return kEnglishNotBmp;
}

std::string RefusalReason(BmpRefusal cause, std::uint16_t bitCount) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return "no BMP file header, or headers or colour table cut short";
        case BmpRefusal::BitCount:
            return std::to_string(bitCount) + " bits per pixel; only 8 and 24 are read";
        case BmpRefusal::Unsupported:
            return "compressed rows";
        case BmpRefusal::TooLarge:
            return "an image buffer would pass the size limit";
    }
    return {};
}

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

    // The window never shows the colour table (the converter keeps it), and
    // its length decides where the rows start when bfOffBits cannot be
    // trusted. An OS/2 header has no count of colours: its table holds 2^bits
    // entries of 3 bytes, or, when bfOffBits lies inside the file before the
    // end of that, as many entries as fit before bfOffBits.
    const std::uint64_t offBits = fileHeader.bfOffBits;
    const std::uint64_t entryBytes = core ? 3 : 4;
    std::uint64_t entries = h.biClrUsed;
    if (h.biBitCount <= 8 && entries == 0) entries = std::uint64_t{1} << h.biBitCount;
    if (h.biBitCount <= 8 && entries > 256) return Refuse(BmpRefusal::NotBmp);
    if (core && offBits >= headersEnd && offBits < fileSize && offBits < headersEnd + entries * entryBytes) {
        entries = (offBits - headersEnd) / entryBytes;
    }
    const std::uint64_t tableEnd = headersEnd + entries * entryBytes;
    if (tableEnd > fileSize) return Refuse(BmpRefusal::NotBmp);

    if (h.biBitCount != 8 && h.biBitCount != 24) {
        return Refuse(BmpRefusal::BitCount, h.biBitCount);
    }
    if (h.biCompression != BI_RGB) return Refuse(BmpRefusal::Unsupported);

    layout.tableOffset = headersEnd;
    layout.tableEntries = h.biBitCount == 8 ? static_cast<std::uint32_t>(entries) : 0;
    layout.width = h.biWidth;
    layout.topDown = h.biHeight < 0;
    layout.height = layout.topDown ? -h.biHeight : h.biHeight;
    const std::int64_t packedRow = PackedRowBytes(layout.width, h.biBitCount);
    if (layout.height > 0 && packedRow > kMaxBufferBytes / layout.height) return Refuse(BmpRefusal::TooLarge);
    const std::int64_t packedSize = packedRow * layout.height;

    // An offset inside the headers or the colour table cannot be right: the
    // rows then follow the table. An offset at or past the end of the file
    // is taken as it stands, and every row is missing.
    layout.dataOffset = offBits >= tableEnd ? offBits : tableEnd;

    // Rows are padded to 4 bytes. They are packed only when biSizeImage
    // gives the packed size and the file is too short to hold padded rows;
    // some writers put the unpadded size in biSizeImage of padded files.
    const std::int64_t paddedRow = DibStride(layout.width, h.biBitCount);
    const std::uint64_t paddedSize = static_cast<std::uint64_t>(paddedRow) * static_cast<std::uint64_t>(layout.height);
    const bool holdsPadded = layout.dataOffset <= fileSize && fileSize - layout.dataOffset >= paddedSize;
    const bool packed = packedRow != paddedRow && h.biSizeImage == packedSize && !holdsPadded;
    layout.fileStride = static_cast<std::uint64_t>(packed ? packedRow : paddedRow);
    return layout;
}
