#pragma once

// Path checks that keep a project's files inside its own folders, whatever paths its files hold.

#include <cstdint>
#include <string>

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

// The folder name a chunk key gets in a project: the key in decimal, as unsigned 32 bits.
std::string keyFolderName(std::int32_t key);

}  // namespace orb::internal
