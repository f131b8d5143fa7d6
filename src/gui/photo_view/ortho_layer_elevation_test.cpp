// The DEM layer: windows beyond the model's stored tiles read as no-data (transparent, no
// height), not as height 0.

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "dem/elevation.h"
#include "foundation/colour_ramp.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/ortho_layer_elevation.h"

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
    // Half way up the range is the hue ramp's green.
    EXPECT_EQ(image.pixel(0, 0), qRgba(51, 221, 51, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    // The ends of the range, and heights beyond them, take the colours of the ends.
    struct Case {
        float height;
        QRgb colour;
    };
    for (const Case& c : {Case{0, qRgb(51, 51, 221)}, Case{-40, qRgb(51, 51, 221)},
                          Case{100, qRgb(221, 51, 51)}, Case{250, qRgb(221, 51, 51)}}) {
        typed_image<float> one(1, 1, 1);
        one.at(0, 0, 0) = c.height;
        EXPECT_EQ(OrthoLayerElevation::renderTile(one, -32767, 0, 100).pixel(0, 0), c.colour)
            << c.height;
    }
}

// A ridge running north-south: heights rise by `rise` a pixel towards the middle column and fall
// beyond it.
typed_image<float> ridge(std::size_t width, std::size_t height, float rise) {
    typed_image<float> h(width, height, 1);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const float d = float(x) < float(width) / 2 ? float(x) : float(width - x);
            h.at(x, y, 0) = 10 + rise * d;
        }
    }
    return h;
}

TEST(OrthoLayerElevation, HillshadingLightsSlopesFacingTheNorthWest) {
    const double z = OrthoLayerElevation::kSunZenith, a = OrthoLayerElevation::kSunAzimuth;
    typed_image<float> flat(3, 3, 1);
    std::fill(flat.data, flat.data + 9, 5.0f);
    EXPECT_NEAR(OrthoLayerElevation::hillshade(1, 1, flat, -1, 1, z, a), std::cos(M_PI / 4), 1e-12);
    // A slope of 45 degrees rising to the east faces the west, 45 degrees off the sun's azimuth.
    const auto slope = ridge(32, 8, 1);
    const double s = std::atan(1.0);
    EXPECT_NEAR(OrthoLayerElevation::hillshade(8, 4, slope, -1, 1, z, a),
                std::cos(z) * std::cos(s) + std::sin(z) * std::sin(s) * std::cos(M_PI / 4), 1e-12);
    // Facing the east: darker.
    EXPECT_NEAR(OrthoLayerElevation::hillshade(24, 4, slope, -1, 1, z, a),
                std::cos(z) * std::cos(s) - std::sin(z) * std::sin(s) * std::cos(M_PI / 4), 1e-12);
    // The cell size scales the slope: the same heights over cells twice as wide are gentler.
    const double gentle = std::atan(0.5);
    EXPECT_NEAR(
        OrthoLayerElevation::hillshade(8, 4, slope, -1, 2, z, a),
        std::cos(z) * std::cos(gentle) + std::sin(z) * std::sin(gentle) * std::cos(M_PI / 4),
        1e-12);
    // A steep east face is in full shadow, never below 0.
    EXPECT_EQ(OrthoLayerElevation::hillshade(24, 4, ridge(32, 8, 50), -1, 1, z, a), 0.0);
    // A pixel with one column inside the tile has no gradient across; above it no-data, so the
    // gradient down is one-sided (9 - 5) and the slope faces south (aspect pi / 2).
    typed_image<float> column(1, 3, 1);
    column.at(0, 0, 0) = -1;
    column.at(0, 1, 0) = 5;
    column.at(0, 2, 0) = 9;
    EXPECT_NEAR(OrthoLayerElevation::hillshade(0, 1, column, -1, 1, z, a),
                std::cos(z) * std::cos(std::atan(4.0)) +
                    std::sin(z) * std::sin(std::atan(4.0)) * std::cos(a - M_PI / 2),
                1e-12);
}

TEST(OrthoLayerElevation, AShadedSlopeIsDarkerOnItsFarSide) {
    const auto h = ridge(32, 8, 1);
    const QImage plain = OrthoLayerElevation::renderTile(h, -32767, 0, 40, false, 1);
    const QImage shaded = OrthoLayerElevation::renderTile(h, -32767, 0, 40, true, 1);
    // Pixels 8 and 24 have the same height: the same colour unshaded.
    EXPECT_EQ(plain.pixel(8, 4), plain.pixel(24, 4));
    // Shading keeps the hue (up to the rounding of the darker colour).
    EXPECT_NEAR(QColor(plain.pixel(8, 4)).hslHue(), QColor(shaded.pixel(8, 4)).hslHue(), 2);
    EXPECT_GT(QColor(shaded.pixel(8, 4)).lightness(), QColor(shaded.pixel(24, 4)).lightness() + 40);
    // Both darker than the unshaded ramp, whose lightness is 128 of 240.
    EXPECT_LT(QColor(shaded.pixel(8, 4)).lightness(), QColor(plain.pixel(8, 4)).lightness());
    // A flat area takes lightness trunc(cos 45 * 128) = 90: colorRamp(90, 0.25).
    typed_image<float> flat(3, 3, 1);
    std::fill(flat.data, flat.data + 9, 10.0f);
    const std::uint32_t c = colorRamp(90, 0.25);
    EXPECT_EQ(OrthoLayerElevation::renderTile(flat, -32767, 0, 40, true, 1).pixel(1, 1),
              qRgb(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff)));
}

TEST(OrthoLayerElevation, HeightReadOutBeyondTheTilesIsNoData) {
    testing::ensureApplication();
    OrthoLayerElevation layer;
    auto dem = emptyDem();
    layer.setElevation(dem);
    int loaded = 0;
    QObject::connect(&layer, &OrthoLayerElevation::loaded, [&] { ++loaded; });
    QImage target(64, 64, QImage::Format_ARGB32);
    // The minute only ends a wait for tiles that never come.
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (loaded < 4 && std::chrono::steady_clock::now() < cutoff) {
        QPainter p(&target);
        layer.paint(p, 64, 64, {0, 0, 512, 512}, true);
        p.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        testing::drainEvents();
    }
    ASSERT_EQ(loaded, 4);
    EXPECT_EQ(layer.valueAt(100, 100), dem->nodataValue());
    EXPECT_EQ(layer.valueAt(400, 30), dem->nodataValue());
    // Outside the model there is nothing either.
    EXPECT_EQ(layer.valueAt(-5, 100), dem->nodataValue());
}

}  // namespace ortho_layer_elevation_test
}  // namespace orb
