/*
 * Decides whether a file may be written at a path, before any byte goes there. One half is a guard
 * that holds inputs, project files, project folders and the outputs claimed so far, and compares a
 * new output with them both by resolved name and by device and inode, since either alone misses
 * some clashes. The other half is a process-wide list of refusers that an export's claim consults
 * after checking that a rename would not replace a folder, device or the like. A granted export
 * claim then sweeps stale temporaries, so making one can change the disk.
 */
#include "foundation/output_path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "foundation/output_file.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// utf8::resolvedPath, in one call for a path that exists (realpath gives the same form).
std::string resolvedOnce(const std::string& path) {
    // With a null buffer realpath allocates its result, which is freed here. It fails when the
    // last component does not exist yet, as with a new output, and the longer resolution below
    // takes over.
    if (char* real = ::realpath(utf8::encodeName(path).c_str(), nullptr)) {
        std::string out = utf8::decodeName(real);
        std::free(real);
        return out;
    }
    return utf8::resolvedPath(path);
}

// On failure `id` and `identity` keep what they held, so callers must test the result before
// reading either.
bool fileId(const std::string& path, std::pair<std::uint64_t, std::uint64_t>& id,
            FileIdentity* identity = nullptr) {
    FileIdentity found;
    if (!fileIdentity(path, found)) {
        return false;
    }
    id = {found.device, found.inode};
    if (identity) {
        *identity = found;
    }
    return true;
}

struct RefuserEntry {
    // Never 0: the counter starts at 1, and 0 in a registration means that it holds nothing.
    std::uint64_t id;
    int order;
    OutputRefuser refuser;
};

// Calls run under the shared lock, so that an unregistration (exclusive) waits for them.
struct RefuserRegistry {
    std::shared_mutex mutex;
    std::vector<RefuserEntry> entries;  // by order, then by registration
    std::uint64_t next = 1;
};

RefuserRegistry& refusers() {
    static auto* registry = new RefuserRegistry;  // writers may run at exit
    return *registry;
}

// What a rename onto `path` would replace that it must not: "" for nothing, a regular file or
// a symbolic link (replaced itself, the file it names left as it was).
const char* unreplaceableKind(const std::string& path) {
    struct stat info {};
    // lstat judges a link itself rather than what it points to. A path that cannot be examined,
    // such as one that does not exist yet, also yields null here.
    if (::lstat(utf8::encodeName(path).c_str(), &info) != 0 || S_ISREG(info.st_mode) ||
        S_ISLNK(info.st_mode)) {
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(info.st_mode)) {
        return "a character device";
    }
    if (S_ISBLK(info.st_mode)) {
        return "a block device";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "a socket";
    }
    return "not a regular file";
}

}  // namespace

bool fileIdentity(const std::string& path, FileIdentity& out) {
    struct statx st {};
    // Flags of 0 make statx follow links, so a link and its target share one identity. The
    // returned mask tells what the file system filled in: the inode is required, the birth time is
    // optional.
    if (::statx(AT_FDCWD, utf8::encodeName(path).c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_INO) == 0) {
        return false;
    }
    out.device = static_cast<std::uint64_t>(::makedev(st.stx_dev_major, st.stx_dev_minor));
    out.inode = static_cast<std::uint64_t>(st.stx_ino);
    // Nanoseconds since the epoch, so 2 s and 5 ns give 2000000005; 0 stands for no recorded birth
    // time.
    out.born =
        (st.stx_mask & STATX_BTIME) != 0
            ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
            : 0;
    return true;
}

OutputPathGuard::OutputPathGuard(const std::vector<std::string>& inputs)
    : OutputPathGuard(GuardedPaths{inputs, {}, {}, {}}) {}

OutputPathGuard::OutputPathGuard(const GuardedPaths& paths) {
    const auto addAll = [](Known& known, const std::vector<std::string>& list) {
        for (const std::string& path : list) {
            if (!path.empty()) {
                add(known, path, resolvedOnce(path));
            }
        }
    };
    addAll(inputs_, paths.inputs);
    for (const KnownFile& file : paths.knownInputs) {
        if (!file.path.empty()) {
            // The identity comes from the caller instead of the disk, so the file is recognised
            // even after it has moved away from its path. The assignment replaces an entry a plain
            // input left under the same id, and no name is recorded in byPath.
            Named& named = inputs_.byId[{file.identity.device, file.identity.inode}];
            named = Named{file.path, resolvedOnce(file.path), true, file.identity};
        }
    }
    addAll(projectFiles_, paths.projectFiles);
    addAll(projectFolders_, paths.projectFolders);
}

void OutputPathGuard::add(Known& known, const std::string& path, const std::string& resolved) {
    // emplace keeps the first spelling given for a file, and that one appears in messages. A path
    // that does not exist yet is known by name only.
    known.byPath.emplace(resolved, path);
    FileId id;
    if (fileId(path, id)) {
        known.byId.emplace(id, Named{path, resolved, false, FileIdentity{}});
    }
}

// Inode numbers are reused, so a matching id alone proves little. If a photo with inode 7 is
// deleted and a new file receives 7, the photo's old path no longer leads to 7 and the result is
// null.
const OutputPathGuard::Named* OutputPathGuard::stillNamed(const std::map<FileId, Named>& byId,
                                                          const FileId& id,
                                                          const FileIdentity* current) {
    const auto it = byId.find(id);
    if (it == byId.end()) {
        return nullptr;
    }
    const Named& named = it->second;
    // Moved or edited in place, not replaced: the same inode, born when the taken file was.
    if (named.known && current && current->born == named.identity.born) {
        return &named;
    }
    FileId now;
    return fileId(named.resolved, now) && now == id ? &named : nullptr;
}

