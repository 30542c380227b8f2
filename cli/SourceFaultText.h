// The converter's words for why a file of one of the decoders' kinds is
// refused: one line after "dibconv: FILE: ".
#pragma once

#include <string>

#include "BmpKinds.h"

inline std::string SourceFaultText(SourceFault fault, int bitCount) {
    switch (fault) {
        case SourceFault::NotBmp:
            return "not a BMP file, or its headers are cut short";
        case SourceFault::BitCount:
            return "a bit count of " + std::to_string(bitCount) + " (BMP files have 1, 2, 4, 8, 16, 24 or 32)";
        case SourceFault::Bits64:
            return "64-bit BMP files are not supported";
        case SourceFault::Jpeg:
            return "the file holds a JPEG image (BI_JPEG), which is not supported";
        case SourceFault::Png:
            return "the file holds a PNG image (BI_PNG), which is not supported";
        case SourceFault::Compression:
            return "a compression that does not fit the bit count, or an unknown one";
        case SourceFault::TopDownCompressed:
            return "RLE rows stored top-down, which the format does not allow";
        case SourceFault::Masks:
            return "colour masks that overlap, are not contiguous or lie outside the pixel";
        case SourceFault::TooLarge:
            return "the image is too large to convert";
        case SourceFault::RleBadCode:
            return "bad RLE code: an absolute run longer than the rest of its row";
        case SourceFault::RlePastImage:
            return "the RLE data runs past the image";
    }
    return "not a BMP file";
}

// Said once for a file whose alpha channel was dropped while it held
// something other than opaque.
inline constexpr const char* kTextAlphaDropped = "alpha channel dropped (it held pixels that are not opaque)";
