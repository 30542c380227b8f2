// The converter's stream: each row arrives packed, is converted on the way
// (copied, mapped through the colour table, or turned into its grey mean),
// padded with zeros to 4 bytes and appended to the output through a block.
// Rows that already have the output's layout skip the block: written as they
// lie in the reader's block, or copied inside the kernel.
#include "convert/Stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/AtomicFile.h"
#include "format/BmpFormat.h"
#include "files/FdIo.h"
#include "pixels/PixelConvert.h"

namespace {

// Zero input bytes for the rows a file lacks.
constexpr std::size_t kZeroBytes = std::size_t{64} << 10;
const std::array<std::uint8_t, kZeroBytes> kZeros{};

}  // namespace

struct SavedOutput::File {
    explicit File(const std::string& path) : save(path) {}
    AtomicFile save;
};

SavedOutput::SavedOutput(const std::string& path) : file_(std::make_unique<File>(path)) {}
SavedOutput::~SavedOutput() = default;
bool SavedOutput::Open() { return file_->save.Open(); }
bool SavedOutput::Write(const void* data, std::size_t size) { return file_->save.Write(data, size); }
KernelCopy SavedOutput::CopyFrom(int fd, std::uint64_t offset, std::size_t length) {
    return file_->save.CopyFrom(fd, offset, length);
}
bool SavedOutput::Commit() { return file_->save.Commit(); }
std::string SavedOutput::EarlierCopy() const { return file_->save.EarlierCopy(); }
std::string SavedOutput::KeptElsewhere() const { return file_->save.KeptElsewhere(); }
void SavedOutput::Protect(std::uint64_t device, std::uint64_t inode) { file_->save.Protect(device, inode); }
bool SavedOutput::MetProtected() const { return file_->save.MetProtected(); }

void DescriptorOutput::Protect(std::uint64_t device, std::uint64_t inode) {
    protected_ = FileIdentity{.device = device, .inode = inode};
}

bool DescriptorOutput::Open() {
    metProtected_ = false;
    own_.Reset(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (!own_) return false;
    struct stat st {};
    if (::fstat(own_.Get(), &st) != 0) return false;
    // The descriptor may be open on the very input (`dibconv in.bmp - 1<>in.bmp`):
    // checked on the object that is written, it is refused before a byte goes.
    if (protected_ && FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} ==
                          *protected_) {
        metProtected_ = true;
        own_.Reset();
        errno = EEXIST;
        return false;
    }
    // A larger pipe lets this writer run further ahead of its reader; where
    // the system refuses, the pipe stays as it is.
    if (S_ISFIFO(st.st_mode)) ::fcntl(own_.Get(), F_SETPIPE_SZ, 1 << 20);
    return true;
}

bool DescriptorOutput::Write(const void* data, std::size_t size) { return own_ && WriteAll(own_.Get(), data, size); }

KernelCopy DescriptorOutput::CopyFrom(int fd, std::uint64_t offset, std::size_t length) {
    if (!own_) return KernelCopy::Failed;
    return CopyFileRange(fd, offset, own_.Get(), length);
}

bool DescriptorOutput::Commit() { return own_ && own_.Close(); }

StreamFormat OutputFormat(const BmpLayout& layout, const RGBQUAD (&table)[256], bool gray) {
    StreamFormat f;
    f.width = layout.width;
    f.height = layout.height;
    f.inputBits = layout.OutputBits();
    f.outputBits = gray || f.inputBits == 8 ? 8 : 24;
    f.xPelsPerMeter = layout.header.biXPelsPerMeter;
    f.yPelsPerMeter = layout.header.biYPelsPerMeter;
    const bool grayRamp = f.inputBits == 8 && IsGrayRamp(table);
    for (int i = 0; i < 256; ++i) f.map[i] = gray ? GrayMean(table[i]) : static_cast<std::uint8_t>(i);
    if (gray || grayRamp) {
        GrayPalette(f.palette);
    } else {
        std::copy(std::begin(table), std::end(table), std::begin(f.palette));
    }
    return f;
}

