#include "dem/contour_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "dem/contour_raster.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dem/testing/gdal_contour_oracle.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "formats/raster/geotiff_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace contour_builder_test {

constexpr float kNoData = -32767.0f;
// Cells of 1 m in the local system, from (1000, 2000) at the top left.
constexpr double kLeft = 1000;
constexpr double kTop = 2000;

// A one-level DEM of the function at the pixel centres, and its tile file.
std::shared_ptr<Elevation> demOf(const ScratchDirectory& dir, size_t w, size_t h,
                                 const std::function<double(double, double)>& f,
                                 typed_image<float>& grid, double cell = 1) {
    auto dem = std::make_shared<Elevation>();
    CoordinateSystem local;
    EXPECT_TRUE(local.init("LOCAL"));
    dem->setCoordinateSystem(local);
    dem->setSize(w, h);
    dem->setTileSize(4096, 4096);
    dem->setLevelCount(1);
    dem->setExtent({kLeft, kTop},
                   {kLeft + cell * static_cast<double>(w), kTop - cell * static_cast<double>(h)});
    grid = typed_image<float>(w, h, 1);
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (size_t r = 0; r < h; ++r) {
        for (size_t c = 0; c < w; ++c) {
            const float v = static_cast<float>(f(static_cast<double>(c), static_cast<double>(r)));
            grid.at(c, r, 0) = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    dem->setRange(lo, hi);
    writeTilePyramid(dir / "tile.tif", *dem, 0, 0, grid, true);
    dem->addTile({0, 0, dir / "tile.tif"});
    return dem;
}

// The raster the builder traces: every row smoothed as it smooths them.
typed_image<float> smoothed(const typed_image<float>& grid, float bound) {
    typed_image<float> out(grid.width, grid.height, 1);
    for (size_t y = 0; y < grid.height; ++y) {
        std::vector<std::vector<float>> window;
        for (int i = -2; i <= 2; ++i) {
            const std::int64_t row = static_cast<std::int64_t>(y) + i;
            std::vector<float> values(grid.width, kNoData);
            if (row >= 0 && row < static_cast<std::int64_t>(grid.height)) {
                std::copy(grid.row(static_cast<size_t>(row)),
                          grid.row(static_cast<size_t>(row)) + grid.width, values.begin());
            }
            window.push_back(values);
        }
        std::vector<float> result;
        ContourBuilder::smoothRow(window, kNoData, bound, result);
        std::copy(result.begin(), result.end(), out.row(y));
    }
    return out;
}

// The points of a line, a ring closed by its first point again.
std::vector<vector2<double>> pathOf(const contours::Segment& s) {
    std::vector<vector2<double>> points = s.vertices;
    if (s.polygon && !points.empty()) {
        points.push_back(points.front());
    }
    return points;
}

double distanceToPolyline(const vector2<double>& p, const std::vector<vector2<double>>& line) {
    double best = std::numeric_limits<double>::max();
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const vector2<double> a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    if (line.size() == 1) {
        best = std::hypot(p.x - line[0].x, p.y - line[0].y);
    }
    return best;
}

// Our contours of the function against gdal_contour's over the same smoothed raster: per level
// the same number of lines, each of our points on one of GDAL's lines, and each of GDAL's
// points inside the pixel centres within the simplification tolerance (0.1 cell) of ours.
void compareWithGdal(const std::function<double(double, double)>& f, size_t w, size_t h,
                     float interval, size_t minimumLines) {
    const std::string missing = dem_test::gdalContourMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    typed_image<float> grid;
    const auto dem = demOf(dir, w, h, f, grid);
    ContourBuilder builder;
    builder.setElevation(dem);
    builder.setInterval(interval);
    {
        testing::LogCapture quiet;
        builder.build(ProgressCallback());
    }
    const auto ours = builder.result();
    ASSERT_NE(ours, nullptr);
    // GDAL traces the raster we trace: the smoothed one, with the same georeference.
    const typed_image<float> smooth = smoothed(grid, static_cast<float>(dem->resolution()));
    const std::string smoothPath = dir / "smooth.tif";
    {
        TiffWriter writer;
        ASSERT_TRUE(writer.open(smoothPath, false));
        ASSERT_TRUE(writer.beginImageChannels(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1,
                                              ImageDataType::F32));
        writer.setGeoreference(dem->crs(), dem->topLeft(), dem->bottomRight());
        writer.setNoDataValue(kNoData);
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(smooth)));
        ASSERT_TRUE(writer.close());
    }
    std::vector<double> levels;
    for (const auto& s : ours->segments) {
        if (std::find(levels.begin(), levels.end(), s->value) == levels.end()) {
            levels.push_back(s->value);
        }
    }
    const std::vector<dem_test::GdalContour> theirs = dem_test::gdalContours(smoothPath, levels);
    ASSERT_FALSE(theirs.empty());
    EXPECT_GE(ours->segments.size(), minimumLines);
    for (double level : levels) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<const contours::Segment*> mine;
        std::vector<const dem_test::GdalContour*> gdal;
        for (const auto& s : ours->segments) {
            if (s->value == level) {
                mine.push_back(s.get());
            }
        }
        for (const auto& c : theirs) {
            if (std::abs(c.level - level) < 1e-6) {
                gdal.push_back(&c);
            }
        }
        ASSERT_EQ(mine.size(), gdal.size());
        for (const auto* s : mine) {
            for (const auto& p : s->vertices) {
                double best = std::numeric_limits<double>::max();
                for (const auto* c : gdal) {
                    best = std::min(best, distanceToPolyline(p, c->points));
                }
                ASSERT_LT(best, 0.01) << p.x << "," << p.y;
            }
        }
        for (const auto* c : gdal) {
            for (const auto& p : c->points) {
                // GDAL carries lines on to the raster's edge; we stop at the outer pixel centres.
                if (p.x < kLeft + 0.5 || p.x > kLeft + w - 0.5 || p.y > kTop - 0.5 ||
                    p.y < kTop - h + 0.5) {
                    continue;
                }
                double best = std::numeric_limits<double>::max();
                for (const auto* s : mine) {
                    best = std::min(best, distanceToPolyline(p, pathOf(*s)));
                }
                ASSERT_LT(best, 0.1 + 1e-6) << p.x << "," << p.y;
            }
        }
    }
}

