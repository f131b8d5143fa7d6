#pragma once

// Test support: a folder private to one build of the running test program, and a lock on a file
// in it. CTest runs every test of a program in a process of its own, often several at once; a
// costly fixture that several tests share (photos matched into tie points, say) is made by the
// first process that needs it, under the lock, and read by the others. The folder is named after
// the program's GNU build id, a hash of the linked code, so a rebuilt program never finds what an
// earlier build made: a fixture kept there was made by the very code under test.
//
// Layout: <program>.cache/<build id>/ beside the executable; folders of earlier builds are
// removed when a new one is made.
//
// Fails: programCacheFolder() returns "" when the program has no build id or the folder cannot be
// made; callers then make their fixture in the process, as without a cache.
// Threads: any thread; FileLock serialises processes (flock) and the threads that hold separate
// FileLock objects on one path.

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace orb::testing {

namespace program_cache_detail {

// The GNU build id note of one loaded object, as lower-case hex; "" when it has none.
inline std::string buildIdOf(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) {
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
        const unsigned char* end = at + segment.p_memsz;
        // Note records: header, name and descriptor, each padded to 4 bytes.
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            const unsigned char* desc = name + ((note->n_namesz + 3u) & ~3u);
            const unsigned char* next = desc + ((note->n_descsz + 3u) & ~3u);
            if (next > end) {
                break;
            }
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::string(reinterpret_cast<const char*>(name), 3) == "GNU") {
                std::string hex;
                for (std::size_t k = 0; k < note->n_descsz; ++k) {
                    char digits[3];
                    std::snprintf(digits, sizeof digits, "%02x", desc[k]);
                    hex += digits;
                }
                return hex;
            }
            at = next;
        }
    }
    return "";
}

}  // namespace program_cache_detail

// The GNU build id of the running program (not of its shared libraries) as hex; "" when the
// linker gave it none.
inline std::string programBuildId() {
    std::string id;
    // The first object reported is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            *static_cast<std::string*>(out) = program_cache_detail::buildIdOf(info);
            return 1;
        },
        &id);
    return id;
}

// <program>.cache/<build id> beside the running program, created, with the folders of other
// builds removed; "" when there is no build id or the folder cannot be made.
inline std::string programCacheFolder() {
    const std::string id = programBuildId();
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (id.empty() || ec) {
        return "";
    }
    const std::filesystem::path root = program.string() + ".cache";
    const std::filesystem::path folder = root / id;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Earlier builds' fixtures can never be used again.
        for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
            std::error_code ignored;
            if (entry.path().filename() != id) {  // another process of this build made it
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec)) {
            return "";
        }
    }
    return folder.string();
}

// An exclusive lock on the file at `path` (created when missing), waited for in the constructor
// and released by the destructor. locked() is false when the file could not be opened or locked;
// the holder then goes on without it.
// Owns: the file descriptor.
class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        int status = -1;
        while (fd_ >= 0 && (status = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (fd_ >= 0 && status != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace orb::testing
