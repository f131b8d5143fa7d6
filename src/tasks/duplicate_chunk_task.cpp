// Duplicating a chunk with a chosen set of frames and components.

#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/product_folders.h"
#include "foundation/file_utils.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// The slots of a frame in the order they are copied; the optional ones name their flag.
struct CopiedSlot {
    int slot;
    bool TaskDuplicateChunk::*flag;  // null: always copied
    bool needsFolder;                // kept in files beside the archive: no copy in memory
};

constexpr CopiedSlot kCopiedSlots[] = {
    {Frame::kThumbnails, nullptr, false},
    {Frame::kMasks, nullptr, false},
    {Frame::kPointCloud, nullptr, false},
    {Frame::kDepthMaps, &TaskDuplicateChunk::copyDepthMaps, false},
    {Frame::kDenseCloud, &TaskDuplicateChunk::copyDenseCloud, false},
    {Frame::kModel, &TaskDuplicateChunk::copyModel, false},
    {Frame::kTiledModel, &TaskDuplicateChunk::copyTiledModel, true},
    {Frame::kElevation, &TaskDuplicateChunk::copyElevation, true},
    {Frame::kOrthomosaic, &TaskDuplicateChunk::copyOrthomosaic, true},
    {Frame::kShapes, nullptr, false},
    {Frame::kContours, nullptr, false},
};

// Copies the chosen components of `source` into `target`, written under `folder` when it is not
// empty, in memory otherwise. False when a copy cannot be made.
bool copyFrameComponents(const TaskDuplicateChunk& task, const Frame& source,
                         const std::shared_ptr<Frame>& target, const std::string& folder,
                         const ProgressCallback& progress) {
    struct Item {
        int slot;
        std::shared_ptr<FrameComponent> component;
        double weight;
    };
    std::vector<Item> items;
    double total = 0;
    for (const CopiedSlot& c : kCopiedSlots) {
        if ((c.flag != nullptr && !(task.*c.flag)) || (c.needsFolder && folder.empty())) {
            continue;
        }
        std::shared_ptr<FrameComponent> component = source.slotLoaded(c.slot);
        if (!component) {
            continue;
        }
        const bool small = c.slot == Frame::kShapes || c.slot == Frame::kContours;
        const double weight = small ? 1.0 : static_cast<double>(component->dataSize());
        items.push_back({c.slot, std::move(component), weight});
        total += weight;
    }
    double done = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        // Without any weight the components share the range equally.
        const double from =
            total > 0 ? 100 * done / total : 100.0 * double(i) / double(items.size());
        done += item.weight;
        const double to =
            total > 0 ? 100 * done / total : 100.0 * double(i + 1) / double(items.size());
        ProgressAdaptor range(progress, from, to);
        std::shared_ptr<FrameComponent> copy;
        if (folder.empty()) {
            copy = item.component->copy(range);
        } else {
            // The component's own folder first: not every component makes it (a tiled model
            // copies its tile files into it before its archive is written).
            const std::string name = Frame::slotName(item.slot);
            const std::string componentFolder = folder + "/" + name;
            std::error_code ec;
            if (!makeDirectory(componentFolder) &&
                !std::filesystem::is_directory(componentFolder, ec)) {
                throw std::runtime_error("Can't create folder: " + componentFolder);
            }
            copy = item.component->save(componentFolder + "/" + name + ".zip", range);
        }
        if (!copy) {
            return false;
        }
        target->install(item.slot, copy);
        range.setProgress(100);
    }
    return true;
}

// A fresh folder for the copy inside the project's data folder, named after the key the copy
// will get (with a suffix when that name is taken: a folder left by an earlier run or another
// chunk is never written into), held while the copy is written and marked as unsaved until a
// save names it: a copy nobody saves goes with the next open of the project.
std::unique_ptr<ProductFolderHold> freshChunkFolder(const std::string& dataFolder,
                                                    std::int32_t key) {
    const std::string wanted = dataFolder + "/" + std::to_string(key);
    auto hold = std::make_unique<ProductFolderHold>(wanted);
    if (hold->folder().empty()) {
        throw std::runtime_error("Can't create folder: " + wanted);
    }
    return hold;
}

}  // namespace

void TaskDuplicateChunk::applyToDocument(const std::shared_ptr<Workspace>& document,
                                         const ProgressCallback& progress) {
    if (!document) {
        throw std::runtime_error("Null document");
    }
    validateParams();
    if (chunk == kNoChunk) {
        throw task_parameter_error("chunk", "missing");
    }
    const std::shared_ptr<Chunk> source =
        chunk > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
            ? nullptr
            : document->chunkByKey(static_cast<std::int32_t>(chunk));
    if (!source) {
        throw task_parameter_error("chunk", "no chunk has the key " + std::to_string(chunk));
    }
    progress.setStatus("Duplicating chunk...");
    const std::shared_ptr<Chunk> copy =
        frames.empty() ? source->copy() : source->copyFrames(frames);
    const std::string dataFolder = directoryName(document->dataPath());
    std::string folder;
    std::unique_ptr<ProductFolderHold> hold;
    if (!dataFolder.empty()) {
        hold = freshChunkFolder(dataFolder, document->nextChunkKey());
        folder = hold->folder();
        copy->setPath(folder + "/chunk.zip");
    }
    try {
        const std::vector<std::shared_ptr<Frame>> targets = copy->frames();
        const double n = static_cast<double>(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const std::shared_ptr<Frame> from = source->frameByKey(targets[i]->key);
            if (!from) {
                continue;
            }
            std::string frameFolder;
            if (!folder.empty()) {
                frameFolder = folder + "/" + std::to_string(targets[i]->key);
                if (!makeDirectory(frameFolder)) {
                    throw std::runtime_error("Can't create folder: " + frameFolder);
                }
            }
            ProgressAdaptor range(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
            if (!copyFrameComponents(*this, *from, targets[i], frameFolder, range)) {
                throw std::runtime_error("Can't copy assets");
            }
        }
        copy->setLabel(label.empty() ? "Copy of " + source->label() : label);
        if (!document->insertChunk(copy)) {
            throw std::runtime_error("Can't duplicate chunk");
        }
    } catch (...) {
        // The folder is the run's own: nothing of a failed copy stays in the project.
        if (!folder.empty()) {
            (void)removeDirectoryTree(folder);
        }
        throw;
    }
    document->setActiveChunk(copy);
}

}  // namespace orb
