#include "project/archive/save_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "project/archive/testing/save_faults.h"

namespace orb {

namespace {

const char* const kJournalHeader = "orbisculp-save-journal 1";
// A journal names one line per staged archive; a bigger file is not one this code wrote.
constexpr std::uint64_t kMaxJournalBytes = 64u << 20;

struct Transaction {
    std::weak_ptr<const void> owner;
    std::string folder;
    std::map<std::string, std::string> staged;  // target -> staged temporary
    std::vector<std::string> removals;          // folders (and files) deleted after the commit
    // What the writers recorded to put back if the save is rolled back, in the order recorded,
    // with the target each is for.
    std::vector<std::pair<std::string, std::function<void()>>> undo;
};

// What a change of the registry leaves to be done once its mutex is released: staged files to
// delete, and the undo records of closed transactions to destroy (they may hold the last
// reference to a document object, whose destructor may call back into the registry).
struct Leftovers {
    std::vector<std::string> files;
    std::vector<std::shared_ptr<Transaction>> closed;
};

struct Registry {
    std::mutex mutex;  // guards the fields below; never held while a file is touched
    std::vector<std::shared_ptr<Transaction>> open;
    std::atomic<int> openCount{0};
    std::mutex journalMutex;  // serialises begin, commit and recover
    std::atomic<std::uint64_t> failAt{0};
    std::atomic<std::uint64_t> stopAt{0};
    std::atomic<std::uint64_t> counted{0};
};

ZipStaging& journalStaging();

// Made at the first call into this file, which installs the staging of the zip layer: before
// that no transaction is open and no failure armed, so archives are renamed as without one.
Registry& registry() {
    static Registry* instance = [] {
        auto* made = new Registry;  // lives to the end: writers may run at exit
        setZipStaging(&journalStaging());
        return made;
    }();
    return *instance;
}

bool covers(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

bool sameOwner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Drops the open transactions that `drop` picks; their staged files are returned for deletion.
template <class Pick>
void dropLocked(Registry& r, Leftovers& dropped, Pick drop) {
    for (auto it = r.open.begin(); it != r.open.end();) {
        if (drop(**it)) {
            for (const auto& entry : (*it)->staged) {
                dropped.files.push_back(entry.second);
            }
            dropped.closed.push_back(*it);
            it = r.open.erase(it);
            --r.openCount;
        } else {
            ++it;
        }
    }
}

// Drops the transactions whose owner is gone; their staged files are returned for deletion.
void purgeExpiredLocked(Registry& r, Leftovers& dropped) {
    dropLocked(r, dropped, [](const Transaction& tx) { return tx.owner.expired(); });
}

// The rollback of `tx` under the registry's mutex: its undo records move to `undo`, the staged
// files they cover to `dropped`, its queued removals are forgotten (what the failed save made
// obsolete is named again by what it leaves in memory; a file a kept writer no longer names
// costs space only), and it closes unless a file without an undo stays staged (its writer still
// reads it: the owner's next save commits it).
void takeBackLocked(Registry& r, Transaction& tx,
                    std::vector<std::pair<std::string, std::function<void()>>>& undo,
                    Leftovers& dropped) {
    undo.swap(tx.undo);
    std::set<std::string> revertible;
    for (const auto& entry : undo) {
        revertible.insert(entry.first);
    }
    for (auto it = tx.staged.begin(); it != tx.staged.end();) {
        if (revertible.count(it->first) != 0) {
            dropped.files.push_back(it->second);
            it = tx.staged.erase(it);
        } else {
            ++it;
        }
    }
    tx.removals.clear();
    if (tx.staged.empty()) {
        dropLocked(r, dropped, [&](const Transaction& open) { return &open == &tx; });
    }
}

void removeAll(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        (void)removeFile(file);  // a leftover temporary costs space only; the next save sweeps it
    }
}

void removeAll(Leftovers& dropped) {
    removeAll(dropped.files);
    dropped.files.clear();
    dropped.closed.clear();
}

std::shared_ptr<Transaction> findLocked(Registry& r, const std::string& folder) {
    for (const auto& tx : r.open) {
        if (tx->folder == folder) {
            return tx;
        }
    }
    return nullptr;
}

std::shared_ptr<Transaction> coveringLocked(Registry& r, const std::string& path) {
    for (const auto& tx : r.open) {
        if (covers(tx->folder, path)) {
            return tx;
        }
    }
    return nullptr;
}

void unregister(const std::shared_ptr<Transaction>& tx) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.open.begin(); it != r.open.end(); ++it) {
        if (*it == tx) {
            r.open.erase(it);
            --r.openCount;
            return;
        }
    }
}

