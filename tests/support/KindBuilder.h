// Hand-made BMP files of the kinds only the converter reads: colour tables of
// 1 to 8 bits, RLE streams, 16 and 32-bit pixels with masks, every info
// header form. The caller gives the pixels in the file's own terms (indices,
// pixel values, an RLE stream), so that a test states its expected colours
// independently of the decoders.
#pragma once

#include <cstdint>
#include <vector>

#include "TestSupport.h"

struct KindShape {
    int width = 4;
    int height = 2;  // negative: top-down
    int bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;         // 12, 16..64 (OS/2 2.x), 40, 52, 56, 108, 124
    std::vector<std::uint32_t> masks{};  // after a 40-byte header, or inside a longer one
    std::vector<std::uint32_t> table{};  // colour entries 0x00RRGGBB
    std::uint32_t clrUsed = 0;
    Bytes data{};                        // the rows or the RLE stream, as stored
    std::int64_t offBits = -1;           // -1: where the data really starts
};

Bytes BuildKindBmp(const KindShape& shape);

// Packs rows of indices (one vector per row, in file order) at 1, 2, 4 or 8
// bits, the leftmost pixel in the high bits, each row padded to 4 bytes.
Bytes PackIndexRows(const std::vector<std::vector<int>>& rows, int bits);

// Packs rows of 16 or 32-bit pixel values, little-endian, padded to 4 bytes.
Bytes PackPixelRows(const std::vector<std::vector<std::uint32_t>>& rows, int bits);

// How EncodeRle encodes.
struct RleOptions {
    bool rle4 = false;
    // Runs of at least this many index-0 pixels inside a row are skipped
    // with a delta (0: never; some readers misread deltas).
    int deltaFrom = 0;
    // The longest absolute run, 3 to 255.
    int maxLiteral = 255;
};

// The one RLE encoder of the tests, the benchmarks and the corpus: rows of
// indices (file order, bottom row first) as RLE8 or RLE4 data of encoded
// runs where indices repeat (alternate, for RLE4) and absolute runs
// elsewhere (of even length for RLE4, which every reader takes), each row
// closed by end of line, then end of bitmap.
Bytes EncodeRle(const std::vector<std::vector<int>>& rows, const RleOptions& options);
