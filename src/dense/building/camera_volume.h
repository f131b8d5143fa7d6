#pragma once

// What dense cloud building decides before anything is fused: the part of space each camera's
// depth map covers (the hull of a few points: the centre and far points along the viewing
// directions of the pixel box of its depths, or a cube about the centre for a camera that sees
// all around), whether such a volume sees a box or overlaps another volume, and how the working
// region is cut into tiles. Visibility is decided on convex point sets.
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
    float maxDepth = 0;  // largest depth; 0 when none is positive
    // Largest distance of a depth's point from the centre, camera units: what the cube of a
    // volume that sees all around (aroundCentre) reaches. Set by `of` only for such volumes,
    // 0 for the others.
    float maxRange = 0;
    Matrix4x4 transform;      // camera to chunk
    Calibration calibration;  // viewingCalibration of the depth image's
    // The points of `frustum`, kept by `of` and `finish` so that the visibility tests need not
    // recompute them; empty until then (the tests then compute them each time).
    std::vector<vector3<double>> hull;

    // What a volume keeps of a camera's calibration, all its viewing directions need and a
    // volume file holds: type, size, f, cx, cy, b1, b2, the Brown terms k1..k4, p1..p4 with the
    // radius limit (zero when the camera's Brown flag is off; the flag then on), no s1, s2 and
    // no residual correction. A volume read back from a file is thus the volume computed.
    static Calibration viewingCalibration(const Calibration& camera);

    // The volume of a depth image whose transform and calibration are set. Without any depth
    // the box stays inverted and the volume sees nothing.
    static CameraVolume of(const DepthImage& depth);
    // Fills `hull` from the other fields: after setting them by hand (the volume file's reader).
    void finish();

    // Whether the volume is the cube about the centre rather than a frustum: always for the
    // panoramic types 4 to 7 (their depths are distances in every direction); for types 0 to 3
    // when a viewing direction of the pixel box's boundary is not in front of the camera at a
    // tangent below kWideTangent (a fisheye's box reaching 90 degrees off its axis, or a pixel
    // outside its image circle, which unprojects to no direction or a reflected one).
    bool aroundCentre() const;

    // Points whose convex hull holds every point the depth map covers, in chunk coordinates.
    // A frustum: the camera centre, then the points at maxDepth (the distance along the axis)
    // through the pixel box corners (minX, minY), (minX, maxY), (maxX, minY), (maxX, maxY) (no
    // half-pixel shift), then kEdgeSamples more along each side, all through the calibration's
    // own viewing directions (Calibration::unproject: lens distortion and a fisheye's angle
    // mapping included, which bend the box's edges). Around the centre: the eight corners of the
    // cube of half-side maxRange about the centre, along the camera's axes.
    std::vector<vector3<double>> frustum() const;

    // Directions further off the axis than this tangent (80 degrees) make a frustum too wide to
    // bound: the volume is the cube about the centre instead.
    static constexpr double kWideTangent = 5.67;
    // Points taken along each side of the pixel box between its corners.
    static constexpr int kEdgeSamples = 7;
    // True when the frustum's hull and the box's meet (convexSetsIntersect: hulls that only
    // touch may go either way); false for a volume
    // without depths or with points that are not finite.
    bool seesBox(const Region& box) const;
    // True when the two frustums' hulls meet; false as seesBox.
    bool overlaps(const CameraVolume& other) const;
    // True when the volume holds a depth and its frustum is finite.
    bool valid() const;
    // `hull`, or the frustum when it is empty.
    std::vector<vector3<double>> points() const;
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
