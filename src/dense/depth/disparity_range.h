#pragma once

// Set-up of one camera pair for matching: the epipolar spherical rectification shared by both
// cameras, each camera's rectified camera, the window of the rectified images in which both see
// the scene, and the disparity range to search, all estimated from the pair's common tie points
// and marker points (chunk coordinates).
//
// The rectified frame of a pair has its x axis along the baseline (A's centre towards B's), its
// y axis normalize((zA + zB) x x) with zA, zB the viewing directions, z = x x y; each camera's
// pose puts that frame at its own centre. Rectified images span half a turn along the baseline
// (columns) and a full turn around it (rows): width W0 = floor(pi f / downscale), height 2 W0,
// focal length W0 / pi, f the mean focal length of the two cameras.
//
// Threads: every function may run on many threads at once, each with its own PairScratch and
// output; inputs are only read.

#include <memory>
#include <vector>

#include "dense/depth/depth_map_records.h"

namespace orb {

class Camera;

// What pair set-up reads of one camera.
struct PairCamera {
    std::int32_t key = 0;
    Calibration calibration;        // master plane
    Calibration plane0Calibration;  // plane 0: the image whose outline bounds the window
    vector3<double> centre;         // master plane, chunk coordinates
    Matrix4x4 transform;            // master plane, camera to chunk
    Matrix4x4 storedTransform;      // the camera's own transform
};

// The camera's pair set-up inputs. Fails: null_camera for a null camera.
PairCamera pairCamera(const std::shared_ptr<Camera>& camera);

// Sets up the pair (A, B): fills every field of `pair` and returns true, or returns false when
// the pair cannot be matched: the centres coincide (squared distance below 1e-20), the
// viewing directions add up along the baseline, the parallax at the pair's triangulation angle
// is under 10 full-resolution pixels, no disparity interval can be estimated, or the window is
// empty. Reads `downscale` and `optimizeRange` of the settings.
[[nodiscard]] bool setupRectifiedPair(const DepthMapSettings& settings, const PairCamera& a,
                                      const PairCamera& b,
                                      const std::vector<vector3<float>>& points,
                                      const std::vector<vector3<float>>& markers,
                                      RectifiedPair& pair, PairScratch& scratch);

// The pair's robust triangulation angle in radians: acos of the cosine of rank floor(0.02 n)
// among the points' angles between the rays to the two centres (so the 98th percentile of the
// angle), lowered by every marker point's; 0 without points. Cosines are clamped to [-1, 1].
double triangulationAngle(PairScratch& scratch, const vector3<double>& centreA,
                          const vector3<double>& centreB, const std::vector<vector3<float>>& points,
                          const std::vector<vector3<float>>& markers);

// Disparity interval of the pair: the 2 % and 98 % ranks of the points' disparities (float),
// widened to every marker point's, then by a quarter of its width (at least 32) on both sides.
// Points whose disparity is not finite are left out. False when nothing is left or the interval
// is inverted.
[[nodiscard]] bool disparityInterval(PairScratch& scratch,
                                     const std::vector<vector3<float>>& points,
                                     const std::vector<vector3<float>>& markers,
                                     const Matrix4x4& poseA, const Matrix4x4& poseB,
                                     const RectifiedCamera& cameraA, const RectifiedCamera& cameraB,
                                     double& lo, double& hi);

// The search of a disparity interval: L and U are lo and hi truncated toward zero; count is
// U - L rounded up to a multiple of 32 and limited to [32, 2048]; start = U - count, so that a
// range too wide keeps its upper end.
void disparitySearch(double lo, double hi, std::int32_t& start, std::int32_t& count);

// The disparity search (start, count: a multiple of 32 in [32, 2048] ending at the interval's
// upper end) and each camera's window: the rectified columns both cameras see on common rows,
// within that range, cut to the box of the points (widened by a tenth) and to common rows.
// Prints "skipping pair: unable to estimate disparity range" and returns false when
// disparityInterval fails.
[[nodiscard]] bool estimatePairWindow(
    PairScratch& scratch, const PairCamera& a, const PairCamera& b, const Matrix4x4& poseA,
    const Matrix4x4& poseB, const RectifiedCamera& cameraA, const RectifiedCamera& cameraB,
    const std::vector<vector3<float>>& points, const std::vector<vector3<float>>& markers,
    PixelWindow& windowA, PixelWindow& windowB, std::int32_t& start, std::int32_t& count);

// The 40 border pixel centres of a width x height source image, clockwise from the top-left
// corner, 10 a side, unprojected through `source`, rotated by R (source camera to rectified
// frame) and projected into the rectified camera.
void imageOutline(const RectifiedCamera& rectified, const Calibration& source, const Matrix3x3& R,
                  std::vector<vector2<double>>& outline);

// Per rectified row, the columns the source image covers (spans.size() = rectified height):
// every column for spherical and cylindrical sources (types 4 to 7); otherwise from the image
// outline, whose descending edges bound rows on the right and ascending edges on the left, an
// edge crossing the seam of the full turn taken the short way round.
void rowSpans(PairScratch& scratch, const RectifiedCamera& rectified, const Calibration& source,
              const Matrix3x3& R, std::vector<RowSpan>& spans);

}  // namespace orb
