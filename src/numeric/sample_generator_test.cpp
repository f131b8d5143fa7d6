#include "numeric/sample_generator.h"

#include "numeric/fundamental_ransac.h"
#include "numeric/ransac_essential.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orb {
namespace sample_generator_test {

TEST(SampleGenerator, IsTheStandardsSixtyFourBitMersenneTwister) {
    // The standard fixes the 10000th value of a default-constructed std::mt19937_64; a sample
    // drawn here is therefore the same on every platform.
    SampleGenerator rng(kDefaultSampleSeed);
    rng.discard(9999);
    EXPECT_EQ(9981545732273789042ull, rng());
}

// High 64 bits of a·b from 32-bit halves: an independent form of the product drawIndex takes.
std::uint64_t highProduct(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t low = a0 * b0, mid1 = a1 * b0, mid2 = a0 * b1, high = a1 * b1;
    const std::uint64_t carry = ((low >> 32) + (mid1 & 0xffffffffu) + (mid2 & 0xffffffffu)) >> 32;
    return high + (mid1 >> 32) + (mid2 >> 32) + carry;
}

TEST(SampleGenerator, IndexIsTheHighPartOfTheProductWithTheCount) {
    struct Case {
        std::uint64_t n;
    };
    const Case kCases[] = {
        {1}, {2}, {7}, {1000003}, {std::uint64_t(1) << 40}, {(std::uint64_t(1) << 63) + 12345}};
    for (const auto& c : kCases) {
        SampleGenerator rng(42), reference(42);
        for (int k = 0; k < 200; ++k) {
            const std::uint64_t v = drawIndex(c.n, rng);
            ASSERT_LT(v, c.n);
            // Redraws happen only when the low part falls below 2^64 mod n, which for these
            // counts is rare; follow the reference through them.
            std::uint64_t x = reference();
            const std::uint64_t threshold = (0 - c.n) % c.n;
            while (x * c.n < threshold) {
                x = reference();
            }
            EXPECT_EQ(highProduct(x, c.n), v) << c.n << " draw " << k;
        }
        EXPECT_EQ(reference, rng) << c.n;  // no value drawn beyond those used
    }
}

#if defined(__GLIBCXX__)
TEST(SampleGenerator, IndexMatchesTheStandardLibrarysUniformDistribution) {
    // libstdc++ draws a uniform index from a 64-bit generator the same way, so samples drawn
    // before the estimators took a SampleGenerator (through uniform_int_distribution) repeat.
    SampleGenerator rng(3), reference(3);
    for (const std::uint64_t n : {5ull, 97ull, 1000003ull}) {
        std::uniform_int_distribution<std::uint64_t> pick(0, n - 1);
        for (int k = 0; k < 100; ++k) {
            EXPECT_EQ(pick(reference), drawIndex(n, rng)) << n;
        }
    }
}
#endif

TEST(SampleGenerator, DistinctSampleTakesTheIndicesInDrawOrder) {
    SampleGenerator rng(42), reference(42);
    std::uint64_t indices[3] = {};
    ASSERT_TRUE(internal::drawDistinct(indices, 3, 10, rng));
    std::vector<std::uint64_t> expected;
    while (expected.size() < 3) {
        const std::uint64_t v = drawIndex(10, reference);
        if (std::find(expected.begin(), expected.end(), v) == expected.end()) {
            expected.push_back(v);
        }
    }
    EXPECT_EQ(expected, std::vector<std::uint64_t>(indices, indices + 3));
    EXPECT_EQ(reference, rng);
}

TEST(SampleGenerator, OverloadWithoutGeneratorStartsFromTheDefaultSeed) {
    std::mt19937 sceneRng(5);
    const auto scene = synthetic::makeScene(sceneRng, 80);
    std::vector<double> p1, p2;
    for (int i = 0; i < 80; ++i) {
        // Every seventh pair spoilt, so that the samples decide which model wins.
        const double spoil = i % 7 == 0 ? 0.05 : 0.0;
        p1.push_back(scene.first[i].x / scene.first[i].z + spoil);
        p1.push_back(scene.first[i].y / scene.first[i].z);
        p2.push_back(scene.second[i].x / scene.second[i].z);
        p2.push_back(scene.second[i].y / scene.second[i].z - spoil);
    }
    std::array<double, 9> withDefault{}, withSeed{};
    std::vector<unsigned char> maskDefault(80), maskSeed(80);
    const std::size_t a = ransacFundamental(withDefault.data(), p1.data(), p2.data(), 80,
                                            maskDefault.data(), 1e-3, 0.99);
    SampleGenerator rng(kDefaultSampleSeed);
    const std::size_t b = ransacFundamental(withSeed.data(), p1.data(), p2.data(), 80,
                                            maskSeed.data(), 1e-3, 0.99, rng);
    ASSERT_GT(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(withDefault, withSeed);
    EXPECT_EQ(maskDefault, maskSeed);
    // A second call without a generator repeats the first exactly.
    std::array<double, 9> again{};
    EXPECT_EQ(a, ransacFundamental(again.data(), p1.data(), p2.data(), 80, nullptr, 1e-3, 0.99));
    EXPECT_EQ(withDefault, again);
}

TEST(SampleGenerator, ConcurrentEstimationsMatchTheSerialOnes) {
    // Each task seeds its own generator from its index: what the other threads draw meanwhile
    // must not change its result (it did when all drew from one process-wide sequence).
    constexpr int kTasks = 16;
    constexpr int n = 150;
    std::mt19937 sceneRng(9);
    auto scene = synthetic::makeScene(sceneRng, n);
    for (int i = 0; i < n / 3; ++i) {
        scene.second[i] = vector3<double>(synthetic::uniform(sceneRng, -0.5, 0.5),
                                          synthetic::uniform(sceneRng, -0.5, 0.5), 1.0);
    }
    auto run = [&](int task, Matrix3x3& E) {
        SampleGenerator rng(1000 + static_cast<std::uint64_t>(task));
        return ransacEssential(E, scene.first.data(), scene.second.data(), n, nullptr, 1e-3, 1e-3,
                               0.99, rng);
    };
    std::vector<Matrix3x3> serial(kTasks), parallel(kTasks);
    std::vector<std::uint64_t> serialCount(kTasks), parallelCount(kTasks);
    for (int t = 0; t < kTasks; ++t) {
        serialCount[t] = run(t, serial[t]);
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < kTasks; ++t) {
        parallelCount[t] = run(t, parallel[t]);
    }
    omp_set_num_threads(threads);
    for (int t = 0; t < kTasks; ++t) {
        EXPECT_GT(serialCount[t], 0u) << t;
        EXPECT_EQ(serialCount[t], parallelCount[t]) << t;
        EXPECT_TRUE(std::equal(serial[t].m, serial[t].m + 9, parallel[t].m)) << t;
    }
}

}  // namespace sample_generator_test

}  // namespace orb
