// The workspace tree's context actions that edit the document: removals, camera and camera group
// entries, chunk, marker, model and shape layer entries.

#include <QAction>
#include <QCoreApplication>

#include "commands/framework/abstract_command.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "gui/models/scene.h"
#include "gui/panes/internal/pane_support.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_tree.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// Yields null when there is no scene, so the slots below test the result and leave the document
// alone instead of assuming that a project is open.
std::shared_ptr<Workspace> currentWorkspace() {
    return Scene::instance() ? Scene::instance()->workspace() : nullptr;
}

// The selection with groups of a chunk: cameras selected themselves or in a selected group.
KeySet selectedWithGroups(const Chunk& chunk) {
    // Each camera is visited once and inserted at most once, however it came to be chosen. A
    // selected group of three cameras, one of them also selected itself, plus one selected camera
    // outside the group gives four keys.
    KeySet keys;
    for (const auto& camera : chunk.cameras()) {
        const auto group = camera->group();
        if (camera->selected() || (group && group->selected())) {
            keys.insert(camera->key);
        }
    }
    return keys;
}

// The total runs over every chunk of the workspace, not just the one under the menu. The reset and
// move slots use it both to stop on an empty selection and as the number in their question.
std::size_t selectedCameraTotal(const Workspace& workspace) {
    std::size_t n = 0;
    for (const auto& chunk : workspace.chunks()) {
        n += chunk->frameBase()->selectedCameraCount();
    }
    return n;
}

// The value of the menu entry that triggered the slot; none when the sender is no action.
bool senderKey(QObject* sender, unsigned& key) {
    // On failure `key` is left untouched, so callers preset it to kNewObject and get that meaning
    // when a slot is called without a menu action behind it.
    auto* action = qobject_cast<QAction*>(sender);
    if (!action) {
        return false;
    }
    // QVariant::toUInt gives 0 for data it cannot convert, so an action without a value still
    // returns true, with key 0 rather than kNewObject.
    key = action->data().toUInt();
    return true;
}

}  // namespace

// The questions of all slots here go through this one call, and a false answer must leave the
// document as it was. Texts containing %n are passed with their count.
bool TreeWorkspace::confirm(const char* question, int n) {
    return internal::confirmCount(question, n);
}

// --- Item scope ---

#define ORB_ITEM_REMOVAL(slot, question, operation) \
    void TreeWorkspace::slot() {                    \
        auto chunk = contextChunk_.lock();          \
        if (chunk && confirm(question)) {           \
            chunk->operation();                     \
        }                                           \
    }
// Each generated slot acts on the chunk the menu was opened for, whatever else is selected. The
// weak pointer is locked before the question, so the chunk stays alive while the user answers, and
// if it is already gone no question appears.
ORB_ITEM_REMOVAL(onContextPointCloudRemove, "Remove tie points?", removePointCloud)
ORB_ITEM_REMOVAL(onContextDepthMapsRemove, "Remove depth maps?", removeDepthMaps)
ORB_ITEM_REMOVAL(onContextDenseCloudRemove, "Remove dense point cloud?", removeDenseCloud)
ORB_ITEM_REMOVAL(onContextModelRemove, "Remove model?", removeModel)
ORB_ITEM_REMOVAL(onContextTiledModelRemove, "Remove tiled model?", removeTiledModel)
ORB_ITEM_REMOVAL(onContextElevationRemove, "Remove DEM?", removeElevation)
ORB_ITEM_REMOVAL(onContextOrthomosaicRemove, "Remove orthomosaic?", removeOrthomosaic)
ORB_ITEM_REMOVAL(onContextShapesRemove, "Remove shapes?", removeShapes)
#undef ORB_ITEM_REMOVAL

void TreeWorkspace::onContextContoursRemove() {
    // Contour lines are removed from the context frame here, whereas the chunk-wide entry further
    // down calls removeContours on each selected chunk.
    auto frame = contextFrame();
    if (frame && confirm("Remove contour lines?")) {
        frame->removeContours();
    }
}

