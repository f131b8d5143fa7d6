/*
 * Connects the document model's storage interface to the project XML code and to the save
 * transactions. Reads and writes pass straight through and hand back the result unchanged, while
 * folder removal and undo records go to the transaction layer, so their effect depends on whether
 * a save is open.
 */
#include "project/archive/project_xml_storage.h"

#include <utility>

#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "project/archive/project_xml.h"
#include "project/archive/save_journal.h"

namespace orb {

bool ProjectXmlStorage::readChunk(const std::shared_ptr<Chunk>& chunk) {
    return ProjectXml::readChunk(chunk);
}

bool ProjectXmlStorage::readFrame(const std::shared_ptr<Frame>& frame) {
    return ProjectXml::readFrame(frame);
}

bool ProjectXmlStorage::writeChunk(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                                   const ProgressCallback& progress) {
    return ProjectXml::writeChunk(chunk, path, progress);
}

bool ProjectXmlStorage::writeFrame(const std::shared_ptr<Frame>& frame, const std::string& path,
                                   const ProgressCallback& progress) {
    return ProjectXml::writeFrame(frame, path, progress);
}

void ProjectXmlStorage::removeObsoleteFolder(const std::string& folder) {
    // False means that no open save covers the folder, so it can go at once. Otherwise the
    // transaction owns the removal, and deleting here too would take files the previously saved
    // project still needs if the save fails.
    if (!deferFolderRemoval(folder)) {
        (void)removeDirectoryTree(folder);  // a leftover folder costs space only
    }
}

void ProjectXmlStorage::undoIfSaveFails(const std::string& path, std::function<void()> undo) {
    recordSaveUndo(path, std::move(undo));
}

void installProjectXmlStorage() {
    setProjectStorage(std::make_shared<ProjectXmlStorage>());
}

}  // namespace orb
