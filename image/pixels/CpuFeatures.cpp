/*
 * Turns the processor's feature flags into a yes or no for each Kernel, and picks from a list of
 * kernels by that answer. Detect runs once, at the first KernelAvailable call; WidestAvailable and
 * KernelOrWidest both ask through that function, so they agree on what can run.
 */
#include "pixels/CpuFeatures.h"

#include <algorithm>

namespace {

struct Features {
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;
};

// Where no x86 kernels are built the flags keep their false defaults, which leaves Portable as the
// one available kernel.
Features Detect() {
    Features f;
#ifdef DIBVIEW_X86_KERNELS
    __builtin_cpu_init();
    f.sse2 = true;  // part of every x86-64
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.avx2 = __builtin_cpu_supports("avx2");
#endif
    return f;
}

}  // namespace

bool KernelAvailable(Kernel kernel) {
    static const Features features = Detect();
    switch (kernel) {
        case Kernel::Portable:
            return true;
        case Kernel::Sse2:
            return features.sse2;
        case Kernel::Ssse3:
            return features.ssse3;
        case Kernel::Avx2:
            return features.avx2;
    }
    return false;
}

Kernel WidestAvailable(std::span<const Kernel> kernels) {
    Kernel widest = Kernel::Portable;
    for (const Kernel kernel : kernels) {
        // Compares enumerator values, so the order of Kernel decides what is wider and the order
        // of the list does not matter.
        if (kernel > widest && KernelAvailable(kernel)) widest = kernel;
    }
    return widest;
}

Kernel KernelOrWidest(Kernel kernel, std::span<const Kernel> kernels) {
    // Being available is not enough: Avx2 asked of a list holding Portable and Ssse3 ends in
    // WidestAvailable even on a processor with AVX2.
    const bool listed = std::ranges::find(kernels, kernel) != kernels.end();
    return listed && KernelAvailable(kernel) ? kernel : WidestAvailable(kernels);
}

const char* KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable:
            return "portable";
        case Kernel::Sse2:
            return "sse2";
        case Kernel::Ssse3:
            return "ssse3";
        case Kernel::Avx2:
            return "avx2";
    }
    return "unknown";
}