void TreeWorkspace::onContextModelRemoveTexture() {
    auto frame = contextFrame();
    // A missing frame and a frame without a model both end up as a null model, so one test covers
    // both and the user is not asked about a texture that cannot exist.
    auto model = frame ? frame->model() : nullptr;
    if (model && confirm("Remove model texture?")) {
        model->clearTextures();
    }
}

void TreeWorkspace::onContextOrthomosaicRemoveOrthophotos() {
    auto frame = contextFrame();
    auto ortho = frame ? frame->orthomosaic() : nullptr;
    // The conditions run from left to right: without image block paths there is nothing to remove,
    // and the slot ends before the question.
    if (ortho && !ortho->imageBlockPaths().empty() && confirm("Remove orthophotos?")) {
        ortho->removeOrthophotos();
    }
}

// --- Chunk-selection scope ---

void TreeWorkspace::removeFromSelectedChunks(const char* question, void (*remove)(Chunk&)) {
    // Shared body of the chunk-wide removals: it resolves the selection, asks once for all chunks
    // and then applies `remove` to each. With three chunks selected, one question with n = 3
    // covers three calls.
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // The list is taken before the question, so the number shown and the chunks changed agree even
    // if the selection changes while the question is open.
    const auto chunks = workspace->chunksByKeys(workspace->selectedChunkKeys());
    if (chunks.empty() || !confirm(question, static_cast<int>(chunks.size()))) {
        return;
    }
    for (const auto& chunk : chunks) {
        remove(*chunk);
    }
}

#define ORB_CHUNK_REMOVAL(slot, question, operation)                                 \
    void TreeWorkspace::slot() {                                                     \
        removeFromSelectedChunks(question, [](Chunk& chunk) { chunk.operation(); }); \
    }
// The generated lambdas capture nothing, which is what lets them convert to the plain function
// pointer that removeFromSelectedChunks takes. An operation that needs extra state would not
// compile in this form.
ORB_CHUNK_REMOVAL(onContextChunkRemoveThumbnails, "Remove thumbnails from %n chunks?",
                  removeThumbnails)
ORB_CHUNK_REMOVAL(onContextChunkRemoveMasks, "Remove masks from %n chunks?", removeMasks)
ORB_CHUNK_REMOVAL(onContextChunkRemoveMarkers, "Remove markers from %n chunks?", removeAllMarkers)
ORB_CHUNK_REMOVAL(onContextChunkRemoveDepthMaps, "Remove depth maps from %n chunks?",
                  removeDepthMaps)
ORB_CHUNK_REMOVAL(onContextChunkRemoveDenseClouds, "Remove dense clouds from %n chunks?",
                  removeDenseCloud)
ORB_CHUNK_REMOVAL(onContextChunkRemoveModels, "Remove models from %n chunks?", removeModel)
ORB_CHUNK_REMOVAL(onContextChunkRemoveTiledModels, "Remove tiled models from %n chunks?",
                  removeTiledModel)
ORB_CHUNK_REMOVAL(onContextChunkRemoveElevations, "Remove elevation models from %n chunks?",
                  removeElevation)
ORB_CHUNK_REMOVAL(onContextChunkRemoveOrthomosaics, "Remove orthomosaics from %n chunks?",
                  removeOrthomosaic)
ORB_CHUNK_REMOVAL(onContextChunkRemoveShapes, "Remove shapes from %n chunks?", removeShapes)
ORB_CHUNK_REMOVAL(onContextChunkRemoveContours, "Remove contours from %n chunks?", removeContours)
#undef ORB_CHUNK_REMOVAL

void TreeWorkspace::onContextChunkRemoveTextures() {
    // Written out by hand because textures belong to the models of the frames: every frame of each
    // selected chunk is visited, not only the current one, and frames without a model are skipped.
    removeFromSelectedChunks("Remove textures from %n chunks?", [](Chunk& chunk) {
        for (const auto& frame : chunk.frames()) {
            if (auto model = frame->model()) {
                model->clearTextures();
            }
        }
    });
}

// --- Entity-selection scope ---

