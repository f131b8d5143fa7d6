#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/testing/mesh_ortho_scene.h"

namespace orb {
namespace orthoimage_renderer_mesh_test {

using testing::MeshOrthoScene;

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

bool isEmpty(const OrthoExtent& e) {
    return e[0] > e[2] || e[1] > e[3];
}

// A flat square [x0, x1] x [y0, y1] at height z as a model of 2 x 2 cells.
void flatModel(MeshOrthoScene& scene, double x0, double y0, double x1, double y1, double z,
               double resolution = 0.05) {
    scene.addHeightField(x0, y0, x1, y1, 2, 2, [z](double, double) { return z; });
    scene.installModel(resolution);
}

// The chunk's internal frame: east, north, up in metres at a point of UTM 33N, as a
// georeferenced survey would have it. Returns the chunk transform's matrix.
Matrix4x4 georeference(Chunk& chunk, const CoordinateSystem& chunkCrs, const CoordinateSystem& utm,
                       const vector3<double>& at) {
    const vector3<double> g0 = utm.unproject(at);
    const auto axis = [&](const vector3<double>& step) {
        const vector3<double> g = utm.unproject(at + step);
        const vector3<double> d = g - g0;
        return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    const vector3<double> e = axis({1, 0, 0}), n = axis({0, 1, 0}), u = axis({0, 0, 1});
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = e[r];
        m(r, 1) = n[r];
        m(r, 2) = u[r];
        m(r, 3) = g0[r];
    }
    chunk.setCrs(chunkCrs);
    ChunkTransform transform;
    transform.setMatrix(m);
    chunk.setTransform(transform);
    return transform.matrix();
}

TEST(OrthoimageRendererMesh, StartsEmptyAndTheLastProjectionSetterDecidesTheMode) {
    OrthoimageRendererMesh renderer;
    EXPECT_EQ(renderer.dataType, 2);
    EXPECT_EQ(renderer.channelLayout.count, 3);
    EXPECT_EQ(renderer.channelLayout.B, 2);
    EXPECT_TRUE(isEmpty(renderer.extent));
    EXPECT_EQ(renderer.resolution, 0);
    EXPECT_FALSE(renderer.useCrs);
    EXPECT_EQ(renderer.partition.mesh, nullptr);

    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    renderer.setCoordinateSystem(local);
    EXPECT_TRUE(renderer.useCrs);
    renderer.setProjectionMatrix(Matrix4x4::identity());
    EXPECT_FALSE(renderer.useCrs);
    renderer.setCoordinateSystem(local);
    EXPECT_TRUE(renderer.useCrs);
    EXPECT_TRUE(renderer.coordinateSystem() == local);
}

TEST(OrthoimageRendererMesh, AnalysesRefuseMissingFramesChunksAndModels) {
    OrthoimageRendererMesh renderer;
    renderer.setProjectionMatrix(Matrix4x4::identity());
    const ProgressCallback progress;
    EXPECT_EQ(errorOf([&] { renderer.analyzeModel(nullptr, progress); }), "Null frame");
    EXPECT_EQ(errorOf([&] { renderer.analyzeMesh(nullptr, progress); }), "Null frame");
    MeshOrthoScene scene(10, 10, 10);
    EXPECT_EQ(errorOf([&] { renderer.analyzeModel(scene.frame, progress); }), "Null model");
    EXPECT_EQ(errorOf([&] { renderer.analyzeMesh(scene.frame, progress); }), "Null model");
    // A model without vertices leaves the extent empty.
    scene.installModel(0);
    renderer.analyzeModel(scene.frame, progress);
    EXPECT_TRUE(isEmpty(renderer.extent));
    // A frame whose chunk is gone.
    std::shared_ptr<Frame> orphan;
    {
        MeshOrthoScene gone(10, 10, 10);
        flatModel(gone, 0, 0, 1, 1, 0);
        orphan = gone.frame;
    }
    EXPECT_EQ(errorOf([&] { renderer.analyzeModel(orphan, progress); }), "Null chunk");
}

TEST(OrthoimageRendererMesh, PlanarAnalysisAppliesTheChunkTransformOnceHoweverOftenItRuns) {
    // Chunk transform: scale 2, shifted; projection: x and y swapped, shifted again.
    MeshOrthoScene scene(10, 10, 10);
    flatModel(scene, 0, 0, 4, 2, 1);
    ChunkTransform t;
    Matrix4x4 tm = Matrix4x4::identity();
    tm(0, 0) = tm(1, 1) = tm(2, 2) = 2;
    tm(0, 3) = 100;
    tm(1, 3) = 200;
    t.setMatrix(tm);
    scene.chunk->setTransform(t);
    Matrix4x4 p;
    p(0, 1) = 1;
    p(1, 0) = 1;
    p(2, 2) = 1;
    p(3, 3) = 1;
    p(0, 3) = 5000;

    OrthoimageRendererMesh renderer;
    renderer.setProjectionMatrix(p);
    renderer.analyzeModel(scene.frame, ProgressCallback());
    // Internal x in [0, 4] becomes geocentric [100, 108], output y; y [0, 2] -> [200, 204] -> x.
    const OrthoExtent expected = {5200, 100, 5204, 108};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(renderer.extent[i], expected[i]) << i;
    }
    EXPECT_EQ(renderer.outputMatrix, p);  // the quick estimate changes nothing else

