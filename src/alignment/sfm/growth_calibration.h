#pragma once

// Self-calibration while an incremental alignment grows (see GrowthCalibrationOptions in
// alignment_params.h for why): how well the block as it stands determines each sensor plane's
// calibration, whether a calibration is one no lens has, holding chosen planes for the length
// of an adjustment, and the refinement that undoes an adjustment leaving a calibration
// implausible and runs it again with that plane held.
//
// Conventions: planes are indices into block.sensors; a "held" vector has one byte per plane,
// non-zero = held. Holding a plane sets its calibrationFixed for the adjustment and restores the
// flag afterwards, so the fit flags the caller set (and those adaptive fitting settles) stay as
// they are.
//
// A calibration judged while held at a value far from the block's has its sigma overstated by
// the residuals the hold causes (a ring of 46 views started 67 % long stays above the threshold
// to the end of growth), and the final refinement alone, its points filtered meanwhile, leaves it
// between its start and the block's value (1.5 % long there, the block bent by 4 degrees). So a
// held calibration whose sigma is near the threshold is tried released during growth, and one
// held to the end of growth once more after it, each in a refinement of its own that frees it.
//
// Output: one line per refused calibration, whatever settings.verbose says: "sensor K plane P:
// implausible calibration f F, cx CX, cy CY, k1 K1; adjustment undone, calibration held".
//
// Threads: the calling thread; the block must not be used by another thread meanwhile.
// Fails: nothing of its own; the exceptions of the adjuster and of a progress sink (`aborted`)
// pass through, and a hold is released on the way out.

#include <cstdint>
#include <functional>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "camera/calibration.h"

namespace orb {

// Per plane, the largest standard deviation among the terms f .. p4 that plane estimates, in
// pixels at the image corner (the sigma over the term's calibrationTermScales), from the
// covariance of an adjustment evaluated at the block as it stands (no iteration). The terms are
// the plane's fitFlags, with f added under adaptive fitting (which frees f once it moves). 0 for a
// plane with nothing to estimate (calibrationFixed, or no term asked); infinity for one the
// block cannot determine (the system is singular, or the plane has no aligned image). The
// block is left as it was, its stored covariances included.
std::vector<double> calibrationCornerSigmas(CameraBlock& block, bool adaptiveFitting);

// True for a calibration no lens has: a term that is not finite, f outside [minFocalRatio,
// maxFocalRatio] times the larger image side, the principal point (an offset from the image
// centre) outside the image, or a term k1 .. k4, p1 .. p4 beyond maxDistortion in magnitude.
bool implausibleCalibration(const Calibration& calibration,
                            const GrowthCalibrationOptions& options);

// Holds the planes marked in `held` (calibrationFixed set) for its lifetime; restores each
// plane's own flag when destroyed, also when an exception leaves the scope.
// Borrows: the block, which must outlive the hold and keep its sensors meanwhile.
class CalibrationHold {
  public:
    CalibrationHold(CameraBlock& block, const std::vector<std::uint8_t>& held);
    ~CalibrationHold();
    CalibrationHold(const CalibrationHold&) = delete;
    CalibrationHold& operator=(const CalibrationHold&) = delete;

  private:
    CameraBlock& block_;
    std::vector<std::uint8_t> own_;  // each plane's calibrationFixed before the hold
};

// Runs `refine` over the block with the planes of `held` held. When it leaves the calibration of
// a plane that was free implausible, the block is put back as it was before, that plane is held
// as well (and its line printed), and `refine` runs again; so it runs at most once more than
// there are free planes. Returns the planes held in the end (`held` plus the refused ones). The
// block is copied before each run that has a free plane.
std::vector<std::uint8_t> refineRefusingImplausible(CameraBlock& block,
                                                    std::vector<std::uint8_t> held,
                                                    const GrowthCalibrationOptions& options,
                                                    const std::function<void()>& refine);

// A refinement during growth: `refine` with the planes not yet `determined` held, calibrations
// left implausible refused (refineRefusingImplausible); then each plane still held is evaluated
// (calibrationCornerSigmas) and counts as determined from now on when its sigma is at most
// settings.growthCalibration.determinedCornerPixels. The planes whose sigma is above that but
// within kReleaseTrialShare of it are then tried released: `refine` runs again with them free
// (the other undetermined planes held), and the result stands, the planes determined from then
// on, as releaseHeldCalibrations lets a release stand; else the block is put back. A refused
// plane counts as undetermined again. `determined` (one byte per plane) grows with zeros to the
// block's plane count.
void refineGrowing(CameraBlock& block, const AlignmentSettings& settings,
                   std::vector<std::uint8_t>& determined, const std::function<void()>& refine);

// The share of the RMS reprojection error (pointVariance) below which releasing a held
// calibration must bring it for the release to stand.
constexpr double kReleasedErrorShare = 0.9;
// A held plane whose sigma (calibrationCornerSigmas) is above the determined threshold but within
// this multiple of it is tried released during growth (see refineGrowing).
constexpr double kReleaseTrialShare = 3;

// After growth: the planes growth still holds (not `determined`, not calibrationFixed) are
// released in `refine`, run with every plane free and implausible results refused as
// refineRefusingImplausible refuses them. When that brings the RMS reprojection error
// (pointVariance) to at most kReleasedErrorShare of what it was and each released plane is then
// determined (calibrationCornerSigmas within settings.growthCalibration.determinedCornerPixels),
// the block stays as `refine` left it and `determined` marks those planes; otherwise the block is
// put back as it was. Nothing runs when no plane is held, when a held plane is one the block
// cannot determine at all as it stands (an infinite calibrationCornerSigmas: planar ground seen
// from one line of flight), or when the threshold holds every calibration to the final refinement
// (0) or none (infinity). Returns whether the block was changed.
bool releaseHeldCalibrations(CameraBlock& block, const AlignmentSettings& settings,
                             std::vector<std::uint8_t>& determined,
                             const std::function<void()>& refine);

}  // namespace orb