BmpStream::BmpStream(OutputSink& out, const StreamFormat& format, std::span<std::uint8_t> block)
    : out_(out), format_(format), block_(block) {
    inPixel_ = format.inputBits / 8u;
    const std::size_t outPixel = format.outputBits / 8u;
    packedIn_ = static_cast<std::size_t>(format.width) * inPixel_;
    packedOut_ = static_cast<std::size_t>(format.width) * outPixel;
    outStride_ = static_cast<std::size_t>(DibStride(format.width, format.outputBits));
    rows_ = static_cast<std::size_t>(format.height);
    if (inPixel_ == 3 && outPixel == 1) {
        work_ = Work::Mean;
    } else {
        bool identity = true;
        for (int i = 0; i < 256 && identity; ++i) identity = format.map[i] == i;
        work_ = inPixel_ == 1 && !identity ? Work::Map : Work::Copy;
    }
    if (block_.size() < 64) {
        own_ = Buffer(kRowBlockBytes);
        block_ = own_.Span();
    }
}

BmpStream::~BmpStream() = default;

bool BmpStream::Begin() {
    if (!FitsBmpSize(format_.width, format_.height, format_.outputBits)) return ok_ = false;
    std::array<std::uint8_t, kPaddedHeadBytes + kPaletteBytes> head{};
    ByteWriter writer(head);
    PutPaddedHead(writer, format_.width, format_.height, format_.outputBits, format_.xPelsPerMeter,
                  format_.yPelsPerMeter, format_.palette);
    return ok_ = out_.Write(head.data(), writer.Position());
}

bool BmpStream::Flush() {
    if (fill_ > 0 && ok_) ok_ = out_.Write(block_.data(), fill_);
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
        const std::size_t n = std::min(outBytes, block_.size() - fill_);
        std::uint8_t* to = block_.data() + fill_;
        switch (work_) {
            case Work::Copy:
                std::memcpy(to, in, n);
                in += n;
                break;
            case Work::Map:
                for (std::size_t i = 0; i < n; ++i) to[i] = format_.map[in[i]];
                in += n;
                break;
            case Work::Mean:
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
        std::size_t n = std::min(length, packedIn_ - at_);
        if (work_ == Work::Mean && (carried_ > 0 || n < 3)) {
            // A pixel cut between two calls is kept until it is whole.
            n = std::min(n, 3 - carried_);
            std::memcpy(carry_ + carried_, in, n);
            carried_ += n;
            if (carried_ == 3) {
                carried_ = 0;
                Convert(carry_, 1);
            }
        } else {
            if (work_ == Work::Mean) n -= n % 3;
            Convert(in, work_ == Work::Mean ? n / 3 : n);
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
    if (!ok_ || first != row_ || at_ != 0) return ok_ = false;
    if (work_ == Work::Copy && packedIn_ == outStride_ && step == static_cast<std::ptrdiff_t>(outStride_) &&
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

KernelCopy BmpStream::CopyRows(int fd, std::uint64_t fileOffset, std::size_t stride, std::size_t first,
                               std::size_t count) {
    if (!ok_ || work_ != Work::Copy || stride != outStride_ || packedIn_ != outStride_ || first != row_ || at_ != 0 ||
        row_ + count > rows_) {
        return KernelCopy::NotOffered;
    }
    if (!Flush()) return KernelCopy::Failed;
    const KernelCopy copied = out_.CopyFrom(fd, fileOffset, count * outStride_);
    if (copied == KernelCopy::Copied) row_ += count;
    if (copied == KernelCopy::SourceEnded || copied == KernelCopy::Failed) ok_ = false;
    return copied;
}

bool BmpStream::Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    if (!ok_ || offset != std::uint64_t{row_} * packedIn_ + at_) return ok_ = false;
    return Append(bytes, length);
}

bool BmpStream::Missing(std::uint64_t offset, std::uint64_t end) {
    if (!ok_ || offset != std::uint64_t{row_} * packedIn_ + at_) return ok_ = false;
    for (std::uint64_t left = end - offset; left > 0 && ok_;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeroBytes));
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
