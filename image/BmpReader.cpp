// Reading BMP files into the store. The headers are parsed and checked in
// memory before the store is resized, so a refused file leaves the store as
// it was. Rows are read in bounded pieces and, for 24 bits, split into grey
// and planes while they are still in cache.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "BmpHeaders.h"
#include "DibImage.h"
#include "FileOps.h"
#include "MessageSink.h"
#include "PixelConvert.h"
#include "UserTexts.h"

namespace {

// Parses the headers from the file's leading bytes.
BmpParse ParseFile(const InputFile& file) {
    std::array<std::uint8_t, kBmpHeadBytes> head{};
    const std::size_t got = file.ReadAt(0, head.data(), head.size());
    return ParseBmpHeaders(std::span(head.data(), got), file.Size());
}

// Rows are read in pieces of at most this many bytes, straight into the
// store's buffers. A multiple of 3, so that every piece but the last one of a
// row ends on a whole 24-bit pixel and can be split into grey and planes
// while it is still in cache.
constexpr std::size_t kPieceBytes = std::size_t{3} << 18;
// Rows (with padding) of at most this many bytes are read several at a time
// into a block and copied to their buffer rows: one read call for many narrow
// padded or top-down rows.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// The store's buffers that the rows of one file fill.
struct RowTarget {
    std::uint8_t* pixels;  // grey buffer for 8 bits, colour buffer for 24
    std::uint8_t* gray;
    std::uint8_t* red;
    std::uint8_t* green;
    std::uint8_t* blue;
};

// How much of the rows a file held: `whole` file rows, then the first
// `partial` bytes of the next one. A row counts as whole once its pixels are
// there, padding or not.
struct RowsRead {
    std::size_t whole = 0;
    std::size_t partial = 0;
};

// Reads the rows of one file into the store's buffers. Only bytes the file
// has are read, and only buffer bytes they land in are written, so a short
// file declaring a huge image touches little memory.
class RowReader {
public:
    RowReader(const InputFile& file, const BmpLayout& layout, const RowTarget& to)
        : file_(file),
          to_(to),
          topDown_(layout.topDown),
          bytesPerPixel_(layout.header.biBitCount / 8),
          columns_(static_cast<std::size_t>(layout.width)),
          rows_(static_cast<std::size_t>(layout.height)),
          packedRow_(columns_ * bytesPerPixel_),
          stride_(layout.fileStride),
          offset_(layout.dataOffset),
          available_(file.Size() > layout.dataOffset ? file.Size() - layout.dataOffset : 0) {}

    RowsRead ReadAll() {
        if (packedRow_ == 0 || rows_ == 0) return {rows_, 0};
        if (!topDown_ && stride_ == packedRow_) return ReadContiguous();
        if (stride_ <= kBlockBytes) return ReadInBlocks();
        return ReadRowByRow();
    }

    // Zeroes what the file did not supply. Needed only for buffers kept from
    // the previous image: fresh ones are zero already.
    void ZeroMissing(RowsRead read) {
        if (read.whole >= rows_) return;
        const std::size_t row = BufferRow(read.whole);
        const std::size_t cutEnd = (read.partial + bytesPerPixel_ - 1) / bytesPerPixel_ * bytesPerPixel_;
        std::memset(to_.pixels + row * packedRow_ + read.partial, 0, cutEnd - read.partial);
        ZeroPixels(row * columns_ + cutEnd / bytesPerPixel_, (row + 1) * columns_);
        if (topDown_) {
            ZeroPixels(0, row * columns_);
        } else {
            ZeroPixels((row + 1) * columns_, rows_ * columns_);
        }
    }

    // Splits the 24-bit pixel the file ends inside, once its missing bytes
    // are zero.
    void SplitCutPixel(RowsRead read) {
        if (bytesPerPixel_ != 3 || read.whole >= rows_ || read.partial % 3 == 0) return;
        Split(BufferRow(read.whole) * columns_ + read.partial / 3, 1);
    }

private:
    std::size_t BufferRow(std::size_t fileRow) const { return topDown_ ? rows_ - 1 - fileRow : fileRow; }

    void Split(std::size_t first, std::size_t pixels) {
        if (bytesPerPixel_ != 3 || pixels == 0) return;
        SplitBgr(to_.pixels + first * 3, pixels, to_.gray + first, to_.red + first, to_.green + first,
                 to_.blue + first);
    }

    void ZeroPixels(std::size_t first, std::size_t end) {
        if (end <= first) return;
        std::memset(to_.pixels + first * bytesPerPixel_, 0, (end - first) * bytesPerPixel_);
        if (bytesPerPixel_ != 3) return;
        for (std::uint8_t* plane : {to_.gray, to_.red, to_.green, to_.blue}) std::memset(plane + first, 0, end - first);
    }

