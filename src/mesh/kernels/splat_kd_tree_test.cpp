#include "mesh/kernels/splat_kd_tree.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace orb {
namespace splat_kd_tree_test {

// What a query must return, by testing every splat: the indices whose scaled ball strictly
// contains q, with the distance formed as the tree forms it.
std::vector<std::int32_t> splatTreeBruteForce(const std::vector<Splat>& splats, float scale,
                                              const vector3<float>& q) {
    std::vector<std::int32_t> found;
    for (size_t i = 0; i < splats.size(); ++i) {
        const vector3<float> d = q - splats[i].position;
        const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        const float reach = splats[i].radius * scale;
        if (std::isfinite(reach) && reach * reach > d2) {
            found.push_back(static_cast<std::int32_t>(i));
        }
    }
    return found;
}

std::vector<std::int32_t> splatTreeQueryIndices(const SplatKdTree& tree, const vector3<float>& q) {
    std::vector<SplatNeighbour> out;
    tree.query(q, out);
    std::vector<std::int32_t> found;
    for (const SplatNeighbour& n : out) {
        found.push_back(n.index);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Random splats in the box [0, 10)³; about one in twenty has radius exactly 0.
std::vector<Splat> splatTreeRandomSplats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f);
    std::uniform_real_distribution<float> rad(0.02f, 0.6f);
    std::vector<Splat> splats(n);
    for (size_t i = 0; i < n; ++i) {
        splats[i].position = {pos(rng), pos(rng), pos(rng)};
        splats[i].normal = {0, 0, 1};
        splats[i].radius = (i % 20 == 7) ? 0.0f : rad(rng);
    }
    return splats;
}

void splatTreeCollectLeaves(const SplatKdTree::Node& node,
                            std::vector<const SplatKdTree::Node*>& leaves) {
    if (node.isLeaf()) {
        leaves.push_back(&node);
        return;
    }
    splatTreeCollectLeaves(node.children[0], leaves);
    splatTreeCollectLeaves(node.children[1], leaves);
}

bool splatTreeContains(const SplatKdTree::Node& node, std::int32_t index) {
    std::vector<const SplatKdTree::Node*> leaves;
    splatTreeCollectLeaves(node, leaves);
    for (const SplatKdTree::Node* leaf : leaves) {
        if (std::find(leaf->indices, leaf->indices + leaf->count, index) !=
            leaf->indices + leaf->count) {
            return true;
        }
    }
    return false;
}

bool splatTreeSameNodes(const SplatKdTree::Node& a, const SplatKdTree::Node& b) {
    if (a.flags != b.flags || a.split != b.split || a.count != b.count) {
        return false;
    }
    if (a.isLeaf()) {
        return std::equal(a.indices, a.indices + a.count, b.indices);
    }
    return splatTreeSameNodes(a.children[0], b.children[0]) &&
           splatTreeSameNodes(a.children[1], b.children[1]);
}

TEST(SplatKdTree, QueriesAgreeWithBruteForceOnRandomSplats) {
    const std::vector<Splat> splats = splatTreeRandomSplats(3000, 11);
    SplatKdTree tree(splats);
    tree.setRadiusScale(3.0f);
    tree.build();
    ASSERT_FALSE(tree.root()->isLeaf());

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-2.5f, 12.5f);
    std::vector<vector3<float>> points;
    for (int i = 0; i < 3000; ++i) {
        points.push_back({pos(rng), pos(rng), pos(rng)});
    }
    // Points on splat centres (the radius-0 ones among them) and on the root's splitting plane.
    for (size_t i = 0; i < splats.size(); i += 7) {
        points.push_back(splats[i].position);
        vector3<float> onPlane = splats[i].position;
        onPlane[tree.root()->axis()] = tree.root()->split;
        points.push_back(onPlane);
    }
    size_t nonEmpty = 0;
    for (const vector3<float>& q : points) {
        const std::vector<std::int32_t> expected = splatTreeBruteForce(splats, 3.0f, q);
        ASSERT_EQ(splatTreeQueryIndices(tree, q), expected)
            << "at " << q.x << ", " << q.y << ", " << q.z;
        nonEmpty += expected.empty() ? 0 : 1;
        // The distance is the plain formula's to the last bit (the leaf tests four at once).
        std::vector<SplatNeighbour> out;
        tree.query(q, out);
        for (const SplatNeighbour& n : out) {
            const vector3<float> d = q - splats[static_cast<size_t>(n.index)].position;
            const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(n.squaredDistance),
                      std::bit_cast<std::uint32_t>(d2))
                << "splat " << n.index;
        }
    }
    EXPECT_GT(nonEmpty, points.size() / 2);
}

