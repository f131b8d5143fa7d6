// The DEM layer: windows beyond the model's stored tiles read as no-data (transparent, no
// height), not as height 0.

#include <gtest/gtest.h>

#include <QPainter>

#include <chrono>
#include <thread>

#include "dem/elevation.h"
#include "gui/photo_view/ortho_layer_elevation.h"
#include "gui/photo_view/testing/photo_test_support.h"

namespace orb {
namespace ortho_layer_elevation_test {

// A 512 x 512 DEM over world x 0..512, y 512..0 (north up), tiles of 256, range 0..100.
std::shared_ptr<Elevation> emptyDem() {
    auto dem = std::make_shared<Elevation>();
    dem->setSize(512, 512);
    dem->setTileSize(256, 256);
    dem->setLevelCount(1);
    dem->setExtent({0, 512}, {512, 0});
    dem->setRange(0, 100);
    return dem;
}

TEST(OrthoLayerElevation, CellsWithoutAStoredTileAreNoData) {
    auto dem = emptyDem();
    const auto heights = OrthoLayerElevation::readTile(*dem, 0, 1, 1);
    ASSERT_EQ(heights.width, 256u);
    for (const auto& [x, y] : {std::pair{0, 0}, {255, 255}, {100, 7}}) {
        EXPECT_EQ(heights.at(std::size_t(x), std::size_t(y), 0), dem->nodataValue());
    }
    const QImage image = OrthoLayerElevation::renderTile(heights, dem->nodataValue(), 0, 100);
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    // A window outside the level has no cells at all.
    EXPECT_EQ(OrthoLayerElevation::readTile(*dem, 0, 2, 0).width, 0u);
}

TEST(OrthoLayerElevation, RendersHeightsAndLeavesNoDataTransparent) {
    typed_image<float> h(2, 1, 1);
    h.at(0, 0, 0) = 50;
    h.at(1, 0, 0) = -32767;
    const QImage image = OrthoLayerElevation::renderTile(h, -32767, 0, 100);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    EXPECT_NEAR(qGray(image.pixel(0, 0)), 127, 1);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
}

TEST(OrthoLayerElevation, HeightReadOutBeyondTheTilesIsNoData) {
    testing::ensurePhotoApplication();
    OrthoLayerElevation layer;
    auto dem = emptyDem();
    layer.setElevation(dem);
    int loaded = 0;
    QObject::connect(&layer, &OrthoLayerElevation::loaded, [&] { ++loaded; });
    QImage target(64, 64, QImage::Format_ARGB32);
    for (int i = 0; i < 200 && loaded < 4; ++i) {
        QPainter p(&target);
        layer.paint(p, 64, 64, {0, 0, 512, 512}, true);
        p.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        testing::drainPhotoEvents();
    }
    ASSERT_EQ(loaded, 4);
    EXPECT_EQ(layer.valueAt(100, 100), dem->nodataValue());
    EXPECT_EQ(layer.valueAt(400, 30), dem->nodataValue());
    // Outside the model there is nothing either.
    EXPECT_EQ(layer.valueAt(-5, 100), dem->nodataValue());
}

}  // namespace ortho_layer_elevation_test
}  // namespace orb
