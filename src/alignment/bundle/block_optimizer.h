#pragma once

// The bundle adjuster: a CameraBlock expressed as an SFM::Problem and minimised by bundle_adjust.
//
// Parameter blocks. Reduced: the block-to-reference similarity, GPS antenna offsets, sensor planes
// (calibration terms and plane rotation), stations (camera centres), camera orientations and
// markers. Eliminated: the tie points (finite points with 3 parameters, directions with 2), which
// stay in the camera block and are changed there in place.
//
// Rotations are 3x3 row-major. A rotation update with increments (a, b, c) radians is
// R <- R Rx(a) Ry(b) Rz(c); every rotating block caches its derivative matrices
// D_k = R [e_k]x, recomputed after each change. A finite point's parameter is
// y = X atan(|X|/1000) / (|X|/1000), so far points move in shrinking steps and a step past
// |y| = 500 pi carries a point through infinity to the other side. A direction d moves in its
// tangent plane: d <- normalise(d + u d0 + v d1). A station held on a sphere around an anchor
// (the gauge of a block without scale) keeps its radius and moves along two tangents.
//
// Residual kinds (evaluateResidual counts through them in this order): antenna priors (6),
// calibration priors (the plane's parameter count), camera location references (3), camera
// rotation references (3, degrees, yaw wrapped into [-180, 180]), marker references (3), marker
// projections (2, pixels times the marker projection weight) and scale bars (1). Pair residuals:
// one point projection (2) per observation of a tie point whose image takes part, weighted by
// tiepointWeight / key point size (tiepointWeight alone for size 0), with an optional Huber or
// Cauchy loss.
//
// Solver order of the reduced blocks: the similarity, antennas, planes (and orientations without a
// station), then each station followed by its cameras, then markers.
//
// Threads: the const Problem operations are safe to call concurrently while no update runs;
// solve, solveLimited, trialCost and applyUpdate belong to one caller (they run OpenMP loops).
// Borrows: the camera block, which must outlive the optimiser and must not be used by anyone else
// during a driver call.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/problem.h"
#include "camera/calibration.h"