void TreeWorkspace::onContextChunkRemove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // The count only serves the test and the question; the keys to remove are read afresh once the
    // user has agreed.
    const int n = static_cast<int>(workspace->selectedChunkCount());
    if (n > 0 && confirm("Remove %n chunks?", n)) {
        workspace->removeChunks(workspace->selectedChunkKeys());
    }
}

void TreeWorkspace::onContextMarkerRemove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // The count covers all chunks because the removal is a single call on the workspace, not on
    // the context chunk. Two selected markers in one chunk and three in another give one question
    // about five.
    std::size_t n = 0;
    for (const auto& chunk : workspace->chunks()) {
        n += chunk->frameBase()->selectedMarkerCount();
    }
    if (n > 0 && confirm("Remove %n markers?", static_cast<int>(n))) {
        workspace->removeSelectedMarkers();
    }
}

void TreeWorkspace::onContextScalebarRemove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // Counted across the workspace for the same reason as the markers: one removal call follows
    // for all chunks.
    std::size_t n = 0;
    for (const auto& chunk : workspace->chunks()) {
        n += chunk->frameBase()->selectedScalebarCount();
    }
    if (n > 0 && confirm("Remove %n scale bars?", static_cast<int>(n))) {
        workspace->removeSelectedScalebars();
    }
}

void TreeWorkspace::onContextCameraRemove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // What one chunk is to lose, recorded before the question is asked. The shared pointer keeps
    // the chunk alive until its removals are done.
    struct Sets {
        std::shared_ptr<Chunk> chunk;
        KeySet groups;
        KeySet cameras;
    };
    std::vector<Sets> sets;
    std::size_t n = 0;
    for (const auto& chunk : workspace->chunks()) {
        // The camera set includes members of selected groups, so the question counts them too: a
        // selected group of four cameras and one selected camera outside it make n = 5, though
        // only one camera may be selected itself.
        sets.push_back(
            {chunk, chunk->frameBase()->selectedCameraGroupKeys(), selectedWithGroups(*chunk)});
        n += sets.back().cameras.size();
    }
    // Empty selected groups go without a question: nothing but the group itself is lost.
    if (n > 0 && !confirm("Remove %n cameras?", static_cast<int>(n))) {
        return;
    }
    // With nothing selected at all n is also 0 and no question appears, but both sets of every
    // chunk are then empty and this loop changes nothing. Cameras go before their groups, so a
    // group is removed after its members.
    for (const Sets& s : sets) {
        if (!s.cameras.empty()) {
            s.chunk->removeCameras(s.cameras, ProgressCallback());
        }
        if (!s.groups.empty()) {
            s.chunk->removeCameraGroups(s.groups);
        }
    }
}

void TreeWorkspace::onContextCameraGroupRemove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // Unlike onContextCameraRemove, this slot drops the groups and keeps their cameras, so only
    // group keys are collected and counted.
    std::vector<std::pair<std::shared_ptr<Chunk>, KeySet>> sets;
    std::size_t n = 0;
    for (const auto& chunk : workspace->chunks()) {
        sets.emplace_back(chunk, chunk->frameBase()->selectedCameraGroupKeys());
        n += sets.back().second.size();
    }
    if (n > 0 && !confirm("Remove %n camera groups?", static_cast<int>(n))) {
        return;
    }
    for (const auto& [chunk, groups] : sets) {
        if (groups.empty()) {
            continue;
        }
        // Cameras of the doomed groups are detached first, so that none still refers to a group
        // when removeCameraGroups runs. Cameras in other groups keep theirs.
        for (const auto& camera : chunk->cameras()) {
            const auto group = camera->group();
            if (group && groups.count(group->key)) {
                camera->setGroup(nullptr);
            }
        }
        chunk->removeCameraGroups(groups);
    }
}

void TreeWorkspace::onContextShapeGroupRemove() {
    auto frame = contextFrame();
    auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    const std::set<std::int32_t> ids = shapes->selectedGroupIds();
    // With no layer selected the question is skipped and removeGroups still runs, with an empty
    // set of ids. Otherwise the ids were copied before the question, so the layers removed are the
    // ones that were counted.
    if (!ids.empty() &&
        !confirm("Remove %n layers including shapes?", static_cast<int>(ids.size()))) {
        return;
    }
    shapes->removeGroups(ids, true);
}

