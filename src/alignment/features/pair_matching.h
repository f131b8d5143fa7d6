#pragma once

// Pair matching: keypoint correspondences for a list of image pairs. Every pair is matched in
// both directions: each image in turn is the reference, its descriptors are indexed once and the
// keypoints of each partner are looked up; a direction keeps only matches whose reference
// keypoint was chosen by exactly one partner keypoint. The two directions of a pair are merged as
// a union of index pairs, and a pair with fewer than minMatches merged matches gets no record.
// Matches through several keypoint records at one position (one per orientation) are recorded
// on the first record of the run.
//
// Threads: one call at a time per output. The keypoints of a reference image's partners are
// searched together on the worker pool (up to 2^20 queries at a time, 4 bytes of results each),
// every result in a place of its own, so the output is the same on any thread count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"
#include "foundation/progress.h"

namespace orb {

class DescriptorIndex;

// Where pair matching takes an image's search index from and gives it back to, for a caller
// that matches the same keypoint sets over several calls (the distributed job's work items on
// one node) and keeps the indexes between them: building one costs about as much as a few
// partners' searches. `take` hands over the index of image i built over exactly the keypoints
// the call was given for it, with the call's ntrees and neighbourChecks, or null (then the call
// builds it); `keep` receives every index after its image's searches, with the bytes it holds
// about. Threads: both called from the matching call's thread.
class DescriptorIndexKeeper {
  public:
    virtual ~DescriptorIndexKeeper();
    virtual std::unique_ptr<DescriptorIndex> take(std::int32_t image) = 0;
    virtual void keep(std::int32_t image, std::unique_ptr<DescriptorIndex> index,
                      std::size_t bytes) = 0;
};

// Matches the pairs of `images` (indexed by image number; null entries have no keypoints) and
// appends to `out` records in ascending (firstImage, secondImage) order, firstImage <
// secondImage, each with count >= max(1, minMatches) matches in ascending order. Pairs (i, i)
// are ignored; a pair listed twice counts once. Only ntrees and neighbourChecks of `params` are
// read. Prints "N matches found in T sec" and "matches combined in T sec". With a `keeper` the
// indexes come from it and go back to it (the results are the same).
// Fails: what the descriptor index or the progress callback throws; `out` is then unchanged.
void matchImagePairs(const MatchingParams& params,
                     const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                     const std::vector<ImagePair>& pairs, KeypointMatches& out,
                     std::size_t minMatches, const ProgressCallback& progress,
                     DescriptorIndexKeeper* keeper = nullptr);

// One partner list per image (`partners` resized to the image count): for each pair (a, b), a !=
// b, b is appended to a's list and a to b's. Pairs naming an image outside the list are skipped.
void buildPartnerLists(const std::vector<ImagePair>& pairs,
                       std::vector<std::vector<std::int32_t>>& partners);

// Matches every image against its partners into `perImage` (one directed result per image:
// firstImage the reference, secondImage the partner).
void matchAllImages(const MatchingParams& params,
                    const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                    const std::vector<std::vector<std::int32_t>>& partners,
                    std::vector<std::shared_ptr<KeypointMatches>>& perImage,
                    const ProgressCallback& progress, DescriptorIndexKeeper* keeper = nullptr);

// One reference image against its partner list, appending directed records to `result`.
void matchImageToPartners(const MatchingParams& params,
                          const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                          std::int32_t image, const std::vector<std::int32_t>& partners,
                          KeypointMatches& result, const ProgressCallback& progress,
                          DescriptorIndexKeeper* keeper = nullptr);

// Merges the two directions of every pair and appends the result to `out` (see matchImagePairs).
void combineMatches(const std::vector<std::shared_ptr<KeypointMatches>>& perImage,
                    KeypointMatches& out, std::size_t minMatches);

}  // namespace orb
