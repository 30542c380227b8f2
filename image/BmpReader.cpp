// Reading BMP files into the store. The headers are parsed and checked in
// memory before the store is resized, so a refused file leaves the store as
// it was. Rows are read in large blocks and, for 24 bits, split into grey and
// planes while they are still in cache.
#include <algorithm>
#include <array>
#include <cstring>

#include "BmpHeaders.h"
#include "DibImage.h"
#include "FileOps.h"
#include "Platform.h"
#include "PixelConvert.h"
#include "UserTexts.h"

namespace {

const char* RefusalText(BmpRefusal cause) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return kTextNotBmp;
        case BmpRefusal::BitCount:
            return kTextBitCount;
        case BmpRefusal::Unsupported:
            return kTextUnsupported;
        case BmpRefusal::TooLarge:
            return kTextTooLarge;
    }
    return kTextNotBmp;
}

BmpParse ParseFile(const InputFile& file) {
    std::array<std::uint8_t, kBmpHeadBytes> head{};
    const std::size_t got = file.ReadAt(0, head.data(), head.size());
    return ParseBmpHeaders(std::span(head.data(), got), file.Size());
}

// Block size for reading rows: large enough to keep system calls rare, small
// enough that a block is still in cache when it is split into grey and planes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// The store's buffers that the rows of one file fill.
struct RowTarget {
    std::uint8_t* pixels;  // grey buffer for 8 bits, colour buffer for 24
    std::uint8_t* gray;
    std::uint8_t* red;
    std::uint8_t* green;
    std::uint8_t* blue;
    int bitCount;
};

// The buffer rows [low, low + count) that file rows [first, first + count)
// fill: a top-down file fills the buffer from its last row upward.
std::size_t LowRow(const BmpLayout& layout, std::size_t first, std::size_t count) {
    return layout.topDown ? static_cast<std::size_t>(layout.height) - first - count : first;
}

// Reads the rows the file holds; returns how many file rows were read
// before the file ran out (a row cut short counts as read, its missing bytes
// zero).
std::size_t ReadRows(const InputFile& file, const BmpLayout& layout, const RowTarget& to) {
    const auto columns = static_cast<std::size_t>(layout.width);
    const auto rows = static_cast<std::size_t>(layout.height);
    const std::size_t packedRow = columns * static_cast<std::size_t>(to.bitCount / 8);
    const std::size_t stride = layout.fileStride;
    if (packedRow == 0 || rows == 0) return rows;

    // Rows whose file layout matches the buffer are read straight into it;
    // others go through a block buffer and are copied row by row.
    const bool direct = !layout.topDown && stride == packedRow;
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / stride);
    Buffer block;
    if (!direct) block = Buffer(rowsPerBlock * stride);

    std::uint64_t offset = layout.dataOffset;
    std::size_t first = 0;
    bool exhausted = false;
    while (first < rows && !exhausted) {
        const std::size_t count = std::min(rowsPerBlock, rows - first);
        const std::size_t want = count * stride;
        std::uint8_t* const target = direct ? to.pixels + first * packedRow : block.Data();
        const std::size_t got = file.ReadAt(offset, target, want);
        std::memset(target + got, 0, want - got);
        exhausted = got < want;
        if (!direct) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t fileRow = first + k;
                const std::size_t bufferRow = layout.topDown ? rows - 1 - fileRow : fileRow;
                std::memcpy(to.pixels + bufferRow * packedRow, block.Data() + k * stride, packedRow);
            }
        }
        if (to.bitCount == 24) {
            const std::size_t at = LowRow(layout, first, count) * columns;
            SplitBgr(to.pixels + at * 3, count * columns, to.gray + at, to.red + at, to.green + at, to.blue + at);
        }
        offset += want;
        first += count;
    }
    return first;
}

// Zeroes the buffer rows of file rows [first, height).
void ZeroRowsFrom(const BmpLayout& layout, std::size_t first, const RowTarget& to) {
    const auto rows = static_cast<std::size_t>(layout.height);
    if (first >= rows) return;
    const auto columns = static_cast<std::size_t>(layout.width);
    const std::size_t at = LowRow(layout, first, rows - first) * columns;
    const std::size_t n = (rows - first) * columns;
    std::memset(to.pixels + at * static_cast<std::size_t>(to.bitCount / 8), 0,
                n * static_cast<std::size_t>(to.bitCount / 8));
    if (to.bitCount == 24) {
        for (std::uint8_t* plane : {to.gray, to.red, to.green, to.blue}) std::memset(plane + at, 0, n);
    }
}

}  // namespace

int DibImage::LoadBmp(std::string fileName) {
    const std::string path = CompleteBmpName(std::move(fileName));
    InputFile file;
    switch (file.Open(path)) {
        case InputFile::OpenResult::Missing:
            return 0;
        case InputFile::OpenResult::NotAFile:
            ShowModalMessage(kTextNotBmp);
            return 0;
        case InputFile::OpenResult::Ok:
            break;
    }

    const BmpParse parse = ParseFile(file);
    if (!parse.layout) {
        ShowModalMessage(RefusalText(parse.cause));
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

    const RowTarget to{bitCount == 8 ? grayBits.Data() : colorBits.Data(),
                       grayBits.Data(),
                       redPlane.Data(),
                       greenPlane.Data(),
                       bluePlane.Data(),
                       bitCount};
    const std::size_t read = ReadRows(file, layout, to);
    if (!freshBuffers) ZeroRowsFrom(layout, read, to);
    return 1;
}
