#pragma once

// Reconstruction of a stereo photo pair taken by a two-lens camera that records its stereo base and
// convergence angle: the two photos are a rigid rig with photo 1 at the origin and photo 2 on the x
// axis at distance 1 (scaled to the base length at the end). Only the roll about the optical axes,
// a symmetric difference of the focal lengths and of the vertical principal points, and
// (optionally) a shared radial distortion k1, k2 are fitted, together with the tie points the two
// photos share. `alignImagePair` runs the whole sequence; the steps are public so that each can be
// checked on its own.
//
// Conventions. Pixels are measured from the top-left image corner (the model's principal points
// are absolute, not offsets from the centre). Rotations are world-to-camera, row-major 3 x 3,
// angles in radians:
//   R1 = Rz(angle 2), R2 = Rz(angle 2)^T Ry(angle 1),
//   Rz(t) = [[cos t, -sin t, 0], [sin t, cos t, 0], [0, 0, 1]],
//   Ry(t) = [[cos t, 0, sin t], [0, 1, 0], [-sin t, 0, cos t]].
// A homogeneous point X = (x, y, z, w) is seen by photo 1 as q1 = (x, y, z) and by photo 2 as
// q2 = (x - w, y, z) (its centre is (1, 0, 0)); for photo k:
//   a = (Rk qk)0 / (Rk qk)2, b = (Rk qk)1 / (Rk qk)2, rho = a^2 + b^2,
//   d = 1 + k1 rho + k2 rho^2, pixel = (fk a d + cxk, fk b d + cyk).
//
// Output: diagnostic lines in the log (logOut()), numbers in the stream's default format.
// Threads: everything runs on the calling thread except the callbacks of adjustPairModel and the
// loops of addPairPoints and removeFarPairMatches, which run OpenMP loops over the matches for
// large pairs, each iteration writing only its own match (results do not depend on the team).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Camera;
class CameraBase;
class MetaData;
class PointCloud;

// Pixel threshold of the inlier selection, the re-admission of matches and the far-match filter.
constexpr double kPairPixelThreshold = 2.0;
// The two stereo cameras whose starting calibration comes from their EXIF values.
constexpr const char* kFinePixReal3DW1 = "FinePix REAL 3D W1";
constexpr const char* kFinePixReal3DW3 = "FinePix REAL 3D W3";
// Line printed (and reason for failing) when the stereo base is missing, zero, negative or not a
// number: without it photo 2 and every point would collapse onto the origin.
constexpr const char* kMissingBaselineMessage = "Can't align cameras: stereo base length missing";

// The state of one two-photo reconstruction: inputs set by the caller, the matches of the two
// photos, and the results. The constructor leaves maps and vectors empty and scalars zero.
// Threads: used by one thread at a time.
struct PairReconstruction {
    // Camera-to-world matrix [R^T | C] over (0, 0, 0, 1) found for each photo, by camera key.
    std::map<EntityKey, Matrix4x4> cameraTransforms;
    // Calibration found for each photo's sensor, by sensor key.
    std::map<EntityKey, Calibration> sensorCalibrations;
    // Stereo base length ("MPF/BaselineLength"), world units; 0 when the caller found none.
    float baseline = 0;
    // Angle between the optical axes, radians (the caller converts "MPF/ConvergenceAngle").
    float convergenceAngle = 0;
    // Fit k1 and k2 as well.
    bool radialDistortion = false;
    // Per match (all of length matchCount): the pixel in photo 1 and in photo 2, the homogeneous
    // point, the chunk track id, and 1 when the match is an inlier with a reconstructed point.
    std::vector<vector2<double>> points1;
    std::vector<vector2<double>> points2;
    std::vector<vector4<double>> pairPoints;
    std::vector<std::uint32_t> trackIds;
    std::vector<unsigned char> valid;
    std::uint64_t matchCount = 0;
};

