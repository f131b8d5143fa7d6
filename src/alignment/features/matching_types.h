#pragma once

// The records that the stages of image matching exchange. Images are numbered from 0 over the
// camera list: each camera plane that has a photo is one image. Keypoint coordinates are pixels of
// the image they were found in, pixel centres at integer + 0.5.
//
// Owns: Keypoints and KeypointMatches own their arrays. Threads: plain records, used by one thread
// at a time while written.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orb {

// The keypoint detector of a run. The numbers are those of parameter maps and files.
enum class DetectorType : int32_t {
    Blob = 1,    // Laplacian-of-Gaussian blobs with scale
    Corner = 2,  // Harris corners
};

// The detector of a stored number: 1 blob, any other number corner.
DetectorType detectorTypeFromNumber(int32_t number);

// Two image (or camera) numbers; lists made by matching hold first < second.
struct ImagePair {
    int32_t first = 0;
    int32_t second = 0;
};

// Settings of one matching run (the match-photos task's defaults in comments).
struct MatchingParams {
    int32_t downscale = 1;             // detector first octave / corner block size
    float blobThreshold = 0.0f;        // detector contrast threshold
    bool genericPreselection = false;  // run the quick pair selection on keypoint subsets
    int32_t ntrees = 8;                // 0: balanced tree per group, else forest of that many trees
    int32_t neighbourChecks = 64;      // check budget of every descriptor search
    bool filterMask = false;           // detection ignores masked pixels
    int32_t keypointLimit = 40000;     // most keypoints per image, 0 = no limit
    DetectorType detectorType = DetectorType::Blob;  // keypoint detector
    bool filterMatches = true;                       // geometric filtering after matching
};

// One keypoint of a photo (20 bytes).
struct Keypoint {
    float x = 0.0f;         // column in pixels of the full-resolution photo
    float y = 0.0f;         // row, same convention
    float scale = 0.0f;     // keypoint scale in pixels
    float response = 0.0f;  // detector strength
    int32_t polarity = 0;   // group: blob detector 1 bright, 0 dark; corners 0
};
static_assert(sizeof(Keypoint) == 20, "Keypoint is a packed 20-byte record");

// A detector's output: keypoints grouped by ascending polarity (each group one contiguous run) and
// descriptorLength bytes per keypoint in keypoint order. Owns its arrays.
struct Keypoints {
    size_t width = 0;  // size of the image the detector worked on
    size_t height = 0;
    size_t descriptorLength = 0;  // bytes per descriptor (128 for this system's detectors)
    std::vector<Keypoint> keypoints;
    std::vector<unsigned char> descriptors;
};

// RGB colour of a keypoint, red first.
struct KeypointColor {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};
static_assert(sizeof(KeypointColor) == 3, "KeypointColor is a packed 3-byte record");

// One image's keypoint set: the detector's output with the image's camera key, plane and one
// colour per keypoint. Created empty; spherical photos keep width and height 0.
struct ColorKeypoints : Keypoints {
    int64_t cameraKey = 0;
    int64_t plane = 0;
    std::vector<KeypointColor> colors;
};

// A match between keypoint `first` of a pair's first image and `second` of its second image. A
// match rejected by geometric filtering holds the bitwise complements; valid only when both >= 0.
struct KeypointMatch {
    int32_t first = 0;
    int32_t second = 0;
};
static_assert(sizeof(KeypointMatch) == 8, "KeypointMatch is an 8-byte record");

// Where the matches of one image pair lie in KeypointMatches::matches.
struct ImagePairMatches {
    int64_t firstImage = 0;
    int64_t secondImage = 0;
    size_t offset = 0;  // position of the pair's first match
    size_t count = 0;   // number of its matches (contiguous)
};
static_assert(sizeof(ImagePairMatches) == 32, "ImagePairMatches is a 32-byte record");

// The matches of a list of image pairs.
struct KeypointMatches {
    std::vector<KeypointMatch> matches;
    std::vector<ImagePairMatches> pairs;
};

// True when a match survived geometric filtering (both indices non-negative).
inline bool isValidMatch(const KeypointMatch& m) {
    return m.first >= 0 && m.second >= 0;
}

}  // namespace orb