// fsync of a file or folder. Fails: false when it cannot be opened or synced.
bool syncPath(const std::string& path, bool folder) {
    const int flags = O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(utf8::encodeName(path).c_str(), flags);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// A path relative to the data folder as the journal may name it: no absolute path, no empty,
// "." or ".." step, no backslash or control character.
bool isPlainRelative(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string step = path.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::uint64_t checksum(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a 64
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

struct JournalEntry {
    std::string temporary;  // relative to the data folder
    std::string target;
};

std::string journalText(const std::vector<JournalEntry>& entries) {
    std::string text = std::string(kJournalHeader) + "\n";
    for (const auto& entry : entries) {
        text += "rename\t" + entry.temporary + "\t" + entry.target + "\n";
    }
    return text + "end\t" + hex(checksum(text)) + "\n";
}

// The entries of a complete journal. Fails: false for a journal that is torn, damaged or names
// anything but a temporary beside its target inside the folder.
bool parseJournal(const std::string& text, std::vector<JournalEntry>& entries) {
    const std::size_t endLine = text.rfind("end\t");
    if (endLine == std::string::npos || text.empty() || text.back() != '\n' ||
        (endLine != 0 && text[endLine - 1] != '\n')) {
        return false;
    }
    const std::string body = text.substr(0, endLine);
    if (text.substr(endLine) != "end\t" + hex(checksum(body)) + "\n") {
        return false;
    }
    std::istringstream lines(body);
    std::string line;
    if (!std::getline(lines, line) || line != kJournalHeader) {
        return false;
    }
    while (std::getline(lines, line)) {
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos || line.substr(0, a) != "rename") {
            return false;
        }
        JournalEntry entry{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (!isPlainRelative(entry.temporary) || !isPlainRelative(entry.target) ||
            directoryName(entry.temporary) != directoryName(entry.target) ||
            !isOutputTemporaryOf(fileName(entry.temporary), fileName(entry.target))) {
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

// The journal's bytes; false when there is none or it cannot be read whole.
bool readJournal(const std::string& path, std::string& text) {
    struct stat info {};
    if (::lstat(utf8::encodeName(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (std::uint64_t(info.st_size) > kMaxJournalBytes) {
        text.clear();  // too big to be ours: read as a damaged journal
        return true;
    }
    std::FILE* in = std::fopen(utf8::encodeName(path).c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    text.assign(std::size_t(info.st_size), '\0');
    const bool ok = std::fread(text.data(), 1, text.size(), in) == text.size();
    std::fclose(in);
    return ok;
}

// Writes the journal under a temporary name, makes it durable and renames it into place.
bool writeJournal(const std::string& folder, const std::string& text) {
    OutputFile file(folder + "/" + kSaveJournalName, OutputUse::ProjectData);
    if (!file.isOpen()) {
        return false;
    }
    std::FILE* out = std::fopen(utf8::encodeName(file.temporaryPath()).c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
              std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    ok = out != nullptr && std::fclose(out) == 0 && ok;
    return ok && file.commit() && syncPath(folder, true);
}

void syncFolders(const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        // A folder that cannot be synced after the journal is durable is replayed if lost.
        (void)syncPath(folder, true);
    }
}

// What a file of the journal is when it is not what a save leaves there.
const char* kindOf(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return "a link";
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder";
    }
    return "not a regular file";
}

// Why the journal's entries cannot be a save's: the first temporary that is there but is no
// regular file, or target that is a folder (no file can be renamed over it); "" when none.
std::string refusedEntry(const std::string& folder, const std::vector<JournalEntry>& entries) {
    for (const auto& entry : entries) {
        struct stat info {};
        if (::lstat(utf8::encodeName(folder + "/" + entry.temporary).c_str(), &info) == 0 &&
            !S_ISREG(info.st_mode)) {
            return "the temporary " + entry.temporary + " it names is " + kindOf(info);
        }
        if (::lstat(utf8::encodeName(folder + "/" + entry.target).c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            return "the archive " + entry.target + " it names is a folder";
        }
    }
    return std::string();
}

void removeJournal(const std::string& folder) {
    (void)removeFile(folder + "/" + kSaveJournalName);  // a replay of a done journal is harmless
    (void)syncPath(folder, true);
}

// Replays or drops the journal of the folder; the journal mutex is held.
bool recoverLocked(const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    Registry& r = registry();
    Leftovers dropped;
    bool saving = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        saving = findLocked(r, folder) != nullptr;
    }
    removeAll(dropped);
    if (saving) {
        return true;  // this process is saving there: no journal of its own is on disk
    }
    const std::string journal = folder + "/" + kSaveJournalName;
    std::string text;
    if (!readJournal(journal, text)) {
        return true;
    }
    std::vector<JournalEntry> entries;
    bool valid = parseJournal(text, entries);
    for (const auto& entry : entries) {
        valid = valid && isInsideFolder(folder + "/" + entry.target, folder);
    }
    if (!valid) {
        logErr() << "Save journal " << journal
                 << " ignored and removed: it is incomplete, damaged or names files outside the "
                    "data folder; the project stays as the last completed save left it"
                 << std::endl;
        removeJournal(folder);  // never committed: the old project stands
        return true;
    }
    // Every entry is checked before anything is renamed, so a journal this program did not write
    // (its saves stage regular files only) renames nothing, and cannot block every later open.
    const std::string refused = refusedEntry(folder, entries);
    if (!refused.empty()) {
        logErr() << "Save journal " << journal << " ignored and removed: " << refused
                 << ", which no save stages; nothing was renamed" << std::endl;
        removeJournal(folder);
        return true;
    }
    std::set<std::string> folders;
    for (const auto& entry : entries) {
        const std::string temporary = folder + "/" + entry.temporary;
        struct stat info {};
        if (::lstat(utf8::encodeName(temporary).c_str(), &info) != 0) {
            continue;  // renamed before the stop
        }
        // output: a journal entry's staged archive (an OutputFile's temporary)
        if (!renameFile(folder + "/" + entry.target, temporary)) {
            const int error = errno;
            logErr() << "Can't complete the save journal " << journal << ": renaming "
                     << entry.temporary << " to " << entry.target
                     << " failed: " << std::strerror(error)
                     << "; the project opens once the rename can be made (the journal is kept)"
                     << std::endl;
            return false;
        }
        folders.insert(directoryName(folder + "/" + entry.target));
    }
    syncFolders(folders);
    removeJournal(folder);
    return true;
}

bool isKnownTemporaryLocked(Registry& r, const std::string& path) {
    if (isLiveTemporary(path)) {
        return true;
    }
    for (const auto& tx : r.open) {
        for (const auto& entry : tx->staged) {
            if (entry.second == path) {
                return true;
            }
        }
    }
    return false;
}

// Removes the files of `found` that no live writer or open save of this process still owns, each
// judged while its lock is held (a writer's new temporary tested apart from its removal could be
// taken in the moment before that writer locks it).
void removeUnknownTemporaries(const std::vector<std::string>& found) {
    Registry& r = registry();
    for (const std::string& path : found) {
        // A leftover that stays costs space only; the next save sweeps it.
        (void)removeUnheldOutputTemporary(path, [&r, &path] {
            std::lock_guard<std::mutex> lock(r.mutex);
            return !isKnownTemporaryLocked(r, path);
        });
    }
}

// Removes the temporaries that stopped saves left in the folder's tree (links not followed).
void sweepTemporaries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(utf8::encodeName(folder), error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (!error && fs::is_regular_file(status) &&
            isOutputTemporaryName(utf8::decodeName(it->path().filename().string()))) {
            found.push_back(utf8::decodeName(it->path().string()));
        }
    }
    removeUnknownTemporaries(found);
}

// Stages a completed archive inside an open transaction instead of its rename (ZipWriter::close).
bool stageReplacement(const std::string& target, const std::string& temporary) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return false;
    }
    Leftovers dropped;  // of owners gone, and a superseded staged file
    bool staged = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        auto tx = coveringLocked(r, target);
        // Only names the journal can carry and its replay accepts; another spelling of a path
        // (a "." or ".." step) is renamed at once, as outside a save.
        if (tx && isPlainRelative(target.substr(tx->folder.size() + 1))) {
            std::string& slot = tx->staged[target];
            if (!slot.empty() && slot != temporary) {
                dropped.files.push_back(slot);
            }
            slot = temporary;
            staged = true;
        }
    }
    removeAll(dropped);
    return staged;
}

// Forgets `temporary` as the staged file of `target`: a component's save that failed after
// staging it takes it back.
bool withdrawReplacement(const std::string& target, const std::string& temporary) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto tx = coveringLocked(r, target);
    if (!tx) {
        return false;
    }
    const auto it = tx->staged.find(target);
    if (it == tx->staged.end() || it->second != temporary) {
        return false;
    }
    tx->staged.erase(it);
    return true;
}

// Records a writer's undo with the transaction that covers `target` (ZipStaging::recordUndo).
bool recordUndo(const std::string& target, std::function<void()> undo) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return false;
    }
    Leftovers dropped;
    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        if (auto tx = coveringLocked(r, target)) {
            tx->undo.emplace_back(target, std::move(undo));
            recorded = true;
        }
    }
    removeAll(dropped);
    return recorded;
}

// The file a ZipReader opens for `path`: the one staged for it, if any.
std::string stagedSource(const std::string& path) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return path;
    }
    Leftovers dropped;
    std::string source = path;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        if (auto tx = coveringLocked(r, path)) {
            const auto it = tx->staged.find(path);
            if (it != tx->staged.end()) {
                source = it->second;
            }
        }
    }
    removeAll(dropped);
    return source;
}

