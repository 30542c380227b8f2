// The one place the image core asks the processor what it can do. The SIMD
// kernels (PixelSum, PixelConvert) are compiled for their instruction set
// with a target attribute and picked once at run time from these answers, so
// one binary runs on every x86-64 and a portable loop serves elsewhere.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Kernels written with x86 intrinsics are built.
#define DIBVIEW_X86_KERNELS 1
#endif

enum class CpuFeature { Sse2, Ssse3, Avx2 };

// True when this processor runs instructions of `feature` and the kernels
// for it are built. Cheap: the answers are read once.
bool CpuHas(CpuFeature feature);
