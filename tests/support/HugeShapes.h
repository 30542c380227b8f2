// Small BMP files that declare very large images: a file of a kilobyte or
// two whose header asks for up to 2147483647 pixels and that holds only a
// few bytes of pixel data. Shared by the tests and the benchmarks, with the
// pixel sum such a file gives.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

struct HugeShape {
    const char* name;  // for test and benchmark names
    std::int32_t width;
    std::int32_t height;
    int bitCount;
    int loads = 1;  // how many times the file is loaded into one store
};

inline constexpr std::array<HugeShape, 7> kHugeShapes{{
    {"1x2147483647_8bit", 1, 2147483647, 8},
    {"2147483647x1_8bit", 2147483647, 1, 8},
    {"715827882x1_24bit", 715827882, 1, 24},
    {"1x715827882_24bit", 1, 715827882, 24},
    {"1x2000000000_8bit", 1, 2000000000, 8},
    {"20000000x1_8bit", 20000000, 1, 8},
    // The second load keeps the buffers and must not clear all of them.
    {"715827882x1_24bit_twice", 715827882, 1, 24, 2},
}};

// Bytes of pixel data the files hold: 1, 2, ... 16 from the first row on.
inline constexpr int kHugeShapeDataBytes = 16;

// The file: file header, 40-byte info header, a 256-entry palette for 8 bits,
// then kHugeShapeDataBytes bytes of the padded rows. Everything past them is
// missing, so the image's other pixels are 0.
inline std::vector<std::uint8_t> HugeShapeFile(const HugeShape& shape) {
    std::vector<std::uint8_t> file;
    const auto put16 = [&file](std::uint32_t v) {
        for (int i = 0; i < 2; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto put32 = [&file](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t paletteBytes = shape.bitCount == 8 ? 1024 : 0;
    const std::uint32_t offBits = 14 + 40 + paletteBytes;
    const std::uint64_t stride = ((std::uint64_t(shape.width) * shape.bitCount + 31) / 32) * 4;
    const std::uint64_t rowsBytes = stride * static_cast<std::uint64_t>(shape.height);
    put16(0x4D42);  // "BM"
    put32(static_cast<std::uint32_t>(std::min<std::uint64_t>(offBits + rowsBytes, 0xFFFFFFFFu)));
    put32(0);
    put32(offBits);
    put32(40);
    put32(static_cast<std::uint32_t>(shape.width));
    put32(static_cast<std::uint32_t>(shape.height));
    put16(1);
    put16(static_cast<std::uint32_t>(shape.bitCount));
    put32(0);  // BI_RGB
    put32(static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsBytes, 0xFFFFFFFFu)));
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (std::uint32_t i = 0; i < paletteBytes / 4; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        file.insert(file.end(), {level, level, level, 0});
    }
    for (int i = 1; i <= kHugeShapeDataBytes; ++i) file.push_back(static_cast<std::uint8_t>(i));
    return file;
}

// The pixel sum of the loaded image: the data bytes that are pixels, not
// the padding at the end of a row.
inline std::int32_t HugeShapePixelSum(const HugeShape& shape) {
    const std::uint64_t stride = ((std::uint64_t(shape.width) * shape.bitCount + 31) / 32) * 4;
    const std::uint64_t rowBytes = std::uint64_t(shape.width) * (shape.bitCount / 8);
    std::int64_t sum = 0;
    for (int i = 0; i < kHugeShapeDataBytes; ++i) {
        if (static_cast<std::uint64_t>(i) % stride < rowBytes) sum += i + 1;
    }
    return static_cast<std::int32_t>(sum);
}

inline void WriteHugeShapeFile(const std::string& path, const HugeShape& shape) {
    WriteFileBytes(path, HugeShapeFile(shape));
}
