/*
 * Turns a raster, either an elevation model or an orthomosaic put through its raster transform,
 * into contour lines in map coordinates. build streams the rows: readRow serves them from one
 * cached block, smoothRow filters a sliding window of them, and each pair of smoothed neighbours
 * forms cells that go to the levels crossing them. After the last row the chains are joined into
 * segments, simplified while still in pixel units, and only then placed on the map. The cached
 * block and its first row are members, so one builder can run only one build at a time.
 */
#include "dem/contour_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "dem/contour_raster.h"
#include "dem/contour_tracing.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "numeric/contour_simplify.h"
#include "numeric/dcel.h"
#include "numeric/polyline_simplify.h"

namespace orb {

namespace {

// Douglas-Peucker tolerances, in pixels: the light per-line pass, and the coarser one.
constexpr double kLightTolerance = 0.1;
// Used when settings.simplify is on, the light one otherwise. Both apply before the vertices are
// mapped, which is why they count in pixels.
constexpr double kCoarseTolerance = 1.0;
// Rows of vertex keys forgotten at a time while tracing (a row is never looked up again once the
// cells below it are traced).
constexpr std::int64_t kForgetEvery = 256;

}  // namespace

// Level 0 of the source as the build reads it.
struct ContourBuilder::Raster {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Marks missing pixels and is compared with ==, so it must pass through every step unchanged.
    float nodata = 0;
    float dataMin = 0;
    float dataMax = 0;
    double resolution = 0;
    CoordinateSystem crs;
    // The outer corner of the first pixel, not its centre; build adds the half pixel.
    vector2<double> topLeft;
    vector2<double> bottomRight;
};

ContourBuilder::ContourBuilder() = default;
ContourBuilder::~ContourBuilder() = default;

// Nothing is checked here. A minimum above the maximum switches the limit off in build, and NaN is
// refused by Settings::check.
void ContourBuilder::setRange(float minimum, float maximum) {
    settings.rangeMin = minimum;
    settings.rangeMax = maximum;
}

void ContourBuilder::Settings::check() const {
    if (!std::isfinite(interval) || !(interval > 0)) {
        throw std::invalid_argument("Invalid contour interval");
    }
    // Infinite limits pass and leave that side open. NaN would fail the comparison in build and
    // count as no range at all, so it is refused here.
    if (std::isnan(rangeMin) || std::isnan(rangeMax)) {
        throw std::invalid_argument("Invalid value range");
    }
}

// Gives the double nearest to the decimal that a float level stands for, or the level itself when
// none fits. With interval 0.1 there is one decimal, so the level 0.30000001 becomes
// round(3.0000001) / 10 = 0.3.
double ContourBuilder::levelValue(float level, float interval) {
    // The interval as the decimal it was given as (0.1, not 0.100000001490116).
    char text[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same float.
    // Fixed notation makes the decimals countable: 1e-05 is written as 0.00001, which has five.
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, interval, std::chars_format::fixed);
    if (written.ec != std::errc() || !std::isfinite(level)) {
        return level;
    }
    const char* point = std::find(text, written.ptr, '.');
    // A whole interval such as 10 has no point in its text, and its levels are rounded to whole
    // numbers.
    const auto decimals = point == written.ptr ? 0 : written.ptr - point - 1;
    if (decimals > kMaxLevelDecimals) {
        return level;
    }
    const double scale = std::pow(10.0, static_cast<double>(decimals));
    const double units = std::round(static_cast<double>(level) * scale);
    // Below 1e15 each integer is exact in a double. Written as a negation, the test also turns
    // away NaN.
    if (!(std::abs(units) < 1e15)) {
        return level;
    }
    // A quotient of exact integers: the double nearest the decimal.
    const double value = units / scale + 0.0;  // + 0.0: no level named "-0"
    // Only what the float arithmetic of the levels could have made of that decimal.
    const double slack =
        8 * static_cast<double>(std::numeric_limits<float>::epsilon()) *
        std::max(std::abs(static_cast<double>(level)), static_cast<double>(interval));
    return std::abs(value - static_cast<double>(level)) <= slack ? value : level;
}

// Lists the multiples of the interval within the data range in ascending order, which the binary
// search in build relies on. For 12.5 to 31 at interval 10, first is 20, n is 1 and the result is
// 20 and 30. A range that holds no multiple gives an empty list.
std::vector<float> ContourBuilder::levels(float dataMin, float dataMax, float interval) {
    if (!std::isfinite(interval) || !(interval > 0)) {
        throw std::invalid_argument("Invalid contour interval");
    }
    if (!std::isfinite(dataMin) || !std::isfinite(dataMax)) {
        throw std::invalid_argument("Invalid value range");
    }
    const float first = std::ceil(dataMin / interval) * interval;
    if (!std::isfinite(first) || dataMax < first) {
        return {};
    }
    // Counted in double first: a tiny interval over a wide range must be refused, not wrap.
    const double count = std::floor((static_cast<double>(dataMax) - first) / interval) + 1;
    if (count > static_cast<double>(kMaxLevels)) {
        throw std::invalid_argument("Too many contour levels: " +
                                    std::to_string(static_cast<unsigned long long>(count)));
    }
    const auto n = static_cast<std::int64_t>(std::floor((dataMax - first) / interval));
    std::vector<float> values;
    for (std::int64_t i = 0; i <= n; ++i) {
        // Each level is computed from its index and not from the one before, so rounding errors do
        // not add up over many levels.
        values.push_back(interval * static_cast<float>(i) + first);
    }
    return values;
}

// Smooths the middle row of the window with a Gaussian mean that leaves out neighbours too steep
// to belong to the same surface, so that sharp edges survive. The rows run from top to bottom, and
// those beyond the raster must hold nodata. A bound of -1 turns the slope limit off.
void ContourBuilder::smoothRow(const std::vector<std::vector<float>>& window, float nodata,
                               float bound, std::vector<float>& out) {
    const int size = static_cast<int>(window.size());
    const size_t width = window.empty() ? 0 : window[0].size();
    out.resize(width);
    // One row means no smoothing. Going on would give a sigma of 0 and a division by it.
    if (size == 1) {
        out = window[0];
        return;
    }
    const int h = size / 2;
    // A window of 5 has h = 2 and sigma = 1, so the kernel reaches two sigmas along each axis.
    const float sigma = 0.5f * static_cast<float>(h);
    // The kernel and each neighbour's slope bound (bound times its distance), once per row.
    std::vector<float> kernel(static_cast<size_t>(size * size));
    std::vector<float> reach(static_cast<size_t>(size * size));
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const double di = (i - h) / static_cast<double>(sigma);
            const double dj = (j - h) / static_cast<double>(sigma);
            kernel[static_cast<size_t>(i * size + j)] =
                static_cast<float>(std::exp(-0.5 * (di * di + dj * dj)) /
                                   (static_cast<double>(6.2831855f) * sigma * sigma));
            // With a bound of 2, a direct neighbour may differ by 2 and a diagonal one by about
            // 2.83.
            reach[static_cast<size_t>(i * size + j)] =
                bound * std::sqrt(static_cast<float>((i - h) * (i - h) + (j - h) * (j - h)));
        }
    }
    const std::vector<float>& centreRow = window[static_cast<size_t>(h)];
    for (size_t x = 0; x < width; ++x) {
        const float c = centreRow[x];
        // Holes stay holes: a missing pixel is not filled from its neighbours.
        if (c == nodata) {
            out[x] = nodata;
            continue;
        }
        float weights = 0;
        float sum = 0;
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                const std::int64_t column = static_cast<std::int64_t>(x) + j - h;
                // Columns beyond the edge are left out like missing pixels. Dividing by the
                // weights actually used keeps the border from being pulled to a false value.
                if (column < 0 || column >= static_cast<std::int64_t>(width)) {
                    continue;
                }
                const float v = window[static_cast<size_t>(i)][static_cast<size_t>(column)];
                if (v == nodata) {
                    continue;
                }
                if (bound != -1 && std::abs(v - c) > reach[static_cast<size_t>(i * size + j)]) {
                    continue;
                }
                const float k = kernel[static_cast<size_t>(i * size + j)];
                weights += k;
                sum += k * v;
            }
        }
        // The weights cannot be zero here, since the centre pixel is valid and differs from itself
        // by 0, which is within its reach of 0.
        float result = sum / weights;
        if (bound != -1) {
            // However many neighbours agree, a pixel moves by no more than one bound from its own
            // value.
            result = std::max(std::min(result, c + bound), c - bound);
        }
        out[x] = result;
    }
}

