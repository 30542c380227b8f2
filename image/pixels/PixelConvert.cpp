/*
 * Converts packed three-byte pixels (blue, green, red) into grey bytes, separate channel planes or
 * red-first pixels. A plain entry point chooses its kernel on the first call and keeps the
 * function pointer, while a ...With entry point resolves the requested kernel on every call. The
 * vector kernels work through whole blocks and hand the remaining pixels to the scalar loop of the
 * same operation, so the pixel count need not be a multiple of the block size. Scalar and vector
 * means share kThirdMul, which keeps their grey bytes identical.
 */
#include "pixels/PixelConvert.h"

#include "pixels/CpuFeatures.h"

#ifdef DIBVIEW_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// floor(s / 3) for s <= 765 as (s * 21846) >> 16: the error term stays below
// 1/100, less than the 1/3 gap to the next integer, so no division is needed.
constexpr std::uint32_t kThirdMul = 21846;

// Serves both as the portable kernel and as the tail of SplitSsse3, so its rounding must stay
// equal to that of Mean16.
void SplitScalar(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray,
                 std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
    for (std::size_t p = 0; p < pixels; ++p, bgr += 3) {
        // Widened to 32 bits because the product needs them: the largest, 765 * 21846 = 16712190,
        // is far beyond 16 bits.
        const std::uint32_t b = bgr[0], g = bgr[1], r = bgr[2];
        // For bytes 10, 20 and 31 the sum is 61, 61 * 21846 = 1332606, and the shift leaves 20,
        // the floor of 20.33.
        gray[p] = static_cast<std::uint8_t>(((b + g + r) * kThirdMul) >> 16);
        red[p] = static_cast<std::uint8_t>(r);
        green[p] = static_cast<std::uint8_t>(g);
        blue[p] = static_cast<std::uint8_t>(b);
    }
}

// The same mean as in SplitScalar without the planes; it also finishes the rows of GraySsse3 and
// GrayAvx2.
void GrayScalar(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray) {
    for (std::size_t p = 0; p < pixels; ++p, bgr += 3) {
        const std::uint32_t sum = std::uint32_t{bgr[0]} + bgr[1] + bgr[2];
        gray[p] = static_cast<std::uint8_t>((sum * kThirdMul) >> 16);
    }
}

void SwapScalar(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb) {
    for (std::size_t p = 0; p < pixels; ++p, bgr += 3, rgb += 3) {
        // This write comes before bgr[0] is read, so the two rows must not be the same memory: the
        // blue value would be lost.
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

#ifdef DIBVIEW_X86_KERNELS
// Five pixels (15 bytes) of each 16-byte load turned by one shuffle; the
// 16th byte stored is the next step's first, written again by it. Loads and
// stores stay inside the rows: the last pixels go the plain way.
__attribute__((target("ssse3"))) void SwapSsse3(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb) {
    // Each group of three indices is reversed, which exchanges blue and red and leaves green in
    // place. Index 15 passes the first byte of the sixth pixel through unchanged, and that byte is
    // not yet right for the output.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t p = 0;
    // Six pixels are 18 bytes, enough for the 16-byte access; with only five left (15 bytes) it
    // would run one byte past the row. The step is still five pixels, so with 11 pixels the loop
    // runs at p = 0 and p = 5 and stops at 10.
    for (; p + 6 <= pixels; p += 5) {  // 16 bytes from pixel p lie within the row
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * p), _mm_shuffle_epi8(v, order));
    }
    // At least one pixel is left whenever the loop has run, so this call also overwrites the
    // provisional 16th byte of the last store.
    SwapScalar(bgr + 3 * p, pixels - p, rgb + 3 * p);
}

// Sixteen 24-bit pixels as three vectors of one channel each: three shuffles
// de-interleave each channel from the three 16-byte loads.
struct Channels16 {
    __m128i b, g, r;
};

// One channel's bytes from three loads, each shuffled by its mask.
__attribute__((target("ssse3"))) inline __m128i Pick3(__m128i v0, __m128i v1, __m128i v2, __m128i m0, __m128i m1,
                                                      __m128i m2) {
    // A mask index of -1 has its high bit set, which makes the shuffle write zero there. The three
    // masks of a channel fill disjoint positions, so OR merges the pieces without mixing them.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m0), _mm_shuffle_epi8(v1, m1)), _mm_shuffle_epi8(v2, m2));
}

