#include "document/model/project_storage.h"

#include <mutex>

#include "foundation/file_utils.h"

namespace orb {

namespace {

std::mutex& storageMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ProjectStorage>& storageSlot() {
    static std::shared_ptr<ProjectStorage> s;
    return s;
}

}  // namespace

ProjectStorage::~ProjectStorage() = default;

void ProjectStorage::removeObsoleteFolder(const std::string& folder) {
    (void)removeDirectoryTree(folder);  // a leftover folder costs space only; nothing to tell
}

void ProjectStorage::undoIfSaveFails(const std::string& path, std::function<void()> undo) {
    (void)path;  // written for good: nothing to put back
    (void)undo;
}

void setProjectStorage(const std::shared_ptr<ProjectStorage>& storage) {
    std::lock_guard<std::mutex> lock(storageMutex());
    storageSlot() = storage;
}

std::shared_ptr<ProjectStorage> projectStorage() {
    std::lock_guard<std::mutex> lock(storageMutex());
    return storageSlot();
}

}  // namespace orb