// The working model of one reconstruction (see the header comment for the projection).
struct PairModel {
    // Radians: angle 0 (used by no rotation; free only when its flag is set), angle 1 (the
    // convergence: rotation of photo 2 about y), angle 2 (roll about the optical axes).
    std::array<double, 3> angles{};
    std::array<double, 2> focal{};           // pixels, photo 1 and photo 2
    std::array<double, 4> principalPoint{};  // cx1, cy1, cx2, cy2, pixels from the corner
    double k1 = 0;                           // radial distortion shared by both photos
    double k2 = 0;
    std::array<std::int32_t, 3> freeAngle{};  // which angles adjustPairModel adjusts
    std::int32_t distortionTerms = 0;         // 0 to 2: how many of k1, k2 are adjusted
};

// R1 and R2 of the model's angles; when dR1 / dR2 are given, their derivatives by angle 0, 1 and 2
// (those by angle 0 are zero).
void pairRotations(const std::array<double, 3>& angles, Matrix3x3& R1, Matrix3x3& R2,
                   std::array<Matrix3x3, 3>* dR1 = nullptr,
                   std::array<Matrix3x3, 3>* dR2 = nullptr);

// Model pixel of the homogeneous point (4 doubles) in photo k (0 or 1), distortion applied.
vector2<double> projectPairPoint(const PairModel& model, const double* point, int photo);

// Number of parameters adjustPairModel adjusts: the free angles, df, dcy, then
// min(max(distortionTerms, 0), 2) distortion terms.
int pairParameterCount(const PairModel& model);

// The model after the adjusted parameters `parameters` (pairParameterCount values, in the order of
// adjustPairModel: free angles in angle order, df added to focal 1 and subtracted from focal 2, dcy
// added to cy1 and subtracted from cy2, k1, k2) are applied to `model`.
PairModel applyPairParameters(const PairModel& model, const double* parameters);

// The model pixels (x1, y1, x2, y2) of a homogeneous point in both photos into `pixels`, and into
// `jacobian` (optional) their derivatives as rows of four values: one row per adjusted parameter
// (the free angles, df, dcy, k1, k2 as in applyPairParameters, taken at the model as it is), then
// one per point coordinate x, y, z, w; (pairParameterCount + 4) x 4 values.
void pairProjectionJacobian(const PairModel& model, const double* point, double* pixels,
                            double* jacobian);

// Step 1. Collects the matches of the two cameras: every track id below the cloud's track count
// with a projection (plane 0) in both photos, pixels widened to doubles, in track order. Clears the
// match vectors first; pairPoints and valid get matchCount zero entries.
// Fails: false when `cameras` does not hold exactly two (non-null) cameras, the cloud is null or
// its frame is gone, a camera is not in that frame, the cloud has no tracks, or a camera has no
// projections in it. Fails also: disk_io_error when the projections cannot be read.
[[nodiscard]] bool collectPairMatches(PairReconstruction& state,
                                      const std::vector<std::shared_ptr<CameraBase>>& cameras,
                                      const std::shared_ptr<PointCloud>& cloud);

// Step 2. The starting calibration of a frame camera's photo into `out` (reset first to an empty
// frame-type calibration): the sensor's user calibration when it has one; for the two FinePix REAL
// 3D models (the plane-0 photo's "Exif/Model") a calibration from its EXIF values and layer (see
// pairStereoCalibration); else the sensor's initial calibration. Fails: false when the camera, its
// chunk camera or its sensor is missing.
[[nodiscard]] bool pairInitialCalibration(const std::shared_ptr<Camera>& camera, Calibration& out);

// The starting calibration of a FinePix REAL 3D W1 or W3 photo: type frame, width x height, cy = 0,
// no distortion, f and cx from "Exif/FocalLength", "Exif/FocalPlaneXResolution",
// "Exif/FocalPlaneYResolution" (per inch when "Exif/FocalPlaneResolutionUnit" is 2, per centimetre
// when 3, read in single precision; rationals allowed), "MPF/ConvergenceAngle" (degrees) and the
// photo's layer (0 for the first view). Fails: false, `out` untouched, for any other model.
[[nodiscard]] bool pairStereoCalibration(const std::string& model, const MetaData& meta, int layer,
                                         std::uint64_t width, std::uint64_t height,
                                         Calibration& out);