    // Reads `length` bytes from `offset` of the rows into the pixel buffer at
    // byte `at` (a pixel boundary), piece by piece; returns how many arrived.
    std::size_t ReadSpan(std::uint64_t offset, std::size_t at, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            const std::size_t want = std::min(kPieceBytes, length - done);
            const std::size_t got = file_.ReadAt(offset_ + offset + done, to_.pixels + at + done, want);
            Split((at + done) / 3, got / 3);
            done += got;
            if (got < want) break;
        }
        return done;
    }

    // Bottom-up packed rows: file and buffer hold the same bytes in the same order.
    RowsRead ReadContiguous() {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(available_, rows_ * packedRow_));
        const std::size_t got = ReadSpan(0, 0, length);
        return {got / packedRow_, got % packedRow_};
    }

    // Rows longer than a block: each row's pixels straight into its buffer
    // row, its padding never read.
    RowsRead ReadRowByRow() {
        for (std::size_t k = 0; k < rows_; ++k) {
            const std::uint64_t start = std::uint64_t{k} * stride_;
            if (start >= available_) return {k, 0};
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(packedRow_, available_ - start));
            const std::size_t got = ReadSpan(start, BufferRow(k) * packedRow_, want);
            if (got < packedRow_) return {k, got};
        }
        return {rows_, 0};
    }

    // Rows no longer than a block: as many whole rows as fit, in one read.
    RowsRead ReadInBlocks() {
        const std::size_t rowsPerBlock = kBlockBytes / stride_;
        const std::uint64_t rowsInFile = std::min<std::uint64_t>(rows_, (available_ + stride_ - 1) / stride_);
        Buffer block(static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerBlock, rowsInFile)) * stride_);
        for (std::size_t first = 0; first < rows_;) {
            const std::uint64_t start = std::uint64_t{first} * stride_;
            if (start >= available_) return {first, 0};
            const std::size_t count = std::min(rowsPerBlock, rows_ - first);
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count * stride_, available_ - start));
            const std::size_t got = file_.ReadAt(offset_ + start, block.Data(), want);
            const std::size_t whole = got < packedRow_ ? 0 : std::min(count, (got - packedRow_) / stride_ + 1);
            for (std::size_t k = 0; k < whole; ++k) {
                std::memcpy(to_.pixels + BufferRow(first + k) * packedRow_, block.Data() + k * stride_, packedRow_);
            }
            // The rows just filled are adjacent in the buffer.
            Split((topDown_ ? rows_ - first - whole : first) * columns_, whole * columns_);
            if (whole < count) {
                const std::size_t partial = got > whole * stride_ ? got - whole * stride_ : 0;
                const std::size_t row = BufferRow(first + whole);
                std::memcpy(to_.pixels + row * packedRow_, block.Data() + whole * stride_, partial);
                Split(row * columns_, partial / 3);
                return {first + whole, partial};
            }
            first += count;
        }
        return {rows_, 0};
    }

    const InputFile& file_;
    RowTarget to_;
    bool topDown_;
    std::size_t bytesPerPixel_;
    std::size_t columns_;
    std::size_t rows_;
    std::size_t packedRow_;
    std::size_t stride_;
    std::uint64_t offset_;     // file offset of the first row
    std::uint64_t available_;  // bytes the file holds from there on
};

}  // namespace

int DibImage::LoadBmp(std::string fileName) {
    const std::string path = CompleteBmpName(std::move(fileName));
    InputFile file;
    switch (file.Open(path)) {
        case InputFile::OpenResult::Missing:
            NoteFailure({path, errno, {}, {}});  // silent, but a caller may say why
            return 0;
        case InputFile::OpenResult::NotAFile:
            ShowModalMessage(kTextNotBmp, {path, 0, "not a regular file", kEnglishNotBmp});
            return 0;
        case InputFile::OpenResult::Ok:
            break;
    }

    const BmpParse parse = ParseFile(file);
    if (!parse.layout) {
        ShowModalMessage(RefusalText(parse.cause), {path, 0, RefusalReason(parse), RefusalEnglish(parse.cause)});
        return 0;
    }
    const BmpLayout& layout = *parse.layout;
    const std::uint8_t* const previousGray = grayBits.Data();
    if (!Resize(layout.width, layout.height, layout.header.biBitCount)) {
        ShowModalMessage(kTextTooLarge);  // cannot happen after the parser's checks
        return 0;
    }
    // Fresh buffers come zero-filled; kept ones still hold the last image.
    const bool freshBuffers = grayBits.Data() != previousGray;
    KeepFileHeader(layout.header);

    const RowTarget to{bitCount == 8 ? grayBits.Data() : colorBits.Data(), grayBits.Data(), redPlane.Data(),
                       greenPlane.Data(), bluePlane.Data()};
    RowReader reader(file, layout, to);
    const RowsRead read = reader.ReadAll();
    if (!freshBuffers) reader.ZeroMissing(read);
    reader.SplitCutPixel(read);
    rowsInFile = static_cast<std::int32_t>(read.whole);
    return 1;
}
