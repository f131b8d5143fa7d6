/*
 * Prepares and runs contour jobs on a chunk's current frame. Interactively, configureChunk()
 * derives a value range and an interval from the source before the base class takes over; in
 * batch, properties() and applyProperties() carry the task's values out and back. Both
 * processChunk() and createChunkTasks() then go through taskFor(), so local and network runs
 * resolve an unset range in the same way.
 */
#include "commands/processing/contours_command.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "commands/processing/internal/command_frames.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

QString contoursText(const char* text) {
    return QCoreApplication::translate("BuildContoursDialog", text);
}

}  // namespace

float defaultContourInterval(double range) {
    // The logarithm below needs a positive finite number; NaN and infinity fail the first test,
    // zero and negative ranges the second.
    if (!std::isfinite(range) || !(range > 0)) {
        return 1;
    }
    const double lowest = range / kDefaultContourLevels;
    // Starts at the power of ten at or below the smallest step that could do. For 35: 35 / 20 =
    // 1.75 gives decade 1; step 1 makes 35 levels, step 2 makes 17.5, so 2 is returned. For 12000
    // the decade 100 fails even at 500 (24 levels), and the next one gives 1000.
    double decade = std::pow(10.0, std::floor(std::log10(lowest)));
    for (;; decade *= 10) {
        // The steps must stay in rising order: the first that passes is returned as the smallest.
        for (const double step : {1.0, 2.0, 5.0}) {
            // A hair of tolerance: 20 levels of 0.05 over exactly 1 m is 20, not 20.000000001.
            if (range / (step * decade) <= kDefaultContourLevels * (1 + 1e-9)) {
                return static_cast<float>(step * decade);
            }
        }
    }
}

bool CommandBuildContours::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    return frame->hasElevation() ||
           (frame->hasOrthomosaic() && chunk->frameBase()->rasterTransform());
}

std::vector<CommandProperty*> CommandBuildContours::properties() {
    source_.setName(contoursText("Source data"));
    // The member outlives the call, so without clearing, a second properties() call would list
    // both sources twice.
    source_.clearChoices();
    source_.addChoice(contoursText("DEM"), 0);
    source_.addChoice(contoursText("Orthomosaic"), 1);
    // The same code table turns the choice back into a source in applyProperties(), so the codes 0
    // and 1 above must agree with it.
    source_.setValue(dataSourceCode(task_.sourceData, kContourSourceCodes));
    interval_.setName(contoursText("Contour interval"));
    interval_.setValue(task_.interval);
    simplify_.setName(contoursText("Simplify contours"));
    simplify_.setValue(task_.simplify);
    minValue_.setName(contoursText("Min value"));
    minValue_.setValue(task_.minValue);
    maxValue_.setName(contoursText("Max value"));
    maxValue_.setValue(task_.maxValue);
    return {&source_, &interval_, &simplify_, &minValue_, &maxValue_};
}

void CommandBuildContours::applyProperties() {
    // A code outside the table keeps the source it had.
    (void)dataSourceFromCode(source_.value.toInt(), kContourSourceCodes, task_.sourceData);
    task_.interval = interval_.value.toFloat();
    task_.simplify = simplify_.value.toBool();
    task_.minValue = minValue_.value.toFloat();
    task_.maxValue = maxValue_.value.toFloat();
}

bool CommandBuildContours::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<Elevation> dem = frame->elevation();
    // The DEM's range is taken even when the orthomosaic is the source; without a DEM the task
    // keeps the range it had.
    if (dem) {
        task_.minValue = dem->minValue();
        task_.maxValue = dem->maxValue();
    }
    // The step offered follows the values of the source drawn: a DEM's heights, or the range the
    // raster transform's palette spans.
    double lowest = 0;
    double highest = 0;
    if (task_.sourceData == DataSource::Elevation && dem) {
        lowest = dem->minValue();
        highest = dem->maxValue();
    } else if (const std::shared_ptr<ColorTransform> transform =
                   chunk->frameBase()->rasterTransform();
               task_.sourceData == DataSource::Orthomosaic && transform &&
               !transform->palette.empty()) {
        // Starting from the first stop rather than from 0 keeps a palette that lies wholly above
        // or below zero from being widened. Stops at -1, 0.5 and 1 span 2, which gives an interval
        // of 0.1.
        lowest = highest = transform->palette.front().value;
        for (const PaletteStop& stop : transform->palette) {
            lowest = std::min(lowest, double(stop.value));
            highest = std::max(highest, double(stop.value));
        }
    }
    // A flat source, or none, leaves both ends equal; the task then keeps its interval instead of
    // getting the fallback of 1.
    if (highest > lowest) {
        task_.interval = defaultContourInterval(highest - lowest);
    }
    return AbstractCommand::configureChunk(chunk);
}

// The task to run on the chunk: a range never set (the batch defaults) becomes the range of the
// current frame's DEM, so the levels are counted over the data.
TaskBuildContours CommandBuildContours::taskFor(const std::shared_ptr<Chunk>& chunk) const {
    // Works on a copy: writing into the member would give the first chunk's range to the chunks
    // after it.
    TaskBuildContours run = task_;
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    // Both ends must still be at their defaults; a job with just one end edited keeps its range as
    // typed.
    if (frame && run.minValue == kDefaultMin && run.maxValue == kDefaultMax &&
        frame->hasElevation()) {
        if (const std::shared_ptr<Elevation> dem = frame->elevation()) {
            run.minValue = dem->minValue();
            run.maxValue = dem->maxValue();
        }
    }
    return run;
}

void CommandBuildContours::processChunk(const std::shared_ptr<Chunk>& chunk,
                                        const ProgressCallback& progress) {
    // Checked first because taskFor() dereferences the chunk.
    if (!chunk) {
        throw null_chunk();
    }
    TaskBuildContours run = taskFor(chunk);
    internal::applyToCurrentFrame(run, chunk, progress);
}

bool CommandBuildContours::createChunkTasks(std::vector<NetworkTask>& tasks,
                                            const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // One record per chunk, each with its own range; appended whole.
    std::vector<NetworkTask> made;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (chunk) {
            internal::appendCurrentFrameRecord(taskFor(chunk), made, {chunk});
        }
    }
    // Records are gathered aside first, so an exception while one is being made leaves the
    // caller's list untouched. Null chunks add nothing, and if no record was made the result is
    // false.
    tasks.insert(tasks.end(), made.begin(), made.end());
    return !made.empty();
}

}  // namespace orb
