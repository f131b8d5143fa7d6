/*
 * Checks CPU feature detection in two ways. A table of made-up register values goes through the
 * pure decoding function, which covers processors that the test machine doesn't have. The mask of
 * the real processor is then compared with what the compiler's runtime reports, bit by bit.
 */
#include "foundation/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orb {
namespace cpu_features_test {

// The bit positions are spelled out again because the decoder's own constants sit in an unnamed
// namespace and can't be reached from here.
constexpr std::uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr std::uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20;
constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kAllEcx = kSse3 | kSsse3 | kSse41 | kSse42 | kOsxsave | kAvx;
constexpr std::uint64_t kXcrSseAvx = 0x6;

TEST(CpuFeatures, DecodesProcessorIdentificationRegisters) {
    struct Case {
        const char* what;
        std::uint32_t maxLeaf, ecx, edx;
        std::uint64_t xcr0;
        int expected;
    };
    // The expected masks combine the kCpu bits. Without SSE2 only MMX and SSE remain, 0x01 + 0x02
    // = 0x03; losing AVX alone turns 0xFF into 0x7F. An xcr0 of 0x2 or 0x4 has just one of the two
    // state bits in 0x6, and AVX needs both.
    const Case kCases[] = {
        {"no standard leaves", 0, kAllEcx, kMmx | kSse | kSse2, kXcrSseAvx, 0},
        {"everything", 13, kAllEcx, kMmx | kSse | kSse2, kXcrSseAvx, 0xFF},
        {"no SSE2 hides ECX features", 13, kAllEcx, kMmx | kSse, kXcrSseAvx, 0x03},
        {"AVX state not enabled by the OS", 13, kAllEcx, kMmx | kSse | kSse2, 0x2, 0x7F},
        {"SSE state not enabled by the OS", 13, kAllEcx, kMmx | kSse | kSse2, 0x4, 0x7F},
        {"AVX without OSXSAVE", 13, kAllEcx & ~kOsxsave, kMmx | kSse | kSse2, kXcrSseAvx, 0x7F},
        {"OSXSAVE without AVX", 13, kAllEcx & ~kAvx, kMmx | kSse | kSse2, kXcrSseAvx, 0x7F},
        {"SSE2 only", 1, 0, kSse2, 0, 0x04},
        {"SSE4.1 and SSSE3", 1, kSse41 | kSsse3, kSse2, 0, 0x04 | 0x10 | 0x20},
        {"MMX only", 1, 0, kMmx, 0, 0x01},
    };
    for (const Case& c : kCases) {
        // The row's description is printed on failure, as the line number is the same for all
        // rows.
        EXPECT_EQ(cpuFeaturesFromRegisters(c.maxLeaf, c.ecx, c.edx, c.xcr0), c.expected) << c.what;
    }
}

TEST(CpuFeatures, AgreesWithTheCompilerRuntimeAndIsCached) {
    const int mask = cpuFeatures();
    EXPECT_GE(mask, 0);
    EXPECT_LE(mask, 0xFF);
    EXPECT_EQ(cpuFeatures(), mask);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both sides are reduced to a bool first: the mask gives the bit's own value, such as 0x80 for
    // AVX, and the builtin promises only a non-zero result.
    EXPECT_EQ((mask & kCpuMmx) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((mask & kCpuSse) != 0, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ((mask & kCpuSse2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((mask & kCpuSse3) != 0, __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ((mask & kCpuSsse3) != 0, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ((mask & kCpuSse41) != 0, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ((mask & kCpuSse42) != 0, __builtin_cpu_supports("sse4.2") != 0);
    // The compiler runtime also checks the operating system's register state for AVX.
    EXPECT_EQ((mask & kCpuAvx) != 0, __builtin_cpu_supports("avx") != 0);
#else
    EXPECT_EQ(mask, 0);
#endif
}

}  // namespace cpu_features_test

}  // namespace orb
