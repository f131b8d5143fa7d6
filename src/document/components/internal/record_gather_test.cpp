#include "document/components/internal/record_gather.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orb::internal {
namespace record_gather_test {

struct Layout {
    const char* what;
    std::size_t sourceSize;
    std::vector<int> from;  // one entry per built byte; -1: the base byte
};

// `from` for fields of `size` bytes copied from `source` offsets to `to` offsets of a record of
// `built` bytes.
std::vector<int> fields(std::size_t built, const std::vector<std::vector<int>>& copies) {
    std::vector<int> from(built, -1);
    for (const auto& c : copies) {  // {from, to, size}
        for (int b = 0; b < c[2]; ++b) {
            from[static_cast<std::size_t>(c[1] + b)] = c[0] + b;
        }
    }
    return from;
}

// The layouts the tie point members give (projections: x, y, id into x, y, size, id; points:
// x, y, z, id into x, y, z, w, flags, id), sizes at the shuffles' edges, and a copy.
const Layout kLayouts[] = {
    {"projection", 12, fields(16, {{0, 0, 8}, {8, 12, 4}})},
    {"projection with size", 16, fields(16, {{0, 0, 16}})},
    {"point", 16, fields(24, {{0, 0, 12}, {12, 20, 4}})},
    {"point with w", 20, fields(24, {{0, 0, 16}, {16, 20, 4}})},
    {"widest", 16, fields(32, {{0, 16, 16}, {4, 0, 2}})},
    {"bytes in another order", 9, fields(17, {{8, 0, 1}, {0, 5, 8}})},
    {"nothing copied", 3, fields(20, {})},
    {"small", 3, fields(3, {{0, 0, 1}, {2, 2, 1}})},
    {"copy", 12, fields(12, {{0, 0, 12}})},
};

TEST(RecordGather, ShufflesGiveTheByteCopysRecords) {
    std::mt19937 random(3);
    for (const Layout& l : kLayouts) {
        std::vector<unsigned char> base(l.from.size());
        for (unsigned char& b : base) {
            b = static_cast<unsigned char>(random());
        }
        const RecordGather gather(l.from, base, l.sourceSize);
        for (const std::size_t count : {0, 1, 2, 3, 17, 1000}) {
            std::vector<unsigned char> in(count * l.sourceSize + RecordGather::kSourcePadding);
            for (unsigned char& b : in) {
                b = static_cast<unsigned char>(random());
            }
            // The definition, byte by byte.
            std::vector<unsigned char> want(count * l.from.size());
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t j = 0; j < l.from.size(); ++j) {
                    want[i * l.from.size() + j] =
                        l.from[j] < 0 ? base[j] : in[i * l.sourceSize + l.from[j]];
                }
            }
            // One spare byte behind the records shows that nothing past them is written.
            std::vector<unsigned char> fast(want.size() + 1, 0xA5), plain(want.size() + 1, 0x5A);
            gather.run(in.data(), count, fast.data());
            gather.runPlain(in.data(), count, plain.data());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), fast.begin()))
                << l.what << ", " << count << " records, shuffles " << gather.shuffles();
            EXPECT_TRUE(std::equal(want.begin(), want.end(), plain.begin()))
                << l.what << ", " << count << " records";
            EXPECT_EQ(fast.back(), 0xA5) << l.what;
            EXPECT_EQ(plain.back(), 0x5A) << l.what;
        }
        const std::string what = l.what;
        EXPECT_EQ(gather.isCopy(), what == "copy" || what == "projection with size") << what;
    }
}

// The permutations build whole groups (4 projections, 8 points, 2 of the widest records) and
// leave the records after the last group to the shuffles: counts on both sides of a group's
// edge, from and into addresses that are not aligned, must give the definition's bytes, and the
// layouts that fit a group take the permutations wherever the processor has them.
TEST(RecordGather, PermutationsBuildWholeGroupsAndShufflesTheRest) {
    struct Case {
        std::size_t layout;  // into kLayouts
        bool permutes;       // on a processor with AVX-512 VBMI
    };
    const Case cases[] = {{0, true}, {2, true}, {3, false}, {4, true}, {5, false}, {6, false}};
#if defined(__x86_64__)
    const bool vbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
#else
    const bool vbmi = false;
#endif
    std::mt19937 random(11);
    for (const Case& c : cases) {
        const Layout& l = kLayouts[c.layout];
        std::vector<unsigned char> base(l.from.size());
        for (unsigned char& b : base) {
            b = static_cast<unsigned char>(random());
        }
        const RecordGather gather(l.from, base, l.sourceSize);
        EXPECT_EQ(gather.permutes(), vbmi && c.permutes) << l.what;
        for (const std::size_t count : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65}) {
            // One byte in front of the records, so that neither side is aligned.
            std::vector<unsigned char> in(1 + count * l.sourceSize + RecordGather::kSourcePadding);
            for (unsigned char& b : in) {
                b = static_cast<unsigned char>(random());
            }
            std::vector<unsigned char> want(count * l.from.size());
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t j = 0; j < l.from.size(); ++j) {
                    want[i * l.from.size() + j] =
                        l.from[j] < 0 ? base[j] : in[1 + i * l.sourceSize + l.from[j]];
                }
            }
            std::vector<unsigned char> got(1 + want.size() + 1, 0xC3);
            gather.run(in.data() + 1, count, got.data() + 1);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 1))
                << l.what << ", " << count << " records, permutes " << gather.permutes();
            EXPECT_EQ(got.front(), 0xC3) << l.what << ", " << count;
            EXPECT_EQ(got.back(), 0xC3) << l.what << ", " << count;
        }
    }
}

}  // namespace record_gather_test

}  // namespace orb::internal
