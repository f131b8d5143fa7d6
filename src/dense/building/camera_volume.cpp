/*
 * Reduces each depth image to a small convex point set in chunk coordinates, and cuts a working
 * region into tiles. Building a volume scans the depths for their pixel box and greatest depth,
 * decides between a frustum and a cube about the centre, and then caches the resulting points. The
 * box and overlap tests run on those points once the validity check has passed, so a volume whose
 * fields are changed afterwards needs its cache refilled first. Tile planning shares no state with
 * the volumes.
 */
#include "dense/building/camera_volume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dense/building/transform_helpers.h"
#include "mesh/kernels/convex_intersection.h"

namespace orb {

using V3 = vector3<double>;

namespace {

// Relies on the order of the type enumeration: spherical and every type after it count as
// panoramic.
bool panoramic(const Calibration& c) {
    return c.type >= Calibration::spherical;
}

// The pixel positions whose directions bound the box: its corners first, then kEdgeSamples
// points along each side.
std::vector<vector2<double>> boundaryPixels(const CameraVolume& v) {
    std::vector<vector2<double>> out = {
        {v.minX, v.minY}, {v.minX, v.maxY}, {v.maxX, v.minY}, {v.maxX, v.maxY}};
    constexpr int n = CameraVolume::kEdgeSamples;
    for (int i = 1; i <= n; ++i) {
        // With 7 samples t runs from 1/8 to 7/8, so the corners are not repeated; 4 corners and 4
        // * 7 side points make 32 pixels.
        const double t = double(i) / (n + 1);
        const double x = v.minX + t * (double(v.maxX) - v.minX);
        const double y = v.minY + t * (double(v.maxY) - v.minY);
        out.insert(out.end(), {{x, v.minY}, {x, v.maxY}, {v.minX, y}, {v.maxX, y}});
    }
    return out;
}

// The direction of a pixel with z = 1 when it is in front of the camera within kWideTangent and
// projects back to the pixel (not a reflected direction beyond a fisheye's 90 degrees).
bool frontDirection(const Calibration& c, const vector2<double>& pixel, V3& direction) {
    direction = c.unproject(pixel);
    // The comparison is negated so that a NaN z is refused along with every z other than 1.
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !(direction.z == 1.0) ||
        std::hypot(direction.x, direction.y) >= CameraVolume::kWideTangent) {
        return false;
    }
    const vector2<double> back = c.project(direction);
    // The tolerance grows with the pixel's coordinates: at (999, 1000) it is 1e-3 * 2000 = 2
    // pixels.
    const double tolerance = 1e-3 * (1 + std::fabs(pixel.x) + std::fabs(pixel.y));
    return std::fabs(back.x - pixel.x) <= tolerance && std::fabs(back.y - pixel.y) <= tolerance;
}

// The largest distance of a depth's point from the camera centre.
float farthestDistance(const DepthImage& depth, const Calibration& c) {
    float farthest = 0;
    for (std::uint64_t y = 0; y < depth.height; ++y) {
        for (std::uint64_t x = 0; x < depth.width; ++x) {
            const float d = depth.at(x, y);
            if (d == 0.0f) {
                continue;
            }
            if (panoramic(c)) {
                farthest = std::max(farthest, std::fabs(d));  // unit directions
                continue;
            }
            // Depths along the axis: the distance is the depth times the direction's length.
            const V3 u = c.unproject({double(x) + 0.5, double(y) + 0.5});
            const double range =
                std::fabs(double(d)) * std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
            // A pixel that unprojects to no finite direction is skipped, so it cannot make the
            // cube infinite.
            if (std::isfinite(range)) {
                farthest = std::max(farthest, float(range));
            }
        }
    }
    return farthest;
}

}  // namespace