TEST(ContourBuilderPeer, PlanesMatchGdalContour) {
    compareWithGdal([](double x, double y) { return 0.3 * x + 0.2 * y + 0.05; }, 60, 40, 2.5f, 8);
    compareWithGdal([](double x, double y) { return 0.7 * x - 0.1 * y + 10.013; }, 50, 30, 3.0f,
                    10);
}

TEST(ContourBuilderPeer, ConesMatchGdalContour) {
    compareWithGdal(
        [](double x, double y) { return 30.017 - 0.6 * std::hypot(x - 31.3, y - 24.7); }, 64, 50,
        2.0f, 10);
}

TEST(ContourBuilderPeer, SyntheticTerrainMatchesGdalContour) {
    compareWithGdal(
        [](double x, double y) {
            return 50.0031 + 6 * std::sin(x / 9.0) * std::cos(y / 7.0) + 0.08 * x -
                   3 * std::exp(-((x - 60) * (x - 60) + (y - 20) * (y - 20)) / 80.0);
        },
        100, 70, 1.0f, 15);
}

TEST(ContourBuilder, LevelsIncludeBothEnds) {
    EXPECT_EQ(ContourBuilder::levels(10.2f, 19.9f, 5), (std::vector<float>{15}));
    EXPECT_EQ(ContourBuilder::levels(10, 20, 5), (std::vector<float>{10, 15, 20}));
    EXPECT_EQ(ContourBuilder::levels(-3.5f, -1.0f, 1), (std::vector<float>{-3, -2, -1}));
    EXPECT_TRUE(ContourBuilder::levels(10.1f, 10.9f, 1).empty());
    // The inverted range of a DEM without data gives no levels.
    EXPECT_TRUE(ContourBuilder::levels(std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::max(), 1)
                    .empty());
}

