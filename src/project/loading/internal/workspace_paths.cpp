/*
 * Answers where a path lies, by its text alone or through the file system, and lists the archives
 * that chunks refer to. The folder names made from keys here have the form that the key folder
 * check accepts, so the two must change together.
 */
#include "project/loading/internal/workspace_paths.h"

#include <exception>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"

namespace orb::internal {

namespace {

// The components of an absolute path after resolving "." and ".."; false for a relative path.
bool resolvedComponents(const std::string& path, std::vector<std::string>& out) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    out.clear();
    for (const std::string& part : utf8::splitPath(path)) {
        if (part == ".") {
            continue;
        }
        // Drops the component before it, so "/a/b/../c" leaves a, c; with nothing left to drop,
        // the ".." is ignored.
        if (part == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            continue;
        }
        out.push_back(part);
    }
    return true;
}

}  // namespace

bool isLexicallyInside(const std::string& path, const std::string& folder) {
    std::vector<std::string> p;
    std::vector<std::string> f;
    // The size test refuses the folder itself and also keeps p[i] in range in the loop below.
    if (!resolvedComponents(path, p) || !resolvedComponents(folder, f) || p.size() <= f.size()) {
        return false;
    }
    // Whole components are compared, so "/a/bc/d" is not inside "/a/b": "bc" differs from "b",
    // though the text starts alike.
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (p[i] != f[i]) {
            return false;
        }
    }
    return true;
}

bool isKeyFolder(const std::string& folder, const std::string& dataFolder) {
    const std::string name = fileName(folder);
    // Keys are at most ten digits (unsigned 32 bits); a leading zero is never written.
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) {
        return false;
    }
    for (char c : name) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The second test refuses deeper folders: for "/d/0/0" the parent "/d/0" is itself inside
    // "/d", while for "/d/0" the parent is "/d", which must not count as inside itself.
    return isInsideFolder(folder, dataFolder) && !isInsideFolder(directoryName(folder), dataFolder);
}

bool appendNamedArchives(const std::vector<std::shared_ptr<Chunk>>& chunks,
                         std::vector<std::string>& archives) {
    try {
        for (const auto& chunk : chunks) {
            chunk->load(ProgressCallback());
            archives.push_back(chunk->path());
            for (const auto& frame : chunk->frames()) {
                archives.push_back(frame->path());
                for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                    const auto component = frame->slotNoLoad(slot);
                    if (!component) {
                        continue;
                    }
                    archives.push_back(component->archivePath());
                    // Depth maps list block archives besides their own, which the path above would
                    // miss.
                    if (const auto maps = std::dynamic_pointer_cast<DepthMaps>(component)) {
                        const auto blocks = maps->blockPaths();
                        archives.insert(archives.end(), blocks.begin(), blocks.end());
                    }
                }
            }
        }
    } catch (const std::exception&) {
        return false;  // a description that cannot be read names what nobody knows
    }
    return true;
}

std::string keyFolderName(std::int32_t key) {
    // Without the cast, key -1 would give "-1", which isKeyFolder refuses; with it the name is
    // "4294967295", ten digits.
    return std::to_string(static_cast<std::uint32_t>(key));
}

}  // namespace orb::internal
