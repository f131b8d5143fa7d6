#include "foundation/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "foundation/file_change_gate.h"
#include "foundation/file_template.h"
#include "foundation/file_utils.h"
#include "foundation/testing/output_faults.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// The suffix of a temporary: ".tmp" and this many lower-case hex digits.
constexpr std::size_t kTemporaryDigits = 12;
// What a writer keeps beside the temporary it fills is named after it with this suffix.
constexpr const char* kScratchSuffix = ".scratch";
// Unique temporary names tried before giving up (each collision is another writer's file).
constexpr int kTemporaryNameAttempts = 100;
// The longest name a temporary takes: a file name's bytes less room for what is named after it
// beside it (its scratch, GDAL's ".aux.xml"), so that a destination of any name can be written.
constexpr std::size_t kMaxTemporaryName = kMaxFileNameBytes - 8;
// The longest part of the destination's name a temporary begins with.
constexpr std::size_t kMaxTemporaryStem = kMaxTemporaryName - 4 - kTemporaryDigits;
// What stands for the rest of a long name: "~" and 8 hex digits of the whole name's digest.
constexpr std::size_t kNameDigestBytes = 9;

// What a temporary of the file named `name` begins with: the name itself, or where the
// temporary would not fit, its first whole characters and a digest of the whole name, so that
// two long names that begin alike (tiles of one long template) keep their temporaries apart.
std::string temporaryStem(const std::string& name) {
    if (name.size() <= kMaxTemporaryStem) {
        return name;
    }
    std::uint32_t digest = 2166136261u;  // FNV-1a: the same in every build and process
    for (const char c : name) {
        digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char tail[kNameDigestBytes + 1];
    std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(digest));
    return utf8::truncated(name, kMaxTemporaryStem - kNameDigestBytes) + tail;
}

struct RenameFaults {
    std::atomic<std::uint64_t> stopAt{0};
    std::atomic<std::uint64_t> counted{0};
};

RenameFaults& renameFaults() {
    static RenameFaults faults;
    return faults;
}

struct SyncFaults {
    std::atomic<std::uint64_t> failAt{0};
    std::atomic<std::uint64_t> counted{0};
};

SyncFaults& syncFaults() {
    static SyncFaults faults;
    return faults;
}

// The failure every lock of the output files meets, as on a file system without locks; 0: none.
std::atomic<int>& lockFault() {
    static std::atomic<int> error{0};
    return error;
}

