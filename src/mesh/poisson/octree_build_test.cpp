#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb {
namespace octree_build_test {

using orb::testing::OrientedPoint;
using orb::testing::VectorPointStream;

// The tree and fields of one build.
struct Built {
    Octree tree;
    PointSampleSet samples;
    NormalField normals;
    std::vector<float> density;
    std::vector<float> lengths;
    int count = 0;

    Built(std::vector<OrientedPoint> points, TreeBuildOptions options,
          std::vector<OrientedPoint> later = {}) {
        VectorPointStream stream(std::move(points), std::move(later));
        count = tree.BuildFromPoints(stream, options, samples, normals, density, lengths, nullptr);
    }
    // The node of depth d at the given offsets, or null.
    const OctNode* node(int d, int x, int y, int z) const {
        const OctNode* n = &tree.root;
        for (int level = 1; level <= d; ++level) {
            if (n->children == nullptr) {
                return nullptr;
            }
            const int s = d - level;
            n = &n->children[((x >> s) & 1) | ((y >> s) & 1) << 1 | ((z >> s) & 1) << 2];
        }
        return n;
    }
};

TreeBuildOptions driverOptions(int depth) {
    TreeBuildOptions o;
    o.maxDepth = depth;
    o.splatDepth = depth - 2;
    return o;
}

TEST(TreeBuild, EmptyStreamLeavesTheTreeCompleteToTheFullDepth) {
    Built b({}, driverOptions(4));
    EXPECT_EQ(b.count, 0);
    // Full depth min(5, 4): complete to depth 4, nothing pruned or added.
    EXPECT_EQ(OctNode::countNodes(&b.tree.root), 1 + 8 + 64 + 512 + 4096);
    EXPECT_EQ(b.tree.levelIndex.levels, 5);
    EXPECT_EQ(b.tree.levelIndex.levelStart[4], 1 + 8 + 64 + 512);
    EXPECT_EQ(b.density.size(), static_cast<size_t>(1 + 8 + 64 + 512 + 4096));
    for (float d : b.density) {
        EXPECT_EQ(d, 0.0f);
    }
}

TEST(TreeBuild, DepthsBeyondTheNodeLocationsAreRefused) {
    struct Case {
        int maxDepth, boundaryType;
        bool valid;
    };
    for (const Case c :
         {Case{19, 1, true}, Case{20, 1, false}, Case{19, 0, false}, Case{-1, 1, false}}) {
        TreeBuildOptions o = driverOptions(c.maxDepth);
        o.boundaryType = c.boundaryType;
        o.fullDepth = 0;
        o.splatDepth = 0;
        Octree tree;
        PointSampleSet samples;
        NormalField normals;
        std::vector<float> density;
        std::vector<float> lengths;
        VectorPointStream stream(std::vector<OrientedPoint>{{{0.5f, 0.5f, 0.5f}, {0, 0, 1}}});
        if (c.valid) {
            // One point splatted at the finest depth: a single path down to depth 19.
            EXPECT_EQ(tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr),
                      1);
            EXPECT_EQ(OctNode::subtreeDepth(&tree.root), OctNode::kMaxDepth);
            continue;
        }
        EXPECT_THROW(
            (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr),
            std::runtime_error)
            << c.maxDepth;
        EXPECT_EQ(OctNode::countNodes(&tree.root), 1);
        EXPECT_EQ(stream.passes, 0);
    }
}

TEST(SplineWeights, PointAtACentre) {
    double w[3];
    splineWeights(0.375f, 0.25f, 0.375f, w);
    EXPECT_DOUBLE_EQ(w[0], 0.125);
    EXPECT_DOUBLE_EQ(w[1], 0.75);
    EXPECT_DOUBLE_EQ(w[2], 0.125);
    splineWeights(0.375f, 0.25f, 0.25f, w);  // on the face to the lower neighbour
    EXPECT_DOUBLE_EQ(w[0], 0.5);
    EXPECT_DOUBLE_EQ(w[1], 0.5);
    EXPECT_NEAR(w[2], 0, 1e-15);
}

