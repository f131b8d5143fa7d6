#pragma once

// The parameters that steer structure from motion. `AlignmentParams` is the public record the
// alignment, optimisation and triangulation tasks fill field by field; `AlignmentSettings` is the
// record every block algorithm reads. `toAlignmentSettings` converts the first into the second;
// `initAlignmentParams` derives the settings straight from the values of a camera alignment task
// and the chunk's image sizes.
//
// Threads: plain values; the functions are pure apart from reading the chunk through its own
// locked accessors.

#include <cstdint>
#include <memory>
#include <string>

#include "document/model/entity_table.h"

namespace orb {

class Chunk;

// The method of a camera alignment. The numbers are those of parameter maps and files;
// alignmentMethodFromNumber converts them where they are read.
enum class AlignmentMethod : std::int32_t {
    Sequential = 1,    // cameras added one by one to a growing block
    Hierarchical = 2,  // blocks aligned separately, then merged
};

// The method of a stored number: 1 sequential, any other number hierarchical.
AlignmentMethod alignmentMethodFromNumber(std::int32_t number);

// Public alignment parameters. Every user sets the fields it needs before use; until then they
// are 0 / false (never indeterminate), apart from `adaptiveFitting`, which starts true, and
// `method`, which starts hierarchical (what a stored 0 means).
struct AlignmentParams {
    AlignmentMethod method = AlignmentMethod::Hierarchical;
    float filterThreshold = 0;  // inlier threshold, pixels
    float modelThreshold = 0;   // model threshold, pixels
    float angleThreshold = 0;   // degrees
    float sigma = 0;            // multiplier of the sigma filter
    std::int32_t matchLevel = 0;
    float confidence = 0;
    std::int32_t minImages = 0;
    bool filterSigma = false;
    bool adaptiveFitting = true;
};

// Self-calibration while an incremental alignment grows. Parallel views of nearly flat ground
// cannot tell a longer focal length from a greater height above it, nor radial distortion from a
// bent block: a calibration left free there runs away along that valley, and the cameras added
// next are resected against it. So a sensor plane's calibration is held at its present value
// until the block determines it, judged by the adjustment's own covariance; and an adjustment
// that leaves a calibration no lens has (what COLMAP's mapper calls bogus camera parameters) is
// undone and run again with that plane held.
struct GrowthCalibrationOptions {
    // A plane's calibration is determined once the standard deviation of every term f .. p4 it
    // estimates moves a point at the image corner by at most this many pixels (the sigma over
    // the term's calibrationTermScales); it then stays free for the rest of the run. Infinity
    // never holds; 0 holds every calibration until the final refinement.
    double determinedCornerPixels = 1.0;
    // A plausible focal length lies within these multiples of the larger image side.
    double minFocalRatio = 0.1;
    double maxFocalRatio = 10;
    // A plausible calibration has no radial or decentering term (k1 .. k4, p1 .. p4) larger in
    // magnitude than this; its principal point lies inside the image.
    double maxDistortion = 1;

    // Empty when usable, else what is wrong: a negative or NaN threshold, focal ratios that are
    // not 0 < min <= max (finite), a negative or NaN distortion bound.
    std::string check() const;
};

// The settings every block algorithm reads.
struct AlignmentSettings {
    double filterThreshold = 0;  // pixels
    double modelThreshold = 0;   // pixels
    double angleThreshold = 0;   // radians
    double sigma = 0;
    double confidence = 0;
    std::int64_t matchLevel = 0;
    bool filterSigma = false;
    bool adaptiveFitting = false;
    std::int64_t minImages = 0;
    std::int32_t verbose = 1;  // not 0: the algorithms print their per-step lines
    // Held and refused calibrations during incremental growth (defaults in every conversion).
    GrowthCalibrationOptions growthCalibration;
};

// The values a camera alignment task hands to `initAlignmentParams`, with the task's defaults
// (keys "filter_threshold", "model_threshold", "angle_threshold", "match_level", "min_image",
// "filter_sigma", "adaptive_fitting"; sigma has no key).
struct AlignmentTaskParams {
    float filterThreshold = 0.004f;  // in units of the mean image size
    float modelThreshold = 0.002f;   // in units of the mean image size
    float angleThreshold = 2.0f;     // degrees
    float sigma = 3.0f;
    std::int32_t matchLevel = 10;
    std::int32_t minImages = 2;
    bool filterSigma = true;
    bool adaptiveFitting = true;
};

// pi as the angle conversions of structure from motion use it.
constexpr double kSfmPi = 3.141592653589793;

// The float confidence every alignment uses (0.99 as a float, 0.9900000095367432 widened).
constexpr float kAlignmentConfidence = 0.99f;

// Converts the public parameters: each float widened to double, the angle converted to radians as
// (angle x pi) / 180, verbose 1. Cannot fail.
void toAlignmentSettings(const AlignmentParams& params, AlignmentSettings& out);

// Settings from a task's values and the chunk's enabled cameras: the mean image size is the mean
// over those cameras of (width + height) / 2 of plane 0 (summed in double, the mean a float);
// thresholds are the task's values times it (float products widened), the angle in radians,
// confidence 0.99 as a float, minImages the smaller of the task's value and the camera count.
// Fails: false, `out` untouched, when the chunk is null or has no enabled camera (the mean image
// size is then undefined).
[[nodiscard]] bool initAlignmentParams(const std::shared_ptr<Chunk>& chunk,
                                       const AlignmentTaskParams& task, AlignmentSettings& out);

// The same over the task's own selection `cameras` instead of the enabled cameras (keys naming
// no camera are skipped), as an alignment given a camera list derives its thresholds: the
// distributed alignment jobs call it with the cameras their task aligns.
// Fails: false, `out` untouched, when the chunk is null or `cameras` names no camera.
[[nodiscard]] bool initAlignmentParams(const std::shared_ptr<Chunk>& chunk,
                                       const AlignmentTaskParams& task, const KeySet& cameras,
                                       AlignmentSettings& out);

}  // namespace orb
