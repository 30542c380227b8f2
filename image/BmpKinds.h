// Parsing the headers of every kind of BMP file the converter reads: 1, 2, 4
// and 8-bit colour-table files, RLE8 and RLE4, 16 and 32 bits with default
// masks or masks from BI_BITFIELDS and V4/V5 headers, 24 bits; OS/1.x, OS/2
// 2.x, 40-byte, V2/V3, V4 and V5 info headers. Works on bytes in memory, like
// ParseBmpHeaders, which stays the window's parser and keeps refusing every
// file that is not 8 or 24 bits uncompressed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "BmpFormat.h"

constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_JPEG = 4;
constexpr std::uint32_t BI_PNG = 5;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// Why the converter refuses a file, from its headers or while decoding it.
enum class SourceFault {
    NotBmp,             // not a BMP file, or its headers, masks or colour table are cut short
    BitCount,           // a bit count no BMP file has (0, 3, 5, ...)
    Bits64,             // 64 bits per pixel
    Jpeg,               // BI_JPEG: a JPEG image inside the BMP file
    Png,                // BI_PNG: a PNG image inside the BMP file
    Compression,        // a compression that does not fit the bit count, or an unknown one
    TopDownCompressed,  // RLE rows declared top-down, which the format does not allow
    Masks,              // channel masks that overlap, are not contiguous or exceed the pixel
    TooLarge,           // the image or one decoded row is larger than the converter handles
    RleBadCode,         // an absolute run longer than the rest of its row
    RlePastImage,       // an RLE stream that moves or writes past the last row or the row's end
};

// How a file's rows are stored.
enum class RowFormat {
    Indexed,    // 1, 2, 4 or 8-bit colour-table indices, rows padded to 4 bytes
    Rle8,       // 8-bit run-length encoded
    Rle4,       // 4-bit run-length encoded
    Bitfields,  // 16 or 32-bit pixels whose channels the masks give
    Bgr24,      // 24-bit blue, green, red
};

// One channel of a 16 or 32-bit pixel: (pixel & mask) >> shift is a value of
// `bits` bits. A zero mask is a channel the file does not have.
struct ChannelMask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// Everything the converter needs to decode an accepted file.
struct KindLayout {
    BITMAPINFOHEADER header;  // the info header's fields (OS/2 headers mapped onto them)
    RowFormat format = RowFormat::Bgr24;
    int bitCount = 24;
    std::int32_t width = 0;
    std::int32_t height = 0;       // rows, >= 0
    bool topDown = false;          // the first row in the file is the top row
    std::uint64_t dataOffset = 0;  // file offset of the first row or of the RLE stream
    std::uint64_t fileStride = 0;  // bytes from one file row to the next (uncompressed)
    std::uint64_t packedRow = 0;   // bytes of pixels in one file row (uncompressed)
    // Masks of a Bitfields file: red, green, blue, alpha.
    std::array<ChannelMask, 4> masks{};
    // The colour table of an indexed or RLE file: `colors` entries.
    std::array<RGBQUAD, 256> table{};
    std::uint32_t colors = 0;

    // Bits per pixel of what the file decodes to: 8 (indices into the table)
    // or 24 (blue, green, red).
    int OutputBits() const { return format == RowFormat::Bitfields || format == RowFormat::Bgr24 ? 24 : 8; }
    bool HasAlpha() const { return masks[3].mask != 0; }
};

struct KindParse {
    std::optional<KindLayout> source;
    SourceFault fault = SourceFault::NotBmp;  // meaningful only without a source
};

// The leading bytes the parser may need: headers, masks and a full colour
// table for info headers of any size a writer uses. A file of 8 bits or
// fewer whose colour table reaches beyond this is refused as not a BMP file.
constexpr std::size_t kBmpKindHeadBytes = 4096;

// The widest decoded row the converter handles for the kinds only the
// decoders read, in bytes: the converter's memory holds a few such rows.
constexpr std::uint64_t kMaxDecodedRowBytes = std::uint64_t{4} << 20;

// `head` holds the first bytes of the file (kBmpKindHeadBytes of them, or
// the whole file when it is shorter); `fileSize` is the size of the whole file.
KindParse ParseBmpKind(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The rows of an uncompressed file that the file holds whole (the last one
// may lack its padding), given the file's size.
std::uint64_t UncompressedRowsHeld(const KindLayout& source, std::uint64_t fileSize);

// A channel value of `bits` bits scaled to 8 bits by repeating its bits from
// the top (5 bits: v << 3 | v >> 2; 1 bit: 0 or 255); more than 8 bits keep
// their top 8.
std::uint8_t ScaleChannel(std::uint32_t value, int bits);
