#include "foundation/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include "foundation/file_change_gate.h"
#include "foundation/internal/ascii.h"
#include "foundation/output_file.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

constexpr const char* kSeparators = "/\\";
// The deepest a tree removal goes, counting its top: each folder on the way down holds a
// descriptor while the walk is below it.
constexpr std::size_t kTreeRemovalDepth = 256;

bool statEncoded(const std::string& path, struct stat& st) {
    return ::stat(utf8::encodeName(path).c_str(), &st) == 0;
}

// A folder on a tree removal's way down, open, and what it was when it was opened.
struct TreeFolder {
    DIR* stream = nullptr;
    std::string path;  // encoded, from the caller's path down
    std::string name;  // encoded, its last component (the caller's path for the top)
    dev_t device = 0;
    ino_t inode = 0;
};

// The folders a tree removal holds open, closed however it ends.
struct TreeWalk {
    std::vector<TreeFolder> folders;
    TreeWalk() = default;
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;
    ~TreeWalk() {
        for (const TreeFolder& folder : folders) {
            (void)::closedir(folder.stream);
        }
    }
};

// Stops a tree removal at the entry `path` (encoded), saying which and why as perror does.
bool treeRemovalStops(const std::string& path, int error) {
    errno = error;
    std::perror(path.c_str());
    errno = error;
    return false;
}

// Opens the folder `name` of the folder open at `at` (AT_FDCWD: `name` is a path), never through
// a link, while it is still the folder `seen` describes; null with errno set otherwise.
DIR* openTreeFolder(int at, const std::string& name, const struct stat& seen) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        ::close(fd);
        errno = ENOENT;  // another folder took the name meanwhile: not this walk's
        return nullptr;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

