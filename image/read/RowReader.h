// A BMP file's rows, read in bounded pieces and handed to a destination: the
// store (which keeps the whole image) or the converter's stream (which pads
// each row and appends it to the output). What a file's rows are (where they
// start, padded or packed, bottom-up or top-down, how many the file holds) is
// decided here once, for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "format/BmpHeaders.h"
#include "pixels/Buffer.h"
#include "read/ByteSource.h"
#include "read/InputFile.h"
#include "files/KernelCopy.h"

// Receives the rows of an image in buffer order: the bottom row first, each
// row as its packed pixel bytes (no padding), byte offsets counted over the
// packed image (row r starts at r × packed row bytes). Every byte of the image
// arrives exactly once, either from the file (Rows, Bytes) or as missing, in
// increasing offset order. A call that returns false stops the reading.
class RowDestination {
public:
    virtual ~RowDestination() = default;

    // The packed image in buffer order, when the destination holds all of it:
    // the reader then reads rows straight into it and the data passed to Rows
    // and Bytes may already lie there. nullptr for a destination that holds
    // only a block.
    virtual std::uint8_t* Image() { return nullptr; }
    // `count` whole rows from buffer row `first` on: row first + i's packed
    // bytes start at rows + i × step (step is negative for rows that lie
    // top-down in the file). The bytes are valid only during the call.
    virtual bool Rows(std::size_t first, std::size_t count, const std::uint8_t* rows, std::ptrdiff_t step) = 0;
    // Packed image bytes [offset, offset + length); they may run over several
    // rows. A piece of a 24-bit image starts on a pixel and, unless the file
    // ends inside it, holds whole pixels.
    virtual bool Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) = 0;
    // Packed image bytes [offset, end) are not in the file.
    virtual bool Missing(std::uint64_t offset, std::uint64_t end) = 0;

    // Whole rows [first, first + count) lie at `fileOffset` of the file `fd`
    // exactly as the destination would write them (bottom-up, `stride` bytes
    // apart, no padding to fill); a destination that can copy them from the
    // file without reading them says so. NotOffered: the reader reads them
    // and hands them on as usual. SourceEnded: the file held fewer bytes
    // than its size promised.
    virtual KernelCopy CopyRows(int fd, std::uint64_t fileOffset, std::size_t stride, std::size_t first,
                                std::size_t count) {
        (void)fd, (void)fileOffset, (void)stride, (void)first, (void)count;
        return KernelCopy::NotOffered;
    }
};

// Where the rows of an accepted file lie and how many of them it holds.
struct RowPlan {
    std::size_t rows = 0;        // image rows
    std::size_t packedRow = 0;   // pixel bytes of one row
    std::size_t stride = 0;      // bytes from one file row to the next
    std::size_t bytesPerPixel = 0;
    bool topDown = false;
    std::uint64_t offset = 0;     // file offset of the first file row
    std::uint64_t available = 0;  // file bytes from there on
    // File rows held whole (a row that lacks only its padding is whole), and
    // the bytes of the next file row the file still holds.
    std::size_t wholeRows = 0;
    std::size_t partialBytes = 0;

    std::uint64_t ImageBytes() const { return std::uint64_t{rows} * packedRow; }
    // The file row that buffer row `row` (0 the bottom row) is, where it
    // starts in the file, and how many of its pixel bytes the file holds.
    std::size_t FileRow(std::size_t row) const { return topDown ? rows - 1 - row : row; }
    std::uint64_t RowOffset(std::size_t row) const { return offset + std::uint64_t{FileRow(row)} * stride; }
    std::size_t HeldBytes(std::size_t row) const {
        const std::size_t fileRow = FileRow(row);
        return fileRow < wholeRows ? packedRow : fileRow == wholeRows ? partialBytes : 0;
    }
};

RowPlan PlanRows(const BmpLayout& layout, std::uint64_t fileSize);

// A BMP file whose headers were accepted, ready to be read: its bytes, its
// layout and, for plain rows, where they lie. Not copied: `bytes` may point
// at its own `file`.
struct BmpInput {
    BmpInput() = default;
    BmpInput(const BmpInput&) = delete;
    BmpInput& operator=(const BmpInput&) = delete;

    InputFile file;                   // the file OpenBmp opened, if any
    const ByteSource* bytes = &file;  // what is read
    BmpLayout layout;
    RowPlan plan;  // for plain rows (layout.PlainRows())
};

// What opening a BMP file gave.
struct BmpOpenResult {
    enum class Status {
        Ok,
        CannotOpen,  // the system refused the open; `error` says why
        NotAFile,    // a folder, a FIFO, a device
        Refused,     // not a BMP file this reader reads; `cause` and `fault` say why
    };
    Status status = Status::Ok;
    int error = 0;
    // The window's cause and, for BitCount, the refused bit count.
    BmpRefusal cause = BmpRefusal::NotBmp;
    std::uint16_t bitCount = 0;
    // The parser's own cause (what the converter says).
    BmpFault fault = BmpFault::NotBmp;

    bool Ok() const { return status == Status::Ok; }
};

// The outcome of an open as a BmpOpenResult (`error` the open's errno).
BmpOpenResult OpenedResult(InputFile::OpenResult opened, int error);

// Which files an open accepts: the window's (8 and 24 bits, uncompressed)
// or every kind the parser accepts (the converter's).
enum class BmpAccept { Window, AnyKind };

// Opens `path` as it stands (no name completion; a relative one from the
// open folder `at`) into `input.file` and parses its headers.
BmpOpenResult OpenBmp(const std::string& path, BmpInput& input, BmpAccept accept = BmpAccept::Window,
                      int at = AT_FDCWD);
// Parses the headers of `bytes`, which `input` then reads (`bytes` must
// outlive it).
BmpOpenResult ParseBmp(const ByteSource& bytes, BmpInput& input, BmpAccept accept);

// The colour table of a file of 8 bits or fewer as 256 entries: the file's
// own, entry for entry as the file holds it (reserved bytes too; 0 for the
// 3-byte entries after an OS/2 1.x header), then black for indices past its
// end. Reads nothing for more bits. Returns how many entries were read, or
// nothing (and all black) when the table cannot be read.
std::optional<std::uint32_t> ReadColorTable(const ByteSource& bytes, const BmpLayout& layout, RGBQUAD (&table)[256]);

// What reading the rows gave: `ok` false when a read failed or came short of
// what the file's size promised (`error` holds errno, or 0 for a short
// read), or when the destination refused a call (`destinationFailed`).
struct RowsResult {
    bool ok = true;
    bool destinationFailed = false;
    int error = 0;
};

// Rows longer than this are read and handed on piece by piece; a scratch
// block of this size serves every layout.
constexpr std::size_t kRowBlockBytes = std::size_t{1} << 18;

// Reads the plain rows of `input` into `to`. `block` is scratch memory for rows
// that are not read straight into the destination's image; when it is
// smaller than kRowBlockBytes a block is allocated for the call. A large
// image read straight into the destination's image is read by `threads`
// threads (1 or 2) where the input allows it.
RowsResult ReadRows(const BmpInput& input, RowDestination& to, std::span<std::uint8_t> block = {}, int threads = 2);
