#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "document/components/mesh_model.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/internal/atlas_mapping.h"
#include "mesh/generation/testing/uv_fixtures.h"
#include "mesh/kernels/testing/render_test_data.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/shapes.h"
#include "texture/atlas/testing/uv_checks.h"

namespace orb {
namespace ortho_spherical_mapping_test {

// A terrain patch of n x n cells over [0, 1]^2 with gentle relief symmetric about the centre.
std::shared_ptr<Mesh> terrain(int n) {
    geom::Chart grid = geom::testing::makeGrid(n, n, [](int, int) { return false; });
    for (geom::ChartVertex& v : grid.vertices) {
        v.x /= float(n), v.y /= float(n);
        v.z = 0.02f * std::cos(6.2831853f * v.x) * std::cos(6.2831853f * v.y);
    }
    return uv_test::meshFromChart(grid);
}

double uvDistance(const Mesh& mesh, std::uint32_t a, std::uint32_t b) {
    const Mesh::TexVertex& p = mesh.texVertices[a];
    const Mesh::TexVertex& q = mesh.texVertices[b];
    return std::hypot(double(p.u) - q.u, double(p.v) - q.v);
}

TEST(OrthophotoMapping, TerrainIsItsPlanarProjection) {
    auto mesh = terrain(16);
    auto model = uv_test::modelOf(mesh);
    AtlasBuilder builder;
    builder.orthoThreshold = 0.0f;
    ASSERT_TRUE(builder.buildOrthophotoMapping(*model, ProgressCallback()));
    ASSERT_EQ(mesh->texFaces.size(), mesh->faces.size());
    // One planar chart: texture distances are the horizontal distances times one scale, within
    // 0.2 % of the patch (the relief tilts the best plane by nothing, being symmetric).
    double scale = 0, weight = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const Mesh::Face& f : mesh->faces) {
        pairs.push_back({f.v[0], f.v[2]});
    }
    pairs.push_back({0, std::uint32_t(mesh->vertices.size() - 1)});
    const auto horizontal = [&](std::uint32_t a, std::uint32_t b) {
        const auto& p = mesh->vertices[a].position;
        const auto& q = mesh->vertices[b].position;
        return std::hypot(double(p.x) - q.x, double(p.y) - q.y);
    };
    for (const Mesh::TexFace& t : mesh->texFaces) {
        ASSERT_EQ(t.page, 0);
    }
    // Texture vertex of each mesh vertex (a single chart keeps one per vertex).
    std::vector<std::uint32_t> tex(mesh->vertices.size());
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            tex[mesh->faces[f].v[k]] = mesh->texFaces[f].t[k];
        }
    }
    for (const auto& [a, b] : pairs) {
        scale += uvDistance(*mesh, tex[a], tex[b]) * horizontal(a, b);
        weight += horizontal(a, b) * horizontal(a, b);
    }
    scale /= weight;
    ASSERT_GT(scale, 0.1);
    for (const auto& [a, b] : pairs) {
        EXPECT_NEAR(uvDistance(*mesh, tex[a], tex[b]) / scale, horizontal(a, b), 0.002);
    }
    EXPECT_EQ(mesh->texVertices.size(), mesh->vertices.size());
}

// A flat 8 x 8 grid in z = 0 with a vertical wall of `steep` triangles hanging from its y = 0
// edge, each triangle sharing an edge with the one before.
std::shared_ptr<Mesh> gridWithWall(int steep) {
    geom::Chart grid = geom::testing::makeGrid(8, 8, [](int, int) { return false; });
    const auto bottom = [](int i) { return std::uint32_t(i); };
    std::vector<std::uint32_t> top;
    for (int i = 0; i <= 8; ++i) {
        top.push_back(std::uint32_t(grid.vertices.size()));
        grid.vertices.push_back({float(i), 0.0f, -1.0f, 0.0f, 0.0f});
    }
    for (int k = 0; k < steep; ++k) {
        const int i = k / 2;
        if (k % 2 == 0) {
            geom::testing::addFace(grid, bottom(i), top[i], top[i + 1]);
        } else {
            geom::testing::addFace(grid, bottom(i), top[i + 1], bottom(i + 1));
        }
    }
    return uv_test::meshFromChart(grid);
}