    for (int run = 0; run < 2; ++run) {
        renderer.analyzeMesh(scene.frame, ProgressCallback());
        EXPECT_EQ(renderer.outputMatrix, p * t.matrix()) << run;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(renderer.extent[i], expected[i], 1e-3) << run << " " << i;
        }
        EXPECT_NEAR(renderer.origin.x, 5202, 1e-9);
        EXPECT_NEAR(renderer.origin.y, 104, 1e-9);
        EXPECT_NEAR(renderer.origin.z, 2, 1e-9);
    }
}

TEST(OrthoimageRendererMesh, ResolutionComesFromTheModelKeysOrFromTheCameras) {
    MeshOrthoScene scene(200, 200, 200);
    flatModel(scene, -5, -5, 5, 5, 0, 0);
    OrthoimageRendererMesh renderer;
    renderer.setProjectionMatrix(Matrix4x4::identity());
    // No keys and no camera: unknown.
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    EXPECT_EQ(renderer.resolution, 0);
    // Keys 0.02 and 2 with chunk scale 1.
    auto model = scene.frame->model();
    model->meta()->setValue("model/resolution", "0.02");
    model->meta()->setValue("model/depth_downscale", "2");
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    EXPECT_DOUBLE_EQ(renderer.resolution, 0.01);
    // Without the downscale key, the cameras' view of the model: 10 m away at f = 200.
    model->meta()->remove("model/depth_downscale");
    scene.addCamera({0, 0, 10}, testing::nadirRotation());
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    EXPECT_NEAR(renderer.resolution, 0.05, 1e-6);
}

