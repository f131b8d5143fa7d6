#include "mesh/kernels/mls_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/kernels/iso_surface_extractor.h"
#include "mesh/kernels/splat_kd_tree.h"
#include "mesh/kernels/testing/closed_surface.h"

namespace orb {
namespace mls_surface_test {

// Splats of radius 1 (the resolution) about one resolution apart on a sphere of radius R around
// the origin, normals outward: a Fibonacci lattice.
std::vector<Splat> mlsSphereSplats(float radius) {
    const double area = 4.0 * M_PI * radius * radius;
    const int n = static_cast<int>(area);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    std::vector<Splat> splats;
    for (int i = 0; i < n; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / n;
        const double r = std::sqrt(1.0 - z * z);
        const double phi = golden * i;
        const vector3<float> dir(static_cast<float>(r * std::cos(phi)),
                                 static_cast<float>(r * std::sin(phi)), static_cast<float>(z));
        splats.push_back({dir * radius, dir, 1.0f});
    }
    return splats;
}

// Splats of radius 1 on the grid z = 0, x and y from -10 to 10, normals +z.
std::vector<Splat> mlsPlaneSplats() {
    std::vector<Splat> splats;
    for (int y = -10; y <= 10; ++y) {
        for (int x = -10; x <= 10; ++x) {
            splats.push_back({{static_cast<float>(x), static_cast<float>(y), 0}, {0, 0, 1}, 1.0f});
        }
    }
    return splats;
}

SpssParameters mlsMesherParameters(int minNeighbours) {
    SpssParameters p = SpssParameters::forMesher(1.0f);
    p.minNeighbours = minNeighbours;
    return p;
}

// The MLS mesher's set-up: tree radius scale 3, the mesher's parameters at resolution 1 (with
// another minimum of neighbours when asked).
struct MlsMesherSetup {
    explicit MlsMesherSetup(std::vector<Splat> s, int minNeighbours = 4)
        : splats(std::move(s)), tree(splats), surface(tree, mlsMesherParameters(minNeighbours)) {
        tree.setRadiusScale(3.0f);
        tree.build();
    }
    std::vector<Splat> splats;
    SplatKdTree tree;
    SPSS surface;
};

TEST(SPSS, ProjectsOntoASphereWithRadialNormals) {
    const float radius = 20.0f;
    const MlsMesherSetup setup(mlsSphereSplats(radius));
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    std::vector<SplatNeighbour> neighbours;
    for (int i = 0; i < 500; ++i) {
        vector3<float> dir(gauss(rng), gauss(rng), gauss(rng));
        dir = dir / dir.norm();
        const float h = offset(rng);
        const vector3<float> p = dir * (radius + h);

        vector3<float> x;
        vector3<float> n;
        ASSERT_TRUE(setup.surface.project(p, neighbours, x, &n));
        // The plane fit sits inside the sphere by about the kernel's mean squared reach over 2R:
        // within a twentieth of a resolution at R = 20 resolutions.
        EXPECT_NEAR(x.norm(), radius, 0.05f);
        EXPECT_GT(n.dot(x / x.norm()), 0.99999f);  // within 0.26 degrees
        EXPECT_NEAR(n.norm(), 1.0f, 1e-5f);

        float value = 0;
        vector3<float> normal;
        ASSERT_TRUE(setup.surface.valueAndNormal(p, neighbours, value, normal));
        EXPECT_NEAR(value, h, 0.05f);
        EXPECT_GT(normal.dot(dir), 0.99999f);
        float alone = 0;
        ASSERT_TRUE(setup.surface.value(p, neighbours, alone));
        EXPECT_EQ(alone, value);
    }
}

// As the MLS mesher meshes: the surface's value at every node of a grid of resolution spacing,
// the no-value marker where it has none, extracted block by block. The sphere comes out closed,
// facing outward and on the sphere.
TEST(SPSS, ZeroSetOfSphereSplatsExtractsToAClosedSphere) {
    const float radius = 12.0f;
    const MlsMesherSetup setup(mlsSphereSplats(radius));
    const int n = 33;
    const int block = 8;
    const vector3<float> origin(-16, -16, -16);
    IsoSurfaceExtractor extractor;
    extractor.setGrid(origin, {1, 1, 1}, {n, n, n});
    std::vector<SplatNeighbour> neighbours;
    size_t withoutValue = 0;
    for (int bz = 0; bz * block < n - 1; ++bz) {
        for (int by = 0; by * block < n - 1; ++by) {
            for (int bx = 0; bx * block < n - 1; ++bx) {
                const GridIndex first{bx * block, by * block, bz * block};
                const GridIndex counts{std::min(block + 1, n - first[0]),
                                       std::min(block + 1, n - first[1]),
                                       std::min(block + 1, n - first[2])};
                std::vector<GridSample> samples;
                for (int z = 0; z < counts[2]; ++z) {
                    for (int y = 0; y < counts[1]; ++y) {
                        for (int x = 0; x < counts[0]; ++x) {
                            const vector3<float> q(origin.x + static_cast<float>(first[0] + x),
                                                   origin.y + static_cast<float>(first[1] + y),
                                                   origin.z + static_cast<float>(first[2] + z));
                            GridSample s;
                            if (!setup.surface.valueAndNormal(q, neighbours, s.value, s.normal)) {
                                s.value = kGridNoValue;
                                ++withoutValue;
                            }
                            samples.push_back(s);
                        }
                    }
                }
                ASSERT_TRUE(extractor.extractBlock(samples, first, counts));
            }
        }
    }
    EXPECT_GT(withoutValue, 0u);  // far from the splats
    EXPECT_TRUE(iso_test::closedAndOriented(extractor.vertices(), extractor.faces()));
    for (const Mesh::Vertex& v : extractor.vertices()) {
        ASSERT_NEAR(v.position.norm(), radius, 0.1f);
    }
    // The fit sits about 0.04 resolution inside (1 % of the volume at R = 12) and flat facets cut
    // off about as much again.
    const double sphere = 4.0 / 3.0 * M_PI * radius * radius * radius;
    EXPECT_NEAR(iso_test::enclosedVolume(extractor.vertices(), extractor.faces()), 0.98 * sphere,
                0.01 * sphere);
}

TEST(SPSS, ReproducesAPlaneExactly) {
    const MlsMesherSetup setup(mlsPlaneSplats());
    std::vector<SplatNeighbour> neighbours;
    for (const vector3<float>& p :
         {vector3<float>{0.3f, -1.7f, 0.8f}, vector3<float>{4.5f, 4.25f, -2.0f},
          vector3<float>{-6.0f, 2.0f, 0.0f}}) {
        float value = 0;
        vector3<float> normal;
        ASSERT_TRUE(setup.surface.valueAndNormal(p, neighbours, value, normal));
        EXPECT_EQ(value, p.z);
        EXPECT_EQ(normal, vector3<float>(0, 0, 1));
        vector3<float> x;
        ASSERT_TRUE(setup.surface.project(p, neighbours, x));
        EXPECT_EQ(x, vector3<float>(p.x, p.y, 0));
    }
}

// The point q = origin with four splats at distance 2.5 (inside the tree's reach of 3, outside
// the mesher's support radius of 2.25) and optional extra splats at distance d along z.
std::vector<Splat> mlsSupportSplats(int ring, const std::vector<float>& extra) {
    const vector3<float> around[4] = {{2.5f, 0, 0}, {-2.5f, 0, 0}, {0, 2.5f, 0}, {0, -2.5f, 0}};
    std::vector<Splat> splats;
    for (int i = 0; i < ring; ++i) {
        splats.push_back({around[i], {0, 0, 1}, 1.0f});
    }
    for (float d : extra) {
        splats.push_back({{0, 0, d}, {0, 0, 1}, 1.0f});
    }
    return splats;
}

TEST(SPSS, SupportNeedsFourNeighboursAndOneWithinTheSupportRadius) {
    const float justInside = std::nextafter(2.25f, 0.0f);
    struct Case {
        const char* what;
        int ring;
        std::vector<float> extra;
        bool supported;
    };
    const Case cases[] = {
        {"four, none near", 4, {}, false},
        {"four, one just outside 2.25", 3, {2.25f}, false},
        {"four, one just inside 2.25", 3, {justInside}, true},
        {"five, one just outside 2.25", 4, {2.25f}, false},
        {"three, all near", 0, {0.5f, 1.0f, 1.5f}, false},
        {"four, all near", 0, {0.5f, 1.0f, 1.5f, -0.5f}, true},
    };
    for (const Case& c : cases) {
        const MlsMesherSetup setup(mlsSupportSplats(c.ring, c.extra));
        std::vector<SplatNeighbour> neighbours;
        float value = 0;
        EXPECT_EQ(setup.surface.value({0, 0, 0}, neighbours, value), c.supported) << c.what;
        setup.tree.query({0, 0, 0}, neighbours);
        EXPECT_EQ(setup.surface.hasSupport({0, 0, 0}, neighbours), c.supported) << c.what;
    }
}

TEST(SPSS, AnisotropicSupportSquashesTheRegionAlongTheNormal) {
    // Support radius 2.25; with anisotropy 0.5 an offset h along the splat normal counts as if
    // the squared distance were d² + 3h².
    struct Case {
        float anisotropy;
        vector3<float> splat;
        bool supported;
    };
    const Case cases[] = {
        {1.0f, {0, 0, 1.5f}, true},     // 2.25 < 5.0625
        {0.5f, {0, 0, 1.5f}, false},    // 2.25 + 6.75 > 5.0625
        {0.5f, {1.5f, 0, 0}, true},     // in the tangent plane: no penalty
        {0.5f, {0, 0, 1.0f}, true},     // 1 + 3 < 5.0625
        {0.5f, {0, 0, 1.125f}, false},  // 1.265625 + 3.796875 = 5.0625, not below
    };
    for (const Case& c : cases) {
        MlsMesherSetup setup(mlsSupportSplats(4, {}));
        setup.splats.push_back({c.splat, {0, 0, 1}, 1.0f});
        setup.tree.build();
        SpssParameters p = SpssParameters::forMesher(1.0f);
        p.anisotropy = c.anisotropy;
        setup.surface.setParameters(p);
        std::vector<SplatNeighbour> neighbours;
        setup.tree.query({0, 0, 0}, neighbours);
        EXPECT_EQ(setup.surface.hasSupport({0, 0, 0}, neighbours), c.supported)
            << c.anisotropy << " at " << c.splat.x << ", " << c.splat.z;
    }
}

TEST(SPSS, WeightsFallToZeroAtTheKernelEdge) {
    const std::vector<Splat> none;
    const SplatKdTree tree(none);
    SpssParameters p;
    p.weightScale = 2.0f;  // kernel radius 2 for splats of radius 1
    const SPSS surface(tree, p);
    struct Case {
        float squaredDistance;
        float weight;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 0.31640625f}, {4.0f, 0.0f}, {5.0f, 0.0f}};
    std::vector<SplatNeighbour> neighbours;
    for (const Case& c : cases) {
        neighbours.push_back({0, {}, {0, 0, 1}, 1.0f, c.squaredDistance, -1.0f});
    }
    // Just inside the edge: (1 − (4 − 2⁻²²)/4)⁴ = 2⁻⁹⁶.
    neighbours.push_back({0, {}, {0, 0, 1}, 1.0f, std::nextafter(4.0f, 0.0f), -1.0f});
    surface.computeWeights({0, 0, 0}, neighbours);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(neighbours[i].weight, cases[i].weight) << cases[i].squaredDistance;
    }
    EXPECT_EQ(neighbours[4].weight, std::ldexp(1.0f, -96));
}

