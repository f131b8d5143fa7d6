/*
 * Finds the product folders beside a frame's archive that the frame does not name, and shields new
 * ones while they are being filled. A ProductFolderHold makes a folder, marks it unsaved and
 * enters it in a process-wide list under a mutex; its destructor takes the entry out but leaves
 * folder and marker on disk. unnamedProductFolders filters the folder's listing by name, by the
 * archives the frame uses and by that list. The marker is a file and outlives the process, while
 * holds do not.
 */
#include "document/model/product_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "document/model/frame.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

struct HeldFolders {
    std::mutex mutex;
    std::vector<std::string> folders;  // one entry per live hold
};

HeldFolders& heldFolders() {
    static HeldFolders* held = new HeldFolders;  // used by holds until the process ends
    return *held;
}

// Equal strings match without asking the file system, so this works for a folder that is gone too.
// Otherwise equivalent() sees through links and other spellings of a path; when it fails, the
// folders count as different.
bool sameFolder(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    std::error_code error;
    return std::filesystem::equivalent(utf8::encodeName(a), utf8::encodeName(b), error) && !error;
}

}  // namespace

bool isProductFolderName(const std::string& name) {
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        const std::string slotName = Frame::slotName(slot);
        if (name.compare(0, slotName.size(), slotName) != 0) {
            continue;
        }
        const std::string rest = name.substr(slotName.size());
        if (rest.empty()) {
            return true;
        }
        // The size test turns away a bare "orthomosaic.", in which the digit search would find
        // nothing wrong. "orthomosaic.2" passes and "orthomosaic.2a" does not; after a mismatch
        // the loop still tries the other slot names, as one may be the start of another.
        if (rest.size() > 1 && rest[0] == '.' &&
            rest.find_first_not_of("0123456789", 1) == std::string::npos) {
            return true;
        }
    }
    return false;
}

bool markUnsaved(const std::string& folder) {
    const std::string marker = folder + "/" + kUnsavedMarker;
    if (!fileChangeAllowed(FileChange::Write, marker)) {
        return false;
    }
    // Without O_EXCL a marker that is already there counts as success, and O_NOFOLLOW makes the
    // open fail on a link instead of creating a file where it points.
    const int fd =
        // output: the empty unsaved marker in a folder of the project's own, no data
        ::open(utf8::encodeName(marker).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

bool isMarkedUnsaved(const std::string& folder) {
    struct stat info {};
    // lstat does not follow a link, so a link to a marked folder is not S_ISDIR and gives false.
    // For the marker the entry's existence is enough, whatever its kind.
    return ::lstat(utf8::encodeName(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::lstat(utf8::encodeName(folder + "/" + kUnsavedMarker).c_str(), &info) == 0;
}

bool clearUnsaved(const std::string& folder) {
    const std::string marker = folder + "/" + kUnsavedMarker;
    struct stat info {};
    if (::lstat(utf8::encodeName(marker).c_str(), &info) != 0 && errno == ENOENT) {
        return true;  // nothing to change, nothing to ask
    }
    return (fileChangeAllowed(FileChange::Remove, marker) &&
            ::unlink(utf8::encodeName(marker).c_str()) == 0) ||
           errno == ENOENT;
}

ProductFolderHold::ProductFolderHold(const std::string& wanted) {
    HeldFolders& held = heldFolders();
    // Locked before the folder exists and until it is listed: a thread that finds the new folder
    // on disk and calls isHeldProductFolder waits here for the entry instead of missing it.
    std::lock_guard<std::mutex> lock(held.mutex);
    folder_ = makeUniqueDirectory(wanted);
    if (!folder_.empty() && !markUnsaved(folder_)) {
        (void)removeDirectoryTree(folder_);  // new and empty: an unmarked one could be taken
        // An empty folder_ is the sign of failure, and it also tells the destructor that there is
        // no entry to take out.
        folder_.clear();
    }
    if (!folder_.empty()) {
        held.folders.push_back(folder_);
    }
}

ProductFolderHold::~ProductFolderHold() {
    if (folder_.empty()) {
        return;
    }
    HeldFolders& held = heldFolders();
    std::lock_guard<std::mutex> lock(held.mutex);
    // The entry is the very string the constructor added, so plain equality finds it; one entry
    // goes for each hold.
    const auto it = std::find(held.folders.begin(), held.folders.end(), folder_);
    if (it != held.folders.end()) {
        held.folders.erase(it);
    }
}

bool isHeldProductFolder(const std::string& folder) {
    HeldFolders& held = heldFolders();
    std::lock_guard<std::mutex> lock(held.mutex);
    return std::any_of(held.folders.begin(), held.folders.end(),
                       [&](const std::string& h) { return sameFolder(h, folder); });
}

std::vector<std::string> unnamedProductFolders(const Frame& frame) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const std::string own = frame.path();
    const std::string folder = directoryName(own);
    const std::string root = frame.projectFolder();
    if (!frame.isLoaded() || own.empty() || folder.empty() || root.empty()) {
        return out;
    }
    // The paths that keep a folder in use: the frame's own archive and that of each component
    // present in a slot. A component may give an empty path, which the test below passes over.
    std::vector<std::string> named{own};
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (const auto component = frame.slotNoLoad(slot)) {
            named.push_back(component->archivePath());
        }
    }
    std::error_code error;
    fs::directory_iterator it(utf8::encodeName(folder), error);
    // Errors come back in the code instead of as exceptions. A folder that cannot be listed gives
    // an empty result, and an error midway ends the loop with the folders found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = utf8::decodeName(it->path().filename().string());
        std::error_code statusError;
        // A link named like a product folder may lead anywhere: never followed into, never taken.
        if (!isProductFolderName(name) || !fs::is_directory(it->symlink_status(statusError)) ||
            statusError) {
            continue;
        }
        const std::string candidate = folder + "/" + name;
        // With a component's archive inside "orthomosaic.2", that folder is in use, while an
        // "orthomosaic" beside it that holds none of the named archives is a candidate.
        const bool inUse = std::any_of(named.begin(), named.end(), [&](const std::string& path) {
            return !path.empty() && isInsideFolder(path, candidate);
        });
        if (!inUse && isInsideFolder(candidate, root) && !isHeldProductFolder(candidate)) {
            out.push_back(candidate);
        }
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace orb
