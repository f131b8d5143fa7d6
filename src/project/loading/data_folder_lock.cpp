#include "project/loading/internal/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/utf8.h"

namespace orb::internal {

DataFolderLock::DataFolderLock(const std::string& folder) {
    if (!folder.empty()) {
        fd_ = ::open(utf8::encodeName(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

bool DataFolderLock::takeExclusive() {
    // Asked before any shared lock of this descriptor: converting a shared lock drops it when
    // the exclusive one cannot be had.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

bool DataFolderLock::isHeld(const std::string& folder) {
    const int fd =
        ::open(utf8::encodeName(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // gives back a lock just taken
    return held;
}

void DataFolderLock::share() {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_SH) == 0;
}

}  // namespace orb::internal