namespace orb {

// The robust loss of the point projections. The numbers are those of parameter maps and files;
// robustKindFromNumber converts them where they are read.
enum class RobustKind : int {
    None = 0,    // plain least squares
    Huber = 1,   // quadratic below the scale, linear above
    Cauchy = 2,  // logarithmic
};

// The loss of a stored number: 1 Huber, 2 Cauchy, any other number none (plain least squares),
// as the residuals have always read it.
RobustKind robustKindFromNumber(std::int32_t number);

// Options of one bundle adjustment.
struct BundleOptions {
    int verbosity = 1;        // solver log: 0 silent, 1 compact, 2 detailed, 3 timings
    double tolerance = 1e-6;  // step-size threshold of the stopping test
    int maxIterations = 10;   // 0 evaluates without changing anything
    RobustKind robustKind = RobustKind::None;  // loss of point projections
    double robustScale = 1.0;                  // threshold of that loss, weighted residual units
    double tiepointWeight = 1.0;   // point projection weight before division by the key point size
    bool adaptiveFitting = false;  // calibration priors and significance test of extra terms
    bool calibrationCovariance = false;  // store each plane's calibration covariance
};

namespace SFM {

struct SparseLMSolver;

// Three cached derivative matrices D_1..D_3 of a rotation, 9 row-major values each.
struct RotationDerivatives {
    double d[3][9] = {};
};

// Block-to-reference similarity X_ref = s G X + t. Parameters, in order: 3 rotation increments
// (unless rotationFixed), the scale (unless scaleFixed), 3 translation values (unless
// translationFixed).
struct SimilarityBlock {
    bool rotationFixed = false;
    bool translationFixed = false;
    bool scaleFixed = false;
    RotationDerivatives rotationDerivatives;
    double rotation[9] = {};
    double translation[3] = {};
    double scale = 0;
};

// GPS antenna lever arm and boresight. Parameters: location x, y, z, then 3 rotation increments;
// none when fixed.
struct AntennaBlock {
    bool fixed = false;
    RotationDerivatives rotationDerivatives;
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double location[3] = {};
};

// One sensor plane. Parameters: the calibration terms whose bits (0 .. 26) are set in fitFlags, in
// bit order, then 3 plane rotation increments unless planeRotationFixed.
struct PlaneBlock {
    Calibration calibration;
    bool planeRotationFixed = true;
    RotationDerivatives rotationDerivatives;
    double planeRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::int32_t fitFlags = 0;
};

// One camera centre. Parameters: 0 when fixed, 2 when on the sphere, else 3.
struct StationBlock {
    bool fixed = false;
    bool onSphere = false;
    double anchor[3] = {};
    double radius = 0;
    double tangentU[3] = {};
    double tangentV[3] = {};
    double centre[3] = {};
};

// One camera's rotation (world to camera). Parameters: 3 increments, none when fixed.
struct OrientationBlock {
    std::int32_t antenna = -1;  // antenna block, -1 none
    std::int32_t station = -1;  // station block, -1 none
    bool fixed = false;
    RotationDerivatives rotationDerivatives;
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// One marker. Parameters: 0 when fixed, 2 for a direction (infinite), else 3.
struct MarkerBlock {
    double position[3] = {};
    double projectionWeight = 0;
    bool fixed = false;
    bool infinite = false;
};

// Residual records, filled by the drivers (or directly by a caller before the solve).
struct AntennaPrior {
    std::int32_t antenna = 0;  // antenna block
    double referenceLocation[3] = {};
    double referenceRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double locationWeight[3] = {};
    double rotationWeight[3] = {};
};
struct CalibrationPrior {
    std::int32_t plane = 0;  // plane block
    Calibration reference;   // values the terms are drawn towards
    Calibration weight;      // one weight (1 / sigma) per term f .. s2, in the term's own slot
};
struct LocationReference {
    std::int32_t camera = 0;  // orientation block
    double referenceLocation[3] = {};
    double locationWeight[9] = {};
};
struct RotationReference {
    std::int32_t camera = 0;           // orientation block
    double referenceRotation[3] = {};  // yaw, pitch, roll, degrees
    double rotationWeight[3] = {};
    double localRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
struct MarkerReference {
    std::int32_t marker = 0;  // marker block
    double referenceLocation[3] = {};
    double locationWeight[9] = {};
};
struct MarkerProjection {
    std::int32_t image = 0;   // camera-block image
    std::int32_t marker = 0;  // marker block
    float x = 0, y = 0;       // measured pixel
};
// A scale bar between two ends, each a marker block (flag 0) or a station block (flag 1); every
// combination of end kinds is evaluated.
struct ScaleBar {
    std::int32_t point0 = 0, point1 = 0;
    std::uint32_t point0IsCamera = 0, point1IsCamera = 0;
    double distance = 0;
    double weight = 0;
};

// The bundle adjuster over one camera block; see the top of this header.
class BlockOptimizer final : public Problem {
  public:
    // Borrows: block (must outlive the optimiser).
    explicit BlockOptimizer(CameraBlock& block);
    ~BlockOptimizer() override;

    // Full bundle adjustment (antennas, planes, stations, cameras, markers, tie points; the
    // similarity stays fixed). Without complete reference data (translation, rotation and scale of
    // the block all known) no camera or marker reference is used and, when no camera is fixed, the
    // gauge is fixed here (first station and its first camera; without known scale the last station
    // keeps its distance from the first). Calibration terms the sensor's projection does not use
    // (fittableCalibrationTerms) are held at their stored values and get no covariance, whatever
    // the fit flags say. Writes the results back into the block on success; tie points change in
    // place during the solve. progress may be null.
    // Fails: false when no camera is aligned or the solver fails (nothing written back then; tie
    // points keep accepted steps). Passes on the solver's exceptions.
    [[nodiscard]] bool solve(const BundleOptions& options, Progress* progress);
    // Fits the block's similarity to its references with cameras, stations, calibrations and tie
    // points held; antennas, free plane rotations and markers move with it. Writes back the
    // similarity parts the block has, the antennas and the markers.
    // Fails: as solve.
    [[nodiscard]] bool solveLimited(const BundleOptions& options, Progress* progress);

    // SFM::Problem.
    std::size_t reducedBlockCount() const override;
    std::size_t eliminatedBlockCount() const override;
    std::size_t blockSize(std::size_t block) const override;
    std::size_t residualSize(std::size_t residual) const override;
    std::size_t pairResidualSize(std::size_t eliminated, std::size_t residual) const override;
    std::size_t residualList(std::vector<std::size_t>& out) const override;
    void residualsOfBlock(std::size_t eliminated, std::vector<std::size_t>& out) const override;
    void blocksOfResidual(std::size_t residual, std::vector<std::size_t>& out) const override;
    void blocksOfPairResidual(std::size_t eliminated, std::size_t residual,
                              std::vector<std::size_t>& out) const override;
    void evaluateResidual(std::size_t residual, double* cost, double* values,
                          double* jacobian) const override;
    void evaluateResidualPair(std::size_t eliminated, std::size_t residual, double* cost,
                              double* values, double* jacobian) const override;
    double trialCost(const double* step) const override;
    void applyUpdate(const double* step) override;