TEST(SplatKdTree, ReportsTheSplatsFieldsAndDistanceWithZeroWeight) {
    std::vector<Splat> splats = splatTreeRandomSplats(200, 3);
    splats[42] = {{4.0f, 5.0f, 6.0f}, {0.6f, 0.0f, 0.8f}, 0.75f};
    SplatKdTree tree(splats);
    tree.setRadiusScale(2.0f);
    tree.build();
    std::vector<SplatNeighbour> out(5);  // stale contents are replaced
    tree.query({4.5f, 5.0f, 6.25f}, out);
    const auto it =
        std::find_if(out.begin(), out.end(), [](const SplatNeighbour& n) { return n.index == 42; });
    ASSERT_NE(it, out.end());
    EXPECT_EQ(it->position, splats[42].position);
    EXPECT_EQ(it->normal, splats[42].normal);
    EXPECT_EQ(it->radius, 0.75f);  // unscaled
    EXPECT_FLOAT_EQ(it->squaredDistance, 0.3125f);
    EXPECT_EQ(it->weight, 0.0f);
}

// A splat at the origin whose scaled ball has radius exactly 1, among others that force splits
// through it: a point at distance 1 is outside (strict test), the next float inside is inside.
TEST(SplatKdTree, BallBoundaryIsStrictJustInsideAndJustOutside) {
    std::vector<Splat> splats = splatTreeRandomSplats(600, 8);
    for (Splat& s : splats) {
        s.position = s.position - vector3<float>(5, 5, 5);
        s.radius = std::min(s.radius, 0.1f);
    }
    const std::int32_t centre = 0;
    splats[centre] = {{0, 0, 0}, {0, 0, 1}, 0.5f};
    SplatKdTree tree(splats);
    tree.setRadiusScale(2.0f);
    tree.build();
    ASSERT_FALSE(tree.root()->isLeaf());

    const float inside = std::nextafter(1.0f, 0.0f);
    struct Case {
        vector3<float> q;
        bool found;
    };
    const Case cases[] = {
        {{1, 0, 0}, false},       {{inside, 0, 0}, true},   {{-1, 0, 0}, false},
        {{-inside, 0, 0}, true},  {{0, 1, 0}, false},       {{0, inside, 0}, true},
        {{0, -1, 0}, false},      {{0, -inside, 0}, true},  {{0, 0, 1}, false},
        {{0, 0, inside}, true},   {{0, 0, -1}, false},      {{0, 0, -inside}, true},
        {{0.6f, 0.8f, 0}, false}, {{0.6f, 0.79f, 0}, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::int32_t> found = splatTreeQueryIndices(tree, c.q);
        const bool has = std::find(found.begin(), found.end(), centre) != found.end();
        EXPECT_EQ(has, c.found) << c.q.x << ", " << c.q.y << ", " << c.q.z;
        EXPECT_EQ(found, splatTreeBruteForce(splats, 2.0f, c.q));
    }
}

TEST(SplatKdTree, RadiusZeroSplatIsNeverReturnedAndDroppedAtTheFirstSplit) {
    std::vector<Splat> splats = splatTreeRandomSplats(400, 21);
    const std::int32_t zero = 13;
    splats[zero] = {{5, 5, 5}, {0, 0, 1}, 0.0f};
    for (size_t n : {size_t{10}, splats.size()}) {  // a root leaf, then a split tree
        const std::vector<Splat> some(splats.begin(), splats.begin() + n);
        SplatKdTree tree(some);
        tree.setRadiusScale(3.0f);
        tree.build();
        std::vector<SplatNeighbour> out;
        tree.query({5, 5, 5}, out);
        for (const SplatNeighbour& s : out) {
            EXPECT_NE(s.index, zero);
        }
        if (!tree.root()->isLeaf()) {
            EXPECT_FALSE(splatTreeContains(*tree.root(), zero));
        }
    }
}

TEST(SplatKdTree, SplatsWithinFiveMeanRadiiStayInOneLeaf) {
    std::vector<Splat> splats(500);
    for (size_t i = 0; i < splats.size(); ++i) {
        const float t = static_cast<float>(i) / 500.0f;
        splats[i] = {{t, 1.0f - t, 0.5f * t}, {0, 0, 1}, 0.1f};
    }
    // Box of all balls about 1.8 across; five mean scaled radii: 5 × 0.1 × 4 = 2.
    SplatKdTree tree(splats);
    tree.setRadiusScale(4.0f);
    tree.build();
    EXPECT_TRUE(tree.root()->isLeaf());
    EXPECT_EQ(tree.root()->count, 500u);
    // At scale 3 the same box (about 1.6) exceeds 1.5: the root splits.
    tree.setRadiusScale(3.0f);
    tree.build();
    EXPECT_FALSE(tree.root()->isLeaf());
}

TEST(SplatKdTree, BallStraddlingTheSplitIsStoredInBothChildren) {
    // Splats along x from 0 to 100, radius 1: the root splits x at the middle of [-1, 101].
    std::vector<Splat> splats;
    for (int i = 0; i <= 100; ++i) {
        splats.push_back({{static_cast<float>(i), 0, 0}, {0, 0, 1}, 1.0f});
    }
    splats.push_back({{50.5f, 0, 0}, {0, 0, 1}, 1.0f});   // reaches below 50
    splats.push_back({{51.5f, 0, 0}, {0, 0, 1}, 1.0f});   // does not
    splats.push_back({{49.0f, 0, 0}, {0, 0, 1}, 0.99f});  // ends just short of 50
    SplatKdTree tree(splats);
    tree.build();
    const SplatKdTree::Node& root = *tree.root();
    ASSERT_FALSE(root.isLeaf());
    ASSERT_EQ(root.axis(), 0);
    ASSERT_EQ(root.split, 50.0f);
    EXPECT_TRUE(splatTreeContains(root.children[0], 101));
    EXPECT_TRUE(splatTreeContains(root.children[1], 101));
    EXPECT_FALSE(splatTreeContains(root.children[0], 102));
    EXPECT_TRUE(splatTreeContains(root.children[1], 102));
    EXPECT_TRUE(splatTreeContains(root.children[0], 103));
    EXPECT_FALSE(splatTreeContains(root.children[1], 103));
    // The splat at x = 50 touches the low box at distance 0 and belongs to both.
    EXPECT_TRUE(splatTreeContains(root.children[0], 50));
    EXPECT_TRUE(splatTreeContains(root.children[1], 50));
}

TEST(SplatKdTree, EmptyArrayGivesAnEmptyRootLeafAndOutsidePointsFindNothing) {
    const std::vector<Splat> none;
    SplatKdTree empty(none);
    std::vector<SplatNeighbour> out(3);
    empty.query({0, 0, 0}, out);  // before build
    EXPECT_TRUE(out.empty());
    empty.build();
    ASSERT_NE(empty.root(), nullptr);
    EXPECT_TRUE(empty.root()->isLeaf());
    EXPECT_EQ(empty.root()->count, 0u);
    empty.query({0, 0, 0}, out);
    EXPECT_TRUE(out.empty());

    const std::vector<Splat> splats = splatTreeRandomSplats(500, 4);
    SplatKdTree tree(splats);
    tree.setRadiusScale(3.0f);
    tree.build();
    for (const vector3<float>& q :
         {vector3<float>{-3, 5, 5}, vector3<float>{5, 13, 5}, vector3<float>{5, 5, -1e30f}}) {
        tree.query(q, out);
        EXPECT_TRUE(out.empty());
    }
}

TEST(SplatKdTree, BuildingTwiceGivesTheSameTree) {
    const std::vector<Splat> splats = splatTreeRandomSplats(2000, 9);
    SplatKdTree once(splats);
    once.setRadiusScale(3.0f);
    once.build();
    SplatKdTree twice(splats);
    twice.setRadiusScale(3.0f);
    twice.build();
    twice.build();
    EXPECT_TRUE(splatTreeSameNodes(*once.root(), *twice.root()));
}

// One splat with an infinite reach or position would make every box unbounded, every splat reach
// both children of every split and the tree double at every level down to depth 48. They are
// left out; the finite splats are found as before.
TEST(SplatKdTree, NonFiniteSplatsAreLeftOutAndTheTreeStaysSmall) {
    std::vector<Splat> splats = splatTreeRandomSplats(300, 6);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    splats[3].radius = inf;
    splats[4].position.x = inf;
    splats[5].position.y = nan;
    splats[6].radius = nan;
    splats[7].radius = 3e38f;  // finite, but the scaled reach overflows
    SplatKdTree tree(splats);
    tree.setRadiusScale(3.0f);
    tree.build();
    std::vector<const SplatKdTree::Node*> leaves;
    splatTreeCollectLeaves(*tree.root(), leaves);
    EXPECT_LT(leaves.size(), 1000u);
    for (std::int32_t bad : {3, 4, 5, 6, 7}) {
        EXPECT_FALSE(splatTreeContains(*tree.root(), bad));
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f);
    for (int i = 0; i < 300; ++i) {
        const vector3<float> q{pos(rng), pos(rng), pos(rng)};
        EXPECT_EQ(splatTreeQueryIndices(tree, q), splatTreeBruteForce(splats, 3.0f, q));
    }
}

// The query squares the reach, so a negative radius or scale reaches as far as its magnitude; the
// build must stop splitting as it does for the magnitude, or dense balls keep every node above
// the split size down to depth 48 and the tree doubles at every level.
TEST(SplatKdTree, NegativeRadiiAndScaleActAsTheirMagnitudes) {
    const std::vector<Splat> splats = splatTreeRandomSplats(3000, 11);
    std::vector<Splat> negative = splats;
    for (size_t i = 0; i < negative.size(); i += 3) {
        negative[i].radius = -negative[i].radius;
    }
    SplatKdTree reference(splats);
    reference.setRadiusScale(3.0f);
    reference.build();
    SplatKdTree negativeScale(splats);
    negativeScale.setRadiusScale(-3.0f);
    negativeScale.build();
    SplatKdTree negativeRadii(negative);
    negativeRadii.setRadiusScale(3.0f);
    negativeRadii.build();
    EXPECT_TRUE(splatTreeSameNodes(*reference.root(), *negativeScale.root()));
    EXPECT_TRUE(splatTreeSameNodes(*reference.root(), *negativeRadii.root()));
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f);
    for (int i = 0; i < 300; ++i) {
        const vector3<float> q{pos(rng), pos(rng), pos(rng)};
        const std::vector<std::int32_t> expected = splatTreeBruteForce(splats, 3.0f, q);
        EXPECT_EQ(splatTreeQueryIndices(negativeScale, q), expected);
        EXPECT_EQ(splatTreeQueryIndices(negativeRadii, q), expected);
    }
}

