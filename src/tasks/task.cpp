/*
 * Supplies the defaults a task class falls back on: operations it does not override throw, and
 * questions it does not override answer no or nothing. For frame-scope tasks it also turns a chunk
 * or a set of keys into a frame-by-frame walk, checking the parameters once before the first
 * frame. Saving, loading and checking parameters all go through visitParams, run on clones so that
 * const methods can use it and a failed load leaves the task unchanged.
 */
#include "tasks/task.h"

#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

AbstractTask::~AbstractTask() = default;

// Throws where isApplicableToFrame answers false, so a frame task overrides the two together.
void AbstractTask::applyToFrame(const std::shared_ptr<Frame>&, const ProgressCallback&) {
    throw std::runtime_error("Not implemented");
}

bool AbstractTask::isApplicableToFrame(const std::shared_ptr<Frame>&) const {
    return false;
}

void AbstractTask::walkFrames(const std::vector<std::shared_ptr<Frame>>& frames,
                              const ProgressCallback& progress) {
    const double n = static_cast<double>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // With 4 frames, frame 1 reports within 25 to 50. An empty list never enters the loop, so
        // nothing is divided by zero.
        const double from = static_cast<double>(i) * 100 / n;
        const double to = static_cast<double>(i + 1) * 100 / n;
        ProgressAdaptor slice(progress, from, to, true);
        // Outside the try, so a cancel or failure raised while a frame is being processed ends the
        // walk even on the last frame.
        applyToFrame(frames[i], slice);
        try {
            slice.setProgress(100);
        } catch (const aborted&) {
            // A cancel after the last frame is done comes too late to take anything back: the
            // task has ended, and must not be reported as stopped. Earlier, it stops the rest.
            if (i + 1 < frames.size()) {
                throw;
            }
        }
    }
}

void AbstractTask::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                const ProgressCallback& progress) {
    if (scope() != FrameScope) {
        throw std::runtime_error("Not implemented");
    }
    if (!chunk) {
        throw null_chunk();
    }
    // Runs before the frames are fetched, so bad parameters are refused even for a chunk without
    // frames.
    validateParams();
    walkFrames(chunk->frames(), progress);
}

// Overriding this or chunkOutputs is what makes TaskOf::namesOutputs true, since it compares
// member pointer types.
std::vector<TaskOutput> AbstractTask::frameOutputs(const std::shared_ptr<Frame>&) const {
    return {};
}

std::vector<TaskOutput> AbstractTask::chunkOutputs(const std::shared_ptr<Chunk>&) const {
    return {};
}

std::vector<std::string> AbstractTask::frameInputs(const std::shared_ptr<Frame>&) const {
    return {};
}

std::vector<std::string> AbstractTask::chunkInputs(const std::shared_ptr<Chunk>&) const {
    return {};
}

std::string AbstractTask::whyNotApplicable(const std::shared_ptr<Chunk>&) const {
    return {};
}

bool AbstractTask::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (scope() != FrameScope || !chunk) {
        return false;
    }
    // One applicable frame is enough and a chunk without frames gives false. applyToChunk does not
    // repeat this test: it visits the other frames too.
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (isApplicableToFrame(frame)) {
            return true;
        }
    }
    return false;
}

void AbstractTask::applyToDocument(const std::shared_ptr<Workspace>&, const ProgressCallback&) {
    throw std::runtime_error("Not implemented");
}

bool AbstractTask::isApplicableToDocument(const std::shared_ptr<Workspace>&) const {
    return false;
}

void AbstractTask::applyToFrames(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                                 const ProgressCallback& progress) {
    if (scope() != FrameScope) {
        throw std::runtime_error("Not implemented");
    }
    if (!chunk) {
        throw null_chunk();
    }
    validateParams();
    walkFrames(chunk->framesByKeys(frameKeys), progress);
}

void AbstractTask::visitParams(ParamVisitor&) {}

void AbstractTask::checkParamRules() const {}

void AbstractTask::completeLoadedParams(const ParamMap&) {}

void AbstractTask::saveParams(ParamMap& params, const PathRoot& root) const {
    std::unique_ptr<AbstractTask> self = cloneTask();
    std::unique_ptr<AbstractTask> defaults = defaultTask();
    ParamMap mine, theirs;
    // Both collections finish before params is written, so a path refused by the root leaves the
    // caller's map untouched.
    collectParams([&](ParamVisitor& v) { self->visitParams(v); }, root, mine);
    collectParams([&](ParamVisitor& v) { defaults->visitParams(v); }, PathRoot(), theirs);
    for (auto& [key, value] : mine) {
        auto d = theirs.find(key);
        // A key the default task does not list counts as changed and is saved.
        if (d == theirs.end() || !sameParamValue(value, d->second)) {
            params[key] = value;
        }
    }
}

std::set<std::string> AbstractTask::paramKeys() const {
    std::unique_ptr<AbstractTask> self = cloneTask();  // visitParams may touch what it visits
    // The orb:: is needed because the member of the same name hides the free function.
    return orb::paramKeys([&](ParamVisitor& v) { self->visitParams(v); });
}

void AbstractTask::loadParams(const ParamMap& params, const PathRoot& root) {
    // Read into a copy and take it over only when everything was good.
    std::unique_ptr<AbstractTask> staged = cloneTask();
    readParams([&](ParamVisitor& v) { staged->visitParams(v); }, params, root);
    // Gets the original map, since the staged copy alone cannot show which keys were given and
    // which kept their values.
    staged->completeLoadedParams(params);
    staged->checkParamRules();
    assignTask(*staged);
}

void AbstractTask::checkNeededParams() const {
    std::unique_ptr<AbstractTask> copy = cloneTask();  // visitParams may touch what it visits
    checkPathNamed([&](ParamVisitor& v) { copy->visitParams(v); });
}

void AbstractTask::validateParams() const {
    std::unique_ptr<AbstractTask> copy = cloneTask();
    checkParams([&](ParamVisitor& v) { copy->visitParams(v); });
    // Comes after the range checks, so an override can count on each value being in range by
    // itself.
    checkParamRules();
}

}  // namespace orb