TEST(OrthoimageRendererMesh, SystemModeCarriesChunkCoordinatesThroughTheDatumShift) {
    // The chunk's system is WGS 84; the output's datum lies 100, -50, 30 m away from it. The
    // extent and footprints must hold the vertices carried from the chunk's system into the
    // output system, datum shift included.
    const std::string wgs84 =
        "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563],"
        "TOWGS84[0,0,0,0,0,0,0]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    const std::string shifted =
        "PROJCS[\"Shifted UTM 33N\",GEOGCS[\"Shifted\",DATUM[\"Shifted_datum\",SPHEROID[\"WGS "
        "84\",6378137,298.257223563],TOWGS84[100,-50,30,0,0,0,0]],PRIMEM[\"Greenwich\",0],"
        "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
        "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
        "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    CoordinateSystem chunkCrs, output, utm;
    ASSERT_TRUE(chunkCrs.init(wgs84));
    ASSERT_TRUE(output.init(shifted));
    ASSERT_TRUE(utm.init("EPSG::32633"));

    MeshOrthoScene scene(200, 200, 100);
    flatModel(scene, -20, -10, 20, 10, 0);
    const Matrix4x4 t = georeference(*scene.chunk, chunkCrs, utm, {500000, 4000000, 100});
    auto camera = scene.addCamera({0, 0, 40}, testing::nadirRotation());

    // The truth, through the coordinate systems' own transformation of every corner.
    OrthoExtent truth = OrthoimageRendererMesh::kEmptyExtent;
    for (const auto& tri : scene.triangles) {
        for (const auto& v : tri) {
            const vector3<double> inChunk = chunkCrs.project(transformPoint(t, v));
            const vector3<double> out = CoordinateSystem::transform(inChunk, chunkCrs, output);
            truth = {std::min(truth[0], out.x), std::min(truth[1], out.y),
                     std::max(truth[2], out.x), std::max(truth[3], out.y)};
        }
    }
    OrthoimageRendererMesh renderer;
    renderer.setCoordinateSystem(output);
    renderer.analyzeModel(scene.frame, ProgressCallback());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(renderer.extent[i], truth[i], 1e-4) << i;
    }
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    const OrthoExtent footprint = renderer.cameraFootprint(camera);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(renderer.extent[i], truth[i], 1e-3) << i;
        EXPECT_NEAR(footprint[i], truth[i], 1e-3) << i;
    }

    // A chunk datum that cannot be carried to the output's: refused before anything is computed.
    CoordinateSystem bare = chunkCrs;
    bare.datum().name = "Unrelated";
    bare.datum().hasTowgs84 = false;
    bare.datum().authority.clear();
    bare.datum().index = -1;
    scene.chunk->setCrs(bare);
    EXPECT_EQ(errorOf([&] { renderer.analyzeModel(scene.frame, ProgressCallback()); }),
              "Unsupported datum transformation");
    EXPECT_EQ(errorOf([&] { renderer.analyzeMesh(scene.frame, ProgressCallback()); }),
              "Unsupported datum transformation");
}

