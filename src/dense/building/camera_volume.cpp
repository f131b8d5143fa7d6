#include "dense/building/camera_volume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dense/building/transform_helpers.h"
#include "mesh/kernels/convex_intersection.h"

namespace orb {

using V3 = vector3<double>;

CameraVolume CameraVolume::of(const DepthImage& depth) {
    CameraVolume v;
    v.transform = depth.transform;
    v.calibration = depth.calibration;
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
            maxX = std::max(maxX, float(x + 1));
            maxY = std::max(maxY, float(y + 1));
            v.maxDepth = std::max(v.maxDepth, d);
        }
    }
    v.minX = minX;
    v.minY = minY;
    v.maxX = maxX;
    v.maxY = maxY;
    return v;
}

std::array<V3, 5> CameraVolume::frustum() const {
    const Matrix4x4& t = transform;
    std::array<V3, 5> out;
    out[0] = V3(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    Matrix3x3 k = Matrix3x3::identity();
    if (calibration.type < Calibration::spherical) {
        k(0, 0) = calibration.f + calibration.b1;
        k(0, 1) = calibration.b2;
        k(0, 2) = double(calibration.width) / 2 + calibration.cx;
        k(1, 1) = calibration.f;
        k(1, 2) = double(calibration.height) / 2 + calibration.cy;
    }
    Matrix3x3 kInverse;
    inverse3x3(k, kInverse);
    const double corners[4][2] = {{minX, minY}, {minX, maxY}, {maxX, minY}, {maxX, maxY}};
    for (int i = 0; i < 4; ++i) {
        const V3 p = kInverse * V3(corners[i][0], corners[i][1], 1.0) * double(maxDepth);
        const double w = t(3, 0) * p.x + t(3, 1) * p.y + t(3, 2) * p.z + t(3, 3);
        out[std::size_t(i) + 1] = transformPoint(t, p) / w;
    }
    return out;
}

bool CameraVolume::valid() const {
    if (!(maxDepth > 0) || !(minX <= maxX) || !(minY <= maxY)) {
        return false;
    }
    for (const V3& p : frustum()) {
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
    const auto f = frustum();
    const auto c = boxCorners(box);
    return convexSetsIntersect({f.begin(), f.end()}, {c.begin(), c.end()});
}

bool CameraVolume::overlaps(const CameraVolume& other) const {
    if (!valid() || !other.valid()) {
        return false;
    }
    const auto a = frustum();
    const auto b = other.frustum();
    return convexSetsIntersect({a.begin(), a.end()}, {b.begin(), b.end()});
}

std::array<V3, 8> boxCorners(const Region& box) {
    std::array<V3, 8> out;
    for (int k = 0; k < 8; ++k) {
        out[std::size_t(k)] = box.corner(k);
    }
    return out;
}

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
    if (c[0] > (1u << 20) || c[1] > (1u << 20) || c[2] > (1u << 20) ||
        c[0] * c[1] * c[2] > (1u << 20)) {
        throw std::runtime_error("Invalid tile plan");
    }
    const V3 size(region.size.x / double(c[0]), region.size.y / double(c[1]),
                  region.size.z / double(c[2]));
    for (std::uint64_t k = 0; k < c[2]; ++k) {
        for (std::uint64_t i = 0; i < c[1]; ++i) {
            for (std::uint64_t j = 0; j < c[0]; ++j) {
                const V3 offset((double(j) - double(c[0] - 1) / 2) * size.x,
                                (double(i) - double(c[1] - 1) / 2) * size.y,
                                (double(k) - double(c[2] - 1) / 2) * size.z);
                Region tile;
                tile.rot = region.rot;
                tile.size = size;
                tile.center = region.center + region.rot * offset;
                plan.tiles.push_back(tile);
            }
        }
    }
    return plan;
}

}  // namespace orb
