// Converting a file of a kind the decoders read (colour tables of 1 to 8
// bits, RLE, 16 and 32 bits) into a plain uncompressed BMP file, streaming:
// rows go from the decoder through a block of bounded size to the output,
// which is saved as AtomicFile saves. Indexed sources are written as 8 bits
// with their own colour table, 16 and 32-bit sources as 24 bits (alpha
// dropped); the grey form is 8 bits with the grey palette, each pixel the
// floor of the mean (b + g + r) / 3 of its colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BmpKinds.h"

class InputFile;

struct DecodedWrite {
    enum class Outcome { Written, Refused, Truncated, WriteFailed };
    Outcome outcome = Outcome::Written;
    bool written = false;                      // the output file was written
    SourceFault fault = SourceFault::NotBmp;  // for Refused
    std::uint64_t rowsHeld = 0;                // rows the file holds whole
    int error = 0;                             // errno for WriteFailed, 0 when none was given
    bool alphaDropped = false;                 // an alpha channel held something other than opaque
};

struct DecodedWriteOptions {
    bool gray = false;
    bool allowTruncated = false;
};

// Checks the rows before anything is written (an RLE fault refuses the file,
// missing rows refuse it unless allowed: both leave no output), then writes
// `outputPath` (already completed with ".bmp"). A truncated file that is
// allowed is written with its missing rows zero (index 0 for indexed
// sources, black otherwise) and reports Truncated too.
DecodedWrite WriteDecodedBmp(const InputFile& input, const KindLayout& source, const std::string& outputPath,
                             const DecodedWriteOptions& options);
