/*
 * Refines a block while deciding, plane by plane, whether its calibration may move or must stay
 * held. refineGrowing and releaseHeldCalibrations choose the planes to free, and both run the
 * caller's refinement through refineRefusingImplausible, which holds planes by way of
 * CalibrationHold and rolls the block back when a calibration comes out implausible.
 * calibrationCornerSigmas supplies the measure that is compared with the threshold, and
 * releaseAndJudge uses it to accept or undo a trial release. The caller keeps the `determined`
 * vector between calls; it carries the decisions from one refinement to the next.
 */
#include "alignment/sfm/growth_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/sfm/block_refinement.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Serves both as a sigma no finite threshold accepts and as the threshold value that turns holding
// off.
constexpr double kUndetermined = std::numeric_limits<double>::infinity();

// The radial and decentering terms the plausibility bound applies to.
bool beyondDistortionBound(const Calibration& c, double bound) {
    for (const double v : {c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.p3, c.p4}) {
        // Negated so that a NaN term, for which every comparison is false, counts as beyond the
        // bound.
        if (!(std::abs(v) <= bound)) {
            return true;
        }
    }
    return false;
}

// `held` must have an entry for each sensor; refineRefusingImplausible resizes it before calling.
bool anyFree(const CameraBlock& block, const std::vector<std::uint8_t>& held) {
    for (std::size_t s = 0; s < block.sensors.size(); ++s) {
        if (held[s] == 0 && !block.sensors[s].calibrationFixed) {
            return true;
        }
    }
    return false;
}

// Must run before the block is put back, or it would print the earlier calibration instead of the
// refused one.
void printRefused(const BlockSensor& sensor) {
    const Calibration& c = sensor.calibration;
    logOut() << "sensor " << sensor.key << " plane " << sensor.plane
             << ": implausible calibration f " << c.f << ", cx " << c.cx << ", cy " << c.cy
             << ", k1 " << c.k1 << "; adjustment undone, calibration held" << std::endl;
}

}  // namespace

std::vector<double> calibrationCornerSigmas(CameraBlock& block, bool adaptiveFitting) {
    // The sensors are copied because the fit flags and covariances are overwritten below; the copy
    // goes back before returning.
    const std::vector<BlockSensor> saved = block.sensors;
    for (BlockSensor& sensor : block.sensors) {
        if (adaptiveFitting) {
            sensor.fitFlags |= 1 << kParamF;
        }
        // A failed evaluation stores nothing: what is left empty then reads as undetermined.
        sensor.covarianceParams.clear();
        sensor.covariance.clear();
    }
    adjust(block);
    std::vector<double> out(block.sensors.size(), 0.0);
    for (std::size_t s = 0; s < block.sensors.size(); ++s) {
        const BlockSensor& sensor = block.sensors[s];
        // A term's index is also its bit in fitFlags, so the last mask keeps the low
        // kCalibrationPriorTerms bits, the terms that have a scale; for three terms it would be
        // binary 111.
        const std::int32_t asked = sensor.fitFlags &
                                   SFM::fittableCalibrationTerms(sensor.calibration) &
                                   ((1 << SFM::kCalibrationPriorTerms) - 1);
        if (sensor.calibrationFixed || asked == 0) {
            continue;
        }
        const std::size_t n = sensor.covarianceParams.size();
        // The covariance is a flattened n by n matrix whose rows follow covarianceParams; any
        // other size means there is no usable result for this plane.
        if (n == 0 || sensor.covariance.size() != n * n) {
            out[s] = kUndetermined;
            continue;
        }
        double scale[SFM::kCalibrationPriorTerms];
        SFM::calibrationTermScales(sensor.calibration, scale);
        double largest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t term = sensor.covarianceParams[i];
            // Such a term has no entry in `scale`, so indexing with it would read outside the
            // array.
            if (term < 0 || term >= SFM::kCalibrationPriorTerms) {
                continue;
            }
            // The diagonal entry is the term's variance: a variance of 4 with a scale of 0.5 gives
            // 2 / 0.5 = 4 pixels. Once `largest` is infinite it stays so, since std::max keeps it
            // over later finite sigmas.
            const double sigma = std::sqrt(sensor.covariance[i * n + i]) / scale[term];
            // A negative variance or a NaN is no determination either.
            largest = std::isfinite(sigma) ? std::max(largest, sigma) : kUndetermined;
        }
        out[s] = largest;
    }
    block.sensors = saved;
    return out;
}