// Copies one source row into out. A row above or below the raster comes back as nodata, which lets
// build centre its window on the first and last rows without special cases. build asks for rows in
// ascending order, so one cached block is enough.
void ContourBuilder::readRow(const Raster& raster, std::int64_t row, std::vector<float>& out) {
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;
    out.resize(width);
    if (row < 0 || static_cast<std::uint64_t>(row) >= height) {
        std::fill(out.begin(), out.end(), raster.nodata);
        return;
    }
    const auto r = static_cast<std::uint64_t>(row);
    if (block_.empty() || r < blockRow_ || r >= blockRow_ + block_.height) {
        // Rounds down to a block start, which works only while kBlockRows is a power of two. If it
        // were 256, row 300 would load the block from row 256 on. The last block is cut at the
        // raster height.
        blockRow_ = r & ~(kBlockRows - 1);
        const std::uint64_t rows = std::min(kBlockRows, height - blockRow_);
        if (elevation_) {
            elevation_->readRegion(0, 0, blockRow_, width, rows, block_);
        } else {
            readTransformedBlock(raster, rows);
        }
        if (block_.empty()) {
            throw null_image();
        }
    }
    std::copy(block_.row(r - blockRow_), block_.row(r - blockRow_) + width, out.begin());
}

// Fills block_ with transformed values for the rows from blockRow_ on, which readRow sets before
// the call. The block is built in a local image and moved in once all strips have succeeded.
void ContourBuilder::readTransformedBlock(const Raster& raster, std::uint64_t rows) {
    const std::shared_ptr<Frame> frame = orthomosaic_->frame();
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<ColorTransform> transform = chunk->frameBase()->rasterTransform();
    if (!transform) {
        throw std::runtime_error("Null raster transform");
    }
    typed_image<float> block(raster.width, rows, 1);
    Image colour;
    typed_image<unsigned char> mask;
    // Strip by strip: the colour pixels of a whole block may be many times its floats.
    for (std::uint64_t x0 = 0; x0 < raster.width; x0 += kStripColumns) {
        const std::uint64_t w = std::min(kStripColumns, raster.width - x0);
        orthomosaic_->readRegion(x0, blockRow_, w, rows, colour, mask);
        const typed_image<float> values = transform->evaluate(colour);
        if (values.empty()) {
            throw std::runtime_error("Raster transform failed");
        }
        // The loops below index all three images with w and rows, so a region or transform result
        // of another size must stop here before it is read out of bounds.
        if (values.width != w || values.height != rows || mask.width != w || mask.height != rows ||
            mask.channels != 1) {
            throw std::runtime_error("Invalid orthomosaic region");
        }
        for (std::uint64_t y = 0; y < rows; ++y) {
            const float* in = values.row(y);
            const unsigned char* covered = mask.row(y);
            float* out = block.row(y) + x0;
            for (std::uint64_t x = 0; x < w; ++x) {
                // NaN or infinity from the transform has to become nodata as well: NaN is unequal
                // to nodata and would count as a valid height later.
                out[x] = covered[x] != 0 && std::isfinite(in[x]) ? in[x] : kOrthomosaicNoData;
            }
        }
    }
    block_ = std::move(block);
}

