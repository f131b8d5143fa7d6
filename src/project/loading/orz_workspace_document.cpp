#include "project/loading/orz_workspace_document.h"

#include <stdexcept>
#include <string>

#include "foundation/exceptions.h"
#include "foundation/input_files.h"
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

namespace {

constexpr const char* kCantRead = "Can't read project: ";

// The archive named before the reason, as a project file's data folder is named: the reader's
// reasons ("Invalid camera id") say what, not where. A reason that names the archive already
// keeps its words.
std::string readFailure(const std::string& path, const std::string& reason) {
    if (!path.empty() && reason.find(path) != std::string::npos) {
        return reason.rfind(kCantRead, 0) == 0 ? reason : kCantRead + reason;
    }
    return kCantRead + path + ": " + reason;
}

}  // namespace

void loadZippedProject(Workspace& workspace, const std::string& path,
                       const ProgressCallback& progress) {
    // A file that is not there or cannot be read is said as such, not as no project.
    if (const std::string unreadable = unreadableFileReason(path); !unreadable.empty()) {
        throw disk_io_error(kCantRead + path + " (" + unreadable + ")");
    }
    WorkspaceOrzDocument document(workspace);
    ProjectArchiveReader reader(document);
    try {
        reader.load(path, progress);
    } catch (const aborted&) {
        throw;
    } catch (const disk_io_error&) {
        throw;  // names the file it could not read
    } catch (const std::runtime_error& e) {
        throw disk_io_error(readFailure(path, e.what()));
    }
}

}  // namespace orb