// Removes the emptied folder `done`, still open, from the folder open at `at` (AT_FDCWD for the
// top) while its name still leads to it; false with errno set otherwise.
bool removeEmptiedFolder(int at, const TreeFolder& done) {
    struct stat st {};
    if (::fstatat(at, done.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != done.device || st.st_ino != done.inode) {
        errno = ENOENT;  // a folder made meanwhile under the name is another's
        return false;
    }
    return ::unlinkat(at, done.name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string baseName(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string directoryName(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string fileExtension(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string fileExtensionLower(const std::string& path) {
    std::string ext = fileExtension(path);
    for (char& c : ext) {
        c = internal::asciiLower(c);
    }
    return ext;
}

void localDateTime(time_t t, DateTime& out) {
    struct tm tm {};
    ::localtime_r(&t, &tm);
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.reserved = 0;
}

bool fileTimes(const std::string& path, FileInfo& out) {
    struct stat st {};
    if (!statEncoded(path, st)) {
        return false;
    }
    out.size = static_cast<int64_t>(st.st_size);
    localDateTime(st.st_ctime, out.changed);
    localDateTime(st.st_atime, out.accessed);
    localDateTime(st.st_mtime, out.modified);
    return true;
}

uint64_t fileSize(const std::string& path) {
    // A folder opens as a stream on Linux and seeks to a huge bogus end; callers would then try to
    // allocate that many bytes.
    struct stat st {};
    if (statEncoded(path, st) && S_ISDIR(st.st_mode)) {
        return 0;
    }
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (in.fail()) {
        return 0;
    }
    in.seekg(0, std::ios_base::end);
    if (in.fail()) {
        return 0;
    }
    const std::streamoff end = in.tellg();
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

std::optional<uint64_t> availableBytes(const std::string& path) {
    std::string at = path.empty() ? std::string(".") : path;
    struct stat st {};
    // Up the folders until one exists: what a build is about to make lands on its disk.
    while (!statEncoded(at, st)) {
        if (at == "/" || at == ".") {
            return std::nullopt;
        }
        const std::string above = directoryName(at);
        at = !above.empty() ? above : at[0] == '/' ? std::string("/") : std::string(".");
    }
    struct statvfs s {};
    if (::statvfs(utf8::encodeName(at).c_str(), &s) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

bool removeFile(const std::string& path) {
    return fileChangeAllowed(FileChange::Remove, path) && utf8::removeFile(path);
}

bool makeDirectory(const std::string& path) {
    return fileChangeAllowed(FileChange::MakeFolder, path) && utf8::makeDirectory(path);
}

bool renameFile(const std::string& destination, const std::string& source) {
    return fileChangeAllowed(FileChange::Rename, destination, source) &&
           std::rename(utf8::encodeName(source).c_str(), utf8::encodeName(destination).c_str()) ==
               0;
}

std::string makeUniqueDirectory(const std::string& path) {
    for (uint64_t n = 0;; ++n) {
        const std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
        if (makeDirectory(candidate)) {
            return candidate;
        }
        if (errno != EEXIST) {
            return std::string();
        }
    }
}

bool removeDirectoryTree(const std::string& path) {
    const std::string top = utf8::encodeName(path);
    struct stat seen {};
    if (::lstat(top.c_str(), &seen) != 0) {
        return false;
    }
    // Each entry is asked for on its own, immediately before it goes.
    if (!S_ISDIR(seen.st_mode)) {
        // A file or a link goes itself, never what a link leads to.
        if (!fileChangeAllowed(FileChange::Remove, path) || ::unlink(top.c_str()) != 0) {
            return treeRemovalStops(top, errno);
        }
        return true;
    }
    TreeWalk walk;
    DIR* stream = openTreeFolder(AT_FDCWD, top, seen);
    if (stream == nullptr) {
        return treeRemovalStops(top, errno);
    }
    walk.folders.push_back({stream, top, top, seen.st_dev, seen.st_ino});
    // Entries go from the descriptor of the folder the walk opened, never by their path again: a
    // removal held between its gate's answer and its change (a node stopped) that goes on after
    // the folder went and another took its name meets the folder it was emptying, gone, and
    // leaves the other and all it holds.
    while (!walk.folders.empty()) {
        const int at = ::dirfd(walk.folders.back().stream);
        errno = 0;
        const struct dirent* entry = ::readdir(walk.folders.back().stream);
        if (entry == nullptr) {
            if (errno != 0) {
                return treeRemovalStops(walk.folders.back().path, errno);
            }
            // Still open while it goes, so that no folder made meanwhile can have its number.
            const TreeFolder& done = walk.folders.back();
            const std::size_t depth = walk.folders.size();
            const int holder = depth == 1 ? AT_FDCWD : ::dirfd(walk.folders[depth - 2].stream);
            if (!fileChangeAllowed(FileChange::Remove, utf8::decodeName(done.path)) ||
                !removeEmptiedFolder(holder, done)) {
                return treeRemovalStops(done.path, errno);
            }
            (void)::closedir(done.stream);
            walk.folders.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string entryPath = walk.folders.back().path + "/" + name;
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return treeRemovalStops(entryPath, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            if (walk.folders.size() >= kTreeRemovalDepth) {
                return treeRemovalStops(entryPath, ELOOP);
            }
            DIR* below = openTreeFolder(at, name, st);
            if (below == nullptr) {
                return treeRemovalStops(entryPath, errno);
            }
            walk.folders.push_back({below, entryPath, name, st.st_dev, st.st_ino});
            continue;
        }
        if (!fileChangeAllowed(FileChange::Remove, utf8::decodeName(entryPath)) ||
            ::unlinkat(at, name.c_str(), 0) != 0) {
            return treeRemovalStops(entryPath, errno);
        }
    }
    return true;
}

bool readFileData(const std::string& path, char* buffer, uint64_t size,
                  const ProgressCallback& progress) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (in.fail()) {
        return false;
    }
    if (size == 0) {
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min(size - done, kFileChunkSize);
        in.read(buffer + done, static_cast<std::streamsize>(chunk));
        if (in.fail() || in.bad()) {
            return false;
        }
        done += chunk;
        progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
    }
    return true;
}

bool readFile(const std::string& path, std::vector<char>& data, const ProgressCallback& progress) {
    const uint64_t n = fileSize(path);
    data.resize(n);
    return readFileData(path, data.data(), n, progress);
}

bool copyFile(const std::string& source, const std::string& destination,
              const ProgressCallback& progress, OutputUse use) {
    utf8::ifstream in(source, std::ios_base::in | std::ios_base::binary);
    if (in.fail()) {
        return false;
    }

    // Writing onto the source itself (same path, "./" prefix, symbolic or hard link) would
    // destroy the data it is about to read.
    struct stat sourceStat {};
    struct stat destinationStat {};
    const bool destinationExists = statEncoded(destination, destinationStat);
    if (destinationExists && statEncoded(source, sourceStat) &&
        sourceStat.st_dev == destinationStat.st_dev &&
        sourceStat.st_ino == destinationStat.st_ino) {
        errno = EINVAL;
        return false;
    }

    // A destination that is a link keeps being a link: its target is what gets replaced.
    std::string target = destination;
    struct stat linkStat {};
    if (::lstat(utf8::encodeName(destination).c_str(), &linkStat) == 0 &&
        S_ISLNK(linkStat.st_mode) && destinationExists) {
        target = utf8::decodeName(utf8::canonicalPath(utf8::encodeName(destination)));
    }

    OutputFile file(target, use);  // keeps a replaced file's permissions
    if (!file.isOpen()) {
        return false;
    }
    utf8::ofstream out(file.temporaryPath(), std::ios_base::out | std::ios_base::binary,
                       utf8::kDefaultWriteBufferSize);
    if (out.fail()) {
        return false;
    }

    in.seekg(0, std::ios_base::end);
    if (in.fail()) {
        return false;
    }
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios_base::beg);
    if (in.fail() || end < 0) {
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(end);

    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kFileChunkSize)), '\0');
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min(size - done, kFileChunkSize);
        in.read(buffer.data(), static_cast<std::streamsize>(chunk));
        if (in.fail() || in.bad()) {
            return false;
        }
        errno = 0;
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        if (out.fail() || out.bad()) {
            noteOutputFailure("Can't write file: " + target, writeFailureReason(errno));
            return false;
        }
        done += chunk;
        progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
    }

    in.close();
    errno = 0;
    out.close();
    if (out.fail() || out.bad()) {
        noteOutputFailure("Can't write file: " + target, writeFailureReason(errno));
        return false;
    }
    return file.commit();
}

std::string formatExifDateTime(const DateTime& t) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.fill('0');
    s << std::setw(4) << t.year << ':' << std::setw(2) << t.month << ':' << std::setw(2) << t.day
      << ' ' << std::setw(2) << t.hour << ':' << std::setw(2) << t.minute << ':' << std::setw(2)
      << t.second;
    return s.str();
}

}  // namespace orb
