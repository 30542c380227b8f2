// The one place the image core asks the processor what it can do. The SIMD
// kernels (PixelSum, PixelConvert) are compiled for their instruction set
// with a target attribute and picked once at run time from these answers, so
// one binary runs on every x86-64 and a portable loop serves elsewhere.
//
// Every vector operation follows the same pattern: its header lists the
// kernels it has (a constant array of Kernel, portable first), its plain
// function runs the widest of them this processor runs, and its ...With
// function runs the one asked for. Tests and benchmarks walk the list and
// skip what KernelAvailable refuses, so every kernel is checked and timed on
// a machine that has it.
#pragma once

#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Kernels written with x86 intrinsics are built.
#define DIBVIEW_X86_KERNELS 1
#endif

// The instruction sets a kernel can be written for, narrowest first.
enum class Kernel { Portable, Sse2, Ssse3, Avx2 };
inline constexpr Kernel kAllKernels[] = {Kernel::Portable, Kernel::Sse2, Kernel::Ssse3, Kernel::Avx2};

// True when this processor runs instructions of `kernel` and kernels for it
// are built; always true for Portable. Cheap: the answers are read once.
bool KernelAvailable(Kernel kernel);

// The widest available kernel of `kernels` (which lists Portable); Portable
// when none other is.
Kernel WidestAvailable(std::span<const Kernel> kernels);

// `kernel` when it is available and one of `kernels`, else
// WidestAvailable(kernels): what an operation's ...With function runs.
Kernel KernelOrWidest(Kernel kernel, std::span<const Kernel> kernels);

// A lower-case name for benchmark and test labels: "portable", "sse2", ...
const char* KernelName(Kernel kernel);
