// Reading BMP files into the store. The headers are parsed and checked in
// memory before the store is resized, so a refused file leaves the store as
// it was. The row reader delivers the rows; the store keeps them in the one
// buffer that is drawn, and makes the rest of a 24-bit image when asked.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "format/BmpFormat.h"
#include "format/BmpHeaders.h"
#include "store/DibImage.h"
#include "files/FileName.h"
#include "MessageSink.h"
#include "read/RowReader.h"
#include "store/UserTexts.h"

namespace {

// The store as a destination of the row reader: rows land in the pixel
// buffer (mostly read straight into it: the grey buffer for 8 bits, the
// colour buffer for 24). Only bytes the file supplies are written, so a short
// file declaring a huge image touches little memory; the buffer is all zero
// before the rows arrive, so missing bytes need no writing. The grey image
// and planes of a 24-bit image are made later, when first read (DibImage).
class StoreRows final : public RowDestination {
public:
    StoreRows(std::uint8_t* pixels, std::size_t packedRow) : pixels_(pixels), packedRow_(packedRow) {}

    std::uint8_t* Image() override { return pixels_; }

    bool Rows(std::size_t first, std::size_t count, const std::uint8_t* rows, std::ptrdiff_t step) override {
        std::uint8_t* at = pixels_ + first * packedRow_;
        for (std::size_t k = 0; k < count; ++k, rows += step, at += packedRow_) {
            if (rows != at) std::memcpy(at, rows, packedRow_);
        }
        Wrote(first * packedRow_, (first + count) * packedRow_);
        return true;
    }

    bool Bytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
        if (bytes != pixels_ + offset) std::memcpy(pixels_ + offset, bytes, length);
        Wrote(offset, offset + length);
        return true;
    }

    bool Missing(std::uint64_t offset, std::uint64_t end) override {
        if (end > offset) next_ = end;
        return true;
    }

    // Where the rows stopped: everything from here on was not delivered.
    std::uint64_t Next() const { return next_; }
    // The lowest and one past the highest pixel-buffer byte written (planes
    // and grey of a 24-bit image: the same range divided by 3); equal when
    // nothing was written.
    std::uint64_t WrittenBegin() const { return written_ ? begin_ : 0; }
    std::uint64_t WrittenEnd() const { return written_ ? end_ : 0; }

private:
    void Wrote(std::uint64_t offset, std::uint64_t end) {
        next_ = std::max(next_, end);
        if (end <= offset) return;
        begin_ = written_ ? std::min(begin_, offset) : offset;
        end_ = written_ ? std::max(end_, end) : end;
        written_ = true;
    }

