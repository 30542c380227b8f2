// A small picture of a BMP file read from the file itself: only the pixels
// the thumbnail shows are read, never the whole image. Used by the picture
// dialogs' preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "read/ByteSource.h"

struct BmpThumbnail {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
};

// The picture of the file scaled down to fit side x side, keeping its
// proportions (a picture that fits already keeps its size), each thumbnail
// pixel being the file's pixel nearest to its top-left corner. An 8-bit
// image is grey, its colour table skipped, as the store shows it. Rows the
// file does not hold are black. nullopt when the headers are refused.
std::optional<BmpThumbnail> ReadBmpThumbnail(const ByteSource& bytes, std::int32_t side);
