// Parsing the headers of a BMP file from its leading bytes, for every kind of
// BMP file: 1, 2, 4 and 8-bit colour-table files, RLE8 and RLE4, 16 and 32
// bits with default masks or masks from BI_BITFIELDS and V2 to V5 headers, 24
// bits; OS/2 1.x (12 bytes), OS/2 2.x (16 to 64 bytes), 40-byte, V2/V3, V4
// and V5 info headers. One parse gives the facts of the file (its layout) or
// why it is refused; the window's acceptance (8 or 24 bits, uncompressed) is
// a check over that result. Works on bytes in memory, so the reader, the
// converter, the picture dialog's preview, the tests and the fuzzer all take
// the same path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "format/BmpFormat.h"

constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_JPEG = 4;
constexpr std::uint32_t BI_PNG = 5;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// Why a file is refused, from its headers or while its rows are read. The
// converter says each in its own words; the window folds them into its four
// causes (BmpRefusal).
enum class BmpFault {
    NotBmp,             // not a BMP file, or its headers, masks or colour table are cut short
    BitCount,           // a bit count no BMP file has (0, 3, 5, ...)
    Bits64,             // 64 bits per pixel
    Jpeg,               // BI_JPEG: a JPEG image inside the BMP file
    Png,                // BI_PNG: a PNG image inside the BMP file
    Compression,        // a compression that does not fit the bit count, or an unknown one
    TopDownCompressed,  // RLE rows declared top-down, which the format does not allow
    Masks,              // channel masks that overlap, are not contiguous or exceed the pixel
    TooLarge,           // the image or one decoded row is larger than the program handles
    RleBadCode,         // an absolute run longer than the rest of its row
    RlePastImage,       // RLE data that moves or writes past the last row or the row's end
};

// How a file's rows are stored: the kind of BMP file.
enum class BmpKind {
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

// The facts of a file whose headers were accepted.
struct BmpLayout {
    BITMAPINFOHEADER header;  // the info header's fields (OS/2 headers mapped onto them)
    BmpKind kind = BmpKind::Bgr24;
    int bitCount = 24;
    std::int32_t width = 0;
    std::int32_t height = 0;       // rows, >= 0
    bool topDown = false;          // the first row in the file is the top row
    std::uint64_t dataOffset = 0;  // file offset of the first row or of the RLE data; may lie at or past the end
    std::uint64_t fileStride = 0;  // bytes from one file row to the next (uncompressed); packed or padded
    std::uint64_t packedRow = 0;   // bytes of pixels in one file row (uncompressed)
    // Masks of a Bitfields file: red, green, blue, alpha.
    std::array<ChannelMask, 4> masks{};
    // The colour table: where it starts, how many entries it holds (at most
    // 256 for 8 bits or fewer, 0 above), each 4 bytes, or 3 after an OS/2
    // 1.x header.
    std::uint64_t tableOffset = 0;
    std::uint32_t tableEntries = 0;
    std::uint32_t tableEntryBytes = 4;

    // Bits per pixel of the rows the file decodes to: 8 (indices into the
    // table) or 24 (blue, green, red).
    int OutputBits() const { return kind == BmpKind::Bitfields || kind == BmpKind::Bgr24 ? 24 : 8; }
    bool HasAlpha() const { return masks[3].mask != 0; }
    bool Rle() const { return kind == BmpKind::Rle8 || kind == BmpKind::Rle4; }
    // Plain rows: 8-bit indices or 24-bit pixels, uncompressed, read as they lie.
    bool PlainRows() const { return kind == BmpKind::Bgr24 || (kind == BmpKind::Indexed && bitCount == 8); }
};

// Why the parser refused a file. `headersRead` says whether the file's form
// passed (a signature, a header of a known size that fits the file, sound
// sizes, a colour table that fits the file): only then are `bitCount` and
// `compression` the file's own.
struct BmpRefused {
    BmpFault fault = BmpFault::NotBmp;
    bool headersRead = false;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
};

// The layout of an accepted file, or why it was refused: never both.
using BmpParse = std::variant<BmpLayout, BmpRefused>;

// How many leading bytes of a file the parser may need: the file header, the
// fields of the info header it reads (the first 56 bytes of a long one) and
// the masks after a 40-byte header. Longer headers and the colour table are
// skipped by their size, not read.
constexpr std::size_t kBmpHeadBytes = kFileHeaderBytes + 56;

// The widest decoded row the converter handles for the kinds only the
// decoders read, in bytes: the converter's memory holds a few such rows.
constexpr std::uint64_t kMaxDecodedRowBytes = std::uint64_t{4} << 20;

// `head` holds the first bytes of the file (at least kBmpHeadBytes of them
// when the file has that many); `fileSize` is the size of the whole file.
BmpParse ParseBmpHeaders(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The rows of an uncompressed file that the file holds whole (the last one
// may lack its padding), given the file's size.
std::uint64_t RowsHeld(const BmpLayout& layout, std::uint64_t fileSize);

// ---- Files read once, in order ---------------------------------------------

// A file that can be read only once and in order (a pipe) shows its leading
// bytes before its size is known. These answer, from those bytes, what a
// reader of such a file may do.

// The size the file header claims (bfSize); 0 when `head` is too short.
std::uint64_t ClaimedFileSize(std::span<const std::uint8_t> head);

// Whether a file of this layout and size can be read in file order as its
// rows arrive: plain rows, bottom-up, padded, and every one of them held, so
// that a claimed size decides the layout as the true size would.
bool ReadsInFileOrder(const BmpLayout& layout, std::uint64_t fileSize);

// Whether the file is refused as no BMP file (its form) whatever its size,
// given its first bytes `head` and that it holds at least those.
bool NotBmpWhateverItsSize(std::span<const std::uint8_t> head);

// The most bytes of the file that its headers give a meaning to: the size
// they claim or, when larger, the end of the headers, colour table and
// padded rows they declare. Reading the file no further than that gives the
// parser and the row reader what the whole file gives them; only data of a
// run-length encoded file past its claimed size is left out.
std::uint64_t DeclaredExtent(std::span<const std::uint8_t> head);

// A channel value of `bits` bits scaled to 8 bits by repeating its bits from
// the top (5 bits: v << 3 | v >> 2; 1 bit: 0 or 255); more than 8 bits keep
// their top 8.
std::uint8_t ScaleChannel(std::uint32_t value, int bits);

// ---- The window's acceptance ------------------------------------------------

// Why the window refuses a file, in the order its checks are made.
enum class BmpRefusal {
    NotBmp,       // not a BMP file, or its headers or colour table are cut short
    BitCount,     // a bit count other than 8 and 24
    Unsupported,  // compressed rows
    TooLarge,     // a buffer of the image would exceed the store's limit
};

// The window's refusal of a file, with the refused bit count for BitCount.
struct WindowRefusal {
    BmpRefusal cause = BmpRefusal::NotBmp;
    std::uint16_t bitCount = 0;
};

// The window reads 8 and 24-bit uncompressed files: nothing for such a
// layout, otherwise its cause, checked in its order (the file's form, the
// bit count, the compression, the size).
std::optional<WindowRefusal> WindowCheck(const BmpParse& parse);