// Counts one file operation of a save; true for the one testing::failSaveOperation chose.
bool injectedSaveFailure() {
    Registry& r = registry();
    const std::uint64_t n = ++r.counted;
    if (r.stopAt.load() == n) {
        std::_Exit(testing::kStoppedSaveStatus);  // as a kill: no destructor, flush or cleanup
    }
    const std::uint64_t at = r.failAt.load();
    return at != 0 && n == at;
}

class JournalStaging final : public ZipStaging {
  public:
    bool stageReplacement(const std::string& target, const std::string& temporary) override {
        return orb::stageReplacement(target, temporary);
    }
    bool withdrawReplacement(const std::string& target, const std::string& temporary) override {
        return orb::withdrawReplacement(target, temporary);
    }
    std::string stagedSource(const std::string& path) override { return orb::stagedSource(path); }
    bool deferRemoval(const std::string& path) override { return orb::deferFolderRemoval(path); }
    bool injectedSaveFailure() override { return orb::injectedSaveFailure(); }
    bool recordUndo(const std::string& target, std::function<void()> undo) override {
        return orb::recordUndo(target, std::move(undo));
    }
};

ZipStaging& journalStaging() {
    static JournalStaging* staging = new JournalStaging;  // called by writers until the end
    return *staging;
}

}  // namespace

