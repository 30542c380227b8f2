// Parsing the headers of a BMP file from its leading bytes: where the rows
// start, how they are laid out, or why the file is refused. Works on bytes in
// memory, so the reader, the picture dialog's preview, the tests and the
// fuzzer all take the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "BmpFormat.h"

// Why a file is refused, in the order the checks are made.
enum class BmpRefusal {
    NotBmp,       // not a BMP file, or its headers or colour table are cut short
    BitCount,     // a bit count other than 8 and 24
    Unsupported,  // compressed rows
    TooLarge,     // a buffer of the image would exceed the store's limit
};

// Where and how the rows of an accepted file are stored.
struct BmpLayout {
    BITMAPINFOHEADER header;  // the file's info header (its first 40 bytes)
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows, >= 0
    bool topDown = false;     // the first row in the file is the top row
    std::uint64_t dataOffset = 0;  // file offset of the first row; may lie at or past the end
    std::uint64_t fileStride = 0;  // bytes from one file row to the next
    // The colour table of an 8-bit file: where it starts, how many entries it
    // holds (each 4 bytes, or 3 after an OS/2 header). 0 entries for 24 bits.
    std::uint64_t tableOffset = 0;
    std::uint32_t tableEntries = 0;
};

// The message shown to the user for a cause of refusal.
const char* RefusalText(BmpRefusal cause);

// Why a file was refused, with the refused bit count for BitCount.
struct BmpRefused {
    BmpRefusal cause = BmpRefusal::NotBmp;
    std::uint16_t bitCount = 0;
};

// The layout of an accepted file, or why it was refused: never both.
using BmpParse = std::variant<BmpLayout, BmpRefused>;

// The same message in English, and why the file was refused, in English.
const char* RefusalEnglish(BmpRefusal cause);
std::string RefusalReason(BmpRefusal cause, std::uint16_t bitCount);

// How many leading bytes of a file the parser may need: the file header and
// the first 40 bytes of the info header. Longer info headers are skipped by
// their size, not read.
constexpr std::size_t kBmpHeadBytes = kFileHeaderBytes + kInfoHeaderBytes;

// `head` holds the first bytes of the file (at least kBmpHeadBytes of them
// when the file has that many); `fileSize` is the size of the whole file.
BmpParse ParseBmpHeaders(std::span<const std::uint8_t> head, std::uint64_t fileSize);
