/*
 * Turns the outcome of a conversion into English, one line per note. ConvertNoteText picks the
 * sentence by the note's cause and fills in the fields that this cause uses. A refused file goes
 * on to FaultText, and failures that carry a system error go through WithReason. Nothing here
 * prints or keeps state, so the caller adds the prefix and the line end.
 */
#include "Words.h"

#include <system_error>

#include "files/AtomicFile.h"

namespace {

// `bitCount` matters only for BmpFault::BitCount; the other faults ignore it.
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
    // Reached only by a value that matches no case. The switch has no default label, so a compiler
    // that checks enum switches can point out an enumerator left without words.
    return "not a BMP file";
}

}  // namespace

std::string WithReason(std::string text, int error) {
    // Error 2 (ENOENT) after "cannot open the file" gives "cannot open the file: No such file or
    // directory" on Linux. ConvertStandardInput clears errno before it opens, so a failure that
    // sets none arrives as 0 and adds no reason.
    if (error != 0) text += ": " + std::generic_category().message(error);
    return text;
}

// `output` goes into the text as it stands, so the caller must have escaped control characters
// already.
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
            // Here `count` and `of` are bytes; for RowsMissing they are rows. The limit is fixed
            // wording and does not follow a change to the check: for a file of 1 MiB it means 64 +
            // 256 = 320 MiB.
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
        case ConvertCause::EmptyForPng:
            return "cannot write " + output + ": the image has no rows or no columns, which PNG cannot hold";
    }
    // A cause without a case gives an empty text, not an error.
    return {};
}
