/*
 * Writes the text to a temporary file and renames that onto the target only after the write and
 * the close have succeeded.
 */
#include "formats/cameras/internal/file_output.h"

#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb::internal {

bool replaceFileWithText(const std::string& path, const std::string& text) {
    const std::string temporary = createTemporaryFileFor(path);
    if (temporary.empty()) {
        return false;
    }
    bool written = false;
    {
        utf8::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closing flushes what is still buffered, so a full disk may show only now; fail() is
            // therefore read afterwards.
            out.close();
            written = !out.fail();
        }
    }
    if (written && renameFile(path, temporary)) {
        return true;
    }
    (void)removeFile(temporary);  // best effort: the write already failed
    return false;
}

}  // namespace orb::internal