// The levels are floats; their lines keep the decimals they stand for, which files then name
// (0.6, not 0.599999964), and a float no decimal of the interval's places explains stays as it is.
TEST(ContourBuilder, LevelsKeepTheDecimalsOfTheInterval) {
    const std::vector<float> tenths = ContourBuilder::levels(-0.15f, 0.95f, 0.1f);
    ASSERT_EQ(tenths.size(), 11u);
    for (std::size_t i = 0; i < tenths.size(); ++i) {
        const double expected = (static_cast<double>(i) - 1) / 10;
        EXPECT_EQ(ContourBuilder::levelValue(tenths[i], 0.1f), expected) << tenths[i];
    }
    const struct {
        float level, interval;
        double value;
    } cases[] = {
        {0.599999964f, 0.1f, 0.6},     // a float step below 0.6f
        {0.600000083f, 0.1f, 0.6},     // three steps above: within rounding
        {0.600001f, 0.1f, 0.600001f},  // beyond it: the float stays
        {1234.5f, 0.25f, 1234.5},     {-17.75f, 0.25f, -17.75}, {250, 50, 250},
        {1e-5f, 1e-5f, 1e-5},         {1e-10f, 1e-10f, 1e-10f},  // more places than kept: the float
        {4807.8f, 0.2f, 4807.8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContourBuilder::levelValue(c.level, c.interval), c.value)
            << c.level << " every " << c.interval;
    }
    EXPECT_FALSE(std::signbit(ContourBuilder::levelValue(-0.0f, 0.1f)));  // never "-0"
    // Through a build: the lines of a ramp at an interval of 0.1.
    ScratchDirectory dir;
    typed_image<float> grid;
    const auto dem = demOf(
        dir, 12, 4, [](double x, double) { return x * 0.1 + 0.05; }, grid);
    ContourBuilder builder;
    builder.setElevation(dem);
    builder.setInterval(0.1f);
    testing::LogCapture quiet;
    builder.build(ProgressCallback());
    const auto result = builder.result();
    ASSERT_FALSE(result->segments.empty());
    for (const auto& s : result->segments) {
        EXPECT_EQ(s->value, std::round(s->value * 10) / 10) << s->value;
    }
}

TEST(ContourBuilder, RefusesIntervalsThatGiveNoOrTooManyLevels) {
    for (float interval : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        EXPECT_THROW((void)ContourBuilder::levels(0, 10, interval), std::invalid_argument)
            << interval;
    }
    EXPECT_THROW((void)ContourBuilder::levels(std::nanf(""), 10, 1), std::invalid_argument);
    // Just inside and just outside the level limit.
    EXPECT_EQ(ContourBuilder::levels(0, 99999, 1).size(), ContourBuilder::kMaxLevels);
    EXPECT_THROW((void)ContourBuilder::levels(0, 100000, 1), std::invalid_argument);
    EXPECT_THROW((void)ContourBuilder::levels(0, 1000, 1e-6f), std::invalid_argument);
}