    // Rebuilds blockOrder and blockPosition from the blocks (drivers call it; callers that fill
    // the stores themselves call it before solving).
    void buildBlockOrder();
    // Parameter count of the block with this code (0 similarity, then antennas, planes, stations,
    // orientations, markers).
    std::size_t codeSize(std::size_t code) const;

    BundleOptions options;
    SimilarityBlock similarity;
    std::vector<AntennaBlock> antennaBlocks;
    std::vector<PlaneBlock> planeBlocks;
    std::vector<StationBlock> stationBlocks;
    std::vector<OrientationBlock> orientationBlocks;
    std::vector<std::pair<std::int32_t, std::int32_t>> imageLinks;  // (orientation, plane)
    std::vector<std::uint32_t> finitePoints;
    std::vector<std::uint32_t> directionPoints;
    std::vector<MarkerBlock> markerBlocks;
    std::vector<AntennaPrior> antennaPriors;
    std::vector<CalibrationPrior> calibrationPriors;
    std::vector<LocationReference> locationReferences;
    std::vector<RotationReference> rotationReferences;
    std::vector<MarkerReference> markerReferences;
    std::vector<MarkerProjection> markerProjections;
    std::vector<ScaleBar> scaleBars;
    std::vector<std::int32_t> antennaIndex;
    std::vector<std::int32_t> planeIndex;
    std::vector<std::int32_t> stationIndex;
    std::vector<std::int32_t> cameraIndex;
    std::vector<std::int32_t> imageIndex;
    std::vector<std::int32_t> markerIndex;
    std::vector<std::size_t> blockOrder;     // codes of reduced blocks with parameters
    std::vector<std::size_t> blockPosition;  // per code: its place in blockOrder
    CameraBlock* block = nullptr;

    // Error per observation of the last solve (the solver's sigma0).
    double sigma0 = 0;
    // Whether the last solve converged (SparseLMSolver::converged).
    bool converged = false;

  private:
    // Fills every store from the block for solve (limited false) or solveLimited; false when no
    // camera is aligned. The steps below run in this order.
    bool fill(const BundleOptions& options, bool limited);
    void fillSimilarity(bool limited);
    [[nodiscard]] bool fillIndexMaps();  // clears the stores; false when no camera is aligned
    void fillOrientations(bool useReferences);
    void fillAntennas();
    void fillPlanes(const BundleOptions& options, bool limited);
    void fillStations();
    void fillTiePoints();
    void fillMarkers(bool useReferences);
    void fillScaleBars();
    void fixGauge();  // for a block without references or fixed cameras
    // Write-back steps of solve.
    void writeBackSensors(const std::vector<Calibration>& before);
    std::vector<std::vector<double>> planeCovariances(const std::vector<std::size_t>& planes);
    std::int32_t determinedAdditions(std::size_t plane, std::int32_t added,
                                     const Calibration& before,
                                     const std::vector<double>& covariance) const;
    void storeCalibrationCovariances(SparseLMSolver& solver);

