// A reader of plain BMP files written for the tests, independent of the
// program's parser and row reader: uncompressed 8 and 24-bit rows after a
// Windows info header of 40 bytes or more, bottom-up or top-down, padded to
// 4 bytes. The converter's outputs are checked with it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "TestSupport.h"

struct PlainPixels {
    int width = 0;
    int height = 0;  // rows
    int bits = 0;    // 8 or 24
    std::uint32_t clrUsed = 0;
    // The pixels, top row first, packed: indices (8 bits) or blue, green,
    // red (24 bits).
    Bytes pixels;
    // The colour table, 0x00RRGGBB.
    std::vector<std::uint32_t> table;

    // Every pixel's colour, 0x00RRGGBB, top row first; an index past the
    // table is black.
    std::vector<std::uint32_t> Colors() const;
};

// Nothing when `file` is not such a file or is cut short.
std::optional<PlainPixels> ReadPlainBmp(const Bytes& file);