TEST(ContourBuilder, ARangeOutsideTheDataGivesAnEmptyComponent) {
    ScratchDirectory dir;
    typed_image<float> grid;
    const auto dem = demOf(
        dir, 20, 20, [](double x, double) { return x; }, grid);
    ContourBuilder builder;
    builder.setElevation(dem);
    builder.setRange(100, 200);
    builder.setInterval(2);
    testing::LogCapture log;
    builder.build(ProgressCallback());
    EXPECT_EQ(log.out(), "generating 0 contour levels\n");
    ASSERT_NE(builder.result(), nullptr);
    EXPECT_TRUE(builder.result()->segments.empty());
    EXPECT_EQ(builder.result()->interval, 2);
    EXPECT_TRUE(builder.result()->crs.isLocal());

    ContourBuilder none;
    EXPECT_THROW(none.build(ProgressCallback()), null_orthomosaic);
    // A width from a damaged archive is refused before any row is allocated; the widest
    // accepted DEM passes the check.
    auto wide = std::make_shared<Elevation>();
    wide->setSize(ContourBuilder::kMaxWidth + 1, 10);
    wide->setRange(0, 1);
    ContourBuilder tooWide;
    tooWide.setElevation(wide);
    EXPECT_THROW(tooWide.build(ProgressCallback()), std::runtime_error);
    wide->setSize(ContourBuilder::kMaxWidth, 1);  // one row: no cell to trace, nothing read
    ContourBuilder widest;
    widest.setElevation(wide);
    EXPECT_NO_THROW(widest.build(ProgressCallback()));
    ContourBuilder zero;
    zero.setElevation(dem);
    zero.setInterval(0);
    EXPECT_THROW(zero.build(ProgressCallback()), std::invalid_argument);
    EXPECT_EQ(zero.result(), nullptr);
}

