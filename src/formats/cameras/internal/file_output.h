#pragma once

// Whole text files written so that a stopped or failed write leaves the old file or the new one,
// never a mix.

#include <string>

namespace orb::internal {

// Writes the text to a new temporary file beside `path`, checks every write and the close, and
// renames it into place. Fails: false, any earlier file at `path` as it was and no temporary
// left behind.
[[nodiscard]] bool replaceFileWithText(const std::string& path, const std::string& text);

}  // namespace orb::internal
