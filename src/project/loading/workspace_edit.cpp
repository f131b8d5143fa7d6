// Editing the document as a whole: removing, reordering, duplicating and enabling chunks, and the
// operations on the selection across all chunks.

#include <algorithm>
#include <map>
#include <optional>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/file_utils.h"
#include "project/loading/internal/no_progress.h"
#include "project/loading/internal/workspace_copy.h"
#include "project/loading/internal/workspace_paths.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {}  // namespace

// Works in three stages: the chunks leave the list and map under the lock, their folders are
// checked without it, and then the active chunk is settled and the change announced. No folder is
// deleted here; a qualifying one is only noted in foldersRemovedOnSave_. Keys that match no chunk
// are ignored, but the document is still marked modified and kWorkspaceChunks still sent.
void Workspace::removeChunks(const ChunkKeySet& keys) {
    std::vector<std::pair<std::int32_t, std::string>> removedFolders;  // key, folder
    std::string dataFolder;
    {
        MutexLocker lock(documentMutex());
        std::vector<std::shared_ptr<Chunk>> removed;
        // From the list rather than the map: a key stored twice (a damaged description) has
        // two chunks, and both leave the document detached.
        for (const auto& chunk : chunkList_) {
            if (keys.count(chunk->key()) != 0) {
                removed.push_back(chunk);
            }
        }
        dataFolder = dataPath_.empty() ? std::string() : directoryName(dataPath_);
        // Key and folder are read before detach(), which leaves the chunk's key at -1. The erase
        // below also matches by key, so it too has to come before the detaching.
        for (const auto& chunk : removed) {
            removedFolders.emplace_back(chunk->key(), chunk->directory());
        }
        chunkList_.erase(
            std::remove_if(chunkList_.begin(), chunkList_.end(),
                           [&](const auto& chunk) { return keys.count(chunk->key()); }),
            chunkList_.end());
        for (std::int32_t key : keys) {
            chunkMap_.erase(key);
        }
        for (const auto& chunk : removed) {
            chunk->detach();
        }
    }
    // Only the chunk's own key folder in this project's data folder is ever queued: the archive
    // path came from a file and may name any folder, which is not ours to delete. The check reads
    // the file system, so it runs outside the lock.
    std::vector<std::string> queued;
    for (const auto& [key, folder] : removedFolders) {
        if (!folder.empty() && !dataFolder.empty() &&
            fileName(folder) == internal::keyFolderName(key) &&
            internal::isKeyFolder(folder, dataFolder)) {
            queued.push_back(folder);
        }
    }
    if (!queued.empty()) {
        MutexLocker lock(documentMutex());
        foldersRemovedOnSave_.insert(foldersRemovedOnSave_.end(), queued.begin(), queued.end());
    }
    // Runs once the list has shrunk and before the chunks notification, so when the last chunk was
    // the active one, listeners hear of the cleared active key first.
    settleActiveChunk();
    modified_ = true;
    notifyModified(kWorkspaceChunks);
}

void Workspace::removeChunk(std::int32_t key) {
    removeChunks(ChunkKeySet{key});
}

void Workspace::moveChunks(const std::shared_ptr<Chunk>& target) {
    moveChunks(selectedChunkKeys(), target);
}

// Splits the list into named and other chunks, each in its current order, then puts the named ones
// back as one block at a position counted among the others. With chunks 0 1 2 3, key 0 and target
// 2, the others up to the target are 1 and 2, so the block goes in at 2 and gives 1 2 0 3. The
// modified flag is not touched, and if no key matches nothing changes and nothing is announced.
void Workspace::moveChunks(const ChunkKeySet& keys, const std::shared_ptr<Chunk>& target) {
    bool moved = false;
    {
        MutexLocker lock(documentMutex());
        std::vector<std::int32_t> unselected;
        std::vector<std::int32_t> selected;
        std::optional<std::size_t> insertAt;
        for (const auto& chunk : chunkList_) {
            if (keys.count(chunk->key()) != 0) {
                selected.push_back(chunk->key());
            } else {
                unselected.push_back(chunk->key());
            }
            if (chunk == target) {
                std::size_t at = unselected.size();
                // An empty selected here means the target itself was just added to unselected, so
                // at is at least 1. For keys 2 and 3 with target 0, at drops from 1 to 0 and the
                // result is 2 3 0 1. A target that is itself named has already filled selected, so
                // the block stays where the target stood among the others.
                if (selected.empty() && at > 0) {
                    --at;  // the whole selection lies below: it goes before the target
                }
                insertAt = at;
            }
        }
        if (!selected.empty()) {
            // A null target, or one from outside the document, never matched in the loop, so the
            // block goes to the end.
            const std::size_t at =
                std::min(insertAt.value_or(unselected.size()), unselected.size());
            std::vector<std::int32_t> order(unselected.begin(), unselected.begin() + at);
            order.insert(order.end(), selected.begin(), selected.end());
            order.insert(order.end(), unselected.begin() + at, unselected.end());
            std::vector<std::shared_ptr<Chunk>> list;
            std::map<std::int32_t, std::shared_ptr<Chunk>> map;
            // List and map are rebuilt together and swapped under the same lock, so no holder of
            // the mutex sees one without the other.
            for (std::int32_t key : order) {
                const auto it = chunkMap_.find(key);
                if (it != chunkMap_.end()) {
                    list.push_back(it->second);
                    map[key] = it->second;
                }
            }
            chunkList_.swap(list);
            chunkMap_.swap(map);
            moved = true;
        }
    }
    // Sent after the lock is released, so listeners are not called from inside the locked block.
    if (moved) {
        notifyModified(kWorkspaceChunks);
    }
}

