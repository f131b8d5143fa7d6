/*
 * Measures a shape against the DEM of a frame: heights at its vertices, a height profile along its
 * outline, and the volumes between the DEM and three base surfaces, plus a perimeter and area that
 * need no DEM. Shape points are first converted to pixel positions of the DEM's level 0, and
 * distances, sampling, polygon filling and the fitted plane all work in that space. measure runs
 * the steps that suit the shape type, vertex heights first, because the volumes take their plane
 * and mean level from them. Vertex and profile heights stay in the DEM's own unit, while volumes
 * and levels are in metres. Missing heights are marked with kNoHeight throughout.
 */
#include "dialogs/settings/shape_measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "crs/coordinate_system.h"
#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/typed_image.h"
#include "image/processing/polygon_fill.h"

namespace orb {

namespace {

// The level-0 grid of a DEM, for moving between its coordinates and pixel positions.
struct MeasureGrid {
    // Positions count from the raster's top left corner, so column c spans c to c + 1 and its
    // centre is c + 0.5; the half-cell shifts further down rely on this.
    explicit MeasureGrid(const Elevation& dem)
        : left(dem.topLeft().x),
          top(dem.topLeft().y),
          right(dem.bottomRight().x),
          bottom(dem.bottomRight().y),
          width(dem.width()),
          height(dem.height()) {}

    vector2<double> toPixel(double x, double y) const {
        // Where y grows upward, bottom - top is negative and so is y - top inside the raster, so
        // rows still count downward. With the top at 512 and one-metre cells, y = 502 gives row
        // position 10.
        return {(x - left) * double(width) / (right - left),
                (y - top) * double(height) / (bottom - top)};
    }
    // The exact inverse of toPixel, used to give profile samples their coordinates in the DEM's
    // system.
    vector2<double> toGround(double px, double py) const {
        return {px / double(width) * (right - left) + left,
                py / double(height) * (bottom - top) + top};
    }

    double left, top, right, bottom;
    std::uint64_t width, height;
};

// The largest multiple of the block size not above k (k >= 0).
std::uint64_t measureBlockOrigin(std::uint64_t k) {
    // Integer division drops the remainder: with blocks of 256, k = 300 gives 256 and k = 255
    // gives 0.
    return k / ShapeMeasurement::kBlock * ShapeMeasurement::kBlock;
}

// Which cells of a window some tile covers. readRegion gives 0 over blocks without a tile,
// which would pass for a height of 0 at the edge of a DEM with gaps. The stored tiles are
// indexed once, so a window looks up only the tiles of the grid it meets.
class TileCoverage {
  public:
    explicit TileCoverage(const Elevation& dem)
        : dem_(dem), tileWidth_(dem.tileWidth()), tileHeight_(dem.tileHeight()) {
        for (const Elevation::Tile& tile : dem.tiles()) {
            std::uint64_t x0, y0, x1, y1;
            // A zero tile size leaves the set empty, and mark relies on that.
            if (tileWidth_ > 0 && tileHeight_ > 0 && dem.tileFootprint(tile, x0, y0, x1, y1)) {
                present_.insert({tile.x, tile.y});
            }
        }
    }

    // Marks (1) the covered cells of the w x h window at column x, row y; the rest 0.
    void mark(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
              std::vector<unsigned char>& covered) const {
        covered.assign(std::size_t(w * h), 0);
        // Returning on an empty set also protects the divisions by the tile size below, and an
        // empty window would make y + h - 1 wrap around.
        if (present_.empty() || w == 0 || h == 0) {
            return;
        }
        for (std::uint64_t ty = y / tileHeight_; ty <= (y + h - 1) / tileHeight_; ++ty) {
            for (std::uint64_t tx = x / tileWidth_; tx <= (x + w - 1) / tileWidth_; ++tx) {
                std::uint64_t x0, y0, x1, y1;
                // Only the tile's column and row are needed for its footprint, so a tile with an
                // empty string stands in for the stored one.
                if (present_.count({tx, ty}) == 0 ||
                    !dem_.tileFootprint({tx, ty, std::string()}, x0, y0, x1, y1)) {
                    continue;
                }
                // The overlap of tile and window in raster cells, with exclusive ends; subtracting
                // x and y turns it into window cells.
                const std::uint64_t c0 = std::max(x0, x), c1 = std::min(x1, x + w);
                const std::uint64_t r0 = std::max(y0, y), r1 = std::min(y1, y + h);
                // The test c1 > c0 skips tiles whose footprint ends before the window's first
                // column; without it the fill range would run backwards.
                for (std::uint64_t r = r0; c1 > c0 && r < r1; ++r) {
                    std::fill(covered.begin() + std::ptrdiff_t((r - y) * w + (c0 - x)),
                              covered.begin() + std::ptrdiff_t((r - y) * w + (c1 - x)), 1);
                }
            }
        }
    }

