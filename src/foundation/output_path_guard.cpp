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

OutputPathGuard::OutputPathGuard(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (!input.empty()) {
            add(inputs_, input, resolvedOnce(input));
        }
    }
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

OutputPathGuard::Clash OutputPathGuard::claim(const std::string& output, std::string& other) {
    const std::string resolved = resolvedOnce(output);
    if (find(inputs_, output, resolved, other)) {
        return Clash::Input;
    }
    if (find(outputs_, output, resolved, other)) {
        return Clash::Output;
    }
    add(outputs_, output, resolved);
    return Clash::None;
}

}  // namespace orb
