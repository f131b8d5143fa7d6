#pragma once

// The division of a distributed dense cloud's cameras into groups of neighbours, and the depth
// group file through which the depth-map step that chose the cameras' stereo pairs hands them,
// group by group, to the work items that compute the depth maps and to the step that gathers
// their blocks.
//
// Partition: partitionCameras cuts the camera centres (plane 0 of each camera's base) into
// G = min(ceil(n / maxGroupSize), kMaxCameraGroups) groups by recursive bisection along the
// principal axis of the centres: a part of `count` cameras meant for `g` groups gives its first
// floor(count * floor(g / 2) / g) cameras (smallest projections on the axis) to floor(g / 2)
// groups and the rest to the other groups. 10 cameras in 3 groups: 3, 3 and 4.
//
// File layout, little-endian, without padding (the framing of group_file.h with elements of
// varying size):
//   u64 G, u64 offset[G]              offset[0] = 8 + 8 G
//   per group: u32 list count, then per list: i32 camera key, u32 pair count m, m pair records
//   pair record (kPairRecordBytes): i32 reference key, i32 neighbour key, 16 f64 pose A,
//     16 f64 pose B, calibration A, 4 f64 warp A, calibration B, 4 f64 warp B, i32 width,
//     i32 height, i32 disparity start, i32 disparity count, f64 angle, u32 beyond-region flag
//   calibration (kCalibrationRecordBytes): u32 type, u32 0, u64 width, u64 height, f64 f, cx,
//     cy, b1, b2, u32 distortion flag, u32 residual flag, f64 k1..k4, p1..p4, s1, s2, radius
//     limit, residual base, a1..a12
// Every member of a pair is kept, so a pair read back rectifies and matches exactly as the one
// the pair selection made (the depth maps are the local build's, bit for bit).
//
// Readers check the file against itself before they allocate or seek: G against the room for
// its offsets, each offset against the table's end and the length, each count against the bytes
// left, each flag for 0 or 1, each group ending where the next begins. A damaged or hostile file
// is refused (false).
//
// Threads: free functions. Fails: by result only; on false the output must not be used.

#include "dense/depth/depth_map_records.h"
#include "document/model/entity_table.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orb {

class Camera;
class Frame;

// The pairs of the cameras of one depth-map work item.
using DepthMapGroup = std::vector<CameraPairs>;

constexpr std::uint64_t kMaxCameraGroups = 100;   // groups of a partition, at most
constexpr std::uint64_t kDepthGroupCameras = 20;  // cameras of a depth-map group, normally
constexpr std::uint64_t kCalibrationRecordBytes = 264;
constexpr std::uint64_t kPairRecordBytes = 8 + 256 + 2 * (kCalibrationRecordBytes + 32) + 16 + 12;

// The groups of camera keys (see the file comment); replaces `groups`. maxGroupSize 0 is taken
// as 1.
void partitionCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                      std::vector<std::set<std::int32_t>>& groups, std::uint64_t maxGroupSize);

// The pair lists placed in the groups of their cameras (partitionCameras of the frame's cameras
// of the lists, lists in input order within a group; a list whose camera the frame lacks goes
// to group 0, or makes a group of its own when there is no other). Prints "groups:" with each
// group's list count, and "<S> of <U> used (<percent>%)": the photos the groups need, summed
// over the groups, against the photos needed at all.
void groupCameraPairs(const Frame& frame, const std::vector<CameraPairs>& pairLists,
                      std::vector<DepthMapGroup>& groups, std::uint64_t maxGroupSize);

// The byte length of a depth group file of these groups.
std::uint64_t depthGroupsFileSize(const std::vector<DepthMapGroup>& groups);

// Writes the file whole (temporary name, renamed into place). False when it cannot be.
[[nodiscard]] bool saveDepthGroups(const std::vector<DepthMapGroup>& groups,
                                   const std::string& path);
// Reads group `index`; false for an index at or past G and for any damage.
[[nodiscard]] bool loadDepthGroup(std::uint64_t index, DepthMapGroup& group,
                                  const std::string& path);
// Reads every group.
[[nodiscard]] bool loadDepthGroups(std::vector<DepthMapGroup>& groups, const std::string& path);

}  // namespace orb
