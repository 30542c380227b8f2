// The converter's destination: rows arrive from a row source (the row reader,
// or a decoder of another row format) and leave as a BMP file of bottom-up
// rows padded to 4 bytes, through a block of bounded size. The whole image is
// never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Bitmap.h"
#include "RowReader.h"

class AtomicFile;

// What the stream writes and how the rows it is handed become output pixels.
struct StreamFormat {
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows, >= 0
    int inputBits = 24;       // the rows arrive as 8-bit indices or 24-bit blue, green, red
    int outputBits = 24;      // 8 or 24; 24 only from 24-bit rows
    // For 8-bit output: from 8-bit rows, the output byte of each index; from
    // 24-bit rows the grey mean (b + g + r) / 3 is taken instead.
    std::uint8_t map[256] = {};
    RGBQUAD palette[256] = {};  // the table of an 8-bit output
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
};

// The format the converter writes a file in. Plain: 24-bit rows as they are;
// 8-bit rows as their indices with the file's colour table (`table`: the
// file's entries, then black). Grey: 24-bit rows as their mean; 8-bit rows as
// the mean of each index's table entry. The grey palette is written whenever
// the output is grey, so a file whose table is the grey ramp comes out as the
// store would save it.
StreamFormat ConverterFormat(const BmpLayout& layout, const RGBQUAD (&table)[256], bool gray);

// Whether `table` is the grey ramp: entry i is (i, i, i) for every i.
bool IsGrayRamp(const RGBQUAD (&table)[256]);

// Writes one output file. Begin writes the headers; the rows then come
// through the RowDestination calls in buffer order (bottom row first), whole
// rows or pieces, every byte of the image once; Finish writes what the block
// still holds. A call returns false once a write failed.
class BmpStream final : public RowDestination {
public:
    // `block` is the output block (a few hundred kilobytes or more); an empty
    // one makes the stream allocate kRowBlockBytes of its own.
    BmpStream(AtomicFile& out, const StreamFormat& format, std::span<std::uint8_t> block = {});
    ~BmpStream() override;
    BmpStream(const BmpStream&) = delete;
    BmpStream& operator=(const BmpStream&) = delete;

    // False when the file would not fit a BMP file's 32-bit size field, or
    // the write failed.
    bool Begin();
    bool Rows(std::size_t first, std::size_t count, const std::uint8_t* rows, std::ptrdiff_t step) override;
    bool Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override;
    bool Missing(std::uint64_t offset, std::uint64_t end) override;
    Copy CopyRows(int fd, std::uint64_t fileOffset, std::size_t stride, std::size_t first, std::size_t count) override;
    // False when a write failed or not every row arrived.
    bool Finish();

private:
    enum class Kind { Copy, Map, Mean };

    bool Append(const std::uint8_t* in, std::size_t length);
    bool Convert(const std::uint8_t* in, std::size_t outBytes);
    bool PutZeros(std::size_t count);
    bool Flush();

    AtomicFile& out_;
    StreamFormat format_;
    Kind kind_ = Kind::Copy;
    std::size_t inPixel_ = 3;     // bytes per input pixel
    std::size_t packedIn_ = 0;    // input bytes of one row
    std::size_t packedOut_ = 0;   // output pixel bytes of one row
    std::size_t outStride_ = 0;   // output bytes of one row with its padding
    std::size_t rows_ = 0;
    Buffer own_;
    std::span<std::uint8_t> block_;
    std::size_t fill_ = 0;        // bytes waiting in the block
    std::size_t row_ = 0;         // the row being written
    std::size_t at_ = 0;          // input bytes of that row already taken
    std::uint8_t carry_[3] = {};  // a 24-bit pixel cut between two calls
    std::size_t carried_ = 0;
    bool ok_ = true;
};

// The converter's outcome for one file.
struct ConvertResult {
    enum class Status {
        Written,
        ReadFailed,   // `error`: errno, or 0 when the file came short
        WriteFailed,  // `error`: errno where the system gave one
        TooLarge,     // the output would not fit a BMP file's size fields
    };
    Status status = Status::Written;
    int error = 0;
    // An earlier save's copy of the output's old content found beside it
    // and left as it is (AtomicFile::EarlierCopy); the caller says so.
    std::string earlierCopy;
};

// Scratch memory of one converting thread: the reader's block and the
// output block, each kRowBlockBytes, allocated once and reused.
class StreamBlocks {
public:
    StreamBlocks() : input_(kRowBlockBytes), output_(kRowBlockBytes) {}
    std::span<std::uint8_t> Input() { return input_.Span(); }
    std::span<std::uint8_t> Output() { return output_.Span(); }

private:
    Buffer input_;
    Buffer output_;
};

// Converts an opened source into `outputPath` (used as it stands) through a
// safe save, plain or grey. The rows the file lacks come out as zero bytes;
// the caller decides beforehand whether a cut file is converted at all.
ConvertResult ConvertBmp(BmpSource& source, const std::string& outputPath, bool gray, StreamBlocks& blocks);
