#pragma once

// File system helpers on UTF-8 paths: taking paths apart, file times and sizes, copying, folders
// and temporary files.
//
// Threads: calls may run on any thread (temporary names are unique across threads). Fails: false,
// 0 or "" with errno set; only allocation and an aborting progress callback throw.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/output_path_guard.h"
#include "foundation/progress.h"

namespace orb {

// File system helpers on UTF-8 paths. Names handed to the operating system go through
// utf8::encodeName or the utf8 streams. Taking paths apart accepts backslashes as separators so
// names written on other systems split correctly. Every function reports failure through its
// result (false, 0 or "") and leaves the system's reason in errno; none throws on its own (only
// allocation and an aborting progress callback can throw). Every change they make (a rename, a
// removal, each entry of a tree removed, a folder made) first asks the thread's file change gate
// (file_change_gate.h): a refused change is not made, errno EPERM.

// Chunk size of reading and copying: bounds memory use and the interval of progress reports.
inline constexpr uint64_t kFileChunkSize = 10485760;  // 10 MiB

// A broken-down local time. `reserved` is always 0 as filled by localDateTime.
struct DateTime {
    int32_t year = 0;    // full year, e.g. 2016
    int32_t month = 0;   // 1..12
    int32_t day = 0;     // 1..31
    int32_t hour = 0;    // 0..23
    int32_t minute = 0;  // 0..59
    int32_t second = 0;  // 0..60
    int32_t reserved = 0;
};

// Size and local times of a file, as filled by fileTimes.
struct FileInfo {
    int64_t size = 0;  // bytes
    DateTime changed;  // last status change
    DateTime accessed;
    DateTime modified;
};

// The text after the last separator; the whole path when it has none.
std::string fileName(const std::string& path);
// fileName cut before its last '.'; the whole file name when it has no '.' ("/x/.hidden" -> "").
std::string baseName(const std::string& path);
// The text before the last separator; "" when there is none ("/file" -> "", not "/").
std::string directoryName(const std::string& path);
// The last '.' of fileName and what follows (".jpg"); "" when the file name has no '.'.
std::string fileExtension(const std::string& path);
// fileExtension with ASCII letters in lower case (other bytes unchanged).
std::string fileExtensionLower(const std::string& path);

// Local broken-down time of `t` (localtime_r); `out.reserved` is set to 0.
void localDateTime(time_t t, DateTime& out);

// stat of the path; false with `out` untouched when it fails.
[[nodiscard]] bool fileTimes(const std::string& path, FileInfo& out);

// Size in bytes of a file, found by opening it and seeking to its end; 0 when it cannot be opened,
// the seek fails, or the path is a folder.
uint64_t fileSize(const std::string& path);

// The bytes a writer may still put on the disk that holds `path`, or would hold it: asked of the
// nearest folder of the path that exists (the path itself when it does, "." for a relative path
// none of whose folders exists). Nothing, errno set, when the system cannot be asked.
std::optional<uint64_t> availableBytes(const std::string& path);

// utf8::removeFile / utf8::makeDirectory under their usual names.
[[nodiscard]] bool removeFile(const std::string& path);
[[nodiscard]] bool makeDirectory(const std::string& path);

// Moves `source` to `destination` (rename). Note the order: the new name comes first.
[[nodiscard]] bool renameFile(const std::string& destination, const std::string& source);

// Creates the folder `path`, or "path.1", "path.2", ... when taken, and returns the name created;
// "" on any failure other than "already exists" (e.g. a missing parent folder). Safe against
// concurrent callers: the folder is created, not only tested.
[[nodiscard]] std::string makeUniqueDirectory(const std::string& path);

// Deletes the folder and everything below it, depth first and without following symbolic links
// (a link is removed, never its target). Each entry goes from the folder the walk opened (its
// descriptor), never by its path again, so a removal stopped between the gate's answer and the
// change that goes on after the folder went and another was made under its name (a processing
// node held, file_change_gate.h) leaves that other folder and everything in it. A tree deeper
// than 256 folders, its top counted, is left (ELOOP). Prints the entry that cannot be removed
// with perror and stops there; true when everything was removed.
[[nodiscard]] bool removeDirectoryTree(const std::string& path);

// Reads the first `size` bytes of the file into `buffer` in chunks of at most kFileChunkSize,
// reporting the percentage done through progress.setProgress. False when the file cannot be
// opened, size is 0 or a read fails (the bytes read so far stay in the buffer).
[[nodiscard]] bool readFileData(const std::string& path, char* buffer, uint64_t size,
                                const ProgressCallback& progress);

// The whole file into `data` (resized to the file size). False for an empty or unreadable file.
[[nodiscard]] bool readFile(const std::string& path, std::vector<char>& data,
                            const ProgressCallback& progress);

// Copies `source` to `destination` in chunks with progress. The copy is an OutputFile
// (foundation/output_file.h) claimed for `use`, written under a temporary name beside the
// destination and renamed into place only when complete, so on failure or refusal the
// destination is left as it was and no partial file remains. A destination that is a symbolic
// link has its target replaced. Copying a file onto itself (same path, or another path to the
// same file) does nothing and returns false with errno EINVAL; a missing source returns false
// without creating the destination.
[[nodiscard]] bool copyFile(const std::string& source, const std::string& destination,
                            const ProgressCallback& progress, OutputUse use = OutputUse::Export);

// "YYYY:MM:DD hh:mm:ss", zero-padded, classic locale (the EXIF date form).
std::string formatExifDateTime(const DateTime& t);

}  // namespace orb