// An exclusive lock on `fd` if it can be had at once: flock's answer, or the failure a test
// chose (testing::failOutputLocks). Every lock of this file is taken or tested here.
int tryLock(int fd) {
    if (const int error = lockFault().load(); error != 0) {
        errno = error;
        return -1;
    }
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

// Counts one rename of an output; ends the process at the one a test chose.
void countRename() {
    RenameFaults& faults = renameFaults();
    const std::uint64_t n = ++faults.counted;
    if (faults.stopAt.load() == n) {
        std::_Exit(testing::kStoppedOutputStatus);  // as a kill: no destructor, flush or cleanup
    }
}

// Whether `path` (not followed) is the file open as `fd`.
bool namesDescriptor(const std::string& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(utf8::encodeName(path).c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

struct SetWait {
    std::atomic<double> limit{kOutputSetWaitSeconds};
    std::function<void()> watcher;  // set by a test while no writer runs
};

SetWait& setWait() {
    static SetWait wait;
    return wait;
}

// The temporaries that a set keeps locked after they are written, until their rename, in the
// whole process: a descriptor each. Past this many a further one is kept unlocked (a sweep of
// another writer of the same name could then take it; a set that large is a tile pyramid, which
// no two writers fill at once).
constexpr int kMostParkedLocks = 256;

std::atomic<int>& parkedLocks() {
    static std::atomic<int> count{0};
    return count;
}

bool parkLock() {
    int now = parkedLocks().load();
    while (now < kMostParkedLocks && !parkedLocks().compare_exchange_weak(now, now + 1)) {
    }
    return now < kMostParkedLocks;
}

// Creates a new file beside `destination` under a unique temporary name, opens and locks it; the
// descriptor (or -1) in `fd`. Returns the name, "" on failure (errno says why).
std::string createTemporary(const std::string& destination, int& fd) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 40);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        // splitmix64 step: well spread names even for calls in the same clock tick
        std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        std::ostringstream name;
        name.imbue(std::locale::classic());
        const std::string own = fileName(destination);
        name << destination.substr(0, destination.size() - own.size()) << temporaryStem(own)
             << ".tmp" << std::hex << std::setw(kTemporaryDigits) << std::setfill('0')
             << (x & 0xFFFFFFFFFFFFull);
        const std::string candidate = name.str();
        fd = ::open(utf8::encodeName(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                return std::string();
            }
            continue;
        }
        // Locked before it is used. A sweep that found the new file unlocked in the moment
        // between its creation and the lock holds the lock itself while it removes the file:
        // then the lock is refused, or the name no longer leads to this file, and another name
        // is taken.
        const bool locked = tryLock(fd) == 0;
        // A file system without locks (some network mounts) gives no hold: the file is taken
        // as before the locks, unheld.
        if ((locked || errno != EWOULDBLOCK) && namesDescriptor(candidate, fd)) {
            return candidate;
        }
        (void)::close(fd);
        fd = -1;
    }
    fd = -1;
    errno = EEXIST;
    return std::string();
}

bool isHexDigits(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Whether `rest` is one or more temporary suffixes (".tmp" and 12 hex digits each).
bool isTemporaryChain(const std::string& rest) {
    const std::size_t step = 4 + kTemporaryDigits;
    if (rest.empty() || rest.size() % step != 0) {
        return false;
    }
    for (std::size_t at = 0; at < rest.size(); at += step) {
        if (rest.compare(at, 4, ".tmp") != 0 || !isHexDigits(rest.substr(0, at + step), at + 4)) {
            return false;
        }
    }
    return true;
}

// The temporaries a name belongs to, outermost first: for a temporary, those it is a temporary
// of down to itself ("a.tif.tmp<12>.tmp<12>", a library that stages its own writes into the
// temporary it was given, gives "a.tif.tmp<12>" and the whole name); for a scratch of a
// temporary ("a.orz.tmp<12>.scratch", what a writer keeps beside the file it fills), that
// temporary and those it is one of. Empty for any other name.
std::vector<std::string> temporaryLevels(const std::string& name) {
    std::string own = name;
    const std::string scratch = kScratchSuffix;
    if (own.size() > scratch.size() &&
        own.compare(own.size() - scratch.size(), scratch.size(), scratch) == 0) {
        own.resize(own.size() - scratch.size());
    }
    std::vector<std::string> levels;
    const std::size_t step = 4 + kTemporaryDigits;
    for (std::size_t at = own.find(".tmp"); at != std::string::npos;
         at = own.find(".tmp", at + 1)) {
        if (at != 0 && isTemporaryChain(own.substr(at))) {
            for (std::size_t end = at + step; end <= own.size(); end += step) {
                levels.push_back(own.substr(0, end));
            }
            break;
        }
    }
    return levels;
}

// What a test of the lock of the temporary at `path` finds: no such file, one that cannot be
// opened, its lock free (taken and let go at once), held by a writer, or no lock at all (a file
// system without locks).
enum class TemporaryLock { Missing, Unopened, Free, Held, Unlockable };
TemporaryLock testTemporaryLock(const std::string& path) {
    const int fd =
        ::open(utf8::encodeName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? TemporaryLock::Missing : TemporaryLock::Unopened;
    }
    const bool locked = tryLock(fd) == 0;
    const int why = errno;
    (void)::close(fd);  // ends the test lock too
    if (locked) {
        return TemporaryLock::Free;
    }
    return why == EWOULDBLOCK ? TemporaryLock::Held : TemporaryLock::Unlockable;
}

// Whether the writer of the temporary at `path` is certainly gone: the temporary is, or this
// call could take its lock. On a file system without locks neither tells, and its writer may be
// filling the scratch still: it stays, as the temporary does (removeUnheldOutputTemporary).
bool ownerGone(const std::string& path) {
    const TemporaryLock lock = testTemporaryLock(path);
    return lock == TemporaryLock::Missing || lock == TemporaryLock::Free;
}

// Removes from `folder` the temporaries that `pick` accepts (given the names each is a
// temporary of, outermost first) and that no writer holds, and the scratches of temporaries it
// accepts that no writer holds.
template <class Pick>
void sweepFolder(const std::string& folder, const Pick& pick) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> temporaries, scratches;
    fs::directory_iterator it(utf8::encodeName(folder.empty() ? "." : folder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = utf8::decodeName(it->path().filename().string());
        const std::vector<std::string> levels = temporaryLevels(name);
        if (levels.empty()) {
            continue;
        }
        std::vector<std::string> bases;
        for (const std::string& level : levels) {
            bases.push_back(level.substr(0, level.size() - 4 - kTemporaryDigits));
        }
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (statusError || !pick(bases)) {
            continue;
        }
        const std::string path = folder.empty() ? name : folder + "/" + name;
        if (name == levels.back()) {
            if (fs::is_regular_file(status)) {
                temporaries.push_back(path);
            }
        } else if (fs::is_regular_file(status) || fs::is_directory(status)) {
            scratches.push_back(path);
        }
    }
    // Scratches first, while their temporaries tell whether a writer still holds them.
    for (const std::string& path : scratches) {
        const std::string owner = path.substr(0, path.size() - std::strlen(kScratchSuffix));
        if (ownerGone(owner)) {
            (void)removeDirectoryTree(path);  // a leftover that stays costs space only
        }
    }
    for (const std::string& path : temporaries) {
        (void)removeUnheldOutputTemporary(path);  // a leftover that stays costs space only
    }
}

}  // namespace

