#include "foundation/file_utils.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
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
// nftw: open descriptors at most held during the walk.
constexpr int kTreeWalkDescriptors = 64;

bool statEncoded(const std::string& path, struct stat& st) {
    return ::stat(utf8::encodeName(path).c_str(), &st) == 0;
}

// Why the entry removeTreeEntry stopped at could not go, kept past nftw's own clean-up.
thread_local int tTreeEntryError = 0;

int removeTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Each entry is asked for on its own, immediately before it goes.
    const int result =
        fileChangeAllowed(FileChange::Remove, utf8::decodeName(path)) ? std::remove(path) : -1;
    if (result != 0) {
        tTreeEntryError = errno;
        std::perror(path);
    }
    return result;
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
    tTreeEntryError = 0;
    const bool removed = ::nftw(utf8::encodeName(path).c_str(), removeTreeEntry,
                                kTreeWalkDescriptors, FTW_DEPTH | FTW_PHYS) == 0;
    if (!removed && tTreeEntryError != 0) {
        errno = tTreeEntryError;
    }
    return removed;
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