// Returns the index of the copy, which is the last one because the copy is appended. For an index
// without a chunk it returns the chunk count, one past the last valid index, and changes nothing.
std::size_t Workspace::duplicateChunk(std::size_t index) {
    const auto chunk = chunkAt(index);
    if (!chunk) {
        return chunkCount();  // nothing to copy
    }
    auto copy = internal::copyChunkWithComponents(chunk, internal::kNoProgress);
    copy->setLabel("Copy of " + chunk->label());
    (void)insertChunk(copy);  // a fresh copy has no document and key -1: always taken in
    setActiveChunk(copy);
    return chunkCount() - 1;
}

void Workspace::setChunksEnabled(const ChunkKeySet& keys, bool enabled) {
    for (const auto& chunk : chunks()) {
        if (keys.count(chunk->key()) != 0) {
            chunk->setEnabled(enabled);
        }
    }
}

std::size_t Workspace::selectedChunkCount() const {
    std::size_t n = 0;
    for (const auto& chunk : chunks()) {
        n += chunk->selected() ? 1 : 0;
    }
    return n;
}

// Goes by camera selection alone: a chunk that is not itself selected, or is disabled, still
// contributes its selected cameras.
std::size_t Workspace::selectedCameraCount() const {
    std::size_t n = 0;
    for (const auto& chunk : chunks()) {
        n += chunk->frameBase()->selectedCameraCount();
    }
    return n;
}

std::size_t Workspace::selectedMarkerCount() const {
    std::size_t n = 0;
    for (const auto& chunk : chunks()) {
        n += chunk->frameBase()->selectedMarkerCount();
    }
    return n;
}

// Each chunk is handed the keys of its own selected cameras, so a key is never applied to a
// different chunk.
void Workspace::removeSelectedCameras() {
    for (const auto& chunk : chunks()) {
        chunk->removeCameras(chunk->selectedCameraKeys(), internal::kNoProgress);
    }
}

void Workspace::removeSelectedMarkers() {
    for (const auto& chunk : chunks()) {
        chunk->removeMarkers(chunk->frameBase()->selectedMarkerKeys());
    }
}

void Workspace::removeSelectedScalebars() {
    for (const auto& chunk : chunks()) {
        chunk->removeScalebars(chunk->frameBase()->selectedScalebarKeys());
    }
}

// Returns early when no camera is selected anywhere. Otherwise every chunk gets the call, with an
// empty key set where it has no selection.
void Workspace::setSelectedCamerasEnabled(bool enabled) {
    if (selectedCameraCount() == 0) {
        return;
    }
    for (const auto& chunk : chunks()) {
        chunk->setCamerasEnabled(chunk->selectedCameraKeys(), enabled);
    }
}

// Cameras already in the target chunk only change their group, and a null group takes them out of
// any. From other chunks, selected groups and cameras are copied to the target and then removed
// from the source, so the target holds new cameras rather than the old objects. The group argument
// applies to individually selected cameras; selected groups are copied as groups.
void Workspace::moveSelectedCameras(const std::shared_ptr<Chunk>& target,
                                    const std::shared_ptr<CameraGroup>& group) {
    for (const auto& chunk : chunks()) {
        // Both key sets are taken before anything is copied or removed, so removing the groups
        // cannot alter which camera keys are used afterwards.
        const KeySet cameras = chunk->selectedCameraKeys();
        const KeySet groups = chunk->frameBase()->selectedCameraGroupKeys();
        if (cameras.empty() && groups.empty()) {
            continue;
        }
        if (chunk == target) {
            for (const auto& camera : chunk->camerasByKeys(cameras)) {
                camera->setGroup(group);
            }
            continue;
        }
        if (!target) {
            continue;  // nowhere to move to
        }
        // Each copy comes before its removal, since the source must still hold what is being
        // copied.
        chunk->copyCamerasWithGroupsTo(groups, target);
        chunk->removeCameraGroups(groups);
        chunk->copyCamerasTo(cameras, target, group);
        chunk->removeCameras(cameras, internal::kNoProgress);
    }
}

void Workspace::resetSelectedChunkTransforms() {
    for (const auto& chunk : chunksByKeys(selectedChunkKeys())) {
        chunk->resetTransform();
    }
}

// The chunks with selected cameras are gathered first, because their number sets the share of
// progress each one gets. With two such chunks the first reports within 0 to 50 and the second
// within 50 to 100. With none the loop does not run, so there is no division by zero.
void Workspace::resetSelectedCameraTransforms(const ProgressCallback& progress) {
    ChunkKeySet keys;
    for (const auto& chunk : chunks()) {
        if (chunk->frameBase()->selectedCameraCount() != 0) {
            keys.insert(chunk->key());
        }
    }
    const auto list = chunksByKeys(keys);
    const double n = double(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ProgressAdaptor adaptor(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
        list[i]->resetCameraTransforms(list[i]->selectedCameraKeys(), adaptor);
    }
}

}  // namespace orb