    // Step offset of each place of blockOrder, and the reduced parameter count.
    std::vector<std::size_t> stepOffset_;
    std::size_t reducedParameters_ = 0;
};

// Calibration terms (bit n for CalibrationParameter n) whose derivatives the projection of this
// calibration supplies, so that a plane block can estimate them: f, cx, cy, b1 and b2 for the
// pinhole types (ideal, frame, fisheyes); for frame and fisheye types also k1 .. s2 when
// hasDistortion is set (p3 and p4, which scale the decentering, only while p1 or p2 is not 0)
// and a1 .. a12 when hasResidualCorrection is set; nothing for the
// panoramic types (spherical, cylindrical and their transverse forms) and unknown types. A term
// outside the mask would have a zero jacobian column and leave the normal equations singular, so
// the drivers hold it at its stored value whatever the fit flags ask.
std::int32_t fittableCalibrationTerms(const Calibration& calibration);

// The thirteen calibration terms f .. p4 that carry a calibration prior.
constexpr int kCalibrationPriorTerms = 13;

// scale[t] for each term t of f .. p4 (kCalibrationPriorTerms entries): the change of the term
// that moves a point at the image corner by about one pixel, from the image size, f and b1 (f
// and b1, b2 in 1/d with d the normalised half diagonal (W/2 / (f + b1), H/2 / f); cx, cy 1;
// k1 .. k4 1/(f d^3) .. 1/(f d^9); p1, p2 1/(f d^2); p3, p4 1e-10). The calibration prior of
// adaptive fitting and the growth's test of a determined calibration use it.
void calibrationTermScales(const Calibration& calibration, double* scale);

// Adaptive fitting (BundleOptions::adaptiveFitting) estimates, beside the terms a sensor asks for,
// f, cx, cy, b1, b2, k1 .. k4, p1 and p2 under a tight prior, and after a solve that converged
// adds to the sensor's fit flags those the block determines, in groups tried in the lens model's
// order (f; cx and cy; the lowest radial term not yet asked for; p1 and p2; b1; b2), each on top
// of those added before it. What the adjustment predicts for a term freed of its prior is
// determined when its standard deviation moves a point at the image corner by at most
// kAddedTermCornerSigma of the error per observation, and significant when its change from its
// value before the adjustment exceeds kAddedTermSigmas of those standard deviations and moves the
// corner by more than kAddedTermCornerShare of the error per observation. A group is added when
// one of its terms is both and each is one or the other; every term not added returns to its
// value before the solve. A solve that stopped at its iteration limit adds nothing.
constexpr double kAddedTermCornerSigma = 1;
constexpr double kAddedTermSigmas = 3;
constexpr double kAddedTermCornerShare = 0.25;

// Those tests of one term: `shift` its change from before the adjustment and `sigma` that
// change's standard deviation, both as predicted for the term freed, in the term's own units;
// `scale` its calibrationTermScales entry and sigma0 the error per observation. False for NaN
// arguments.
bool addedTermDetermined(double sigma, double scale, double sigma0);
bool addedTermSignificant(double shift, double sigma, double scale, double sigma0);

// What an adjustment predicts, to first order from its solution, for a plane's parameters once
// the calibration priors of those marked in `freed` are dropped. `information` is the inverse of
// the plane's covariance block (n x n, row-major, the priors included), `held` each parameter's
// prior information in the same units and `moved` each parameter's change from the prior's
// reference. Gives each parameter's change from that reference once freed (`shift`) and its
// standard deviation then (`sigma`); for a linear problem both are those of the adjustment solved
// without the priors. Fails: false when the information without those priors is not positive
// definite (the block does not determine the freed terms); `shift` and `sigma` are then
// unspecified.
[[nodiscard]] bool predictFreedTerms(const std::vector<double>& information,
                                     const std::vector<double>& held,
                                     const std::vector<double>& moved,
                                     const std::vector<bool>& freed, std::vector<double>& shift,
                                     std::vector<double>& sigma);

// Block operations shared by the residuals and their tests.

// D_k = R [e_k]x for k = 1, 2, 3.
void computeRotationDerivatives(const double* R, RotationDerivatives& out);
// R <- R Rx(a) Ry(b) Rz(c).
void applyRotationIncrement(double* R, double a, double b, double c);
// Finite point parameterisation: y = X atan(|X|/1000)/(|X|/1000) and back; ratio 1 at 0.
void pointToParameter(const double* X, double* y);
void parameterToPoint(const double* y, double* X);
// dX/dy at X as three column vectors: columns[k] = dX/dy_k.
void pointDerivatives(const double* X, double columns[3][3]);
// Tangent basis (u, v) of a direction d (normalised first; below 1e-20 gives zero vectors).
void directionTangents(const double* d, double* u, double* v);
// d <- normalise(d + u d0 + v d1).
void applyDirectionStep(double* d, double d0, double d1);
// Puts a station on the sphere around anchor through its present centre.
void placeOnSphere(StationBlock& station, const double* anchor);
// Yaw, pitch, roll (degrees) of a rotation matrix, yaw in [0, 360).
void rotationAngles(const double* M, double* ypr);
// Derivatives of (yaw, pitch, roll), degrees per radian, along dM.
void rotationAngleDerivatives(const double* M, const double* dM, double* out);

}  // namespace SFM
}  // namespace orb
