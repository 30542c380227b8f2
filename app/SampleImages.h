// The sample images <root>/image/0.bmp, 1.bmp, ... that the Random command
// picks from: both bit counts, sizes equal to, smaller than and larger than
// the visible part of the drawing area, odd widths and a picture taller than
// wide. Everything that counts or names the samples takes it from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct SampleImage {
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitCount;
};

inline constexpr auto kSampleImages = std::to_array<SampleImage>({
    {1305, 819, 24},  // 0: exactly the drawing area, no scroll bars
    {640, 480, 8},    // 1: smaller
    {2000, 1500, 24}, // 2: larger in both directions
    {333, 257, 8},    // 3: odd width, rows not a multiple of 4 bytes
    {401, 300, 24},   // 4: odd width at 24 bits
    {480, 900, 8},    // 5: taller than wide
    {1600, 1200, 24}, // 6: the store's initial size
    {1305, 819, 8},   // 7: exactly the drawing area, grey
});

// The file name of sample n: its number and ".bmp".
inline std::string SampleFileName(std::size_t n) {
    return std::to_string(n) + ".bmp";
}