  private:
    const Elevation& dem_;
    std::uint64_t tileWidth_, tileHeight_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> present_;
};

// Bilinear heights from a DEM through one window of kSampleWindow cells, read again only when a
// position leaves the 256 block it holds.
class DemSampler {
  public:
    // Holds a reference to the DEM and caches one window, so the DEM must outlive the sampler, and
    // points are best asked for in path order to avoid repeated reads.
    explicit DemSampler(const Elevation& dem) : dem_(dem), grid_(dem), coverage_(dem) {}

    const MeasureGrid& grid() const { return grid_; }

    // The height at a pixel position, in the DEM's unit; false when it has none.
    bool sample(double px, double py, double& heightOut) {
        const double w = double(grid_.width), h = double(grid_.height);
        // Integer parts (toward zero) must lie in 0..W and 0..H; NaN fails here too.
        if (!(px > -1.0 && px < w + 1.0 && py > -1.0 && py < h + 1.0)) {
            return false;
        }
        const auto n = std::uint64_t(std::int64_t(px) < 0 ? 0 : std::int64_t(px));
        const auto m = std::uint64_t(std::int64_t(py) < 0 ? 0 : std::int64_t(py));
        const std::uint64_t bx = measureBlockOrigin(n), by = measureBlockOrigin(m);
        // The window starts one cell before the block, since a position in the left half of the
        // block's first cell also needs the cell before it. At px = 256.2 the window starts at
        // 255, u is 0.7, and cells 255 and 256 are blended.
        const std::uint64_t ox = bx == 0 ? 0 : bx - 1, oy = by == 0 ? 0 : by - 1;
        if (!held_ || ox != ox_ || oy != oy_) {
            // Cleared before the read, so if reading throws, a half-filled window is not taken for
            // a valid one on the next call.
            held_ = false;
            dem_.readRegion(0, ox, oy, ShapeMeasurement::kSampleWindow,
                            ShapeMeasurement::kSampleWindow, window_);
            coverage_.mark(ox, oy, ShapeMeasurement::kSampleWindow, ShapeMeasurement::kSampleWindow,
                           covered_);
            ox_ = ox;
            oy_ = oy;
            held_ = true;
        }
        // Takes off half a cell so that whole numbers fall on cell centres, where the heights are
        // defined.
        const double u = px - double(ox) - 0.5, v = py - double(oy) - 0.5;
        const auto i = std::int64_t(u), j = std::int64_t(v);
        // The cast rounds toward zero, so this catches only u or v of -1 and less, that is,
        // positions half a cell or more outside the raster.
        if (i < 0 || j < 0) {
            return false;
        }
        // Within half a cell of the left or top edge the fraction is negative: the edge cells
        // are extrapolated linearly.
        const auto fu = float(u - double(i)), fv = float(v - double(j));
        // The four weights add up to 1. At px = 0.1 the fraction is -0.4, so the first column
        // weighs 1.4 and the second -0.4, which continues the slope between them.
        const float weights[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
        const std::int64_t cells[4][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
        const float nodata = dem_.nodataValue();
        float sum = 0, weightSum = 0;
        for (int k = 0; k < 4; ++k) {
            const auto ci = std::size_t(cells[k][0]), cj = std::size_t(cells[k][1]);
            // Neighbours beyond the raster, in an uncovered block or holding nodata are left out
            // of both sums.
            if (ox + ci >= grid_.width || oy + cj >= grid_.height ||
                !covered_[cj * ShapeMeasurement::kSampleWindow + ci]) {
                continue;
            }
            const float value = window_.row(cj)[ci];
            if (value == nodata) {
                continue;
            }
            sum += weights[k] * value;
            weightSum += weights[k];
        }
        if (weightSum == 0) {
            return false;
        }
        // Dividing by the weight actually used spreads a missing neighbour's share over the
        // others: with weights 0.75 and 0.25 and the second cell missing, the result is the first
        // height, not three quarters of it.
        heightOut = double(sum / weightSum);
        return true;
    }

  private:
    const Elevation& dem_;
    MeasureGrid grid_;
    TileCoverage coverage_;
    typed_image<float> window_;
    std::vector<unsigned char> covered_;
    std::uint64_t ox_ = 0, oy_ = 0;
    bool held_ = false;
};

// Metres per height unit of the DEM; an undefined unit counts as metres.
double heightFactor(const Elevation& dem) {
    const double f = dem.crs().distanceUnit().factor;
    return std::isfinite(f) && f > 0 ? f : 1.0;
}

// Pixel positions of shape-system points (their heights ignored for the placement).
std::vector<vector2<double>> toPixelPositions(const std::vector<vector3<double>>& points,
                                              const CoordinateSystem& source,
                                              const Elevation& dem) {
    const MeasureGrid grid(dem);
    std::vector<vector2<double>> out;
    out.reserve(points.size());
    for (const vector3<double>& p : points) {
        // One result per point in the same order, so callers can pair positions with vertices by
        // index. A position that does not convert to finite numbers is passed on, and callers have
        // to deal with it.
        const vector3<double> t = CoordinateSystem::transform({p.x, p.y, 0}, source, dem.crs());
        out.push_back(grid.toPixel(t.x, t.y));
    }
    return out;
}

bool finitePosition(const vector2<double>& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

std::shared_ptr<Elevation> ShapeMeasurement::elevation() const {
    return frame ? frame->elevation() : nullptr;
}

// Fills the vertex list before looking for a DEM and returns quietly without one, so the window
// can still list the coordinates. The ranges given to ProgressAdaptor join the steps into one bar
// from 0 to 100.
void ShapeMeasurement::measure(const ProgressCallback& progress) {
    vertices.clear();
    if (shape) {
        for (const vector3<double>& v : shape->vertexList) {
            vertices.push_back({v.x, v.y, kNoHeight});
        }
    }
    if (!elevation()) {
        return;
    }
    progress.setStatus("Calculating measurements...");
    // With a DEM but no shape this falls through to sampleVertexHeights, which throws.
    const Shape::Type type = shape ? shape->type : Shape::Point;
    if (type == Shape::Polyline) {
        sampleVertexHeights(ProgressAdaptor(progress, 0, 20));
        buildProfile(profile, ProgressAdaptor(progress, 20, 100));
    } else if (type == Shape::Polygon) {
        sampleVertexHeights(ProgressAdaptor(progress, 0, 10));
        buildProfile(profile, ProgressAdaptor(progress, 10, 30));
        // Must come after sampleVertexHeights: the plane and the mean level are built from the
        // heights it leaves in vertices.
        computeVolumes(ProgressAdaptor(progress, 30, 100));
    } else {
        sampleVertexHeights(ProgressAdaptor(progress, 0, 100));
    }
}

void ShapeMeasurement::sampleVertexHeights(const ProgressCallback& progress) {
    const std::shared_ptr<Elevation> dem = elevation();
    if (!dem) {
        throw null_elevation();
    }
    if (!shape || shape->vertexList.empty()) {
        throw std::runtime_error("Invalid shape");
    }
    const std::vector<vector3<double>>& points = shape->vertexList;
    // Lets the method run without measure before it: a list that does not match the shape is
    // rebuilt with no heights.
    if (vertices.size() != points.size()) {
        vertices.assign(points.size(), {0, 0, kNoHeight});
        for (std::size_t k = 0; k < points.size(); ++k) {
            vertices[k] = {points[k].x, points[k].y, kNoHeight};
        }
    }
    const std::vector<vector2<double>> pixels =
        toPixelPositions(points, shapes ? shapes->crs() : CoordinateSystem(), *dem);
    DemSampler sampler(*dem);
    const std::size_t n = pixels.size();
    for (std::size_t k = 0; k < n; ++k) {
        progress.setProgress(100.0 * double(k) / double(n));
        progress.checkAborted();
        double h = 0;
        // A vertex off the DEM or over a gap is not an error; it keeps the kNoHeight that measure
        // gave it.
        if (sampler.sample(pixels[k].x, pixels[k].y, h)) {
            vertices[k].z = h;
        }
    }
}

// Walks the outline in equal steps measured in cells and samples the DEM at each one. The points
// written are in the DEM's coordinate system and height unit, not the shape's.
void ShapeMeasurement::buildProfile(ElevationProfile& out, const ProgressCallback& progress) {
    out.points.clear();
    const std::shared_ptr<Elevation> dem = elevation();
    if (!dem) {
        throw null_elevation();
    }
    if (!shape || shape->vertexList.empty()) {
        throw std::runtime_error("Invalid shape");
    }
    std::vector<vector3<double>> path = shape->vertexList;
    const bool closed = shape->type == Shape::Polygon;
    if (closed) {
        // Repeating the first vertex makes the closing edge an ordinary segment, so the rest of
        // the method needs no polygon case.
        path.push_back(path.front());
    }
    const std::vector<vector2<double>> p =
        toPixelPositions(path, shapes ? shapes->crs() : CoordinateSystem(), *dem);
    std::vector<double> d(p.size(), 0.0);
    for (std::size_t k = 1; k < p.size(); ++k) {
        // Running distance in cells from the start. The legs of 3 and 4 in one of the tests give
        // 0, 3, 7.
        d[k] = d[k - 1] + (p[k] - p[k - 1]).norm();
    }
    const double length = d.back();
    // The distances accumulate, so one vertex on the path that could not be placed spoils the
    // total, and a single test covers them all.
    if (!std::isfinite(length)) {
        throw std::runtime_error("Invalid shape");
    }
    // About one sample per cell, but never more than the cap (a far-off vertex).
    std::size_t count = kMaxProfileSamples;
    if (length < double(kMaxProfileSamples - 1)) {
        // A length of 7 gives 8 samples exactly one cell apart; 7.6 also gives 8, spaced 7.6 / 7 =
        // 1.09 cells. At least two samples are made, even for a length of 0, so that count - 1
        // below is never zero.
        count = std::max<std::size_t>(2, std::size_t(std::floor(length)) + 1);
    }
    out.crs = dem->crs();
    out.closed = closed;
    out.noHeight = kNoHeight;
    out.points.assign(count, {0, 0, kNoHeight});
    DemSampler sampler(*dem);
    std::size_t segment = 0;
    // Index of the last segment; it keeps the walk from reading past the end of d if rounding puts
    // t slightly above the total length.
    const std::size_t lastSegment = p.size() >= 2 ? p.size() - 2 : 0;
    for (std::size_t s = 0; s < count; ++s) {
        progress.setProgress(100.0 * double(s) / double(count));
        // Checks for an abort at the first sample and then once every 4096, which keeps the check
        // cheap on long profiles.
        if (s % 4096 == 0) {
            progress.checkAborted();
        }
        vector2<double> position = p.front();
        if (p.size() >= 2) {
            const double t = length * double(s) / double(count - 1);
            // t only grows, so the segment index moves forward and never restarts, and the whole
            // walk stays linear. For distances 0, 3, 7 and t = 5 it moves to segment 1, where f =
            // (5 - 3) / 4 = 0.5.
            while (t > d[segment + 1] && segment < lastSegment) {
                ++segment;
            }
            const double span = d[segment + 1] - d[segment];
            // Repeated vertices make a segment of length zero; f = 0 then takes its start and
            // avoids a division by zero.
            const double f = span > 0 ? (t - d[segment]) / span : 0.0;
            position = p[segment] * (1 - f) + p[segment + 1] * f;
        }
        const vector2<double> ground = sampler.grid().toGround(position.x, position.y);
        double h = kNoHeight;
        if (!sampler.sample(position.x, position.y, h)) {
            h = kNoHeight;
        }
        out.points[s] = {ground.x, ground.y, h};
    }
}

// Least squares fit of z = a x + b y + c to the vertices that have a height, with x and y in
// pixels and z in metres. It writes straight into plane and meanLevel, so a caller that may still
// fail must save them first. With no heights at all both come out as zero.
void ShapeMeasurement::fitBasePlane(const std::vector<vector3<double>>& pixelVertices) {
    double n = 0, mx = 0, my = 0, mz = 0;
    for (const vector3<double>& v : pixelVertices) {
        if (v.z == kNoHeight) {
            continue;
        }
        n += 1;
        mx += v.x;
        my += v.y;
        mz += v.z;
    }
    if (n > 0) {
        mx /= n;
        my /= n;
        mz /= n;
    }
    double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
    for (const vector3<double>& v : pixelVertices) {
        if (v.z == kNoHeight) {
            continue;
        }
        // Working relative to the mean keeps the products small and makes sx, sy and sz zero
        // except for rounding.
        const double dx = v.x - mx, dy = v.y - my, dz = v.z - mz;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sx += dx;
        sy += dy;
        sxz += dx * dz;
        syz += dy * dz;
        sz += dz;
    }
    // The plain average of the vertex heights, not of the DEM cells inside the polygon.
    meanLevel = mz;
    double a = 0, b = 0, e = 0;
    // The spread of the vertices in their thinnest direction against their whole spread: a
    // near-singular fit (two vertices, collinear or coincident ones) would give slopes made of
    // rounding error.
    const double spread = (sxx + syy) * (sxx + syy);
    const double det2 = sxx * syy - sxy * sxy;
    // The ratio is 0.25 for an evenly spread shape such as a square and 0 for collinear vertices.
    // When the test fails the slopes stay 0, and the plane is level at the mean height.
    if (spread > 0 && det2 > kSingularTolerance * spread) {
        // Normal equations, solved by the adjugate over the determinant.
        const double m[3][3] = {{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, n}};
        const double r[3] = {sxz, syz, sz};
        const auto det3 = [](const double(&q)[3][3]) {
            return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
                   q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                   q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
        };
        const double det = det3(m);
        if (det != 0 && std::isfinite(det)) {
            double solution[3];
            for (int col = 0; col < 3; ++col) {
                double q[3][3];
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) {
                        // Cramer's rule: the column of the wanted unknown is replaced by the
                        // right-hand side.
                        q[i][j] = j == col ? r[i] : m[i][j];
                    }
                }
                solution[col] = det3(q) / det;
            }
            a = solution[0];
            b = solution[1];
            e = solution[2];
        }
    }
    // Moves the plane back from the mean to the raster's origin. Corners at pixels 10 and 20 in
    // both directions, with heights 10 on the left and 12 on the right, give a = 0.2, b = 0 and c
    // = 11 - 0.2 * 15 = 8, which is 10 at x = 10 and 12 at x = 20.
    plane = {a, b, mz - a * mx - b * my + e};
}

// Adds up, cell by cell, the volume above and below the custom level, the mean level and the
// fitted plane. The vertex heights must have been sampled before, as the corners are taken from
// vertices. Nothing is stored until the end, so a throw or an abort leaves the previous results
// whole.
void ShapeMeasurement::computeVolumes(const ProgressCallback& progress) {
    const std::shared_ptr<Elevation> dem = elevation();
    if (!dem) {
        throw null_elevation();
    }
    if (!shape || shape->type != Shape::Polygon) {
        throw std::runtime_error("Shape not a polygon");
    }
    if (vertices.size() < 3) {
        throw std::runtime_error("Invalid polygon shape");
    }
    progress.setStatus("Analyzing DEM...");
    const double f = heightFactor(*dem);
    const std::vector<vector2<double>> pixels =
        toPixelPositions(vertices, shapes ? shapes->crs() : CoordinateSystem(), *dem);
    std::vector<vector3<double>> fitInput;
    double minx = pixels[0].x, maxx = minx, miny = pixels[0].y, maxy = miny;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        // Checked before any block is chosen, because the bounds below are cast to integers and a
        // non-finite value has no integer form.
        if (!finitePosition(pixels[k])) {
            throw std::runtime_error("Invalid polygon shape");
        }
        minx = std::min(minx, pixels[k].x);
        maxx = std::max(maxx, pixels[k].x);
        miny = std::min(miny, pixels[k].y);
        maxy = std::max(maxy, pixels[k].y);
        const double z = vertices[k].z;
        // kNoHeight is passed on unscaled; multiplied by the unit factor it would no longer be
        // recognised by fitBasePlane and would count as a height.
        fitInput.push_back({pixels[k].x, pixels[k].y, z == kNoHeight ? kNoHeight : z * f});
    }
    const MeasureGrid grid(*dem);
    const vector2<double> centre = grid.toGround((minx + maxx) / 2, (miny + maxy) / 2);
    const auto [mpx, mpy] = dem->crs().metersPerUnit(centre);
    // One cell area in square metres, taken at the centre of the polygon's box and used for all
    // cells. Where y grows upward the row step is negative, hence fabs.
    const double cellArea = std::fabs(((grid.right - grid.left) / double(grid.width) * mpx) *
                                      ((grid.bottom - grid.top) / double(grid.height) * mpy));