TEST(TreeBuild, DensityOfAPointAtANodeCentre) {
    // Splat depth 3: a point at the centre of the depth-3 cell (3, 4, 2).
    TreeBuildOptions o = driverOptions(5);
    const float p[3] = {3.5f / 8, 4.5f / 8, 2.5f / 8};
    Built b({{{p[0], p[1], p[2]}, {0, 0, 1}}}, o);
    ASSERT_EQ(b.count, 1);
    const double lower = 0.125 * 32.0 / 19.0;
    const double weights[3] = {lower, 0.75, 0.125};
    for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < 3; ++c) {
            for (int e = 0; e < 3; ++e) {
                const OctNode* n = b.node(3, 3 + a - 1, 4 + c - 1, 2 + e - 1);
                ASSERT_NE(n, nullptr);
                EXPECT_FLOAT_EQ(b.density[static_cast<size_t>(n->index)],
                                static_cast<float>(weights[a] * weights[c] * weights[e]))
                    << a << c << e;
            }
        }
    }
    // Two cells away nothing.
    const OctNode* far = b.node(3, 5, 4, 2);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(b.density[static_cast<size_t>(far->index)], 0.0f);
}

TEST(TreeBuild, DomainBoundsAreInclusive) {
    struct Case {
        float x;
        int count;
    };
    for (const Case c : {Case{1.0f, 1}, Case{1.0000001f, 0}, Case{0.0f, 1}, Case{-1e-7f, 0}}) {
        Built b({{{c.x, 0.5f, 0.5f}, {1, 0, 0}}}, driverOptions(4));
        EXPECT_EQ(b.count, c.count) << c.x;
    }
}

TEST(TreeBuild, ZeroOrNanNormalsAreNotSplattedButStillCountAsDensity) {
    struct Case {
        float normal;
        int count;
    };
    for (const Case c : {Case{0.0f, 0}, Case{1e-6f, 0}, Case{2e-6f, 1}, Case{NAN, 0}}) {
        const float p[3] = {0.53f, 0.41f, 0.47f};
        Built b({{{p[0], p[1], p[2]}, {c.normal, 0, 0}}}, driverOptions(5));
        EXPECT_EQ(b.count, c.count) << c.normal;
        float densitySum = 0;
        for (float d : b.density) {
            densitySum += d;
        }
        EXPECT_GT(densitySum, 0.0f) << c.normal;
        EXPECT_EQ(b.normals.normals.empty(), c.count == 0) << c.normal;
    }
}

TEST(TreeBuild, SamplesPerNodeAtTheLocalDensitySplatsOnceAtTheSplatDepth) {
    TreeBuildOptions o = driverOptions(5);
    const vector3<float> p(3.5f / 8, 4.5f / 8, 2.5f / 8);
    // The density around the splat node comes from this point's depth-3 kernel alone.
    const double lower = 0.125 * 32.0 / 19.0;
    const double density[3] = {lower, 0.75, 0.125};
    const double kernel[3] = {0.125, 0.75, 0.125};
    float sum = 0;
    for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < 3; ++c) {
            for (int e = 0; e < 3; ++e) {
                const float d = static_cast<float>(density[e] * (density[c] * density[a] * 1.0));
                sum += static_cast<float>(kernel[a] * kernel[c] * kernel[e] * d);
            }
        }
    }
    const double rho = 1.0 / (1.0f / sum);
    // The largest float not above ρ: above it the estimate would climb to coarser depths.
    float atDensity = static_cast<float>(rho);
    if (atDensity > rho) {
        atDensity = std::nextafter(atDensity, 0.0f);
    }
    o.samplesPerNode = atDensity;
    o.constraintWeight = 0;
    Built b({{{p.x, p.y, p.z}, {0, 0, 1}}}, o);
    ASSERT_EQ(b.count, 1);
    // One splat at depth 3 (up to the rounding of ρ to float): weight 4^-3 / w³ with w = 1/8,
    // the normal negated, the kernel weights summing to 1.
    double byDepth[6] = {};
    for (int i = 0; i < b.tree.levelIndex.nodeCount(); ++i) {
        if (const vector3<float>* n = b.normals.find(i)) {
            byDepth[b.tree.levelIndex.nodes[static_cast<size_t>(i)]->depth()] += n->z;
        }
    }
    EXPECT_NEAR(byDepth[3], -std::pow(4.0, -3.0) * 512.0, 1e-4);
    EXPECT_NEAR(byDepth[2], 0, 1e-4);
    EXPECT_NEAR(byDepth[4], 0, 1e-4);
    // Half the samples per node splats half a depth finer: split between depths 3 and 4.
    o.samplesPerNode = atDensity / 2;
    Built half({{{p.x, p.y, p.z}, {0, 0, 1}}}, o);
    double split[6] = {};
    for (int i = 0; i < half.tree.levelIndex.nodeCount(); ++i) {
        if (const vector3<float>* n = half.normals.find(i)) {
            split[half.tree.levelIndex.nodes[static_cast<size_t>(i)]->depth()] += n->z;
        }
    }
    EXPECT_LT(split[3], -1e-3);
    EXPECT_LT(split[4], -1e-3);
    EXPECT_NEAR(split[2], 0, 1e-4);
}

