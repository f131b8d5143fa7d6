/*
 * Configures, runs and edits the two raster steps, the elevation model and the orthomosaic. Each
 * command keeps its parameters in embeddedTask: loadSettings and configureChunk fill it,
 * properties copies it into the CommandProperty members for editing, and applyProperties copies
 * the edited values back, so it has to follow properties. A local run passes checkSavedAsOrx
 * first. The orthomosaic then asks about its photos, and processChunk checks them once more before
 * the task starts, since a batch step gets there without the local run.
 */
#include "commands/processing/build_dem_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantList>

#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/data_source.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "tasks/interpolation.h"

namespace orb {

std::string saveAsOrxMessage() {
    return QCoreApplication::translate("Errors",
                                       "Please save project in ORX format before processing")
        .toStdString();
}

// Looks at the current frame alone, not at the frames chosen for the step. A null chunk or one
// without a current frame gives false with no message; an empty path gives false after the error
// is shown.
bool checkSavedAsOrx(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    if (frame->path().empty()) {
        commandDialogs().showError(saveAsOrxMessage());
        return false;
    }
    return true;
}

// --- DEM ---

void CommandBuildDem::loadSettings(QSettings& settings) {
    embeddedTask.networkDistribute =
        setting::kParallelBuildDem.value(settings, embeddedTask.networkDistribute);
}

bool CommandBuildDem::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // The lines below dereference chunk and frameBase() without a test of their own, so this guard
    // has to stay ahead of them.
    if (!isApplicableTo(chunk)) {
        return false;
    }
    // Set before the base call, so that the dialog opens on it. A projection left from an earlier
    // chunk is overwritten here.
    embeddedTask.projection = chunk->frameBase()->crs();
    return AbstractCommand::configureChunk(chunk);
}

bool CommandBuildDem::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The order of the && matters: an unsaved project returns false before the base run starts.
    return checkSavedAsOrx(chunk) && AbstractCommand::runLocalChunk(chunk);
}

bool CommandBuildDem::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasElevation);
}

// The returned pointers lead to members of this command, so they are good only while it lives, and
// edits stay in those members until applyProperties reads them. bounds_ is not in the list itself;
// it is handed to fillRegionProperties together with useRegion_.
std::vector<CommandProperty*> CommandBuildDem::properties() {
    constexpr const char* kContext = "BuildDemDialog";
    // The choice values are codes of kElevationSourceCodes, which applyProperties uses to turn
    // them back, so the numbers have to agree with that table. Picking "Mesh" stores 2, and 2 is
    // what dataSourceFromCode then gets.
    fillProperty(source_, kContext, "Source data",
                 dataSourceCode(embeddedTask.sourceData, kElevationSourceCodes),
                 {{"Sparse cloud", 0}, {"Dense cloud", 1}, {"Mesh", 2}});
    fillProperty(interpolation_, kContext, "Interpolation",
                 interpolationCode(embeddedTask.interpolation),
                 {{"Disabled", interpolationCode(Interpolation::Disabled)},
                  {"Enabled (default)", interpolationCode(Interpolation::Enabled)},
                  {"Extrapolated", interpolationCode(Interpolation::Extrapolated)}});
    QVariantList classes;
    for (std::int32_t c : embeddedTask.classes) {
        classes.push_back(c);
    }
    fillProperty(classes_, kContext, "Point classes", classes);
    fillProperty(projection_, "ExportRasterDialog", "Projection",
                 coordinateSystemVariant(embeddedTask.projection));
    fillProperty(resolution_, kContext, "Resolution (m/pix)", embeddedTask.resolution);
    fillRegionProperties(useRegion_, bounds_, "ExportRasterDialog", embeddedTask.region);
    return {&source_, &interpolation_, &classes_, &projection_, &resolution_, &useRegion_};
}

