#pragma once

// Contour lines of a DEM at regular value steps, as a new Contours component. The DEM's level 0 is
// streamed in blocks of 256 rows; each row is smoothed by a slope-limited 5 x 5 Gaussian (a
// neighbour counts only when it differs from the centre by at most the ground resolution times
// its distance in pixels, and no value moves by more than one resolution), every level is traced
// over each cell of 2 x 2 pixels (contour_tracing.h), the pieces are joined into lines and rings,
// simplified, and carried from raster coordinates into the DEM's system (pixel centres to the
// centres of their ground cells).
//
// Levels: first = ceil(min / interval) interval, then every interval up to the maximum, both
// ends included; min and max are the DEM's range, narrowed to the requested one when that is
// not empty (max >= min).
//
// Simplification: without `simplify`, Douglas-Peucker at 0.1 pixel per line; with it, the
// crossing-free simplification of numeric/contour_simplify.h at one pixel (the ground resolution
// expressed in pixels, never the resolution's number of metres taken as pixels).
//
// Printing: "generating <n> contour levels". Threads: one thread; a builder serves one source.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/progress.h"
#include "foundation/typed_image.h"

namespace orb {

class Contours;
class Elevation;

class ContourBuilder {
  public:
    // Rows per block read from the source.
    static constexpr std::uint64_t kBlockRows = 256;
    // Most levels one build traces; a finer interval is refused.
    static constexpr std::uint64_t kMaxLevels = 100000;
    // Widest DEM streamed: a block of kBlockRows whole rows must stay within 2 GiB.
    static constexpr std::uint64_t kMaxWidth = (std::uint64_t{1} << 31) / (kBlockRows * 4);

    ContourBuilder();
    ~ContourBuilder();

    void setElevation(const std::shared_ptr<Elevation>& elevation) { elevation_ = elevation; }
    // The requested value range; none while max < min (the default: 1e10, -1e10).
    void setRange(float minimum, float maximum);
    void setInterval(float interval) { interval_ = interval; }
    void setSimplify(int simplify) { simplify_ = simplify != 0; }

    // Generates the contours and replaces result(); progress 0 to 90 (50 with `simplify`, then
    // per simplified line) while tracing, 100 at the end.
    // Fails: null_elevation without a source; std::invalid_argument "Invalid contour interval"
    // for an interval that is not finite and positive, "Invalid value range" for bounds that are
    // not finite, "Too many contour levels: <n>" beyond kMaxLevels; std::runtime_error
    // "Elevation too wide for contours" for a DEM wider than kMaxWidth; the errors of
    // Elevation::readRegion and of the crossing-free simplification; what the progress callback
    // throws. result() is then unchanged.
    void build(const ProgressCallback& progress);
    std::shared_ptr<Contours> result() const { return result_; }

    // The level values for a range and an interval (ascending), as build computes them.
    // Fails: as build for the interval, the range and the level count.
    static std::vector<float> levels(float dataMin, float dataMax, float interval);
    // One smoothed row: `window` holds `size` rows of `width` values centred on the row (rows
    // outside the raster all no-data), `bound` the slope bound (-1: none).
    static void smoothRow(const std::vector<std::vector<float>>& window, float nodata, float bound,
                          std::vector<float>& out);

  private:
    void readRow(std::int64_t row, std::vector<float>& out);

    std::shared_ptr<Elevation> elevation_;
    bool simplify_ = false;
    float interval_ = 1.0f;
    float rangeMin_ = 1e10f;
    float rangeMax_ = -1e10f;
    int smoothingSize_ = 5;
    typed_image<float> block_;
    std::uint64_t blockRow_ = 0;
    std::shared_ptr<Contours> result_;
};

}  // namespace orb
