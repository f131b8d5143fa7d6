#pragma once

// Refinement of a pair's two rectified cameras before its window is estimated: a warp of the
// column angle fitted to the pair's points so that their angular disparity becomes as uniform as
// possible (adopted only when it narrows the disparity interval), and a reduction of the
// rectified resolution, along rows and columns separately, where the rectified images sample the
// scene more than 10 % finer than the source images at every point of the pair.
//
// With t = p.x / rho and phi the row angle of a point p in a rectified camera's frame, A's
// column angle is atan(e^s (t + o(phi))) and B's atan(e^-s (t - o(phi))), o(phi) = a0 +
// a1 cos phi + a2 sin phi: B's warp terms are always A's negated.
//
// Threads: any number of calls at once, each on its own scratch and cameras. Nothing throws.

#include <vector>

#include "dense/depth/depth_map_records.h"

namespace orb {

// Refines both cameras (warp terms, width, height, f, b1, cx, cy) from the common and marker
// points; does nothing without points. A failed fit keeps the unwarped cameras.
void optimizeRectification(PairScratch& scratch, const Matrix4x4& poseA, const Matrix4x4& poseB,
                           RectifiedCamera& cameraA, RectifiedCamera& cameraB,
                           const std::vector<vector3<float>>& points,
                           const std::vector<vector3<float>>& markers);

// Gauss-Newton fit (at most 10 iterations, a halving line search of 4 tries) of a0, s (when
// `fitScale`), a1 (when some point's mean row angle lies beyond 45 degrees) and a2, driving every
// point's angular disparity towards the 5 % quantile of the unwarped ones. On success writes the
// terms into A (0 for those not fitted) and their negations into B.
// Fails: false, cameras untouched, without points, when the first iteration finds no better
// parameters, or when a parameter becomes NaN or infinite.
[[nodiscard]] bool fitRectificationWarp(PairScratch& scratch, const Matrix4x4& poseA,
                                        const Matrix4x4& poseB, RectifiedCamera& cameraA,
                                        RectifiedCamera& cameraB,
                                        const std::vector<vector3<float>>& points, bool fitScale);

// Columns and rows per radian of the true angles along and around the baseline at chunk point
// P, relative to the camera's focal length: horizontal (t^2 + 1) e^s / (T^2 + 1) with
// T = e^s (t + o(phi)), vertical 1 / cos(atan t).
void samplingFactors(const Matrix4x4& inversePose, const RectifiedCamera& camera,
                     const vector3<double>& P, float& horizontal, float& vertical);

}  // namespace orb
