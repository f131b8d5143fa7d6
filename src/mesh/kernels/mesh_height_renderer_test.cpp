/*
 * Renders small hand-made meshes and compares the cells with values that can be worked out by
 * hand. Two helpers build a mesh of separate triangles and a renderer bound to it; many tests then
 * use corners (0, 0) and (width, height), so that u and v can be read directly as grid
 * coordinates. The cases cover interpolated heights, overlapping faces, shared edges, the
 * different sample points of the two renders, and input that must draw nothing or throw. Cells
 * outside a face are checked as well, as a face that reaches too far is as wrong as one that is
 * missing.
 */
#include "mesh/kernels/mesh_height_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "foundation/exceptions.h"

namespace orb {
namespace mesh_height_renderer_test {

// Far from any height used in these tests, so an untouched cell cannot be mistaken for a drawn
// one.
constexpr float kHeightNodata = -9999.f;

// Separate triangles given in (u, v, w) corners.
std::shared_ptr<RenderMesh> heightTriangles(const std::vector<std::array<float, 9>>& triangles) {
    auto mesh = std::make_shared<RenderMesh>();
    for (const auto& t : triangles) {
        // Taken before the three vertices are added, so it is the index of the first of them. No
        // vertices are shared, which lets overlapping faces carry different heights at the same
        // place.
        const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
        for (int k = 0; k < 3; ++k) {
            // The first three values stay zero because the renderer reads just u, v and w, which
            // come last.
            mesh->vertices.push_back({0, 0, 0, t[3 * k], t[3 * k + 1], t[3 * k + 2]});
        }
        mesh->faces.push_back({{base, base + 1, base + 2}});
    }
    return mesh;
}

MeshHeightRenderer heightRenderer(std::shared_ptr<RenderMesh> mesh) {
    MeshHeightRenderer renderer;
    renderer.boundMesh = std::move(mesh);
    renderer.nodataValue = kHeightNodata;
    return renderer;
}

// Corners A = (0, 0), B = (w, h): grid coordinates equal (u, v).
const vector2<float> kHeightOrigin(0, 0);

TEST(MeshHeightRenderer, TiltedPlaneGivesThePlanesHeightAtEveryGridPoint) {
    // A 10 x 8 unit-square mesh around the box [1, 7] x [2, 6] with w = 3 + 0.5 u - 0.25 v.
    auto mesh = std::make_shared<RenderMesh>();
    const auto height = [](float u, float v) { return 3 + 0.5f * u - 0.25f * v; };
    // The vertices span u from -1 to 9 and v from 0 to 8. The mesh thus reaches past the box on
    // every side, and no sample falls on its outer border.
    for (int j = 0; j <= 8; ++j) {
        for (int i = 0; i <= 10; ++i) {
            const float u = float(i) - 1, v = float(j);
            mesh->vertices.push_back({0, 0, 0, u, v, height(u, v)});
        }
    }
    for (std::uint32_t j = 0; j < 8; ++j) {
        for (std::uint32_t i = 0; i < 10; ++i) {
            // A row holds 11 vertices, so p + 11 is the neighbour in the next row and p + 12 the
            // opposite corner. Both triangles of a square share the diagonal from p to p + 12.
            const std::uint32_t p = j * 11 + i;
            mesh->faces.push_back({{p, p + 1, p + 12}});
            mesh->faces.push_back({{p, p + 12, p + 11}});
        }
    }
    const MeshHeightRenderer renderer = heightRenderer(mesh);
    const std::size_t W = 12, H = 8;
    const typed_image<float> grid = renderer.render({1, 2, 7, 6}, W, H);
    ASSERT_EQ(grid.width, W);
    ASSERT_EQ(grid.height, H);
    for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t k = 0; k < W; ++k) {
            // Row 0 at the box's greatest v; cell (k, r) at corner A + (k, r) * cell size.
            const float u = 1 + 0.5f * k;
            const float v = 6 - 0.5f * r;
            // Cell (4, 2), for example, samples u = 3 and v = 5, where the plane is 3 + 1.5 - 1.25
            // = 3.25. The tolerance allows for the single-precision mapping to grid coordinates.
            EXPECT_NEAR(grid.at(k, r, 0), height(u, v), 1e-5) << k << "," << r;
        }
    }
}

