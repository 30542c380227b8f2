// The converter's stream: each row arrives packed, is converted on the way
// (copied, mapped through the colour table, or turned into its grey mean),
// padded with zeros to 4 bytes and appended to the output through a block.
// Rows that already have the output's layout skip the block: written as they
// lie in the reader's block, or copied inside the kernel.
#include "Stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "BmpFormat.h"
#include "FileOps.h"
#include "PixelConvert.h"

namespace {

// Zero input bytes for the rows a file lacks.
constexpr std::size_t kZeroBytes = std::size_t{64} << 10;
const std::array<std::uint8_t, kZeroBytes> kZeros{};

// The sum is taken as unsigned and reaches at most 765, so it does not wrap at a byte before the
// division. The remainder is dropped as in BgrToGray: 10, 20 and 31 add to 61 and give 20.
std::uint8_t Mean(const RGBQUAD& c) {
    return static_cast<std::uint8_t>((unsigned{c.rgbBlue} + c.rgbGreen + c.rgbRed) / 3);
}

// The palette the store saves grey images with: entry i is i, i, i, and the
// reserved byte carries the index too.
void GrayPalette(RGBQUAD (&palette)[256]) {
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        palette[i] = RGBQUAD{level, level, level, level};
    }
}

}  // namespace

bool IsGrayRamp(const RGBQUAD (&table)[256]) {
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = table[i];
        // The reserved byte is left out of the comparison, so a ramp stored with 0 there still
        // counts as grey.
        if (c.rgbBlue != i || c.rgbGreen != i || c.rgbRed != i) return false;
    }
    return true;
}

StreamFormat ConverterFormat(const BmpLayout& layout, const RGBQUAD (&table)[256], bool gray) {
    StreamFormat f;
    f.width = layout.width;
    f.height = layout.height;
    f.inputBits = layout.header.biBitCount;
    f.outputBits = gray || f.inputBits == 8 ? 8 : 24;
    f.xPelsPerMeter = layout.header.biXPelsPerMeter;
    f.yPelsPerMeter = layout.header.biYPelsPerMeter;
    const bool grayRamp = f.inputBits == 8 && IsGrayRamp(table);
    // A grey ramp maps to itself here, the mean of i, i, i being i, so the stream can copy its
    // rows instead of mapping them. For 24-bit rows the map has no effect on the output.
    for (int i = 0; i < 256; ++i) f.map[i] = gray ? Mean(table[i]) : static_cast<std::uint8_t>(i);
    if (gray || grayRamp) {
        GrayPalette(f.palette);
    } else {
        std::copy(std::begin(table), std::end(table), std::begin(f.palette));
    }
    return f;
}

BmpStream::BmpStream(AtomicFile& out, const StreamFormat& format, std::span<std::uint8_t> block)
    : out_(out), format_(format), block_(block) {
    inPixel_ = format.inputBits / 8u;
    const std::size_t outPixel = format.outputBits / 8u;
    // Widened before the multiplication, so a large width cannot overflow 32 bits. With 5 pixels
    // of 24 bits a packed row has 15 bytes and outStride_ is 16, which leaves one byte for
    // PutZeros.
    packedIn_ = static_cast<std::size_t>(format.width) * inPixel_;
    packedOut_ = static_cast<std::size_t>(format.width) * outPixel;
    outStride_ = static_cast<std::size_t>(DibStride(format.width, format.outputBits));
    rows_ = static_cast<std::size_t>(format.height);
    if (inPixel_ == 3 && outPixel == 1) {
        kind_ = Kind::Mean;
    } else {
        bool identity = true;
        for (int i = 0; i < 256 && identity; ++i) identity = format.map[i] == i;
        // The map matters only for 1-byte input; a map that changes nothing gives Copy, which
        // opens the direct paths in Rows and CopyRows.
        kind_ = inPixel_ == 1 && !identity ? Kind::Map : Kind::Copy;
    }
    // Convert and PutZeros need room in the block to advance: with an empty one they would flush
    // and take 0 bytes forever.
    if (block_.size() < 64) {
        own_ = Buffer(kRowBlockBytes);
        block_ = own_.Span();
    }
}

BmpStream::~BmpStream() = default;

