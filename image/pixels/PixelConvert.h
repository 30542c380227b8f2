// Splits packed 24-bit pixels (blue, green, red) into a grey image, the plain
// mean (b + g + r) / 3 rounded down, and the three colour planes. On x86-64
// processors with SSSE3 16 pixels are split at a time, and the grey image
// alone is taken 32 pixels at a time with AVX2; the kernel is picked once at
// run time (CpuFeatures.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/CpuFeatures.h"

// The kernels of the split and of the grey image alone (see CpuFeatures.h
// for the pattern). Every kernel gives the same bytes.
inline constexpr Kernel kSplitKernels[] = {Kernel::Portable, Kernel::Ssse3};
inline constexpr Kernel kGrayKernels[] = {Kernel::Portable, Kernel::Ssse3, Kernel::Avx2};
inline constexpr Kernel kSwapKernels[] = {Kernel::Portable, Kernel::Ssse3};

void SplitBgr(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray, std::uint8_t* red,
              std::uint8_t* green, std::uint8_t* blue);

// The grey image alone: gray[p] = (b + g + r) / 3 rounded down, the same
// mean as SplitBgr's.
void BgrToGray(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray);

// The pixels in the other order, red first: the PNG writer's rows. With
// SSSE3 five pixels are turned by one shuffle.
void BgrToRgb(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb);

// As SplitBgr and BgrToGray with one of their kernels (one that is not
// available, or not a kernel of the function, falls back to the plain
// function's). Lets the tests and the benchmarks reach every kernel on one
// machine.
void SplitBgrWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray,
                  std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue);
void BgrToGrayWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray);
void BgrToRgbWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb);
