/*
 * Runs texture building as two chained tasks: `uv` gives the meshes texture coordinates and
 * `texture` then makes the pages from them. Local runs go through processChunk, which swaps the
 * earlier models back if either task throws, while createChunkTasks describes the same pair as
 * network records. The two tasks must agree on the mapping mode and its camera, so applyProperties
 * and configureChunk both rebuild the texture task's camera set from the UV task's values. The
 * frame choice is turned into keys anew for each chunk by framesToProcess.
 */
#include "commands/processing/build_texture_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <algorithm>

#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/processing_settings.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/network_base_path.h"

namespace orb {

namespace {

// Mapping mode codes this code branches on. They must stay equal to the codes listed in
// properties(), which also offers 2, 3 and 5.
constexpr std::int32_t kKeepUv = 0;
constexpr std::int32_t kGenericMapping = 1;
constexpr std::int32_t kSingleCamera = 4;

}  // namespace

// Asks a freshly made task, so the answer depends on the chunk alone and not on the parameters set
// in this command.
bool CommandBuildTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && TaskBuildTexture().isApplicableToChunk(chunk);
}

void CommandBuildTexture::processChunk(const std::shared_ptr<Chunk>& chunk,
                                       const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        throwNotApplicable(texture.whyNotApplicable(chunk));
    }
    // Both parameter sets are validated before the first task runs. Otherwise a bad page size
    // would surface only after the new coordinates had replaced the models.
    uv.validateParams();
    texture.validateParams();
    requireUnchangedPhotos(camerasRead(chunk), progress);
    const KeySet keys = framesToProcess(chunk);
    double from = 0;
    // The new texture coordinates replace each frame's model before the pages are made: a failed
    // or cancelled texturing puts the textured models back, so the step leaves what it found.
    std::vector<std::pair<std::shared_ptr<Frame>, std::shared_ptr<MeshModel>>> before;
    if (uv.mappingMode != kKeepUv) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(keys)) {
            // The shared pointer keeps the earlier model alive while the frame holds a new one.
            // With "Keep uv" the list stays empty and the handler below has nothing to put back.
            before.emplace_back(frame, frame->model());
        }
    }
    try {
        if (uv.mappingMode != kKeepUv) {
            const ProgressAdaptor part(progress, 0, 50, true);
            uv.applyToFrames(chunk, keys, part);
            // Texturing reports 50 to 100 after a UV step. With "Keep uv" `from` stays 0 and
            // texturing fills the whole range.
            from = 50;
        }
        const ProgressAdaptor part(progress, from, 100, true);
        texture.applyToFrames(chunk, keys, part);
    } catch (...) {
        // Covers a throw from either task, a cancel included. Every listed frame gets its model
        // back, even one the UV task had not reached yet.
        for (const auto& [frame, model] : before) {
            frame->setModel(model);
        }
        throw;
    }
}

bool CommandBuildTexture::createChunkTasks(std::vector<NetworkTask>& tasks,
                                           const std::vector<std::shared_ptr<Chunk>>& chunks) {
    const PathRoot root{networkBasePath()};
    // Frames of all the chunks go into one list, so there are two records in total, not two per
    // chunk. Both get the same list, and the UV record must come first because texturing uses its
    // coordinates.
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& f : chunk->framesByKeysNoLoad(framesToProcess(chunk))) {
            frames.push_back(f);
        }
    }
    ParamMap uvParams;
    uv.saveParams(uvParams, root);
    ParamMap textureParams;
    texture.saveParams(textureParams, root);
    tasks.emplace_back(TaskBuildUV::kName, uvParams, frames);
    tasks.emplace_back(TaskBuildTexture::kName, textureParams, frames);
    // One step: the new UV map waits for its texture, and a texturing that fails leaves the
    // textured model the project had.
    tasks.back().continuesStep = true;
    return true;
}

void CommandBuildTexture::loadSettings(QSettings& settings) {
    // Settings are read into a scratch task and just two values are copied, the ones properties()
    // doesn't offer. A batch job thus keeps its own mapping mode, camera and texture count.
    TaskBuildUV stored;
    loadBuildUVSettings(settings, stored);
    uv.orthophotoThreshold = stored.orthophotoThreshold;
    uv.decimateTarget = stored.decimateTarget;
}

