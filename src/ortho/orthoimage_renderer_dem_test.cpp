#include "ortho/orthoimage_renderer_dem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dem/elevation.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace orthoimage_renderer_dem_test {

using testing::DemScene;

std::shared_ptr<OrthoimageRendererDem> analysed(DemScene& scene) {
    auto renderer = std::make_shared<OrthoimageRendererDem>();
    renderer->analyzeDem(scene.frame, ProgressCallback());
    return renderer;
}

TEST(OrthoimageRendererDem, StartsEmptyWithTheRgbLayoutAndEightBits) {
    OrthoimageRendererDem renderer;
    EXPECT_EQ(renderer.dataType(), 2);
    EXPECT_EQ(renderer.channelLayout().count, 3);
    EXPECT_EQ(renderer.channelLayout().B, 2);
    EXPECT_TRUE(OrthoimageRendererDem::isEmptyExtent(renderer.extent()));
    EXPECT_EQ(renderer.resolution(), 0);
    EXPECT_EQ(renderer.nodataValue(), -32767.0f);
    EXPECT_FALSE(renderer.outputCrs().isValid());
}

TEST(OrthoimageRendererDem, AnalyzeDemRefusesMissingFrameChunkAndDem) {
    OrthoimageRendererDem renderer;
    EXPECT_THROW(renderer.analyzeDem(nullptr, ProgressCallback()), null_frame);
    DemScene scene;
    EXPECT_THROW(renderer.analyzeDem(scene.frame, ProgressCallback()), null_elevation);
    EXPECT_FALSE(renderer.outputCrs().isValid());  // unchanged
    scene.setDem(20, 20, 1, 0, 0);
    std::shared_ptr<Frame> frame = scene.frame;
    scene.frame.reset();
    scene.chunk.reset();
    EXPECT_THROW(renderer.analyzeDem(frame, ProgressCallback()), null_chunk);
}

TEST(OrthoimageRendererDem, CutsTheGridIntoTileBoxesOfValidCells) {
    DemScene scene;
    scene.heightAt = [](double x, double) { return x < 100 ? 5.0 : 7.0; };
    // 300 x 10 cells of 0.5 m, the first 4 columns without data.
    scene.setDem(300, 10, 0.5, 0, 0, CoordinateSystem("LOCAL"),
                 [](std::uint64_t c, std::uint64_t) { return c < 4; });
    scene.dem->meta()->setValue("dem/resolution", "0.05");
    scene.dem->meta()->setValue("dem/depth_downscale", "4");
    scene.addNadirCamera({75, 2.5, 60});
    const auto renderer = analysed(scene);
    EXPECT_EQ(renderer->tileColumns(), 2u);
    EXPECT_EQ(renderer->tileRows(), 1u);
    ASSERT_EQ(renderer->tileBoxes().size(), 2u);
    const Box3 first = renderer->tileBoxes()[0];
    EXPECT_DOUBLE_EQ(first[0], 2.0);  // column 4's left edge
    EXPECT_DOUBLE_EQ(first[3], 128.0);
    EXPECT_DOUBLE_EQ(first[1], 0.0);  // north-up grid: min y below max y
    EXPECT_DOUBLE_EQ(first[4], 5.0);
    EXPECT_EQ(first[2], 5.0);
    EXPECT_EQ(first[5], 7.0);
    const Box3 second = renderer->tileBoxes()[1];
    EXPECT_DOUBLE_EQ(second[3] - second[0], 44 * 0.5);  // the last tile is 44 cells wide
    // Metadata resolution wins over the camera estimate.
    EXPECT_DOUBLE_EQ(renderer->resolution(), 0.0125);
    EXPECT_EQ(renderer->gridWidth(), 300u);
    const vector2<double> g0 = renderer->surfaceToGrid(renderer->topLeft());
    const vector2<double> g1 = renderer->surfaceToGrid(renderer->bottomRight());
    EXPECT_DOUBLE_EQ(g0.x, 0);
    EXPECT_DOUBLE_EQ(g0.y, 0);
    EXPECT_DOUBLE_EQ(g1.x, 300);
    EXPECT_DOUBLE_EQ(g1.y, 10);
}