bool implausibleCalibration(const Calibration& c, const GrowthCalibrationOptions& options) {
    // Without an image size the focal range has nothing to relate to, so a side of 0 skips that
    // test alone.
    const double side = static_cast<double>(std::max(c.width, c.height));
    if (!std::isfinite(c.f) || !std::isfinite(c.cx) || !std::isfinite(c.cy) ||
        !std::isfinite(c.b1) || !std::isfinite(c.b2)) {
        return true;
    }
    if (side > 0 && !(c.f >= options.minFocalRatio * side && c.f <= options.maxFocalRatio * side)) {
        return true;
    }
    // The offset is from the image centre, so half the size is the edge: at width 4000 a cx of
    // 2000 passes and 2001 does not.
    if (std::abs(c.cx) > 0.5 * static_cast<double>(c.width) ||
        std::abs(c.cy) > 0.5 * static_cast<double>(c.height)) {
        return true;
    }
    return beyondDistortionBound(c, options.maxDistortion);
}

CalibrationHold::CalibrationHold(CameraBlock& block, const std::vector<std::uint8_t>& held)
    : block_(block), own_(block.sensors.size(), 0) {
    // The plane's own flag is recorded before it is overwritten. A plane the caller fixed stays
    // fixed even if not marked, and planes past the end of `held` count as not held.
    for (std::size_t s = 0; s < block.sensors.size(); ++s) {
        own_[s] = block.sensors[s].calibrationFixed ? 1 : 0;
        if (s < held.size() && held[s] != 0) {
            block.sensors[s].calibrationFixed = true;
        }
    }
}

CalibrationHold::~CalibrationHold() {
    for (std::size_t s = 0; s < own_.size() && s < block_.sensors.size(); ++s) {
        block_.sensors[s].calibrationFixed = own_[s] != 0;
    }
}

std::vector<std::uint8_t> refineRefusingImplausible(CameraBlock& block,
                                                    std::vector<std::uint8_t> held,
                                                    const GrowthCalibrationOptions& options,
                                                    const std::function<void()>& refine) {
    // Planes without an entry start free.
    held.resize(block.sensors.size(), 0);
    while (anyFree(block, held)) {
        // Copied on each pass because the previous copy was moved back into the block; every pass
        // thus starts from the same state.
        CameraBlock before = block;
        {
            // The inner scope ends the hold before the check below, so calibrationFixed there is
            // the caller's own flag again.
            CalibrationHold hold(block, held);
            refine();
        }
        bool refused = false;
        for (std::size_t s = 0; s < block.sensors.size(); ++s) {
            const BlockSensor& sensor = block.sensors[s];
            // Only planes that were free in this run are judged. A held plane that was implausible
            // from the start would otherwise be refused on every pass, and the loop would not end
            // while another plane stayed free.
            if (held[s] == 0 && !sensor.calibrationFixed &&
                implausibleCalibration(sensor.calibration, options)) {
                printRefused(sensor);
                held[s] = 1;
                refused = true;
            }
        }
        if (!refused) {
            return held;
        }
        // At least one more plane is now held, which bounds the loop: with two free planes refused
        // one after the other, the third run is the one after the loop.
        block = std::move(before);
    }
    // With no calibration free to move there is nothing to refuse, so this run needs neither a
    // copy nor a check.
    CalibrationHold hold(block, held);
    refine();
    return held;
}

namespace {

// Frees the planes marked in `released` (held so far) in `refine`, the other planes not yet
// determined staying held; keeps the result only when it lowers the RMS reprojection error to
// kReleasedErrorShare of what it was and the block then determines every released plane (and
// marks those in `determined`), else puts the block back. Returns whether it kept the result.
bool releaseAndJudge(CameraBlock& block, const AlignmentSettings& settings,
                     std::vector<std::uint8_t>& determined, const std::function<void()>& refine,
                     const std::vector<std::uint8_t>& released) {
    const GrowthCalibrationOptions& options = settings.growthCalibration;
    const std::size_t planes = block.sensors.size();
    std::vector<std::uint8_t> stay(planes, 0);
    for (std::size_t s = 0; s < planes; ++s) {
        // Planes already determined stay free alongside the released ones.
        stay[s] = determined[s] == 0 && released[s] == 0 ? 1 : 0;
    }
    // refineRefusingImplausible undoes only single runs; this copy allows the whole trial to be
    // undone.
    CameraBlock before = block;
    // Has to be measured before the refinement changes the block; from an error of 1.0 the trial
    // must reach 0.9 or less.
    const double error = pointVariance(block);
    const std::vector<std::uint8_t> refused =
        refineRefusingImplausible(block, stay, options, refine);
    // Kept only where the hold cost the block: released where the block puts it, a calibration
    // held far off lowers the reprojection errors markedly.
    bool keep = pointVariance(block) <= kReleasedErrorShare * error;
    // The evaluation costs an adjustment, so it is skipped once the error test fails; the loop
    // below tests `keep` first and so never indexes the empty vector.
    const std::vector<double> sigmas =
        keep ? calibrationCornerSigmas(block, settings.adaptiveFitting) : std::vector<double>();
    for (std::size_t s = 0; keep && s < planes; ++s) {
        // A refused plane fails the trial whatever its sigma, because it ended up held again. One
        // failing plane undoes the release of all.
        keep = released[s] == 0 || (refused[s] == 0 && sigmas[s] <= options.determinedCornerPixels);
    }
    if (!keep) {
        block = std::move(before);
        return false;
    }
    for (std::size_t s = 0; s < planes; ++s) {
        determined[s] = determined[s] != 0 || released[s] != 0 ? 1 : 0;
    }
    return true;
}

}  // namespace

