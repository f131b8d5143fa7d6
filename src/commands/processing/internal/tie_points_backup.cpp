/*
 * Notes each frame's point cloud, null included, on construction; restore later puts back those
 * that differ, so construct it before the rebuild.
 */
#include "commands/processing/internal/tie_points_backup.h"

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb::internal {

TiePointsBackup::TiePointsBackup(const std::shared_ptr<Chunk>& chunk) {
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        held_.emplace_back(frame, frame->pointCloud());
    }
}

void TiePointsBackup::restore() const {
    for (const auto& [frame, cloud] : held_) {
        // Compares pointers without loading, so frames still holding their cloud are left alone.
        if (frame->pointCloudNoLoad() != cloud) {
            if (cloud) {
                frame->setPointCloud(cloud);
            } else {
                frame->removePointCloud();
            }
        }
    }
}

}  // namespace orb::internal
