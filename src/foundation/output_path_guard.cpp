#include "foundation/output_path_guard.h"

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/utf8.h"

namespace orb {

namespace {

// utf8::resolvedPath, in one call for a path that exists (realpath gives the same form).
std::string resolvedOnce(const std::string& path) {
    if (char* real = ::realpath(utf8::encodeName(path).c_str(), nullptr)) {
        std::string out = utf8::decodeName(real);
        std::free(real);
        return out;
    }
    return utf8::resolvedPath(path);
}

bool fileId(const std::string& path, std::pair<std::uint64_t, std::uint64_t>& id) {
    struct stat st {};
    if (::stat(utf8::encodeName(path).c_str(), &st) != 0) {
        return false;
    }
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

}  // namespace

OutputPathGuard::OutputPathGuard(const std::vector<std::string>& inputs)
    : OutputPathGuard(GuardedPaths{inputs, {}, {}}) {}

OutputPathGuard::OutputPathGuard(const GuardedPaths& paths) {
    const auto addAll = [](Known& known, const std::vector<std::string>& list) {
        for (const std::string& path : list) {
            if (!path.empty()) {
                add(known, path, resolvedOnce(path));
            }
        }
    };
    addAll(inputs_, paths.inputs);
    addAll(projectFiles_, paths.projectFiles);
    addAll(projectFolders_, paths.projectFolders);
}

void OutputPathGuard::add(Known& known, const std::string& path, const std::string& resolved) {
    known.byPath.emplace(resolved, path);
    FileId id;
    if (fileId(path, id)) {
        known.byId.emplace(id, path);
    }
}

bool OutputPathGuard::find(const Known& known, const std::string& path, const std::string& resolved,
                           std::string& other) {
    if (const auto it = known.byPath.find(resolved); it != known.byPath.end()) {
        other = it->second;
        return true;
    }
    FileId id;
    if (!known.byId.empty() && fileId(path, id)) {
        if (const auto it = known.byId.find(id); it != known.byId.end()) {
            other = it->second;
            return true;
        }
    }
    return false;
}

bool OutputPathGuard::inProjectFolder(const std::string& resolved, std::string& other) const {
    if (projectFolders_.byPath.empty()) {
        return false;
    }
    // The folder itself, then each leading folder of the output, by name and by identity.
    std::string folder = resolved;
    while (!folder.empty()) {
        if (const auto it = projectFolders_.byPath.find(folder);
            it != projectFolders_.byPath.end()) {
            other = it->second;
            return true;
        }
        FileId id;
        if (fileId(folder, id)) {
            if (const auto it = projectFolders_.byId.find(id); it != projectFolders_.byId.end()) {
                other = it->second;
                return true;
            }
        }
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            break;  // the root is nobody's data folder
        }
        folder.resize(slash);
    }
    return false;
}

OutputPathGuard::Clash OutputPathGuard::claim(const std::string& output, std::string& other) {
    const std::string resolved = resolvedOnce(output);
    if (find(inputs_, output, resolved, other)) {
        return Clash::Input;
    }
    if (find(projectFiles_, output, resolved, other) || inProjectFolder(resolved, other)) {
        return Clash::Project;
    }
    if (find(outputs_, output, resolved, other)) {
        return Clash::Output;
    }
    add(outputs_, output, resolved);
    return Clash::None;
}

std::string OutputPathGuard::describe(Clash clash, const std::string& output,
                                      const std::string& other) {
    switch (clash) {
        case Clash::Input:
            return "\"" + output + "\" would write over the photo \"" + other + "\"";
        case Clash::Project:
            return "\"" + output + "\" would write over the project's own files (\"" + other +
                   "\")";
        case Clash::Output:
            return "\"" + output + "\" would be written twice";
        case Clash::None:
            break;
    }
    return std::string();
}

}  // namespace orb
