#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "document/photos/meta_data.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/progress.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/orthomosaic_layout.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace orthomosaic_build_test {

namespace fs = std::filesystem;
using testing::DemScene;

// Gently rolling ground under four nadir photos that overlap by about half.
struct BuildScene {
    DemScene scene{400, 300, 500};
    BuildScene() {
        scene.heightAt = [](double x, double y) { return 0.8 * std::sin(x / 9) * std::cos(y / 7); };
        scene.setDem(240, 240, 0.25, -30, -30);
        for (const vector3<double>& c : {vector3<double>{-8, 4, 50}, vector3<double>{8, 5, 52},
                                         vector3<double>{-7, -5, 51}, vector3<double>{9, -4, 49}}) {
            scene.drawPhotoOf(*scene.addNadirCamera(c));
        }
    }
    // A DEM-surface builder over the central 24 m x 16 m at 5 cm pixels, in 512-pixel tiles.
    OrthomosaicBuilder builder() const {
        OrthomosaicBuilder b;
        b.settings.orthoSurface = OrthomosaicBuilder::kElevationSurface;
        b.settings.region = {-12, -8, 12, 8};
        b.settings.resolution = 0.05;
        b.settings.tiffTileWidth = 16;
        b.settings.tiffTileHeight = 16;
        b.settings.levelCount = 4;
        b.settings.holeFillingDepth = 0;
        return b;
    }
    std::string archive() const { return scene.folder / "mosaic/orthomosaic.zip"; }
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Sums over the compared pixels: the absolute differences and the normal equations of the
// shift (in pixels) that best explains the differences through the texture's gradient.
struct Residuals {
    double sum = 0;      // of |mosaic - texture|
    double count = 0;    // pixels compared
    double jtj[3] = {};  // normal equations of the shift (xx, xy, yy)
    double jtr[2] = {};
};

TEST(OrthomosaicBuild, MosaicShowsTheGroundTextureWhereItLies) {
    BuildScene s;
    OrthomosaicBuilder b = s.builder();
    b.build(s.scene.frame, s.archive(), ProgressCallback());
    ASSERT_EQ(b.width, 480u);
    ASSERT_EQ(b.height, 320u);

    auto mosaic = std::make_shared<Orthomosaic>(s.archive());
    ASSERT_TRUE(mosaic->load(ProgressCallback()));
    EXPECT_EQ(mosaic->tiles.size(), 1u);
    Image image;
    typed_image<unsigned char> mask;
    mosaic->readRegion(0, 0, 0, mosaic->width(), mosaic->height(), image, mask);
    ASSERT_EQ(image.dataType, ImageDataType::F32);
    const typed_image<float> pixels(image);
    ASSERT_EQ(pixels.channels, 3u);

    // Pixel centres against the texture at the same map point; the shift that best explains the
    // difference (least squares on the texture's gradient) is the misregistration.
    const double px = 0.05, h = 1e-4;
    Residuals r;
    for (std::size_t y = 0; y < pixels.height; ++y) {
        for (std::size_t x = 0; x < pixels.width; ++x) {
            if (mask.at(x, y, 0) == 0) {
                continue;
            }
            const double mx = -12 + (x + 0.5) * px, my = 8 - (y + 0.5) * px;
            for (int c = 0; c < 3; ++c) {
                const double t = s.scene.texture(mx, my, c);
                const double gx =
                    (s.scene.texture(mx + h, my, c) - s.scene.texture(mx - h, my, c)) / (2 * h) *
                    px;
                const double gy =
                    (s.scene.texture(mx, my + h, c) - s.scene.texture(mx, my - h, c)) / (2 * h) *
                    px;
                const double d = pixels.at(x, y, c) - t;
                r.sum += std::abs(d);
                r.count += 1;
                r.jtj[0] += gx * gx, r.jtj[1] += gx * gy, r.jtj[2] += gy * gy;
                r.jtr[0] += gx * d, r.jtr[1] += gy * d;
            }
        }
    }
    // Nearly every pixel is covered: the photos reach past the region on every side.
    ASSERT_GT(r.count, 0.98 * 3 * 480 * 320);
    const double mad = r.sum / r.count;
    const double det = r.jtj[0] * r.jtj[2] - r.jtj[1] * r.jtj[1];
    ASSERT_GT(det, 0);
    const double shiftX = (r.jtj[2] * r.jtr[0] - r.jtj[1] * r.jtr[1]) / det;
    const double shiftY = (r.jtj[0] * r.jtr[1] - r.jtj[1] * r.jtr[0]) / det;
    // The texture spans 0.15..0.85; a one-pixel shift of it differs by about 0.03 on average.
    EXPECT_LT(mad, 0.01);
    EXPECT_LT(std::hypot(shiftX, shiftY), 0.2) << shiftX << " " << shiftY;  // map pixels
}

TEST(OrthomosaicBuild, FolderHoldsTheBlockTilesAndArchiveWithTheBuildSettings) {
    BuildScene s;
    OrthomosaicBuilder b = s.builder();
    b.settings.region = {-12, -8, 16, 8};  // 560 pixels: a second tile column of 48 pixels
    b.settings.blendingMode = Orthomosaic::kAverageBlending;
    b.build(s.scene.frame, s.archive(), ProgressCallback());
    const std::string folder = s.scene.folder / "mosaic";
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        files.insert(e.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"images0.zip", "orthomosaic.zip", "tile-0-0.tif",
                                            "tile-0-0-p.tif", "tile-1-0.tif", "tile-1-0-p.tif"}));
    auto mosaic = std::make_shared<Orthomosaic>(s.archive());
    ASSERT_TRUE(mosaic->load(ProgressCallback()));
    EXPECT_EQ(mosaic->width(), 560u);
    EXPECT_EQ(mosaic->tileWidth, 512u);
    EXPECT_EQ(mosaic->levelCount, 4);
    EXPECT_EQ(mosaic->blendingMode, Orthomosaic::kAverageBlending);
    EXPECT_EQ(mosaic->holeFillingDepth, 0);
    EXPECT_EQ(mosaic->meta()->value("orthomosaic/ortho_surface"), "0");
    EXPECT_EQ(mosaic->meta()->value("orthomosaic/blending_mode"), "0");
    EXPECT_EQ(mosaic->meta()->value("orthomosaic/color_correction"), "false");
    EXPECT_GE(std::stod(mosaic->meta()->value("orthomosaic/duration")), 0.0);
    ASSERT_EQ(mosaic->imageBlockPaths().size(), 1u);
    EXPECT_EQ(fs::path(mosaic->imageBlockPaths()[0]), fs::path(folder) / "images0.zip");

    // GDAL reads the level-0 directory of the second tile where the mosaic says it lies.
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const int level0 = 2 * (mosaic->levelCount - 1) + 1;  // GDAL counts directories from 1
    const raster_test::GdalInfo info =
        raster_test::gdalInfo("GTIFF_DIR:" + std::to_string(level0) + ":" + tilePath(folder, 1, 0));
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 320);
    EXPECT_EQ(info.bands, 3);
    EXPECT_EQ(info.type, "Float32");
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_NEAR(info.geoTransform[0], -12 + 512 * 0.05, 1e-9);
    EXPECT_NEAR(info.geoTransform[1], 0.05, 1e-12);
    EXPECT_NEAR(info.geoTransform[3], 8, 1e-9);
    EXPECT_NEAR(info.geoTransform[5], -0.05, 1e-12);
}

