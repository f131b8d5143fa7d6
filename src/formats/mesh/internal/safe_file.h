#pragma once

// Writing a file so that a failure never leaves a partial file under its name.
//
// Threads: stateless.

#include <functional>
#include <ostream>
#include <string>

namespace orb::internal {

// Creates a temporary file beside `path`, runs `body` on a binary stream over it, closes it and
// renames it to `path` only when the body returned true and every write, the flush and the
// close succeeded; otherwise the temporary is removed and `path` keeps what it held. An
// exception of the body (aborted) removes the temporary and passes through.
// Fails: false, with the reason in `error` when given ("Can't create file: ", "Can't write
// file: " or "Can't rename file: " and the path).
[[nodiscard]] bool writeFileSafely(const std::string& path,
                                   const std::function<bool(std::ostream&)>& body,
                                   std::string* error = nullptr);

}  // namespace orb::internal
