#include "DecodedWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "BmpFormat.h"
#include "Buffer.h"
#include "Decoders.h"
#include "FileOps.h"

namespace {

// The stream's format for a decoded file: 8-bit indices with the file's
// table filled up with black to 256 entries (so that an index past the
// file's table is black in every reader), or 24-bit blue, green, red; the
// grey form maps each index to its entry's mean, or takes each pixel's mean.
StreamFormat KindFormat(const KindLayout& layout, bool gray) {
    StreamFormat f;
    f.width = layout.width;
    f.height = layout.height;
    f.inputBits = layout.OutputBits();
    f.outputBits = gray ? 8 : f.inputBits;
    f.xPelsPerMeter = layout.header.biXPelsPerMeter;
    f.yPelsPerMeter = layout.header.biYPelsPerMeter;
    for (int i = 0; i < 256; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        const RGBQUAD entry = index < layout.colors ? layout.table[index] : RGBQUAD{};
        const auto level = static_cast<std::uint8_t>(i);
        f.map[i] = gray ? static_cast<std::uint8_t>((unsigned{entry.rgbBlue} + entry.rgbGreen + entry.rgbRed) / 3) : level;
        f.palette[i] = gray ? RGBQUAD{level, level, level, level} : RGBQUAD{entry.rgbBlue, entry.rgbGreen, entry.rgbRed, 0};
    }
    return f;
}

}  // namespace

KindCheck CheckKindRows(const InputFile& input, const KindLayout& layout) {
    const FileSource bytes(input);
    const RleScan scan = CheckSourceRows(bytes, layout);
    return KindCheck{scan.fault, scan.rowsHeld};
}

KindConvertResult ConvertKind(const InputFile& input, const KindLayout& layout, const std::string& outputPath,
                              bool gray, StreamBlocks& blocks) {
    KindConvertResult out;
    ConvertResult& result = out.result;
    const StreamFormat format = KindFormat(layout, gray);
    if (PaddedFileBytes(format.width, format.height, format.outputBits) > std::numeric_limits<std::uint32_t>::max()) {
        result.status = ConvertResult::Status::TooLarge;
        return out;
    }
    const FileSource bytes(input);
    DecodedRows rows(bytes, layout);
    const std::size_t rowBytes = rows.RowBytes();
    const auto height = static_cast<std::size_t>(layout.height);
    // Decoded rows are gathered in the thread's input block, as many as fit
    // (one, when a row is longer: the decoders bound a row's length).
    const std::size_t perBlock = rowBytes == 0 ? height : std::max<std::size_t>(1, blocks.Input().size() / rowBytes);
    Buffer own(perBlock * rowBytes > blocks.Input().size() ? rowBytes : 0);
    std::uint8_t* const block = own.Size() > 0 ? own.Data() : blocks.Input().data();

    AtomicFile file(outputPath);
    BmpStream stream(file, format, blocks.Output());
    const auto writeFailed = [&out] {
        out.result.status = ConvertResult::Status::WriteFailed;
        out.result.error = errno;
        return out;
    };
    errno = 0;
    const bool opened = file.Open();
    result.earlierCopy = file.EarlierCopy();
    if (!opened || !stream.Begin()) return writeFailed();
    // Rows of no pixels have nothing to decode: the stream writes none.
    for (std::size_t first = 0; rowBytes > 0 && first < height;) {
        const std::size_t count = std::min(perBlock, height - first);
        for (std::size_t k = 0; k < count; ++k) {
            if (!rows.Next(block + k * rowBytes)) {
                // The check before ran through the same stream: the file
                // changed since.
                out.fault = rows.Fault();
                result.status = ConvertResult::Status::ReadFailed;
                return out;
            }
        }
        if (!stream.Rows(first, count, block, static_cast<std::ptrdiff_t>(rowBytes))) return writeFailed();
        first += count;
    }
    out.alphaDropped = rows.AlphaBelowOpaque();
    if (!stream.Finish()) return writeFailed();
    errno = 0;
    if (!file.Commit()) return writeFailed();
    return out;
}