ContourBuilder::Raster ContourBuilder::sourceRaster() const {
    // An elevation takes precedence, here and in readRow, when both sources are set.
    if (elevation_) {
        const Elevation& dem = *elevation_;
        return {.width = dem.width(0),
                .height = dem.height(0),
                .nodata = dem.nodataValue(),
                .dataMin = dem.minValue(),
                .dataMax = dem.maxValue(),
                .resolution = dem.resolution(0),
                .crs = dem.crs(),
                .topLeft = dem.topLeft(0),
                .bottomRight = dem.bottomRight(0)};
    }
    // No minimum and maximum are taken from the mosaic; two constants serve as its data range,
    // which the range in the settings can narrow.
    if (orthomosaic_) {
        const ContourRaster& mosaic = *orthomosaic_;
        return {.width = mosaic.width(),
                .height = mosaic.height(),
                .nodata = kOrthomosaicNoData,
                .dataMin = kOrthomosaicMin,
                .dataMax = kOrthomosaicMax,
                .resolution = mosaic.resolution(),
                .crs = mosaic.crs(),
                .topLeft = mosaic.topLeft(),
                .bottomRight = mosaic.bottomRight()};
    }
    throw null_orthomosaic();
}

// Runs the whole pipeline and stores the outcome in result_ as its last step, so a build that
// throws leaves the earlier result in place.
void ContourBuilder::build(const ProgressCallback& progress) {
    settings.check();
    const Raster raster = sourceRaster();
    const std::uint64_t width = raster.width;
    const std::uint64_t height = raster.height;
    // The rows stream in whole-width blocks: a width read from a damaged project must not
    // become an allocation of terabytes.
    if (width > kMaxWidth) {
        throw std::runtime_error(elevation_ ? "Elevation too wide for contours"
                                            : "Orthomosaic too wide for contours");
    }
    const float nodata = raster.nodata;
    float dataMin = raster.dataMin;
    float dataMax = raster.dataMax;
    // Limits outside the data give a minimum above the maximum: data up to 100 with a range from
    // 200 makes levels return an empty list.
    if (settings.rangeMax >= settings.rangeMin) {
        dataMin = std::max(dataMin, settings.rangeMin);
        dataMax = std::min(dataMax, settings.rangeMax);
    }
    const std::vector<float> values = levels(dataMin, dataMax, settings.interval);
    logOut() << "generating " << values.size() << " contour levels" << std::endl;
    std::vector<ContourLevel> traced;
    // traced[k] belongs to values[k]; the cell loop relies on this when it turns a position in
    // values into an index.
    traced.reserve(values.size());
    for (float v : values) {
        traced.emplace_back(v);
    }
    const double progressShare = settings.simplify ? 50 : 90;
    // One pixel size of height per pixel of distance, so smoothing ignores neighbours steeper than
    // 45 degrees when heights and map share a unit.
    const float bound = static_cast<float>(raster.resolution);

    // A cell needs two rows and two columns. Smaller rasters, or no levels, skip the tracing and
    // end with an empty result.
    if (width >= 2 && height >= 2 && !values.empty()) {
        const int size = smoothingSize_;
        std::vector<std::vector<float>> window(static_cast<size_t>(size));
        // Centres the window on row 0. With size 5 it holds rows -2 to 2, the first two of them
        // nodata.
        for (int i = 0; i < size; ++i) {
            readRow(raster, i - size / 2, window[static_cast<size_t>(i)]);
        }
        std::vector<float> previous;
        std::vector<float> current;
        smoothRow(window, nodata, bound, current);
        for (std::uint64_t y = 1; y < height; ++y) {
            std::swap(previous, current);
            // Moves the oldest row to the back, where the next read overwrites it, so no row
            // buffer is allocated again. With size 5 and y = 1 the window then holds rows -1 to 3.
            std::rotate(window.begin(), window.begin() + 1, window.end());
            readRow(raster, static_cast<std::int64_t>(y) + size / 2, window.back());
            smoothRow(window, nodata, bound, current);
            for (std::uint64_t x = 1; x < width; ++x) {
                ContourCell cell;
                // Order of the corners: upper left, upper right, lower left, lower right.
                const float corners[4] = {previous[x - 1], previous[x], current[x - 1], current[x]};
                float lo = 0, hi = 0;
                bool any = false;
                for (int c = 0; c < 4; ++c) {
                    cell.value[c] = corners[c];
                    cell.valid[c] = corners[c] != nodata;
                    if (cell.valid[c]) {
                        lo = any ? std::min(lo, corners[c]) : corners[c];
                        hi = any ? std::max(hi, corners[c]) : corners[c];
                        any = true;
                    }
                }
                if (!any) {
                    continue;
                }
                // Visits only levels between the lowest and highest valid corner. For corners 12,
                // 18, 25 and 31 at interval 10 these are 20 and 30.
                const auto begin = std::lower_bound(values.begin(), values.end(), lo);
                for (auto it = begin; it != values.end() && *it <= hi; ++it) {
                    traced[static_cast<size_t>(it - values.begin())].traceCell(
                        static_cast<std::int64_t>(x - 1), static_cast<std::int64_t>(y - 1), cell);
                }
            }
            // Keeps memory bounded on tall rasters. At y = 256 the keys before row 255 go, while
            // the next cells start at row 256, which leaves one row to spare.
            if (static_cast<std::int64_t>(y) % kForgetEvery == 0) {
                for (ContourLevel& level : traced) {
                    level.forgetRowsBefore(static_cast<std::int64_t>(y) - 1);
                }
            }
            progress.setProgress(static_cast<double>(y) * 100.0 / static_cast<double>(height) *
                                 progressShare / 100.0);
        }
    }

    auto contours = std::make_shared<Contours>();
    contours->crs = raster.crs;
    contours->interval = settings.interval;
    for (const ContourLevel& level : traced) {
        level.joinChains(contours->segments);
    }
    // Done after tracing, because the tracing compares float levels with float pixels; only the
    // value reported with the line becomes the clean decimal.
    for (const std::shared_ptr<contours::Segment>& segment : contours->segments) {
        segment->value = levelValue(static_cast<float>(segment->value), settings.interval);
    }
    if (settings.simplify) {
        // Crossing-free: every line is simplified against the lines around it, so simplified
        // contours never cross.
        Dcel dcel = buildDcel(contours->segments);
        std::vector<std::shared_ptr<contours::Segment>> simplified;
        const size_t n = dcel.contourFaces.size();
        for (size_t k = 0; k < n; ++k) {
            simplified.push_back(simplifyDcel(dcel, dcel.contourFaces[k], kCoarseTolerance));
            progress.setProgress(progressShare + static_cast<double>(k + 1) * 100.0 /
                                                     static_cast<double>(n) *
                                                     (100.0 - progressShare) / 100.0);
        }
        contours->segments = std::move(simplified);
    } else {
        for (auto& segment : contours->segments) {
            // Two points or fewer leave nothing to drop.
            if (segment->vertices.size() <= 2) {
                continue;
            }
            std::vector<vector2<double>> simple =
                simplifyPolylineDouble(segment->vertices, segment->polygon, kLightTolerance);
            // A ring that collapses within the tolerance keeps its traced points.
            if (simple.size() >= 2) {
                segment->vertices = std::move(simple);
            }
        }
    }
    const vector2<double> tl = raster.topLeft;
    const vector2<double> br = raster.bottomRight;
    // Signed pixel sizes: sy is negative when y grows upwards on the map, and the same formula
    // then serves both directions.
    const double sx = (br.x - tl.x) / static_cast<double>(width);
    const double sy = (br.y - tl.y) / static_cast<double>(height);
    for (auto& segment : contours->segments) {
        for (auto& v : segment->vertices) {
            // Vertices count from pixel centres, hence the 0.5. With a left edge of 1000 and sx =
            // 2, x = 3 lands on 1007. This must come after simplification, whose tolerances are in
            // pixels.
            v = {tl.x + (v.x + 0.5) * sx, tl.y + (v.y + 0.5) * sy};
        }
    }
    progress.setProgress(100);
    result_ = contours;
}

}  // namespace orb
