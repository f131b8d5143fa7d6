#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/testing/uv_fixtures.h"
#include "texture/atlas/testing/chart_fixtures.h"

namespace orb {
namespace camera_uv_mapping_test {

// A frame camera 4000 x 3000 pixels, f = 1000, no distortion, at (0, 0, 5) looking down -z with
// its x axis along +x and its y axis along -y.
Calibration downCalibration() {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 4000, c.height = 3000, c.f = 1000;
    return c;
}

Matrix4x4 downTransform() {
    Matrix4x4 t = Matrix4x4::identity();
    t(1, 1) = -1, t(2, 2) = -1, t(2, 3) = 5;
    return t;
}

// The n x n grid over [-1, 1]^2 in the plane z, vertex (i, j) at index j (n + 1) + i.
std::shared_ptr<Mesh> plane(int n, float z) {
    geom::Chart grid = geom::testing::makeGrid(n, n, [](int, int) { return false; });
    for (geom::ChartVertex& v : grid.vertices) {
        v.x = 2 * v.x / float(n) - 1, v.y = 2 * v.y / float(n) - 1, v.z = z;
    }
    return uv_test::meshFromChart(grid);
}

// The expected page coordinates of a point of the plane z = 0: pixel (2000 + 200 x,
// 1500 - 200 y), scale 2028 / 4000 on a 2048 page, 10 pixels margin.
Mesh::TexVertex expected(const vector3<float>& p) {
    const double s = 2028.0 / 4000.0;
    const double x = 2000 + 1000 * p.x / (5 - p.z), y = 1500 - 1000 * p.y / (5 - p.z);
    return {float((x * s + 10) / 2048), float(1 - (y * s + 10) / 2048)};
}

TEST(CameraMapping, PlaneSeenFromAboveGetsItsPixelPositions) {
    auto mesh = plane(6, 0.0f);
    auto model = uv_test::modelOf(mesh);
    mesh->modified = false;
    ASSERT_TRUE(
        AtlasBuilder().buildCameraMapping(*model, downCalibration(), downTransform(), 4000, 3000));
    ASSERT_EQ(mesh->texVertices.size(), mesh->vertices.size());
    ASSERT_EQ(mesh->texFaces.size(), mesh->faces.size());
    for (std::size_t i = 0; i < mesh->vertices.size(); ++i) {
        const Mesh::TexVertex e = expected(mesh->vertices[i].position);
        EXPECT_NEAR(mesh->texVertices[i].u, e.u, 1e-6) << i;
        EXPECT_NEAR(mesh->texVertices[i].v, e.v, 1e-6) << i;
    }
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        EXPECT_EQ(mesh->texFaces[f].t, mesh->faces[f].v);
        EXPECT_EQ(mesh->texFaces[f].page, 0);
    }
    EXPECT_TRUE(model->hasUV());
    EXPECT_TRUE(mesh->modified);
}

TEST(CameraMapping, HiddenFacesCollapseOntoTheMargin) {
    // The plane z = 0 and, above its middle, a small square at z = 1 that hides part of it.
    auto mesh = plane(8, 0.0f);
    const auto base = std::uint32_t(mesh->vertices.size());
    auto cover = plane(1, 1.0f);
    for (auto v : cover->vertices) {
        v.position = {v.position.x * 0.3f, v.position.y * 0.3f, 1.0f};
        mesh->vertices.push_back(v);
    }
    for (auto f : cover->faces) {
        mesh->faces.push_back({{f.v[0] + base, f.v[1] + base, f.v[2] + base}, 0});
    }
    auto model = uv_test::modelOf(mesh);
    ASSERT_TRUE(
        AtlasBuilder().buildCameraMapping(*model, downCalibration(), downTransform(), 4000, 3000));
    std::size_t hidden = 0;
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        const auto& t = mesh->texFaces[f].t;
        const auto& v = mesh->vertices;
        // A face of the plane whose centroid lies in the cover's shadow, seen from 5 above the
        // plane and 4 above the cover (|x|, |y| < 0.3 * 5 / 4), is hidden.
        float cx = 0, cy = 0;
        for (std::uint32_t i : mesh->faces[f].v) {
            cx += v[i].position.x / 3, cy += v[i].position.y / 3;
        }
        const bool under = f < 128 && std::fabs(cx) < 0.375f && std::fabs(cy) < 0.375f;
        for (int k = 0; k < 3; ++k) {
            const Mesh::TexVertex& uv = mesh->texVertices[t[k]];
            if (under) {
                EXPECT_EQ(uv, (Mesh::TexVertex{0.0f, 0.0f})) << f;
            } else {
                const Mesh::TexVertex e = expected(v[mesh->faces[f].v[k]].position);
                EXPECT_NEAR(uv.u, e.u, 1e-6) << f;
                EXPECT_NEAR(uv.v, e.v, 1e-6) << f;
            }
        }
        hidden += under ? 1 : 0;
    }
    EXPECT_GT(hidden, 0u);
    // Vertices used by hidden and visible faces got one extra texture vertex each.
    std::vector<int> use(mesh->vertices.size(), 0);
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        const bool hiddenFace = mesh->texVertices[mesh->texFaces[f].t[0]].u == 0.0f;
        for (std::uint32_t i : mesh->faces[f].v) {
            use[i] |= hiddenFace ? 1 : 2;
        }
    }
    std::size_t both = 0;
    for (int u : use) {
        both += u == 3 ? 1 : 0;
    }
    EXPECT_EQ(mesh->texVertices.size(), mesh->vertices.size() + both);
    EXPECT_GT(both, 0u);
}