Calibration CameraVolume::viewingCalibration(const Calibration& camera) {
    Calibration c;
    c.type = camera.type;
    c.width = camera.width;
    c.height = camera.height;
    c.f = camera.f;
    c.cx = camera.cx;
    c.cy = camera.cy;
    c.b1 = camera.b1;
    c.b2 = camera.b2;
    c.hasDistortion = true;
    c.hasResidualCorrection = false;
    if (camera.hasDistortion) {
        c.k1 = camera.k1;
        c.k2 = camera.k2;
        c.k3 = camera.k3;
        c.k4 = camera.k4;
        c.p1 = camera.p1;
        c.p2 = camera.p2;
        c.p3 = camera.p3;
        c.p4 = camera.p4;
        c.radiusLimit = camera.radiusLimit;
    }
    return c;
}

CameraVolume CameraVolume::of(const DepthImage& depth) {
    CameraVolume v;
    v.transform = depth.transform;
    v.calibration = viewingCalibration(depth.calibration);
    // The box starts inverted at infinity, so the first non-zero depth sets all four sides. With
    // no depth it stays inverted and maxDepth stays 0, which valid() refuses.
    float minX = std::numeric_limits<float>::infinity();
    float minY = minX;
    float maxX = -minX;
    float maxY = -minX;
    for (std::uint64_t y = 0; y < depth.height && depth.data; ++y) {
        for (std::uint64_t x = 0; x < depth.width; ++x) {
            const float d = depth.at(x, y);
            if (d == 0.0f) {
                continue;
            }
            minX = std::min(minX, float(x));
            minY = std::min(minY, float(y));
            // The far side is the pixel's outer edge: a lone depth in column 5 gives minX = 5 and
            // maxX = 6.
            maxX = std::max(maxX, float(x + 1));
            maxY = std::max(maxY, float(y + 1));
            // A negative depth widens the box but never raises maxDepth, which starts at 0.
            v.maxDepth = std::max(v.maxDepth, d);
        }
    }
    v.minX = minX;
    v.minY = minY;
    v.maxX = maxX;
    v.maxY = maxY;
    // aroundCentre reads the box and the calibration, so both are set by now; maxRange in turn
    // must be known before finish(), because the cube's corners are built from it.
    if (v.maxDepth > 0 && v.aroundCentre()) {
        v.maxRange = farthestDistance(depth, v.calibration);
    }
    v.finish();
    return v;
}

void CameraVolume::finish() {
    // Replaces any earlier hull, and leaves it empty when there is no positive depth.
    hull = maxDepth > 0 ? frustum() : std::vector<V3>();
}

// One boundary pixel without a usable front direction is enough to choose the cube. An inverted
// box answers false before any pixel is unprojected.
bool CameraVolume::aroundCentre() const {
    if (panoramic(calibration)) {
        return true;
    }
    if (!(minX <= maxX) || !(minY <= maxY)) {
        return false;
    }
    V3 direction;
    for (const vector2<double>& pixel : boundaryPixels(*this)) {
        if (!frontDirection(calibration, pixel, direction)) {
            return true;
        }
    }
    return false;
}

std::vector<V3> CameraVolume::frustum() const {
    const Matrix4x4& t = transform;
    auto toChunk = [&](const V3& p) {
        // Dividing by the homogeneous w keeps the points right for a transform whose last row is
        // not (0, 0, 0, 1).
        const double w = t(3, 0) * p.x + t(3, 1) * p.y + t(3, 2) * p.z + t(3, 3);
        return transformPoint(t, p) / w;
    };
    // The camera centre is the image of the origin, which leaves just the matrix's last column.
    std::vector<V3> out = {V3(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3)};
    if (aroundCentre()) {
        const double r = maxRange;
        for (int k = 0; k < 8; ++k) {
            // The bits of k pick the signs of x, y and z: k = 5 gives (r, -r, r).
            out.push_back(toChunk(V3(k & 1 ? r : -r, k & 2 ? r : -r, k & 4 ? r : -r)));
        }
        return out;
    }
    V3 direction;
    for (const vector2<double>& pixel : boundaryPixels(*this)) {
        (void)frontDirection(calibration, pixel, direction);  // all in front: not aroundCentre
        // The direction has z = 1, so scaling by maxDepth puts the point on the plane at that
        // depth: (0.5, 0, 1) at depth 10 gives (5, 0, 10).
        out.push_back(toChunk(direction * double(maxDepth)));
    }
    return out;
}

