/*
 * Keeps one folder string for the whole process behind a mutex; the scoped class remembers the
 * value it finds, sets its own and restores the remembered one on destruction.
 */
#include "tasks/network_base_path.h"

#include <mutex>

namespace orb {

namespace {

std::mutex& baseMutex() {
    static std::mutex m;
    return m;
}

std::string& baseFolder() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string networkBasePath() {
    std::lock_guard<std::mutex> lock(baseMutex());
    // The returned copy is made while the lock is held.
    return baseFolder();
}

void setNetworkBasePath(const std::string& folder) {
    std::lock_guard<std::mutex> lock(baseMutex());
    baseFolder() = folder;
}

ScopedNetworkBasePath::ScopedNetworkBasePath(const std::string& folder)
    : previous_(networkBasePath()) {
    setNetworkBasePath(folder);
}

ScopedNetworkBasePath::~ScopedNetworkBasePath() {
    setNetworkBasePath(previous_);
}

}  // namespace orb
