#include "commands/processing/model_edit_commands.h"

#include <QCoreApplication>
#include <QSettings>
#include <stdexcept>

#include "commands/processing/internal/command_frames.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// Restores the frame choice when the dialog is cancelled.
bool configureFrames(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk,
                     std::set<std::uint64_t>& frames) {
    const std::set<std::uint64_t> before = frames;
    if (!commandDialogs().configureChunk(command, chunk)) {
        frames = before;
        return false;
    }
    return true;
}

}  // namespace

// --- Close Holes ---

bool CommandCloseHoles::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame && frame->hasModel();
}

std::vector<CommandProperty*> CommandCloseHoles::properties() {
    level_.setName(QCoreApplication::translate("CloseHolesDialog", "Level"));
    level_.setValue(task_.level);
    return {&level_};
}

void CommandCloseHoles::applyProperties() {
    task_.level = level_.value.toInt();
}

bool CommandCloseHoles::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    task_.level = setting::kCloseHolesLevel.value(settings);
    // Nothing touches the mesh before the dialog is accepted.
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kCloseHolesLevel.setValue(settings, task_.level);
    currentFrameOnly_ = true;
    return true;
}

void CommandCloseHoles::processChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    if (currentFrameOnly_) {
        internal::applyToCurrentFrame(task_, chunk, progress);
    } else {
        AbstractCommand::processChunk(chunk, progress);
    }
}

bool CommandCloseHoles::createChunkTasks(std::vector<NetworkTask>& tasks,
                                         const std::vector<std::shared_ptr<Chunk>>& chunks) {
    if (currentFrameOnly_) {
        internal::appendCurrentFrameRecord(task_, tasks, chunks);
        return true;
    }
    return AbstractCommand::createChunkTasks(tasks, chunks);
}

// --- Decimate Mesh ---

bool CommandDecimateModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskDecimateModel().isApplicableToChunk(chunk);
}

std::vector<CommandProperty*> CommandDecimateModel::properties() {
    faceCount_.setName(QCoreApplication::translate("DecimateModelDialog", "Face count"));
    faceCount_.setValue(static_cast<int>(task_.targetFaceCount));
    return {&faceCount_};
}

void CommandDecimateModel::applyProperties() {
    // Through a 32-bit int and sign-extended, as the setting and the dialog carry it; a
    // negative count stays negative in 64 bits and is refused at the run.
    task_.targetFaceCount =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(faceCount_.value.toInt()));
}

bool CommandDecimateModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    loadDecimateModelSettings(settings, task_);
    if (!configureFrames(*this, chunk, framesChosen)) {
        return false;
    }
    saveDecimateModelSettings(settings, task_);
    return true;
}

void CommandDecimateModel::processChunk(const std::shared_ptr<Chunk>& chunk,
                                        const ProgressCallback& progress) {
    // A count of 0, or a negative one widened to 2^64 - n, would wipe or keep every face.
    const auto count = static_cast<std::int64_t>(task_.targetFaceCount);
    if (count < 1) {
        throw std::invalid_argument("Invalid face count");
    }
    AbstractCommand::processChunk(chunk, progress);
}

// --- Smooth Model ---

bool CommandSmoothModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskSmoothModel().isApplicableToChunk(chunk);
}

std::vector<CommandProperty*> CommandSmoothModel::properties() {
    passes_.setName(QCoreApplication::translate("SmoothModelDialog", "Passes"));
    passes_.setValue(task_.passes);
    return {&passes_};
}

void CommandSmoothModel::applyProperties() {
    task_.passes = passes_.value.toInt();
}

bool CommandSmoothModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    task_.passes = setting::kSmoothPasses.value(settings, task_.passes);
    if (!configureFrames(*this, chunk, framesChosen)) {
        return false;
    }
    setting::kSmoothPasses.setValue(settings, task_.passes);
    return true;
}

void CommandSmoothModel::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (task_.passes < 0 || task_.passes > TaskSmoothModel::kMaxPasses) {
        throw std::invalid_argument("Invalid number of passes");
    }
    AbstractCommand::processChunk(chunk, progress);
}

}  // namespace orb
