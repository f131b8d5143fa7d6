#pragma once

// The walk of a photo folder for Add Folder: every regular file below the folder, each
// folder's files in natural order (naturalCompare) before its subfolders, also in natural order.
//
// Links: a link to a file is taken as the file; a link to a folder is followed once, and a
// folder already walked (the same device and inode, whether reached through a link or not) is
// not walked again, so a link cycle ends. Folders that cannot be read are skipped with a message;
// the walk goes on. The walk is iterative (no recursion) and bounded in depth and in files.
//
// Threads: any thread; no shared state. Fails: never throws for the tree's own faults; each
// shows as a line of `messages` (the folder itself unreadable included).

#include <cstddef>
#include <string>
#include <vector>

namespace orb {

struct FolderWalkOptions {
    // Folders deeper than this below the start are not entered (a message says so).
    std::size_t maxDepth = 64;
    // The walk stops after this many files (a message says so).
    std::size_t maxFiles = 1000000;
    // Whether to follow links to folders (each folder is still walked once).
    bool followFolderLinks = true;
    // Fails: "maxDepth must be at least 1" and the like; empty when sound.
    std::string check() const;
};

struct FolderWalkResult {
    std::vector<std::string> files;     // UTF-8 paths, in walk order
    std::vector<std::string> messages;  // one line per folder skipped or limit reached
};

FolderWalkResult walkPhotoFolder(const std::string& folder, const FolderWalkOptions& options = {});

}  // namespace orb
