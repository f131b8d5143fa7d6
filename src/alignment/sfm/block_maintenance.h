#pragma once

// Housekeeping on a camera block: withdrawing what the tie points no longer support, appending
// the cameras of another block through a similarity, and reporting the memory of the arrays.
// These are the block operations CameraBlock::removeUnconstrainedPoints, removeInvalid, append
// and printMemoryUsage as free functions. Nothing here erases a camera, station or point: they
// lose `aligned`, `hasPosition` or the valid bit, so every index held elsewhere stays valid.
//
// Threads: the calling thread; the block must not be used by another thread meanwhile.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "foundation/log.h"
#include "foundation/matrix.h"

namespace orb {

// Invalidates every valid point (bit 1 not looked at) that has fewer than two observations in
// aligned cameras, or whose aligned views all share one station while the point is finite (a
// direction needs two views from any stations). Returns the number invalidated.
std::uint64_t removeUnconstrainedPoints(CameraBlock& block);

// removeUnconstrainedPoints, then repeatedly: cameras that are aligned, not fixed and supported
// by two or fewer observations (valid points' observations and positioned markers' projections
// in aligned cameras) lose `aligned`, and the points this leaves unconstrained are invalidated,
// until a pass changes nothing. Stations with a position, not fixed, without an aligned camera
// lose `hasPosition`. When verbose is not 0 prints, each only when not 0, "removed N cameras: k1,
// k2, ...", "removed S stations", "removed P points".
void removeInvalid(CameraBlock& block, std::int32_t verbose);

// Appends the cameras of `other` (images, cameras, sensors, stations and antennas, copied in
// order) carried into this block's frame by the similarity T (other's internal coordinates to
// this block's): positioned stations are moved by T (homogeneous division), aligned cameras'
// rotations become R * Q with Q the unit-column rotation of T^-1, and the appended indices are
// shifted. Markers, scale bars, the point arrays and the block transform are not touched (load
// the points again afterwards).
// Fails: false, the block unchanged, when T is not finite or cannot be inverted (determinant
// exactly 0): a singular matrix is never "inverted" to zeros.
[[nodiscard]] bool append(CameraBlock& block, const CameraBlock& other, const Matrix4x4& T);

// One line per array: "<label>: <used MB> MB (<allocated MB> MB allocated)", bytes over 1048576.
template <class T>
void printArrayMemory(const std::string& label, const std::vector<T>& array) {
    logOut() << label << ": " << double(array.size() * sizeof(T)) / 1048576.0 << " MB ("
             << double(array.capacity() * sizeof(T)) / 1048576.0 << " MB allocated)" << std::endl;
}

// "block: S sensors, C cameras, P points, O projections", then printArrayMemory of sensors,
// cameras, points, tracks, obs, ofs and fre ("block_sensors", "block_cameras", "block_points",
// "block_tracks", "block_obs", "block_ofs", "block_fre").
void printMemoryUsage(const CameraBlock& block);

}  // namespace orb
