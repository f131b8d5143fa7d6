#include "foundation/path_confinement.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/utf8.h"

namespace orb {

namespace {

// `path` strictly below `folder`, both in resolved form.
bool resolvedInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty() || path.size() <= folder.size() ||
        path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return folder == "/" || path[folder.size()] == '/';
}

// The names in `folder` that are links (the others are files, folders or devices, which a path
// takes by name). Fails: false when the folder cannot be read.
bool listLinks(const std::string& folder, std::unordered_set<std::string>& links) {
    const std::string native = utf8::encodeName(folder);
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {  // a file system that does not tell
            struct stat st {};
            link = ::lstat((native + "/" + entry->d_name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        if (link) {
            links.insert(utf8::decodeName(entry->d_name));
        }
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool isInsideFolder(const std::string& path, const std::string& folder) {
    return resolvedInside(utf8::resolvedPath(path), utf8::resolvedPath(folder));
}

ConfinedFolder::ConfinedFolder(const std::string& folder, const std::string& base)
    : folder_(utf8::resolvedPath(folder)) {
    if (!folder_.empty()) {
        base_ = base.empty() ? folder_ : utf8::resolvedPath(base);
    }
}

std::string ConfinedFolder::step(const std::string& parent, const std::string& name, bool remember,
                                 bool& exists) {
    std::string key = parent == "/" ? "/" + name : parent + "/" + name;
    if (remember) {
        if (const auto it = folders_.find(key); it != folders_.end()) {
            exists = it->second.exists;
            return it->second.resolved;
        }
    }
    if (!remember && (parent == folder_ || resolvedInside(parent, folder_))) {
        // A last part only needs to be known as a link or not: many in one folder of the
        // confinement are answered from one listing of the folder.
        Listing& l = listings_[parent];
        if (!l.listed && ++l.lookups > kListAfter) {
            l.listed = true;
            ++calls_;
            l.ok = listLinks(parent, l.links);
        }
        if (l.ok && l.links.count(name) == 0) {
            exists = true;  // or about to be: nothing follows a last part
            return key;
        }
    }
    Step s{key, false};
    struct stat st {};
    ++calls_;
    const std::string native = utf8::encodeName(key);
    if (::lstat(native.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // A link is followed as the system would; one that leads nowhere is taken by name,
            // as utf8::resolvedPath takes it.
            ++calls_;
            if (char* real = ::realpath(native.c_str(), nullptr)) {
                s.resolved = utf8::decodeName(real);
                s.exists = true;
                std::free(real);
            }
        } else {
            s.exists = true;
        }
    }
    exists = s.exists;
    if (remember) {
        folders_.emplace(std::move(key), s);
    }
    return s.resolved;
}

std::string ConfinedFolder::resolve(const std::string& entry) {
    if (folder_.empty() || entry.empty() || entry.find('\0') != std::string::npos ||
        entry[0] == '/' || entry[0] == '\\') {
        return std::string();
    }
    std::string slashed = entry;
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    const std::vector<std::string> parts = utf8::splitPath(slashed);
    // The walk of utf8::resolvedPath from the resolved base: every part that reaches something
    // existing is resolved (so the path kept is free of links and ".." pops the real parent);
    // below the first missing part the rest is taken by name.
    std::string path = base_ == "/" ? std::string() : base_;  // "" stands for "/"
    std::size_t missing = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            path.erase(std::min(path.size(), path.rfind('/')));
            missing = missing > 0 ? missing - 1 : 0;
            continue;
        }
        if (missing > 0) {
            path += "/" + part;
            ++missing;
            continue;
        }
        bool exists = false;
        path = step(path.empty() ? std::string("/") : path, part, i + 1 < parts.size(), exists);
        if (path == "/") {
            path.clear();
        }
        if (!exists) {
            missing = 1;
        }
    }
    if (path.empty()) {
        path = "/";
    }
    return resolvedInside(path, folder_) ? path : std::string();
}

}  // namespace orb
