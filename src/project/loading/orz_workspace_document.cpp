#include "project/loading/orz_workspace_document.h"

#include <stdexcept>
#include <string>

#include "foundation/exceptions.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/workspace.h"

namespace orb {

void WorkspaceOrzDocument::clear() {
    workspace_.clear();
}

bool WorkspaceOrzDocument::isLoaded() const {
    return workspace_.isLoaded();
}

std::shared_ptr<Chunk> WorkspaceOrzDocument::addChunk() {
    return workspace_.addChunk();
}

std::shared_ptr<Chunk> WorkspaceOrzDocument::addChunkWithKey(std::int32_t key) {
    return workspace_.addChunkWithKey(key);
}

bool WorkspaceOrzDocument::insertChunk(const std::shared_ptr<Chunk>& chunk) {
    return workspace_.insertChunk(chunk);
}

void WorkspaceOrzDocument::setNextChunkKey(std::int32_t key) {
    workspace_.setNextChunkKey(key);
}

void WorkspaceOrzDocument::setActiveChunkKey(std::int32_t key) {
    workspace_.setActiveChunkKey(key);
}

void WorkspaceOrzDocument::setActiveChunk(const std::shared_ptr<Chunk>& chunk) {
    workspace_.setActiveChunk(chunk);
}

std::shared_ptr<MetaData> WorkspaceOrzDocument::meta() const {
    return workspace_.meta();
}

bool WorkspaceOrzDocument::blockNotifications(bool blocked) {
    return workspace_.blockNotifications(blocked);
}

void loadZippedProject(Workspace& workspace, const std::string& path,
                       const ProgressCallback& progress) {
    WorkspaceOrzDocument document(workspace);
    ProjectArchiveReader reader(document);
    try {
        reader.load(path, progress);
    } catch (const aborted&) {
        throw;
    } catch (const disk_io_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw disk_io_error(std::string("Can't read project: ") + e.what());
    }
}

}  // namespace orb
