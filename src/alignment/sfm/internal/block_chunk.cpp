/*
 * Lays the tracks of successive point clouds end to end in one id range: clouds of 100 and 50
 * tracks get bases 0 and 100.
 */
#include "alignment/sfm/internal/block_chunk.h"

#include <limits>

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb::internal {

std::vector<FrameCloud> frameClouds(const Chunk& chunk) {
    std::vector<FrameCloud> out;
    std::uint64_t base = 0;
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) {
            // No ids are used up, so numbering stays gapless.
            continue;
        }
        const std::uint64_t n = cloud->trackCount();
        if (base + n > std::numeric_limits<std::uint32_t>::max()) {
            // Later clouds are left out too, even ones small enough to fit.
            break;  // ids past 32 bits cannot be held
        }
        out.push_back({frame, cloud, base, n});
        base += n;
    }
    return out;
}

}  // namespace orb::internal
