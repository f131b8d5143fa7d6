#include "formats/mesh/internal/safe_file.h"

#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb::internal {

bool writeFileSafely(const std::string& path, const std::function<bool(std::ostream&)>& body,
                     std::string* error) {
    const auto failWith = [error](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    const std::string temporary = createTemporaryFileFor(path);
    if (temporary.empty()) {
        return failWith("Can't create file: " + path);
    }
    bool ok = false;
    try {
        utf8::ofstream out(temporary, std::ios_base::out | std::ios_base::binary);
        ok = out.is_open() && !out.fail() && body(out);
        out.close();
        ok = ok && !out.fail();
    } catch (...) {
        // A stopped export (aborted from the progress callback) leaves no litter either.
        (void)removeFile(temporary);  // the exception says what went wrong
        throw;
    }
    if (!ok) {
        (void)removeFile(temporary);  // the write failed already; a leftover would only be litter
        return failWith("Can't write file: " + path);
    }
    if (!renameFile(path, temporary)) {
        (void)removeFile(temporary);  // as above
        return failWith("Can't rename file: " + path);
    }
    return true;
}

}  // namespace orb::internal