bool OutputPathGuard::find(const Known& known, const std::string& path, const std::string& resolved,
                           std::string& other) {
    // The name is tried first because it also works for files not yet created; the identity then
    // catches another name of the same file, such as a hard link. `other` is set only on a match.
    if (const auto it = known.byPath.find(resolved); it != known.byPath.end()) {
        other = it->second;
        return true;
    }
    FileId id;
    FileIdentity current;
    if (!known.byId.empty() && fileId(path, id, &current)) {
        if (const Named* named = stillNamed(known.byId, id, &current)) {
            other = named->given;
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
    // For "/p/data/a.tif" this tries the path itself, then "/p/data", then "/p". Levels that do
    // not exist yet have no identity and are compared by name only.
    while (!folder.empty()) {
        if (const auto it = projectFolders_.byPath.find(folder);
            it != projectFolders_.byPath.end()) {
            other = it->second;
            return true;
        }
        FileId id;
        if (fileId(folder, id)) {
            if (const Named* named = stillNamed(projectFolders_.byId, id)) {
                other = named->given;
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

// The order decides which clash is reported: a path that is both an input and an earlier output
// counts as an input.
OutputPathGuard::Clash OutputPathGuard::checkResolved(const std::string& output,
                                                      const std::string& resolved,
                                                      std::string& other) const {
    if (find(inputs_, output, resolved, other)) {
        return Clash::Input;
    }
    if (find(projectFiles_, output, resolved, other) || inProjectFolder(resolved, other)) {
        return Clash::Project;
    }
    if (find(outputs_, output, resolved, other)) {
        return Clash::Output;
    }
    return Clash::None;
}

OutputPathGuard::Clash OutputPathGuard::check(const std::string& output, std::string& other) const {
    return checkResolved(output, resolvedOnce(output), other);
}

OutputPathGuard::Clash OutputPathGuard::claim(const std::string& output, std::string& other) {
    const std::string resolved = resolvedOnce(output);
    const Clash clash = checkResolved(output, resolved, other);
    if (clash == Clash::None) {
        // Recorded only when nothing clashed, so claiming one path twice gives None, then Output.
        add(outputs_, output, resolved);
    }
    return clash;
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

// Leaves the source with 0, so its destructor does nothing and the refuser is removed only once.
OutputRefuserRegistration::OutputRefuserRegistration(OutputRefuserRegistration&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

OutputRefuserRegistration& OutputRefuserRegistration::operator=(
    OutputRefuserRegistration&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far; overwriting its id would leave an entry that nothing
        // could remove.
        reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

OutputRefuserRegistration::~OutputRefuserRegistration() {
    reset();
}

// Once this returns the refuser is neither running nor called again, so what it refers to may then
// be destroyed. It must not be called from inside a refuser, whose thread already holds the shared
// lock.
void OutputRefuserRegistration::reset() {
    if (id_ == 0) {
        return;
    }
    RefuserRegistry& registry = refusers();
    OutputRefuser removed;  // destroyed outside the lock: it may hold what locks elsewhere
    {
        std::unique_lock lock(registry.mutex);
        auto& entries = registry.entries;
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [this](const RefuserEntry& e) { return e.id == id_; });
        if (it != entries.end()) {
            removed = std::move(it->refuser);
            entries.erase(it);
        }
    }
    id_ = 0;
}

OutputRefuserRegistration registerOutputRefuser(OutputRefuser refuser, int order) {
    RefuserRegistry& registry = refusers();
    OutputRefuserRegistration registration;
    // Declared after `registration` so that it is released first: if the insert throws, the
    // registration's destructor takes this same mutex.
    std::unique_lock lock(registry.mutex);
    registration.id_ = registry.next++;
    auto& entries = registry.entries;
    // Finds the first entry of a greater order, so equal orders stay in registration order: a new
    // 0 among 0, 0, 1 goes in at index 2.
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [order](const RefuserEntry& e) { return e.order > order; });
    entries.insert(at, RefuserEntry{registration.id_, order, std::move(refuser)});
    return registration;
}

std::string outputRefusal(const std::vector<std::string>& paths, OutputUse use) {
    for (const std::string& path : paths) {
        if (const char* kind = unreplaceableKind(path)) {
            return "\"" + path + "\" is " + kind + ", not a regular file";
        }
    }
    if (use != OutputUse::Export || paths.empty()) {
        return std::string();
    }
    RefuserRegistry& registry = refusers();
    std::shared_lock lock(registry.mutex);
    // Each refuser sees the whole list of paths, and the first non-empty answer ends the search.
    for (const RefuserEntry& entry : registry.entries) {
        std::string refusal = entry.refuser(paths);
        if (!refusal.empty()) {
            return refusal;
        }
    }
    return std::string();
}

OutputClaim::OutputClaim(std::vector<std::string> paths, OutputUse use)
    : paths_(std::move(paths)),
      index_(paths_.begin(), paths_.end()),
      use_(use),
      refusal_(outputRefusal(paths_, use)) {
    if (granted() && use == OutputUse::Export) {
        removeStaleOutputTemporaries(paths_);
    }
}

OutputClaim::OutputClaim(const std::string& path, OutputUse use)
    : OutputClaim(std::vector<std::string>{path}, use) {}

bool OutputClaim::covers(const std::string& path) const {
    // Compares the exact spelling without resolving it: a claim of "a.tif" does not cover
    // "./a.tif".
    return index_.count(path) != 0;
}

}  // namespace orb
