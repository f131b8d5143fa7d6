#pragma once

// The one way a chunk and a frame read their own archive through the installed ProjectStorage.

#include <functional>
#include <string>

namespace orb::internal {

// Calls `read` (true on success), then `forgetFolders` whether it succeeded, failed or threw: the
// queued folder lists described the state before the read. `path` is asked only on failure.
// Fails: rethrows what `read` throws; disk_io_error "Can't read project: <path>" when it returns
// false.
void readArchive(const std::function<bool()>& read, const std::function<void()>& forgetFolders,
                 const std::function<std::string()>& path);

}  // namespace orb::internal
