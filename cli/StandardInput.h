// A BMP file read from standard input. A regular file is read as any file.
// A pipe is read in one pass: a file whose rows the row reader takes in file
// order (8 or 24 bits, uncompressed, bottom-up) and whose header says it
// holds them all is converted as its rows arrive; any other file (top-down
// rows, a kind the decoders read in two passes, a file that may end early)
// is first copied into an unnamed temporary file, then read from there, so
// that every file converts exactly as it would from a file.
#pragma once

#include <string>

#include "convert/Convert.h"

// Converts standard input into `outputPath` (used as it stands), as
// ConvertFile converts a named file.
ConvertOutcome ConvertStandardInput(const std::string& outputPath, const ConvertOptions& options,
                                    StreamBlocks& blocks);
