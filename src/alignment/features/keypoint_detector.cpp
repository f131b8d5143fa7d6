/*
 * Thins and describes keypoints in a fixed chain: a detector variant finds candidates, the mask
 * and the limit reduce them, the same variant describes the survivors, and the subset is drawn
 * from the described set. The variant object must live through the whole chain, because describing
 * samples the pyramid left by its own detection. selectSpread shares a limit out over grid cells,
 * and exportKeypoints turns float descriptors into bytes. Results are built in local records and
 * moved out last, so an exception on the way leaves the caller's records alone.
 */
#include "alignment/features/keypoint_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "alignment/features/gaussian_pyramid.h"
#include "alignment/features/gradient_grid.h"
#include "alignment/features/harris.h"
#include "alignment/features/log_detector.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

constexpr int kGridCells = kSelectionGrid * kSelectionGrid;
constexpr int kBlobOctaves = 6;
constexpr int kBlobLevels = 3;
constexpr int kBlobEdgeRatio = 10;
constexpr float kSigma0 = 1.6f;
constexpr float kHarrisK = 0.06f;
constexpr int kCornerPyramidImages = 5;

// A detector paired with the descriptor that samples its scale space.
class FeatureDetector {
  public:
    virtual ~FeatureDetector() = default;
    [[nodiscard]] virtual bool detect(const typed_image<float>& image, KeypointSet& out) = 0;
    // largestScale asks for the coarsest points instead of the strongest; a variant may ignore it,
    // as the corner one does.
    virtual void select(const KeypointSet& in, KeypointSet& out, int64_t limit,
                        bool largestScale) = 0;
    // Call only after a successful detect on the same object. in and out may be the same set,
    // which is how KeypointDetector::detect calls it.
    [[nodiscard]] virtual bool describe(const KeypointSet& in, KeypointSet& out) = 0;

  protected:
    GradientGrid descriptor_{4, 8};
};

class BlobDetector : public FeatureDetector {
  public:
    BlobDetector(int downscale, float threshold)
        : detector_(downscale, kBlobOctaves, kBlobLevels, kBlobEdgeRatio, kSigma0, threshold) {}
    bool detect(const typed_image<float>& image, KeypointSet& out) override {
        return detector_.detect(image.data, image.stride, image.width, image.height, out);
    }
    void select(const KeypointSet& in, KeypointSet& out, int64_t limit,
                bool largestScale) override {
        // The flag flips here: selectSpread takes "by response", so largestScale = true becomes
        // false and ranks by scale.
        selectSpread(in, out, limit, !largestScale);
    }
    bool describe(const KeypointSet& in, KeypointSet& out) override {
        return descriptor_.describe(detector_.pyramid(), in, out);
    }

  private:
    LoG detector_;
};

class CornerDetector : public FeatureDetector {
  public:
    // A downscale of 0, which enlarges the image for the blob detector, becomes 1 here for both
    // members.
    CornerDetector(int downscale, float threshold)
        : detector_(std::max(1, downscale), threshold, kHarrisK),
          pyramid_(std::max(1, downscale), 1, kCornerPyramidImages, kBlobLevels, kSigma0) {}
    bool detect(const typed_image<float>& image, KeypointSet& out) override {
        // The corner detector is not asked for a pyramid, so one is built here for describe; &&
        // skips that work when detection has failed.
        return detector_.detect(image.data, image.stride, image.width, image.height, out) &&
               pyramid_.build(image.data, image.stride, image.width, image.height);
    }
    void select(const KeypointSet& in, KeypointSet& out, int64_t limit, bool) override {
        selectSpread(in, out, limit, true);
    }
    bool describe(const KeypointSet& in, KeypointSet& out) override {
        return descriptor_.describe(pyramid_, in, out);
    }

  private:
    Harris detector_;
    gaussian_pyramid pyramid_;
};

// Turns the false results of the set, detector and grouping calls into the one exception that
// callers are promised.
void require(bool ok) {
    if (!ok) {
        throw std::bad_alloc();
    }
}

}  // namespace

struct KeypointDetector::Private {};

KeypointDetector::KeypointDetector() : d_(new Private) {}

KeypointDetector::~KeypointDetector() {
    delete d_;
}