bool beginProjectSave(const std::shared_ptr<const void>& owner, const std::string& folder) {
    if (folder.empty()) {
        return true;  // no folder to journal in: archives are renamed as they are written
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> journalLock(r.journalMutex);
    Leftovers dropped;
    int held = 0;  // 1: resumed, its staged files go with this commit; -1: another owner's
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        for (const auto& tx : r.open) {
            if (tx->folder == folder && sameOwner(tx->owner, owner)) {
                held = 1;
                break;
            }
            if (tx->folder == folder || covers(tx->folder, folder) || covers(folder, tx->folder)) {
                held = -1;
                break;
            }
        }
    }
    removeAll(dropped);
    if (held != 0) {
        return held > 0;
    }
    if (!recoverLocked(folder)) {
        return false;
    }
    // The commit renames its journal into place there; over a folder that rename always fails.
    const std::string journal = folder + "/" + kSaveJournalName;
    struct stat info {};
    if (::lstat(utf8::encodeName(journal).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        logErr() << "Can't save project: " << journal
                 << " is a folder, where the save writes its journal; move it away and save again"
                 << std::endl;
        return false;
    }
    sweepTemporaries(folder);
    auto tx = std::make_shared<Transaction>();
    tx->owner = owner;
    tx->folder = folder;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.open.push_back(tx);
    ++r.openCount;
    return true;
}

bool commitProjectSave(const std::string& folder) {
    Registry& r = registry();
    // The undo records of a commit that ends the transaction, destroyed after both locks.
    std::vector<std::pair<std::string, std::function<void()>>> finished;
    std::lock_guard<std::mutex> journalLock(r.journalMutex);
    std::shared_ptr<Transaction> tx;
    std::map<std::string, std::string> staged;
    std::vector<std::string> removals;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        tx = findLocked(r, folder);
        if (!tx) {
            return true;
        }
        staged = tx->staged;
        removals = tx->removals;
    }
    std::vector<JournalEntry> entries;
    std::set<std::string> temporaryFolders;
    std::set<std::string> targetFolders;
    for (const auto& [target, temporary] : staged) {
        if (!syncPath(temporary, false)) {
            return false;
        }
        // A folder made by this save must be durable in its parent too, up to the data folder,
        // or a power loss could take a staged file the journal names with it.
        for (std::string held = directoryName(temporary); covers(folder, held) || held == folder;
             held = directoryName(held)) {
            temporaryFolders.insert(held);
        }
        targetFolders.insert(directoryName(target));
        entries.push_back({temporary.substr(folder.size() + 1), target.substr(folder.size() + 1)});
    }
    for (const std::string& held : temporaryFolders) {
        if (!syncPath(held, true)) {
            return false;
        }
    }
    (void)syncPath(directoryName(folder), true);  // a new project's folder; may be unreadable
    if (!entries.empty() &&
        (injectedSaveFailure() || !writeJournal(folder, journalText(entries)))) {
        return false;
    }
    // Committed: from here on a stop is completed by the journal, and nothing is undone.
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        finished.swap(tx->undo);
    }
    for (const auto& [target, temporary] : staged) {
        // output: a staged archive (an OutputFile's temporary)
        if (injectedSaveFailure() || !renameFile(target, temporary)) {
            unregister(tx);
            return false;
        }
    }
    syncFolders(targetFolders);
    if (!entries.empty() && !injectedSaveFailure()) {
        removeJournal(folder);
    }
    unregister(tx);
    for (const std::string& obsolete : removals) {
        (void)removeDirectoryTree(obsolete);  // the new project names nothing inside it
    }
    return true;
}