TEST(OrthomosaicBuild, ColourCorrectionRunsOnlyWhenChosenAndIsRecorded) {
    for (const bool chosen : {false, true}) {
        BuildScene s;
        OrthomosaicBuilder b = s.builder();
        b.settings.colorCorrection = chosen;
        b.build(s.scene.frame, s.archive(), ProgressCallback());
        ASSERT_TRUE(b.demRenderer);
        // Every photo sees ground that another sees too: each gets its correction.
        EXPECT_EQ(b.demRenderer->cameraCorrections().size(), chosen ? 4u : 0u);
        auto mosaic = std::make_shared<Orthomosaic>(s.archive());
        ASSERT_TRUE(mosaic->load(ProgressCallback()));
        EXPECT_EQ(mosaic->meta()->value("orthomosaic/color_correction"), chosen ? "true" : "false");
    }
}

TEST(OrthomosaicBuild, RefusesBadSettingsAndEmptyCoverBeforeWritingAnything) {
    // A zero or negative largest side has no pixel size: once it was divided by and gave a
    // 2 x 2 mosaic reported as built.
    for (const int dimension : {0, -5}) {
        BuildScene s;
        OrthomosaicBuilder b = s.builder();
        b.settings.sizeType = 1;
        b.settings.dimension = dimension;
        EXPECT_EQ(errorOf([&] { b.build(s.scene.frame, s.archive(), ProgressCallback()); }),
                  "Invalid dimension");
        EXPECT_FALSE(fs::exists(s.scene.folder / "mosaic"));
    }
    {
        // One pixel along the longer side is the smallest mosaic there is.
        BuildScene s;
        OrthomosaicBuilder b = s.builder();
        b.settings.sizeType = 1;
        b.settings.dimension = 1;
        b.initialize(s.scene.frame, ".", ProgressCallback());
        EXPECT_EQ(b.width, 2u);
        EXPECT_EQ(b.height, 2u);
    }
    {
        // The tile grid's limit: 4096 x 4096 tiles of 512 pixels are walked, one column more is
        // refused before the photos are rectified.
        for (const double columns : {4096.0, 4097.0}) {
            BuildScene s;
            OrthomosaicBuilder b = s.builder();
            b.settings.resolutionX = 24 / (columns * 512 - 256);  // the last column half full
            b.settings.resolutionY = 16 / (4096.0 * 512 - 256);
            const std::string error =
                errorOf([&] { b.build(s.scene.frame, s.archive(), ProgressCallback()); });
            if (columns == 4096) {
                EXPECT_EQ(error, "");
                EXPECT_TRUE(fs::exists(s.archive()));
            } else {
                EXPECT_EQ(error, "Too many tiles: 4097x4096");
                EXPECT_FALSE(fs::exists(s.scene.folder / "mosaic"));
            }
        }
    }
    {
        // No camera sees the region.
        BuildScene s;
        OrthomosaicBuilder b = s.builder();
        b.settings.region = {-29, -29, -27, -27};
        EXPECT_EQ(errorOf([&] { b.build(s.scene.frame, s.archive(), ProgressCallback()); }),
                  "Empty camera list");
        EXPECT_FALSE(fs::exists(s.scene.folder / "mosaic"));
    }
    {
        OrthomosaicBuilder b;
        EXPECT_EQ(errorOf([&] { b.calculateColorCorrection(nullptr, {}, ProgressCallback()); }),
                  "Null renderer");
        std::set<int> keys = {1};
        EXPECT_THROW(b.computeFootprints(nullptr, keys), null_frame);
        EXPECT_TRUE(keys.empty());
    }
}

