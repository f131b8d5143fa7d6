#pragma once

// What dense cloud building decides before anything is fused: the part of space each camera's
// depth map covers (its frustum, five points: the centre and the four far corners of the pixel
// box of its depths), whether such a volume sees a box or overlaps another volume, and how the
// working region is cut into tiles. Visibility is decided on convex point sets.
// Threads: pure values and functions; safe from any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "dense/building/depth_image.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

// The viewing volume of one camera's depth map.
struct CameraVolume {
    // Pixel box of the non-zero depths: least column and row, greatest column and row plus 1.
    float minX = 3.4028235e38f;
    float minY = 3.4028235e38f;
    float maxX = -3.4028235e38f;
    float maxY = -3.4028235e38f;
    float maxDepth = 0;   // largest depth; 0 when none is positive
    Matrix4x4 transform;  // camera to chunk
    Calibration calibration;

    // The volume of a depth image whose transform and calibration are set. Without any depth
    // the box stays inverted and the volume sees nothing.
    static CameraVolume of(const DepthImage& depth);

    // The camera centre, then the pixel box corners (minX, minY), (minX, maxY), (maxX, minY),
    // (maxX, maxY) at maxDepth through the inverse of K (no half-pixel shift, no distortion; K
    // the identity for the spherical and cylindrical types), in chunk coordinates.
    std::array<vector3<double>, 5> frustum() const;
    // True when the frustum's hull and the box's meet (convexSetsIntersect: hulls that only
    // touch may go either way); false for a volume
    // without depths or with points that are not finite.
    bool seesBox(const Region& box) const;
    // True when the two frustums' hulls meet; false as seesBox.
    bool overlaps(const CameraVolume& other) const;
    // True when the volume holds a depth and its frustum is finite.
    bool valid() const;
};

// The eight corners of a box.
std::array<vector3<double>, 8> boxCorners(const Region& box);

// The tiles of a working region before the cameras are consulted: cell counts n = trunc(size /
// cellSize) per axis, tile counts max(1, (n + 2048) / 4096), and the tiles with x varying fastest,
// then y, then z, each of size size / count and the region's rotation.
struct TilePlan {
    std::array<std::uint64_t, 3> cells{};
    std::array<std::uint64_t, 3> counts{};
    std::vector<Region> tiles;
};
// Fails: std::runtime_error "Invalid tile plan" for a cell size that is not positive and finite
// or a region whose sizes are not finite and non-negative, or one that would need more than
// 2^20 tiles (the cell size is absurdly small for the region).
TilePlan planTileBoxes(const Region& region, double cellSize);

}  // namespace orb
