// Fast sum of a byte buffer, each byte taken as an unsigned value 0..255.
//
// On x86-64 the sum runs on the widest vector unit the processor offers
// (AVX2 when present, otherwise SSE2, which every x86-64 has), picked once at
// run time (CpuFeatures.h), so one binary runs everywhere. Elsewhere a
// portable loop is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pixels/CpuFeatures.h"

// The kernels of the sum (see CpuFeatures.h for the pattern). Every kernel
// gives the same result.
inline constexpr Kernel kSumKernels[] = {Kernel::Portable, Kernel::Sse2, Kernel::Avx2};

// Sum of the `size` bytes at `data` (null allowed when `size` is 0), in 64
// bits: no buffer that fits in memory can overflow it.
std::uint64_t SumBytes(const std::uint8_t* data, std::size_t size);

inline std::uint64_t SumBytes(std::span<const std::uint8_t> bytes) {
    return SumBytes(bytes.data(), bytes.size());
}

// As SumBytes with one of kSumKernels (one that is not available, or not a
// kernel of the sum, falls back to SumBytes's). Lets the tests and the
// benchmarks reach every kernel on one machine.
std::uint64_t SumBytesWith(Kernel kernel, const std::uint8_t* data, std::size_t size);

// A 64-bit sum reduced modulo 2^32 and read as a signed 32-bit value
// (two's complement), without any signed overflow on the way.
constexpr std::int32_t WrapToInt32(std::uint64_t sum) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}
