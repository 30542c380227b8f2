// The converter's one path: a BMP file of any kind the parser accepts becomes
// a plain uncompressed BMP file of bottom-up rows padded to 4 bytes (8 bits
// with the file's colour table for colour-table files, 24 bits otherwise, or
// its 8-bit grey image), streamed a block at a time; the whole image is never
// held. Before anything is written the file is checked: its headers, that
// the output is not the input itself, that the output is not far larger than
// the input could honestly hold, and how many rows the file holds. Every
// outcome is a list of notes, each one English line from one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/BmpHeaders.h"
#include "read/ByteSource.h"
#include "read/RowReader.h"
#include "convert/Stream.h"

struct ConvertOptions {
    bool gray = false;            // write the 8-bit grey image
    bool allowTruncated = false;  // convert a file that ends before its last row
    bool allowLarge = false;      // convert a file whose output passes the size rule (LargeOutputLimit)
};

// Every cause the converter states about one file.
enum class ConvertCause {
    CannotOpen,      // `error`
    NotAFile,        // a folder, a FIFO, a device
    Refused,         // the headers or the RLE data: `fault`, with `bitCount`
    SameFile,        // the output is the input file itself
    LargeOutput,     // `count` output bytes from `of` input bytes, over the limit
    RowsMissing,     // the file ends after `count` of `of` rows (a refusal, or a warning when allowed)
    ReadFailed,      // `error`
    Shrunk,          // the file became shorter while it was read
    WriteFailed,     // `error`
    OutputTooLarge,  // the output would not fit a BMP file's size fields
    AlphaDropped,    // a warning: an alpha channel that was not all opaque was dropped
    NoMemory,        // not enough memory for the image or the thread's blocks
    EarlierCopy,     // a warning about the output: `name`, an earlier save's kept copy, is beside it
    KeptElsewhere,   // about the output: its old content was kept in `name` (not beside it) while it was written
};

struct ConvertNote {
    ConvertCause cause = ConvertCause::Refused;
    BmpFault fault = BmpFault::NotBmp;
    std::uint16_t bitCount = 0;
    int error = 0;
    std::uint64_t count = 0;
    std::uint64_t of = 0;
    std::string name = {};
};

// What converting one file gave: whether the output was written, and the
// lines to say about it, in order.
struct ConvertOutcome {
    bool written = false;
    std::vector<ConvertNote> notes;
};

// The converter's words for a note: one English line, which follows
// "dibconv: NAME: ". `output` is the output's name as messages show it.
std::string ConvertNoteText(const ConvertNote& note, const std::string& output);

// The size rule against decompression bombs: an output may be at most this
// many bytes for an input of `inputBytes` (a floor of 64 MiB plus 256 times
// the input; a file of runs and absolute runs alone makes at most about 128
// output bytes per input byte).
std::uint64_t LargeOutputLimit(std::uint64_t inputBytes);

// The system's reason for a failure, after `text`: "TEXT: REASON", or TEXT
// alone for error 0.
std::string WithReason(std::string text, int error);

// One end of a conversion: a file by name (used as it stands), or the
// process's standard input or output.
struct ConvertEnd {
    std::string path = {};
    bool standard = false;
};

// Converts `input` into `output`: a named output through a safe save,
// standard output through its descriptor. Standard input that is a pipe is
// read as its rows arrive when its layout reads in file order and it is not
// to be converted cut short; otherwise it is first copied into an unnamed
// temporary file, no further than its headers give a meaning to, unless its
// first bytes already show it is no BMP file. `blocks` is the calling
// thread's scratch memory.
ConvertOutcome Convert(const ConvertEnd& input, const ConvertEnd& output, const ConvertOptions& options,
                       StreamBlocks& blocks);

// Converts the file `inputPath` into `outputPath` (both used as they stand)
// through a safe save.
ConvertOutcome ConvertFile(const std::string& inputPath, const std::string& outputPath, const ConvertOptions& options,
                           StreamBlocks& blocks);

// The same from `input`, read with positioned reads, into `output`.
// `outputPath`, when not empty, names the file `output` will replace: a
// conversion onto the input itself is refused.
ConvertOutcome ConvertOpened(const ByteSource& input, OutputSink& output, const std::string& outputPath,
                             const ConvertOptions& options, StreamBlocks& blocks);