TEST(SplatKdTree, ConcurrentQueriesGiveTheSingleThreadedAnswers) {
    const std::vector<Splat> splats = splatTreeRandomSplats(2000, 12);
    SplatKdTree tree(splats);
    tree.setRadiusScale(3.0f);
    tree.build();
    std::vector<vector3<float>> points;
    for (size_t i = 0; i < splats.size(); i += 3) {
        points.push_back(splats[i].position + vector3<float>(0.1f, -0.05f, 0.02f));
    }
    std::vector<std::vector<std::int32_t>> expected;
    for (const vector3<float>& q : points) {
        expected.push_back(splatTreeQueryIndices(tree, q));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = t; i < points.size(); i += 2) {
                mismatches[t] += splatTreeQueryIndices(tree, points[i]) != expected[i];
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The tree as it was built before its build was made faster (one list of indices per node, a
// recursive split testing both children's boxes), to compare the faster build with, node for node.
struct SplatTreeReference {
    float split = 0;
    std::uint8_t flags = 0;
    std::vector<std::int32_t> indices;
    std::vector<float> balls;
    std::vector<SplatTreeReference> children;
};

float splatTreeBoxDistance2(const vector3<float>& p, const vector3<float>& lo,
                            const vector3<float>& hi) {
    float sum = 0;
    for (int a = 0; a < 3; ++a) {
        float d = 0;
        if (p[a] < lo[a]) {
            d = lo[a] - p[a];
        } else if (p[a] > hi[a]) {
            d = p[a] - hi[a];
        }
        sum += d * d;
    }
    return sum;
}

void splatTreeReferenceNode(const std::vector<Splat>& splats, float scale, SplatTreeReference& node,
                            std::vector<std::int32_t> list, int depth, vector3<float> lo,
                            vector3<float> hi) {
    const auto leaf = [&] {
        node.flags = SplatKdTree::kLeafFlag;
        node.indices = list;
        node.balls.assign((list.size() + 3) / 4 * 16, 0.0f);
        for (size_t k = 0; k < list.size(); ++k) {
            const Splat& s = splats[static_cast<size_t>(list[k])];
            float* group = node.balls.data() + (k / 4) * 16;
            const float reach = s.radius * scale;
            group[k % 4] = s.position.x;
            group[4 + k % 4] = s.position.y;
            group[8 + k % 4] = s.position.z;
            group[12 + k % 4] = reach * reach;
        }
    };
    if (list.size() < static_cast<size_t>(SplatKdTree::kMinSplitSize)) {
        return leaf();
    }
    float radiusSum = 0;
    for (std::int32_t i : list) {
        radiusSum += std::fabs(splats[static_cast<size_t>(i)].radius);
    }
    const float meanReach = radiusSum * std::fabs(scale) / static_cast<float>(list.size());
    const vector3<float> extent = hi - lo;
    const float largest = std::max(extent.x, std::max(extent.y, extent.z));
    if (SplatKdTree::kLeafExtentInRadii * meanReach > largest || depth >= SplatKdTree::kMaxDepth) {
        return leaf();
    }
    const int axis =
        (extent.z > extent.x && extent.z > extent.y) ? 2 : (extent.y > extent.x ? 1 : 0);
    const float split = (lo[axis] + hi[axis]) * 0.5f;
    vector3<float> lowHi = hi;
    vector3<float> highLo = lo;
    lowHi[axis] = split;
    highLo[axis] = split;
    std::vector<std::int32_t> lowList, highList;
    for (std::int32_t i : list) {
        const Splat& s = splats[static_cast<size_t>(i)];
        const float reach = s.radius * scale;
        if (reach * reach > splatTreeBoxDistance2(s.position, lo, lowHi)) {
            lowList.push_back(i);
        }
        if (reach * reach > splatTreeBoxDistance2(s.position, highLo, hi)) {
            highList.push_back(i);
        }
    }
    node.split = split;
    node.flags = static_cast<std::uint8_t>(axis);
    node.children.resize(2);
    splatTreeReferenceNode(splats, scale, node.children[0], lowList, depth + 1, lo, lowHi);
    splatTreeReferenceNode(splats, scale, node.children[1], highList, depth + 1, highLo, hi);
}

SplatTreeReference splatTreeReference(const std::vector<Splat>& splats, float scale) {
    vector3<float> lo(FLT_MAX, FLT_MAX, FLT_MAX);
    vector3<float> hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    std::vector<std::int32_t> list;
    for (size_t i = 0; i < splats.size(); ++i) {
        const float reach = std::fabs(splats[i].radius * scale);
        const vector3<float> a = splats[i].position - vector3<float>(reach, reach, reach);
        const vector3<float> b = splats[i].position + vector3<float>(reach, reach, reach);
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            finite = finite && std::isfinite(a[k]) && std::isfinite(b[k]);
        }
        if (!finite) {
            continue;
        }
        list.push_back(static_cast<std::int32_t>(i));
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], a[k]);
            hi[k] = std::max(hi[k], b[k]);
        }
    }
    SplatTreeReference root;
    splatTreeReferenceNode(splats, scale, root, list, 0, lo, hi);
    return root;
}

