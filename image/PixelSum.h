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

// The ways the sum can be computed. Every kernel gives the same result.
enum class SumKernel { Portable, Sse2, Avx2 };

// True when `kernel` can run on this processor.
bool SumKernelAvailable(SumKernel kernel);

// The kernel that SumBytes uses on this processor.
SumKernel ActiveSumKernel();

// Sum of the `size` bytes at `data` (null allowed when `size` is 0), in 64
// bits: no buffer that fits in memory can overflow it.
std::uint64_t SumBytes(const std::uint8_t* data, std::size_t size);

inline std::uint64_t SumBytes(std::span<const std::uint8_t> bytes) {
    return SumBytes(bytes.data(), bytes.size());
}

// As SumBytes with an explicit kernel (an unavailable one falls back to the
// active kernel). Lets the tests and the benchmarks reach every kernel on one
// machine.
std::uint64_t SumBytesWith(SumKernel kernel, const std::uint8_t* data, std::size_t size);

// A 64-bit sum reduced modulo 2^32 and read as a signed 32-bit value
// (two's complement), without any signed overflow on the way.
constexpr std::int32_t WrapToInt32(std::uint64_t sum) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}