// --- Cameras and camera groups ---

void TreeWorkspace::onContextCameraEnable() {
    // Takes in the members of selected groups as well as cameras selected themselves, in every
    // chunk. Enabling and disabling ask no question.
    if (auto workspace = currentWorkspace()) {
        for (const auto& chunk : workspace->chunks()) {
            chunk->setCamerasEnabled(selectedWithGroups(*chunk), true);
        }
    }
}

void TreeWorkspace::onContextCameraDisable() {
    if (auto workspace = currentWorkspace()) {
        for (const auto& chunk : workspace->chunks()) {
            chunk->setCamerasEnabled(selectedWithGroups(*chunk), false);
        }
    }
}

void TreeWorkspace::onContextCameraResetTransform() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    const std::size_t n = selectedCameraTotal(*workspace);
    if (n == 0 || !confirm("Reset alignment for %n cameras?", static_cast<int>(n))) {
        return;
    }
    (void)runCommandGuarded([&] {  // the error has been shown
        // Both lambdas capture by reference, so the job has to finish before this slot returns.
        // The outer one returns true merely to give runCommandGuarded a result, which is discarded
        // here.
        runCommandJob([&](const ProgressCallback& progress) {
            workspace->resetSelectedCameraTransforms(progress);
        });
        return true;
    });
}

void TreeWorkspace::onContextCameraMove() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // The target stays null in three cases: the sender is no action, the entry carries kNewObject,
    // or no chunk has the key any more. All three lead to a new chunk below.
    unsigned key = kNewObject;
    std::shared_ptr<Chunk> target;
    if (senderKey(sender(), key) && key != kNewObject) {
        target = workspace->chunkByKey(static_cast<std::int32_t>(key));
    }
    const std::size_t n = selectedCameraTotal(*workspace);
    if (n == 0 || !confirm("Move %n cameras?", static_cast<int>(n))) {
        return;
    }
    // The new chunk is made only after the user has agreed, so neither an empty selection nor a
    // refusal leaves an empty chunk behind.
    if (!target) {
        target = workspace->addChunk();
    }
    workspace->moveSelectedCameras(target, nullptr);
}

void TreeWorkspace::onContextCameraAssignGroup() {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    // As in onContextCameraMove, kNewObject or a key without a match leaves the group null, which
    // asks for a new one. The lookup is confined to the context chunk, as are the cameras that
    // will be assigned.
    unsigned key = kNewObject;
    std::shared_ptr<CameraGroup> group;
    if (senderKey(sender(), key) && key != kNewObject) {
        group = chunk->cameraGroupByKey(key);
    }
    const auto cameras = chunk->camerasByKeys(chunk->selectedCameraKeys());
    // This test must stay ahead of addCameraGroup, or choosing the entry with no camera selected
    // would leave an empty group in the chunk.
    if (cameras.empty()) {
        return;
    }
    if (!group) {
        group = chunk->addCameraGroup();
    }
    for (const auto& camera : cameras) {
        camera->setGroup(group);
    }
}

void TreeWorkspace::onContextCameraGroupSetTypeStation() {
    // Changes the selected groups of every chunk, not only the group the menu was opened on. The
    // folder slot below differs in nothing but the type it sets.
    if (auto workspace = currentWorkspace()) {
        for (const auto& chunk : workspace->chunks()) {
            for (const auto& group :
                 chunk->cameraGroupsByKeys(chunk->frameBase()->selectedCameraGroupKeys())) {
                group->setType(CameraGroup::Station);
            }
        }
    }
}

void TreeWorkspace::onContextCameraGroupSetTypeFolder() {
    if (auto workspace = currentWorkspace()) {
        for (const auto& chunk : workspace->chunks()) {
            for (const auto& group :
                 chunk->cameraGroupsByKeys(chunk->frameBase()->selectedCameraGroupKeys())) {
                group->setType(CameraGroup::Folder);
            }
        }
    }
}

