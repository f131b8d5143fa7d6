#pragma once

// Checks shared by the tests of the point-set estimators (planar, 3D projective, fundamental):
// refusal of degenerate input with the output left as it was, and the inlier mask of a
// random-sampling run against the ground truth. Header-only, used by tests alone.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orb {

namespace estimator_test {

// Point sets an estimator must refuse. An empty mask stands for no mask (every pair selected).
struct DegenerateCase {
    const char* name;
    std::vector<double> source, target;
    std::vector<unsigned char> mask;
};

// Calls estimate(M, source, target, n, mask) for every case, n the number of points of `dim`
// coordinates in its source array, and expects false with all `entries` doubles of M (filled
// with 7 beforehand) unchanged.
template <class Estimate>
void expectRejectedUntouched(Estimate estimate, int dim, int entries,
                             const std::vector<DegenerateCase>& cases) {
    for (const auto& c : cases) {
        std::vector<double> M(entries, 7.0);
        EXPECT_FALSE(estimate(M.data(), c.source.data(), c.target.data(), c.source.size() / dim,
                              c.mask.empty() ? nullptr : c.mask.data()))
            << c.name;
        for (double v : M) {
            EXPECT_EQ(7.0, v) << c.name;
        }
    }
}

// The mask a random-sampling estimator wrote, against the ground truth: every entry 0 or 1, no
// outlier accepted, count equal to the number of entries marked, and at most maxMissed true
// pairs left out. Call through ASSERT_NO_FATAL_FAILURE: a malformed mask ends the check early.
inline void expectMaskSeparatesOutliers(const std::vector<unsigned char>& mask,
                                        const std::vector<unsigned char>& truth, std::size_t count,
                                        std::size_t maxMissed, unsigned seed) {
    ASSERT_EQ(truth.size(), mask.size());
    std::size_t marked = 0, missed = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        ASSERT_LE(mask[i], 1);
        marked += mask[i];
        EXPECT_FALSE(mask[i] && !truth[i]) << "outlier " << i << " accepted, seed " << seed;
        missed += (truth[i] && !mask[i]) ? 1 : 0;
    }
    EXPECT_EQ(count, marked);
    EXPECT_LE(missed, maxMissed) << "seed " << seed;
}

}  // namespace estimator_test

}  // namespace orb