TEST(SPSS, SingleNeighbourGivesItsTangentPlaneAsStored) {
    const MlsMesherSetup setup({{{1, 2, 3}, {0.3f, 0, 0.4f}, 1.0f}}, 1);
    const SPSS& surface = setup.surface;
    std::vector<SplatNeighbour> neighbours;
    float value = 0;
    vector3<float> normal;
    ASSERT_TRUE(surface.valueAndNormal({1.5f, 2, 4}, neighbours, value, normal));
    EXPECT_EQ(normal, vector3<float>(0.3f, 0, 0.4f));  // not renormalised
    EXPECT_FLOAT_EQ(value, 0.3f * 0.5f + 0.4f * 1.0f);
    ASSERT_EQ(neighbours.size(), 1u);
    EXPECT_GT(neighbours[0].weight, 0.0f);
}

TEST(SPSS, OppositeNormalsThatCancelGiveZeroNormalAndValue) {
    const MlsMesherSetup setup({{{0, 0, 0.5f}, {0, 0, 1}, 1.0f}, {{0, 0, -0.5f}, {0, 0, -1}, 1.0f}},
                               2);
    const SPSS& surface = setup.surface;
    std::vector<SplatNeighbour> neighbours;
    float value = 1;
    vector3<float> normal(1, 1, 1);
    ASSERT_TRUE(surface.valueAndNormal({0.25f, 0.1f, 0}, neighbours, value, normal));
    EXPECT_EQ(normal, vector3<float>());
    EXPECT_EQ(value, 0.0f);
}