    // Blocks over the polygon's box, clipped to the raster: cells beyond it add nothing, and a
    // far-off vertex must not make the walk endless.
    const double loX = std::max(0.0, std::floor(minx)), loY = std::max(0.0, std::floor(miny));
    const double hiX = std::min(std::floor(maxx), double(grid.width) - 1);
    const double hiY = std::min(std::floor(maxy), double(grid.height) - 1);
    std::vector<vector2<std::uint64_t>> blocks;
    // A polygon wholly beside the raster yields no blocks, and all volumes come out as zero.
    if (hiX >= loX && hiY >= loY) {
        const std::uint64_t x0 = measureBlockOrigin(std::uint64_t(loX));
        const std::uint64_t y0 = measureBlockOrigin(std::uint64_t(loY));
        for (std::uint64_t by = y0; by <= std::uint64_t(hiY); by += kBlock) {
            for (std::uint64_t bx = x0; bx <= std::uint64_t(hiX); bx += kBlock) {
                blocks.push_back({bx, by});
            }
        }
    }

    BasePlane fitted;
    double fittedMean = 0;
    {
        // fitBasePlane overwrites the members, so its results are copied out and the earlier ones
        // put back.
        const BasePlane keepPlane = plane;
        const double keepMean = meanLevel;
        fitBasePlane(fitInput);
        fitted = plane;
        fittedMean = meanLevel;
        plane = keepPlane;  // stored only once the whole run succeeded
        meanLevel = keepMean;
    }
    std::array<double, 3> sumAbove{}, sumBelow{};
    const double levels[3] = {customLevel, fittedMean, 0};
    const float nodata = dem->nodataValue();
    typed_image<float> heights(kBlock, kBlock, 1);
    std::vector<unsigned char> mask(kBlock * kBlock);
    std::vector<unsigned char> covered;
    const TileCoverage coverage(*dem);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        progress.setProgress(100.0 * double(k) / double(blocks.size()));
        progress.checkAborted();
        const std::uint64_t bx = blocks[k].x, by = blocks[k].y;
        PolygonRings rings(1);
        for (const vector2<double>& p : pixels) {
            // The block origin is subtracted in double before narrowing to float; far into a large
            // raster a float would lose the fraction of a cell.
            rings[0].push_back({float(p.x - double(bx)), float(p.y - double(by))});
        }
        fillPolygons(rings, mask.data(), kBlock, int(kBlock), int(kBlock), 0);
        dem->readRegion(0, bx, by, kBlock, kBlock, heights);
        coverage.mark(bx, by, kBlock, kBlock, covered);
        for (std::size_t r = 0; r < kBlock; ++r) {
            const std::uint64_t row = by + r;
            // Blocks start at multiples of kBlock, so the last ones may reach past the raster; the
            // surplus rows and columns are left out.
            if (row >= grid.height) {
                break;
            }
            const float* line = heights.row(r);
            for (std::size_t c = 0; c < kBlock; ++c) {
                const std::uint64_t col = bx + c;
                if (col >= grid.width) {
                    break;
                }
                // A cell counts only when it lies inside the polygon, is covered by a tile and
                // holds a height. Without the coverage test, gaps would count as ground at height
                // 0.
                if (!mask[r * kBlock + c] || !covered[r * kBlock + c] || line[c] == nodata) {
                    continue;
                }
                const double h = double(line[c]) * f;
                // The plane was fitted in pixel positions, so it is evaluated at the cell's
                // centre, half a cell in from its corner.
                const double planeHeight =
                    fitted.a * (double(col) + 0.5) + fitted.b * (double(row) + 0.5) + fitted.c;
                // Signed volumes of this cell's column in cubic metres. Their order, custom level,
                // mean level, plane, is the order of the entries in above and below.
                const double d[3] = {(h - levels[kCustomLevel]) * cellArea,
                                     (h - levels[kMeanLevel]) * cellArea,
                                     (h - planeHeight) * cellArea};
                for (int i = 0; i < 3; ++i) {
                    if (d[i] > 0) {
                        sumAbove[std::size_t(i)] += d[i];
                    } else {
                        // d is negative or zero here, so subtracting it keeps the volume below a
                        // positive number.
                        sumBelow[std::size_t(i)] -= d[i];
                    }
                }
            }
        }
    }
    // From here on nothing can fail, so the four results change together and belong to the same
    // run.
    above = sumAbove;
    below = sumBelow;
    plane = fitted;
    meanLevel = fittedMean;
}

// Lengths and area with all heights set to 0. With a valid coordinate system the points are
// unprojected first, and distances are straight lines between the resulting 3D points; otherwise
// the raw coordinates are used.
PlanarMeasures ShapeMeasurement::planarMeasures() const {
    PlanarMeasures result;
    if (!shape) {
        return result;
    }
    const CoordinateSystem crs = shapes ? shapes->crs() : CoordinateSystem();
    std::vector<vector3<double>> q;
    q.reserve(shape->vertexList.size());
    for (const vector3<double>& v : shape->vertexList) {
        const vector3<double> flat{v.x, v.y, 0};
        q.push_back(crs.isValid() ? crs.unproject(flat) : flat);
    }
    const std::size_t n = q.size();
    for (std::size_t k = 1; k < n; ++k) {
        result.perimeter += (q[k] - q[k - 1]).norm();
    }
    const bool polygon = shape->type == Shape::Polygon;
    // The closing edge. A polygon of two vertices counts its single edge twice, there and back.
    if (polygon && n >= 2) {
        result.perimeter += (q[0] - q[n - 1]).norm();
    }
    if (polygon && n >= 3) {
        // The vector area; taken about the first vertex, which leaves a closed ring's sum
        // unchanged and keeps earth-centred magnitudes out of the cross products.
        vector3<double> sum{0, 0, 0};
        for (std::size_t k = 1; k + 1 < n; ++k) {
            // Cross products of a fan of triangles around the first vertex. Triangles that turn
            // the other way at a concave corner subtract themselves. For the 10 x 10 square the
            // two products are 100 each, and half of 200 gives 100.
            sum += (q[k] - q[0]).cross(q[k + 1] - q[0]);
        }
        // Taking the norm makes the area independent of the direction in which the vertices run.
        result.area = 0.5 * sum.norm();
    }
    return result;
}

}  // namespace orb