void TreeWorkspace::onContextCameraGroupAddPhotos() {
    // Either pointer may be null here. The default hook accepts both: a null group means no group,
    // and a null chunk sends the photos to the workspace.
    workspaceHooks().addPhotos(contextChunk_.lock(), contextCameraGroup_.lock());
}

void TreeWorkspace::onContextCameraInfo() {
    if (auto camera = contextCamera_.lock()) {
        workspaceHooks().showCameraInfo(camera, this);
    }
}

void TreeWorkspace::onContextCameraResetView() {
    if (auto camera = contextCamera_.lock()) {
        workspaceHooks().resetViewToCamera(camera);
    }
}

void TreeWorkspace::onContextCameraCreateScalebar() {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    // camerasByKeys walks the key set in ascending order: the lower key comes first.
    const auto cameras = chunk->camerasByKeys(chunk->selectedCameraKeys());
    // A scale bar needs exactly two ends, so one, three or more selected cameras leave the chunk
    // unchanged without a message.
    if (cameras.size() == 2) {
        chunk->addCameraScalebar(cameras[0], cameras[1]);
    }
}

// --- Chunks, markers, the model and shape layers ---

void TreeWorkspace::onContextChunkAdd() {
    if (auto workspace = currentWorkspace()) {
        // The new chunk becomes the active one at once, whereas the chunk that onContextCameraMove
        // adds is not made active there.
        workspace->setActiveChunk(workspace->addChunk());
    }
}

void TreeWorkspace::onContextChunkSetActive() {
    if (auto workspace = currentWorkspace()) {
        workspace->setActiveChunk(contextChunk_.lock());
    }
}

void TreeWorkspace::onContextChunkEnable() {
    if (auto workspace = currentWorkspace()) {
        workspace->setChunksEnabled(workspace->selectedChunkKeys(), true);
    }
}

void TreeWorkspace::onContextChunkDisable() {
    if (auto workspace = currentWorkspace()) {
        workspace->setChunksEnabled(workspace->selectedChunkKeys(), false);
    }
}

void TreeWorkspace::onContextChunkResetTransform() {
    auto workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    // A count of 0 ends the slot before the question. The reset then acts on the workspace's
    // selected chunks, not on the context chunk.
    const int n = static_cast<int>(workspace->selectedChunkCount());
    if (n > 0 && confirm("Reset transform for %n chunks?", n)) {
        workspace->resetSelectedChunkTransforms();
    }
}

void TreeWorkspace::onContextChunkCreateCameraGroup() {
    if (auto chunk = contextChunk_.lock()) {
        chunk->addCameraGroup();
    }
}

void TreeWorkspace::onContextChunkCreateMarker() {
    if (auto chunk = contextChunk_.lock()) {
        chunk->addMarker();
    }
}

void TreeWorkspace::onContextChunkAddPhotos() {
    // The null group makes the default hook pass -1 as the group key, so the photos are tied to no
    // group.
    workspaceHooks().addPhotos(contextChunk_.lock(), nullptr);
}

#define ORB_CHUNK_DIALOG(slot, dialog)                                          \
    void TreeWorkspace::slot() {                                                \
        if (auto chunk = contextChunk_.lock()) {                                \
            workspaceHooks().showChunkDialog(ChunkDialog::dialog, chunk, this); \
        }                                                                       \
    }
// The second argument is the bare name of a ChunkDialog value, which the macro qualifies. The
// locked pointer holds the chunk for as long as the hook call lasts, and a vanished chunk opens
// nothing.
ORB_CHUNK_DIALOG(onContextChunkInfo, Info)
ORB_CHUNK_DIALOG(onContextChunkReferenceSettings, ReferenceSettings)
ORB_CHUNK_DIALOG(onContextChunkSetImageBrightness, ImageBrightness)
ORB_CHUNK_DIALOG(onContextChunkSetMasterChannel, MasterChannel)
ORB_CHUNK_DIALOG(onContextChunkSetColorTransform, RasterCalculator)
#undef ORB_CHUNK_DIALOG

void TreeWorkspace::onContextMarkerInfo() {
    if (auto marker = contextMarker_.lock()) {
        workspaceHooks().showMarkerInfo(marker, this);
    }
}