TEST(OrthoimageRendererDem, EstimatesTheGroundResolutionFromCameraDistances) {
    DemScene scene(400, 300, 500);
    scene.setDem(600, 600, 0.5, -150, -150);
    scene.addNadirCamera({0, 0, 60});
    scene.addNadirCamera({20, 10, 80});
    const auto renderer = analysed(scene);
    // Flat ground 60 and 80 m below. A flat tile has no depth spread, so a camera that sees it
    // counts all its cells at its one distance: both see all four tiles, and the estimate is the
    // mean of 60 / f and 80 / f.
    EXPECT_NEAR(renderer->resolution(), (60.0 + 80.0) / 2 / 500, 1e-9);
    // The seen extent, tile-granular, holds the higher camera's view and stays inside the DEM.
    const auto e = renderer->extent();
    EXPECT_LE(e[0], 20 - 80 * 200 / 500.0);
    EXPECT_GE(e[2], 20 + 80 * 200 / 500.0);
    EXPECT_GE(e[0], -150);
    EXPECT_LE(e[3], 150);
}

TEST(OrthoimageRendererDem, SphericalCamerasMeasureDistanceAlongTheRay) {
    // A panorama 30 m above the centre of a flat 200 m square sees every cell at the length of
    // its ray, from 30 m to 144 m: the tile is refined until each node's spread is small, and
    // the estimate is the mean ray length over the cells times the angle of one pixel.
    DemScene scene(2000, 1000, 0);
    Calibration c = scene.sensor->initialCalibration(0);
    c.type = Calibration::spherical;
    c.f = 2000 / (2 * 3.14159265358979);
    scene.sensor->setCalibration(c, 0);
    scene.setDem(200, 200, 1, -100, -100);
    scene.addNadirCamera({0, 0, 30});
    double sum = 0;
    for (int r = 0; r < 200; ++r) {
        for (int k = 0; k < 200; ++k) {
            const double x = -99.5 + k, y = -99.5 + r;
            sum += std::sqrt(x * x + y * y + 900);
        }
    }
    const double expected = sum / (200 * 200) / c.f;
    testing::LogCapture quiet;
    const auto renderer = analysed(scene);
    EXPECT_NEAR(renderer->resolution(), expected, 0.02 * expected);
}

TEST(OrthoimageRendererDem, FailsWithoutResolutionOrWithoutSeenTiles) {
    {
        DemScene scene;
        scene.setDem(50, 50, 1, 0, 0);
        OrthoimageRendererDem renderer;
        testing::LogCapture log;
        try {
            renderer.analyzeDem(scene.frame, ProgressCallback());
            ADD_FAILURE() << "no camera: expected Zero resolution";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Zero resolution");
        }
    }
    {
        DemScene scene;
        scene.setDem(50, 50, 1, 0, 0);
        scene.dem->meta()->setValue("dem/resolution", "0.05");
        scene.dem->meta()->setValue("dem/depth_downscale", "1");
        scene.addNadirCamera({500, 500, 60});  // looks beside the DEM
        OrthoimageRendererDem renderer;
        testing::LogCapture log;
        try {
            renderer.analyzeDem(scene.frame, ProgressCallback());
            ADD_FAILURE() << "no seen tile: expected Empty extent";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Empty extent");
        }
    }
}

