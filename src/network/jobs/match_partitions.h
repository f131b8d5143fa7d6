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
#include <memory>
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

// Orders `pairs` so that the consecutive runs partitionPairs(pairs, groups, unit) makes of them
// each touch few images: by blocks of t consecutive images (t the square root of the run
// length), block of the first image, then block of the second, then the pair itself. A work
// item loads the keypoints and builds the search index of every image of its pairs, so in the
// list's own order (all pairs of image 0 first) every run of all pairs touched every image. The
// set of pairs is unchanged; a pair keeps its orientation.
void orderPairsForGroups(std::vector<ImagePair>& pairs, std::uint64_t unit);

// The matches of every group in one list whose pairs run in ascending (first, second) order,
// the order of a local run's matches: tracks are numbered in the order their matches come, so
// the split's tie points are then the local ones track for track, however the pairs were
// grouped. Matches of a pair that two groups hold both stay, one after the other. Fails:
// std::out_of_range "Invalid match record" for a record outside its group's matches.
KeypointMatches mergeGroupMatches(const std::vector<std::shared_ptr<KeypointMatches>>& groups);

}  // namespace orb
