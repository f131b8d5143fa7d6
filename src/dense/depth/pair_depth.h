#pragma once

// Depth of one rectified camera pair: both photos warped into the pair's rectified geometry, the
// worker's stereo matcher's disparities turned in place into depths in camera A's rectified
// frame, and every depth whose point leaves either camera's image border or falls on a zero pixel
// of either camera's mask cleared. Also the small per-pixel geometry of depth images that the
// resampling shares: the world-to-camera matrix of a depth image and the direction of a pixel.
//
// Depth images follow dense/building/depth_image.h: 0 is no depth; z-depth for calibration types
// 0 to 3, range along the ray for 4 to 7. A depth image of a rectified camera (type 5) keeps the
// camera's four warp terms (a0, s, a1, a2) in its `extraCoefficients`.
//
// Threads: a call runs on its worker's thread, the per-pixel loops on the worker pool; nothing is
// locked (the matcher belongs to the worker).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dense/building/depth_image.h"
#include "dense/depth/depth_map_records.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Frame;
class ProgressCallback;

// A pair that sees beyond the region (RectifiedPair::beyondRegion) has its range from the tie
// points inside the region only, and a matcher held to that range must give a surface behind
// the region (or in front of it) a disparity inside: invented depth, which its neighbours,
// clipped the same way, confirm. Such a pair's matcher therefore searches every disparity a
// surface behind the region can have, down to that of points at infinity (less
// kInfinityMargin, so that the farthest surfaces' best cost is not on the search's edge), and
// kBeyondProbe past the near end, the count rounded up to a multiple of kSearchStep (what that
// adds goes to the near side); only the pair's own range is kept (StereoMatcherParams::keep_min,
// keep_num), so a pixel the optimiser matches beyond it, or on its edge, gets no depth. A search
// that would exceed kMaxBeyondSearch disparities falls back to the pair's range with a probe of
// kBeyondProbe disparities past each end judged by each pixel's own evidence (probe_num).
inline constexpr std::int32_t kBeyondProbe = 16;
inline constexpr std::int32_t kInfinityMargin = 4;
inline constexpr std::int32_t kSearchStep = 32;
inline constexpr std::int32_t kMaxBeyondSearch = 2048;

// Such a pair's windows are still cut to the region's tie points: near A's right edge the match
// of a surface behind the region lies past B's window, its costs there are the cap, and the
// optimiser gives the pixel a disparity inside the range, which the left-right check cannot
// refuse where B's photo shows the objects there too. The pair is therefore matched once more
// with both windows widened to the right (widenedPair, to farMatchWidth columns), without the
// left-right check: a pixel of A whose match there lies beyond the far end of the range, and
// whose own window costs say so too (rejectSurfacesBeyondRange), gets no depth. Either verdict
// alone refuses some of the objects' true depths. A widening to more than kMaxFarWidening times
// the pair's width is not made: it bounds the second matching's photos, images and time (the
// wall scene of the tests needs between two and three times the width).
inline constexpr std::int32_t kMaxFarWidening = 4;

// Semi-global paths of that second matching: the 8 straight ones (axes and diagonals). Its
// verdict needs the pixel's own window costs to agree too, so it gives the wall scene of the tests
// the same scores as the pair's 16 paths in a quarter to a third less time; 4 paths (the axes
// alone) are cheaper still but leave more invented depth on wider windows.
inline constexpr std::int32_t kFarMatchPaths = 8;

// What stays of such a surface in the pair's depth is mostly small patches matched inside the
// range by chance, among pixels that the widened matching puts beyond it: a connected patch of
// the depth (4-neighbours whose disparities differ by at most kFarIslandStep) of fewer than
// kFarIslandPixels pixels, at least half of whose outline the widened matching matches beyond the
// far end of the range, gets no depth either. The size spares the objects standing before such a
// surface, whose outline is mostly the surface's.
inline constexpr std::size_t kFarIslandPixels = 64;
inline constexpr float kFarIslandStep = 1;

// Fills `depth` with the depths of `pair` in the rectified geometry of its camera A (size, the
// calibration calibA with its warp terms, the transform poseA). With the settings'
// leftRightCheck the matcher keeps only disparities that B's own confirm. For a pair with
// beyondRegion, pixels matched beyond the pair's range get no depth (see kBeyondProbe and
// kMaxFarWidening). With `beyond`, it gets the pixels that the widened matching puts beyond the
// range, where the pixel's own window costs agree (those clearFarMatchesPastWindow clears, with
// or without a depth of the pair), as depths of that far match in the geometry of `depth`, 0
// elsewhere; it has no pixels when the pair was not matched widened. The other pairs of camera A
// do not see what hides that surface from B (camera_depth.h).
// photoA and photoB are the cameras' photos at the settings' downscale; unless both are 8-bit, each
// that is not float is converted to float RGB. Matcher progress p reaches `progress` as 10 + 0.9 p.
// Adds the matcher's samples and disparity seconds to the worker and prints one "timings:" line.
// Fails: null_camera when a camera of the pair is not in the frame; std::runtime_error
// "Wrong warp size" when calibA or calibB is not the pair's size (before any photo is read);
// null_image for a photo without pixels (before or after conversion); std::runtime_error
// "Can't calculate disparity" when the matcher fails; the matcher's, the warp's and the
// progress callback's exceptions. `depth` is then unspecified.
void computePairDepth(DepthWorkerContext& worker, const Frame& frame, const RectifiedPair& pair,
                      Image photoA, Image photoB, DepthImage& depth,
                      const ProgressCallback& progress, DepthImage* beyond = nullptr);