bool BmpStream::Begin() {
    if (PaddedFileBytes(format_.width, format_.height, format_.outputBits) > std::numeric_limits<std::uint32_t>::max()) {
        return ok_ = false;
    }
    std::array<std::uint8_t, kPaddedHeadBytes + kPaletteBytes> head{};
    ByteWriter writer(head);
    PutPaddedHead(writer, format_.width, format_.height, format_.outputBits, format_.xPelsPerMeter,
                  format_.yPelsPerMeter, format_.palette);
    return ok_ = out_.Write(head.data(), writer.Position());
}

bool BmpStream::Flush() {
    if (fill_ > 0 && ok_) ok_ = out_.Write(block_.data(), fill_);
    // Emptied after a failure too, so a caller in the middle of a step still has room for it
    // before it sees that ok_ is false.
    fill_ = 0;
    return ok_;
}

bool BmpStream::PutZeros(std::size_t count) {
    while (count > 0 && ok_) {
        if (fill_ == block_.size()) Flush();
        const std::size_t n = std::min(count, block_.size() - fill_);
        std::memset(block_.data() + fill_, 0, n);
        fill_ += n;
        count -= n;
    }
    return ok_;
}

// Converts input bytes making `outBytes` output bytes into the block.
bool BmpStream::Convert(const std::uint8_t* in, std::size_t outBytes) {
    while (outBytes > 0 && ok_) {
        if (fill_ == block_.size()) Flush();
        // n counts output bytes, so for Mean it also counts pixels and the input moves by 3 * n. A
        // copied 24-bit pixel may be cut at the block's end; its bytes still leave in order.
        const std::size_t n = std::min(outBytes, block_.size() - fill_);
        std::uint8_t* to = block_.data() + fill_;
        switch (kind_) {
            case Kind::Copy:
                std::memcpy(to, in, n);
                in += n;
                break;
            case Kind::Map:
                for (std::size_t i = 0; i < n; ++i) to[i] = format_.map[in[i]];
                in += n;
                break;
            case Kind::Mean:
                BgrToGray(in, n, to);
                in += 3 * n;
                break;
        }
        fill_ += n;
        outBytes -= n;
    }
    return ok_;
}

// Takes the next `length` input bytes of the image, in order.
bool BmpStream::Append(const std::uint8_t* in, std::size_t length) {
    while (length > 0 && ok_) {
        if (row_ >= rows_) return ok_ = false;  // more bytes than the image has
        // A step stops at the end of the row, because the padding has to go in before the next
        // row's bytes.
        std::size_t n = std::min(length, packedIn_ - at_);
        // With 4 bytes in hand, the first pass converts one pixel and the second keeps 1 byte in
        // carry_; the next call adds 2 and converts it. A row is a whole number of pixels, so
        // carry_ is empty when a row ends.
        if (kind_ == Kind::Mean && (carried_ > 0 || n < 3)) {
            // A pixel cut between two calls is kept until it is whole.
            n = std::min(n, 3 - carried_);
            std::memcpy(carry_ + carried_, in, n);
            carried_ += n;
            if (carried_ == 3) {
                carried_ = 0;
                Convert(carry_, 1);
            }
        } else {
            if (kind_ == Kind::Mean) n -= n % 3;
            Convert(in, kind_ == Kind::Mean ? n / 3 : n);
        }
        in += n;
        length -= n;
        at_ += n;
        if (at_ == packedIn_) {
            PutZeros(outStride_ - packedOut_);
            at_ = 0;
            ++row_;
        }
    }
    return ok_;
}

bool BmpStream::Rows(std::size_t first, std::size_t count, const std::uint8_t* rows, std::ptrdiff_t step) {
    // Rows must follow on from what has arrived, at a row boundary; a gap or a repeat fails the
    // stream, and Finish then returns false.
    if (!ok_ || first != row_ || at_ != 0) return ok_ = false;
    if (kind_ == Kind::Copy && packedIn_ == outStride_ && step == static_cast<std::ptrdiff_t>(outStride_) &&
        row_ + count <= rows_) {
        // Rows that already have the output's layout go out as they lie.
        if (!Flush()) return false;
        ok_ = out_.Write(rows, count * outStride_);
        row_ += count;
        return ok_;
    }
    for (std::size_t k = 0; k < count && ok_; ++k, rows += step) Append(rows, packedIn_);
    return ok_;
}

