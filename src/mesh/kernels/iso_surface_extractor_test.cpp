#include "mesh/kernels/iso_surface_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mesh/kernels/testing/closed_surface.h"

namespace orb {
namespace iso_surface_extractor_test {

using IsoValueAt = std::function<float(int x, int y, int z)>;

// Extracts a grid of n nodes per axis (origin, unit cells) block by block as the MLS mesher does:
// blocks of `block` cells, z outermost, each block's samples filled from `value` including the
// layer it shares with the next.
IsoSurfaceExtractor isoExtractBlockwise(const GridIndex& n, int block, const IsoValueAt& value,
                                        const vector3<float>& origin = {0, 0, 0}) {
    IsoSurfaceExtractor extractor;
    extractor.setGrid(origin, {1, 1, 1}, n);
    GridIndex blocks{};
    for (int a = 0; a < 3; ++a) {
        blocks[a] = (n[a] - 1 + block - 1) / block;
    }
    for (int bz = 0; bz < blocks[2]; ++bz) {
        for (int by = 0; by < blocks[1]; ++by) {
            for (int bx = 0; bx < blocks[0]; ++bx) {
                const GridIndex first{bx * block, by * block, bz * block};
                GridIndex counts{};
                for (int a = 0; a < 3; ++a) {
                    counts[a] = std::min(block + 1, n[a] - first[a]);
                }
                std::vector<GridSample> samples;
                for (int z = 0; z < counts[2]; ++z) {
                    for (int y = 0; y < counts[1]; ++y) {
                        for (int x = 0; x < counts[0]; ++x) {
                            GridSample s;
                            s.value = value(first[0] + x, first[1] + y, first[2] + z);
                            samples.push_back(s);
                        }
                    }
                }
                EXPECT_TRUE(extractor.extractBlock(samples, first, counts));
            }
        }
    }
    return extractor;
}

::testing::AssertionResult isoClosedAndOriented(const IsoSurfaceExtractor& e) {
    return iso_test::closedAndOriented(e.vertices(), e.faces());
}

double isoEnclosedVolume(const IsoSurfaceExtractor& e) {
    return iso_test::enclosedVolume(e.vertices(), e.faces());
}

TEST(IsoSurfaceExtractor, NoValueMarkerIsTheStatedFloat) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kGridNoValue), 0x5037F708u);
    EXPECT_EQ(IsoSurfaceExtractor().marker(), kGridNoValue);
}

// Every cube case, set in the middle cell of a 4 × 4 × 4 grid whose other nodes are above: the
// surface closes round the corners below, faces outward, and encloses some volume.
TEST(IsoSurfaceExtractor, EveryCaseClosesAroundTheCornersBelow) {
    for (int cubeCase = 1; cubeCase < 255; ++cubeCase) {
        const IsoValueAt value = [cubeCase](int x, int y, int z) {
            if (x < 1 || x > 2 || y < 1 || y > 2 || z < 1 || z > 2) {
                return 1.0f;
            }
            const int corner = (x - 1) | ((y - 1) << 1) | ((z - 1) << 2);
            return (cubeCase >> corner) & 1 ? -1.0f : 1.0f;
        };
        const IsoSurfaceExtractor e = isoExtractBlockwise({4, 4, 4}, 3, value);
        EXPECT_TRUE(isoClosedAndOriented(e)) << "case " << cubeCase;
        EXPECT_GT(isoEnclosedVolume(e), 0.0) << "case " << cubeCase;
    }
}

// Random signs inside a grid whose border is above exercise every pairing of neighbouring cases,
// ambiguous faces included; blocks of two cells share many borders.
TEST(IsoSurfaceExtractor, RandomFieldsCloseAcrossCellsAndBlocks) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int round = 0; round < 20; ++round) {
        const int n = 8;
        std::vector<float> field(n * n * n);
        for (float& v : field) {
            v = dist(rng);
        }
        const IsoValueAt value = [&](int x, int y, int z) {
            if (x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1) {
                return 0.5f;
            }
            return field[(z * n + y) * n + x];
        };
        const IsoSurfaceExtractor blocks = isoExtractBlockwise({n, n, n}, 2, value);
        EXPECT_TRUE(isoClosedAndOriented(blocks)) << "round " << round;
        EXPECT_GT(isoEnclosedVolume(blocks), 0.0);
        const IsoSurfaceExtractor whole = isoExtractBlockwise({n, n, n}, n, value);
        EXPECT_EQ(blocks.vertices().size(), whole.vertices().size());
        EXPECT_EQ(blocks.faces().size(), whole.faces().size());
        EXPECT_NEAR(isoEnclosedVolume(blocks), isoEnclosedVolume(whole), 1e-9);
    }
}

