#include "document/model/project_storage.h"

#include <mutex>

#include "foundation/file_utils.h"
#include "foundation/utf8.h"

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

bool isInsideFolder(const std::string& path, const std::string& folder) {
    const std::string p = utf8::resolvedPath(path);
    const std::string f = utf8::resolvedPath(folder);
    if (p.empty() || f.empty() || p.size() <= f.size() || p.compare(0, f.size(), f) != 0) {
        return false;
    }
    return f == "/" || p[f.size()] == '/';
}

ProjectStorage::~ProjectStorage() = default;

void ProjectStorage::removeObsoleteFolder(const std::string& folder) {
    (void)removeDirectoryTree(folder);  // a leftover folder costs space only; nothing to tell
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
