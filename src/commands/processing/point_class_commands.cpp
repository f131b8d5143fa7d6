/*
 * Carries out point class edits and the restoring of removed points on the current frame's dense
 * cloud, and asks before restoring or compacting. In configureChunk a command first checks that it
 * applies and then shows a dialog or a question; false means that the user or the check stopped
 * it. The processChunk methods here look the cloud up again and throw when it is missing, so they
 * also work without a configure step.
 */
#include "commands/processing/point_class_commands.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/processing/processing_settings.h"
#include "dense/storage/dense_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// The cloud an edit works on. Fails: null_frame, null_dense_cloud.
std::shared_ptr<DenseCloud> editedCloud(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    return cloud;
}

// Looks the question up among the "Confirmations" translations and takes every answer other than
// Yes as a refusal.
bool confirmed(const char* question) {
    return commandDialogs().ask(
               QCoreApplication::translate("Confirmations", question).toStdString(), true) ==
           CommandDialogs::Yes;
}

}  // namespace

// The lookup for the applicability checks: it gives null where editedCloud would throw.
std::shared_ptr<DenseCloud> currentDenseCloud(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame ? frame->denseCloud() : nullptr;
}

// --- Assign ---

bool CommandAssignPointClass::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<DenseCloud> cloud = currentDenseCloud(chunk);
    return cloud && cloud->hasSelection();
}

bool CommandAssignPointClass::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    // Reset before the dialog opens, so a source class from an earlier run isn't carried over.
    sourceClass = -1;
    targetClass = setting::kDenseCloudAssignClass.value(settings);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // Stored only after the dialog was accepted; a cancel keeps the remembered class.
    setting::kDenseCloudAssignClass.setValue(settings, targetClass);
    return true;
}

void CommandAssignPointClass::processChunk(const std::shared_ptr<Chunk>& chunk,
                                           const ProgressCallback& progress) {
    const std::shared_ptr<DenseCloud> cloud = editedCloud(chunk);
    // An empty set stands for any class: -1 leaves it empty, while 0 passes the test below and
    // gives {0}.
    std::set<int> from;
    if (sourceClass >= 0) {
        from.insert(sourceClass);
    }
    cloud->assignClassToSelection(from, targetClass, progress);
}

// --- Reset ---

bool CommandResetPointClasses::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return currentDenseCloud(chunk) != nullptr;
}

bool CommandResetPointClasses::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && AbstractCommand::configureChunk(chunk);
}

void CommandResetPointClasses::processChunk(const std::shared_ptr<Chunk>& chunk,
                                            const ProgressCallback& progress) {
    // An empty set is handed on as it is and means every class; 0 is the class given.
    editedCloud(chunk)->assignClass(classes, 0, progress);
}

// --- Restore ---

bool CommandRestoreDenseCloud::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return currentDenseCloud(chunk) != nullptr;
}

bool CommandRestoreDenseCloud::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // The check comes first, so no question appears without a cloud.
    return isApplicable(chunk) && confirmed("Restore removed dense cloud points?");
}

void CommandRestoreDenseCloud::processChunk(const std::shared_ptr<Chunk>& chunk,
                                            const ProgressCallback& progress) {
    // The empty set puts no class limit on what is restored.
    editedCloud(chunk)->restorePoints({}, progress);
}

// --- Compact ---

bool CommandCompactDenseCloud::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicableTo(chunk) && confirmed("Compact dense point cloud?");
}

}  // namespace orb