void TreeWorkspace::onContextMarkerCreateScalebar() {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    // Keys and markers come from the same frame base, that of the context chunk, so markers
    // selected in other chunks do not count towards the two needed below.
    const auto markers =
        chunk->frameBase()->markersByKeys(chunk->frameBase()->selectedMarkerKeys());
    if (markers.size() == 2) {
        chunk->addMarkerScalebar(markers[0], markers[1]);
    }
}

void TreeWorkspace::onContextModelChangeColor() {
    auto frame = contextFrame();
    auto model = frame ? frame->model() : nullptr;
    if (!model) {
        return;
    }
    const std::uint32_t c = model->color();
    // The model keeps red in the lowest byte, then green, then blue. For 0xff336699 the chooser
    // starts at red 153 (0x99), green 102 (0x66) and blue 51 (0x33), fully opaque whatever the top
    // byte holds.
    const QColor initial(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff, 255);
    const QColor chosen = workspaceHooks().chooseColor(initial, this);
    // A cancelled chooser returns an invalid colour, and the model is then left alone. Otherwise
    // the same byte order is used to pack: pure red chosen for 0x80336699 stores 0x800000ff.
    if (chosen.isValid()) {
        // The alpha byte stays as the model had it; only the colour is the user's.
        model->setColor((c & 0xff000000u) | static_cast<std::uint32_t>(chosen.red()) |
                        static_cast<std::uint32_t>(chosen.green()) << 8 |
                        static_cast<std::uint32_t>(chosen.blue()) << 16);
    }
}

void TreeWorkspace::onContextShapesAddGroup() {
    auto chunk = contextChunk_.lock();
    auto frame = contextFrame();
    // The dialog is handed the chunk, but it opens only if the context frame already has shapes to
    // add a layer to.
    if (chunk && frame && frame->shapes()) {
        workspaceHooks().showChunkDialog(ChunkDialog::NewShapeLayer, chunk, this);
    }
}

void TreeWorkspace::onContextShapeGroupSetDefault() {
    auto frame = contextFrame();
    auto shapes = frame ? frame->shapes() : nullptr;
    auto group = contextShapeGroup_.lock();
    if (shapes && group) {
        shapes->setActiveGroup(group);
    }
}

void TreeWorkspace::onContextShapeGroupSelectShapes() {
    auto frame = contextFrame();
    auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    // The result replaces the shape selection instead of adding to it. With layers 2 and 5
    // selected, a shape of layer 5 becomes selected, while one of layer 3, or of no layer, is
    // deselected.
    const std::set<std::int32_t> ids = shapes->selectedGroupIds();
    for (const auto& shape : shapes->shapes()) {
        if (!shape) {
            continue;
        }
        const auto group = shape->group.lock();
        shape->setSelected(group && ids.count(group->id) != 0);
    }
    // Marked and announced once after the loop, so listeners are told when all shapes have their
    // final state.
    shapes->setModified(true);
    shapes->notifyModified();
}

void TreeWorkspace::onContextShapeGroupEnable() {
    // The bool argument picks the overload below, which does the work for both menu entries.
    onContextShapeGroupEnable(true);
}

void TreeWorkspace::onContextShapeGroupDisable() {
    onContextShapeGroupEnable(false);
}

void TreeWorkspace::onContextShapeGroupEnable(bool enabled) {
    auto frame = contextFrame();
    auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    // The ids are kept for both passes: first to switch the layers themselves, then, when
    // disabling, to find their shapes.
    const std::set<std::int32_t> ids = shapes->selectedGroupIds();
    for (const auto& group : shapes->groupsById(ids)) {
        group->setEnabled(enabled);
    }
    if (enabled) {
        return;
    }
    // Disabling a layer also deselects its shapes, so none stays selected in a layer that is off.
    // Enabling does not bring that selection back, and shapes of other layers keep theirs.
    for (const auto& shape : shapes->shapes()) {
        const auto group = shape ? shape->group.lock() : nullptr;
        if (group && ids.count(group->id)) {
            shape->setSelected(false);
        }
    }
}

}  // namespace orb
