// Splits packed 24-bit pixels (blue, green, red) into a grey image, the plain
// mean (b + g + r) / 3 rounded down, and the three colour planes. On x86-64
// processors with SSSE3 (CpuFeatures.h) 16 pixels are split at a time.
#pragma once

#include <cstddef>
#include <cstdint>

void SplitBgr(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray, std::uint8_t* red,
              std::uint8_t* green, std::uint8_t* blue);

// The grey image alone: gray[p] = (b + g + r) / 3 rounded down, the same
// mean as SplitBgr's.
void BgrToGray(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray);