// The matcher's parameters for `pair` under the build's settings (searchBeyondRegion for a pair
// that sees beyond the region).
StereoMatcherParams pairMatcherParams(const DepthMapSettings& settings, const RectifiedPair& pair);

// The lowest disparity a point at infinity has in `pair` (sampled over the pair's window on a
// 9 x 9 grid, exact without warp terms): no surface in front of the cameras has a lower one.
// +infinity when no sample projects.
double infinityDisparity(const RectifiedPair& pair);

// Widens `params` (whose search is the pair's range) as the comment of kBeyondProbe says.
void searchBeyondRegion(const RectifiedPair& pair, StereoMatcherParams& params);

// The width whose columns of B take in the match at infinity of every pixel of A: the pair's
// width less floor(infinityDisparity), plus kInfinityMargin. The pair's own width when that is
// not wider, infinityDisparity is not finite, or it exceeds kMaxFarWidening times the width.
std::int32_t farMatchWidth(const RectifiedPair& pair);

// The widest the pair's photos are matched at with `params` (pairMatcherParams of the pair):
// farMatchWidth when the search reaches beyond the pair's range (params.keep_num > 0), which is
// when computePairDepth matches it widened too; else the pair's width.
std::int32_t matchedWidth(const RectifiedPair& pair, const StereoMatcherParams& params);

// `pair` with both windows widened to the right to `width` columns (at least the pair's): every
// pixel of the pair keeps its column, its ray and so its disparities.
RectifiedPair widenedPair(const RectifiedPair& pair, std::int32_t width);

// The disparities of the widened matching `wide` (`invalid` where it has no match) beyond the
// far end of the kept range [params.keep_min, params.keep_min + params.keep_num) where the window
// costs of the widened photos `left`, `right` (wide's size) agree (rejectSurfacesBeyondRange over
// params' search), over the first `width` columns of wide's rows (row-major, `width` a row);
// `invalid` elsewhere, and everywhere without a kept range.
// Fails: std::runtime_error "Wrong warp size" when `wide` is narrower than `width` or the photos
// are not of its size.
std::vector<float> farMatchesPastWindow(const StereoMatcherParams& params, const Image& left,
                                        const Image& right, const typed_image<float>& wide,
                                        float invalid, std::size_t width);

// Clears (to `invalid`) the values of `disparity` (the pair's width x height) that
// farMatchesPastWindow finds beyond the range (`wide` of the same rows, at least as wide).
// Nothing changes without a kept range. Returns the count cleared. Fails: std::runtime_error
// "Wrong warp size" when `wide` is narrower or of other rows than `disparity`, or the photos are
// not of its size.
std::size_t clearFarMatchesPastWindow(const StereoMatcherParams& params, const Image& left,
                                      const Image& right, const typed_image<float>& wide,
                                      float invalid, typed_image<float>& disparity);

// Clears (to `invalid`) the patches of `disparity` that kFarIslandPixels describes, `wide`,
// `invalid` and the kept range as for clearFarMatchesPastWindow (the outline is that of the
// patch's 4-neighbours outside it, each counted once). Returns the count cleared. Nothing changes
// without a kept range. Fails: std::runtime_error "Wrong warp size" as clearFarMatchesPastWindow.
std::size_t clearIslandsAmidFarMatches(const StereoMatcherParams& params,
                                       const typed_image<float>& wide, float invalid,
                                       typed_image<float>& disparity);

// Disparities held in `depth` (the pair's rectified geometry) into depths along A's optical axis,
// in place, for calibrations of types 0 to 3; gives `depth` calibA and poseA.
// Fails: std::runtime_error "Unsupported calibration type" for a type above 3.
void disparityToDepthPinhole(DepthImage& depth, const Matrix4x4& poseA, const Matrix4x4& poseB,
                             const RectifiedCamera& calibA, const RectifiedCamera& calibB);

// The same for any types, by the closest approach of the two rays: the distance along A's ray.
void disparityToDepthGeneral(DepthImage& depth, const Matrix4x4& poseA, const Matrix4x4& poseB,
                             const RectifiedCamera& calibA, const RectifiedCamera& calibB);

// Clears the depths whose points project (through the camera's master plane) outside its image
// less `border` pixels, to a non-finite position, or onto a zero pixel of `mask`. The mask is used
// only when it has pixels and the plane's size; an empty mask means no mask.
void clipDepthToCamera(DepthImage& depth, const Camera& camera,
                       const typed_image<unsigned char>& mask, std::int32_t border);

// World-to-camera matrix [R^T | -R^T c] of the depth image's transform (row-major 3x4), R its
// rotation part with unit columns, c its centre.
std::array<double, 12> depthImageExtrinsics(const DepthImage& depth);

// Viewing direction of `pixel`: z = 1 for types 0 to 3, unit length for 4 to 7 (type 5 through
// the warp terms `warp`), the zero vector for any other type.
vector3<double> pixelDirection(const Calibration& calibration, const std::array<double, 4>& warp,
                               const vector2<double>& pixel);

// pixelDirection along one row v: the row's own terms (for type 5 its angle, sine, cosine and
// warp offset) computed once, `at(u)` equal bit for bit to pixelDirection at (u, v).
// Borrows: the calibration, which must outlive it. Threads: const after construction, so one
// object may serve several threads.
class RowDirections {
  public:
    RowDirections(const Calibration& calibration, const std::array<double, 4>& warp, double v);
    vector3<double> at(double u) const;

  private:
    const Calibration& calibration_;
    RectifiedRow row_;
};

// The pinhole matrix [[f + b1, b2, width/2 + cx], [0, f, height/2 + cy], [0, 0, 1]].
Matrix3x3 pinholeMatrix(const Calibration& calibration);

}  // namespace orb