// With a kernel narrower than the tree's reach, every neighbour may sit at or beyond its kernel
// edge and weigh 0: the mean would be 0/0 and the value NaN. That is no surface, not a success.
TEST(SPSS, NeighboursThatAllWeighZeroGiveNoValue) {
    const MlsMesherSetup base(mlsSupportSplats(4, {}));
    SpssParameters p = SpssParameters::forMesher(1.0f);
    p.weightScale = 1.0f;   // kernel radius 1: the ring at 2.5 weighs 0
    p.supportScale = 1.2f;  // support radius 1.2
    std::vector<Splat> splats = base.splats;
    splats.push_back({{0, 0, 1.1f}, {0, 0, 1}, 1.0f});  // supports, but beyond the kernel
    SplatKdTree tree(splats);
    tree.setRadiusScale(3.0f);
    tree.build();
    const SPSS surface(tree, p);
    std::vector<SplatNeighbour> neighbours;
    float value = 0;
    vector3<float> normal;
    EXPECT_FALSE(surface.valueAndNormal({0, 0, 0}, neighbours, value, normal));
    EXPECT_FALSE(surface.normal({0, 0, 0}, neighbours, normal));
    vector3<float> x;
    EXPECT_FALSE(surface.project({0, 0, 0}, neighbours, x));
    // Just inside the kernel the one splat carries the plane.
    splats.back().position.z = 0.9f;
    tree.build();
    ASSERT_TRUE(surface.valueAndNormal({0, 0, 0}, neighbours, value, normal));
    EXPECT_FLOAT_EQ(value, -0.9f);
}

