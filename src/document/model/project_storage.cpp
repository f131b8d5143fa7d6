#include "document/model/project_storage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// The path with its existing leading part resolved by realpath and the rest by name; "" for "".
std::string resolvedPath(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    std::string full = path;
    std::replace(full.begin(), full.end(), '\\', '/');
    if (full[0] != '/') {
        full = utf8::currentDirectory() + "/" + full;
    }
    const std::vector<std::string> parts = utf8::splitPath(full);
    // The longest leading part that exists is resolved by the system, links included.
    std::size_t known = parts.size();
    std::vector<std::string> out;
    for (;; --known) {
        std::string prefix;
        for (std::size_t i = 0; i < known; ++i) {
            prefix += "/" + parts[i];
        }
        if (prefix.empty()) {
            break;
        }
        char* resolved = ::realpath(utf8::encodeName(prefix).c_str(), nullptr);
        if (resolved != nullptr) {
            out = utf8::splitPath(utf8::decodeName(resolved));
            std::free(resolved);
            break;
        }
    }
    for (std::size_t i = known; i < parts.size(); ++i) {
        if (parts[i] == ".") {
            continue;
        }
        if (parts[i] == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            continue;
        }
        out.push_back(parts[i]);
    }
    std::string result;
    for (const auto& p : out) {
        result += "/" + p;
    }
    return result.empty() ? std::string("/") : result;
}

}  // namespace

bool isInsideFolder(const std::string& path, const std::string& folder) {
    const std::string p = resolvedPath(path);
    const std::string f = resolvedPath(folder);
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
