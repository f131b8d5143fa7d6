#pragma once

// Keeping paths inside a folder: the one test of whether a path lies inside a folder, used for
// every path that comes from a file, a parameter map or a peer, and its cheap form for the long
// lists of entry names that a component's archive holds (ConfinedFolder).
//
// Root rule: "inside" means strictly below. The folder itself is not inside itself, so a
// confined path always names something in the folder, never the folder: a deletion driven by a
// confined path cannot remove the root, and an output cannot be the root. Both sides are taken
// in the one absolute form of utf8::resolvedPath: made absolute against the current folder, the
// links of their existing leading parts resolved (a "../" after a link leaves the link's
// target, as the system walks it) and ".", ".." and repeated separators of the rest resolved by
// name; backslashes count as separators. So neither "../" steps nor links lead out. An empty
// path or folder is inside nothing.
//
// Threads: isInsideFolder is safe on any thread (it reads the file system only); a
// ConfinedFolder is used by one thread at a time (it caches what it learnt of the folders).
// Fails: by result only (false, ""); nothing throws except allocation.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orb {

// Whether `path` lies strictly below `folder` (see the root rule above). Each call resolves both
// paths afresh, a few file system calls per component: for many entries of one folder use
// ConfinedFolder.
[[nodiscard]] bool isInsideFolder(const std::string& path, const std::string& folder);

// A folder resolved once, against which entry names are checked by name: the cheap form of
// isInsideFolder for the entries of one archive (tiles, blocks, partial files), with the same
// root rule and the same result. An entry is a relative path from the base folder (the confined
// folder itself unless another one is given, such as the folder of an archive inside a project
// whose entries may reach the project's other folders).
//
// An entry is refused when it is empty, holds a NUL byte, is absolute ('/' or '\' first) or
// resolves outside the folder ("../" steps, a link on its way or a link as its last part that
// leads out). The walk costs one lstat per folder not seen before (folders are remembered) and a
// realpath only where a link is met, instead of canonicalising every entry. The last part of an
// entry needs only to be known as a link or not: the first few in a folder inside the confined
// one cost an lstat each, then the folder is listed once (kListAfter) and the rest cost nothing.
class ConfinedFolder {
  public:
    // Last parts looked up one by one in a folder before the folder is listed instead.
    static constexpr std::size_t kListAfter = 32;

    // `folder` is the confinement; `base` the folder entries are relative to (empty: `folder`).
    // An empty folder confines nothing: every entry is refused.
    explicit ConfinedFolder(const std::string& folder, const std::string& base = std::string());

    // The folder and the base in their resolved form ("" for an empty folder).
    const std::string& folder() const { return folder_; }
    const std::string& base() const { return base_; }

    // The absolute, resolved path of the entry (what utf8::absolutePath of the entry against the
    // base gives), or "" when the entry is refused (see above).
    [[nodiscard]] std::string resolve(const std::string& entry);

    // File system calls made so far (lstat and realpath): what a caller can measure the cost of
    // a list against.
    std::size_t fileSystemCalls() const { return calls_; }

  private:
    // The resolved form of `parent` + "/" + `name`, with `parent` already resolved; whether it
    // exists comes back in `exists`. Folders are remembered when `remember` is set.
    std::string step(const std::string& parent, const std::string& name, bool remember,
                     bool& exists);

    std::string folder_;
    std::string base_;
    struct Step {
        std::string resolved;
        bool exists = false;
    };
    std::unordered_map<std::string, Step> folders_;  // resolved parent + "/" + name
    // What is known of the last parts in one resolved folder.
    struct Listing {
        std::size_t lookups = 0;                // last parts looked up one by one
        bool listed = false;                    // the folder was read (or could not be)
        bool ok = false;                        // ... and `links` holds its links
        std::unordered_set<std::string> links;  // names in it that are links
    };
    std::unordered_map<std::string, Listing> listings_;  // by resolved folder
    std::size_t calls_ = 0;
};

}  // namespace orb