TEST(IsoSurfaceExtractor, SphereIsWatertightOnTheSphereAndMergedAcrossBlocks) {
    const vector3<double> centre(0.1, 0.2, -0.15);
    const double radius = 9.3;
    const int n = 25;
    const vector3<float> origin(-12, -12, -12);
    const IsoValueAt value = [&](int x, int y, int z) {
        const vector3<double> p(origin.x + x, origin.y + y, origin.z + z);
        return static_cast<float>((p - centre).norm() - radius);
    };
    const IsoSurfaceExtractor blocks = isoExtractBlockwise({n, n, n}, 8, value, origin);
    ASSERT_GT(blocks.faces().size(), 1000u);
    EXPECT_TRUE(isoClosedAndOriented(blocks));

    // Linear interpolation of the distance along a unit edge strays from the sphere by at most
    // about 1/(8R) cells.
    double worst = 0;
    std::set<std::array<float, 3>> distinct;
    for (const Mesh::Vertex& v : blocks.vertices()) {
        worst = std::max(worst, std::abs((vector3<double>(v.position) - centre).norm() - radius));
        distinct.insert({v.position.x, v.position.y, v.position.z});
    }
    EXPECT_LT(worst, 0.02);
    EXPECT_EQ(distinct.size(), blocks.vertices().size());  // no vertex twice

    // One vertex per cut grid edge, however the grid is cut into blocks.
    size_t cutEdges = 0;
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const bool below = value(x, y, z) < 0;
                cutEdges += x + 1 < n && below != (value(x + 1, y, z) < 0);
                cutEdges += y + 1 < n && below != (value(x, y + 1, z) < 0);
                cutEdges += z + 1 < n && below != (value(x, y, z + 1) < 0);
            }
        }
    }
    EXPECT_EQ(blocks.vertices().size(), cutEdges);
    const IsoSurfaceExtractor whole = isoExtractBlockwise({n, n, n}, n, value, origin);
    EXPECT_EQ(whole.vertices().size(), cutEdges);
    EXPECT_EQ(whole.faces().size(), blocks.faces().size());

    const double sphere = 4.0 / 3.0 * M_PI * radius * radius * radius;
    EXPECT_NEAR(isoEnclosedVolume(blocks), sphere, 0.01 * sphere);
}

// The plane z = 0.5 through a 5 × 5 × 2 grid cut into 2 × 2-cell blocks: one vertex per z-edge
// (25), two faces per cell (32), whatever the blocks share.
TEST(IsoSurfaceExtractor, BlocksSharingABoundaryLayerShareItsVertices) {
    const IsoValueAt value = [](int, int, int z) { return z - 0.5f; };
    for (int block : {1, 2, 3, 4}) {
        const IsoSurfaceExtractor e = isoExtractBlockwise({5, 5, 2}, block, value);
        EXPECT_EQ(e.vertices().size(), 25u) << block;
        EXPECT_EQ(e.faces().size(), 32u) << block;
        for (const Mesh::Vertex& v : e.vertices()) {
            EXPECT_EQ(v.position.z, 0.5f);
        }
        for (const IsoSurfaceExtractor::Face& f : e.faces()) {
            const vector3<float> a = e.vertices()[f[0]].position;
            const vector3<float> normal =
                (e.vertices()[f[1]].position - a).cross(e.vertices()[f[2]].position - a);
            EXPECT_GT(normal.z, 0);  // towards the values above 0
        }
    }
}

