#pragma once

// The tiled builder's small work files (state, block grid) written whole so that a stopped or
// failed save leaves the old file or the new one, never a mix.

#include <string>

namespace orb::internal {

// Writes `bytes` to a new temporary file beside `path`, checks the write and the close, and
// renames it into place. Fails: false, any earlier file at `path` as it was and the temporary
// removed when it can be.
[[nodiscard]] bool replaceFileWithBytes(const std::string& path, const std::string& bytes);

}  // namespace orb::internal