void refineGrowing(CameraBlock& block, const AlignmentSettings& settings,
                   std::vector<std::uint8_t>& determined, const std::function<void()>& refine) {
    const GrowthCalibrationOptions& options = settings.growthCalibration;
    const std::size_t planes = block.sensors.size();
    determined.resize(planes, 0);
    // An infinite threshold marks every plane determined, so none starts out held.
    if (options.determinedCornerPixels == kUndetermined) {
        std::fill(determined.begin(), determined.end(), 1);
    }
    std::vector<std::uint8_t> held(planes, 0);
    for (std::size_t s = 0; s < planes; ++s) {
        held[s] = determined[s] != 0 ? 0 : 1;
    }
    const std::vector<std::uint8_t> after = refineRefusingImplausible(block, held, options, refine);
    bool undecided = false;
    for (std::size_t s = 0; s < planes; ++s) {
        if (after[s] != 0) {
            determined[s] = 0;
            // A plane the caller fixed is not up for decision and does not by itself call for an
            // evaluation.
            undecided = undecided || !block.sensors[s].calibrationFixed;
        }
    }
    // Leaves without evaluating when nothing is open or the threshold is 0, which no plane is
    // meant to meet during growth.
    if (!undecided || !(options.determinedCornerPixels > 0)) {
        return;
    }
    // The holds have ended by now, so the planes held during the refinement are evaluated as free
    // ones.
    const std::vector<double> sigmas = calibrationCornerSigmas(block, settings.adaptiveFitting);
    std::vector<std::uint8_t> near(planes, 0);
    bool trial = false;
    for (std::size_t s = 0; s < planes; ++s) {
        if (determined[s] != 0 || block.sensors[s].calibrationFixed) {
            continue;
        }
        // With a threshold of 2, a sigma of 1.5 is determined, 5 is tried released (up to 3 * 2 =
        // 6), and 7 stays held. Planes determined here are already free in the trial below.
        if (sigmas[s] <= options.determinedCornerPixels) {
            determined[s] = 1;
        } else if (sigmas[s] <= kReleaseTrialShare * options.determinedCornerPixels) {
            near[s] = 1;
            trial = true;
        }
    }
    // The outcome needs no handling: after a failed trial the planes remain undetermined and can
    // be tried again in a later call.
    if (trial) {
        (void)releaseAndJudge(block, settings, determined, refine, near);
    }
}

bool releaseHeldCalibrations(CameraBlock& block, const AlignmentSettings& settings,
                             std::vector<std::uint8_t>& determined,
                             const std::function<void()>& refine) {
    const GrowthCalibrationOptions& options = settings.growthCalibration;
    const std::size_t planes = block.sensors.size();
    determined.resize(planes, 0);
    if (!(options.determinedCornerPixels > 0) || options.determinedCornerPixels == kUndetermined) {
        return false;
    }
    std::vector<std::uint8_t> released(planes, 0);
    bool any = false;
    for (std::size_t s = 0; s < planes; ++s) {
        if (determined[s] == 0 && !block.sensors[s].calibrationFixed) {
            released[s] = 1;
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    // A plane the block cannot determine at all where it stands (its normal equations singular
    // with it free) has nothing to be released to.
    const std::vector<double> held = calibrationCornerSigmas(block, settings.adaptiveFitting);
    // One such plane cancels the release for all of them, before any refinement runs.
    for (std::size_t s = 0; s < planes; ++s) {
        if (released[s] != 0 && !std::isfinite(held[s])) {
            return false;
        }
    }
    // `released` covers every undetermined plane the caller has not fixed, so no other plane is
    // held at the start of this trial.
    return releaseAndJudge(block, settings, determined, refine, released);
}

}  // namespace orb
