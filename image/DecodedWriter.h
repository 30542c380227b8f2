// Converting a file of a kind the decoders read (colour tables of 1, 2 and 4
// bits, RLE, 16 and 32 bits) into a plain uncompressed BMP file: decoded rows
// go through the converter's stream (Stream.h) to the output, a block at a
// time, and the output is saved as AtomicFile saves. Indexed sources are
// written as 8 bits with their own colour table, 16 and 32-bit sources as 24
// bits (alpha dropped); the grey form is 8 bits with the grey palette, each
// pixel the floor of the mean (b + g + r) / 3 of its colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BmpKinds.h"
#include "Stream.h"

class InputFile;

// What the converter learns of such a file before it writes anything: the
// fault its RLE stream holds, or how many rows the file holds whole.
struct KindCheck {
    std::optional<SourceFault> fault;
    std::uint64_t rowsHeld = 0;
};
KindCheck CheckKindRows(const InputFile& input, const KindLayout& layout);

// The result of a conversion, and whether an alpha channel was dropped that
// held something other than opaque.
struct KindConvertResult {
    ConvertResult result;
    std::optional<SourceFault> fault;  // the file changed under the converter and its stream went bad
    bool alphaDropped = false;
};

// Writes `outputPath` (used as it stands) from the decoded rows, the rows the
// file lacks as index 0 or black. The caller has checked the rows first.
KindConvertResult ConvertKind(const InputFile& input, const KindLayout& layout, const std::string& outputPath,
                              bool gray, StreamBlocks& blocks);
