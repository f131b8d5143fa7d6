#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/height_grid_holes.h"

namespace orb {
namespace height_field_triangulation_test {

// The generating function of the synthetic terrain, in grid-rectangle coordinates.
double terrainHeight(double x, double y) {
    return 0.5 * std::sin(x) * std::cos(0.7 * y);
}

// A W x H grid over [0, 8] x [0, 6] sampled at the cell centres; cells for which `hole` is true
// are empty.
template <class Hole>
std::vector<float> terrainGrid(std::size_t w, std::size_t h, Hole hole) {
    std::vector<float> grid(w * h);
    for (std::size_t j = 0; j < h; ++j) {
        for (std::size_t i = 0; i < w; ++i) {
            const double x = (double(i) + 0.5) * 8.0 / double(w);
            const double y = (double(j) + 0.5) * 6.0 / double(h);
            grid[j * w + i] = hole(x, y) ? kEmptyHeight : float(terrainHeight(x, y));
        }
    }
    return grid;
}

// Height of the mesh above (x, y) by barycentric interpolation in the face containing it; NaN
// when no face does.
double meshHeight(const Mesh& mesh, double x, double y) {
    for (const Mesh::Face& f : mesh.faces) {
        const auto& a = mesh.vertices[f.v[0]].position;
        const auto& b = mesh.vertices[f.v[1]].position;
        const auto& c = mesh.vertices[f.v[2]].position;
        const double d =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        if (d == 0) {
            continue;
        }
        const double l1 = ((x - a.x) * (double(c.y) - a.y) - (y - a.y) * (double(c.x) - a.x)) / d;
        const double l2 = ((double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x)) / d;
        if (l1 >= -1e-9 && l2 >= -1e-9 && l1 + l2 <= 1 + 1e-9) {
            return a.z + l1 * (double(b.z) - a.z) + l2 * (double(c.z) - a.z);
        }
    }
    return NAN;
}

TEST(HeightFieldTriangulation, TerrainWithinTheErrorThresholdAndHolesLeftOpen) {
    const std::size_t w = 64, h = 48;
    // A round hole of radius 1 around (4, 3).
    const auto hole = [](double x, double y) { return std::hypot(x - 4, y - 3) < 1.0; };
    std::vector<float> grid = terrainGrid(w, h, hole);
    auto model = std::make_shared<MeshModel>();
    HeightFieldMesher mesher;
    testing::LogCapture log;
    mesher.triangulateGrid(*model, grid.data(), w, h, {0, 0, 8, 6}, ProgressCallback());
    const Mesh& mesh = *model->mesh();
    ASSERT_GT(mesh.faces.size(), 20u);
    EXPECT_LT(mesh.vertices.size(), w * h / 4);  // the threshold thins the grid
    EXPECT_NE(log.out().find("triangulating... "), std::string::npos);
    EXPECT_NE(log.out().find(" faces done in "), std::string::npos);
    // Vertices carry the exact samples; faces turn counter-clockwise seen from +z.
    for (const Mesh::Vertex& v : mesh.vertices) {
        EXPECT_FALSE(hole(v.position.x, v.position.y));
        EXPECT_NEAR(v.position.z, terrainHeight(v.position.x, v.position.y), 1e-6);
    }
    for (const Mesh::Face& f : mesh.faces) {
        const auto& a = mesh.vertices[f.v[0]].position;
        const auto& b = mesh.vertices[f.v[1]].position;
        const auto& c = mesh.vertices[f.v[2]].position;
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f);
    }
    // Cell centres with data that a face covers: the triangulator stops when its weighted error
    // (the vertical error, damped on steep small triangles) is below half the mean cell size
    // (0.0625 here), so the true vertical error may exceed that somewhat.
    const double threshold = (8.0 / w + 6.0 / h) / 4;
    std::size_t covered = 0;
    std::size_t inner = 0;
    double sum2 = 0, largest = 0;
    for (std::size_t j = 0; j < h; ++j) {
        for (std::size_t i = 0; i < w; ++i) {
            const double x = (double(i) + 0.5) * 8.0 / w, y = (double(j) + 0.5) * 6.0 / h;
            const double z = meshHeight(mesh, x, y);
            if (hole(x, y) || std::isnan(z)) {
                continue;
            }
            ++covered;
            if (i < 4 || j < 4 || i + 4 >= w || j + 4 >= h) {
                continue;
            }
            ++inner;
            const double error = std::fabs(z - terrainHeight(x, y));
            sum2 += error * error;
            largest = std::max(largest, error);
        }
    }
    // Away from the border (where thin steep hull triangles are damped most) the root mean
    // square error is within 30 % of the threshold and the largest a third of the relief.
    EXPECT_LE(std::sqrt(sum2 / double(inner)), 1.3 * threshold);
    EXPECT_LE(largest, 0.2);
    EXPECT_GT(covered, w * h * 3 / 4);
    EXPECT_TRUE(std::isnan(meshHeight(mesh, 4.0, 3.0)));
}

TEST(HeightFieldTriangulation, FaceCountBoundsThePoints) {
    struct Case {
        std::uint64_t faces;
        std::uint64_t maxVertices;
    };
    // 2 to 9 faces ask for at most 4 points, which the corners already are: one insertion.
    for (const Case c : {Case{2, 5}, Case{9, 5}, Case{200, 100}}) {
        SCOPED_TRACE(c.faces);
        std::vector<float> grid = terrainGrid(40, 30, [](double, double) { return false; });
        auto model = std::make_shared<MeshModel>();
        HeightFieldMesher mesher;
        mesher.faceCount = c.faces;
        mesher.triangulateGrid(*model, grid.data(), 40, 30, {0, 0, 8, 6}, ProgressCallback());
        EXPECT_LE(model->mesh()->vertices.size(), c.maxVertices);
        EXPECT_GE(model->mesh()->vertices.size(), std::min<std::uint64_t>(c.maxVertices, 5));
    }
}

TEST(HeightFieldTriangulation, NullGridFails) {
    auto model = std::make_shared<MeshModel>();
    EXPECT_THROW(HeightFieldMesher().triangulateGrid(*model, nullptr, 4, 4, {0, 0, 1, 1},
                                                     ProgressCallback()),
                 null_image);
}

TEST(HeightFieldTriangulation, TransformToChunkPlacesTheGridInTheRegion) {
    // Region: rotation of 90 degrees about z, scaled by 2 in the matrix (removed), centre
    // (10, 20, 30); grid rectangle from (-4, -3).
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = 0, m(0, 1) = -2, m(1, 0) = 2, m(1, 1) = 0, m(2, 2) = 2;
    m(0, 3) = 10, m(1, 3) = 20, m(2, 3) = 30;
    auto model = std::make_shared<MeshModel>();
    Mesh::Vertex v;
    v.position = {1, 2, 3};
    model->mesh()->vertices = {v};
    HeightFieldMesher::transformToChunk(*model, inverse(m), {-4, -3, 4, 3});
    // Region point (1 - 4, 2 - 3, 3) = (-3, -1, 3) turned: (1, -3, 3), plus the centre.
    const vector3<float> p = model->mesh()->vertices[0].position;
    EXPECT_NEAR(p.x, 11, 1e-5);
    EXPECT_NEAR(p.y, 17, 1e-5);
    EXPECT_NEAR(p.z, 33, 1e-5);
}

TEST(HeightGridHoles, FillsFromThePyramid) {
    const float e = kEmptyHeight;
    struct Case {
        const char* name;
        std::size_t w, h;
        std::vector<float> grid;
        std::vector<float> filled;
    };
    const Case cases[] = {
        // Coarse level (0.5, 3); cell 2 samples it at 0.75: 0.25 * 0.5 + 0.75 * 3.
        {"row", 4, 1, {0, 1, e, 3}, {0, 1, 2.375f, 3}},
        // Coarse level (1.5, e) then (1.5); cells 2 and 3 sample the filled 1.5.
        {"two levels", 4, 1, {1, 2, e, e}, {1, 2, 1.5f, 1.5f}},
        {"single cell", 1, 1, {e}, {e}},
        {"no data", 3, 2, {e, e, e, e, e, e}, {e, e, e, e, e, e}},
        {"full", 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> grid = c.grid;
        interpolateHoles(grid.data(), c.w, c.h, e);
        for (std::size_t k = 0; k < grid.size(); ++k) {
            EXPECT_NEAR(grid[k], c.filled[k], 1e-6) << k;
        }
    }
    // A larger hole in a plane: every cell gets a value between the plane's extremes.
    std::vector<float> grid(16 * 16);
    for (std::size_t j = 0; j < 16; ++j) {
        for (std::size_t i = 0; i < 16; ++i) {
            const bool hole = i >= 5 && i < 11 && j >= 5 && j < 11;
            grid[j * 16 + i] = hole ? e : float(i + j);
        }
    }
    interpolateHoles(grid.data(), 16, 16, e);
    for (float z : grid) {
        EXPECT_TRUE(z >= 0 && z <= 30) << z;
    }
}

}  // namespace height_field_triangulation_test
}  // namespace orb
