#pragma once

// Nearest-descriptor search of pair matching: unpacking keypoints into working sets, per-polarity
// search structures, and the per-photo index with its ratio test (DescriptorIndex).
//
// Borrows / Owns: see each type. Threads: an index is built and matched from one thread at a time;
// both spread their work over the worker pool. Fails: std::invalid_argument for mismatched
// descriptor lengths, std::bad_alloc, and a damaged forest's std::runtime_error.

#include <cstdint>
#include <vector>

#include "alignment/features/descriptor_forest.h"
#include "alignment/features/descriptor_tree.h"
#include "alignment/features/keypoint_set.h"
#include "alignment/features/matching_types.h"

namespace orb {

// Parameters of a DescriptorIndex.
struct DescriptorIndexParams {
    int32_t ntrees = 8;            // 0: one balanced tree per group; else a forest of that many
    int32_t neighbourChecks = 64;  // budget per query: leaves (tree) or distinct vectors (forest)
};

// Converts keypoint records and their 8-bit descriptors into `set`: positions, scale, response
// and polarity copied (orientation, octave, level 0), each descriptor scaled to unit length in
// floats. An all-zero descriptor becomes an all-zero vector (never NaN), which no ratio test
// accepts. Fails: throws std::invalid_argument when the descriptor array is shorter than
// keypoints x descriptorLength, std::bad_alloc when the set cannot be sized.
void unpackKeypoints(const Keypoints& keypoints, KeypointSet& set);

// Search structures over the groups (polarity values 0..255) of one indexed set; a group must be
// one contiguous run of the set, as the keypoint detector delivers. Point p of group g stands for
// keypoint groupStart[g] + p of the set.
// Borrows: the indexed set's descriptor block. Threads: build once, then match from one thread
// (match spreads its queries over the worker pool).
class BalancedTreeIndex {
  public:
    // Fails: throws std::bad_alloc; a group whose tree fails to build is never searched.
    void build(const KeypointSet& set);
    // results[k] = the reference keypoint nearest to query k when it passes the ratio test on
    // squared distances (d1 < ratio x d2), else -1. The queries' descriptor length must equal the
    // indexed one. Fails: std::invalid_argument for a length mismatch.
    void match(const KeypointSet& queries, int32_t* results) const;
    // As match for the keypoints of several photos searched together: results[i] is sized to
    // photo i's keypoint count and filled as match fills it for that photo's converted set, the
    // same values whatever the thread count. Each descriptor is converted while it is searched, so
    // no converted copy of the photos is made. Fails: std::invalid_argument for a null photo or as
    // unpackKeypoints and match refuse a photo, all photos checked before any search.
    void matchPhotos(const std::vector<const Keypoints*>& photos,
                     std::vector<std::vector<int32_t>>& results) const;
    void setChecks(int32_t checks) { checks_ = checks; }
    void setRatio(float ratio) { ratio_ = ratio; }

    int32_t checks() const { return checks_; }
    const std::vector<BalancedDescriptorTree>& trees() const { return trees_; }
    const std::vector<int32_t>& groupStart() const { return groupStart_; }

  private:
    template <class Queries>
    void matchQueries(const Queries& queries) const;

    int32_t checks_ = 200;
    float ratio_ = 0.49f;
    size_t descriptorLength_ = 0;
    std::vector<BalancedDescriptorTree> trees_;
    std::vector<int32_t> groupStart_;
};

// The same with a randomized forest per group.
class RandomizedForestIndex {
  public:
    // Fails: throws std::bad_alloc.
    void build(const KeypointSet& set);
    // As BalancedTreeIndex::match; also rethrows (after all queries ran) a std::runtime_error of a
    // damaged forest, the results then incomplete.
    void match(const KeypointSet& queries, int32_t* results) const;
    // As BalancedTreeIndex::matchPhotos; also rethrows a damaged forest's error as match does.
    void matchPhotos(const std::vector<const Keypoints*>& photos,
                     std::vector<std::vector<int32_t>>& results) const;
    void setChecks(int32_t checks) { checks_ = checks; }
    void setRatio(float ratio) { ratio_ = ratio; }
    // Trees per forest of the next build.
    void setTreeCount(int32_t trees) { treeCount_ = trees; }
    // Seed of the next build's forests (results are reproducible for one seed).
    void setSeed(uint64_t seed) { seed_ = seed; }

    std::vector<RandomizedDescriptorForest>& forests() { return forests_; }
    const std::vector<int32_t>& groupStart() const { return groupStart_; }

  private:
    template <class Queries>
    void matchQueries(const Queries& queries) const;

    int32_t treeCount_ = 10;
    int32_t checks_ = 100;
    float ratio_ = 0.49f;
    uint64_t seed_ = kDefaultForestSeed;
    size_t descriptorLength_ = 0;
    std::vector<RandomizedDescriptorForest> forests_;
    std::vector<int32_t> groupStart_;
};

// The per-photo descriptor search of pair matching: built once over a reference photo's
// keypoints, it gives every keypoint of another photo the reference keypoint of the same polarity
// whose descriptor is nearest, when that one is clearly nearer than the second nearest (squared
// distances, ratio 0.49), or -1.
// Owns: its keypoint sets and search structures. Threads: one thread at a time; build and match
// spread their work over the worker pool.
class DescriptorIndex {
  public:
    explicit DescriptorIndex(const DescriptorIndexParams& params);
    ~DescriptorIndex();
    DescriptorIndex(const DescriptorIndex&) = delete;
    DescriptorIndex& operator=(const DescriptorIndex&) = delete;

    // Indexes the reference photo's keypoints (grouped by polarity in contiguous runs).
    // Fails: as unpackKeypoints; std::bad_alloc.
    void build(const Keypoints& keypoints);
    // results is resized to the query photo's keypoint count and filled with positions in the
    // reference photo's keypoint list, or -1. Fails: as unpackKeypoints; std::invalid_argument
    // when the descriptor lengths of the two photos differ (and both have keypoints); a damaged
    // forest's std::runtime_error.
    void match(const Keypoints& keypoints, std::vector<int32_t>& results);
    // match for several photos at once (results[i] for photos[i]), their queries searched
    // together on the worker pool, so that threads stay busy across photos; the results are those
    // of match photo by photo, whatever the thread count. Takes no converted copy of the photos.
    // Fails: as match, every photo checked before any search; std::invalid_argument for a null
    // photo.
    void matchPhotos(const std::vector<const Keypoints*>& photos,
                     std::vector<std::vector<int32_t>>& results);

  private:
    // Sets the ratio and the check budget of both tree indexes before a search.
    void setSearch();

    struct Private;
    Private* d_;  // Owns
};

}  // namespace orb