bool recoverProjectSave(const std::string& folder) {
    std::lock_guard<std::mutex> journalLock(registry().journalMutex);
    return recoverLocked(folder);
}

void removeStaleTemporaries(const std::string& target) {
    namespace fs = std::filesystem;
    const std::string folder = directoryName(target);
    const std::string base = fileName(target);
    std::error_code error;
    std::vector<std::string> found;
    fs::directory_iterator it(utf8::encodeName(folder.empty() ? "." : folder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = utf8::decodeName(it->path().filename().string());
        const auto status = it->symlink_status(error);
        if (!error && fs::is_regular_file(status) && isOutputTemporaryOf(name, base)) {
            found.push_back(folder.empty() ? name : folder + "/" + name);
        }
    }
    removeUnknownTemporaries(found);
}

void removeStaleTemporariesIn(const std::string& folder) {
    std::lock_guard<std::mutex> journalLock(registry().journalMutex);
    sweepTemporaries(folder);
}

void abandonProjectSaves(const std::weak_ptr<const void>& owner) {
    Registry& r = registry();
    if (r.openCount.load() == 0 || owner.expired()) {
        return;
    }
    Leftovers dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        dropLocked(r, dropped, [&](const Transaction& tx) { return sameOwner(tx.owner, owner); });
    }
    removeAll(dropped);
}

void dropOrphanedProjectSaves() {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return;
    }
    Leftovers dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
    }
    removeAll(dropped);
}

void rollBackProjectSave(const std::string& folder) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return;
    }
    std::vector<std::pair<std::string, std::function<void()>>> undo;
    Leftovers dropped;
    {
        std::lock_guard<std::mutex> journalLock(r.journalMutex);
        std::lock_guard<std::mutex> lock(r.mutex);
        purgeExpiredLocked(r, dropped);
        if (const auto tx = findLocked(r, folder)) {  // none: committed, or never begun
            takeBackLocked(r, *tx, undo, dropped);
        }
    }
    // The files first: an undo may clear away the folder one was staged in.
    removeAll(dropped.files);
    dropped.files.clear();
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        if (it->second) {
            it->second();
        }
    }
    undo.clear();
    removeAll(dropped);
}

bool deferFolderRemoval(const std::string& folder) {
    Registry& r = registry();
    if (r.openCount.load() == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto tx = coveringLocked(r, folder); tx && !tx->owner.expired()) {
        tx->removals.push_back(folder);
        return true;
    }
    return false;
}

namespace testing {

void failSaveOperation(std::uint64_t n) {
    registry().counted = 0;
    registry().stopAt = 0;
    registry().failAt = n;
}

void stopAtSaveOperation(std::uint64_t n) {
    registry().counted = 0;
    registry().failAt = 0;
    registry().stopAt = n;
}

std::uint64_t saveOperationsCounted() {
    return registry().counted.load();
}

}  // namespace testing

}  // namespace orb
