#include "convert/Convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "convert/PngConvert.h"
#include "format/BmpFormat.h"
#include "read/Decoders.h"
#include "read/PipeSource.h"

namespace {

ConvertNote Note(ConvertCause cause, int error = 0) {
    ConvertNote note;
    note.cause = cause;
    note.error = error;
    return note;
}

ConvertNote FaultNote(BmpFault fault, std::uint16_t bitCount) {
    ConvertNote note = Note(ConvertCause::Refused);
    note.fault = fault;
    note.bitCount = bitCount;
    return note;
}

ConvertNote CountNote(ConvertCause cause, std::uint64_t count, std::uint64_t of) {
    ConvertNote note = Note(cause);
    note.count = count;
    note.of = of;
    return note;
}

// The one row source behind the conversion: plain 8 and 24-bit rows from the
// row reader (which may have the kernel copy them), or the rows the decoders
// make of every other kind, a block of rows at a time. Rows arrive at the
// destination bottom row first either way.
class RowSource {
public:
    RowSource(const BmpInput& input, StreamBlocks& blocks) : input_(input), blocks_(blocks) {}

    RowsResult Send(RowDestination& to) {
        if (input_.layout.PlainRows()) return ReadRows(input_, to, blocks_.Input());
        return SendDecoded(to);
    }
    // A fault the decoders met although the check before found none: the
    // file changed in between.
    std::optional<BmpFault> Fault() const { return fault_; }
    bool AlphaDropped() const { return alphaDropped_; }

private:
    RowsResult SendDecoded(RowDestination& to) {
        RowsResult result;
        const BmpLayout& layout = input_.layout;
        DecodedRows rows(*input_.bytes, layout);
        const std::size_t rowBytes = rows.RowBytes();
        const auto height = static_cast<std::size_t>(layout.height);
        // Decoded rows are gathered in the thread's input block, as many as
        // fit (one, when a row is longer: the parser bounds a row's length).
        const std::span<std::uint8_t> input = blocks_.Input();
        const std::size_t perBlock = rowBytes == 0 ? height : std::max<std::size_t>(1, input.size() / rowBytes);
        Buffer own(perBlock * rowBytes > input.size() ? rowBytes : 0);
        std::uint8_t* const block = own.Size() > 0 ? own.Data() : input.data();
        // Rows of no pixels have nothing to decode: the destination takes none.
        for (std::size_t first = 0; rowBytes > 0 && first < height;) {
            const std::size_t count = std::min(perBlock, height - first);
            for (std::size_t k = 0; k < count; ++k) {
                if (!rows.Next(block + k * rowBytes)) {
                    fault_ = rows.Fault();
                    result.ok = false;
                    return result;
                }
            }
            if (!to.Rows(first, count, block, static_cast<std::ptrdiff_t>(rowBytes))) {
                result.ok = false;
                result.destinationFailed = true;
                return result;
            }
            first += count;
        }
        alphaDropped_ = rows.AlphaBelowOpaque();
        return result;
    }