void KeypointDetector::detect(const typed_image<float>& image,
                              const typed_image<unsigned char>& mask, Keypoints& keypoints,
                              Keypoints& subset, const KeypointDetectorParams& params) {
    // An image without pixels passes whatever its channel count and ends as two empty records.
    if (!image.empty() && image.channels != 1) {
        throw std::invalid_argument("Keypoint detection needs a one-channel image");
    }
    KeypointSet full;
    KeypointSet small;
    full.width = small.width = image.width;
    full.height = small.height = image.height;
    if (!image.empty() && image.width > 0 && image.height > 0) {
        std::unique_ptr<FeatureDetector> variant;
        if (params.detectorType == DetectorType::Blob) {
            variant = std::make_unique<BlobDetector>(params.downscale, params.threshold);
        } else {
            variant = std::make_unique<CornerDetector>(params.downscale, params.threshold);
        }
        require(variant->detect(image, full));
        if (!mask.empty()) {
            filterByMask(full, mask);
        }
        const int64_t limit = params.keypointLimit;
        // Testing limit > 0 first keeps a negative limit from becoming a huge size_t in the
        // comparison.
        if (limit > 0 && full.count() > static_cast<size_t>(limit)) {
            KeypointSet limited;
            variant->select(full, limited, limit, false);
            full.swap(limited);
        }
        require(variant->describe(full, full));
        // Drawn before the second limit, which ranks by response: a large but weak blob can thus
        // be in the subset and missing from the full set.
        variant->select(full, small, params.subsetLimit, true);
        // Several orientations per point can push the full set over the limit again.
        if (limit > 0 && full.count() > static_cast<size_t>(limit)) {
            KeypointSet limited;
            variant->select(full, limited, limit, false);
            full.swap(limited);
        }
        // Grouping reorders points and selectSpread breaks ties by position, so it follows the
        // last selection.
        require(groupByPolarity(full));
        require(groupByPolarity(small));
    }
    Keypoints fullRecord;
    Keypoints subsetRecord;
    exportKeypoints(full, fullRecord);
    exportKeypoints(small, subsetRecord);
    keypoints = std::move(fullRecord);
    subset = std::move(subsetRecord);
}

void selectSpread(const KeypointSet& in, KeypointSet& out, int64_t limit, bool byResponse) {
    // in and out must be different sets, since out is emptied before in is read; callers select
    // into a temporary and swap.
    out.clear();
    out.width = in.width;
    out.height = in.height;
    const size_t n = in.count();
    if (n == 0 || limit <= 0 || in.width == 0 || in.height == 0) {
        require(out.resize(0, in.descriptorLength()));
        return;
    }
    struct Entry {
        float value;
        size_t index;
    };
    std::vector<std::vector<Entry>> cells(kGridCells);
    const auto W = static_cast<float>(in.width);
    const auto H = static_cast<float>(in.height);
    const FeaturePoint* points = in.points();
    for (size_t i = 0; i < n; ++i) {
        // Position to cell: with W = 800, x = 125 gives 16 * 125 / 800 = 2.5, hence column 2.
        const float fx = kSelectionGrid * points[i].x / W;
        const float fy = kSelectionGrid * points[i].y / H;
        // Truncation toward zero: (-1, 16) maps onto cells 0..15; NaN fails both tests.
        if (!(fx > -1.0f && fx < kSelectionGrid && fy > -1.0f && fy < kSelectionGrid)) {
            continue;
        }
        const int cx = static_cast<int>(fx);
        const int cy = static_cast<int>(fy);
        const float value = byResponse ? points[i].response : points[i].scale;
        cells[static_cast<size_t>(cy * kSelectionGrid + cx)].push_back(Entry{value, i});
    }
    // Each index sorts only its own cell, so the workers share no data that changes.
    internal::parallelFor(
        static_cast<size_t>(kGridCells), 8, internal::loopThreads(), [&](size_t c) {
            // Ascending value; among equal values the earlier point sorts last, so it is kept
            // first.
            std::sort(cells[c].begin(), cells[c].end(), [](const Entry& a, const Entry& b) {
                if (a.value != b.value) {
                    return a.value < b.value;
                }
                return a.index > b.index;
            });
        });
    std::vector<size_t> sizes(kGridCells);
    size_t occupied = 0;
    for (int c = 0; c < kGridCells; ++c) {
        sizes[static_cast<size_t>(c)] = cells[static_cast<size_t>(c)].size();
        occupied += sizes[static_cast<size_t>(c)] != 0 ? 1 : 0;
    }
    std::sort(sizes.begin(), sizes.end());
    const auto cap = static_cast<size_t>(limit);
    // Stands for "no quota": no cell can hold more than n points.
    size_t quota = n;
    size_t taken = 0;
    // Visits cells from emptiest to fullest. While the remaining cells could all hold ck points
    // within the limit, the cell is kept whole; otherwise they share what is left. With limit
    // 1000, 250 cells of 2 points and 6 of 200, the small cells take 500 and the quota is 500 / 6
    // = 83, 998 points in total. Empty cells come first and use nothing, so the quota is 0 only
    // when the limit is below the number of occupied cells.
    for (int k = 0; k < kGridCells; ++k) {
        const size_t remaining = static_cast<size_t>(kGridCells - k);
        const size_t ck = sizes[static_cast<size_t>(k)];
        if (cap < ck * remaining + taken) {
            // Cannot wrap below zero: every earlier round checked that its cell still fitted
            // within cap.
            quota = (cap - taken) / remaining;
            break;
        }
        taken += ck;
    }
    std::vector<size_t> kept;
    if (quota == 0 && occupied > 0) {
        // Fewer slots than occupied cells: each cell offers its best point and the best of those
        // win, so a small limit still selects points spread over the image.
        std::vector<Entry> best;
        best.reserve(occupied);
        for (const auto& cell : cells) {
            if (!cell.empty()) {
                best.push_back(cell.back());
            }
        }
        std::sort(best.begin(), best.end(), [](const Entry& a, const Entry& b) {
            if (a.value != b.value) {
                return a.value > b.value;
            }
            return a.index < b.index;
        });
        best.resize(std::min(best.size(), cap));
        for (const Entry& e : best) {
            kept.push_back(e.index);
        }
    } else {
        for (const auto& cell : cells) {
            const size_t take = std::min(quota, cell.size());
            // The best points are at the end of the ascending cell, and take never exceeds its
            // size, so the start index stays valid.
            for (size_t j = cell.size() - take; j < cell.size(); ++j) {
                kept.push_back(cell[j].index);
            }
        }
    }
    // Ascending indices restore the order of the input, which the walk over the cells has broken.
    std::sort(kept.begin(), kept.end());
    const size_t length = in.descriptorLength();
    require(out.resize(kept.size(), length));
    out.width = in.width;
    out.height = in.height;
    for (size_t k = 0; k < kept.size(); ++k) {
        out.points()[k] = points[kept[k]];
        // Before description the sets have no descriptors, and only the points are copied.
        if (length != 0) {
            std::memcpy(out.descriptors() + k * length, in.descriptor(kept[k]),
                        length * sizeof(float));
        }
    }
}