std::vector<V3> CameraVolume::points() const {
    return hull.empty() ? frustum() : hull;
}

bool CameraVolume::valid() const {
    if (!(maxDepth > 0) || !(minX <= maxX) || !(minY <= maxY)) {
        return false;
    }
    // A transform that yields w = 0 shows up here as infinite or NaN coordinates, which keeps such
    // points out of the intersection test.
    for (const V3& p : points()) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            return false;
        }
    }
    return true;
}

bool CameraVolume::seesBox(const Region& box) const {
    if (!valid()) {
        return false;
    }
    const auto c = boxCorners(box);
    return convexSetsIntersect(points(), {c.begin(), c.end()});
}

bool CameraVolume::overlaps(const CameraVolume& other) const {
    if (!valid() || !other.valid()) {
        return false;
    }
    return convexSetsIntersect(points(), other.points());
}

std::array<V3, 8> boxCorners(const Region& box) {
    std::array<V3, 8> out;
    for (int k = 0; k < 8; ++k) {
        out[std::size_t(k)] = box.corner(k);
    }
    return out;
}

// Tiles aim at 4096 cells a side, with the count rounded to the nearest whole number and at least
// 1: 6143 cells give 8191 / 4096 = 1 tile, 6144 give 2. The region is then divided evenly, so
// 10000 cells make 2 tiles of 5000, and a side of zero length still gets one tile.
TilePlan planTileBoxes(const Region& region, double cellSize) {
    if (!(cellSize > 0) || !std::isfinite(cellSize)) {
        throw std::runtime_error("Invalid tile plan");
    }
    TilePlan plan;
    for (int k = 0; k < 3; ++k) {
        const double n = region.size[k] / cellSize;
        // Counts beyond 2^60 cells cannot be tiled sensibly (and would overflow below).
        if (!(region.size[k] >= 0) || !(n < 1.1529215e18)) {
            throw std::runtime_error("Invalid tile plan");
        }
        plan.cells[std::size_t(k)] = std::uint64_t(n);
        plan.counts[std::size_t(k)] =
            std::max<std::uint64_t>(1, (plan.cells[std::size_t(k)] + 2048) / 4096);
    }
    const auto& c = plan.counts;
    // The single counts are checked before the product: three factors of at most 2^20 multiply to
    // at most 2^60, which fits 64 bits.
    if (c[0] > (1u << 20) || c[1] > (1u << 20) || c[2] > (1u << 20) ||
        c[0] * c[1] * c[2] > (1u << 20)) {
        throw std::runtime_error("Invalid tile plan");
    }
    const V3 size(region.size.x / double(c[0]), region.size.y / double(c[1]),
                  region.size.z / double(c[2]));
    for (std::uint64_t k = 0; k < c[2]; ++k) {
        for (std::uint64_t i = 0; i < c[1]; ++i) {
            for (std::uint64_t j = 0; j < c[0]; ++j) {
                // Tile centres lie symmetrically about the region's centre: 2 tiles sit at -0.5
                // and 0.5 tile sizes, 3 at -1, 0 and 1.
                const V3 offset((double(j) - double(c[0] - 1) / 2) * size.x,
                                (double(i) - double(c[1] - 1) / 2) * size.y,
                                (double(k) - double(c[2] - 1) / 2) * size.z);
                Region tile;
                tile.rot = region.rot;
                tile.size = size;
                // The offset is measured along the region's own axes, so it is rotated before
                // being added to the centre.
                tile.center = region.center + region.rot * offset;
                plan.tiles.push_back(tile);
            }
        }
    }
    return plan;
}

}  // namespace orb
