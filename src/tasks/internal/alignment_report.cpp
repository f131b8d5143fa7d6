/*
 * Walks the chunk's cameras once, naming the unplaced ones as it meets them and keeping the two
 * counts the closing lines are made from.
 */
#include "tasks/internal/alignment_report.h"

#include <ostream>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/log.h"

namespace orb::internal {

std::size_t reportUnalignedCameras(const Chunk& chunk, const KeySet& working) {
    std::size_t total = 0, missing = 0;
    for (const auto& camera : chunk.cameras()) {
        // Cameras outside the working set enter neither count.
        if (working.count(camera->key) == 0) {
            continue;
        }
        ++total;
        if (camera->hasTransform(0)) {
            continue;
        }
        // The count keeps rising past the limit: 103 missing cameras give 100 named lines and then
        // "3 more".
        if (++missing <= kListedUnaligned) {
            logOut() << "camera \"" << camera->label() << "\" was not aligned" << std::endl;
        }
    }
    if (missing > kListedUnaligned) {
        logOut() << "... and " << missing - kListedUnaligned << " more cameras not aligned"
                 << std::endl;
    }
    logOut() << "aligned " << total - missing << " of " << total << " cameras" << std::endl;
    return missing;
}

}  // namespace orb::internal