TEST(ContourBuilder, SettingsCheckRefusesAnIntervalOrRangeNoBuildCanUse) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float interval, rangeMin, rangeMax;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {1e-30f, 1e10f, -1e10f, nullptr},  // smallest positive accepted here
        {0, 1e10f, -1e10f, "Invalid contour interval"},
        {-1, 1e10f, -1e10f, "Invalid contour interval"},
        {std::numeric_limits<float>::infinity(), 0, 1, "Invalid contour interval"},
        {1, 5, 2, nullptr},  // max below min: no range
        {1, nan, 2, "Invalid value range"},
        {1, 0, nan, "Invalid value range"},
    };
    for (const Case& c : cases) {
        ContourBuilder::Settings s;
        s.interval = c.interval;
        s.rangeMin = c.rangeMin;
        s.rangeMax = c.rangeMax;
        if (!c.message) {
            EXPECT_NO_THROW(s.check()) << c.interval;
            continue;
        }
        try {
            s.check();
            ADD_FAILURE() << c.interval << " " << c.rangeMin << " " << c.rangeMax << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ContourBuilder, LinesStayInsideThePixelCentresAndInTheDemSystem) {
    ScratchDirectory dir;
    typed_image<float> grid;
    const auto dem = demOf(
        dir, 30, 20, [](double x, double) { return x + 0.5; }, grid);
    ContourBuilder builder;
    builder.setElevation(dem);
    builder.setInterval(10);
    testing::LogCapture quiet;
    builder.build(ProgressCallback());
    const auto result = builder.result();
    ASSERT_EQ(result->segments.size(), 2u);  // levels 10 and 20 (0 lies below 0.5)
    for (const auto& s : result->segments) {
        EXPECT_FALSE(s->polygon);
        // Straight vertical lines simplify to their two ends, on the outer pixel centres.
        ASSERT_EQ(s->vertices.size(), 2u);
        EXPECT_NEAR(s->vertices[0].x, kLeft + s->value, 1e-4);
        EXPECT_DOUBLE_EQ(std::max(s->vertices[0].y, s->vertices[1].y), kTop - 0.5);
        EXPECT_DOUBLE_EQ(std::min(s->vertices[0].y, s->vertices[1].y), kTop - 19.5);
    }
}

TEST(ContourBuilder, CrossingFreeSimplificationWorksInPixels) {
    // Cells of 5 m: the tolerance is one cell (5 m on the ground), not 5 cells.
    ScratchDirectory dir;
    typed_image<float> grid;
    const double cell = 5;
    const auto dem = demOf(
        dir, 90, 70,
        [](double x, double y) {
            return 50.0031 + 6 * std::sin(x / 9.0) * std::cos(y / 7.0) + 0.08 * x;
        },
        grid, cell);
    ContourBuilder light, coarse;
    for (ContourBuilder* b : {&light, &coarse}) {
        b->setElevation(dem);
        b->setInterval(1);
    }
    coarse.setSimplify(1);
    testing::LogCapture quiet;
    light.build(ProgressCallback());
    coarse.build(ProgressCallback());
    const auto& fine = light.result()->segments;
    const auto& simple = coarse.result()->segments;
    ASSERT_EQ(simple.size(), fine.size());  // one simplified line per traced line, in order
    size_t finePoints = 0, simplePoints = 0;
    double deviation = 0;
    for (size_t i = 0; i < fine.size(); ++i) {
        ASSERT_EQ(simple[i]->value, fine[i]->value);
        ASSERT_EQ(simple[i]->polygon, fine[i]->polygon);
        finePoints += fine[i]->vertices.size();
        simplePoints += simple[i]->vertices.size();
        for (const auto& p : fine[i]->vertices) {
            deviation = std::max(deviation, distanceToPolyline(p, pathOf(*simple[i])));
        }
    }
    EXPECT_LT(simplePoints, finePoints);
    EXPECT_LE(deviation, cell * 1.1 + 1e-9);  // one cell, and the light pass's 0.1 cell
    EXPECT_GT(deviation, cell * 0.1);
}

TEST(ContourBuilder, SmoothingKeepsPixelsItsNeighboursDifferFromTooMuch) {
    // A spike of 100 on flat ground of 0 with a bound of 1: no neighbour passes the slope test.
    std::vector<std::vector<float>> window(5, std::vector<float>(5, 0));
    window[2][2] = 100;
    std::vector<float> out;
    ContourBuilder::smoothRow(window, kNoData, 1, out);
    EXPECT_FLOAT_EQ(out[2], 100);
    // Its neighbours in the row move by at most the bound towards it.
    EXPECT_LE(out[1], 1.0f);
    // No-data stays no-data; rows of no-data contribute nothing.
    window[2][0] = kNoData;
    ContourBuilder::smoothRow(window, kNoData, 1, out);
    EXPECT_EQ(out[0], kNoData);
}

// An orthomosaic of 16-bit RGB pixels from a function of the column and row, with 1 m pixels from
// (kLeft, kTop), held by a frame of a chunk whose raster transform has the given formula. Wider
// than a strip of the builder's reads and taller than a block, so both seams are crossed.
class SyntheticMosaic : public ContourRaster {
  public:
    using Pixel = std::array<std::uint16_t, 3>;
    static constexpr std::uint64_t kWidth = ContourBuilder::kStripColumns + 76;
    static constexpr std::uint64_t kHeight = ContourBuilder::kBlockRows + 44;

    SyntheticMosaic(const std::string& formula,
                    std::function<Pixel(std::uint64_t, std::uint64_t)> f,
                    std::function<bool(std::uint64_t, std::uint64_t)> covered = nullptr)
        : chunk_(Chunk::create()), f_(std::move(f)), covered_(std::move(covered)) {
        frame_ = chunk_->addFrame();
        if (!formula.empty()) {
            ColorTransform t;
            t.formula = formula;
            chunk_->setRasterTransform(makeColorTransform(t));
        }
        EXPECT_TRUE(crs_.init("LOCAL"));
    }

    std::uint64_t width() const override { return kWidth; }
    std::uint64_t height() const override { return kHeight; }
    vector2<double> topLeft() const override { return {kLeft, kTop}; }
    vector2<double> bottomRight() const override {
        return {kLeft + static_cast<double>(kWidth), kTop - static_cast<double>(kHeight)};
    }
    double resolution() const override { return 1; }
    CoordinateSystem crs() const override { return crs_; }
    std::shared_ptr<Frame> frame() const override { return gone_ ? nullptr : frame_; }
    void readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        if (failReads_) {
            throw std::runtime_error("Can't open tile: gone.tif");
        }
        ++reads_;
        if (shortReads_) {
            --h;
        }
        typed_image<unsigned short> pixels(w, h, 3);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                const Pixel p = f_(x + c, y + r);
                for (int k = 0; k < 3; ++k) {
                    pixels.at(c, r, k) = p[static_cast<size_t>(k)];
                }
                mask.at(c, r, 0) = !covered_ || covered_(x + c, y + r) ? 255 : 0;
            }
        }
        image = Image(pixels);
    }

    std::shared_ptr<Chunk> chunk_;
    std::shared_ptr<Frame> frame_;
    bool gone_ = false;
    bool failReads_ = false;
    bool shortReads_ = false;  // one row short
    mutable int reads_ = 0;

  private:
    CoordinateSystem crs_;
    std::function<Pixel(std::uint64_t, std::uint64_t)> f_;
    std::function<bool(std::uint64_t, std::uint64_t)> covered_;
};

