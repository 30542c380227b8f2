#include "StandardInput.h"

#include <cerrno>
#include <span>
#include <variant>

#include "format/BmpFormat.h"
#include "format/BmpHeaders.h"

namespace {

// The file's own claim of its size, bfSize: bytes 2 to 5 of the file header.
std::uint64_t ClaimedSize(std::span<const std::uint8_t> head) {
    if (head.size() < 6) return 0;
    return std::uint64_t{head[2]} | std::uint64_t{head[3]} << 8 | std::uint64_t{head[4]} << 16 |
           std::uint64_t{head[5]} << 24;
}

// Whether the rows of a pipe can be converted as they arrive: plain rows in
// file order, and a header that says the file holds every padded row, so
// that the size it claims decides the layout as the true size would.
bool ConvertsAsItArrives(std::span<const std::uint8_t> head, std::uint64_t claimed) {
    const BmpParse parse = ParseBmpHeaders(head, claimed);
    const auto* layout = std::get_if<BmpLayout>(&parse);
    if (layout == nullptr || !layout->PlainRows() || layout->topDown) return false;
    const auto padded = static_cast<std::uint64_t>(DibStride(layout->width, layout->bitCount));
    return layout->fileStride == padded && layout->dataOffset <= claimed &&
           claimed - layout->dataOffset >= padded * static_cast<std::uint64_t>(layout->height);
}

ConvertOutcome Failed(ConvertCause cause, int error = 0) {
    ConvertOutcome outcome;
    outcome.notes.push_back(ConvertNote{.cause = cause, .error = error});
    return outcome;
}

}  // namespace

ConvertOutcome ConvertStandardInput(const std::string& outputPath, const ConvertOptions& options,
                                    StreamBlocks& blocks) {
    BmpInput input;
    InputFile& file = input.file;
    errno = 0;
    switch (file.OpenStandardInput()) {
        case InputFile::OpenResult::Missing:
            return Failed(ConvertCause::CannotOpen, errno);
        case InputFile::OpenResult::NotAFile:
            return Failed(ConvertCause::NotAFile);
        case InputFile::OpenResult::Ok:
            break;
    }
    if (file.ForwardOnly()) {
        const std::uint64_t claimed = ClaimedSize(file.KeptHead());
        // A PNG file is written top row first: a pipe of bottom-up rows is
        // read from its end, once spooled.
        if (!options.allowTruncated && !options.png && ConvertsAsItArrives(file.KeptHead(), claimed)) {
            file.ClaimSize(claimed);
        } else if (!file.Spool()) {
            return Failed(ConvertCause::CannotOpen, errno);
        }
    }
    SavedOutput output(outputPath);
    return ConvertOpened(input, output, outputPath, options, blocks);
}