// One cell; corner 0 below, the others above, unless the case says otherwise.
struct IsoCellCase {
    const char* what;
    int corner;  // the corner whose value is replaced, -1 for none
    float value;
    size_t faces;
};

TEST(IsoSurfaceExtractor, CellsTouchingANodeWithoutAValueProduceNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<IsoCellCase> cases = {{"no marker", -1, 0, 1}};
    for (int c = 0; c < 8; ++c) {
        cases.push_back({"marker", c, kGridNoValue, 0});
    }
    // A NaN or infinite value would put the vertex of a cut edge at NaN.
    for (int c : {0, 1}) {
        cases.push_back({"NaN", c, nan, 0});
        cases.push_back({"minus infinity", c, -inf, 0});
    }
    cases.push_back({"a finite value near the marker", 1, std::nextafter(kGridNoValue, 0.0f), 1});
    for (const IsoCellCase& c : cases) {
        std::vector<GridSample> samples(8);
        for (int k = 0; k < 8; ++k) {
            samples[k].value = k == 0 ? -1.0f : 1.0f;
        }
        if (c.corner >= 0) {
            samples[c.corner].value = c.value;
        }
        IsoSurfaceExtractor e;
        e.setGrid({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
        ASSERT_TRUE(e.extractBlock(samples, {0, 0, 0}, {2, 2, 2}));
        EXPECT_EQ(e.faces().size(), c.faces) << c.what << " at corner " << c.corner;
        EXPECT_EQ(e.vertices().size(), 3 * c.faces) << c.what << " at corner " << c.corner;
        for (const Mesh::Vertex& v : e.vertices()) {
            EXPECT_TRUE(std::isfinite(v.position.x + v.position.y + v.position.z)) << c.what;
        }
    }
}

TEST(IsoSurfaceExtractor, ZeroIsNotBelow) {
    IsoSurfaceExtractor allZero;
    allZero.setGrid({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    ASSERT_TRUE(allZero.extractBlock(std::vector<GridSample>(8), {0, 0, 0}, {2, 2, 2}));
    EXPECT_TRUE(allZero.faces().empty());

    std::vector<GridSample> samples(8);
    samples[0].value = -1.0f;
    IsoSurfaceExtractor e;
    e.setGrid({10, 20, 30}, {0.5f, 2, 4}, {2, 2, 2});
    ASSERT_TRUE(e.extractBlock(samples, {0, 0, 0}, {2, 2, 2}));
    ASSERT_EQ(e.faces().size(), 1u);
    std::set<std::array<float, 3>> at;
    for (const Mesh::Vertex& v : e.vertices()) {
        at.insert({v.position.x, v.position.y, v.position.z});
    }
    // The vertices sit on the three zero-valued nodes next to corner 0.
    EXPECT_EQ(at, (std::set<std::array<float, 3>>{{10.5f, 20, 30}, {10, 22, 30}, {10, 20, 34}}));
}

TEST(IsoSurfaceExtractor, NearlyFlatEdgesTakeTheMidpointAndTheMeanColour) {
    struct Case {
        float below, above;
        float x;
        std::uint8_t red;
    };
    const Case cases[] = {
        // |F − G| = 9.99e-6 < 1e-5: midpoint and trunc((10 + 21) / 2).
        {-5e-6f, 4.99e-6f, 0.5f, 15},
        // |F − G| = 1.001e-5: interpolated, t = 5e-6 / 1.001e-5 = 0.4995, trunc(10 + 11 t) = 15.
        {-5e-6f, 5.01e-6f, 5e-6f / (5.01e-6f + 5e-6f), 15},
        // Far apart: t = 0.25, trunc(10 + 2.75) = 12.
        {-1.0f, 3.0f, 0.25f, 12},
    };
    for (const Case& c : cases) {
        std::vector<GridSample> samples(8);
        for (int k = 0; k < 8; ++k) {
            samples[k].value = k == 0 ? c.below : c.above;
            samples[k].color = {static_cast<std::uint8_t>(k == 0 ? 10 : 21), 0, 255};
        }
        IsoSurfaceExtractor e;
        e.setGrid({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
        ASSERT_TRUE(e.extractBlock(samples, {0, 0, 0}, {2, 2, 2}));
        // The vertex on the x-edge from corner 0 to corner 1.
        const auto onX = std::find_if(e.vertices().begin(), e.vertices().end(),
                                      [](const Mesh::Vertex& v) { return v.position.x > 0; });
        ASSERT_NE(onX, e.vertices().end());
        EXPECT_FLOAT_EQ(onX->position.x, c.x) << c.above;
        EXPECT_EQ(onX->color[0], c.red) << c.above;
        EXPECT_EQ(onX->color[2], 255) << c.above;
    }
}

TEST(IsoSurfaceExtractor, BlocksTooThinForACellProduceNothing) {
    struct Case {
        GridIndex counts;
    };
    for (const Case& c : {Case{{3, 3, 1}}, Case{{1, 3, 3}}, Case{{3, 1, 3}}, Case{{3, 3, 0}}}) {
        std::vector<GridSample> samples(9);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i].value = i % 2 ? -1.0f : 1.0f;
        }
        IsoSurfaceExtractor e;
        e.setGrid({0, 0, 0}, {1, 1, 1}, {3, 3, 3});
        EXPECT_TRUE(e.extractBlock(samples, {0, 0, 0}, c.counts));
        EXPECT_TRUE(e.faces().empty());
        EXPECT_TRUE(e.vertices().empty());
    }
}

// A block that reaches past the grid's end would read past its samples or give its edges the keys
// of other edges (a node at x = nx aliases (0, y + 1)), joining unrelated parts of the mesh.
TEST(IsoSurfaceExtractor, RefusesBlocksItCannotPlaceOnTheGrid) {
    struct Case {
        const char* what;
        GridIndex grid, first, counts;
        size_t samples;
        bool accepted;
    };
    const Case cases[] = {
        {"fits", {4, 4, 4}, {2, 2, 2}, {2, 2, 2}, 8, true},
        {"one node past x", {4, 4, 4}, {3, 2, 2}, {2, 2, 2}, 8, false},
        {"one node past z", {4, 4, 4}, {2, 2, 3}, {2, 2, 2}, 8, false},
        {"negative first node", {4, 4, 4}, {-1, 0, 0}, {2, 2, 2}, 8, false},
        {"negative count", {4, 4, 4}, {0, 0, 0}, {2, -2, 2}, 8, false},
        {"samples one short", {4, 4, 4}, {0, 0, 0}, {2, 2, 2}, 7, false},
        {"grid without nodes", {0, 4, 4}, {0, 0, 0}, {0, 2, 2}, 8, false},
        {"keys just beyond 63 bits", {1 << 30, 1 << 30, 3}, {0, 0, 0}, {2, 2, 2}, 8, false},
        {"largest grid the keys allow", {1 << 30, 1 << 30, 2}, {0, 0, 0}, {2, 2, 2}, 8, true},
    };
    for (const Case& c : cases) {
        std::vector<GridSample> samples(c.samples);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i].value = i == 0 ? -1.0f : 1.0f;
        }
        IsoSurfaceExtractor e;
        e.setGrid({0, 0, 0}, {1, 1, 1}, c.grid);
        EXPECT_EQ(e.extractBlock(samples, c.first, c.counts), c.accepted) << c.what;
        EXPECT_EQ(e.faces().size(), c.accepted ? 1u : 0u) << c.what;
    }
}

TEST(IsoSurfaceExtractor, HandsOverItsLists) {
    const IsoValueAt value = [](int, int, int z) { return z - 0.5f; };
    IsoSurfaceExtractor e = isoExtractBlockwise({3, 3, 2}, 2, value);
    const std::vector<Mesh::Vertex> vertices = e.takeVertices();
    const std::vector<IsoSurfaceExtractor::Face> faces = e.takeFaces();
    EXPECT_EQ(vertices.size(), 9u);
    EXPECT_EQ(faces.size(), 8u);
    EXPECT_TRUE(e.vertices().empty());
    EXPECT_TRUE(e.faces().empty());
}

}  // namespace iso_surface_extractor_test

}  // namespace orb