std::vector<CommandProperty*> CommandBuildTexture::properties() {
    constexpr const char* kContext = "BuildTextureDialog";
    // The list order is the order of the choices; the number beside each label is the value
    // stored. "Single camera" therefore stands fifth but is stored as 4.
    fillProperty(mapping_, kContext, "Mapping mode", uv.mappingMode,
                 {{"Generic", 1},
                  {"Adaptive orthophoto", 2},
                  {"Orthophoto", 3},
                  {"Spherical", 5},
                  {"Single camera", 4},
                  {"Keep uv", 0}});
    fillProperty(from_, kContext, "Texture from", QVariant::fromValue<uint>(uv.camera));
    from_.addChoice(QCoreApplication::translate(kContext, "All Cameras"),
                    QVariant::fromValue<uint>(TaskBuildUV::kNoCamera));
    fillProperty(blending_, kContext, "Blending mode", texture.blendingMode,
                 {{"Mosaic", 3},
                  {"Average", 0},
                  {"Max intensity", 2},
                  {"Min intensity", 1},
                  {"Disabled", 4}});
    fillProperty(size_, kContext, "Texture size", texture.textureSize);
    fillProperty(count_, kContext, "Texture count", uv.textureCount);
    fillProperty(correction_, kContext, "Color correction", texture.colorCorrection);
    fillProperty(holes_, kContext, "Hole filling", texture.fillHoles);
    fillGroup(general_, "AlignPhotosDialog", "General",
              {&mapping_, &from_, &blending_, &size_, &count_});
    fillGroup(advanced_, "AlignPhotosDialog", "Advanced", {&correction_, &holes_});
    // The returned pointers lead to members of this command, so they are valid only while it
    // lives. applyProperties() reads the edited values from the same members.
    return {&general_, &advanced_};
}

void CommandBuildTexture::applyProperties() {
    if (general_.children.empty()) {
        return;  // never handed out: nothing was edited
    }
    // No bounds here: a size or count below 1 is refused by the tasks before anything changes.
    uv.mappingMode = mapping_.value.toInt();
    uv.camera = from_.value.toUInt();
    uv.textureCount = count_.value.toInt();
    texture.blendingMode = blending_.value.toInt();
    texture.textureSize = size_.value.toInt();
    texture.colorCorrection = correction_.value.toBool();
    texture.fillHoles = holes_.value.toBool();
    // The set is rebuilt from scratch so that no camera lingers from an earlier mode. Mode 4 with
    // camera 7 gives {7}; any other mode leaves the set empty.
    texture.cameras.clear();
    if (uv.mappingMode == kSingleCamera) {
        texture.cameras.insert(uv.camera);
    }
}

bool CommandBuildTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    // The stored settings are loaded into both tasks before the dialog opens, so it starts from
    // them rather than from what the command held before.
    loadBuildUVSettings(settings, uv);
    loadBuildTextureSettings(settings, texture);
    const KeySet aligned = chunk->alignedCameraKeys();
    // The camera isn't left to the settings: the first aligned key of this chunk is preselected,
    // or 0 if there is none.
    uv.camera = aligned.empty() ? 0 : static_cast<std::uint32_t>(*aligned.begin());
    // "Keep uv" needs texture coordinates to keep: without any the generic mapping is offered.
    bool hasUV = false;
    // Looks at every frame of the chunk, not just the chosen ones; a single model with coordinates
    // is enough to leave "Keep uv" available.
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<MeshModel> model = frame->model();
        hasUV = hasUV || (model && model->hasUV());
    }
    if (!hasUV && uv.mappingMode == kKeepUv) {
        uv.mappingMode = kGenericMapping;
    }
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // Raised to at least 1 before saving, so an entered 0 is both run and remembered as 1. A
    // rejected dialog returns above and stores nothing.
    texture.textureSize = std::max(texture.textureSize, std::int32_t{1});
    uv.textureCount = std::max(uv.textureCount, std::int32_t{1});
    saveBuildUVSettings(settings, uv);
    saveBuildTextureSettings(settings, texture);
    texture.cameras.clear();
    if (uv.mappingMode == kSingleCamera) {
        texture.cameras.insert(uv.camera);
    }
    return true;
}

std::vector<std::shared_ptr<Camera>> CommandBuildTexture::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    const KeySet keys = framesToProcess(chunk);
    // An empty key set is answered here with no cameras, so enabledCameras is called only with
    // frames to look in.
    return keys.empty() ? std::vector<std::shared_ptr<Camera>>() : enabledCameras(chunk, keys);
}

bool CommandBuildTexture::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // A choice naming no frame of the chunk reads no photo: nothing to ask about.
    if (!framesToProcess(chunk).empty() && !commandChoosers().checkImages(camerasRead(chunk))) {
        return false;
    }
    return AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
