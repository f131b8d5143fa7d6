/*
 * Checks how a builder derives its grid, pixel size, channel layout and data type from its
 * settings and the aligned cameras, and which settings it refuses. BuilderScene prepares a flat
 * DEM, a camera and a builder but leaves initialisation to the test, so settings and cameras can
 * be changed in between. Initialisation writes derived values back into the builder and its
 * settings, which is why the tests read their results there and the table of sizes takes a new
 * scene for each case.
 */
#include "ortho/orthomosaic_builder.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace orthomosaic_builder_test {

using testing::DemScene;

// A flat DEM over [-50, 50]^2 and one camera 60 m up (ground pixel 0.12 m) with a float RGB
// photo.
struct BuilderScene {
    DemScene scene{400, 300, 500};
    std::shared_ptr<Camera> camera;
    OrthomosaicBuilder builder;
    BuilderScene() {
        scene.setDem(200, 200, 0.5, -50, -50);
        camera = scene.addNadirCamera({0, 0, 60});
        // The float photo is what the first test's data type expectation rests on. Its 400 x 300
        // size matches the scene's camera, and 60 m over a focal length of 500 gives the 0.12 m
        // pixel.
        DemScene::setPhoto(*camera, typed_image<float>(400, 300, 3));
        builder.settings.orthoSurface = OrthomosaicBuilder::kElevationSurface;
        builder.settings.projectionType =
            1;  // the DEM surface lays the mosaic out in its own system
    }
    void initialize() {
        testing::LogCapture quiet;
        builder.initialize(scene.frame, ".", ProgressCallback());
    }
};

TEST(OrthomosaicBuilder, InitialisesTheGridOverTheDemSurface) {
    BuilderScene s;
    s.initialize();
    const OrthomosaicBuilder& b = s.builder;
    ASSERT_TRUE(b.demRenderer);
    EXPECT_FALSE(b.meshRenderer);
    // The scene asked for type 1; initialising over the elevation surface has set it back to 0.
    EXPECT_EQ(b.settings.projectionType, 0);
    EXPECT_TRUE(b.outputCrs.isLocal());
    EXPECT_EQ(b.dataType, 7);  // the photos' type
    EXPECT_EQ(b.channelLayout.count, 3);
    EXPECT_NEAR(b.settings.resolution, 0.12, 1e-9);
    EXPECT_DOUBLE_EQ(b.settings.resolutionX, b.settings.resolution);
    const auto e = b.demRenderer->extent();
    // The cast drops the fraction, so only whole pixels that fit are kept: 100 m at 0.12 m would
    // give 833 columns, not 834. The corner checks below then hold exactly, because the far edges
    // move to whole pixels.
    EXPECT_EQ(b.width, static_cast<std::uint64_t>((e[2] - e[0]) / b.settings.resolutionX));
    EXPECT_DOUBLE_EQ(b.topLeft.x, e[0]);
    // The extent is ordered as minimum x, minimum y, maximum x, maximum y, so the bottom edge is
    // element 1 and the top is element 3.
    EXPECT_DOUBLE_EQ(b.bottomRight.y, e[1]);
    EXPECT_NEAR(b.bottomRight.x - b.topLeft.x, b.width * b.settings.resolutionX, 1e-9);
    EXPECT_NEAR(b.topLeft.y - b.bottomRight.y, b.height * b.settings.resolutionY, 1e-9);
    EXPECT_EQ(b.tileWidth, 4096);
}

