/*
 * Turns one BMP image into an 8-bit or 24-bit one, from a path or standard input to a path or
 * standard output, and describes the outcome as notes. Convert opens the input, ConvertPipe
 * settles how a forward-only input is read, ConvertTo picks the output, and ConvertOpened does the
 * conversion they share. That function checks headers, rows and sizes before it opens the output,
 * then has RowSource feed the rows to a BmpStream and commits last. Failures travel as notes in
 * the outcome, and errno is cleared ahead of steps whose failure may leave it unset.
 */
#include "convert/Convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

#include "files/AtomicFile.h"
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

// What the two numbers mean depends on the cause: rows held and rows declared for RowsMissing,
// output bytes and input bytes for LargeOutput.
ConvertNote CountNote(ConvertCause cause, std::uint64_t count, std::uint64_t of) {
    ConvertNote note = Note(cause);
    note.count = count;
    note.of = of;
    return note;
}

std::string FaultText(BmpFault fault, int bitCount) {
    switch (fault) {
        case BmpFault::NotBmp:
            return "not a BMP file, or its headers or colour table are cut short";
        case BmpFault::BitCount:
            return "a bit count of " + std::to_string(bitCount) + " (BMP files have 1, 2, 4, 8, 16, 24 or 32)";
        case BmpFault::Bits64:
            return "64-bit BMP files are not supported";
        case BmpFault::Jpeg:
            return "the file holds a JPEG image (BI_JPEG), which is not supported";
        case BmpFault::Png:
            return "the file holds a PNG image (BI_PNG), which is not supported";
        case BmpFault::Compression:
            return "a compression that does not fit the bit count, or an unknown one";
        case BmpFault::TopDownCompressed:
            return "RLE rows stored top-down, which the format does not allow";
        case BmpFault::Masks:
            return "colour masks that overlap, are not contiguous or lie outside the pixel";
        case BmpFault::TooLarge:
            return "the image is too large to convert";
        case BmpFault::RleBadCode:
            return "bad RLE code: an absolute run longer than the rest of its row";
        case BmpFault::RlePastImage:
            return "the RLE data runs past the image";
    }
    return "not a BMP file";
}

// The one row source behind the conversion: plain 8 and 24-bit rows from the
// row reader (which may have the kernel copy them), or the rows the decoders
// make of every other kind, a block of rows at a time. Rows arrive at the
// destination bottom row first either way.
class RowSource {
public:
    // Both are held by reference and must outlive the source; Send may overwrite the input block.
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
        // A row of 0 bytes must not reach the division. With a block of 1000 bytes, rows of 300 go
        // 3 at a time; a row of 1500 goes alone.
        const std::size_t perBlock = rowBytes == 0 ? height : std::max<std::size_t>(1, input.size() / rowBytes);
        // Allocated only when a single row exceeds the block; perBlock is then 1, so rowBytes is
        // enough.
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
            // The rows lie end to end without padding, hence a step of rowBytes. The stream has
            // written or copied them when the call returns, so the block can be refilled.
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
    // stat follows symbolic links, so a link to the input is found. An empty path (standard
    // output), an output that does not exist yet or an input without an identity counts as a
    // different file.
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

}  // namespace

std::string WithReason(std::string text, int error) {
    // 0 stands for no known reason and leaves the text alone; ENOENT would add ": No such file or
    // directory".
    if (error != 0) text += ": " + std::generic_category().message(error);
    return text;
}

std::uint64_t LargeOutputLimit(std::uint64_t inputBytes) {
    constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;
    constexpr std::uint64_t kRatio = 256;
    // The cap keeps the product at 2^56 or below, so the sum fits 64 bits. A file of 1000 bytes
    // may grow to 67108864 + 256000 = 67364864 bytes.
    return kFloor + kRatio * std::min<std::uint64_t>(inputBytes, std::uint64_t{1} << 48);
}

std::string ConvertNoteText(const ConvertNote& note, const std::string& output) {
    switch (note.cause) {
        case ConvertCause::CannotOpen:
            return WithReason("cannot open the file", note.error);
        case ConvertCause::NotAFile:
            return "not a regular file";
        case ConvertCause::Refused:
            return FaultText(note.fault, note.bitCount);
        case ConvertCause::SameFile:
            return "the output " + output + " is this file itself; it is left as it is";
        case ConvertCause::LargeOutput:
            // The figures in this text repeat kFloor and kRatio of LargeOutputLimit and have to
            // change with them.
            return "the output would be " + std::to_string(note.count) + " bytes from a file of " +
                   std::to_string(note.of) +
                   " bytes, more than 64 MiB plus 256 times the file's size (--allow-large converts it)";
        case ConvertCause::RowsMissing:
            return "the file ends after " + std::to_string(note.count) + " of " + std::to_string(note.of) + " rows";
        case ConvertCause::ReadFailed:
            return WithReason("cannot read the file", note.error);
        case ConvertCause::Shrunk:
            return "the file became shorter while it was read";
        case ConvertCause::WriteFailed:
            return WithReason("cannot write " + output, note.error);
        case ConvertCause::OutputTooLarge:
            return "cannot write " + output + ": too large for a BMP file";
        case ConvertCause::AlphaDropped:
            return "alpha channel dropped (it held pixels that are not opaque)";
        case ConvertCause::NoMemory:
            return "not enough memory for this image";
        case ConvertCause::EarlierCopy:
            return output + ": " + EarlierCopyText(note.name);
        case ConvertCause::KeptElsewhere:
            return output + ": " + KeptElsewhereText(note.name);
    }
    return {};
}