    std::uint8_t* pixels_;
    std::size_t packedRow_;
    std::uint64_t next_ = 0;
    bool written_ = false;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace

std::string LoadFailureReason(const LoadResult& result) {
    switch (result.status) {
        case LoadResult::Status::CannotOpen:
            return std::strerror(result.error);
        case LoadResult::Status::NotAFile:
            return "not a regular file";
        case LoadResult::Status::Refused:
            return RefusalReason(result.cause, result.bitCount);
        case LoadResult::Status::OutOfMemory:
            return "out of memory";
        case LoadResult::Status::Loaded:
            break;
    }
    return {};
}

void ShowLoadFailure(const LoadResult& result, const std::string& addedLine) {
    switch (result.status) {
        case LoadResult::Status::NotAFile:
            ShowModalMessage(kTextNotBmp, {ShownName(result.path), 0, LoadFailureReason(result), kEnglishNotBmp});
            return;
        case LoadResult::Status::Refused:
            ShowModalMessage(RefusalText(result.cause),
                             {ShownName(result.path), 0,
                              LoadFailureReason(result) + (addedLine.empty() ? "" : "\n" + addedLine),
                              RefusalEnglish(result.cause)});
            return;
        case LoadResult::Status::Loaded:
        case LoadResult::Status::CannotOpen:
        case LoadResult::Status::OutOfMemory:
            return;
    }
}

namespace {

// The files a read accepts: every kind the decoders read, or the window's.
BmpAccept AcceptFor(bool everyKind) {
    return everyKind ? BmpAccept::AnyKind : BmpAccept::Window;
}

// LoadBmp's plain outcome of a read, after its box.
int Shown(const LoadResult& result) {
    if (result.status == LoadResult::Status::OutOfMemory) throw std::bad_alloc();
    ShowLoadFailure(result);
    return result.Loaded() ? 1 : 0;
}

}  // namespace

int DibImage::LoadBmp(std::string fileName, int folder) { return Shown(ReadBmp(std::move(fileName), folder)); }

int DibImage::LoadBmp(const ByteSource& bytes) { return Shown(ReadBmp(bytes)); }

LoadResult DibImage::ReadBmp(std::string fileName, int folder) {
    std::string path = CompleteBmpName(std::move(fileName));
    BmpInput source;
    const BmpOpenResult opened = OpenBmp(path, source, AcceptFor(readEveryKind), folder);
    return Take(source, opened, std::move(path));
}

LoadResult DibImage::ReadBmp(const ByteSource& bytes, std::string shownName) {
    BmpInput source;
    const BmpOpenResult opened = ParseBmp(bytes, source, AcceptFor(readEveryKind));
    return Take(source, opened, std::move(shownName));
}

LoadResult DibImage::Take(const BmpInput& source, const BmpOpenResult& opened, std::string path) {
    LoadResult result;
    result.path = std::move(path);
    switch (opened.status) {
        case BmpOpenResult::Status::CannotOpen:
            result.status = LoadResult::Status::CannotOpen;
            result.error = opened.error;
            return result;
        case BmpOpenResult::Status::NotAFile:
            result.status = LoadResult::Status::NotAFile;
            return result;
        case BmpOpenResult::Status::Refused:
            result.status = LoadResult::Status::Refused;
            result.cause = opened.cause;
            result.bitCount = opened.bitCount;
            // A kind the decoders read: the same bytes parsed once more.
            if (!readEveryKind && source.bytes != nullptr &&
                (opened.cause == BmpRefusal::BitCount || opened.cause == BmpRefusal::Unsupported)) {
                BmpInput again;
                result.otherKind = ParseBmp(*source.bytes, again, BmpAccept::AnyKind).status == BmpOpenResult::Status::Ok;
            }
            return result;
        case BmpOpenResult::Status::Ok:
            break;
    }
    if (!source.layout.PlainRows()) {
        ReadDecoded(source, result);
        return result;
    }
    const BmpLayout& layout = source.layout;
    // The file's own colour table, kept for a save; read before the store
    // changes, like everything else that can fail. A table that cannot be
    // read counts as none.
    RGBQUAD colors[256]{};
    const std::uint32_t colorCount =
        layout.header.biBitCount == 8 ? ReadColorTable(*source.bytes, layout, colors).value_or(0) : 0;
    try {
        if (!Resize(layout.width, layout.height, layout.header.biBitCount)) {
            // Cannot happen after the parser's checks.
            result.status = LoadResult::Status::Refused;
            result.cause = BmpRefusal::TooLarge;
            return result;
        }
    } catch (const std::bad_alloc&) {
        result.status = LoadResult::Status::OutOfMemory;
        return result;
    }
    KeepFileHeader(layout.header);
    std::copy(std::begin(colors), std::end(colors), std::begin(fileColors));
    fileColorCount = colorCount;
    hasFileColors = colorCount > 0 && !IsGrayRamp(colors);
    // Buffers kept from the last image are cleared where that image was
    // written, so they are all zero again; fresh ones are zero already.
    for (Buffer* buffer : {&grayBits, &colorBits, &redPlane, &greenPlane, &bluePlane}) buffer->ZeroWritten();

    StoreRows store(bitCount == 8 ? grayBits.Data() : colorBits.Data(), source.plan.packedRow);
    const RowsResult read = ReadRows(source, store, {}, readThreads);
    // A read that fails after the size was taken (the file shrank, the disk
    // failed) leaves the rest of the image as a missing part, and the file
    // counts as holding no whole rows.
    if (!read.ok) store.Missing(store.Next(), source.plan.ImageBytes());
    const auto begin = static_cast<std::size_t>(store.WrittenBegin());
    const auto end = static_cast<std::size_t>(store.WrittenEnd());
    (bitCount == 8 ? grayBits : colorBits).MarkWritten(begin, end);
    SetPending(bitCount == 24);
    rowsInFile = read.ok ? static_cast<std::int32_t>(source.plan.wholeRows) : 0;
    result.status = LoadResult::Status::Loaded;
    result.error = read.ok ? 0 : read.error;
    result.readFailed = !read.ok;
    result.rowsDeclared = height;
    result.rowsInFile = rowsInFile;
    return result;
}