TEST(OrthomosaicBuilder, PixelSizeFollowsTheSizeSettings) {
    struct Case {
        std::string name;
        OrthomosaicBuilder::Extent region;
        int sizeType;
        double resolution, resolutionX, resolutionY;
        int dimension;
        double expectX, expectY;
        std::uint64_t width, height;
    };
    // Both axis sizes must be given to count: with 0.3 and 0, the resolution of 0.5 is used for
    // both. The estimate divides 12.06 by 0.12 to get 100.5 and keeps 100. With size type 1, the
    // longer side of 1000 m over 4000 pixels gives 0.25 m. In the thin region, 0.1 / 0.12 would
    // leave no column, so the width is raised to 2, while 5 / 0.12 = 41.67 gives 41 rows.
    const Case cases[] = {
        {"given pixel sizes", {0, 0, 10, 10}, 0, 0, 0.5, 0.25, 0, 0.5, 0.25, 20, 40},
        {"one pixel size only: from the resolution",
         {0, 0, 10, 10},
         0,
         0.5,
         0.3,
         0,
         0,
         0.5,
         0.5,
         20,
         20},
        {"estimate", {0, 0, 12.06, 6.06}, 0, 0, 0, 0, 0, 0.12, 0.12, 100, 50},
        {"largest side", {-500, -250, 500, 250}, 1, 0, 0, 0, 4000, 0.25, 0.25, 4000, 2000},
        {"thinner than two pixels", {0, 0, 0.1, 5}, 0, 0.12, 0, 0, 0, 0.12, 0.12, 2, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene per case is needed because initialisation overwrites the resolution
        // settings, which would otherwise feed the next case.
        BuilderScene s;
        s.builder.settings.region = c.region;
        s.builder.settings.sizeType = c.sizeType;
        s.builder.settings.resolution = c.resolution;
        s.builder.settings.resolutionX = c.resolutionX;
        s.builder.settings.resolutionY = c.resolutionY;
        s.builder.settings.dimension = c.dimension;
        s.initialize();
        EXPECT_NEAR(s.builder.settings.resolutionX, c.expectX, 1e-9);
        EXPECT_NEAR(s.builder.settings.resolutionY, c.expectY, 1e-9);
        EXPECT_EQ(s.builder.width, c.width);
        EXPECT_EQ(s.builder.height, c.height);
        // The far corner snaps to whole pixels from the minimum corner.
        EXPECT_NEAR(s.builder.bottomRight.x, c.region[0] + c.width * c.expectX, 1e-9);
    }
}

TEST(OrthomosaicBuilder, JoinsThePlanesOfAMultispectralCamera) {
    BuilderScene s;
    // A camera of three one-band planes named Blue, Green and Red, and an RGBA camera before it
    // that is not aligned (passed over).
    auto rgba = s.scene.addNadirCamera({0, 0, 60});
    // Without a transform the camera does not count as aligned, so its four channels must not
    // reach the mosaic's layout.
    rgba->base()->resetTransform();
    typed_image<float> withAlpha(8, 8, 4);
    ChannelLayout rgbaLayout(ChannelLayout::kRGBA);
    (void)withAlpha.setChannelLayout(rgbaLayout);
    DemScene::setPhoto(*rgba, withAlpha);
    // The scene's first camera is dropped as well. Its photo has three channels of its own and
    // could hide a failure to join the planes.
    s.camera->base()->resetTransform();
    auto sensor = s.scene.chunk->addSensor();
    sensor->setPlaneCount(3);
    // The bands run opposite to the usual red, green, blue order. The expected roles 2, 1 and 0
    // can therefore come only from the names, not from a default layout.
    const char* bands[] = {"Blue", "Green", "Red"};
    for (int p = 0; p < 3; ++p) {
        sensor->setSize(400, 300, p);
        Calibration c = sensor->initialCalibration(p);
        // The same focal length as the scene's camera keeps the ground pixel at 0.12 m for each
        // plane.
        c.f = 500;
        sensor->setCalibration(c, p);
    }
    auto multi = s.scene.addNadirCamera({0, 0, 60});
    multi->base()->setSensor(sensor);
    for (int p = 0; p < 3; ++p) {
        // Each plane has its own photo with one channel, and the band name goes into that photo's
        // metadata, so plane p carries name p. The name is set after the photo has been put in
        // place.
        DemScene::setPhoto(*multi, typed_image<float>(8, 8, 1), p);
        multi->photo(p)->meta()->setValue("Pix4D/BandName", bands[p]);
    }
    s.initialize();
    EXPECT_EQ(s.builder.channelLayout.count, 3);
    EXPECT_EQ(s.builder.channelLayout.R, 2);
    EXPECT_EQ(s.builder.channelLayout.G, 1);
    EXPECT_EQ(s.builder.channelLayout.B, 0);
}

TEST(OrthomosaicBuilder, RgbaPhotosGiveAnRgbMosaic) {
    BuilderScene s;
    typed_image<unsigned char> rgba(8, 8, 4);
    (void)rgba.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    rgba.clear();
    std::ostringstream bytes;
    // The photo is stored as encoded TIFF bytes, so the builder meets the alpha channel the way it
    // would in a real image.
    ASSERT_TRUE(writeImageU8(bytes, ImageFormat::TIFF, rgba, TagMap()));
    s.camera->photo(0)->setData(bytes.str());
    // A type set beforehand must not survive: initialisation replaces 10 with the type of the
    // 8-bit photo, which is 2 below.
    s.builder.dataType = 10;
    s.initialize();
    EXPECT_EQ(s.builder.channelLayout.count, 3);
    // A role of -1 means that the mosaic has no such channel. The alpha of the photos is not
    // carried over.
    EXPECT_EQ(s.builder.channelLayout.A, -1);
    EXPECT_EQ(s.builder.dataType, 2);
}

TEST(OrthomosaicBuilder, SettingsCheckRefusesCodesAndCountsNoBuildHonours) {
    using Settings = OrthomosaicBuilder::Settings;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Settings&);
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {"defaults", [](Settings&) {}, nullptr},
        {"planar projection", [](Settings& s) { s.projectionType = 1; }, nullptr},
        {"projection type 2", [](Settings& s) { s.projectionType = 2; }, "Invalid projection type"},
        {"elevation surface", [](Settings& s) { s.orthoSurface = 0; }, nullptr},
        {"surface -1", [](Settings& s) { s.orthoSurface = -1; }, "Invalid surface"},
        {"blending disabled", [](Settings& s) { s.blendingMode = 4; }, nullptr},
        {"blending 5", [](Settings& s) { s.blendingMode = 5; }, "Invalid blending mode"},
        {"one level", [](Settings& s) { s.levelCount = 1; }, nullptr},
        {"no level", [](Settings& s) { s.levelCount = 0; }, "Invalid level count"},
        {"most levels", [](Settings& s) { s.levelCount = OrthoimageBlock::kMaxLevelCount - 1; },
         nullptr},
        {"too many levels", [](Settings& s) { s.levelCount = OrthoimageBlock::kMaxLevelCount; },
         "Invalid level count"},
        {"quality 100", [](Settings& s) { s.jpegQuality = 100; }, nullptr},
        {"quality 101", [](Settings& s) { s.jpegQuality = 101; }, "Invalid JPEG quality"},
        {"NaN region", [](Settings& s) { s.region[3] = std::numeric_limits<double>::quiet_NaN(); },
         "Invalid region"},
    };
    for (const Case& c : cases) {
        // Each case starts from default settings with one change, so a refusal can be put down to
        // that change.
        Settings s;
        c.change(s);
        if (!c.message) {
            EXPECT_NO_THROW(s.check()) << c.what;
            continue;
        }
        try {
            s.check();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument& e) {
            // The text is compared as well, since a wrong check could refuse the same settings for
            // another reason.
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(OrthomosaicBuilder, RefusesMissingFramesAndEmptySurfaces) {
    OrthomosaicBuilder builder;
    EXPECT_THROW(builder.initialize(nullptr, ".", ProgressCallback()), null_frame);
    BuilderScene s;
    s.builder.settings.orthoSurface = 7;  // no such surface: refused before anything is read
    try {
        s.initialize();
        ADD_FAILURE() << "expected Invalid surface";
    } catch (const std::invalid_argument& e) {
        // An unknown surface is an invalid_argument, which is not a runtime_error, so the two
        // catch clauses here cannot be mistaken for each other.
        EXPECT_STREQ(e.what(), "Invalid surface");
    }
    // The surface is still 7. Called directly, createRenderer does not refuse the code itself but
    // ends with no area to cover.
    try {
        (void)s.builder.createRenderer(s.scene.frame, ProgressCallback());
        ADD_FAILURE() << "expected Empty region";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty region");
    }
    BuilderScene dem;
    testing::LogCapture quiet;
    // Here the surface is valid, and the extent must reach to both sides of the origin. It is only
    // returned: the region setting keeps its default of the largest double until initialisation.
    const auto extent = dem.builder.createRenderer(dem.scene.frame, ProgressCallback());
    EXPECT_LT(extent[0], 0);
    EXPECT_GT(extent[2], 0);
    EXPECT_EQ(dem.builder.settings.region[0], std::numeric_limits<double>::max());  // untouched
}

}  // namespace orthomosaic_builder_test
}  // namespace orb
