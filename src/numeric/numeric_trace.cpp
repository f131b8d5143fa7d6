#include "numeric/numeric_trace.h"

#include <atomic>

namespace orb {

namespace {

// Atomic only so that a setter racing with a worker thread's read is not undefined behaviour;
// no ordering with other data is implied.
std::atomic<int> traceLevel{0};

}  // namespace

int optimizerTraceLevel() {
    return traceLevel.load(std::memory_order_relaxed);
}

void setOptimizerTraceLevel(int level) {
    traceLevel.store(level, std::memory_order_relaxed);
}

}  // namespace orb