// The texture chart of each face (faces joined by shared texture vertices).
std::vector<int> chartOfFaces(const Mesh& mesh) {
    std::vector<int> chartOf(mesh.faces.size(), -1);
    const geom::ChartList charts = uv_test::textureCharts(mesh);
    for (std::size_t c = 0; c < charts.size(); ++c) {
        for (const geom::ChartFace& f : charts[c]->faces) {
            chartOf[std::size_t(f.source)] = int(c);
        }
    }
    return chartOf;
}

TEST(OrthophotoMapping, SmallSteepIslandsAreProjectedLargerOnesCharted) {
    struct Case {
        int steep;
        bool projected;
    };
    for (const Case c : {Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.steep);
        auto mesh = gridWithWall(c.steep);
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;  // threshold 0.5
        ASSERT_TRUE(builder.buildOrthophotoMapping(*model, ProgressCallback()));
        const std::vector<int> chartOf = chartOfFaces(*mesh);
        const std::size_t wall = mesh->faces.size() - std::size_t(c.steep);
        for (std::size_t f = wall; f < mesh->faces.size(); ++f) {
            EXPECT_EQ(chartOf[f] == chartOf[0], c.projected) << f;
        }
        // The steep faces charted apart are laid out with their shape, not squashed.
        const geom::ChartList charts = uv_test::textureCharts(*mesh);
        EXPECT_EQ(geom::testing::pageOverlap(charts, 0, 1024).between, 0u);
    }
}

TEST(OrthophotoMapping, AFaceAtExactlyTheThresholdIsProjected) {
    // A flat grid: every face normal is the frame normal, cosine exactly 1. Without flattening
    // (parameterizer 3) the generic path lays every face out apart, so the number of texture
    // charts tells which path the faces took.
    struct Case {
        float threshold;
        bool projected;
    };
    for (const Case c : {Case{1.0f, true}, Case{std::nextafter(1.0f, 2.0f), false}}) {
        SCOPED_TRACE(c.threshold);
        auto mesh =
            uv_test::meshFromChart(geom::testing::makeGrid(5, 5, [](int, int) { return false; }));
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.parameterizer = 3;
        builder.orthoThreshold = c.threshold;
        ASSERT_TRUE(builder.buildOrthophotoMapping(*model, ProgressCallback()));
        const std::size_t charts = uv_test::textureCharts(*mesh).size();
        EXPECT_EQ(charts == 1, c.projected) << charts;
    }
}

TEST(OrthophotoMapping, TextureFacesKeepTheirTurnWhicheverWayTheFacesFace) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        auto mesh = terrain(6);
        if (reversed) {
            for (Mesh::Face& f : mesh->faces) {
                std::swap(f.v[1], f.v[2]);
            }
        }
        auto model = uv_test::modelOf(mesh);
        ASSERT_TRUE(AtlasBuilder().buildOrthophotoMapping(*model, ProgressCallback()));
        // The frame's normal follows the faces, so the projection never mirrors them.
        for (const geom::ChartPtr& chart : uv_test::textureCharts(*mesh)) {
            for (const geom::ChartFace& f : chart->faces) {
                EXPECT_LT(geom::testing::signedUvArea(*chart, f), 0.0);
            }
        }
    }
}