// Band 1 is 1000 + column, so "(b1 - 1100) / 1000" is the ramp (column - 100) / 1000.
SyntheticMosaic::Pixel rampPixel(std::uint64_t x, std::uint64_t) {
    return {static_cast<std::uint16_t>(1000 + x), static_cast<std::uint16_t>(x), 1000};
}

// The contour values and, per value, the least and greatest x and y of its vertices.
struct Extent {
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
};
std::map<double, Extent> extentsOf(const Contours& c) {
    std::map<double, Extent> out;
    for (const auto& s : c.segments) {
        Extent& e = out[s->value];
        for (const auto& v : s->vertices) {
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << s->value;
            e.minX = std::min(e.minX, v.x);
            e.maxX = std::max(e.maxX, v.x);
            e.minY = std::min(e.minY, v.y);
            e.maxY = std::max(e.maxY, v.y);
        }
    }
    return out;
}

TEST(ContourBuilder, OrthomosaicValuesComeThroughTheRasterTransform) {
    // Columns 700 on of the last 20 rows lie outside the mosaic's coverage.
    const auto mosaic = std::make_shared<SyntheticMosaic>(
        "(b1 - 1100) / 1000", rampPixel,
        [](std::uint64_t x, std::uint64_t y) { return !(x >= 700 && y >= 280); });
    ContourBuilder builder;
    builder.setOrthomosaic(mosaic);
    builder.setInterval(0.25f);
    testing::LogCapture log;
    builder.build(ProgressCallback());
    // The levels of an orthomosaic span -1 to 1, whatever its values.
    EXPECT_EQ(log.out(), "generating 9 contour levels\n");
    const auto result = builder.result();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->crs.isLocal());
    EXPECT_EQ(result->interval, 0.25);
    const auto extents = extentsOf(*result);
    // Level v is a line down the column where the ramp reaches it, 100 + 1000 v, across the
    // strip seam at 1024 and the block seam at row 256; the uncovered corner cuts 0.75 short.
    ASSERT_EQ(extents.size(), 4u);
    for (const auto& [value, e] : extents) {
        const double x = kLeft + 100 + 1000 * value + 0.5;
        EXPECT_NEAR(e.minX, x, 1e-2) << value;
        EXPECT_NEAR(e.maxX, x, 1e-2) << value;
        EXPECT_DOUBLE_EQ(e.maxY, kTop - 0.5) << value;
        if (value < 0.6) {
            EXPECT_DOUBLE_EQ(e.minY, kTop - 299.5) << value;
        } else {
            EXPECT_NEAR(e.minY, kTop - 279.5, 1.0) << value;
        }
    }
    std::set<double> values;
    for (const auto& entry : extents) {
        values.insert(entry.first);
    }
    EXPECT_EQ(values, (std::set<double>{0, 0.25, 0.5, 0.75}));
    // Two blocks of rows, each read in two strips, each window once.
    EXPECT_EQ(mosaic->reads_, 4);
}

