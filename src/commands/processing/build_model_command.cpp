/*
 * Prepares the mesh step and the face counts shown beside its presets. configureChunk loads the
 * settings into embeddedTask, estimates the counts for the current frame, hands over to the base
 * class and saves the choices if that succeeds. properties and applyProperties carry the same
 * parameters to the dialog and back, in that order.
 */
#include "commands/processing/build_model_command.h"

#include <QSettings>
#include <QVariantList>

#include "commands/processing/processing_settings.h"
#include "document/model/data_source.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"

namespace orb {

namespace {

constexpr const char* kModelContext = "BuildModelDialog";

}  // namespace

bool CommandBuildModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // Asked of a default task, so the source chosen in a command's own embeddedTask plays no part.
    // A null chunk gives false.
    return chunk && TaskBuildModel().isApplicableToChunk(chunk);
}

bool CommandBuildModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    loadBuildModelSettings(settings, embeddedTask);
    // A source whose estimate fails shows its presets without numbers: the user may still mesh
    // the other one, and a build from it reports the reason then.
    tiePointFaceCounts = {};
    // Both counts are reset on every call, so numbers estimated for an earlier chunk can't appear
    // beside this one.
    denseFaceCounts = {};
    // Without a current frame both counts stay zero and configuring still goes on.
    if (const std::shared_ptr<Frame> frame = chunk->currentFrame()) {
        // Each source has its own try block, so a failure on the tie points doesn't keep the dense
        // cloud from being estimated.
        try {
            if (frame->hasPointCloud()) {
                tiePointFaceCounts = estimateModelFaceCounts(frame);
            }
        } catch (const std::exception& e) {
            logErr() << "Can't estimate the face counts of the tie points: " << e.what()
                     << std::endl;
        }
        try {
            if (frame->hasDenseCloud()) {
                // Every finest node inside the region is read: a job the user can follow and
                // cancel.
                runCommandJob([&](const ProgressCallback& progress) {
                    // The lambda holds frame by reference and the handlers below expect its
                    // exceptions, so the job has to end before runCommandJob returns. The member
                    // is assigned after the estimate succeeds; a failure leaves it zero.
                    denseFaceCounts = estimateDenseModelFaceCounts(frame, progress);
                });
            }
        } catch (const aborted&) {
            // Cancelling is not a failed estimate. This handler stands ahead of the std::exception
            // one, so that a cancel ends the command before the dialog and before any settings are
            // saved.
            return false;
        } catch (const std::exception& e) {
            logErr() << "Can't estimate the face counts of the dense cloud: " << e.what()
                     << std::endl;
        }
    }
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    saveBuildModelSettings(settings, embeddedTask);
    return true;
}

std::vector<CommandProperty*> CommandBuildModel::properties() {
    fillProperty(surface_, kModelContext, "Surface type", surfaceTypeCode(embeddedTask.surfaceType),
                 {{"Arbitrary", surfaceTypeCode(SurfaceType::Arbitrary)},
                  {"Height field", surfaceTypeCode(SurfaceType::HeightField)}});
    fillProperty(source_, kModelContext, "Source data",
                 dataSourceCode(embeddedTask.sourceData, kModelSourceCodes),
                 {{"Sparse cloud", 0}, {"Dense cloud", 1}});
    // Code 0 hands the choice to the custom count; the presets run from 1 for "Low" to 3 for
    // "High".
    fillProperty(faceCount_, kModelContext, "Face count", embeddedTask.faceCount,
                 {{"High", 3}, {"Medium", 2}, {"Low", 1}, {"Custom", 0}});
    // qulonglong is a type QVariant holds natively, so toULongLong in applyProperties reads back
    // the full 64-bit count.
    fillProperty(custom_, kModelContext, "Custom face count",
                 QVariant::fromValue<qulonglong>(embeddedTask.faceCountCustom));
    fillProperty(interpolation_, kModelContext, "Interpolation",
                 interpolationCode(embeddedTask.interpolation),
                 {{"Disabled", interpolationCode(Interpolation::Disabled)},
                  {"Enabled (default)", interpolationCode(Interpolation::Enabled)},
                  {"Extrapolated", interpolationCode(Interpolation::Extrapolated)}});
    QVariantList classes;
    for (std::int32_t c : embeddedTask.classes) {
        classes.push_back(c);
    }
    fillProperty(classes_, kModelContext, "Point classes", classes);
    fillGroup(general_, "AlignPhotosDialog", "General",
              {&surface_, &source_, &faceCount_, &custom_});
    fillGroup(advanced_, "AlignPhotosDialog", "Advanced", {&interpolation_, &classes_});
    return {&general_, &advanced_};
}

void CommandBuildModel::applyProperties() {
    // The child list is empty until properties has run; without this return the face counts would
    // become 0 and the classes would be lost.
    if (general_.children.empty()) {
        return;  // never handed out: nothing was edited
    }
    // A code outside its table keeps the choice (the task would refuse it anyway).
    (void)surfaceTypeFromCode(surface_.value.toInt(), embeddedTask.surfaceType);
    (void)dataSourceFromCode(source_.value.toInt(), kModelSourceCodes, embeddedTask.sourceData);
    (void)interpolationFromCode(interpolation_.value.toInt(), embeddedTask.interpolation);
    // Both values are copied whatever the preset: with "High" and a custom count of 200000, the
    // task holds 3 and 200000.
    embeddedTask.faceCount = faceCount_.value.toInt();
    embeddedTask.faceCountCustom = custom_.value.toULongLong();
    // Emptied before the inserts, so that classes taken off the list don't linger.
    embeddedTask.classes.clear();
    for (const QVariant& c : classes_.value.toList()) {
        embeddedTask.classes.insert(c.toInt());
    }
}

bool CommandBuildModel::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasModel);
}

}  // namespace orb
