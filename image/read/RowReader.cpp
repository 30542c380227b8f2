// The row loop shared by the store and the converter. Rows are visited in
// buffer order (bottom row first), so that a destination writing a bottom-up
// file can append each row as it comes; a top-down file is read from its end
// backwards, block by block. Only bytes the file holds are read: the plan
// made from the file's size says which rows are whole, which one is cut and
// which are missing, before anything is read.
#include "read/RowReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Pieces of long rows, and the contiguous reads straight into an image, are
// at most this long: a multiple of 3, so that a piece that starts on a 24-bit
// pixel ends on one.
constexpr std::size_t kPieceBytes = std::size_t{3} << 16;
static_assert(kPieceBytes <= kRowBlockBytes);

// Reads straight into an image of at least this many bytes run on two threads.
constexpr std::uint64_t kSplitReadBytes = std::uint64_t{16} << 20;

class RowLoop {
public:
    RowLoop(const ByteSource& file, const RowPlan& plan, RowDestination& to, std::span<std::uint8_t> block,
            int threads)
        : file_(file), plan_(plan), to_(to), image_(to.Image()), block_(block), threads_(threads) {}

    RowsResult Run() {
        const RowPlan& p = plan_;
        if (p.packedRow == 0 || p.rows == 0) return result_;
        const std::size_t whole = p.wholeRows;
        if (whole == p.rows) {
            ReadWholeRows(0, p.rows);
            return result_;
        }
        // The file row the file ends in (or before), as a buffer row.
        const std::size_t cut = p.topDown ? p.rows - 1 - whole : whole;
        const std::uint64_t cutStart = std::uint64_t{cut} * p.packedRow;
        const std::uint64_t cutHeld = cutStart + p.partialBytes;
        if (p.topDown) {
            Step(to_.Missing(0, cutStart));
            ReadCutRow(cut);
            Step(to_.Missing(cutHeld, cutStart + p.packedRow));
            ReadWholeRows(cut + 1, whole);
        } else {
            ReadWholeRows(0, whole);
            ReadCutRow(cut);
            Step(to_.Missing(cutHeld, p.ImageBytes()));
        }
        return result_;
    }

private:
    bool Ok() const { return result_.ok; }

    // Records a refusal of the destination.
    void Step(bool accepted) {
        if (accepted || !result_.ok) return;
        result_.ok = false;
        result_.destinationFailed = true;
    }

    // Reads `length` file bytes at `offset` from the first row; false (with
    // the failure recorded) when fewer arrive.
    bool Read(std::uint64_t offset, std::uint8_t* into, std::size_t length) {
        errno = 0;
        if (file_.ReadAt(plan_.offset + offset, into, length) == length) return true;
        // What part of the piece arrived is not handed on: it stays zero.
        const int error = errno;
        std::memset(into, 0, length);
        errno = error;
        result_.ok = false;
        result_.error = errno;
        return false;
    }

    std::size_t FileRow(std::size_t row) const { return plan_.FileRow(row); }

