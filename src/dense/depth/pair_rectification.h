#pragma once

// Rectification of one camera pair for matching by its own geometry: two frame-like cameras
// (calibration types 0 to 3) are turned by rectifying homographies into pinhole cameras (type 1,
// no distortion) with rows along the epipolar lines; two spherical-like cameras (types 4 to 7)
// share one orientation whose x axis runs along the baseline and get transverse cylindrical
// cameras (type 7) covering a full turn about it. Camera A is the reference, B the neighbour;
// disparity is A's rectified column minus B's.
//
// Threads: every function may run on many threads at once; inputs are only read. The only side
// effect is the line printed for a skipped pair.

#include <memory>
#include <vector>

#include "dense/depth/depth_map_records.h"

namespace orb {

class Camera;

// Rectifies the pair (A, B) into `pair`: writes the keys, poses, rectified calibrations, size and
// disparity search (not `angle`) and returns true. Returns false with `pair` unchanged when the
// pair is skipped, after printing one of "skipping pair: camera model mismatch", "skipping pair:
// camera visibility test", "skipping pair: unable to estimate disparity range", "skipping pair:
// empty intersection"; coincident centres (squared distance below 1e-20) print nothing.
// `points` are the pair's common tie points, `markers` its common marker points (chunk
// coordinates). Reads `downscale` and `optimizeRange`.
// Fails: null_camera when either camera is null.
[[nodiscard]] bool rectifyCameraPair(const DepthMapSettings& settings,
                                     const std::shared_ptr<Camera>& a,
                                     const std::shared_ptr<Camera>& b,
                                     const std::vector<vector3<float>>& points,
                                     const std::vector<vector3<float>>& markers,
                                     RectifiedPair& pair);

// True when X lies in front of the camera's master plane (z at least the double epsilon) and
// projects strictly inside its image (pixel centres offset by half a pixel).
bool isPointInImage(const Camera& camera, const vector3<double>& X);

// Disparity interval of pinhole rectified cameras (poses camera to chunk, intrinsic matrices K):
// the 2 % and 98 % ranks of the points' disparities (float), widened to every marker's, then by a
// quarter of its width (at least 32) on both sides. Points are not tested for visibility; those
// whose disparity is not finite (in a camera's focal plane) are left out. False without points,
// with none of finite disparity, or with an inverted interval.
[[nodiscard]] bool pinholeDisparityInterval(const std::vector<vector3<float>>& points,
                                            const std::vector<vector3<float>>& markers,
                                            const Matrix4x4& poseA, const Matrix4x4& poseB,
                                            const Matrix3x3& KA, const Matrix3x3& KB, double& dmin,
                                            double& dmax);

}  // namespace orb
