/*
 * Replaces a group of files in two steps: stage() writes each new content to a temporary file and
 * records the pair, and commit() renames the temporaries over their destinations in staging order.
 * No destination changes before commit(). Pairs still recorded at destruction lose their
 * temporaries.
 */
#include "formats/shapes/internal/staged_files.h"

#include "foundation/file_utils.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb::internal {

StagedFiles::~StagedFiles() {
    for (const auto& [temporary, destination] : staged_) {
        (void)removeFile(temporary);  // best effort: a leftover temporary harms nothing
    }
}

bool StagedFiles::stage(const std::string& destination, const std::string& bytes) {
    const std::string temporary = createTemporaryFileFor(destination);
    if (temporary.empty()) {
        return false;
    }
    {
        utf8::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
        }
        // Checked after close(), so that an error in writing out the last buffered bytes counts
        // too.
        if (out.fail()) {
            (void)removeFile(temporary);  // best effort; the failure is what counts
            return false;
        }
    }
    staged_.emplace_back(temporary, destination);
    return true;
}

bool StagedFiles::commit() {
    while (!staged_.empty()) {
        const auto [temporary, destination] = staged_.front();
        if (!renameFile(destination, temporary)) {
            return false;  // the destructor removes this and the later temporaries
        }
        // Dropped only after its rename, so a failed pair stays first in staged_.
        staged_.erase(staged_.begin());
    }
    return true;
}

}  // namespace orb::internal
