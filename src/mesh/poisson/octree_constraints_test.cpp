/*
 * Checks the vector that BuildLaplacianConstraints computes against a plain sum over the nodes
 * that hold a normal. directConstraint handles one node at a time and reads the same tree, normals
 * and splines as the method under test. The test builds a tree from three spheres of different
 * size and point count, requires normals at three depths or more, then compares a sample of nodes,
 * some of which must have a sum of exactly zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb {
namespace octree_constraints_test {

// Σ over all nodes M with a normal of n_M · ∫ ∇F_N F_M, each one-dimensional integral computed
// exactly for the two depths whatever they are.
double directConstraint(const Octree& tree, const NormalField& normals, const OctNode& n) {
    int on[3];
    n.offsets(on[0], on[1], on[2]);
    const int dn = n.depth();
    const double wn = 1.0 / (1 << dn);
    double sum = 0;
    for (int i = 0; i < tree.levelIndex.nodeCount(); ++i) {
        const vector3<float>* normal = normals.find(i);
        if (normal == nullptr) {
            continue;
        }
        const OctNode& m = *tree.levelIndex.nodes[static_cast<size_t>(i)];
        int om[3];
        m.offsets(om[0], om[1], om[2]);
        const int dm = m.depth();
        const double wm = 1.0 / (1 << dm);
        // A function at offset o and width w is taken to span (o - 1)w to (o + 2)w. At depth 2 and
        // offset 1, w is 0.25 and the span runs from 0 to 0.75. The comparison is strict, so spans
        // that merely touch are skipped and leave the sum at exactly 0, which the last check of
        // the test needs.
        bool overlap = true;
        for (int a = 0; a < 3; ++a) {
            overlap = overlap && (on[a] - 1) * wn < (om[a] + 2) * wm &&
                      (om[a] - 1) * wm < (on[a] + 2) * wn;
        }
        if (!overlap) {
            continue;
        }
        double v[3];
        double g[3];
        for (int a = 0; a < 3; ++a) {
            v[a] = splineDot(tree.splines, dn, on[a], dm, om[a], false, false);
            // The derivative falls on the function of n, not on that of m. Each term below takes g
            // on one axis and v on the other two.
            g[a] = splineDot(tree.splines, dn, on[a], dm, om[a], true, false);
        }
        sum += normal->x * g[0] * v[1] * v[2] + normal->y * v[0] * g[1] * v[2] +
               normal->z * v[0] * v[1] * g[2];
    }
    return sum;
}

TEST(LaplacianConstraints, EqualTheDirectSumOverEveryNormal) {
    // Normals at several depths: a sparse sphere splats coarser than a dense one.
    auto points = orb::testing::spherePoints(60, 0.5f, 0.5f, 0.5f, 0.35f);
    const auto medium = orb::testing::spherePoints(600, 0.4f, 0.6f, 0.5f, 0.2f);
    points.insert(points.end(), medium.begin(), medium.end());
    const auto dense = orb::testing::spherePoints(3000, 0.55f, 0.45f, 0.5f, 0.1f);
    points.insert(points.end(), dense.begin(), dense.end());
    orb::testing::VectorPointStream stream(points);
    Octree tree;
    PointSampleSet samples;
    NormalField normals;
    std::vector<float> density;
    std::vector<float> lengths;
    TreeBuildOptions o;
    o.maxDepth = 5;
    o.splatDepth = 3;
    o.fullDepth = 2;
    (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr);
    int depthsWithNormals = 0;
    for (int d = 0; d < tree.levelIndex.levels; ++d) {
        bool any = false;
        for (int i = tree.levelIndex.levelStart[d]; i < tree.levelIndex.levelStart[d + 1]; ++i) {
            any = any || normals.find(i) != nullptr;
        }
        depthsWithNormals += any ? 1 : 0;
    }
    // With fewer depths, the comparison would hardly exercise pairs of nodes of different size.
    ASSERT_GE(depthsWithNormals, 3);
    std::vector<float> constraints;
    tree.threads = 3;
    tree.BuildLaplacianConstraints(normals, constraints);
    ASSERT_EQ(constraints.size(), static_cast<size_t>(tree.levelIndex.nodeCount()));
    double largest = 0;
    for (float c : constraints) {
        largest = std::max(largest, std::abs(double(c)));
    }
    // The tolerance below scales with largest, so it must not be zero.
    ASSERT_GT(largest, 0);
    int zeroChecked = 0;
    // directConstraint walks the whole tree for each node, so the full check would grow with the
    // square of the node count.
    for (int i = 0; i < tree.levelIndex.nodeCount(); i += 3) {
        const OctNode& n = *tree.levelIndex.nodes[static_cast<size_t>(i)];
        const double expected = directConstraint(tree, normals, n);
        EXPECT_NEAR(constraints[static_cast<size_t>(i)], expected, 1e-5 * largest)
            << "node " << i << " depth " << n.depth();
        zeroChecked += expected == 0 ? 1 : 0;
    }
    EXPECT_GT(zeroChecked, 0);  // nodes far from every normal get exactly 0
}

}  // namespace octree_constraints_test
}  // namespace orb