bool isOutputTemporaryOf(const std::string& name, const std::string& base) {
    // The stem this build names it by, or the whole name, as an earlier build named every one.
    const auto of = [&name](const std::string& stem) {
        const std::size_t marker = stem.size() + 4;
        return !stem.empty() && name.size() == marker + kTemporaryDigits &&
               name.compare(0, stem.size(), stem) == 0 &&
               name.compare(stem.size(), 4, ".tmp") == 0 && isHexDigits(name, marker);
    };
    return of(base) || of(temporaryStem(base));
}

bool isOutputTemporaryName(const std::string& name) {
    if (name.size() <= 4 + kTemporaryDigits) {
        return false;
    }
    const std::string base = name.substr(0, name.size() - 4 - kTemporaryDigits);
    return isOutputTemporaryOf(name, base);
}

bool outputTemporaryInUse(const std::string& path) {
    return testTemporaryLock(path) == TemporaryLock::Held;
}

bool removeUnheldOutputTemporary(const std::string& path, const std::function<bool()>& stale) {
    const int fd =
        ::open(utf8::encodeName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    // Held while it is judged and removed, so that a writer cannot take it up meanwhile.
    if (tryLock(fd) == 0 && namesDescriptor(path, fd) && (!stale || stale())) {
        removed = removeFile(path);
    }
    (void)::close(fd);  // ends the lock too
    return removed;
}

void removeStaleOutputTemporaries(const std::vector<std::string>& targets) {
    std::map<std::string, std::set<std::string>> byFolder;
    for (const std::string& target : targets) {
        const std::string name = fileName(target);
        if (!name.empty()) {
            std::set<std::string>& names = byFolder[target.substr(0, target.size() - name.size())];
            names.insert(name);
            names.insert(temporaryStem(name));  // what a long name's temporaries begin with
        }
    }
    for (const auto& [prefix, folderNames] : byFolder) {
        // The folder as its targets name it ("dir/" or "" for the current one).
        const std::string folder =
            prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
        // A lambda captures a variable, not a structured binding (clang 14 refuses that).
        const std::set<std::string>& names = folderNames;
        sweepFolder(prefix.size() == 1 ? std::string("/") : folder,
                    [&names](const std::vector<std::string>& bases) {
                        return std::any_of(bases.begin(), bases.end(), [&](const auto& base) {
                            return names.count(base) != 0;
                        });
                    });
    }
}

void removeStaleOutputTemporariesIn(const std::string& folder) {
    sweepFolder(folder, [](const std::vector<std::string>&) { return true; });
}

namespace {

// A file as the system's lock table names it: device major and minor, inode.
struct LockedFile {
    unsigned long devMajor = 0;
    unsigned long devMinor = 0;
    unsigned long long inode = 0;
    bool operator<(const LockedFile& o) const {
        return std::tie(devMajor, devMinor, inode) < std::tie(o.devMajor, o.devMinor, o.inode);
    }
};

// The files this process holds a lock on, as the system's lock table lists them; false when the
// table cannot be read. The table lists this machine's processes only, so a writer on another
// machine of a network mount is never among them.
bool filesLockedBySelf(std::set<LockedFile>& files) {
    std::ifstream table("/proc/locks");
    if (!table) {
        return false;
    }
    const long self = static_cast<long>(::getpid());
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter has "->" after the number.
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->") {
            continue;
        }
        if (!(fields >> mode >> access >> pid >> file) || pid != self) {
            continue;
        }
        LockedFile key;
        char colon1 = 0, colon2 = 0;
        std::istringstream parts(file);
        parts.imbue(std::locale::classic());
        if (parts >> std::hex >> key.devMajor >> colon1 >> key.devMinor >> colon2 >> std::dec >>
                key.inode &&
            colon1 == ':' && colon2 == ':') {
            files.insert(key);
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> rivalOutputTemporariesIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> held;
    std::error_code error;
    fs::directory_iterator it(utf8::encodeName(folder.empty() ? "." : folder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = utf8::decodeName(it->path().filename().string());
        const std::string path = folder.empty() ? name : folder + "/" + name;
        std::error_code statusError;
        // One nobody holds is stale: the sweeps take it.
        if (isOutputTemporaryName(name) && fs::is_regular_file(it->symlink_status(statusError)) &&
            !statusError && outputTemporaryInUse(path)) {
            held.push_back(path);
        }
    }
    std::set<LockedFile> ours;
    if (held.empty() || !filesLockedBySelf(ours)) {
        return {};  // nothing held, or no telling which are this process's own
    }
    std::vector<std::string> rivals;
    for (const std::string& path : held) {
        struct stat info {};
        if (::lstat(utf8::encodeName(path).c_str(), &info) == 0 &&
            ours.count({static_cast<unsigned long>(major(info.st_dev)),
                        static_cast<unsigned long>(minor(info.st_dev)),
                        static_cast<unsigned long long>(info.st_ino)}) == 0) {
            rivals.push_back(path);
        }
    }
    return rivals;
}

std::string outputScratchPath(const std::string& temporary) {
    return temporary + kScratchSuffix;
}

namespace {

// The last output failure of this thread: the whole account, and the system's reason in it.
struct OutputFailure {
    std::string account;
    std::string reason;  // " (<text>)", or "" when the account gives none
};

OutputFailure& threadOutputFailure() {
    thread_local OutputFailure failure;
    return failure;
}

}  // namespace

const std::string& lastOutputFailure() {
    return threadOutputFailure().account;
}

const std::string& lastOutputFailureReason() {
    return threadOutputFailure().reason;
}

void clearOutputFailure() {
    threadOutputFailure() = OutputFailure();
}

void noteOutputFailure(const std::string& why) {
    if (!why.empty()) {
        threadOutputFailure() = OutputFailure{why, std::string()};
    }
}

void noteOutputFailure(const std::string& what, const std::string& reason) {
    if (!what.empty()) {
        threadOutputFailure() = OutputFailure{what + reason, reason};
    }
}

std::string systemReason(int error) {
    return error == 0 ? std::string() : std::string(" (") + std::strerror(error) + ")";
}

std::string outputFailureMessage(const std::string& message) {
    const OutputFailure& last = threadOutputFailure();
    if (!last.reason.empty()) {
        return message + last.reason;
    }
    return last.account.empty() ? message : message + " (" + last.account + ")";
}

std::string outputSetLockPath(const std::string& main) {
    const std::string own = fileName(main);
    return main.substr(0, main.size() - own.size()) + temporaryStem(own) + ".tmp" +
           std::string(kTemporaryDigits, '0');
}

OutputSetLock::OutputSetLock(const std::string& main) : path_(outputSetLockPath(main)) {
    using Clock = std::chrono::steady_clock;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, setWait().limit.load())));
    auto pause = std::chrono::milliseconds(1);
    bool waiting = false;
    const std::string encoded = utf8::encodeName(path_);
    const auto refuse = [&] {
        error_ = "Can't rename file: " + main +
                 " (another writer of these files is still putting its own in place)";
    };
    for (bool again = false;; again = true) {
        if (again && Clock::now() >= until) {  // a holder's, or many that came and went
            refuse();
            return;
        }
        bool made = true;
        int fd = ::open(encoded.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(encoded.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {  // another user's: a read lock serves
                fd = ::open(encoded.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd < 0 && errno == ENOENT) {
                continue;  // its holder let go between the two opens
            }
        }
        if (fd < 0) {
            return;  // none can be made here (a read-only folder): the renames say what fails
        }
        if (tryLock(fd) == 0) {
            if (namesDescriptor(path_, fd)) {
                fd_ = fd;
                return;
            }
            (void)::close(fd);  // removed by the holder as it let go, or swept: the next one
            continue;
        }
        const int why = errno;
        (void)::close(fd);
        if (why != EWOULDBLOCK) {
            if (made) {
                (void)::unlink(encoded.c_str());  // no locks on this file system: none kept
            }
            return;
        }
        if (!waiting) {
            waiting = true;
            if (setWait().watcher) {
                setWait().watcher();
            }
        }
        const auto now = Clock::now();
        if (now >= until) {
            refuse();
            return;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(pause, until - now));  // a set's renames take little
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

OutputSetLock::~OutputSetLock() {
    if (fd_ >= 0) {
        // Removed while held, so that a writer that opened it meanwhile finds it gone once it gets
        // the lock, and takes the next one.
        (void)removeFile(path_);
        (void)::close(fd_);
    }
}

OutputFile::OutputFile(const std::string& path, OutputUse use) : path_(path) {
    create(OutputClaim(path, use));
}

OutputFile::OutputFile(const OutputClaim& claim, const std::string& path) : path_(path) {
    if (claim.covers(path)) {
        create(claim);
    } else {
        create(OutputClaim(path, claim.use()));
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      error_(std::move(other.error_)),
      superseded_(std::move(other.superseded_)),
      lock_(std::exchange(other.lock_, -1)),
      parked_(std::exchange(other.parked_, false)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, std::string());
        error_ = std::move(other.error_);
        superseded_ = std::move(other.superseded_);
        lock_ = std::exchange(other.lock_, -1);
        parked_ = std::exchange(other.parked_, false);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::create(const OutputClaim& claim) {
    if (!claim.granted()) {
        error_ = claim.refusal();
        noteOutputFailure(error_);
        return;
    }
    if (!fileChangeAllowed(FileChange::Write, path_)) {
        error_ = "Can't create file: " + path_ + " (" + std::strerror(errno) + ")";
        noteOutputFailure(error_);
        return;
    }
    int fd = -1;
    temporary_ = createTemporary(path_, fd);
    if (temporary_.empty()) {
        const std::string reason = systemReason(errno);
        error_ = "Can't create file: " + path_ + reason;
        noteOutputFailure("Can't create file: " + path_, reason);
        return;
    }
    struct stat replaced {};
    if (::stat(utf8::encodeName(path_).c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        (void)::fchmod(fd, replaced.st_mode & 07777);  // as an overwrite would keep them
    }
    lock_ = fd;
}

void OutputFile::close() {
    if (lock_ >= 0 && !parked_) {
        if (!temporary_.empty() && parkLock()) {
            parked_ = true;  // still this writer's until its rename: kept locked
            return;
        }
        (void)::close(lock_);
        lock_ = -1;
    }
}

void OutputFile::unlock() {
    if (lock_ >= 0) {
        (void)::close(lock_);
        lock_ = -1;
    }
    if (parked_) {
        parked_ = false;
        --parkedLocks();
    }
}

bool OutputFile::sync() {
    if (temporary_.empty()) {
        return false;
    }
    const int fd = ::open(utf8::encodeName(temporary_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    int why = synced ? 0 : errno;
    const bool failed = syncFaults().failAt.load() == ++syncFaults().counted;
    const bool closed = ::close(fd) == 0;
    if (why == 0 && !closed) {
        why = errno;
    }
    if (failed && why == 0) {
        why = EIO;  // as the disk's I/O error it stands for
    }
    errno = why;  // the failed call's reason for the caller
    return closed && synced && !failed;
}

bool OutputFile::commit() {
    if (temporary_.empty()) {
        if (error_.empty()) {
            error_ = "Can't rename file: " + path_;
        }
        return false;
    }
    if (std::string why; !removeSupersededFiles(superseded_, why)) {
        discard();
        error_ = why;
        noteOutputFailure(why);
        return false;
    }
    superseded_.clear();
    countRename();
    if (!renameFile(path_, temporary_)) {
        const std::string reason = systemReason(errno);
        discard();
        error_ = "Can't rename file: " + path_ + reason;
        noteOutputFailure("Can't rename file: " + path_, reason);
        return false;
    }
    temporary_.clear();
    unlock();
    error_.clear();
    return true;
}

bool removeSupersededFiles(const std::vector<std::string>& paths, std::string& error) {
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(utf8::encodeName(path).c_str(), &st) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            continue;  // nothing there, or nothing a file's side file could be
        }
        if (!removeFile(path) && errno != ENOENT) {
            error = "Can't remove file: " + path + systemReason(errno);
            return false;
        }
    }
    return true;
}

std::string OutputFile::release() {
    unlock();
    return std::exchange(temporary_, std::string());
}

void OutputFile::discard() {
    unlock();
    if (!temporary_.empty()) {
        (void)removeFile(temporary_);  // best effort: the caller reports the failure itself
        temporary_.clear();
    }
}

namespace testing {

void stopAtOutputRename(std::uint64_t n) {
    renameFaults().counted = 0;
    renameFaults().stopAt = n;
}

std::uint64_t outputRenamesCounted() {
    return renameFaults().counted.load();
}

void failOutputSync(std::uint64_t n) {
    syncFaults().counted = 0;
    syncFaults().failAt = n;
}

std::uint64_t outputSyncsCounted() {
    return syncFaults().counted.load();
}

void failOutputLocks(int error) {
    lockFault() = error;
}

void setOutputSetWaitLimit(double seconds) {
    setWait().limit = seconds < 0 ? kOutputSetWaitSeconds : seconds;
}

void onOutputSetWait(std::function<void()> call) {
    setWait().watcher = std::move(call);
}

}  // namespace testing

}  // namespace orb
