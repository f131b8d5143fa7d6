/*
 * Checks the kernels in three ways: by properties the taps must have, by comparison with OpenCV's
 * Gaussian, and by the exceptions bad arguments raise. Sizes on both sides of kInlineTaps are
 * used, so inline and heap storage are both exercised.
 */
#include "image/processing/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>

#include "image/processing/quality.h"
#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace kernels_test {

TEST(GaussianKernel, IsNormalisedSymmetricAndSizedFromSigma) {
    struct Case {
        int n;
        float sigma;
        int size;
    };
    // Rows with n = 0 test the automatic size. Sigma 13 gives 105.5, so 105 taps, which is past
    // the 100 inline ones and must report onHeap().
    const Case kCases[] = {
        {9, 2.0f, 9}, {0, 1.0f, 9}, {0, 2.0f, 17}, {17, 2.8f, 17}, {0, 13.0f, 105}};
    for (const Case& c : kCases) {
        const gaussian_kernel g(c.n, c.sigma);
        ASSERT_EQ(g.size(), c.size) << c.sigma;
        EXPECT_EQ(g.onHeap(), c.size > basic_kernel::kInlineTaps);
        const double sum = std::accumulate(g.taps(), g.taps() + g.size(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-6);
        const int r = g.size() / 2;
        for (int k = 1; k <= r; ++k) {
            // Exact equality is justified: the exponent uses x squared, so mirrored taps come from
            // identical arithmetic.
            EXPECT_EQ(g[r + k], g[r - k]);
            // Ratio of neighbouring taps follows exp(-(2k - 1) / (2σ²)).
            EXPECT_NEAR(g[r + k] / g[r + k - 1],
                        std::exp(-(2.0 * k - 1) / (2.0 * c.sigma * c.sigma)), 1e-5);
        }
    }
}

TEST(GaussianKernel, MatchesOpenCvGetGaussianKernel) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // The 121-tap pair puts heap-stored taps through the comparison as well.
    for (auto [n, sigma] : {std::pair{9, 2.0f}, std::pair{17, 2.8f}, std::pair{23, 2.8f},
                            std::pair{5, 0.7f}, std::pair{121, 15.0f}}) {
        const gaussian_kernel g(n, sigma);
        const std::vector<double> expected = opencv_oracle::gaussianKernel(n, sigma);
        ASSERT_EQ(int(expected.size()), g.size());
        for (int i = 0; i < g.size(); ++i) {
            EXPECT_NEAR(g[i], expected[i], 1e-7) << n << " " << sigma << " tap " << i;
        }
    }
#endif
}

TEST(DerivKernel, HasTheDerivativeOfGaussianTaps) {
    const deriv_kernel d(0, 1.0f);
    ASSERT_EQ(d.size(), 9);
    EXPECT_EQ(d[4], 0.0f);
    // With sigma 1 this is the size of the Gaussian's slope one pixel from the centre: 0.6065 /
    // 2.5066 = 0.2420.
    EXPECT_NEAR(d[5], std::exp(-0.5) / std::sqrt(2 * M_PI), 1e-7);
    EXPECT_NEAR(d[5], 0.2420, 1e-4);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(d[4 - k], -d[4 + k]);
    }
    // As a correlation kernel, a ramp rising by 1 per pixel gives about 1.
    double response = 0;
    // Both factors change sign at the centre, so the two sides add up instead of cancelling; four
    // taps per side give about 0.9999.
    for (int k = -4; k <= 4; ++k) {
        response += d[4 + k] * k;
    }
    EXPECT_NEAR(response, 1.0, 1e-3);
    const deriv_kernel big(0, 13.0f);
    EXPECT_EQ(big.size(), 105);
    EXPECT_TRUE(big.onHeap());
    EXPECT_EQ(big[104], -big[0]);
}

TEST(KernelSizes, EvenOrNegativeCountsAndBadSigmasAreRejected) {
    // 100 would fit inline and 102 would not, so evenness is tested on either side of the storage
    // limit.
    for (int n : {2, 8, 100, 102, -1, -3}) {
        EXPECT_THROW(gaussian_kernel(n, 1.0f), std::invalid_argument) << n;
        EXPECT_THROW(deriv_kernel(n, 1.0f), std::invalid_argument) << n;
    }
    for (float sigma : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_THROW(gaussian_kernel(5, sigma), std::invalid_argument) << sigma;
        EXPECT_THROW(deriv_kernel(5, sigma), std::invalid_argument) << sigma;
    }
}

}  // namespace kernels_test

}  // namespace orb