void CommandBuildDem::applyProperties() {
    // source_ stands for all the properties, as properties fills them together. Without this
    // return, unset values would convert to 0 and to an empty list, wiping the task's resolution
    // and classes.
    if (!source_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    // A code outside its table keeps the choice (the task would refuse it anyway).
    (void)dataSourceFromCode(source_.value.toInt(), kElevationSourceCodes, embeddedTask.sourceData);
    (void)interpolationFromCode(interpolation_.value.toInt(), embeddedTask.interpolation);
    // Cleared first because insert only adds: a class removed from the list would otherwise stay
    // in the task. An empty list leaves the task without classes.
    embeddedTask.classes.clear();
    for (const QVariant& c : classes_.value.toList()) {
        embeddedTask.classes.insert(c.toInt());
    }
    embeddedTask.projection = coordinateSystemOf(projection_.value);
    embeddedTask.resolution = resolution_.value.toDouble();
    embeddedTask.region = regionFromProperties(useRegion_, bounds_);
}

// --- Orthomosaic ---

bool CommandBuildOrthomosaic::isApplicableTo(const std::shared_ptr<Chunk>& chunk) const {
    // Naming the base class keeps the override from calling itself. configureChunk and
    // processChunk both ask this method, so the transform is required in a batch as well as before
    // the dialog.
    return ProcessingCommand<TaskBuildOrthomosaic>::isApplicableTo(chunk) &&
           hasCompleteTransform(chunk.get());
}

void CommandBuildOrthomosaic::loadSettings(QSettings& settings) {
    // Two fields are taken from the settings; resolution, surface, blending and the rest keep what
    // the task already holds.
    embeddedTask.holeFillingDepth =
        setting::kOrthoHoleFillingDepth.value(settings, embeddedTask.holeFillingDepth);
    embeddedTask.networkDistribute = setting::kParallelBuildOrthomosaic.value(settings);
}

bool CommandBuildOrthomosaic::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicableTo(chunk)) {
        return false;
    }
    embeddedTask.projection = chunk->frameBase()->crs();
    return AbstractCommand::configureChunk(chunk);
}

bool CommandBuildOrthomosaic::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The save check comes first, so an unsaved project is refused without the user being asked
    // about photos.
    if (!checkSavedAsOrx(chunk)) {
        return false;
    }
    // A choice naming no frame of the chunk reads no photo: nothing to ask about.
    if (!framesToProcess(chunk).empty() && !commandChoosers().checkImages(camerasRead(chunk))) {
        return false;
    }
    return AbstractCommand::runLocalChunk(chunk);
}

std::vector<std::shared_ptr<Camera>> CommandBuildOrthomosaic::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    // The mosaic is made of the photos themselves: those of every frame it is built for.
    const KeySet keys = framesToProcess(chunk);
    // CommandBuildPoints passes enabledCameras an empty set where it has no choice of frames to
    // give, so an empty choice is answered here with an empty list and not passed on.
    return keys.empty() ? std::vector<std::shared_ptr<Camera>>() : enabledCameras(chunk, keys);
}

void CommandBuildOrthomosaic::processChunk(const std::shared_ptr<Chunk>& chunk,
                                           const ProgressCallback& progress) {
    if (!isApplicableTo(chunk)) {
        throwNotApplicable(embeddedTask.whyNotApplicable(chunk));
    }
    // Has to come before the base call: it throws on missing or changed photos while the chunk is
    // still untouched.
    requireUnchangedPhotos(camerasRead(chunk), progress);
    ProcessingCommand::processChunk(chunk, progress);
}

std::vector<CommandProperty*> CommandBuildOrthomosaic::properties() {
    constexpr const char* kContext = "BuildOrthomosaicDialog";
    fillProperty(resolution_, kContext, "Resolution (m)", embeddedTask.resolution);
    fillProperty(surface_, kContext, "Surface", embeddedTask.orthoSurface,
                 {{"DEM", 0}, {"Mesh", 1}});
    // These values go into blendingMode as they are, with no table between. The list is in display
    // order, not code order: "Average" is shown second but writes 0, and "Disabled" writes 4.
    fillProperty(blending_, kContext, "Blending mode", embeddedTask.blendingMode,
                 {{"Mosaic", 3}, {"Average", 0}, {"Disabled", 4}});
    fillProperty(correction_, kContext, "Color correction", embeddedTask.colorCorrection);
    fillProperty(projection_, kContext, "Projection",
                 coordinateSystemVariant(embeddedTask.projection));
    fillRegionProperties(useRegion_, bounds_, kContext, embeddedTask.region);
    return {&resolution_, &surface_, &blending_, &correction_, &projection_, &useRegion_};
}

void CommandBuildOrthomosaic::applyProperties() {
    // resolution_ serves here as the sign that properties has run, as source_ does for the DEM.
    if (!resolution_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.resolution = resolution_.value.toDouble();
    embeddedTask.orthoSurface = surface_.value.toInt();
    embeddedTask.blendingMode = blending_.value.toInt();
    embeddedTask.colorCorrection = correction_.value.toBool();
    embeddedTask.projection = coordinateSystemOf(projection_.value);
    embeddedTask.region = regionFromProperties(useRegion_, bounds_);
}

bool CommandBuildOrthomosaic::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasOrthomosaic);
}

}  // namespace orb
