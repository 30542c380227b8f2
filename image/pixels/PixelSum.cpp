#include "pixels/PixelSum.h"

#include "pixels/CpuFeatures.h"

#ifdef DIBVIEW_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// Adds bytes into a 32-bit accumulator in blocks small enough that it cannot
// overflow (255 * 2^16 < 2^32); compilers vectorise the inner loop on any
// target.
std::uint64_t SumPortable(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::uint64_t total = 0;
    while (size > 0) {
        const std::size_t n = size < kBlock ? size : kBlock;
        std::uint32_t block = 0;
        for (std::size_t i = 0; i < n; ++i) block += data[i];
        total += block;
        data += n;
        size -= n;
    }
    return total;
}

#ifdef DIBVIEW_X86_KERNELS

// psadbw against zero adds each group of 8 bytes into a 64-bit lane. Four
// independent accumulators keep several loads in flight, and a software
// prefetch a little ahead keeps the memory busy: the sum of a large buffer is
// bound by memory, not by arithmetic. (Prefetching past the end is harmless.)
constexpr std::uintptr_t kPrefetchAhead = 1024;

// The address is formed as an integer, as it may lie past the buffer.
inline void PrefetchAhead(const std::uint8_t* p, std::uintptr_t extra = 0) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead + extra),
                 _MM_HINT_T0);
}

std::uint64_t SumSse2(const std::uint8_t* data, std::size_t size) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    while (end - p >= 64) {
        PrefetchAhead(p);
        const auto* v = reinterpret_cast<const __m128i*>(p);
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(v + 0), zero));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(_mm_loadu_si128(v + 1), zero));
        acc2 = _mm_add_epi64(acc2, _mm_sad_epu8(_mm_loadu_si128(v + 2), zero));
        acc3 = _mm_add_epi64(acc3, _mm_sad_epu8(_mm_loadu_si128(v + 3), zero));
        p += 64;
    }
    while (end - p >= 16) {
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        p += 16;
    }
    const __m128i acc = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return lanes[0] + lanes[1] + SumPortable(p, static_cast<std::size_t>(end - p));
}

__attribute__((target("avx2"))) std::uint64_t SumAvx2(const std::uint8_t* data, std::size_t size) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    while (end - p >= 128) {
        PrefetchAhead(p);
        PrefetchAhead(p, 64);
        const auto* v = reinterpret_cast<const __m256i*>(p);
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(_mm256_loadu_si256(v + 0), zero));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(_mm256_loadu_si256(v + 1), zero));
        acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(_mm256_loadu_si256(v + 2), zero));
        acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(_mm256_loadu_si256(v + 3), zero));
        p += 128;
    }
    while (end - p >= 32) {
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
        p += 32;
    }
    const __m256i acc = _mm256_add_epi64(_mm256_add_epi64(acc0, acc1), _mm256_add_epi64(acc2, acc3));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + SumSse2(p, static_cast<std::size_t>(end - p));
}

#endif  // DIBVIEW_X86_KERNELS

using SumFunction = std::uint64_t (*)(const std::uint8_t*, std::size_t);

// The sum's code for `kernel`, which must be available; Portable for a kernel
// the sum does not have.
SumFunction KernelFunction(Kernel kernel) {
    switch (kernel) {
#ifdef DIBVIEW_X86_KERNELS
        case Kernel::Sse2:
            return SumSse2;
        case Kernel::Avx2:
            return SumAvx2;
#endif
        default:
            return SumPortable;
    }
}

}  // namespace

std::uint64_t SumBytes(const std::uint8_t* data, std::size_t size) {
    static const SumFunction sum = KernelFunction(WidestAvailable(kSumKernels));
    if (size == 0) return 0;
    return sum(data, size);
}

std::uint64_t SumBytesWith(Kernel kernel, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    return KernelFunction(KernelOrWidest(kernel, kSumKernels))(data, size);
}
