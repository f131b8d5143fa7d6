/*
 * Tests the generic mapping from mesh to finished texture lists, and writeCharts by itself on
 * small charts written by hand. The mapping tests turn a generated shape into a mesh and model,
 * run the builder and pass the result to expectGoodAtlas. The failure tests start from a mesh that
 * already has texture data and compare it afterwards, since a failed mapping must leave it alone.
 * Log capture and small progress classes check what is printed and reported on the way.
 */
#include "mesh/generation/atlas_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/uv_fixtures.h"
#include "mesh/kernels/testing/render_test_data.h"
#include "texture/atlas/testing/shapes.h"
#include "texture/atlas/testing/uv_checks.h"

namespace orb {
namespace atlas_builder_test {

using geom::testing::expectGoodAtlas;

struct ShapeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    geom::Chart (*make)();
};

TEST(AtlasBuilder, GenericMappingGivesEveryFaceAPlaceOnThePage) {
    const ShapeCase cases[] = {
        {"sphere", [] { return geom::testing::makeSphere(12, 24); }},
        {"cube", [] { return geom::testing::makeCube(4); }},
        {"tube", [] { return geom::testing::makeCylinder(24, 6, 2.0f); }},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = uv_test::meshFromChart(c.make());
        auto model = uv_test::modelOf(mesh);
        mesh->modified = false;  // as read from a project
        AtlasBuilder builder;
        // Far below the default of 0.1, so that a chart overlapping itself is cut further instead
        // of being accepted.
        builder.maxOverlap = 0.0001;
        testing::LogCapture log;
        ASSERT_TRUE(builder.build(*model, ProgressCallback()));
        expectGoodAtlas(*mesh, 1, 4.0);
        // Marked for the next save, which would otherwise keep the old coordinates.
        EXPECT_TRUE(mesh->modified);
        // Border vertices are copied into each chart that holds them.
        EXPECT_GE(mesh->texVertices.size(), mesh->vertices.size());
        EXPECT_TRUE(model->hasUV());
        EXPECT_NE(log.out().find("charts..."), std::string::npos);
    }
}

TEST(AtlasBuilder, GenericMappingOfTheBunny) {
    std::string path;
    const std::shared_ptr<Mesh> bunny = render_test::loadBunny(path);
    if (!bunny) {
        // The bunny is fetched separately, so its absence skips the test and does not fail it.
        GTEST_SKIP() << "bunny missing: " << path << " (run scripts/fetch-testdata)";
    }
    auto model = uv_test::modelOf(bunny);
    AtlasBuilder builder;
    builder.maxOverlap = 0.0001;
    builder.verbose = false;
    ASSERT_TRUE(builder.build(*model, ProgressCallback()));
    // The packer admits a chart overlapping itself on a ten-thousandth of its raster.
    expectGoodAtlas(*bunny, 1, 6.0, 0.0001);
}

TEST(AtlasBuilder, TwoPagesUseOnlyPagesZeroAndOne) {
    auto mesh = uv_test::meshFromChart(geom::testing::makeSphere(16, 32));
    auto model = uv_test::modelOf(mesh);
    AtlasBuilder builder;
    // The other mappings in these tests use one page, so this is where page numbers above 0 come
    // out of a real packing.
    builder.pageCount = 2;
    builder.maxOverlap = 0.0001;
    builder.verbose = false;
    ASSERT_TRUE(builder.build(*model, ProgressCallback()));
    expectGoodAtlas(*mesh, 2, 4.0);
}

TEST(AtlasBuilder, EveryFlatteningMethodMapsTheCube) {
    // Covers every number that setFlattening accepts, including 3, which flattens nothing.
    for (std::int32_t method = 0; method <= 3; ++method) {
        SCOPED_TRACE(method);
        auto mesh = uv_test::meshFromChart(geom::testing::makeCube(3));
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.parameterizer = method;
        builder.maxOverlap = 0.0001;
        builder.verbose = false;
        ASSERT_TRUE(builder.build(*model, ProgressCallback()));
        expectGoodAtlas(*mesh, 1, 4.0);
    }
}

// A textured mesh whose texture lists must survive a failed mapping untouched.
std::shared_ptr<Mesh> texturedTriangles() {
    auto mesh = uv_test::meshFromChart(geom::testing::makeCube(2));
    mesh->texVertices = {{0.25f, 0.5f}};
    // Page 3 does not occur in a one-page mapping, so a face that was overwritten by mistake shows
    // up in the comparison.
    mesh->texFaces.assign(mesh->faces.size(), Mesh::TexFace{{0, 0, 0}, 3});
    return mesh;
}

TEST(AtlasBuilder, UnknownFlatteningFailsWithoutTouchingTheMesh) {
    // The nearest values on either side of the accepted range 0 to 3.
    for (std::int32_t method : {-1, 4}) {
        auto mesh = texturedTriangles();
        const auto texVertices = mesh->texVertices;
        const auto texFaces = mesh->texFaces;
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.parameterizer = method;
        testing::LogCapture log;
        EXPECT_FALSE(builder.build(*model, ProgressCallback()));
        EXPECT_EQ(mesh->texVertices, texVertices);
        EXPECT_EQ(mesh->texFaces, texFaces);
        // Output is on by default, so an empty log shows that the mapping stopped before the
        // packer announced any charts.
        EXPECT_EQ(log.all(), "");
    }
}

TEST(AtlasBuilder, MeshWithoutFacesFails) {
    for (bool verbose : {true, false}) {
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices.resize(3);
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.verbose = verbose;
        testing::LogCapture log;
        EXPECT_FALSE(builder.build(*model, ProgressCallback()));
        // The packer is reached even without faces: it announces zero charts, and the mapping
        // fails after that.
        EXPECT_EQ(log.out(), verbose ? "Packing 0 charts...\n" : "");
        EXPECT_TRUE(mesh->texVertices.empty());
    }
}

TEST(AtlasBuilder, BadFacesFailWithoutTouchingTheMesh) {
    struct Case {
        const char* name;
        std::array<std::uint32_t, 3> face;
    };
    const Case cases[] = {{"repeated vertex", {0, 1, 1}}, {"vertex out of range", {0, 1, 999}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = texturedTriangles();
        // The bad face follows a valid cube: one such face is enough to refuse the whole mesh.
        mesh->faces.push_back({c.face, 0});
        // Keeps one texture face per face, as the mesh had before the extra face.
        mesh->texFaces.push_back({{0, 0, 0}, 3});
        const auto texFaces = mesh->texFaces;
        auto model = uv_test::modelOf(mesh);
        EXPECT_FALSE(AtlasBuilder().build(*model, ProgressCallback()));
        EXPECT_EQ(mesh->texFaces, texFaces);
    }
}

class CountingProgress : public ProgressCallback {
  public:
    void setProgress(double p) const override { last = p, ++calls; }
    // Mutable because setProgress is const in the base class. The start value of -1 cannot be
    // mistaken for a reported percentage.
    mutable double last = -1;
    mutable int calls = 0;
};

class AbortingProgress : public ProgressCallback {
  public:
    // Throws at the first report, so the exception passes through the packer's logger and out of
    // build.
    void setProgress(double) const override { throw aborted(); }
};

TEST(AtlasBuilder, ReportsProgressAndStopsOnAbort) {
    auto mesh = texturedTriangles();
    const auto texFaces = mesh->texFaces;
    auto model = uv_test::modelOf(mesh);
    EXPECT_THROW((void)AtlasBuilder().build(*model, AbortingProgress()), aborted);
    EXPECT_EQ(mesh->texFaces, texFaces);

    CountingProgress progress;
    // Uses the same model again, which also shows that an aborted run leaves it fit for another
    // mapping.
    ASSERT_TRUE(AtlasBuilder().build(*model, progress));
    EXPECT_GT(progress.calls, 1);
    EXPECT_EQ(progress.last, 100.0);
}

// A packer holding finished charts written by hand, for the write-back checks.
geom::ChartPtr triangleChart(std::int32_t source, std::int32_t page) {
    auto chart = std::make_shared<geom::Chart>();
    // The three (u, v) pairs differ, so a test can tell which corner ended up in which slot.
    chart->vertices = {{0, 0, 0, 0.1f, 0.2f}, {1, 0, 0, 0.3f, 0.2f}, {0, 1, 0, 0.1f, 0.4f}};
    geom::ChartFace face;
    face.source = source;
    face.v[0] = 0, face.v[1] = 1, face.v[2] = 2;
    chart->faces.push_back(face);
    chart->page = page;
    return chart;
}

TEST(AtlasBuilder, WriteChartsPlacesEachFaceByItsSource) {
    Mesh mesh;
    mesh.vertices.resize(3);
    mesh.faces = {{{0, 1, 2}, 0}, {{0, 2, 1}, 0}};
    geom::ChartPacker packer;
    // The charts come in the opposite order to the faces: source 1 gets texture vertices 0 to 2,
    // source 0 gets 3 to 5. Placing faces by chart order would swap them.
    packer.finished = {triangleChart(1, 0), triangleChart(0, 2)};
    // A hole filler: its vertices take slots, its face is not written.
    packer.finished[1]->faces.push_back(packer.finished[1]->faces[0]);
    // The filler reuses the chart's three vertices, so the total stays at 3 + 3 = 6. Were its face
    // counted, three faces would be written for a mesh of two.
    packer.finished[1]->faces.back().source = -1;
    ASSERT_TRUE(AtlasBuilder::writeCharts(packer, mesh));
    ASSERT_EQ(mesh.texVertices.size(), 6u);
    EXPECT_EQ(mesh.texFaces[1], (Mesh::TexFace{{0, 1, 2}, 0}));
    EXPECT_EQ(mesh.texFaces[0], (Mesh::TexFace{{3, 4, 5}, 2}));
    // Slot 4 is corner 1 of the second chart, 4 - 3 = 1, hence (0.3, 0.2).
    EXPECT_EQ(mesh.texVertices[4], (Mesh::TexVertex{0.3f, 0.2f}));
}

TEST(AtlasBuilder, WriteChartsRefusesAnIncompleteOrRepeatedCover) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> sources;
    };
    // The second case writes two faces for a mesh of two, so a bare count would accept it; the
    // repeat itself must be caught. In the third, both faces are already covered when source 2
    // turns up.
    const Case cases[] = {{"face missing", {0}},
                          {"face twice, another missing", {0, 0}},
                          {"source out of range", {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.vertices.resize(3);
        mesh.faces = {{{0, 1, 2}, 0}, {{0, 2, 1}, 0}};
        mesh.texVertices = {{0.5f, 0.5f}};
        mesh.texFaces = {{{0, 0, 0}, 0}, {{0, 0, 0}, 0}};
        geom::ChartPacker packer;
        for (std::int32_t s : c.sources) {
            packer.finished.push_back(triangleChart(s, 0));
        }
        EXPECT_FALSE(AtlasBuilder::writeCharts(packer, mesh));
        // A write would have left at least three texture vertices here, so a size of 1 proves the
        // old list survived.
        EXPECT_EQ(mesh.texVertices.size(), 1u);
        EXPECT_EQ(mesh.texFaces.size(), 2u);
    }
}

}  // namespace atlas_builder_test
}  // namespace orb