    const BmpInput& input_;
    StreamBlocks& blocks_;
    std::optional<BmpFault> fault_;
    bool alphaDropped_ = false;
};

// Whether `path` names the file `input` is (any name of it: a hard link, a
// link to it, the same name reached another way).
bool IsSameFile(const ByteSource& input, const std::string& path) {
    const std::optional<FileIdentity> identity = input.Identity();
    struct stat st {};
    if (!identity || path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == *identity;
}

// The note of a failed open.
ConvertNote OpenNote(const BmpOpenResult& opened) {
    switch (opened.status) {
        case BmpOpenResult::Status::CannotOpen:
            return Note(ConvertCause::CannotOpen, opened.error);
        case BmpOpenResult::Status::NotAFile:
            return Note(ConvertCause::NotAFile);
        case BmpOpenResult::Status::Refused:
        case BmpOpenResult::Status::Ok:
            break;
    }
    return FaultNote(opened.fault, opened.bitCount);
}

ConvertOutcome Failed(const ConvertNote& note) {
    ConvertOutcome outcome;
    outcome.notes.push_back(note);
    return outcome;
}

// Opens the output. The input is refused on the very object the save opens:
// the name may lead elsewhere by now, and standard output has no name to
// look at. What the save says of the target's old content becomes a note.
// Returns the note of a failed open, or nothing.
std::optional<ConvertNote> OpenOutput(const ByteSource& input, OutputSink& output, ConvertOutcome& outcome) {
    if (const std::optional<FileIdentity> identity = input.Identity()) output.Protect(identity->device, identity->inode);
    errno = 0;
    const bool opened = output.Open();
    const int error = errno;
    if (!opened && output.MetProtected()) return Note(ConvertCause::SameFile);
    if (std::string kept = output.EarlierCopy(); !kept.empty()) {
        outcome.notes.push_back(ConvertNote{.cause = ConvertCause::EarlierCopy, .name = std::move(kept)});
    }
    if (std::string kept = output.KeptElsewhere(); !kept.empty()) {
        outcome.notes.push_back(ConvertNote{.cause = ConvertCause::KeptElsewhere, .name = std::move(kept)});
    }
    if (!opened) return Note(ConvertCause::WriteFailed, error);
    return std::nullopt;
}

ConvertNote PngNote(const PngResult& result) {
    switch (result.status) {
        case PngResult::Status::ReadFailed:
            return Note(ConvertCause::ReadFailed, result.error);
        case PngResult::Status::Shrunk:
            return Note(ConvertCause::Shrunk);
        case PngResult::Status::Fault:
            return FaultNote(result.fault, 0);
        case PngResult::Status::WriteFailed:
        case PngResult::Status::Ok:
            break;
    }
    return Note(ConvertCause::WriteFailed, result.error);
}

// The rest of a conversion to PNG, once the file was checked as for any
// output: its PNG form, the size rule on the image the PNG holds, the save.
ConvertOutcome ConvertToPng(const BmpInput& input, OutputSink& output, const RGBQUAD (&table)[256],
                            const ConvertOptions& options, StreamBlocks& blocks, ConvertOutcome outcome) {
    const auto fail = [&outcome](const ConvertNote& note) {
        outcome.notes.push_back(note);
        return outcome;
    };
    if (input.layout.width <= 0 || input.layout.height <= 0) return fail(Note(ConvertCause::EmptyForPng));
    PngPlan plan;
    if (const PngResult planned = PlanPng(input, table, options.gray, plan);
        planned.status != PngResult::Status::Ok) {
        return fail(PngNote(planned));
    }
    const std::uint64_t inputBytes = input.bytes->Size();
    const std::uint64_t imageBytes = PngImageBytes(plan.format);
    if (!options.allowLarge && imageBytes > LargeOutputLimit(inputBytes)) {
        return fail(CountNote(ConvertCause::LargeOutput, imageBytes, inputBytes));
    }
    if (std::optional<ConvertNote> failed = OpenOutput(*input.bytes, output, outcome)) return fail(*failed);
    const PngResult written =
        WritePng(input, table, options.gray, plan, output, options.pngLevel, options.threads, blocks);
    if (written.status != PngResult::Status::Ok) {
        ConvertNote note = PngNote(written);
        if (note.cause == ConvertCause::Refused) note.bitCount = static_cast<std::uint16_t>(input.layout.bitCount);
        return fail(note);
    }
    errno = 0;
    if (!output.Commit()) return fail(Note(ConvertCause::WriteFailed, errno));
    outcome.written = true;
    if (written.alphaDropped || (options.gray && plan.alphaBelowOpaque)) {
        outcome.notes.push_back(Note(ConvertCause::AlphaDropped));
    }
    return outcome;
}

}  // namespace

std::uint64_t LargeOutputLimit(std::uint64_t inputBytes) {
    constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;
    constexpr std::uint64_t kRatio = 256;
    return kFloor + kRatio * std::min<std::uint64_t>(inputBytes, std::uint64_t{1} << 48);
}

ConvertOutcome ConvertOpened(const ByteSource& bytes, OutputSink& output, const std::string& outputPath,
                             const ConvertOptions& options, StreamBlocks& blocks) {
    ConvertOutcome outcome;
    const auto fail = [&outcome](const ConvertNote& note) {
        outcome.notes.push_back(note);
        return outcome;
    };
    // Refused early, before the headers are read, when the name leads to the
    // input now; the save checks again on the object it opens.
    if (IsSameFile(bytes, outputPath)) return fail(Note(ConvertCause::SameFile));
    BmpInput input;
    const BmpOpenResult parsed = ParseBmp(bytes, input, BmpAccept::AnyKind);
    if (!parsed.Ok()) return fail(OpenNote(parsed));
    const BmpLayout& layout = input.layout;
    const std::uint64_t inputBytes = bytes.Size();

    // Decided before anything is written: RLE data runs through once.
    const RowsCheck check = CheckRows(bytes, layout);
    if (check.fault) return fail(FaultNote(*check.fault, static_cast<std::uint16_t>(layout.bitCount)));
    const auto rows = static_cast<std::uint64_t>(layout.height);
    if (check.rowsHeld < rows) {
        outcome.notes.push_back(CountNote(ConvertCause::RowsMissing, check.rowsHeld, rows));
        if (!options.allowTruncated) return outcome;
    }

    RGBQUAD table[256];
    errno = 0;
    if (!ReadColorTable(bytes, layout, table)) {
        return fail(errno != 0 ? Note(ConvertCause::ReadFailed, errno) : Note(ConvertCause::Shrunk));
    }
    // The output's table carries the file's colours, its reserved bytes 0.
    for (RGBQUAD& entry : table) entry.rgbReserved = 0;
    if (options.png) return ConvertToPng(input, output, table, options, blocks, std::move(outcome));
    const StreamFormat format = OutputFormat(layout, table, options.gray);
    if (!FitsBmpSize(format.width, format.height, format.outputBits)) return fail(Note(ConvertCause::OutputTooLarge));
    const std::uint64_t outputBytes = PaddedFileBytes(format.width, format.height, format.outputBits);
    if (!options.allowLarge && outputBytes > LargeOutputLimit(inputBytes)) {
        return fail(CountNote(ConvertCause::LargeOutput, outputBytes, inputBytes));
    }

    BmpStream stream(output, format, blocks.Output());
    const auto writeFailed = [&] { return fail(Note(ConvertCause::WriteFailed, errno)); };
    if (std::optional<ConvertNote> failed = OpenOutput(bytes, output, outcome)) return fail(*failed);
    errno = 0;
    if (!stream.Begin()) return writeFailed();
    RowSource source(input, blocks);
    const RowsResult read = source.Send(stream);
    if (source.Fault()) return fail(FaultNote(*source.Fault(), static_cast<std::uint16_t>(layout.bitCount)));
    if (!read.ok && !read.destinationFailed) {
        return fail(read.error != 0 ? Note(ConvertCause::ReadFailed, read.error) : Note(ConvertCause::Shrunk));
    }
    if (!read.ok || !stream.Finish()) return writeFailed();
    errno = 0;
    if (!output.Commit()) return writeFailed();
    outcome.written = true;
    if (source.AlphaDropped()) outcome.notes.push_back(Note(ConvertCause::AlphaDropped));
    return outcome;
}

ConvertOutcome ConvertFile(const std::string& inputPath, const std::string& outputPath, const ConvertOptions& options,
                           StreamBlocks& blocks) {
    return Convert(ConvertEnd{.path = inputPath}, ConvertEnd{.path = outputPath}, options, blocks);
}

namespace {

// Converts `input` into the output end.
ConvertOutcome ConvertTo(const ByteSource& input, const ConvertEnd& output, const ConvertOptions& options,
                         StreamBlocks& blocks) {
    if (output.standard) {
        DescriptorOutput out(STDOUT_FILENO);
        return ConvertOpened(input, out, {}, options, blocks);
    }
    SavedOutput out(output.path);
    return ConvertOpened(input, out, output.path, options, blocks);
}

// Standard input that is read forward only: converted as it arrives where
// its layout allows, otherwise from memory when it ended inside its kept
// head, or else from a copy in a temporary file.
ConvertOutcome ConvertPipe(PipeSource& pipe, const ConvertEnd& output, const ConvertOptions& options,
                           StreamBlocks& blocks) {
    const std::span<const std::uint8_t> head = pipe.Head();
    if (pipe.Ended()) {
        const MemorySource whole(head);
        return ConvertTo(whole, output, options, blocks);
    }
    if (NotBmpWhateverItsSize(head)) return Failed(FaultNote(BmpFault::NotBmp, 0));
    const std::uint64_t claimed = ClaimedFileSize(head);
    const BmpParse parse = ParseBmpHeaders(head.first(std::min(head.size(), kBmpHeadBytes)), claimed);
    const auto* layout = std::get_if<BmpLayout>(&parse);
    // A PNG file is written top row first: a pipe of bottom-up rows is read
    // from its end, once spooled.
    if (!options.allowTruncated && !options.png && layout != nullptr && ReadsInFileOrder(*layout, claimed)) {
        pipe.ClaimSize(claimed);
    } else {
        errno = 0;
        if (!pipe.Spool(DeclaredExtent(head))) return Failed(Note(ConvertCause::CannotOpen, errno));
    }
    return ConvertTo(pipe, output, options, blocks);
}

}  // namespace

ConvertOutcome Convert(const ConvertEnd& input, const ConvertEnd& output, const ConvertOptions& options,
                       StreamBlocks& blocks) {
    if (input.standard) {
        StandardInput in = OpenStandardInput();
        const BmpOpenResult opened = OpenedResult(in.result, in.error);
        if (!opened.Ok()) return Failed(OpenNote(opened));
        if (in.pipe) return ConvertPipe(*in.pipe, output, options, blocks);
        return ConvertTo(*in.file, output, options, blocks);
    }
    InputFile file;
    // Open returns straight after a failed open: errno is its reason.
    const InputFile::OpenResult result = file.Open(input.path);
    const BmpOpenResult opened = OpenedResult(result, errno);
    if (!opened.Ok()) return Failed(OpenNote(opened));
    return ConvertTo(file, output, options, blocks);
}
