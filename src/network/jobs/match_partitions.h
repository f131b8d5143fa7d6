#pragma once

// The two divisions of the distributed photo matching job: images into detection groups (one
// "detect" work item each) and image pairs into matching groups (one "match" or "prematch" work
// item each). They alone decide how many work items the job has. The order inside a group is
// part of the contract: the keypoint file of detection group g holds one entry per element of
// group g, in the group's order.
//
// Threads: pure functions (partitionPairs prints its report through the log).

#include "alignment/features/matching_types.h"

#include <cstdint>
#include <vector>

namespace orb {

// Most groups of either division; beyond it every group grows.
constexpr std::uint64_t kMaxMatchingGroups = 100;
// Images per detection group.
constexpr std::uint64_t kDetectionGroupSize = 20;
// Pair units of the final and of the preliminary matching: a matching group holds at most four
// units of pairs (below the group limit).
constexpr std::uint64_t kMatchingUnit = 20;
constexpr std::uint64_t kPrematchingUnit = 500;

// G = min(ceil(count / size), 100) groups; image i goes to group i mod G. `size` >= 1.
void partitionImages(std::uint64_t count, std::vector<std::vector<std::int32_t>>& groups,
                     std::uint64_t size);

// M = min(ceil(P / (4 unit)), 100) groups of consecutive runs of d = ceil(P / M) pairs (the last
// takes the remainder). Prints "groups:" with each group's size, then "S of D used (x%)": S the
// sum over groups of their distinct images, D the distinct images of all. No output for no
// pairs. `unit` >= 1.
void partitionPairs(const std::vector<ImagePair>& pairs,
                    std::vector<std::vector<ImagePair>>& groups, std::uint64_t unit);

}  // namespace orb
