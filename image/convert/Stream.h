// The converter's destination: rows arrive from a row source (the row reader,
// or a decoder of another row format) and leave as a BMP file of bottom-up
// rows padded to 4 bytes, through a block of bounded size. The whole image is
// never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "format/BmpFormat.h"
#include "files/KernelCopy.h"
#include "files/UniqueFd.h"
#include "read/RowReader.h"

// Where the stream's bytes go: a save (AtomicFile) or an already-open file.
// Open comes before the first write, Commit after the last.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual bool Open() = 0;
    virtual bool Write(const void* data, std::size_t size) = 0;
    // Appends `length` bytes of the open file `fd` from `offset` on, copied
    // inside the kernel, or NotOffered with nothing written.
    virtual KernelCopy CopyFrom(int fd, std::uint64_t offset, std::size_t length) {
        (void)fd, (void)offset, (void)length;
        return KernelCopy::NotOffered;
    }
    virtual bool Commit() = 0;
    // After Open: an earlier save's kept copy of the target's old content
    // found beside it and left as it is (AtomicFile::EarlierCopy); empty
    // when there is none, or the output is not a saved file.
    virtual std::string EarlierCopy() const { return {}; }
    // After Open: where the old content is kept while it is written, when
    // not beside the target (AtomicFile::KeptElsewhere); empty otherwise.
    virtual std::string KeptElsewhere() const { return {}; }
    // Before Open: the file Open must refuse to write (the input), checked
    // on the very object Open opens (AtomicFile::Protect); after a failed
    // Open, whether that is why it failed.
    virtual void Protect(std::uint64_t device, std::uint64_t inode) { (void)device, (void)inode; }
    virtual bool MetProtected() const { return false; }
};

// An output written through a safe save of `path` (AtomicFile).
class SavedOutput final : public OutputSink {
public:
    explicit SavedOutput(const std::string& path);
    ~SavedOutput() override;
    bool Open() override;
    bool Write(const void* data, std::size_t size) override;
    KernelCopy CopyFrom(int fd, std::uint64_t offset, std::size_t length) override;
    bool Commit() override;
    std::string EarlierCopy() const override;
    std::string KeptElsewhere() const override;
    void Protect(std::uint64_t device, std::uint64_t inode) override;
    bool MetProtected() const override;

private:
    struct File;
    std::unique_ptr<File> file_;
};

// An output written to a descriptor that is already open (standard output,
// a pipe, a terminal, a file the caller opened) at its own position; the
// caller keeps and closes it. Open takes a descriptor of its own, which
// Commit closes, so that an error the system reports only at the close
// fails the output.
class DescriptorOutput final : public OutputSink {
public:
    explicit DescriptorOutput(int fd) : fd_(fd) {}
    bool Open() override;
    bool Write(const void* data, std::size_t size) override;
    KernelCopy CopyFrom(int fd, std::uint64_t offset, std::size_t length) override;
    bool Commit() override;
    void Protect(std::uint64_t device, std::uint64_t inode) override;
    bool MetProtected() const override { return metProtected_; }

private:
    int fd_;
    UniqueFd own_;
    std::optional<FileIdentity> protected_;
    bool metProtected_ = false;
};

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

// The format the converter writes a file in, from the rows its kind reads to
// (BmpLayout::OutputBits). Plain: 24-bit rows as they are; 8-bit rows as
// their indices with the file's colour table (`table`: the file's entries,
// then black, so that an index past the file's table is black in every
// reader). Grey: 24-bit rows as their mean; 8-bit rows as the mean of each
// index's table entry. The grey palette is written whenever the output is
// grey or the table is the grey ramp, so such a file comes out as the store
// would save it.
StreamFormat OutputFormat(const BmpLayout& layout, const RGBQUAD (&table)[256], bool gray);

// Writes one output file. Begin writes the headers; the rows then come
// through the RowDestination calls in buffer order (bottom row first), whole
// rows or pieces, every byte of the image once; Finish writes what the block
// still holds. A call returns false once a write failed.
class BmpStream final : public RowDestination {
public:
    // `block` is the output block (a few hundred kilobytes or more); an empty
    // one makes the stream allocate kRowBlockBytes of its own.
    BmpStream(OutputSink& out, const StreamFormat& format, std::span<std::uint8_t> block = {});
    ~BmpStream() override;
    BmpStream(const BmpStream&) = delete;
    BmpStream& operator=(const BmpStream&) = delete;

    // False when the file would not fit a BMP file's 32-bit size field, or
    // the write failed.
    bool Begin();
    bool Rows(std::size_t first, std::size_t count, const std::uint8_t* rows, std::ptrdiff_t step) override;
    bool Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override;
    bool Missing(std::uint64_t offset, std::uint64_t end) override;
    KernelCopy CopyRows(int fd, std::uint64_t fileOffset, std::size_t stride, std::size_t first,
                        std::size_t count) override;
    // False when a write failed or not every row arrived.
    bool Finish();

private:
    // What happens to each input byte or pixel on its way out.
    enum class Work { Copy, Map, Mean };

    bool Append(const std::uint8_t* in, std::size_t length);
    bool Convert(const std::uint8_t* in, std::size_t outBytes);
    bool PutZeros(std::size_t count);
    bool Flush();

    OutputSink& out_;
    StreamFormat format_;
    Work work_ = Work::Copy;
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