TEST(MeshHeightRenderer, HigherFaceWinsWhateverItsOrder) {
    const std::array<float, 9> low = {0, 0, 1, 8, 0, 1, 0, 8, 1};
    // Shifted by 0.2 so that its edges do not coincide with those of the low face, while both
    // still cover grid point (2, 2).
    const std::array<float, 9> high = {0.2f, 0.2f, 2, 8.2f, 0.2f, 2, 0.2f, 8.2f, 2};
    for (const bool lowFirst : {true, false}) {
        const auto renderer = heightRenderer(
            heightTriangles(lowFirst ? std::vector{low, high} : std::vector{high, low}));
        const typed_image<float> grid = renderer.render(8, 8, kHeightOrigin, {8, 8});
        EXPECT_EQ(grid.at(2, 2, 0), 2.f) << lowFirst;
        // At (7, 7) the sum u + v is 14, well past the slanted edges at 8 and 8.4, so neither face
        // reaches it.
        EXPECT_EQ(grid.at(7, 7, 0), kHeightNodata);
    }
}

TEST(MeshHeightRenderer, SharedEdgeOfConstantRowBelongsToTheFaceAbove) {
    // The edge at gy = 2 is the upper bound of the first face and the lower of the second, which
    // is higher but must not reach row 2.
    const auto renderer = heightRenderer(heightTriangles(
        {{3, 0.5f, 1, 0.5f, 2, 1, 5.5f, 2, 1}, {0.5f, 2, 2, 5.5f, 2, 2, 3, 4.5f, 2}}));
    const typed_image<float> grid = renderer.render(6, 6, kHeightOrigin, {6, 6});
    // On row 2 the first face spans gx 0.5 to 5.5, hence columns 1 to 5.
    for (std::size_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(grid.at(k, 2, 0), 1.f) << k;
        // One row further on the second face has narrowed to gx 1.5 to 4.5, which leaves columns 2
        // to 4 and shows that it was drawn at all.
        EXPECT_EQ(grid.at(k, 3, 0), k >= 2 && k <= 4 ? 2.f : kHeightNodata) << k;
    }
}

TEST(MeshHeightRenderer, HeightsSampleGridPointsAndCoverageSamplesCellCentres) {
    // One small face around grid point (2, 2), one around (4.5, 4.5).
    const auto renderer =
        heightRenderer(heightTriangles({{1.8f, 1.8f, 5, 2.2f, 1.8f, 5, 2, 2.2f, 5},
                                        {4.3f, 4.3f, 6, 4.7f, 4.3f, 6, 4.5f, 4.7f, 6}}));
    const typed_image<float> grid = renderer.render(8, 8, kHeightOrigin, {8, 8});
    const typed_image<unsigned char> cover = renderer.renderCoverage(8, 8, kHeightOrigin, {8, 8});
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t k = 0; k < 8; ++k) {
            // Each face is smaller than a cell and is seen by one render alone: 1.8 to 2.2
            // contains the whole number 2 but no centre, while 4.3 to 4.7 contains the centre 4.5
            // but no whole number.
            EXPECT_EQ(grid.at(k, r, 0), (k == 2 && r == 2) ? 5.f : kHeightNodata) << k << "," << r;
            EXPECT_EQ(cover.at(k, r, 0), (k == 4 && r == 4) ? 255 : 0) << k << "," << r;
        }
    }
}

TEST(MeshHeightRenderer, CoverageOfABoxMarksTheCellsWhoseCentresAreInside) {
    // A square covering u 1..3, v 1..3 of the box [0, 4] x [0, 4] on a 4 x 4 grid: the centres of
    // rows 1 and 2 (v 2.5 and 1.5) and columns 1 and 2.
    const auto renderer =
        heightRenderer(heightTriangles({{1, 1, 0, 3, 1, 0, 3, 3, 0}, {1, 1, 0, 3, 3, 0, 1, 3, 0}}));
    const typed_image<unsigned char> cover = renderer.renderCoverage({0, 0, 4, 4}, 4, 4);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t k = 0; k < 4; ++k) {
            // The centres of cells (2, 1) and (1, 2) lie at (2.5, 2.5) and (1.5, 1.5), exactly on
            // the diagonal the two faces share, so this also checks that a shared edge leaves no
            // gap.
            const bool in = k >= 1 && k <= 2 && r >= 1 && r <= 2;
            EXPECT_EQ(cover.at(k, r, 0), in ? 255 : 0) << k << "," << r;
        }
    }
}

