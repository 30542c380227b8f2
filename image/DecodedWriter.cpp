#include "DecodedWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "Buffer.h"
#include "Decoders.h"
#include "FileOps.h"

namespace {

constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
// Output rows are gathered into a block of about this size before each write.
constexpr std::size_t kOutBlockBytes = std::size_t{1} << 20;

// floor(s / 3) for s <= 765, as the grey image everywhere has it.
std::uint8_t Mean(unsigned b, unsigned g, unsigned r) { return static_cast<std::uint8_t>((b + g + r) / 3); }

}  // namespace

DecodedWrite WriteDecodedBmp(const InputFile& input, const KindLayout& source, const std::string& outputPath,
                             const DecodedWriteOptions& options) {
    DecodedWrite result;
    const FileSource bytes(input);
    const RleScan scan = CheckSourceRows(bytes, source);
    if (scan.fault) {
        result.outcome = DecodedWrite::Outcome::Refused;
        result.fault = *scan.fault;
        return result;
    }
    result.rowsHeld = scan.rowsHeld;
    const bool truncated = scan.rowsHeld < static_cast<std::uint64_t>(source.height);
    if (truncated && !options.allowTruncated) {
        result.outcome = DecodedWrite::Outcome::Truncated;
        return result;
    }

    const bool indexed = source.OutputBits() == 8;
    const int outBits = options.gray ? 8 : source.OutputBits();
    // The table written for 8 bits: the source's own, filled up with black
    // to all 256 entries, so that an index past the source's table is black
    // in every reader (some take a short table of two greys for a 1-bit
    // one); the grey ramp for the grey form.
    const std::uint32_t entries = indexed || options.gray ? 256 : 0;
    const std::uint64_t stride = static_cast<std::uint64_t>(DibStride(source.width, outBits));
    const std::uint64_t tableBytes = std::uint64_t{entries} * 4;
    const std::uint64_t fileSize = kHeadersBytes + tableBytes + stride * static_cast<std::uint64_t>(source.height);
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        result.outcome = DecodedWrite::Outcome::Refused;
        result.fault = SourceFault::TooLarge;
        return result;
    }

    std::array<std::uint8_t, kHeadersBytes + 256 * 4> head{};
    ByteWriter out(head);
    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = kBmpSignature;
    fileHeader.bfSize = static_cast<std::uint32_t>(fileSize);
    fileHeader.bfOffBits = static_cast<std::uint32_t>(kHeadersBytes + tableBytes);
    BITMAPINFOHEADER info = PaddedRowsHeader(source.width, source.height, outBits);
    info.biClrUsed = entries;
    info.biXPelsPerMeter = source.header.biXPelsPerMeter;
    info.biYPelsPerMeter = source.header.biYPelsPerMeter;
    PutFileHeader(out, fileHeader);
    PutInfoHeader(out, info);
    // Grey levels of the source's colours, for the grey form of an indexed file.
    std::array<std::uint8_t, 256> grayOf{};
    for (std::uint32_t i = 0; i < entries; ++i) {
        RGBQUAD entry{};
        if (options.gray) {
            const auto level = static_cast<std::uint8_t>(i);
            entry = RGBQUAD{level, level, level, 0};
        } else if (i < source.colors) {
            entry = source.table[i];
        }
        const std::uint8_t e[4] = {entry.rgbBlue, entry.rgbGreen, entry.rgbRed, 0};
        out.Bytes(e, sizeof e);
    }
    for (std::uint32_t i = 0; i < source.colors; ++i) {
        grayOf[i] = Mean(source.table[i].rgbBlue, source.table[i].rgbGreen, source.table[i].rgbRed);
    }

    DecodedRows rows(bytes, source);
    const std::size_t rowBytes = rows.RowBytes();
    const std::size_t outPacked = static_cast<std::size_t>(PackedRowBytes(source.width, outBits));
    const auto rowCount = static_cast<std::size_t>(source.height);
    const std::size_t rowsPerBlock =
        std::min(rowCount, std::max<std::size_t>(1, kOutBlockBytes / static_cast<std::size_t>(std::max<std::uint64_t>(stride, 1))));
    Buffer block(rowsPerBlock * static_cast<std::size_t>(stride));  // zero-filled: the padding stays zero
    Buffer decoded(options.gray ? rowBytes : 0);

    AtomicFile file(outputPath);
    errno = 0;
    bool ok = file.Open() && file.Write(head.data(), out.Position());
    for (std::size_t first = 0; ok && first < rowCount; first += rowsPerBlock) {
        const std::size_t count = std::min(rowsPerBlock, rowCount - first);
        for (std::size_t k = 0; k < count; ++k) {
            std::uint8_t* target = block.Data() + k * stride;
            std::uint8_t* row = options.gray ? decoded.Data() : target;
            if (!rows.Next(row)) {
                // The check above ran through the same stream; a fault here
                // means the file changed under us.
                result.outcome = DecodedWrite::Outcome::Refused;
                result.fault = rows.Fault().value_or(SourceFault::NotBmp);
                return result;
            }
            if (!options.gray) continue;
            if (indexed) {
                for (std::size_t x = 0; x < outPacked; ++x) target[x] = grayOf[row[x]];
            } else {
                for (std::size_t x = 0; x < outPacked; ++x) target[x] = Mean(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
        }
        ok = file.Write(block.Data(), count * static_cast<std::size_t>(stride));
    }
    ok = ok && file.Commit();
    result.alphaDropped = rows.AlphaBelowOpaque();
    if (!ok) {
        result.outcome = DecodedWrite::Outcome::WriteFailed;
        result.error = errno;
        return result;
    }
    result.written = true;
    result.outcome = truncated ? DecodedWrite::Outcome::Truncated : DecodedWrite::Outcome::Written;
    return result;
}
