#include "foundation/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/testing/output_faults.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// The suffix of a temporary: ".tmp" and this many lower-case hex digits.
constexpr std::size_t kTemporaryDigits = 12;
// Unique temporary names tried before giving up (each collision is another writer's file).
constexpr int kTemporaryNameAttempts = 100;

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

// Counts one rename of an output; ends the process at the one a test chose.
void countRename() {
    RenameFaults& faults = renameFaults();
    const std::uint64_t n = ++faults.counted;
    if (faults.stopAt.load() == n) {
        std::_Exit(testing::kStoppedOutputStatus);  // as a kill: no destructor, flush or cleanup
    }
}

// Creates a new file beside `destination` under a unique temporary name and opens it; the
// descriptor (or -1) in `fd`. Returns the name, "" on failure.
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
        name << destination << ".tmp" << std::hex << std::setw(kTemporaryDigits)
             << std::setfill('0') << (x & 0xFFFFFFFFFFFFull);
        const std::string candidate = name.str();
        fd = ::open(utf8::encodeName(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
        if (fd >= 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            return std::string();
        }
    }
    fd = -1;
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

// Removes the temporaries of `folder` whose names `pick` accepts and that no writer holds.
template <class Pick>
void sweepFolder(const std::string& folder, const Pick& pick) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> found;
    fs::directory_iterator it(utf8::encodeName(folder.empty() ? "." : folder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = utf8::decodeName(it->path().filename().string());
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (!statusError && fs::is_regular_file(status) && pick(name)) {
            found.push_back(folder.empty() ? name : folder + "/" + name);
        }
    }
    for (const std::string& path : found) {
        if (!outputTemporaryInUse(path)) {
            (void)removeFile(path);  // a leftover that stays costs space only
        }
    }
}

}  // namespace

bool isOutputTemporaryOf(const std::string& name, const std::string& base) {
    const std::size_t marker = base.size() + 4;
    return !base.empty() && name.size() == marker + kTemporaryDigits &&
           name.compare(0, base.size(), base) == 0 && name.compare(base.size(), 4, ".tmp") == 0 &&
           isHexDigits(name, marker);
}

bool isOutputTemporaryName(const std::string& name) {
    if (name.size() <= 4 + kTemporaryDigits) {
        return false;
    }
    const std::string base = name.substr(0, name.size() - 4 - kTemporaryDigits);
    return isOutputTemporaryOf(name, base);
}

bool outputTemporaryInUse(const std::string& path) {
    const int fd =
        ::open(utf8::encodeName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    (void)::close(fd);  // ends the test lock too
    return held;
}

void removeStaleOutputTemporaries(const std::vector<std::string>& targets) {
    std::map<std::string, std::set<std::string>> byFolder;
    for (const std::string& target : targets) {
        const std::string name = fileName(target);
        if (!name.empty()) {
            byFolder[target.substr(0, target.size() - name.size())].insert(name);
        }
    }
    for (const auto& [prefix, names] : byFolder) {
        // The folder as its targets name it ("dir/" or "" for the current one).
        const std::string folder =
            prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
        sweepFolder(prefix.size() == 1 ? std::string("/") : folder,
                    [&names](const std::string& name) {
                        return isOutputTemporaryName(name) &&
                               names.count(name.substr(0, name.size() - 4 - kTemporaryDigits)) != 0;
                    });
    }
}

void removeStaleOutputTemporariesIn(const std::string& folder) {
    sweepFolder(folder, [](const std::string& name) { return isOutputTemporaryName(name); });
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
      lock_(std::exchange(other.lock_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, std::string());
        error_ = std::move(other.error_);
        lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::create(const OutputClaim& claim) {
    if (!claim.granted()) {
        error_ = claim.refusal();
        return;
    }
    int fd = -1;
    temporary_ = createTemporary(path_, fd);
    if (temporary_.empty()) {
        error_ = "Can't create file: " + path_;
        return;
    }
    // Taken at once: a sweep finds the new file locked from its first moment but this one.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    struct stat replaced {};
    if (::stat(utf8::encodeName(path_).c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        (void)::fchmod(fd, replaced.st_mode & 07777);  // as an overwrite would keep them
    }
    lock_ = fd;
}

void OutputFile::close() {
    if (lock_ >= 0) {
        (void)::close(lock_);
        lock_ = -1;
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
    const bool failed = syncFaults().failAt.load() == ++syncFaults().counted;
    return ::close(fd) == 0 && synced && !failed;
}

bool OutputFile::commit() {
    if (temporary_.empty()) {
        if (error_.empty()) {
            error_ = "Can't rename file: " + path_;
        }
        return false;
    }
    countRename();
    if (!renameFile(path_, temporary_)) {
        discard();
        error_ = "Can't rename file: " + path_;
        return false;
    }
    temporary_.clear();
    close();
    error_.clear();
    return true;
}

std::string OutputFile::release() {
    close();
    return std::exchange(temporary_, std::string());
}

void OutputFile::discard() {
    close();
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

}  // namespace testing

}  // namespace orb
