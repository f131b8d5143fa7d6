#pragma once

// The point clouds of a chunk's frames with the chunk track id of their first track, shared by
// loading and storing so both number tracks alike.

#include <cstdint>
#include <memory>
#include <vector>

namespace orb {
class Chunk;
class Frame;
class PointCloud;
}  // namespace orb

namespace orb::internal {

struct FrameCloud {
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PointCloud> cloud;
    std::uint64_t base = 0;        // chunk track id of the frame's track 0
    std::uint64_t trackCount = 0;  // PointCloud::trackCount
};

// The frames that have a point cloud, in order, with their bases (the sum of the earlier clouds'
// track counts). A frame whose ids would pass 2^32 - 1 ends the list.
// Fails: disk_io_error when a frame or its point cloud cannot be read.
std::vector<FrameCloud> frameClouds(const Chunk& chunk);

}  // namespace orb::internal
