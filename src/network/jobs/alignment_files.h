#pragma once

// The files of the distributed camera alignment's data folder, through which its work items hand
// their results on (all little-endian, each written whole under a temporary name and renamed
// into place):
//
//   matches.dat        match counts: u64 n, then n records (int32 smaller camera key, int32
//                      larger key, int32 shared tracks), pairs ascending
//   align0.grp         alignment groups: group file (group_file.h) of int32 camera keys, each
//                      group ascending
//   alignL.grp, L >= 1 merging groups: group file of 132-byte MergeRecord records
//   blocksL.dat        block index of level L: u64 n, then n records (int32 group, int32
//                      position in that group's block file)
//   blocksL_g.dat      camera blocks of group g at level L (camera_block_record.h)
//
// Readers check every count against the file's length before they allocate, and refuse
// negative groups and positions in the block index.
//
// Threads: free functions. Fails: by result only (false); on false the output must not be used.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orb {

// Shared tie-point tracks per camera pair (smaller key, larger key).
using MatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>;
// The camera keys aligned together into one block.
using AlignmentGroup = std::set<std::int32_t>;

// A merge entry (alignment/sfm/match_graph.h): one block of the level below and the transform
// (4 x 4, row-major) carrying it into the merged block's frame. On file it is a packed record of
// 132 bytes (the block as i32, then the 16 doubles); in memory its doubles are aligned, so they
// may be read through references and pointers.
struct MergeRecord {
    std::int32_t block = 0;  // index in the level's block index
    double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
using MergingGroup = std::vector<MergeRecord>;

// Where block k of a level lies: the group's block file and the position in it.
struct BlockLocation {
    std::int32_t group = 0;
    std::int32_t position = 0;
};

std::string matchCountsPath(const std::string& folder);
std::string alignmentGroupsPath(const std::string& folder, int level);
std::string blockIndexPath(const std::string& folder, int level);
std::string blocksPath(const std::string& folder, int level, int group);

// A pair given twice keeps the last count on reading.
[[nodiscard]] bool saveMatchCounts(const MatchCounts& counts, const std::string& path);
[[nodiscard]] bool loadMatchCounts(MatchCounts& counts, const std::string& path);

[[nodiscard]] bool saveAlignmentGroups(const std::vector<AlignmentGroup>& groups,
                                       const std::string& path);
[[nodiscard]] bool loadAlignmentGroups(std::vector<AlignmentGroup>& groups,
                                       const std::string& path);
// Adds the keys of group `index` to `group`.
[[nodiscard]] bool loadAlignmentGroup(std::uint64_t index, AlignmentGroup& group,
                                      const std::string& path);

[[nodiscard]] bool saveMergingGroups(const std::vector<MergingGroup>& groups,
                                     const std::string& path);
[[nodiscard]] bool loadMergingGroups(std::vector<MergingGroup>& groups, const std::string& path);
[[nodiscard]] bool loadMergingGroup(std::uint64_t index, MergingGroup& group,
                                    const std::string& path);

[[nodiscard]] bool saveBlockIndex(const std::vector<BlockLocation>& blocks,
                                  const std::string& path);
[[nodiscard]] bool loadBlockIndex(std::vector<BlockLocation>& blocks, const std::string& path);

}  // namespace orb
