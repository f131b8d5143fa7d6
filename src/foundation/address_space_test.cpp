// The test support that caps a child's address space, and the huge pages its children may take:
// the setting reaches a re-executed child and is gone after its scope, and under it the cap still
// stops a child at the same room; a capped child's threads fit whatever the stack limit; the peak
// of what a child mapped.

#include "foundation/testing/address_space.h"
#include "foundation/address_sanitizer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if !ORB_ADDRESS_SANITIZER

namespace orb {
namespace address_space_test {

// What the process's GLIBC_TUNABLES holds now, "<unset>" when nothing.
std::string tunables() {
    const char* value = std::getenv("GLIBC_TUNABLES");
    return value == nullptr ? "<unset>" : value;
}

TEST(HugePageChildren, AddsItsTunableForItsScopeOnly) {
    const std::string before = tunables();
    {
        const testing::HugePageChildren hugePages;
        const std::string inside = tunables();
        EXPECT_NE(inside.find("glibc.malloc.hugetlb=1"), std::string::npos) << inside;
        if (before != "<unset>" && !before.empty()) {
            EXPECT_EQ(inside.rfind(before + ":", 0), 0u) << "the earlier tunables are kept";
        }
    }
    EXPECT_EQ(tunables(), before);
}

// Allocates 128-byte blocks, touching each, until malloc fails; exits 0 when it got at least
// `least` and at most `most` bytes, 4 when its environment does not say `hugePages` as asked.
[[noreturn]] void fillAndExit(bool hugePages, std::uint64_t room, std::uint64_t least,
                              std::uint64_t most) {
    if ((tunables().find("glibc.malloc.hugetlb=1") != std::string::npos) != hugePages) {
        std::_Exit(4);
    }
    if (!testing::capAddressSpace(room)) {
        std::_Exit(3);
    }
    std::uint64_t got = 0;
    while (got <= most) {
        void* block = std::malloc(128);
        if (block == nullptr) {
            break;
        }
        std::memset(block, 1, 128);
        got += 128;
    }
    std::_Exit(got >= least && got <= most ? 0 : 1);
}

// A child of 64 MiB of room gets most of it and no more, with huge pages as without: the cap
// limits address space, which the kind of page leaves alone.
TEST(HugePageChildrenDeathTest, TheCapHoldsTheSameRoom) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t kRoom = std::uint64_t{64} << 20;
    const bool already = tunables().find("glibc.malloc.hugetlb=1") != std::string::npos;
    EXPECT_EXIT(fillAndExit(already, kRoom, kRoom / 2, kRoom), ::testing::ExitedWithCode(0), "");
    const testing::HugePageChildren hugePages;
    EXPECT_EXIT(fillAndExit(true, kRoom, kRoom / 2, kRoom), ::testing::ExitedWithCode(0), "");
}

// A capped child's threads take stacks of 8 MiB even where the process was started with a stack
// limit of 64 MiB, as a runner may be (the parent's default is set so here, in a forked child's
// view): one thread would otherwise spend a room of 32 MiB twice.
TEST(CappedChildDeathTest, ItsThreadsFitWhateverTheStackLimit) {
    GTEST_FLAG_SET(death_test_style, "fast");
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t large;
    ASSERT_EQ(pthread_getattr_default_np(&large), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&large, std::size_t{64} << 20), 0);
    ASSERT_EQ(pthread_setattr_default_np(&large), 0);
    pthread_attr_destroy(&large);
    testing::inCappedChild(std::uint64_t{32} << 20, 60, [] {
        int ran = 0;
        std::thread([&ran] { ran = 1; }).join();
        return ran == 1 ? 0 : 1;
    });
    EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&saved);
}

// Maps `bytes` (touching one byte, so that the mapping is not left out) and unmaps them again.
void mapAndFree(std::size_t bytes) {
    auto* volatile block = static_cast<char*>(std::malloc(bytes));
    if (block != nullptr) {
        block[0] = 1;
    }
    std::free(block);
}

// The peak counts what was mapped at once, gone or not: a forked child starts from what it maps
// (not from its parent's peak), and 256 MiB mapped and freed there raise it by that much.
TEST(PeakMappedBytesDeathTest, CountsFromTheForkAndKeepsWhatWasMappedAtOnce) {
    GTEST_FLAG_SET(death_test_style, "fast");
    constexpr std::size_t kParent = std::size_t{512} << 20;
    constexpr std::size_t kChild = std::size_t{256} << 20;
    mapAndFree(kParent);
    const std::uint64_t parentPeak = testing::peakMappedBytes();
    ASSERT_GE(parentPeak, testing::mappedBytes() + kParent);
    const auto child = [&] {
        const std::uint64_t start = testing::peakMappedBytes();
        if (start == 0 || start >= parentPeak || start > testing::mappedBytes() + (kChild / 4)) {
            std::_Exit(1);
        }
        mapAndFree(kChild);
        const std::uint64_t grown = testing::peakMappedBytes() - start;
        std::_Exit(grown >= kChild && grown < kChild + (kChild / 4) ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace address_space_test
}  // namespace orb

#endif
