/*
 * Runs the caller's read, drops the queued folder lists on each way out, and only then turns a
 * false result into an error that names the path.
 */
#include "document/model/internal/archive_read.h"

#include "foundation/exceptions.h"
#include "foundation/input_files.h"

namespace orb::internal {

void readArchive(const std::function<bool()>& read, const std::function<void()>& forgetFolders,
                 const std::function<std::string()>& path) {
    bool ok = false;
    try {
        ok = read();
    } catch (...) {
        forgetFolders();
        throw;
    }
    forgetFolders();
    if (!ok) {
        throw disk_io_error(withUnreadableReason("Can't read project: " + path(), path()));
    }
}

}  // namespace orb::internal
