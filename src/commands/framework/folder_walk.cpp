/*
 * Collects the paths of the regular files below a folder, depth first, each folder's own files
 * before those of its subfolders. An explicit stack takes the place of recursion, so only one
 * directory is open at a time. Trouble with a single folder or link becomes a message and the walk
 * goes on; invalid options or reaching the file limit end it, with the files found so far kept in
 * the result.
 */
#include "commands/framework/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "foundation/utf8.h"

namespace orb {

namespace {

struct PendingFolder {
    std::string path;
    std::size_t depth;
};

// Names that compare equal naturally are ordered by their bytes. Without this tie-break their
// order could change between runs, as readdir promises no order and std::sort is not stable.
bool naturalLess(const std::string& a, const std::string& b) {
    const int c = naturalCompare(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

}  // namespace

std::string FolderWalkOptions::check() const {
    if (maxDepth < 1) {
        return "maxDepth must be at least 1";
    }
    if (maxFiles < 1) {
        return "maxFiles must be at least 1";
    }
    return {};
}

FolderWalkResult walkPhotoFolder(const std::string& folder, const FolderWalkOptions& options) {
    FolderWalkResult result;
    if (const std::string fault = options.check(); !fault.empty()) {
        result.messages.push_back(fault);
        return result;
    }
    // Device and inode identify a folder whatever path led to it. This is what ends a cycle of
    // links when folder links are followed.
    std::set<std::pair<dev_t, ino_t>> walked;
    // A stack whose top is the next folder; subfolders are pushed in reverse natural order so
    // that they are walked in natural order, depth first.
    std::vector<PendingFolder> pending{{folder, 0}};
    while (!pending.empty()) {
        // Taken out before the pop, as the entry is destroyed there and the pushes below may
        // reallocate the vector.
        const PendingFolder current = std::move(pending.back());
        pending.pop_back();
        struct stat info {};
        if (::stat(current.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            result.messages.push_back("Can't read folder " + current.path + ": " +
                                      std::strerror(errno != 0 ? errno : ENOTDIR));
            continue;
        }
        // Marked before it is opened, so a folder that can't be opened is not tried again through
        // another path.
        if (!walked.insert({info.st_dev, info.st_ino}).second) {
            result.messages.push_back("Folder " + current.path +
                                      " reached again through a link: walked once");
            continue;
        }
        DIR* dir = ::opendir(current.path.c_str());
        if (dir == nullptr) {
            result.messages.push_back("Can't read folder " + current.path + ": " +
                                      std::strerror(errno));
            continue;
        }
        std::vector<std::string> files;
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path =
                current.path + (current.path.empty() || current.path.back() == '/' ? "" : "/") +
                name;
            // Two looks at each entry: lstat tells whether the name itself is a link, stat what it
            // leads to.
            struct stat linkInfo {};
            if (::lstat(path.c_str(), &linkInfo) != 0) {
                continue;  // gone while walking
            }
            const bool isLink = S_ISLNK(linkInfo.st_mode);
            struct stat target {};
            if (::stat(path.c_str(), &target) != 0) {
                result.messages.push_back("Broken link " + path);
                continue;
            }
            // A link to a file is listed whatever followFolderLinks says; the option concerns
            // folders only. Unfollowed folder links and special files such as sockets are left out
            // without a message.
            if (S_ISREG(target.st_mode)) {
                files.push_back(name);
            } else if (S_ISDIR(target.st_mode) && (!isLink || options.followFolderLinks)) {
                folders.push_back(name);
            }
        }
        ::closedir(dir);
        std::sort(files.begin(), files.end(), naturalLess);
        std::sort(folders.begin(), folders.end(), naturalLess);
        const std::string prefix =
            current.path + (current.path.empty() || current.path.back() == '/' ? "" : "/");
        for (const std::string& name : files) {
            // Tested before adding, so the message appears only when a further file exists: with
            // maxFiles 3, a tree of exactly 3 files ends normally and a fourth file stops the
            // walk.
            if (result.files.size() == options.maxFiles) {
                result.messages.push_back("Stopped after " + std::to_string(options.maxFiles) +
                                          " files");
                return result;
            }
            result.files.push_back(prefix + name);
        }
        // For sorted subfolders A and B, B is pushed first and A popped first; A's own subfolders
        // then land above B and are walked before it.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            // The starting folder has depth 0, so with maxDepth 1 its direct subfolders are walked
            // and theirs are only reported.
            if (current.depth + 1 > options.maxDepth) {
                result.messages.push_back("Folder " + prefix + *it + " is deeper than " +
                                          std::to_string(options.maxDepth) + " levels");
                continue;
            }
            pending.push_back({prefix + *it, current.depth + 1});
        }
    }
    return result;
}

}  // namespace orb
