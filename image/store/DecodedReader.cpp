// Reading the kinds of BMP file whose rows only the decoders read (1, 2 and
// 4-bit colour-table files, RLE8 and RLE4, 16 and 32-bit files) into the
// store: colour-table and RLE files as 8-bit indices with the file's own
// table, 16 and 32-bit files as 24-bit blue, green, red. A refused file
// leaves the store as it was.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "format/BmpFormat.h"
#include "format/BmpHeaders.h"
#include "read/Decoders.h"
#include "read/RowReader.h"
#include "store/DibImage.h"

namespace {

// An OS/2 info header: 12 bytes (1.x), or 16 to 64 bytes other than the
// Windows sizes (2.x).
bool Os2Header(std::uint32_t size) {
    return size == 12 || (size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56);
}

// The file's own kind, as the window's title names it.
std::string KindText(const BmpLayout& layout) {
    std::string text = std::to_string(layout.bitCount) + "-bit";
    switch (layout.kind) {
        case BmpKind::Rle8:
        case BmpKind::Rle4:
            text += " RLE";
            break;
        case BmpKind::Bitfields:
            if (layout.header.biCompression == BI_BITFIELDS || layout.header.biCompression == BI_ALPHABITFIELDS) {
                text += " bitfields";
            }
            if (layout.HasAlpha()) text += " with alpha";
            break;
        case BmpKind::Indexed:
        case BmpKind::Bgr24:
            break;
    }
    if (Os2Header(layout.header.biSize)) text = "OS/2 " + text;
    return text;
}

}  // namespace

// Uncompressed rows cannot fail part way: they are decoded straight into the
// store. RLE data can meet a fault anywhere, so it is decoded into a spare
// buffer first, which then changes places with the store's pixel buffer: a
// refused file leaves the store as it was, whole data costs one pass and no
// copy, and paging through files of one size reuses both buffers.
void DibImage::ReadDecoded(const BmpInput& source, LoadResult& result) {
    const BmpLayout& layout = source.layout;
    const auto refuse = [&result, &layout](BmpRefusal cause) {
        result.status = LoadResult::Status::Refused;
        result.cause = cause;
        result.bitCount = static_cast<std::uint16_t>(layout.bitCount);
    };
    RGBQUAD table[256];
    const std::optional<std::uint32_t> entries = ReadColorTable(*source.bytes, layout, table);
    if (!entries) return refuse(BmpRefusal::NotBmp);
    const int bits = layout.OutputBits();
    const auto packed = static_cast<std::size_t>(PackedRowBytes(layout.width, bits));
    const std::int64_t bytes = static_cast<std::int64_t>(packed) * layout.height;
    if (bytes > kMaxBufferBytes) return refuse(BmpRefusal::TooLarge);
    DecodedRows rows(*source.bytes, layout);

    if (layout.Rle()) {
        try {
            if (decodeSpare.Size() != static_cast<std::size_t>(bytes)) decodeSpare = Buffer(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            result.status = LoadResult::Status::OutOfMemory;
            return;
        }
        for (std::int32_t r = 0; r < layout.height; ++r) {
            if (!rows.Next(decodeSpare.Data() + static_cast<std::size_t>(r) * packed)) break;
        }
        if (rows.Fault()) return refuse(BmpRefusal::Unsupported);
    }

    try {
        if (!Resize(layout.width, layout.height, bits)) return refuse(BmpRefusal::TooLarge);
    } catch (const std::bad_alloc&) {
        result.status = LoadResult::Status::OutOfMemory;
        return;
    }
    // The header block describes the store's form: the file's size and
    // resolution fields, uncompressed rows of the store's bit count.
    BITMAPINFOHEADER header = layout.header;
    header.biSize = kInfoHeaderBytes;
    header.biBitCount = static_cast<std::uint16_t>(bits);
    header.biCompression = BI_RGB;
    header.biHeight = layout.height;
    header.biSizeImage = static_cast<std::uint32_t>(bytes);
    header.biClrUsed = bits == 8 ? *entries : 0;
    header.biClrImportant = 0;
    KeepFileHeader(header);
    std::copy(std::begin(table), std::end(table), std::begin(fileColors));
    fileColorCount = bits == 8 ? *entries : 0;
    hasFileColors = fileColorCount > 0 && !IsGrayRamp(table);
    for (Buffer* buffer : {&grayBits, &colorBits, &redPlane, &greenPlane, &bluePlane}) buffer->ZeroWritten();

    Buffer& pixels = bits == 8 ? grayBits : colorBits;
    if (layout.Rle()) {
        std::swap(pixels, decodeSpare);
    } else {
        for (std::int32_t r = 0; r < height; ++r) rows.Next(pixels.Data() + static_cast<std::size_t>(r) * packed);
    }
    pixels.MarkAllWritten();
    SetPending(bits == 24);

    rowsInFile = static_cast<std::int32_t>(std::min<std::uint64_t>(rows.HeldRows(), static_cast<std::uint64_t>(height)));
    result.status = LoadResult::Status::Loaded;
    result.rowsDeclared = height;
    result.rowsInFile = rowsInFile;
    result.kind = KindText(layout);
    result.alphaDropped = rows.AlphaBelowOpaque();
}
