/*
 * Turns alignment parameters into the settings the block algorithms read, and checks the
 * calibration limits. A public record is converted field by field, while a camera alignment task
 * goes through the chunk, because its distance thresholds are fractions of the image size and
 * become pixels only once the cameras are known.
 */
#include "alignment/sfm/alignment_params.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"

namespace orb {

std::string GrowthCalibrationOptions::check() const {
    // Written as a negated comparison so that NaN, for which each comparison is false, is rejected
    // too; infinity passes.
    if (!(determinedCornerPixels >= 0)) {
        return "determinedCornerPixels must be 0 or more";
    }
    if (!(minFocalRatio > 0) || !(maxFocalRatio >= minFocalRatio) ||
        !std::isfinite(maxFocalRatio)) {
        return "focal ratios must satisfy 0 < minFocalRatio <= maxFocalRatio (finite)";
    }
    if (!(maxDistortion >= 0)) {
        return "maxDistortion must be 0 or more";
    }
    return {};
}

void toAlignmentSettings(const AlignmentParams& params, AlignmentSettings& out) {
    out.filterThreshold = params.filterThreshold;
    out.modelThreshold = params.modelThreshold;
    // Widened before the multiplication, so the whole conversion runs in double: 2 degrees gives
    // 0.03490658503988659.
    out.angleThreshold = (double(params.angleThreshold) * kSfmPi) / 180.0;
    out.sigma = params.sigma;
    out.confidence = params.confidence;
    out.matchLevel = params.matchLevel;
    out.filterSigma = params.filterSigma;
    out.adaptiveFitting = params.adaptiveFitting;
    out.minImages = params.minImages;
    out.verbose = 1;
}

bool initAlignmentParams(const std::shared_ptr<Chunk>& chunk, const AlignmentTaskParams& task,
                         AlignmentSettings& out) {
    // The null test must come first, since the enabled keys are read through the pointer.
    return chunk && initAlignmentParams(chunk, task, chunk->enabledCameraKeys(), out);
}

bool initAlignmentParams(const std::shared_ptr<Chunk>& chunk, const AlignmentTaskParams& task,
                         const KeySet& keys, AlignmentSettings& out) {
    if (!chunk) {
        return false;
    }
    const auto cameras = chunk->camerasByKeys(keys);
    if (cameras.empty()) {
        return false;
    }
    double sum = 0;
    for (const auto& camera : cameras) {
        sum += double(camera->width(0) + camera->height(0)) * 0.5;
    }
    // Narrowed to float so the threshold products below are float products, widened only when
    // stored.
    const float mean = static_cast<float>(sum / double(cameras.size()));
    // Filled locally and copied at the end, which also replaces any value left in `out`,
    // `growthCalibration` included.
    AlignmentSettings s;
    s.filterThreshold = task.filterThreshold * mean;
    s.modelThreshold = mean * task.modelThreshold;
    s.angleThreshold = (double(task.angleThreshold) * kSfmPi) / 180.0;
    s.sigma = task.sigma;
    s.confidence = kAlignmentConfidence;
    s.matchLevel = task.matchLevel;
    // Capped so that a small block can still meet it: a task value of 2 with one camera gives 1.
    s.minImages = std::min<std::int64_t>(task.minImages, std::int64_t(cameras.size()));
    s.filterSigma = task.filterSigma;
    s.adaptiveFitting = task.adaptiveFitting;
    s.verbose = 1;
    out = s;
    return true;
}

AlignmentMethod alignmentMethodFromNumber(std::int32_t number) {
    switch (number) {
        case static_cast<std::int32_t>(AlignmentMethod::Sequential):
            return AlignmentMethod::Sequential;
        default:
            // Stored parameters have always meant hierarchical alignment by any number but 1.
            return AlignmentMethod::Hierarchical;
    }
}

}  // namespace orb
