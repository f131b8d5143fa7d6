#pragma once

// The files of the distributed photo matching job's data folder, through which its work items
// pass everything (all little-endian; each written whole by one work item under a temporary
// name and renamed into place, read later by others, possibly on other nodes):
//
//   points.grp             detection groups: group file (group_file.h) of int32 image indices
//   match.grp, matcha.grp  matching groups (final, preliminary): group file of ImagePair
//   pointsN.dat, pointsNa.dat    keypoint sets of detection group N (full, preliminary subset)
//   matchesN.dat, matchesNa.dat  matches of matching group N (final, preliminary)
//
// Keypoint file of E entries: E u64 absolute offsets (the first is 8 E), then E records:
//   u32 K, u32 L (descriptor bytes), u32 width, u32 height, u32 camera key, u32 plane,
//   K keypoints of 20 bytes (float x, y, scale, response, int32 polarity), 3 K colour bytes
//   (red, green, blue), L K descriptor bytes; 24 + (23 + L) K bytes. A missing set is written
//   as its 24-byte header of zeros.
// Matches file: u32 R, u32 Q, R pair records of 32 bytes (u64 first image, u64 second image,
//   u64 position of the first match, u64 match count), Q matches (int32, int32).
//
// Readers check every count and offset against the file's length before they allocate or
// seek, and a matches file's pair records against its match count, so a damaged or crafted
// file is refused, never a huge allocation or an out-of-range access later.
//
// Threads: free functions. Fails: by result only (false); on false the output must not be used.

#include "alignment/features/matching_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

// Most descriptor bytes per keypoint a keypoint file may declare.
constexpr std::uint32_t kMaxDescriptorBytes = 4096;

// The paths in a data folder (group numbers in decimal).
std::string imageGroupsPath(const std::string& folder);
std::string pairGroupsPath(const std::string& folder, bool preliminary);
std::string pointsPath(const std::string& folder, std::uint64_t group, bool preliminary);
std::string matchesPath(const std::string& folder, std::uint64_t group, bool preliminary);

// The byte size of one keypoint record (24 for a null set).
std::uint64_t keypointsRecordSize(const ColorKeypoints* set);

[[nodiscard]] bool writeImageGroups(const std::vector<std::vector<std::int32_t>>& groups,
                                    const std::string& path);
[[nodiscard]] bool readImageGroup(std::uint64_t index, std::vector<std::int32_t>& group,
                                  const std::string& path);
[[nodiscard]] bool readImageGroups(std::vector<std::vector<std::int32_t>>& groups,
                                   const std::string& path);
[[nodiscard]] bool writePairGroups(const std::vector<std::vector<ImagePair>>& groups,
                                   const std::string& path);
[[nodiscard]] bool readPairGroup(std::uint64_t index, std::vector<ImagePair>& group,
                                 const std::string& path);
[[nodiscard]] bool readPairGroups(std::vector<std::vector<ImagePair>>& groups,
                                  const std::string& path);

// Writes one record per entry (null entries as a zero header). A set whose colours do not number
// its keypoints, or whose descriptors are not descriptorLength per keypoint, is refused.
[[nodiscard]] bool writeKeypoints(const std::vector<std::shared_ptr<ColorKeypoints>>& sets,
                                  const std::string& path);
// Reads entry `index` into `set` (width, height, camera key and plane included). False for an
// index outside the offset table and a record the file does not hold whole.
[[nodiscard]] bool readKeypoints(std::uint64_t index, ColorKeypoints& set, const std::string& path);

[[nodiscard]] bool writeMatches(const KeypointMatches& matches, const std::string& path);
// False also for a pair record whose run of matches lies outside the match list.
[[nodiscard]] bool readMatches(KeypointMatches& matches, const std::string& path);

}  // namespace orb