void exportKeypoints(const KeypointSet& set, Keypoints& record) {
    const size_t n = set.count();
    const size_t length = set.descriptorLength();
    record.descriptorLength = length;
    record.keypoints.assign(n, Keypoint{});
    // Filled with zeros because the early returns below leave a descriptor unwritten.
    record.descriptors.assign(n * length, 0);
    const FeaturePoint* points = set.points();
    // Each call writes only entry i and its own run of bytes, so no locking is needed; a return
    // ends that one keypoint, not the loop.
    internal::parallelForEach(n, [&](size_t i) {
        const FeaturePoint& p = points[i];
        Keypoint& k = record.keypoints[i];
        k.x = p.x;
        k.y = p.y;
        k.scale = p.scale;
        k.response = p.response;
        k.polarity = p.polarity;
        if (length == 0) {
            return;
        }
        const float* d = set.descriptor(static_cast<size_t>(i));
        float highest = 0.0f;
        for (size_t j = 0; j < length; ++j) {
            highest = std::max(highest, d[j]);
        }
        // An infinite peak would make the factor 0, so such a descriptor stays zero like an empty
        // one. NaN entries never become the peak, as std::max keeps its first argument for them.
        if (!(highest > 0.0f) || !std::isfinite(highest)) {
            return;
        }
        const float factor = 255.0f / highest;
        unsigned char* bytes = record.descriptors.data() + static_cast<size_t>(i) * length;
        for (size_t j = 0; j < length; ++j) {
            // Adding 0.5 before truncation rounds to nearest: with a peak of 0.5 the factor is
            // 510, so 0.25 gives 127.5 + 0.5 = 128. The range is tested before the cast, since
            // converting an out-of-range double to a byte is undefined.
            const double scaled = static_cast<double>(d[j] * factor) + 0.5;
            // Negative or NaN values give 0.
            bytes[j] =
                scaled >= 255.0 ? 255 : (scaled > 0.0 ? static_cast<unsigned char>(scaled) : 0);
        }
    });
    record.width = set.width;
    record.height = set.height;
}

}  // namespace orb