    // Image bytes [start, end), read straight into the image piece by piece,
    // each piece handed on once read. A large read is split in two: a second
    // thread reads the later half into place while this one reads the
    // earlier half and hands it on, and the later half is handed on after
    // it, in the same pieces and order as one thread gives. Reading into a
    // fresh image costs mostly the kernel's clearing of its pages, which
    // then runs on two cores.
    void ReadStraight(std::uint64_t start, std::uint64_t end) {
        std::uint64_t split = end;
        std::uint64_t helperDone = 0;  // bytes from `split` on read in whole pieces
        bool helperFailed = false;
        int helperError = 0;
        std::thread helper;
        if (threads_ > 1 && end - start >= kSplitReadBytes && file_.ConcurrentReads() &&
            std::thread::hardware_concurrency() > 1) {
            split = start + (end - start) / 2 / kPieceBytes * kPieceBytes;
            try {
                helper = std::thread([&, split] {
                    for (std::uint64_t at = split; at < end;) {
                        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, end - at));
                        errno = 0;
                        const std::size_t got = file_.ReadAt(plan_.offset + at, image_ + at, want);
                        if (got != want) {
                            std::memset(image_ + at, 0, want);
                            helperFailed = true;
                            helperError = errno;
                            return;
                        }
                        at += want;
                        helperDone = at - split;
                    }
                });
            } catch (const std::system_error&) {
                split = end;  // no second thread: one reads it all
            }
        }
        for (std::uint64_t at = start; at < split && Ok();) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, split - at));
            if (!Read(at, image_ + at, want)) break;
            Step(to_.Bytes(at, image_ + at, want));
            at += want;
        }
        if (!helper.joinable()) return;
        helper.join();
        if (!Ok()) {
            // The later half is not handed on: the image holds none of it.
            std::memset(image_ + split, 0, static_cast<std::size_t>(helperDone));
            return;
        }
        for (std::uint64_t at = split; at < split + helperDone && Ok();) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, end - at));
            Step(to_.Bytes(at, image_ + at, want));
            at += want;
        }
        if (helperFailed && Ok()) {
            result_.ok = false;
            result_.error = helperError;
        }
    }

    // The first `length` bytes of buffer row `row`, piece by piece.
    void ReadRowPieces(std::size_t row, std::size_t length) {
        const std::uint64_t fileStart = std::uint64_t{FileRow(row)} * plan_.stride;
        const std::uint64_t imageStart = std::uint64_t{row} * plan_.packedRow;
        for (std::size_t done = 0; done < length && Ok();) {
            const std::size_t want = std::min(kPieceBytes, length - done);
            std::uint8_t* into = image_ != nullptr ? image_ + imageStart + done : block_.data();
            if (!Read(fileStart + done, into, want)) return;
            Step(to_.Bytes(imageStart + done, into, want));
            done += want;
        }
    }

    void ReadCutRow(std::size_t row) {
        if (Ok() && plan_.partialBytes > 0) ReadRowPieces(row, plan_.partialBytes);
    }

    // Buffer rows [first, first + count), all whole in the file.
    void ReadWholeRows(std::size_t first, std::size_t count) {
        const RowPlan& p = plan_;
        if (!Ok() || count == 0) return;
        if (image_ != nullptr && !p.topDown && p.stride == p.packedRow) {
            // Bottom-up packed rows: file and image hold the same bytes in
            // the same order.
            ReadStraight(std::uint64_t{first} * p.packedRow, std::uint64_t{first + count} * p.packedRow);
            return;
        }
        if (!p.topDown && p.stride == p.packedRow && copyOffered_) {
            const std::uint64_t at = std::uint64_t{first} * p.stride;
            switch (to_.CopyRows(file_.Descriptor(), p.offset + at, p.stride, first, count)) {
                case KernelCopy::Copied:
                    return;
                case KernelCopy::SourceEnded:
                    result_.ok = false;  // a short read, errno 0
                    return;
                case KernelCopy::Failed:
                    Step(false);
                    return;
                case KernelCopy::NotOffered:
                    copyOffered_ = false;
                    break;
            }
        }
        if (p.stride > block_.size()) {
            // Rows longer than a block: each row's pixels in pieces, its
            // padding never read.
            for (std::size_t row = first; row < first + count && Ok(); ++row) ReadRowPieces(row, p.packedRow);
            return;
        }
        // Rows no longer than a block: as many whole rows as fit, in one read.
        // The last row of the file may lack its padding, so each read ends
        // with the pixels of its last row.
        const std::size_t rowsPerBlock = block_.size() / p.stride;
        for (std::size_t row = first; row < first + count && Ok();) {
            const std::size_t n = std::min(rowsPerBlock, first + count - row);
            // The file rows of buffer rows [row, row + n), lowest first.
            const std::size_t fileFirst = p.topDown ? p.rows - row - n : row;
            const std::size_t length = (n - 1) * p.stride + p.packedRow;
            if (!Read(std::uint64_t{fileFirst} * p.stride, block_.data(), length)) return;
            const auto step = static_cast<std::ptrdiff_t>(p.stride);
            Step(p.topDown ? to_.Rows(row, n, block_.data() + (n - 1) * p.stride, -step)
                           : to_.Rows(row, n, block_.data(), step));
            row += n;
        }
    }

    const ByteSource& file_;
    const RowPlan& plan_;
    RowDestination& to_;
    std::uint8_t* image_;
    std::span<std::uint8_t> block_;
    int threads_;
    bool copyOffered_ = true;
    RowsResult result_;
};

}  // namespace

