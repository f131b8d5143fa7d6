#pragma once
// The document's archive storage over the project XML: Chunk::load, Frame::load, Chunk::saveTo
// and Frame::saveTo reach ProjectXml::readChunk, readFrame, writeChunk and writeFrame through it.

#include <functional>
#include <memory>
#include <string>

#include "document/model/project_storage.h"

namespace orb {

// Forwards each call to the ProjectXml operation of the same name (project_xml.h, which says how
// each fails). Threads: stateless; safe from any thread.
class ProjectXmlStorage : public ProjectStorage {
  public:
    [[nodiscard]] bool readChunk(const std::shared_ptr<Chunk>& chunk) override;
    [[nodiscard]] bool readFrame(const std::shared_ptr<Frame>& frame) override;
    [[nodiscard]] bool writeChunk(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                                  const ProgressCallback& progress) override;
    [[nodiscard]] bool writeFrame(const std::shared_ptr<Frame>& frame, const std::string& path,
                                  const ProgressCallback& progress) override;
    // Inside a project being saved the deletion waits for the save's commit (save_journal.h).
    void removeObsoleteFolder(const std::string& folder) override;
    // Recorded with the save transaction that covers `path` (recordSaveUndo).
    void undoIfSaveFails(const std::string& path, std::function<void()> undo) override;
};

// Installs a ProjectXmlStorage as the process-wide storage (setProjectStorage). Call at start-up,
// before documents are opened; calling it again replaces the storage with an equal one.
// Threads: as setProjectStorage.
void installProjectXmlStorage();

}  // namespace orb