ConvertOutcome ConvertOpened(const ByteSource& bytes, OutputSink& output, const std::string& outputPath,
                             const ConvertOptions& options, StreamBlocks& blocks) {
    ConvertOutcome outcome;
    // Adds to the notes already gathered instead of replacing them: a RowsMissing note stays ahead
    // of a later WriteFailed. The outcome is returned by copy, with written not yet set to true.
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
        // Without allowTruncated the note is the reason for stopping; with it the note is a
        // warning and the conversion goes on. A 100-row image cut after 60 rows gives 60 of 100.
        if (!options.allowTruncated) return outcome;
    }

    RGBQUAD table[256];
    // errno tells the two failures apart: still 0 after a failed read means that the bytes ran
    // out, not that the system refused.
    errno = 0;
    if (!ReadColorTable(bytes, layout, table)) {
        return fail(errno != 0 ? Note(ConvertCause::ReadFailed, errno) : Note(ConvertCause::Shrunk));
    }
    // The output's table carries the file's colours, its reserved bytes 0.
    for (RGBQUAD& entry : table) entry.rgbReserved = 0;
    const StreamFormat format = OutputFormat(layout, table, options.gray);
    // Tested ahead of LargeOutput because allowLarge cannot lift this limit, which comes from the
    // BMP size fields.
    if (!FitsBmpSize(format.width, format.height, format.outputBits)) return fail(Note(ConvertCause::OutputTooLarge));
    const std::uint64_t outputBytes = PaddedFileBytes(format.width, format.height, format.outputBits);
    // The size follows from the header's width and height, so a small file can ask for a huge
    // output; exactly the limit is still accepted.
    if (!options.allowLarge && outputBytes > LargeOutputLimit(inputBytes)) {
        return fail(CountNote(ConvertCause::LargeOutput, outputBytes, inputBytes));
    }

    BmpStream stream(output, format, blocks.Output());
    const auto writeFailed = [&] { return fail(Note(ConvertCause::WriteFailed, errno)); };
    errno = 0;
    // Checked again on what the save opens: the name may lead elsewhere by
    // now, and standard output has no name to look at.
    if (const std::optional<FileIdentity> identity = bytes.Identity()) output.Protect(identity->device, identity->inode);
    const bool opened = output.Open();
    if (!opened && output.MetProtected()) return fail(Note(ConvertCause::SameFile));
    // Both names are asked for before opened is tested, so the user learns of a kept copy even
    // when the save fails.
    if (std::string kept = output.EarlierCopy(); !kept.empty()) {
        outcome.notes.push_back(ConvertNote{.cause = ConvertCause::EarlierCopy, .name = std::move(kept)});
    }
    if (std::string kept = output.KeptElsewhere(); !kept.empty()) {
        outcome.notes.push_back(ConvertNote{.cause = ConvertCause::KeptElsewhere, .name = std::move(kept)});
    }
    if (!opened || !stream.Begin()) return writeFailed();
    RowSource source(input, blocks);
    const RowsResult read = source.Send(stream);
    // A decoder fault goes first: read.ok is false for it too, and the test below would call it a
    // read failure or a shortened file.
    if (source.Fault()) return fail(FaultNote(*source.Fault(), static_cast<std::uint16_t>(layout.bitCount)));
    if (!read.ok && !read.destinationFailed) {
        // Without an error number the source just ended early, although its size had promised
        // more.
        return fail(read.error != 0 ? Note(ConvertCause::ReadFailed, read.error) : Note(ConvertCause::Shrunk));
    }
    // Finish writes out what the block holds and confirms that every row came, so it has to
    // succeed before Commit.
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
    // Standard output has no path, so the early same-file test passes over it and Protect is what
    // guards the input.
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
    // The input ended within the head, so its real size is known and it can be treated as a
    // complete file in memory.
    if (pipe.Ended()) {
        const MemorySource whole(head);
        return ConvertTo(whole, output, options, blocks);
    }
    // Refused from the head alone, so an input that is no BMP is not copied to a temporary file
    // first.
    if (NotBmpWhateverItsSize(head)) return Failed(FaultNote(BmpFault::NotBmp, 0));
    const std::uint64_t claimed = ClaimedFileSize(head);
    // The pipe's length is unknown, so the headers are judged against the size they claim. A parse
    // that fails here is no refusal yet: layout is null, the input is spooled and ConvertOpened
    // reports the fault.
    const BmpParse parse = ParseBmpHeaders(head.first(std::min(head.size(), kBmpHeadBytes)), claimed);
    const auto* layout = std::get_if<BmpLayout>(&parse);
    // Reading forward relies on the claimed size being true; allowTruncated needs the real one to
    // count the rows held, so it takes the copy.
    if (!options.allowTruncated && layout != nullptr && ReadsInFileOrder(*layout, claimed)) {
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
        // Kept in a local because the calls below use its pipe or file by reference until they
        // return.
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