TEST(OrthophotoMapping, FailsWithoutTouchingTheMesh) {
    struct Case {
        const char* name;
        int parameterizer;
        bool dropFaces;
        bool nonFinite;
    };
    const Case cases[] = {{"no faces", 0, true, false},
                          {"unknown flattening", 7, false, false},
                          {"position not finite", 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = terrain(4);
        if (c.dropFaces) {
            mesh->faces.clear();
        }
        if (c.nonFinite) {
            mesh->vertices[3].position.z = std::numeric_limits<float>::quiet_NaN();
        }
        mesh->texVertices = {{0.5f, 0.5f}};
        mesh->texFaces.assign(mesh->faces.size(), Mesh::TexFace{});
        const auto texFaces = mesh->texFaces;
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.parameterizer = c.parameterizer;
        EXPECT_FALSE(builder.buildOrthophotoMapping(*model, ProgressCallback()));
        EXPECT_EQ(mesh->texVertices.size(), 1u);
        EXPECT_EQ(mesh->texFaces, texFaces);
        EXPECT_FALSE(
            builder.buildSphericalMapping(*model, Matrix4x4::identity(), ProgressCallback()));
        EXPECT_EQ(mesh->texVertices.size(), 1u);
    }
}

TEST(SphericalMapping, SphereAroundTheCentreGetsAGoodAtlas) {
    auto mesh = uv_test::meshFromChart(geom::testing::makeSphere(12, 24));
    for (auto& v : mesh->vertices) {
        v.position = {v.position.x + 5.0f, v.position.y - 2.0f, v.position.z + 1.0f};
    }
    auto model = uv_test::modelOf(mesh);
    Matrix4x4 frame = Matrix4x4::identity();
    frame(0, 3) = -5.0, frame(1, 3) = 2.0, frame(2, 3) = -1.0;
    testing::LogCapture log;
    ASSERT_TRUE(AtlasBuilder().buildSphericalMapping(*model, frame, ProgressCallback()));
    EXPECT_EQ(log.out().find("warning"), std::string::npos);
    ASSERT_EQ(mesh->texFaces.size(), mesh->faces.size());
    for (const Mesh::TexFace& t : mesh->texFaces) {
        EXPECT_EQ(t.page, 0);
        for (std::uint32_t i : t.t) {
            ASSERT_LT(i, mesh->texVertices.size());
            EXPECT_TRUE(mesh->texVertices[i].u >= 0 && mesh->texVertices[i].u <= 1);
            EXPECT_TRUE(mesh->texVertices[i].v >= 0 && mesh->texVertices[i].v <= 1);
        }
    }
    const geom::ChartList charts = uv_test::textureCharts(*mesh);
    const auto overlap = geom::testing::pageOverlap(charts, 0, 1024);
    EXPECT_EQ(overlap.between, 0u);
    EXPECT_EQ(overlap.within, 0u);
    // Cut at the seam and the poles, the sphere still comes out in few pieces.
    EXPECT_LE(charts.size(), 4u);
}

TEST(SphericalMapping, CornersAcrossTheSeamShareOneCopyPerVertex) {
    // Two faces straddling the seam on the +y side (x = 0): a at longitude -pi + 0.1, b at
    // pi - 0.1, c and d on the seam (longitude pi). Both faces' centres lie at longitude pi, so
    // a's corners take its wrapped coordinates, through one shared copy.
    geom::Chart chart = geom::testing::makeChart(
        {{-0.1f, 1, 0}, {0.1f, 1, 0}, {0, 1, 0.2f}, {0, 1, -0.2f}}, {{0, 1, 2}, {0, 3, 1}});
    for (geom::ChartVertex& v : chart.vertices) {
        v.u = std::atan2(v.x, -v.y);
        v.v = std::atan2(v.z, std::sqrt(v.x * v.x + v.y * v.y));
    }
    internal::cutSeamAndPoles(chart);
    ASSERT_EQ(chart.vertices.size(), 5u);
    EXPECT_EQ(chart.faces[0].v[0], 4u);
    EXPECT_EQ(chart.faces[1].v[0], 4u);
    EXPECT_NEAR(chart.vertices[4].u, chart.vertices[0].u + 6.2831855f, 1e-6);
    EXPECT_EQ(chart.vertices[4].v, chart.vertices[0].v);
    EXPECT_EQ(chart.vertices[4].x, chart.vertices[0].x);
    // b, c and d stay themselves.
    EXPECT_EQ(chart.faces[0].v[1], 1u);
    EXPECT_EQ(chart.faces[1].v[1], 3u);
}

TEST(SphericalMapping, CornersOverThePoleTakeTheFarSideCoordinates) {
    // A face around the north pole, its corners at latitude 1.4 and longitudes 0.2, 2.9 and
    // -2.9; its centre lies near the pole at longitude about pi - 0.2. Corner 1 stays; corner 2
    // is nearer wrapped (-2.9 + 2 pi); corner 0 is nearer over the pole and wrapped
    // (0.2 - pi + 2 pi, latitude pi - 1.4).
    const float lat = 1.4f;
    geom::Chart chart;
    for (float lon : {0.2f, 2.9f, -2.9f}) {
        // u = atan2(x, -y): x = sin(lon) cos(lat), y = -cos(lon) cos(lat).
        chart.vertices.push_back(
            {std::sin(lon) * std::cos(lat), -std::cos(lon) * std::cos(lat), std::sin(lat), 0, 0});
    }
    geom::testing::addFace(chart, 0, 1, 2);
    for (geom::ChartVertex& v : chart.vertices) {
        v.u = std::atan2(v.x, -v.y);
        v.v = std::atan2(v.z, std::sqrt(v.x * v.x + v.y * v.y));
    }
    internal::cutSeamAndPoles(chart);
    ASSERT_EQ(chart.vertices.size(), 5u);
    const geom::ChartFace& face = chart.faces[0];
    EXPECT_EQ(face.v[1], 1u);
    const geom::ChartVertex& c0 = chart.vertices[face.v[0]];
    const geom::ChartVertex& c2 = chart.vertices[face.v[2]];
    EXPECT_NEAR(c0.u, 0.2f + 3.1415927f, 1e-5);
    EXPECT_NEAR(c0.v, 3.1415927f - lat, 1e-5);
    EXPECT_NEAR(c2.u, -2.9f + 6.2831855f, 1e-5);
    EXPECT_NEAR(c2.v, lat, 1e-5);
    EXPECT_EQ(c0.x, chart.vertices[0].x);  // copies keep the position
    EXPECT_EQ(c2.z, chart.vertices[2].z);
}

// Every face has a texture face with coordinates inside page 0, and (unless `overlapping`) no two
// charts share a texel.
void expectChartsApartOnOnePage(const Mesh& mesh, bool overlapping) {
    ASSERT_EQ(mesh.texFaces.size(), mesh.faces.size());
    for (const Mesh::TexFace& t : mesh.texFaces) {
        ASSERT_EQ(t.page, 0);
        for (std::uint32_t i : t.t) {
            ASSERT_LT(i, mesh.texVertices.size());
            const Mesh::TexVertex& uv = mesh.texVertices[i];
            ASSERT_TRUE(uv.u >= 0 && uv.u <= 1 && uv.v >= 0 && uv.v <= 1) << uv.u << " " << uv.v;
        }
    }
    if (!overlapping) {
        const geom::ChartList charts = uv_test::textureCharts(mesh);
        EXPECT_EQ(geom::testing::pageOverlap(charts, 0, 1024).between, 0u);
    }
}

TEST(OrthophotoMapping, AdaptiveAndSphericalMappingsOfTheBunny) {
    std::string path;
    const std::shared_ptr<Mesh> bunny = render_test::loadBunny(path);
    if (!bunny) {
        GTEST_SKIP() << "bunny missing: " << path << " (run scripts/fetch-testdata)";
    }
    auto model = uv_test::modelOf(bunny);
    ASSERT_TRUE(AtlasBuilder().buildOrthophotoMapping(*model, ProgressCallback()));
    // Surfaces above one another (the ears over the back) share the projection by design.
    expectChartsApartOnOnePage(*bunny, true);

    // Around the centre of its box.
    const Box3f box = bunny->bounds();
    Matrix4x4 frame = Matrix4x4::identity();
    for (int k = 0; k < 3; ++k) {
        frame(k, 3) = -0.5 * (double(box[k]) + box[k + 3]);
    }
    testing::LogCapture log;
    ASSERT_TRUE(AtlasBuilder().buildSphericalMapping(*model, frame, ProgressCallback()));
    expectChartsApartOnOnePage(*bunny, false);
}

}  // namespace ortho_spherical_mapping_test
}  // namespace orb
