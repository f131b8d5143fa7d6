#pragma once

// Run-time detection of the x86 vector instruction sets.
//
// Threads: the mask is computed once and cached atomically; callable from any thread. Fails: never
// (0 where nothing can be detected).

#include <cstdint>

namespace orb {

// Run-time detection of the x86 vector instruction sets, so that callers can choose between a
// plain and a vector version of their inner loops. Every caller keeps a plain path for a zero bit.

// Bits of the feature mask.
inline constexpr int kCpuMmx = 0x01;
inline constexpr int kCpuSse = 0x02;
inline constexpr int kCpuSse2 = 0x04;
inline constexpr int kCpuSse3 = 0x08;
inline constexpr int kCpuSsse3 = 0x10;
inline constexpr int kCpuSse41 = 0x20;
inline constexpr int kCpuSse42 = 0x40;
// AVX instructions present and the AVX register state enabled by the operating system.
inline constexpr int kCpuAvx = 0x80;

// The feature mask of this processor (0 to 255, bits above). Computed from CPUID (and XGETBV for
// AVX) at the first call and cached for the process; later calls cost one load. Callable from any
// thread at any time; never fails. Returns 0 on a processor without CPUID leaf 1 and on non-x86
// builds.
int cpuFeatures();

// The mask that cpuFeatures derives from raw processor identification: the highest standard
// CPUID leaf, ECX and EDX of leaf 1, and XCR0 (read only when ECX reports OSXSAVE and AVX; pass
// 0 when unknown). The bits from SSE3 upward are set only when SSE2 is present. Exposed so that
// every processor configuration can be checked without that processor.
int cpuFeaturesFromRegisters(std::uint32_t maxStandardLeaf, std::uint32_t leaf1Ecx,
                             std::uint32_t leaf1Edx, std::uint64_t xcr0);

}  // namespace orb
