#pragma once

// The workspace as the zipped project loader sees it, and the one call that loads a zipped
// project into a workspace.

#include <memory>
#include <string>

#include "foundation/progress.h"
#include "project/loading/orz_document.h"

namespace orb {

class Workspace;

// Forwards every operation to the workspace. Borrows: the workspace, which must outlive it.
// Threads: as the workspace.
class WorkspaceOrzDocument : public OrzDocument {
  public:
    explicit WorkspaceOrzDocument(Workspace& workspace) : workspace_(workspace) {}

    void clear() override;
    bool isLoaded() const override;
    std::shared_ptr<Chunk> addChunk() override;
    std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) override;
    [[nodiscard]] bool insertChunk(const std::shared_ptr<Chunk>& chunk) override;
    void setNextChunkKey(std::int32_t key) override;
    void setActiveChunkKey(std::int32_t key) override;
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk) override;
    std::shared_ptr<MetaData> meta() const override;
    bool blockNotifications(bool blocked) override;

  private:
    Workspace& workspace_;
};

// Reads the zipped project at the UTF-8 path into the workspace (ProjectArchiveReader::load).
// Fails: disk_io_error "Can't read project: <path>: " followed by the reason (one of the texts
// listed under ProjectArchiveReader::load; a reason that names the path already is not given it
// again), or "Can't read project: <path> (<why>)" for a file that is missing or cannot be read
// (unreadableFileReason), the workspace untouched; `aborted` from the progress callback,
// std::bad_alloc and a disk_io_error of the document model (which names its own file) pass
// unchanged. The workspace keeps what load says.
void loadZippedProject(Workspace& workspace, const std::string& path,
                       const ProgressCallback& progress);

}  // namespace orb