TEST(SPSS, ProjectionFailsWithoutSupportOrIterations) {
    const MlsMesherSetup setup(mlsPlaneSplats());
    std::vector<SplatNeighbour> neighbours;
    vector3<float> x(7, 7, 7);
    EXPECT_FALSE(setup.surface.project({0, 0, 5}, neighbours, x));  // beyond every ball
    EXPECT_FALSE(setup.surface.project({40, 0, 0}, neighbours, x));
    EXPECT_EQ(x, vector3<float>(7, 7, 7));

    SpssParameters p = SpssParameters::forMesher(1.0f);
    p.maxIterations = 0;
    const SPSS none(setup.tree, p);
    EXPECT_FALSE(none.project({0, 0, 0.5f}, neighbours, x));
    p.maxIterations = 1;
    const SPSS one(setup.tree, p);
    ASSERT_TRUE(one.project({0.5f, 0, 0.5f}, neighbours, x));
    EXPECT_EQ(x, vector3<float>(0.5f, 0, 0));
}

TEST(SpssParameters, CheckNamesWhatIsWrong) {
    struct Case {
        const char* what;
        void (*change)(SpssParameters&);
        bool ok;
    };
    const Case cases[] = {
        {"defaults", [](SpssParameters&) {}, true},
        {"negative weight scale", [](SpssParameters& p) { p.weightScale = -1; }, false},
        {"NaN support scale", [](SpssParameters& p) { p.supportScale = NAN; }, false},
        {"zero anisotropy", [](SpssParameters& p) { p.anisotropy = 0; }, false},
        {"infinite tolerance", [](SpssParameters& p) { p.toleranceScale = INFINITY; }, false},
        {"no iterations", [](SpssParameters& p) { p.maxIterations = 0; }, false},
        {"one iteration", [](SpssParameters& p) { p.maxIterations = 1; }, true},
    };
    for (const Case& c : cases) {
        SpssParameters p = SpssParameters::forMesher(0.5f);
        c.change(p);
        EXPECT_EQ(p.check().empty(), c.ok) << c.what << ": " << p.check();
    }
    const SpssParameters mesher = SpssParameters::forMesher(0.25f);
    EXPECT_EQ(mesher.weightScale, 3.0f);
    EXPECT_EQ(mesher.supportScale, 0.75f);
    EXPECT_EQ(mesher.maxIterations, 15);
    EXPECT_EQ(mesher.toleranceScale, 0.25f);
}

}  // namespace mls_surface_test

}  // namespace orb