// Every node the same, the splits and the balls to the bit; counts the differences.
int splatTreeDifferences(const SplatKdTree::Node& node, const SplatTreeReference& ref) {
    if (node.flags != ref.flags ||
        std::bit_cast<std::uint32_t>(node.split) != std::bit_cast<std::uint32_t>(ref.split)) {
        return 1;
    }
    if (node.isLeaf()) {
        if (node.count != ref.indices.size()) {
            return 1;
        }
        if (node.count == 0) {
            return node.indices == nullptr && node.balls == nullptr ? 0 : 1;
        }
        const bool same =
            std::equal(ref.indices.begin(), ref.indices.end(), node.indices) &&
            std::memcmp(ref.balls.data(), node.balls, ref.balls.size() * sizeof(float)) == 0;
        return same ? 0 : 1;
    }
    return splatTreeDifferences(node.children[0], ref.children[0]) +
           splatTreeDifferences(node.children[1], ref.children[1]);
}

class SplatThreads {
  public:
    explicit SplatThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~SplatThreads() { omp_set_num_threads(saved_); }
    SplatThreads(const SplatThreads&) = delete;
    SplatThreads& operator=(const SplatThreads&) = delete;

  private:
    int saved_;
};

// The build splits a copy of the splats' balls, tests one child per entry below the root and
// hands the subtrees below a fixed size to the worker pool: the tree must still be the one the
// plain build made, node for node and bit for bit, at every thread count. Clouds: small (one
// builder), large enough to hand out subtrees, with zero, negative and non-finite radii and a
// negative scale, and splats beyond 1e38 whose splits overflow to infinity.
TEST(SplatKdTree, SameTreeAsThePlainBuildAtEveryThreadCount) {
    std::vector<Splat> large = splatTreeRandomSplats(60000, 31);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i].radius *= 0.3f;
        if (i % 11 == 5) {
            large[i].radius = -large[i].radius;
        }
    }
    large[17].radius = std::numeric_limits<float>::infinity();
    large[18].position.z = std::numeric_limits<float>::quiet_NaN();
    std::vector<Splat> huge = splatTreeRandomSplats(300, 32);
    for (size_t i = 0; i < huge.size(); ++i) {
        huge[i].position = huge[i].position * 3.3e37f;
        huge[i].radius = i % 3 == 0 ? 1e36f : 0.0f;
    }
    struct Case {
        const char* name;
        std::vector<Splat> splats;
        float scale;
    };
    const Case cases[] = {
        {"small", splatTreeRandomSplats(3000, 30), 3.0f},
        {"large", large, 3.0f},
        {"large, negative scale", large, -2.0f},
        {"beyond 1e38", huge, 3.0f},
    };
    for (const Case& c : cases) {
        const SplatTreeReference reference = splatTreeReference(c.splats, c.scale);
        for (int threads : {1, 4}) {
            SplatThreads use(threads);
            SplatKdTree tree(c.splats);
            tree.setRadiusScale(c.scale);
            tree.build();
            EXPECT_EQ(splatTreeDifferences(*tree.root(), reference), 0)
                << c.name << ", " << threads << " threads";
        }
    }
}

