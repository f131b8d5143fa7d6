/*
 * Bytes reach `path` only through a rename, which is tried after the temporary has been written,
 * flushed and closed without error.
 */
#include "tiled/internal/replace_file.h"

#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb::internal {

bool replaceFileWithBytes(const std::string& path, const std::string& bytes) {
    const std::string temporary = createTemporaryFileFor(path);
    if (temporary.empty()) {
        return false;
    }
    bool ok = false;
    {
        utf8::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        ok = out.good();
        // Closed before the rename and checked again, since a close can fail after a good flush.
        out.close();
        ok = ok && !out.fail();
    }
    if (!ok || !renameFile(path, temporary)) {
        (void)removeFile(temporary);  // the old file stays; the leftover goes if it can
        return false;
    }
    return true;
}

}  // namespace orb::internal