TEST(CameraMapping, FacesBehindTheCameraAreHidden) {
    auto mesh = plane(2, 6.0f);  // above the camera at z = 5, which looks down
    auto model = uv_test::modelOf(mesh);
    ASSERT_TRUE(
        AtlasBuilder().buildCameraMapping(*model, downCalibration(), downTransform(), 4000, 3000));
    for (const Mesh::TexVertex& uv : mesh->texVertices) {
        EXPECT_EQ(uv, (Mesh::TexVertex{0.0f, 0.0f}));
    }
}

TEST(CameraMapping, RefusesWhatItCannotMap) {
    struct Case {
        const char* name;
        int pageWidth;
        std::uint64_t photoWidth;
        Calibration::Type type;
        double corner;
    };
    const Case cases[] = {
        {"page within its margins", 20, 4000, Calibration::frame, 1},
        {"no photo size", 2048, 0, Calibration::frame, 1},
        {"panoramic camera", 2048, 4000, Calibration::spherical, 1},
        {"transform without scale", 2048, 4000, Calibration::frame, 0},
        {"transform not finite", 2048, 4000, Calibration::frame, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = plane(2, 0.0f);
        auto model = uv_test::modelOf(mesh);
        AtlasBuilder builder;
        builder.textureWidth = c.pageWidth;
        Calibration calibration = downCalibration();
        calibration.type = c.type;
        Matrix4x4 transform = downTransform();
        transform(3, 3) = c.corner;
        EXPECT_FALSE(
            builder.buildCameraMapping(*model, calibration, transform, c.photoWidth, 3000));
        EXPECT_TRUE(mesh->texVertices.empty());
    }
    // Just outside the margins the page works.
    auto mesh = plane(2, 0.0f);
    auto model = uv_test::modelOf(mesh);
    AtlasBuilder builder;
    builder.textureWidth = 21;
    EXPECT_TRUE(builder.buildCameraMapping(*model, downCalibration(), downTransform(), 4000, 3000));
}

TEST(CameraMapping, UsesTheCameraOfTheChunkOnlyOnceAligned) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    sensor->setType(Calibration::frame, 0);
    sensor->setCalibration(downCalibration(), 0);
    auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    auto mesh = plane(3, 0.0f);
    auto model = uv_test::modelOf(mesh);
    EXPECT_FALSE(AtlasBuilder().buildCameraMapping(*model, *camera));
    EXPECT_TRUE(mesh->texVertices.empty());

    camera->setTransform(downTransform());
    ASSERT_TRUE(AtlasBuilder().buildCameraMapping(*model, *camera));
    for (std::size_t i = 0; i < mesh->vertices.size(); ++i) {
        const Mesh::TexVertex e = expected(mesh->vertices[i].position);
        EXPECT_NEAR(mesh->texVertices[i].u, e.u, 1e-6) << i;
        EXPECT_NEAR(mesh->texVertices[i].v, e.v, 1e-6) << i;
    }
    // A reset pose keeps its matrix but no longer counts.
    camera->resetTransform();
    mesh->texVertices.clear();
    EXPECT_FALSE(AtlasBuilder().buildCameraMapping(*model, *camera));
    EXPECT_TRUE(mesh->texVertices.empty());
}

}  // namespace camera_uv_mapping_test
}  // namespace orb