// The stopping test at its edge, where the mean reach cannot be told from a sum of the radii in
// another order: balls of radius 0.1 (not a float, so the sums round) whose box is the narrowest
// not more than five mean reaches across split, and the same box one float narrower stays a
// leaf. The mean is the one the radii summed in order give; the tree is the plain build's.
TEST(SplatKdTree, FiveMeanReachesExactlyAcrossSplitsAndOneFloatLessDoesNot) {
    const int n = 40;
    std::vector<Splat> splats(n);
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        splats[i] = {{0, 0.01f * static_cast<float>(i % 7), 0}, {0, 0, 1}, 0.1f};
        sum += 0.1f;
    }
    const float meanReach = sum / static_cast<float>(n);
    // The narrowest box that is not more than five mean reaches across.
    const double edge = SplatKdTree::kLeafExtentInRadii * meanReach;
    float across = static_cast<float>(edge);
    if (static_cast<double>(across) < edge) {
        across = std::nextafter(across, 1.0f);
    }
    for (const bool narrower : {false, true}) {
        // x of the ball box: from -0.1 to the last splat's x + 0.1.
        const float width = narrower ? std::nextafter(across, 0.0f) : across;
        splats[n - 1].position.x = width - 0.2f;
        while (splats[n - 1].position.x + 0.1f - (0.0f - 0.1f) > width) {
            splats[n - 1].position.x = std::nextafter(splats[n - 1].position.x, 0.0f);
        }
        while (splats[n - 1].position.x + 0.1f - (0.0f - 0.1f) < width) {
            splats[n - 1].position.x = std::nextafter(splats[n - 1].position.x, 1.0f);
        }
        ASSERT_EQ(splats[n - 1].position.x + 0.1f - (0.0f - 0.1f), width);
        SplatKdTree tree(splats);
        tree.build();
        EXPECT_EQ(tree.root()->isLeaf(), narrower) << width;
        EXPECT_EQ(splatTreeDifferences(*tree.root(), splatTreeReference(splats, 1.0f)), 0);
    }
}

}  // namespace splat_kd_tree_test

}  // namespace orb
