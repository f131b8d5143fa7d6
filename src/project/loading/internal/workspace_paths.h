#pragma once

// Path checks that keep a project's files inside its own folders, whatever paths its files hold.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {
class Chunk;
}

namespace orb::internal {

// True when `path` lies strictly below `folder`, judged on the text alone: both absolute,
// ".", ".." and repeated separators resolved by name, compared component by component (a folder
// is not inside itself; a relative path is inside nothing). Links are not followed: this judges
// what a file wrote, while the user's own links stay usable.
bool isLexicallyInside(const std::string& path, const std::string& folder);

// True when `folder` is a chunk key folder of the data folder: named by a key in plain decimal
// ("0", "17"; no sign, no leading zero) and lying directly in the data folder with links
// resolved (isInsideFolder), so a link named like a key that leads elsewhere does not qualify.
bool isKeyFolder(const std::string& folder, const std::string& dataFolder);

// Appends every archive the chunks name, at any depth: each chunk's own archive, its frames'
// archives, their components' archives and the block archives a depth maps component lists.
// Chunks, frames and depth maps components not yet read are read for it (a depth maps block is
// not). Whatever a description names must outlive the deletion of a removed chunk's folder, for
// a chunk may name a frame in another chunk's folder, and a frame a component there.
// Fails: false when something cannot be read, so that what it names is unknown; `archives` then
// holds what was found before.
[[nodiscard]] bool appendNamedArchives(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                       std::vector<std::string>& archives);

// The folder name a chunk key gets in a project: the key in decimal, as unsigned 32 bits.
std::string keyFolderName(std::int32_t key);

}  // namespace orb::internal
