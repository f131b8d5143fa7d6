#pragma once

// One detection of a photo (KeypointDetector): keypoints and descriptors of a grey image, the
// spread subset, and the conversion into the stored keypoint records.
//
// Threads: no shared state; different objects or calls may run on different threads, each spreading
// its work over the worker pool. Fails: std::invalid_argument for an image of more than one
// channel, std::bad_alloc; the records are then unchanged.

#include <cstdint>

#include "alignment/features/keypoint_set.h"
#include "alignment/features/matching_types.h"
#include "foundation/typed_image.h"

namespace orb {

// Settings of one detection.
struct KeypointDetectorParams {
    // Blob detector: first octave of its pyramid (0 enlarge 2x, 1 unchanged, k every k-th pixel);
    // corner detector: block size max(1, downscale).
    int32_t downscale = 1;
    // Blob detector: contrast threshold; corner detector: minimum Harris response.
    float threshold = 0.0f;
    // Most keypoints of the full set; 0 or negative: no limit.
    int32_t keypointLimit = 0;
    // Most keypoints of the subset (2048 for a whole photo); 0 or negative: an empty subset.
    int32_t subsetLimit = 2048;
    // Blob detector (LoG) or corner detector (Harris).
    DetectorType detectorType = DetectorType::Blob;
};

// Number of cells per side of the selection grid.
inline constexpr int kSelectionGrid = 16;

// Turns one grey image into a full keypoint set and a small subset spread over the image, both
// with 8-bit descriptors (128 bytes, largest value 255) and grouped by ascending polarity.
// Threads: no shared state; different objects (or calls) may run on different threads at once.
class KeypointDetector {
  public:
    KeypointDetector();
    ~KeypointDetector();
    KeypointDetector(const KeypointDetector&) = delete;
    KeypointDetector& operator=(const KeypointDetector&) = delete;

    // image: one-channel floats, used as stored; mask: one-channel bytes of the image's size, or
    // an empty image for no mask (keypoints on zero mask pixels are dropped). Steps: detect, mask,
    // limit to keypointLimit by response spread over a 16 x 16 grid, describe, take the subset
    // (blob detector: largest scale; corner detector: largest response), limit again, group by
    // polarity. An image without pixels gives two empty records.
    // Fails: throws std::invalid_argument for an image of more than one channel and
    // std::bad_alloc when memory runs out; the records are then unchanged.
    void detect(const typed_image<float>& image, const typed_image<unsigned char>& mask,
                Keypoints& keypoints, Keypoints& subset, const KeypointDetectorParams& params);

  private:
    struct Private;
    Private* d_;  // Owns: an empty private part
};

// Fills `out` with at most `limit` points of `in` spread over a 16 x 16 grid of in's image:
// each cell keeps its points of largest value (response when byResponse, else scale) up to a
// common per-cell quota, the largest quota whose total stays within limit. When the limit is
// below the number of occupied cells, each cell's best point is a candidate and the `limit` best
// candidates are kept. Points outside the image are never selected; kept points keep their order
// in `in`. A limit of 0 or less, or an image of zero size, keeps nothing.
// Fails: throws std::bad_alloc.
void selectSpread(const KeypointSet& in, KeypointSet& out, int64_t limit, bool byResponse);

// Writes a set into a Keypoints record: positions, scale, response and polarity, and each
// descriptor scaled so that its largest value becomes 255 (all zero stays zero).
// Fails: throws std::bad_alloc.
void exportKeypoints(const KeypointSet& set, Keypoints& record);

}  // namespace orb