TEST(MeshHeightRenderer, EmptyMeshOrDegenerateCornersGiveNodata) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 9>> faces;
        vector2<float> b;
    };
    // The last two cases use a triangle that would draw with proper corners, so their empty result
    // comes from the zero width or height between the corners.
    const Case cases[] = {
        {"no faces", {}, {4, 4}},
        {"corners sharing u", {{0, 0, 1, 4, 0, 1, 0, 4, 1}}, {0, 4}},
        {"corners sharing v", {{0, 0, 1, 4, 0, 1, 0, 4, 1}}, {4, 0}},
    };
    for (const auto& c : cases) {
        const auto renderer = heightRenderer(heightTriangles(c.faces));
        const typed_image<float> grid = renderer.render(4, 4, kHeightOrigin, c.b);
        const typed_image<unsigned char> cover = renderer.renderCoverage(4, 4, kHeightOrigin, c.b);
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(grid.data[i], kHeightNodata) << c.name;
            EXPECT_EQ(cover.data[i], 0) << c.name;
        }
    }
}

TEST(MeshHeightRenderer, WrongGridsAndMissingMeshThrowAndLeaveTheGrid) {
    auto renderer = heightRenderer(heightTriangles({{0, 0, 1, 4, 0, 1, 0, 4, 1}}));
    typed_image<float> two(4, 4, 2);
    std::fill(two.data, two.data + 32, 7.f);
    // Caught by hand rather than with EXPECT_THROW because the message is part of what is checked;
    // the failure line runs if nothing is thrown.
    try {
        renderer.render(two, kHeightOrigin, {4, 4});
        ADD_FAILURE() << "a two-channel grid was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong buffer size");
    }
    // All 4 * 4 * 2 values must still be 7, which shows that the channel check comes before the
    // fill.
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(two.data[i], 7.f);
    }
    typed_image<float> none;
    EXPECT_THROW(renderer.render(none, kHeightOrigin, {4, 4}), null_image);
    MeshHeightRenderer unbound;
    typed_image<float> grid(4, 4, 1);
    std::fill(grid.data, grid.data + 16, 7.f);
    EXPECT_THROW(unbound.render(grid, kHeightOrigin, {4, 4}), null_mesh);
    // Had the mesh check come after the fill, this cell would hold the renderer's starting value
    // instead of 7.
    EXPECT_EQ(grid.data[0], 7.f);
    EXPECT_THROW((void)unbound.renderCoverage(4, 4, kHeightOrigin, {4, 4}), null_mesh);
    EXPECT_EQ(unbound.mesh(), nullptr);
    EXPECT_EQ(renderer.mesh(), renderer.boundMesh.get());
}

TEST(MeshHeightRenderer, PaddedGridRowsKeepTheirPadding) {
    // A 3-wide view of a 5-wide block: the two padding elements per row stay as they were.
    typed_image<float> grid(5, 3, 1);
    std::fill(grid.data, grid.data + 15, 7.f);
    // Only the width shrinks; the rows must still start five elements apart for the view to fit
    // the block.
    grid.width = 3;
    const auto renderer = heightRenderer(heightTriangles({{-1, -1, 2, 9, -1, 2, -1, 9, 2}}));
    renderer.render(grid, kHeightOrigin, {3, 3});
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t k = 0; k < 5; ++k) {
            // The triangle covers all nine visible points, as u + v is at most 4 there and its
            // slanted edge lies at 8. Any 7 in the first three columns would therefore be a missed
            // cell.
            EXPECT_EQ(grid.data[r * 5 + k], k < 3 ? 2.f : 7.f) << k << "," << r;
        }
    }
}

TEST(MeshHeightRenderer, FacesNamingMissingVerticesAreSkipped) {
    auto mesh = heightTriangles({{0, 0, 1, 4, 0, 1, 0, 4, 1}});
    // The mesh has three vertices, so 0 and 1 are valid and the lookup fails at the last index,
    // after two pointers have been filled in.
    mesh->faces.push_back({{0, 1, 42}});
    const auto renderer = heightRenderer(mesh);
    const typed_image<float> grid = renderer.render(4, 4, kHeightOrigin, {4, 4});
    // The valid face must still be drawn by both renders: grid point (1, 1) and cell centre (1.5,
    // 1.5) both lie inside it.
    EXPECT_EQ(grid.at(1, 1, 0), 1.f);
    EXPECT_EQ(renderer.renderCoverage(4, 4, kHeightOrigin, {4, 4}).at(1, 1, 0), 255);
}

}  // namespace mesh_height_renderer_test

}  // namespace orb