RowPlan PlanRows(const BmpLayout& layout, std::uint64_t fileSize) {
    RowPlan p;
    p.rows = static_cast<std::size_t>(layout.height);
    p.bytesPerPixel = static_cast<std::size_t>(layout.bitCount / 8);
    p.packedRow = static_cast<std::size_t>(layout.packedRow);
    p.stride = static_cast<std::size_t>(layout.fileStride);
    p.topDown = layout.topDown;
    p.offset = layout.dataOffset;
    p.available = fileSize > layout.dataOffset ? fileSize - layout.dataOffset : 0;
    p.wholeRows = static_cast<std::size_t>(RowsHeld(layout, fileSize));
    if (p.packedRow > 0 && p.wholeRows < p.rows) {
        const std::uint64_t start = std::uint64_t{p.wholeRows} * p.stride;
        if (p.available > start) {
            p.partialBytes = static_cast<std::size_t>(std::min<std::uint64_t>(p.packedRow, p.available - start));
        }
    }
    return p;
}

BmpOpenResult ParseBmp(const ByteSource& bytes, BmpInput& input, BmpAccept accept) {
    BmpOpenResult result;
    input.bytes = &bytes;
    std::array<std::uint8_t, kBmpHeadBytes> head{};
    const std::size_t got = bytes.ReadAt(0, head.data(), head.size());
    const BmpParse parse = ParseBmpHeaders(std::span(head.data(), got), bytes.Size());
    const std::optional<WindowRefusal> window = WindowCheck(parse);
    if (window) {
        result.cause = window->cause;
        result.bitCount = window->bitCount;
    }
    if (const auto* refused = std::get_if<BmpRefused>(&parse)) {
        result.status = BmpOpenResult::Status::Refused;
        result.fault = refused->fault;
        return result;
    }
    if (window && accept == BmpAccept::Window) {
        result.status = BmpOpenResult::Status::Refused;
        return result;
    }
    input.layout = std::get<BmpLayout>(parse);
    input.plan = PlanRows(input.layout, bytes.Size());
    return result;
}

BmpOpenResult OpenedResult(InputFile::OpenResult opened, int error) {
    BmpOpenResult result;
    switch (opened) {
        case InputFile::OpenResult::Missing:
            result.status = BmpOpenResult::Status::CannotOpen;
            result.error = error;
            break;
        case InputFile::OpenResult::NotAFile:
            result.status = BmpOpenResult::Status::NotAFile;
            break;
        case InputFile::OpenResult::Ok:
            break;
    }
    return result;
}

BmpOpenResult OpenBmp(const std::string& path, BmpInput& input, BmpAccept accept, int at) {
    // Open returns straight after a failed open: errno is its reason.
    const InputFile::OpenResult opened = input.file.Open(path, at);
    const BmpOpenResult result = OpenedResult(opened, errno);
    if (!result.Ok()) return result;
    return ParseBmp(input.file, input, accept);
}

std::optional<std::uint32_t> ReadColorTable(const ByteSource& bytes, const BmpLayout& layout, RGBQUAD (&table)[256]) {
    std::fill(std::begin(table), std::end(table), RGBQUAD{});
    const std::uint32_t entries = std::min<std::uint32_t>(layout.tableEntries, 256);
    if (entries == 0) return 0;
    const std::size_t entryBytes = layout.tableEntryBytes == 3 ? 3 : 4;
    std::array<std::uint8_t, 256 * 4> raw{};
    const std::size_t length = entries * entryBytes;
    if (bytes.ReadAt(layout.tableOffset, raw.data(), length) != length) return std::nullopt;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = raw.data() + i * entryBytes;
        table[i] = RGBQUAD{e[0], e[1], e[2], entryBytes == 4 ? e[3] : std::uint8_t{0}};
    }
    return entries;
}

RowsResult ReadRows(const BmpInput& input, RowDestination& to, std::span<std::uint8_t> block, int threads) {
    const RowPlan& p = input.plan;    // The block a layout needs: as many rows as fit in kRowBlockBytes (no
    // more than the file holds), or, for rows longer than that, one piece;
    // none when every row goes straight into the destination's image.
    const bool straightIntoImage =
        to.Image() != nullptr && (p.stride > kRowBlockBytes || (!p.topDown && p.stride == p.packedRow));
    std::size_t need = 0;
    if (!straightIntoImage && p.stride > 0) {
        const std::size_t rowsInBlock =
            std::min<std::size_t>(kRowBlockBytes / p.stride, std::max<std::size_t>(p.wholeRows, 1));
        need = p.stride <= kRowBlockBytes ? rowsInBlock * p.stride : kPieceBytes;
    }
    Buffer own;
    if (block.size() < need) {
        own = Buffer(need);
        block = own.Span();
    }
    return RowLoop(*input.bytes, p, to, block, threads).Run();
}
