#include "document/model/project_storage.h"

#include <mutex>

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

void setProjectStorage(const std::shared_ptr<ProjectStorage>& storage) {
    std::lock_guard<std::mutex> lock(storageMutex());
    storageSlot() = storage;
}

std::shared_ptr<ProjectStorage> projectStorage() {
    std::lock_guard<std::mutex> lock(storageMutex());
    return storageSlot();
}

}  // namespace orb