// A document may state a grid far past any DEM (4294967295 x 2^30 cells is within what a DEM's
// 64-bit sizes allow): the analysis refuses it before boxing its tiles instead of asking for
// terabytes; one tile row past the bound is refused too.
TEST(OrthoimageRendererDem, RefusesGridsPastTheTilesItCanBox) {
    const std::uint64_t tile = OrthoimageRendererDem::kTileSize;
    const std::uint64_t columns = 2048, rows = OrthoimageRendererDem::kMaxSurfaceTiles / 2048 + 1;
    const std::pair<std::uint64_t, std::uint64_t> kGrids[] = {{4294967295u, std::uint64_t{1} << 30},
                                                              {columns * tile, rows * tile}};
    for (const auto& [width, height] : kGrids) {
        SCOPED_TRACE(width);
        DemScene scene;
        scene.setDem(50, 50, 1, 0, 0);
        scene.dem->setSize(width, height);
        OrthoimageRendererDem renderer;
        try {
            renderer.estimateTileBounds(scene.frame, scene.dem, ProgressCallback());
            ADD_FAILURE() << "a grid of " << width << " x " << height << " was boxed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "DEM too large to orthorectify: " + std::to_string(width) + " x " +
                          std::to_string(height) + " cells");
        }
        EXPECT_TRUE(renderer.tileBoxes().empty());
    }
}

// A flat DEM at height 0 over [-100, 100]^2 in 0.5 m cells (2 x 2 tiles) and a camera 60 m up:
// its view reaches 24 m either side in x and 18 m in y.
struct FlatField {
    DemScene scene;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<OrthoimageRendererDem> renderer;
    FlatField() {
        scene.setDem(400, 400, 0.5, -100, -100);
        camera = scene.addNadirCamera({0, 0, 60});
        testing::LogCapture quiet;
        renderer = analysed(scene);
    }
};

TEST(OrthoimageRendererDem, FootprintIsTheBoxOfTheSeenTiles) {
    FlatField field;
    // Tiles split x at 28 and y at -28; a camera over (60, 60) sees the north-east tile only.
    const auto camera = field.scene.addNadirCamera({60, 60, 60});
    const auto f = field.renderer->cameraFootprint(camera);
    EXPECT_DOUBLE_EQ(f[0], 28);
    EXPECT_DOUBLE_EQ(f[1], -28);
    EXPECT_DOUBLE_EQ(f[2], 100);
    EXPECT_DOUBLE_EQ(f[3], 100);
    // The central camera sees all four.
    const auto all = field.renderer->cameraFootprint(field.camera);
    EXPECT_DOUBLE_EQ(all[0], -100);
    EXPECT_DOUBLE_EQ(all[3], 100);
    // A camera looking at the sky sees no tile.
    Matrix4x4 up = Matrix4x4::identity();
    up(2, 3) = 60;
    const auto sky = field.scene.addCamera(up);
    EXPECT_TRUE(OrthoimageRendererDem::isEmptyExtent(field.renderer->cameraFootprint(sky)));
}

TEST(OrthoimageRendererDem, RegionCamerasAreThoseWhoseViewReachesTheRegion) {
    FlatField field;
    const int key = field.camera->key;
    struct Case {
        double left;
        bool seen;
    };
    // The view's right edge is at x = 24.
    for (const Case& c : {Case{23.5, true}, Case{24.5, false}}) {
        testing::LogCapture log;
        const std::set<int> keys =
            field.renderer->camerasForRegion(field.scene.frame, {c.left, -10}, {60, 10});
        EXPECT_EQ(keys.count(key) == 1, c.seen) << "region from x = " << c.left;
    }
    // An unaligned camera is never chosen.
    field.camera->base()->resetTransform();
    EXPECT_TRUE(field.renderer->camerasForRegion(field.scene.frame, {-5, -5}, {5, 5}).empty());
}

TEST(OrthoimageRendererDem, RegionBesideTheDemHasNoCameras) {
    FlatField field;
    for (const auto& [a, b] : {std::pair<vector2<double>, vector2<double>>{{200, -5}, {300, 5}},
                               {{-5, 150}, {5, 250}}}) {
        testing::LogCapture log;
        EXPECT_TRUE(field.renderer->camerasForRegion(field.scene.frame, a, b).empty());
        EXPECT_EQ(log.out(), "empty region\n");
    }
}

}  // namespace orthoimage_renderer_dem_test
}  // namespace orb
