/*
 * Probes the processor once and answers queries from the stored flags; without DIBVIEW_X86_KERNELS
 * every flag stays false.
 */
#include "CpuFeatures.h"

namespace {

struct Features {
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;
};

Features Detect() {
    Features f;
#ifdef DIBVIEW_X86_KERNELS
    // Needed when a static constructor asks before the runtime has set up its CPU data.
    __builtin_cpu_init();
    f.sse2 = true;  // part of every x86-64
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.avx2 = __builtin_cpu_supports("avx2");
#endif
    return f;
}

}  // namespace

bool CpuHas(CpuFeature feature) {
    // Initialised by the first call; concurrent callers wait for it.
    static const Features features = Detect();
    switch (feature) {
        case CpuFeature::Sse2:
            return features.sse2;
        case CpuFeature::Ssse3:
            return features.ssse3;
        case CpuFeature::Avx2:
            return features.avx2;
    }
    return false;
}