TEST(OrthoimageRendererMesh, FootprintsHoldTheLeavesACameraSees) {
    MeshOrthoScene scene(100, 100, 100);
    scene.addHeightField(-40, -40, 40, 40, 16, 16, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    OrthoimageRendererMesh renderer;
    renderer.setProjectionMatrix(Matrix4x4::identity());
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    ASSERT_GT(MeshPartition::leaves(renderer.partition).size(), 4u);

    // Seeing [5, 15] x [-5, 5] of the ground: the footprint holds that and stays within the
    // model, larger only by the leaves' boxes.
    auto nadir = scene.addCamera({10, 0, 10}, testing::nadirRotation());
    const OrthoExtent f = renderer.cameraFootprint(nadir);
    EXPECT_LE(f[0], 5);
    EXPECT_LE(f[1], -5);
    EXPECT_GE(f[2], 15);
    EXPECT_GE(f[3], 5);
    EXPECT_GT(f[0], -40);
    EXPECT_LT(f[2] - f[0], 80);

    // Looking at the sky: empty, origin not added.
    auto up = scene.addCamera({0, 0, 10}, Matrix3x3::identity());
    EXPECT_TRUE(isEmpty(renderer.cameraFootprint(up)));
    EXPECT_EQ(renderer.cameraFootprint(up), OrthoimageRendererMesh::kEmptyExtent);
    EXPECT_EQ(errorOf([&] { renderer.cameraFootprint(nullptr); }), "Null camera");
}

TEST(OrthoimageRendererMesh, RegionCamerasSeeTheSurfaceInsideTheRectangle) {
    // Two islands [0, 4] x [0, 4] and [10, 14] x [0, 4]. Nadir cameras 10 m up see 5 m to
    // either side: one at x = 8.9 reaches x = 3.9 on the ground, one at x = 9.1 stops at 4.1.
    MeshOrthoScene scene(100, 100, 100);
    scene.addHeightField(0, 0, 4, 4, 4, 4, [](double, double) { return 0.0; });
    scene.addHeightField(10, 0, 14, 4, 4, 4, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto inside = scene.addCamera({8.9, 2, 10}, testing::nadirRotation());
    auto outside = scene.addCamera({9.1, 2, 10}, testing::nadirRotation());
    auto disabled = scene.addCamera({2, 2, 10}, testing::nadirRotation());
    disabled->base()->setEnabled(false);
    auto unaligned = scene.addCamera({2, 2, 10}, testing::nadirRotation());
    unaligned->base()->resetTransform();
    OrthoimageRendererMesh renderer;
    renderer.setProjectionMatrix(Matrix4x4::identity());
    renderer.analyzeMesh(scene.frame, ProgressCallback());

    const KeySet justInside{inside->key};
    struct Case {
        vector2<double> first, second;
        KeySet expected;
    };
    const Case cases[] = {
        {{0, 0}, {4, 4}, justInside},                    // the first island
        {{4, 4}, {0, 0}, justInside},                    // the same with its corners swapped
        {{4, 0}, {8, 4}, justInside},                    // touching the island's edge only
        {{4.01, 0}, {8, 4}, {}},                         // between the islands: no surface
        {{100, 100}, {110, 110}, {}},                    // far away
        {{0, 0}, {14, 4}, {inside->key, outside->key}},  // both islands
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renderer.camerasForRegion(scene.frame, c.first, c.second), c.expected)
            << c.first.x << "," << c.first.y << " " << c.second.x << "," << c.second.y;
    }
    EXPECT_TRUE(renderer.camerasForRegion(nullptr, {0, 0}, {4, 4}).empty());
}

TEST(OrthoimageRendererMesh, PlanarModeMatchesSystemModeOnTheSameScene) {
    // The chunk lies at UTM 33N (500000, 4000000, 100); the planar matrix is the UTM projection
    // linearised at the scene's centre. Over a 20 m scene the two agree to far below a pixel, so
    // the orthophotos must agree too.
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    MeshOrthoScene scene(240, 200, 240);
    scene.addHeightField(-12, -12, 12, 12, 24, 24,
                         [](double x, double y) { return 0.5 * std::sin(0.3 * x + 0.2 * y); });
    scene.installModel(0.05);
    const vector3<double> at(500000, 4000000, 100);
    const Matrix4x4 t = georeference(*scene.chunk, utm, utm, at);
    auto camera = scene.addCamera({0.5, -0.3, 20}, testing::nadirRotation());
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));

    OrthoimageRendererMesh system, planar;
    for (OrthoimageRendererMesh* r : {&system, &planar}) {
        r->setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    }
    system.setCoordinateSystem(utm);
    planar.setProjectionMatrix(utm.localTransform(transformPoint(t, {0, 0, 0})));
    system.analyzeMesh(scene.frame, ProgressCallback());
    planar.analyzeMesh(scene.frame, ProgressCallback());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(system.extent[i], planar.extent[i], 0.01) << i;
    }

    const vector2<double> first(at.x - 6, at.y + 5), second(at.x + 6, at.y - 5);
    Image a, b;
    typed_image<unsigned char> ma, mb;
    system.renderBlock(camera, first, second, 120, 100, a, ma);
    planar.renderBlock(camera, first, second, 120, 100, b, mb);
    const typed_image<unsigned char> ta(a), tb(b);
    double sum = 0;
    std::size_t both = 0, onlyOne = 0;
    for (std::size_t r = 0; r < 100; ++r) {
        for (std::size_t c = 0; c < 120; ++c) {
            if (ma.at(c, r, 0) != mb.at(c, r, 0)) {
                ++onlyOne;
            } else if (ma.at(c, r, 0) == 255) {
                ++both;
                sum += std::abs(double(ta.at(c, r, 0)) - double(tb.at(c, r, 0)));
            }
        }
    }
    EXPECT_EQ(both, 120u * 100u);
    EXPECT_EQ(onlyOne, 0u);
    EXPECT_LT(sum / double(both), 0.05);
}

}  // namespace orthoimage_renderer_mesh_test
}  // namespace orb
