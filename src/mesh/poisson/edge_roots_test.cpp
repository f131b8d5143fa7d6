#include "mesh/poisson/edge_roots.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/testing/log_capture.h"

namespace orb {
namespace edge_roots_test {

TEST(EdgeRoot, Cases) {
    struct Case {
        float f0, f1;
        bool gradients;
        float g0, g1, t, expected;
    };
    const Case cases[] = {
        {-1, 1, true, 3, 3, 0, 0.5f},                     // equal slopes: linear, the middle
        {0.2f, 0.6f, true, 0.1f, 0.7f, 0.5f, 0.847127f},  // the quadratic's root, not 0.75
        {0.2f, 0.6f, false, 0, 0, 0.5f, 0.75f},           // without gradients: linear
        {0.2f, 0.6f, true, 0.5f, -0.5f, 0.5f, 0.75f},     // slopes summing to 0: linear
        {1, 0, true, -1, -1, 0.25f, 0.75f},               // falling edge
    };
    for (const Case& c : cases) {
        const float slopes[2] = {c.g0, c.g1};
        EXPECT_NEAR(edgeRoot(c.f0, c.f1, c.gradients ? slopes : nullptr, 1.0f, c.t), c.expected,
                    1e-5)
            << c.f0 << " " << c.f1 << " " << c.t;
    }
}

TEST(EdgeRoot, BothRootsOnTheEdgeGiveTheirMean) {
    // Slopes -1 and 1.2 scaled to the mean difference 0.1 (E = 1): q = 0.6 - x + 1.1 x² dips
    // below 0.5 between its two roots, both on the edge.
    const float slopes[2] = {-1.0f, 1.2f};
    const double a = 1.1;
    const double b = -1;
    const double c = 0.6 - 0.5;
    const double x1 = (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
    const double x2 = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    ASSERT_GT(x1, 0);
    ASSERT_LT(x2, 1);
    EXPECT_NEAR(edgeRoot(0.6f, 0.7f, slopes, 1.0f, 0.5f), (x1 + x2) / 2, 1e-5);
}

TEST(EdgeRoot, RootsOffTheEdgeAreClampedWithAWarning) {
    ::orb::testing::LogCapture log;
    // Linear rule: (f0 - t) / (f0 - f1) = -0.0001.
    EXPECT_EQ(edgeRoot(0.50001f, 0.6f, nullptr, 1.0f, 0.5f), 0.0f);
    EXPECT_EQ(edgeRoot(0.6f, 0.50001f, nullptr, 1.0f, 0.5f), 1.0f);
    EXPECT_NE(log.err().find("[WARNING] Bad average root: "), std::string::npos);
    EXPECT_NE(log.err().find("\t("), std::string::npos);
}

TEST(EdgeRoot, NotANumberFallsBackToTheMidpoint) {
    ::orb::testing::LogCapture log;
    const float slopes[2] = {1.0f, 1.0f};
    for (const float* s : {static_cast<const float*>(nullptr), slopes}) {
        const float r = edgeRoot(0.2f, NAN, s, 0.5f, 0.5f);
        EXPECT_EQ(r, 0.5f);
    }
    EXPECT_NE(log.err().find("Bad average root: nan"), std::string::npos);
}

TEST(EdgeKey, HalvesAreToldApartFromTheWholeEdge) {
    NodeArena arena;
    OctNode root;
    root.index = arena.takeIndex();
    root.initChildren(arena);
    EXPECT_EQ(edgeKey(root, 0, 3), 8u);                   // x-edge at y = 0, z = 0: (8, 0, 0)
    EXPECT_EQ(edgeKey(root.children[0], 0, 3), 4u);       // its first half: (4, 0, 0)
    EXPECT_EQ(edgeKey(root.children[1], 0, 3), 12u);      // its second half
    EXPECT_EQ(edgeKey(root, 11, 3), packKey(16, 16, 8));  // z-edge at x = 1, y = 1
    // Neighbouring cells name their shared edge alike: child 0's x-edge at y = 1, z = 1 is
    // child 6's x-edge at y = 0, z = 0.
    EXPECT_EQ(edgeKey(root.children[0], 3, 3), edgeKey(root.children[6], 0, 3));
}

}  // namespace edge_roots_test
}  // namespace orb
