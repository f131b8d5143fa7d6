#include "image/processing/internal/vector_paths.h"

#include <atomic>

#include "foundation/cpu_features.h"

namespace orb {

namespace {

// Relaxed is enough: the switch is a preference read once per filter call.
std::atomic<bool> g_allowVectorPaths{true};
std::atomic<bool> g_allowAvxPaths{true};

}  // namespace

bool filterVectorPathsEnabled() {
#if defined(__SSE2__)
    return g_allowVectorPaths.load(std::memory_order_relaxed) && (cpuFeatures() & kCpuSse2) != 0;
#else
    return false;
#endif
}

void setFilterVectorPathsEnabled(bool enabled) {
    g_allowVectorPaths.store(enabled, std::memory_order_relaxed);
}

bool filterAvxPathsEnabled() {
    return g_allowAvxPaths.load(std::memory_order_relaxed) && (cpuFeatures() & kCpuAvx) != 0;
}

void setFilterAvxPathsEnabled(bool enabled) {
    g_allowAvxPaths.store(enabled, std::memory_order_relaxed);
}

}  // namespace orb