// Reads exactly 48 bytes, so the caller must have 16 whole pixels left at bgr.
__attribute__((target("ssse3"))) inline Channels16 Deinterleave16(const std::uint8_t* bgr) {
    // Blue sits at byte 3 * i of pixel i. The first load holds it for pixels 0 to 5, the second
    // for 6 to 10 and the third for 11 to 15; pixel 6, for example, has it at byte 18, which is
    // index 2 of the second load.
    const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    // Green is one byte further on, so the split moves: pixels 0 to 4, 5 to 10 and 11 to 15. Pixel
    // 5 has its green at byte 16, index 0 of the second load.
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    // Red at byte 3 * i + 2 splits into pixels 0 to 4, 5 to 9 and 10 to 15. Pixel 10 has its red
    // at byte 32, index 0 of the third load.
    const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    // The order of the initialisers must follow the member order b, g, r of Channels16.
    return {Pick3(v0, v1, v2, b0, b1, b2), Pick3(v0, v1, v2, g0, g1, g2), Pick3(v0, v1, v2, r0, r1, r2)};
}

// The floor means of sixteen pixels, taken in 16-bit lanes with a high multiply.
__attribute__((target("ssse3"))) inline __m128i Mean16(const Channels16& c) {
    const __m128i zero = _mm_setzero_si128();
    // 21846 is below 32768, so the cast to short keeps its value.
    const __m128i third = _mm_set1_epi16(static_cast<short>(kThirdMul));
    // Interleaving with zero widens the bytes to 16-bit lanes, where a sum of at most 765 cannot
    // overflow.
    const __m128i sumLo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(c.b, zero), _mm_unpacklo_epi8(c.g, zero)),
                                        _mm_unpacklo_epi8(c.r, zero));
    const __m128i sumHi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(c.b, zero), _mm_unpackhi_epi8(c.g, zero)),
                                        _mm_unpackhi_epi8(c.r, zero));
    // The unsigned high multiply keeps the upper 16 bits of each product, the same as the scalar
    // shift by 16. The means are at most 255, so the pack never saturates, and low before high
    // restores pixel order.
    return _mm_packus_epi16(_mm_mulhi_epu16(sumLo, third), _mm_mulhi_epu16(sumHi, third));
}

// 16 pixels at a time.
__attribute__((target("ssse3"))) void SplitSsse3(const std::uint8_t* bgr, std::size_t pixels,
                                                 std::uint8_t* gray, std::uint8_t* red,
                                                 std::uint8_t* green, std::uint8_t* blue) {
    std::size_t p = 0;
    // bgr advances with the loop while the output pointers are indexed by p, so the tail call
    // offsets only the outputs.
    for (; p + 16 <= pixels; p += 16, bgr += 48) {
        const Channels16 c = Deinterleave16(bgr);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + p), Mean16(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + p), c.r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + p), c.g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + p), c.b);
    }
    // Handles the last 0 to 15 pixels, or the whole row when it is shorter than 16.
    SplitScalar(bgr, pixels - p, gray + p, red + p, green + p, blue + p);
}

// As SplitSsse3, keeping only the grey bytes.
__attribute__((target("ssse3"))) void GraySsse3(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray) {
    std::size_t p = 0;
    for (; p + 16 <= pixels; p += 16, bgr += 48) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + p), Mean16(Deinterleave16(bgr)));
    }
    GrayScalar(bgr, pixels - p, gray + p);
}

