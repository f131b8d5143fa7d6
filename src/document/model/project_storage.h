#pragma once

// Where the document's chunk and frame archives are read and written. The project library, which
// knows the project XML and the zip layer and sits above this one, installs its implementation at
// start-up; the document calls it for lazy loading (Chunk::load, Frame::load) and saving.
// Without an installed storage, nothing can be read: loading an unloaded chunk or frame fails
// with disk_io_error.

#include <functional>
#include <memory>
#include <string>

#include "foundation/progress.h"

namespace orb {

class Chunk;
class Frame;

class ProjectStorage {
  public:
    virtual ~ProjectStorage();
    // Fills an unloaded chunk from its archive (notifications blocked), sets its loaded flag and
    // clears its modified flag. Fails: false when the archive cannot be read.
    [[nodiscard]] virtual bool readChunk(const std::shared_ptr<Chunk>& chunk) = 0;
    // Fills an unloaded frame from its archive. Fails: false when it cannot be read.
    [[nodiscard]] virtual bool readFrame(const std::shared_ptr<Frame>& frame) = 0;
    // Writes the chunk's frames and its document at `path`. Fails: false.
    [[nodiscard]] virtual bool writeChunk(const std::shared_ptr<Chunk>& chunk,
                                          const std::string& path,
                                          const ProgressCallback& progress) = 0;
    // Writes the frame's components and its document at `path`. Fails: false.
    [[nodiscard]] virtual bool writeFrame(const std::shared_ptr<Frame>& frame,
                                          const std::string& path,
                                          const ProgressCallback& progress) = 0;
    // Deletes a folder that a save made obsolete, as Chunk::saveTo and Frame::saveTo find them
    // after writing; this default deletes it at once. A storage whose saves commit later defers
    // the deletion until the commit, so that an interrupted save leaves every folder the old
    // project names. Failures are ignored (a leftover folder costs space only).
    virtual void removeObsoleteFolder(const std::string& folder);
    // Keeps `undo`, which puts back what a chunk or frame gave up for its write at `path` (the
    // folders it was to delete), to run if the save that wrote it is given up instead of
    // committed. This default, for a storage whose writes are final, drops it.
    virtual void undoIfSaveFails(const std::string& path, std::function<void()> undo);
};

// Installs the process-wide storage (empty to remove it). Threads: safe at any time; calls that
// already took the old storage finish with it.
void setProjectStorage(const std::shared_ptr<ProjectStorage>& storage);
std::shared_ptr<ProjectStorage> projectStorage();

}  // namespace orb