TEST(TreeBuild, NormalsOnTheCubeFacesLoseTheirNormalComponent) {
    // A dense patch on the face x = 0, so that its points splat at fine depths.
    std::vector<OrientedPoint> points;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            points.push_back({{0.01f, 0.3f + 0.01f * i, 0.3f + 0.01f * j}, {0.6f, 0.8f, 0}});
        }
    }
    Built b(points, driverOptions(6));
    ASSERT_EQ(b.count, 1600);
    int onFace = 0;
    for (int i = 0; i < b.tree.levelIndex.nodeCount(); ++i) {
        const vector3<float>* n = b.normals.find(i);
        if (n == nullptr) {
            continue;
        }
        const OctNode* node = b.tree.levelIndex.nodes[static_cast<size_t>(i)];
        int x = 0;
        int y = 0;
        int z = 0;
        node->offsets(x, y, z);
        if (x == 0 || x == (1 << node->depth()) - 1) {
            EXPECT_EQ(n->x, 0.0f);
            onFace += n->y != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(onFace, 0);
}

// The tree of a sphere: graded, indexed, every per-node field sized to the final numbering.
TEST(TreeBuild, SphereTreeIsGradedAndRenumbered) {
    const auto points = orb::testing::spherePoints(4000, 0.5f, 0.5f, 0.5f, 0.3f);
    Built b(points, driverOptions(6));
    EXPECT_EQ(b.count, 4000);
    const LevelIndex& index = b.tree.levelIndex;
    EXPECT_EQ(index.levels, 7);
    const int nodes = index.nodeCount();
    EXPECT_EQ(nodes, OctNode::countNodes(&b.tree.root));
    EXPECT_EQ(b.density.size(), static_cast<size_t>(nodes));
    EXPECT_EQ(b.lengths.size(), static_cast<size_t>(nodes));
    EXPECT_EQ(b.normals.index.size(), static_cast<size_t>(nodes));
    EXPECT_EQ(b.samples.index.size(), static_cast<size_t>(nodes));
    // Deepest nodes only near the sphere: their cells lie within a few cells of radius 0.3.
    for (int i = index.levelStart[6]; i < index.levelStart[7]; ++i) {
        float c[3];
        float w = 0;
        index.nodes[static_cast<size_t>(i)]->cellCenter(c, w);
        const double r =
            std::sqrt(std::pow(c[0] - 0.5, 2) + std::pow(c[1] - 0.5, 2) + std::pow(c[2] - 0.5, 2));
        EXPECT_LT(std::abs(r - 0.3), 6 * w) << i;
    }
    // Graded: the 27 neighbours of every depth >= 2 node's grandparent exist and have children.
    ReadOnlyNeighbourKey key;
    key.setDepth(6);
    for (int i = index.levelStart[2]; i < nodes; ++i) {
        const OctNode* g = index.nodes[static_cast<size_t>(i)]->parent->parent;
        const Neighbourhood& n = key.collect(g);
        int x = 0;
        int y = 0;
        int z = 0;
        g->offsets(x, y, z);
        const int last = (1 << g->depth()) - 1;
        for (int a = 0; a < 27; ++a) {
            const int dx = a / 9 - 1;
            const int dy = a / 3 % 3 - 1;
            const int dz = a % 3 - 1;
            if (x + dx < 0 || x + dx > last || y + dy < 0 || y + dy > last || z + dz < 0 ||
                z + dz > last) {
                continue;
            }
            ASSERT_NE(n.neighbours[a], nullptr);
            EXPECT_NE(n.neighbours[a]->children, nullptr);
        }
    }
    // Normal lengths follow the normals; samples hold weighted means inside their cells.
    for (int i = 0; i < nodes; ++i) {
        const vector3<float>* n = b.normals.find(i);
        EXPECT_FLOAT_EQ(b.lengths[static_cast<size_t>(i)], n == nullptr ? 0.0f : n->norm());
        if (const PointSample* s = b.samples.find(i)) {
            float c[3];
            float w = 0;
            index.nodes[static_cast<size_t>(i)]->cellCenter(c, w);
            EXPECT_LE(std::abs(s->position.x - c[0]), 0.5f * w + 1e-6f);
            EXPECT_GT(s->weight, 0.0f);
        }
    }
    // The root's sample is the mean of all points, the sphere's centre.
    const PointSample* rootSample = b.samples.find(0);
    ASSERT_NE(rootSample, nullptr);
    EXPECT_NEAR(rootSample->position.x, 0.5f, 1e-3);
    EXPECT_NEAR(rootSample->position.z, 0.5f, 1e-3);
}

TEST(TreeBuild, PointWithoutTreePathAddsNoNegativeWeight) {
    // The stream changes between passes: the splat pass meets a point in a region the density pass
    // never refined. It must not count, nor pull the screening weights of the others down.
    const OrientedPoint a{{0.52f, 0.53f, 0.51f}, {0, 0, 1}};
    const OrientedPoint stray{{0.9f, 0.1f, 0.9f}, {0, 0, 1}};
    TreeBuildOptions o = driverOptions(8);  // splat depth 6, below the full depth 5
    ::orb::testing::LogCapture log;
    Built changed({a}, o, {a, stray});
    Built alone({a}, o);
    EXPECT_NE(log.err().find("Octree::SplatOrientedPoint error"), std::string::npos);
    EXPECT_EQ(changed.count, 1);
    ASSERT_EQ(changed.tree.levelIndex.nodeCount(), alone.tree.levelIndex.nodeCount());
    // The deepest sample of `a` lies below the full depth, where the stray point never reaches.
    const OctNode* leaf = &alone.tree.root;
    while (leaf->children != nullptr) {
        float c[3];
        float w = 0;
        leaf->cellCenter(c, w);
        leaf = &leaf->children[(a.position[0] > c[0] ? 1 : 0) | (a.position[1] > c[1] ? 2 : 0) |
                               (a.position[2] > c[2] ? 4 : 0)];
    }
    EXPECT_GE(leaf->depth(), 5);
    const int last = leaf->index;
    const PointSample* s1 = changed.samples.find(last);
    const PointSample* s2 = alone.samples.find(last);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s1->weight, s2->weight);
    EXPECT_GT(s1->weight, 0.0f);
}

TEST(TreeBuild, ParallelBuildsEqualOneAtATime) {
    const auto points = orb::testing::spherePoints(3000, 0.5f, 0.45f, 0.55f, 0.25f);
    auto summary = [&](std::vector<float>& out) {
        Built b(points, driverOptions(6));
        out = b.density;
        for (const auto& n : b.normals.normals) {
            out.push_back(n.x + 2 * n.y + 3 * n.z);
        }
        for (const auto& s : b.samples.samples) {
            out.push_back(s.weight);
        }
        out.push_back(static_cast<float>(b.tree.levelIndex.nodeCount()));
    };
    std::vector<float> alone;
    summary(alone);
    std::vector<std::vector<float>> together(3);
    std::vector<std::thread> threads;
    for (auto& t : together) {
        threads.emplace_back([&summary, &t] { summary(t); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& t : together) {
        EXPECT_EQ(t, alone);
    }
}

}  // namespace octree_build_test
}  // namespace orb
