#include "foundation/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ORB_CPU_X86 1
#endif

namespace orb {

namespace {

// CPUID leaf 1 register bits.
constexpr std::uint32_t kEdxMmx = 1u << 23;
constexpr std::uint32_t kEdxSse = 1u << 25;
constexpr std::uint32_t kEdxSse2 = 1u << 26;
constexpr std::uint32_t kEcxSse3 = 1u << 0;
constexpr std::uint32_t kEcxSsse3 = 1u << 9;
constexpr std::uint32_t kEcxSse41 = 1u << 19;
constexpr std::uint32_t kEcxSse42 = 1u << 20;
constexpr std::uint32_t kEcxOsxsave = 1u << 27;
constexpr std::uint32_t kEcxAvx = 1u << 28;
// XCR0 bits: SSE (XMM) and AVX (upper YMM) register state saved by the operating system.
constexpr std::uint64_t kXcr0SseAvx = (1u << 1) | (1u << 2);

// -1 until the first query. Relaxed is enough: racing first queries store the same value.
std::atomic<int> g_features{-1};

#ifdef ORB_CPU_X86
std::uint64_t readXcr0() {
    std::uint32_t lo = 0, hi = 0;
    // The instruction bytes of XGETBV, so that no -mxsave is needed for the whole file.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

int detect() {
#ifdef ORB_CPU_X86
    const std::uint32_t maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf == 0) {
        return 0;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    const bool osAvx = (c & kEcxOsxsave) && (c & kEcxAvx) && (d & kEdxSse2);
    return cpuFeaturesFromRegisters(maxLeaf, c, d, osAvx ? readXcr0() : 0);
#else
    return 0;
#endif
}

}  // namespace

int cpuFeaturesFromRegisters(std::uint32_t maxStandardLeaf, std::uint32_t leaf1Ecx,
                             std::uint32_t leaf1Edx, std::uint64_t xcr0) {
    if (maxStandardLeaf == 0) {
        return 0;
    }
    int mask = 0;
    if (leaf1Edx & kEdxMmx) {
        mask |= kCpuMmx;
    }
    if (leaf1Edx & kEdxSse) {
        mask |= kCpuSse;
    }
    if (!(leaf1Edx & kEdxSse2)) {
        return mask;
    }
    mask |= kCpuSse2;
    if (leaf1Ecx & kEcxSse3) {
        mask |= kCpuSse3;
    }
    if (leaf1Ecx & kEcxSsse3) {
        mask |= kCpuSsse3;
    }
    if (leaf1Ecx & kEcxSse41) {
        mask |= kCpuSse41;
    }
    if (leaf1Ecx & kEcxSse42) {
        mask |= kCpuSse42;
    }
    if ((leaf1Ecx & kEcxOsxsave) && (leaf1Ecx & kEcxAvx) && (xcr0 & kXcr0SseAvx) == kXcr0SseAvx) {
        mask |= kCpuAvx;
    }
    return mask;
}

int cpuFeatures() {
    int mask = g_features.load(std::memory_order_relaxed);
    if (mask >= 0) {
        return mask;
    }
    mask = detect();
    g_features.store(mask, std::memory_order_relaxed);
    return mask;
}

}  // namespace orb