// 16 bytes at `lo` in the low lane, 16 at `hi` in the high lane.
__attribute__((target("avx2"))) inline __m256i Load2(const std::uint8_t* lo, const std::uint8_t* hi) {
    // The cast leaves the upper lane undefined; the insert then fills it, so no undefined bytes
    // reach the result.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// 32 pixels at a time: each 128-bit lane holds 16 pixels, loaded from two
// places, so that the in-lane shuffles of the 16-pixel kernel serve as they
// are and the lanes come out in pixel order.
__attribute__((target("avx2"))) void GrayAvx2(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray) {
    // Each mask is the one from Deinterleave16 written twice, since the 256-bit byte shuffle
    // indexes within each 128-bit lane separately. A change to one half must be made to the other.
    const __m256i b0 = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i b1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m256i b2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m256i g0 = _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i g1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m256i g2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m256i r0 = _mm256_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i r1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m256i r2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i third = _mm256_set1_epi16(static_cast<short>(kThirdMul));
    std::size_t p = 0;
    for (; p + 32 <= pixels; p += 32, bgr += 96) {
        // The low lanes take bytes 0 to 47 (pixels 0 to 15) and the high lanes bytes 48 to 95
        // (pixels 16 to 31). Loading 32 contiguous bytes instead would put the wrong bytes under
        // the high-lane masks.
        const __m256i v0 = Load2(bgr, bgr + 48);
        const __m256i v1 = Load2(bgr + 16, bgr + 64);
        const __m256i v2 = Load2(bgr + 32, bgr + 80);
        const __m256i b = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, b0), _mm256_shuffle_epi8(v1, b1)),
                                          _mm256_shuffle_epi8(v2, b2));
        const __m256i g = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, g0), _mm256_shuffle_epi8(v1, g1)),
                                          _mm256_shuffle_epi8(v2, g2));
        const __m256i r = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, r0), _mm256_shuffle_epi8(v1, r1)),
                                          _mm256_shuffle_epi8(v2, r2));
        // Unpack and pack both work within lanes, so the pack below undoes the split made here and
        // no permute across lanes is needed.
        const __m256i sumLo = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(g, zero)), _mm256_unpacklo_epi8(r, zero));
        const __m256i sumHi = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(g, zero)), _mm256_unpackhi_epi8(r, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + p),
                            _mm256_packus_epi16(_mm256_mulhi_epu16(sumLo, third), _mm256_mulhi_epu16(sumHi, third)));
    }
    // Up to 31 pixels can remain, and they all take the scalar loop.
    GrayScalar(bgr, pixels - p, gray + p);
}

#endif

using GrayFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);
using SwapFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);
using SplitFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                               std::uint8_t*);

// Each function's code for `kernel`, which must be available; the portable
// loop for a kernel the function does not have.
GrayFunction GrayKernel(Kernel kernel) {
    switch (kernel) {
#ifdef DIBVIEW_X86_KERNELS
        case Kernel::Ssse3:
            return GraySsse3;
        case Kernel::Avx2:
            return GrayAvx2;
#endif
        // Takes Portable and Sse2, and every kernel where the x86 code is not built.
        default:
            return GrayScalar;
    }
}

SwapFunction SwapKernel(Kernel kernel) {
    switch (kernel) {
#ifdef DIBVIEW_X86_KERNELS
        case Kernel::Ssse3:
            return SwapSsse3;
#endif
        // Avx2 would land here too, but the callers choose from kSwapKernels, which does not list
        // it. A new kernel needs both a case here and an entry in that list.
        default:
            return SwapScalar;
    }
}

SplitFunction SplitKernel(Kernel kernel) {
    switch (kernel) {
#ifdef DIBVIEW_X86_KERNELS
        case Kernel::Ssse3:
            return SplitSsse3;
#endif
        default:
            return SplitScalar;
    }
}

}  // namespace

void SplitBgr(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray, std::uint8_t* red,
              std::uint8_t* green, std::uint8_t* blue) {
    // The static is initialised once, even when several threads make the first call together;
    // later calls go straight through the pointer.
    static const SplitFunction split = SplitKernel(WidestAvailable(kSplitKernels));
    split(bgr, pixels, gray, red, green, blue);
}

void BgrToGray(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray) {
    static const GrayFunction convert = GrayKernel(WidestAvailable(kGrayKernels));
    convert(bgr, pixels, gray);
}

void SplitBgrWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray,
                  std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
    // KernelOrWidest comes first because SplitKernel does not check the processor: running SSSE3
    // code without that support would be an illegal instruction.
    SplitKernel(KernelOrWidest(kernel, kSplitKernels))(bgr, pixels, gray, red, green, blue);
}

void BgrToGrayWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* gray) {
    // Nothing is cached here, so consecutive calls may name different kernels.
    GrayKernel(KernelOrWidest(kernel, kGrayKernels))(bgr, pixels, gray);
}

void BgrToRgb(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb) {
    // On a processor with AVX2 this still selects SwapSsse3, the widest kernel in its list.
    static const SwapFunction swap = SwapKernel(WidestAvailable(kSwapKernels));
    swap(bgr, pixels, rgb);
}

void BgrToRgbWith(Kernel kernel, const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* rgb) {
    SwapKernel(KernelOrWidest(kernel, kSwapKernels))(bgr, pixels, rgb);
}