// Refuses every change, as a processing node's gate does once the node lost its work item.
class ClosedGate : public FileChangeGate {
  public:
    bool allows(FileChange, const std::string&, const std::string&) override { return false; }
};

// The mosaic's folder is asked for before it is made: under a gate that refuses, the build
// fails naming the folder and the reason, and nothing is made.
TEST(OrthomosaicBuild, AFolderTheGateRefusesIsNotMade) {
    BuildScene s;
    OrthomosaicBuilder b = s.builder();
    ClosedGate gate;
    const FileChangeGateScope scope(&gate);
    EXPECT_EQ(errorOf([&] { b.build(s.scene.frame, s.archive(), ProgressCallback()); }),
              "Can't create folder: " + (s.scene.folder / "mosaic") + " (Operation not permitted)");
    EXPECT_FALSE(fs::exists(s.scene.folder / "mosaic"));
}

// Counts progress reports and abort checks, remembering the percentages; throws `aborted` at
// the check numbered `cancelAt` (never when negative).
class CountingProgress : public ProgressCallback {
  public:
    explicit CountingProgress(long cancelAt = -1) : cancelAt_(cancelAt) {}
    void setProgress(double percent) const override { tick(percent); }
    void checkAborted() const override { tick(-1); }
    mutable std::vector<double> seen;  // -1 for an abort check

  private:
    void tick(double percent) const {
        if (static_cast<long>(seen.size()) == cancelAt_) {
            throw aborted();
        }
        seen.push_back(percent);
    }
    long cancelAt_;
};

TEST(OrthomosaicBuild, ProgressRangesAndACancelInEachStageSavesNoArchive) {
    BuildScene s;
    OrthomosaicBuilder b = s.builder();
    const CountingProgress counted;
    b.build(s.scene.frame, s.archive(), counted);
    // Analysis within 0..2, rectification 2..50, partition and tiles 50..100.
    long firstRectify = -1, firstMosaic = -1;
    double last = 0;
    for (std::size_t i = 0; i < counted.seen.size(); ++i) {
        const double p = counted.seen[i];
        if (p < 0) {
            continue;
        }
        EXPECT_GE(p, last - 1e-9) << i;
        last = p;
        if (firstRectify < 0 && p > 2) {
            firstRectify = static_cast<long>(i);
        }
        if (firstMosaic < 0 && p > 50) {
            firstMosaic = static_cast<long>(i);
        }
    }
    EXPECT_NEAR(last, 100, 1e-6);
    ASSERT_GT(firstRectify, 0);
    ASSERT_GT(firstMosaic, firstRectify);
    for (const long at : {0L, firstRectify, firstMosaic}) {
        BuildScene again;
        OrthomosaicBuilder c = again.builder();
        EXPECT_THROW(c.build(again.scene.frame, again.archive(), CountingProgress(at)), aborted)
            << at;
        EXPECT_FALSE(fs::exists(again.archive())) << at;
    }
}

}  // namespace orthomosaic_build_test
}  // namespace orb