TEST(ContourBuilder, OrthomosaicLevelsStayWithinMinusOneAndOne) {
    // The ramp (column - 100) / 100 runs from -1 to 9.99; a wide requested range does not widen
    // the levels, a narrow one narrows them.
    struct Case {
        float minimum, maximum;
        std::set<double> values;
    };
    const Case cases[] = {
        {-100, 100, {-0.5, 0, 0.5, 1}},
        {0.2f, 0.8f, {0.5}},
    };
    for (const Case& c : cases) {
        ContourBuilder builder;
        builder.setOrthomosaic(std::make_shared<SyntheticMosaic>("(b1 - 1100) / 100", rampPixel));
        builder.setRange(c.minimum, c.maximum);
        builder.setInterval(0.5f);
        testing::LogCapture quiet;
        builder.build(ProgressCallback());
        std::set<double> values;
        for (const auto& [value, e] : extentsOf(*builder.result())) {
            values.insert(value);
            EXPECT_NEAR(e.minX, kLeft + 100 + 100 * value + 0.5, 1e-2) << value;
        }
        EXPECT_EQ(values, c.values) << c.minimum;
    }
}

TEST(ContourBuilder, OrthomosaicValuesThatAreNotFiniteAreNoData) {
    // b2 / b3: the ramp column / 1000 from column 550 on; infinite and 0 / 0 to its left.
    const auto mosaic = std::make_shared<SyntheticMosaic>("b2 / b3 - 0.1", [](auto x, auto y) {
        SyntheticMosaic::Pixel p = rampPixel(x, y);
        p[2] = x < 550 ? 0 : 1000;
        return p;
    });
    ContourBuilder builder;
    builder.setOrthomosaic(mosaic);
    builder.setInterval(0.25f);
    testing::LogCapture quiet;
    builder.build(ProgressCallback());
    const auto extents = extentsOf(*builder.result());  // every vertex finite
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_NEAR(extents.at(0.5).minX, kLeft + 600.5, 1e-2);
    EXPECT_NEAR(extents.at(0.75).minX, kLeft + 850.5, 1e-2);
}

TEST(ContourBuilder, OrthomosaicFailuresKeepTheResult) {
    struct Case {
        const char* what;
        std::string formula;
        std::function<void(SyntheticMosaic&)> damage;
        std::string message;
    };
    const Case cases[] = {
        {"frame gone", "b1", [](SyntheticMosaic& m) { m.gone_ = true; }, "Null chunk"},
        {"no raster transform", "", nullptr, "Null raster transform"},
        {"formula that does not parse", "b1 +", nullptr, "Raster transform failed"},
        {"unreadable tiles", "b1", [](SyntheticMosaic& m) { m.failReads_ = true; },
         "Can't open tile: gone.tif"},
        {"windows of another size", "b1", [](SyntheticMosaic& m) { m.shortReads_ = true; },
         "Invalid orthomosaic region"},
    };
    for (const Case& c : cases) {
        auto mosaic = std::make_shared<SyntheticMosaic>(c.formula, rampPixel);
        if (c.damage) {
            c.damage(*mosaic);
        }
        ContourBuilder builder;
        builder.setOrthomosaic(mosaic);
        testing::LogCapture quiet;
        try {
            builder.build(ProgressCallback());
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_EQ(builder.result(), nullptr) << c.what;
    }
}

TEST(ContourBuilder, TheDemWinsOverTheOrthomosaic) {
    ScratchDirectory dir;
    typed_image<float> grid;
    const auto dem = demOf(
        dir, 30, 20, [](double x, double) { return x + 0.5; }, grid);
    auto mosaic = std::make_shared<SyntheticMosaic>("b1", rampPixel);
    mosaic->failReads_ = true;  // never read
    ContourBuilder builder;
    builder.setOrthomosaic(mosaic);
    builder.setElevation(dem);
    builder.setInterval(10);
    testing::LogCapture quiet;
    builder.build(ProgressCallback());
    std::set<double> values;
    for (const auto& s : builder.result()->segments) {
        values.insert(s->value);
    }
    EXPECT_EQ(values, (std::set<double>{10, 20}));
}

}  // namespace contour_builder_test
}  // namespace orb