// Step 3. Fundamental-matrix RANSAC over all matches (confidence 0.99), then up to 5 rounds of
// refinement and re-classification stopping when no flag changes; `valid` receives the flags.
// Returns the number of inliers (0 when RANSAC finds no model, with every flag cleared).
std::uint64_t selectPairInliers(PairReconstruction& state, double threshold);

// Step 5. Triangulates every valid match from its observed pixels with the model's undistorted
// camera matrices K1 [R1 | 0] and K2 [R2 | -R2 (1, 0, 0)].
void triangulatePairPoints(PairReconstruction& state, const PairModel& model);

// Step 6. Sparse Levenberg-Marquardt of the model's adjusted parameters and of the points of the
// valid matches (each scaled to unit length; its largest coordinate held), residuals the model
// pixels in both photos; tolerance 1e-6, at most 100 iterations, `verbosity` for the solver. Fails:
// false, model and points unchanged, when there is no valid match or the solver reports an error.
[[nodiscard]] bool adjustPairModel(PairReconstruction& state, PairModel& model, int verbosity);

// Re-admits matches that are not valid: pixels undistorted with the model (5 fixed-point
// iterations), triangulated and reprojected with the undistorted camera matrices; valid with that
// point when half the sum of the squared reprojection errors is below threshold^2. Returns the
// number re-admitted; with `print`, prints it and " new points added".
std::uint64_t addPairPoints(PairReconstruction& state, const PairModel& model, bool print,
                            double threshold);

// Invalidates valid matches whose model projection misses the observed pixel by more than threshold
// in photo 1 or photo 2. Returns the number invalidated; with `print`, prints it and " far matches
// removed".
std::uint64_t removeFarPairMatches(PairReconstruction& state, const PairModel& model, bool print,
                                   double threshold);

// Invalidates valid matches whose point (x/w, y/w, z/w) does not lie in front of both photos
// (depth, the third row of Rk applied to the point seen from photo k, not positive; a point without
// a finite depth counts as not in front). Returns the number invalidated; with `print`, prints it
// and " nonvisible points removed".
std::uint64_t removeNonvisiblePairPoints(PairReconstruction& state, const PairModel& model,
                                         bool print);

// Step 10. Stores [R^T | C] over (0, 0, 0, 1) under the camera's key and, when it has a sensor,
// under the sensor's key a frame calibration of size 0 x 0: f = K(1,1), cx = K(0,2) - W/2, cy =
// K(1,2) - H/2 (W x H the sensor's plane-0 size), b1 = K(0,0) - K(1,1), b2 = K(0,1), the given k1
// and k2, every other term zero. Existing entries are overwritten.
void storePairCamera(PairReconstruction& state, const CameraBase& camera, const Matrix3x3& K,
                     const Matrix3x3& R, const vector3<double>& C, double k1, double k2);

// Reconstructs the stereo pair: matches, starting calibrations, inliers, model, triangulation,
// adjustment, the stages of re-admission, filtering and adjustment (k1, then k2 only with
// radialDistortion), the cameras (photo 2 at (baseline, 0, 0)) and calibrations into the maps, and
// the points of the valid matches, scaled by the baseline, as the cloud's new points. The caller
// sets baseline, convergenceAngle and radialDistortion first. Prints the steps.
// Fails: false, with nothing written to the cloud or the maps (the match vectors may be partly
// filled), when the baseline is not a positive finite number (prints kMissingBaselineMessage), when
// step 1 or 2 fails, or when no valid match is left. Errors of the services it calls (disk_io_error
// reading the cloud) pass through.
// Rule for callers (the align cameras task's stereo path): a base of 0 is not "scale unknown", it
// fails here. A pair whose photos record no base ("MPF/BaselineLength" missing, zero or not a
// number) is therefore a failed alignment ("Can't align cameras", with kMissingBaselineMessage in
// the log), never a result at some default scale. The task tests the base it will pass before it
// changes the chunk (it discards the old alignment first), so such a pair fails with the chunk as
// it was.
[[nodiscard]] bool alignImagePair(PairReconstruction& state,
                                  const std::vector<std::shared_ptr<CameraBase>>& cameras,
                                  const std::shared_ptr<PointCloud>& cloud);

}  // namespace orb
