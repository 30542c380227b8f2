#include "StandardInput.h"

#include <array>
#include <cerrno>
#include <variant>

#include "BmpFormat.h"

namespace {

// The file's own claim of its size, bfSize: bytes 2 to 5 of the file header.
std::uint64_t ClaimedSize(std::span<const std::uint8_t> head) {
    if (head.size() < 6) return 0;
    return std::uint64_t{head[2]} | std::uint64_t{head[3]} << 8 | std::uint64_t{head[4]} << 16 |
           std::uint64_t{head[5]} << 24;
}

// Whether the rows of a pipe can be converted as they arrive: the row
// reader's kind, rows in file order, and a header that says the file holds
// every padded row, so that the size it claims decides the layout as the
// true size would.
bool ConvertsAsItArrives(std::span<const std::uint8_t> head, std::uint64_t claimed) {
    const BmpParse parse = ParseBmpHeaders(head, claimed);
    const auto* layout = std::get_if<BmpLayout>(&parse);
    if (layout == nullptr || layout->topDown) return false;
    const std::uint64_t padded = static_cast<std::uint64_t>(DibStride(layout->width, layout->header.biBitCount));
    return layout->fileStride == padded && layout->dataOffset <= claimed &&
           claimed - layout->dataOffset >= padded * static_cast<std::uint64_t>(layout->height);
}

}  // namespace

BmpOpenResult OpenStandardInputBmp(BmpSource& source, bool allowTruncated) {
    BmpOpenResult result;
    InputFile& file = source.file;
    errno = 0;
    switch (file.OpenStandardInput()) {
        case InputFile::OpenResult::Missing:
            result.status = BmpOpenResult::Status::CannotOpen;
            result.error = errno;
            return result;
        case InputFile::OpenResult::NotAFile:
            result.status = BmpOpenResult::Status::NotAFile;
            return result;
        case InputFile::OpenResult::Ok:
            break;
    }
    if (file.ForwardOnly()) {
        const std::uint64_t claimed = ClaimedSize(file.KeptHead());
        if (!allowTruncated && ConvertsAsItArrives(file.KeptHead(), claimed)) {
            file.ClaimSize(claimed);
        } else if (!file.Spool()) {
            result.status = BmpOpenResult::Status::CannotOpen;
            result.error = errno;
            return result;
        }
    }
    std::array<std::uint8_t, kBmpHeadBytes> head{};
    const std::size_t got = file.ReadAt(0, head.data(), head.size());
    const BmpParse parse = ParseBmpHeaders(std::span(head.data(), got), file.Size());
    if (const auto* refused = std::get_if<BmpRefused>(&parse)) {
        result.status = BmpOpenResult::Status::Refused;
        result.cause = refused->cause;
        result.bitCount = refused->bitCount;
        return result;
    }
    source.layout = std::get<BmpLayout>(parse);
    source.plan = PlanRows(source.layout, file.Size());
    return result;
}
