#include "image/processing/internal/lanes.h"

namespace orb::internal {

int vectorFeatures() {
    static const int features = [] {
        int f = cpuFeatures();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        // libgcc's answer includes the operating system's saving of the 512-bit register state.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq")) {
            f |= kAvx512;
        }
#endif
        return f;
    }();
    return features;
}

}  // namespace orb::internal
