#pragma once

// Contour lines at regular value steps, as a new Contours component, of one of two sources: a
// DEM, whose heights are contoured, or an orthomosaic (through ContourRaster), whose colours
// the chunk's raster transform turns into one value per pixel. Level 0 of the source is
// streamed in blocks of 256 rows; each row is smoothed by a slope-limited 5 x 5 Gaussian (a
// neighbour counts only when it differs from the centre by at most the ground resolution times
// its distance in pixels, and no value moves by more than one resolution), every level is traced
// over each cell of 2 x 2 pixels (contour_tracing.h), the pieces are joined into lines and rings,
// simplified, and carried from raster coordinates into the source's system (pixel centres to
// the centres of their ground cells).
//
// Levels: first = ceil(min / interval) interval, then every interval up to the maximum, both
// ends included; min and max are the source's range (the DEM's minimum and maximum; -1 and 1
// for an orthomosaic), narrowed to the requested one when that is not empty (max >= min).
// Each level is traced in single precision and its lines keep the decimal it stands for
// (levelValue), so files name a level 0.6, not 0.599999964.
//
// Orthomosaic values: the raster transform's formula (ColorTransform::evaluate) of each pixel;
// pixels outside the mosaic's coverage (mask 0), and values that are not finite (a ratio of
// zeros), are no-data (kOrthomosaicNoData).
//
// Simplification: without `simplify`, Douglas-Peucker at 0.1 pixel per line; with it, the
// crossing-free simplification of numeric/contour_simplify.h at one pixel (the ground resolution
// expressed in pixels, never the resolution's number of metres taken as pixels).
//
// Owns: shares the sources with the caller. Printing: "generating <n> contour levels".
// Threads: one thread; a builder serves one source.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/progress.h"
#include "foundation/typed_image.h"

namespace orb {

class Contours;
class ContourRaster;
class Elevation;

class ContourBuilder {
  public:
    // Rows per block read from the source.
    static constexpr std::uint64_t kBlockRows = 256;
    // Most levels one build traces; a finer interval is refused.
    static constexpr std::uint64_t kMaxLevels = 100000;
    // Widest source streamed: a block of kBlockRows whole rows must stay within 2 GiB.
    static constexpr std::uint64_t kMaxWidth = (std::uint64_t{1} << 31) / (kBlockRows * 4);
    // Columns of an orthomosaic read at a time: its colour pixels (up to 64 channels of 8 bytes)
    // come into memory one such strip of a block at a time.
    static constexpr std::uint64_t kStripColumns = 1024;
    // The no-data value of an orthomosaic source, and its value range.
    static constexpr float kOrthomosaicNoData = -32767.0f;
    static constexpr float kOrthomosaicMin = -1.0f;
    static constexpr float kOrthomosaicMax = 1.0f;

    ContourBuilder();
    ~ContourBuilder();

    // The sources; the DEM is contoured when both are set.
    void setElevation(const std::shared_ptr<Elevation>& elevation) { elevation_ = elevation; }
    void setOrthomosaic(const std::shared_ptr<const ContourRaster>& orthomosaic) {
        orthomosaic_ = orthomosaic;
    }
    // What the caller asks of the build.
    struct Settings {
        float interval = 1.0f;  // between levels, in the source's units
        // The requested value range; none while max < min (the default).
        float rangeMin = 1e10f;
        float rangeMax = -1e10f;
        bool simplify = false;  // simplify the traced lines without making them cross

        // Fails: std::invalid_argument "Invalid contour interval" for an interval that is not
        // finite and positive, "Invalid value range" for a NaN bound (which would otherwise
        // drop the range without a word).
        void check() const;
    };

    Settings settings;

    // The settings one at a time, as the task sets them.
    void setRange(float minimum, float maximum);
    void setInterval(float interval) { settings.interval = interval; }
    void setSimplify(int simplify) { settings.simplify = simplify != 0; }

    // Checks the settings, generates the contours and replaces result(); progress 0 to 90 (50 with
    // `simplify`, then per simplified line) while tracing, 100 at the end. Fails: null_orthomosaic
    // without a source; std::invalid_argument "Invalid contour interval" for an interval that is
    // not finite and positive, "Invalid value range" for bounds that are not finite (a NaN
    // requested bound included), "Too many contour levels: <n>" beyond kMaxLevels;
    // std::runtime_error "Elevation too wide for contours" ("Orthomosaic too wide for contours")
    // for a source wider than kMaxWidth; the errors of Elevation::readRegion and of the
    // crossing-free simplification. An orthomosaic whose frame or chunk is gone: null_chunk; a
    // chunk without a raster transform: std::runtime_error "Null raster transform"; a transform
    // that gives no image (a formula that does not parse): "Raster transform failed"; a window read
    // back in another size: "Invalid orthomosaic region"; the errors of ContourRaster::readRegion.
    // And what the progress callback throws. result() is then unchanged.
    void build(const ProgressCallback& progress);
    std::shared_ptr<Contours> result() const { return result_; }

    // The level values for a range and an interval (ascending), as build computes them.
    // Fails: as build for the interval, the range and the level count.
    static std::vector<float> levels(float dataMin, float dataMax, float interval);
    // The value a traced level keeps in its segments: the levels are computed in single
    // precision, so the level 0.6 of an interval of 0.1 may be the float 0.599999964; it is kept
    // as the multiple of the interval's decimal (up to kMaxLevelDecimals places) that the float
    // stands for, 0.6, when the float lies within rounding of it, else as the float itself.
    static double levelValue(float level, float interval);
    static constexpr int kMaxLevelDecimals = 9;
    // One smoothed row: `window` holds `size` rows of `width` values centred on the row (rows
    // outside the raster all no-data), `bound` the slope bound (-1: none).
    static void smoothRow(const std::vector<std::vector<float>>& window, float nodata, float bound,
                          std::vector<float>& out);

  private:
    struct Raster;
    // Level 0 of the DEM when one is set, else of the orthomosaic. Fails: null_orthomosaic.
    Raster sourceRaster() const;
    void readRow(const Raster& raster, std::int64_t row, std::vector<float>& out);
    // Rows [blockRow_, blockRow_ + rows) of the orthomosaic through the raster transform.
    void readTransformedBlock(const Raster& raster, std::uint64_t rows);

    std::shared_ptr<Elevation> elevation_;
    std::shared_ptr<const ContourRaster> orthomosaic_;
    int smoothingSize_ = 5;
    typed_image<float> block_;
    std::uint64_t blockRow_ = 0;
    std::shared_ptr<Contours> result_;
};

}  // namespace orb