RowDestination::Copy BmpStream::CopyRows(int fd, std::uint64_t fileOffset, std::size_t stride, std::size_t first,
                                         std::size_t count) {
    // The stream's position is unchanged when this answers NotOffered, so the caller can pass the
    // same rows to Rows. After an earlier failure Rows then returns false.
    if (!ok_ || kind_ != Kind::Copy || stride != outStride_ || packedIn_ != outStride_ || first != row_ || at_ != 0 ||
        row_ + count > rows_) {
        return Copy::NotOffered;
    }
    // The kernel copy appends to the output directly, so the block has to be emptied first; if the
    // copy is then not offered, the flushed bytes were due anyway.
    if (!Flush()) return Copy::Failed;
    switch (out_.CopyFrom(fd, fileOffset, count * outStride_)) {
        case AtomicFile::CopyResult::Copied:
            row_ += count;
            return Copy::Copied;
        case AtomicFile::CopyResult::NotOffered:
            return Copy::NotOffered;
        case AtomicFile::CopyResult::SourceEnded:
            ok_ = false;
            return Copy::FileEnded;
        case AtomicFile::CopyResult::Failed:
            break;
    }
    ok_ = false;
    return Copy::Failed;
}

bool BmpStream::Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    // Offsets count packed input bytes without padding: for rows of 15 bytes, byte 4 of row 2 is
    // at 34.
    if (!ok_ || offset != std::uint64_t{row_} * packedIn_ + at_) return ok_ = false;
    return Append(bytes, length);
}

bool BmpStream::Missing(std::uint64_t offset, std::uint64_t end) {
    if (!ok_ || offset != std::uint64_t{row_} * packedIn_ + at_) return ok_ = false;
    for (std::uint64_t left = end - offset; left > 0 && ok_;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeroBytes));
        // The zeros go in as input and are converted like the rest: under Kind::Map a missing
        // index becomes map[0], which need not be 0. A chunk of 65536 bytes is 21845 pixels and 1
        // byte, so Mean relies on the carry between chunks.
        Append(kZeros.data(), n);
        left -= n;
    }
    return ok_;
}

bool BmpStream::Finish() {
    if (packedIn_ == 0 && ok_) {
        // Rows of no pixels: nothing is delivered, the padding-free rows
        // have no bytes either.
        row_ = rows_;
    }
    return Flush() && row_ == rows_ && carried_ == 0;
}

ConvertResult ConvertBmp(BmpSource& source, const std::string& outputPath, bool gray, StreamBlocks& blocks) {
    ConvertResult result;
    RGBQUAD table[256];
    if (!ReadColorTable(source, table)) {
        result.status = ConvertResult::Status::ReadFailed;
        result.error = errno;
        return result;
    }
    const StreamFormat format = ConverterFormat(source.layout, table, gray);
    // Begin makes the same test, but from there it would be reported as WriteFailed.
    if (PaddedFileBytes(format.width, format.height, format.outputBits) > std::numeric_limits<std::uint32_t>::max()) {
        result.status = ConvertResult::Status::TooLarge;
        return result;
    }
    AtomicFile file(outputPath);
    BmpStream stream(file, format, blocks.Output());
    const auto writeFailed = [&result] {
        result.status = ConvertResult::Status::WriteFailed;
        result.error = errno;
        return result;
    };
    errno = 0;
    const bool opened = file.Open();
    result.earlierCopy = file.EarlierCopy();
    if (!opened || !stream.Begin()) return writeFailed();
    const RowsResult read = ReadRows(source, stream, blocks.Input());
    // ReadRows can fail on either side; destinationFailed tells a failed write from a failed read,
    // and read.error is used only for the latter.
    if (!read.ok && !read.destinationFailed) {
        result.status = ConvertResult::Status::ReadFailed;
        result.error = read.error;
        return result;
    }
    if (!read.ok || !stream.Finish()) return writeFailed();
    errno = 0;
    if (!file.Commit()) return writeFailed();
    return result;
}
