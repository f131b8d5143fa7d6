#include "alignment/features/descriptor_index.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

constexpr float kRatio = 0.49f;
constexpr int kPolarityGroups = 256;
constexpr int kQueryChunk = 10;

// The group count: 1 + the largest polarity in 0..255; 0 when there is none.
int groupCount(const KeypointSet& set) {
    const size_t n = set.count();
    const FeaturePoint* points = set.points();
    int groups = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t p = points[i].polarity;
        if (p >= 0 && p < kPolarityGroups && p + 1 > groups) {
            groups = p + 1;
        }
    }
    return groups;
}

// Calls build(g, first, count) for every maximal run of equal polarity g in 0..groups - 1.
template <class Build>
void buildRuns(const KeypointSet& set, int groups, Build build) {
    const size_t n = set.count();
    const FeaturePoint* points = set.points();
    size_t i = 0;
    while (i < n) {
        const int32_t g = points[i].polarity;
        size_t j = i + 1;
        while (j < n && points[j].polarity == g) {
            ++j;
        }
        if (g >= 0 && g < groups) {
            build(g, i, j - i);
        }
        i = j;
    }
}

// Shared query loop: search(g, row, indices, distances, queue, marks, stamp) -> found.
template <class Search>
void matchQueries(const KeypointSet& queries, int32_t* results, int groups,
                  const std::vector<int32_t>& groupStart, float ratio, size_t markCount,
                  Search search) {
    const size_t n = queries.count();
    const int threads = internal::loopThreads();
    // Scratch per slot of the pool, made when the slot first runs.
    std::vector<std::unique_ptr<BranchQueue>> queues(static_cast<size_t>(std::max(1, threads)));
    std::vector<std::vector<int32_t>> marks(queues.size());
    std::mutex storing;
    std::exception_ptr stored;
    internal::parallelForSlots(n, kQueryChunk, threads, [&](size_t k, int slot) {
        const int32_t g = queries.points()[k].polarity;
        if (g < 0 || g >= groups) {
            results[k] = -1;
            return;
        }
        const auto s = static_cast<size_t>(slot);
        if (!queues[s]) {
            queues[s] = std::make_unique<BranchQueue>(512);
            marks[s].assign(markCount, 0);
        }
        int32_t indices[2] = {-1, -1};
        float distances[2] = {0.0f, 0.0f};
        try {
            const int found = search(g, queries.descriptor(k), indices, distances, queues[s].get(),
                                     marks[s].data(), static_cast<int32_t>(k + 1));
            results[k] = found == 2 && distances[0] < ratio * distances[1]
                             ? groupStart[static_cast<size_t>(g)] + indices[0]
                             : -1;
        } catch (...) {
            const std::lock_guard<std::mutex> lock(storing);
            if (!stored) {
                stored = std::current_exception();
            }
        }
    });
    if (stored) {
        std::rethrow_exception(stored);
    }
}

void checkLengths(size_t indexed, const KeypointSet& queries) {
    if (queries.count() != 0 && indexed != 0 && queries.descriptorLength() != indexed) {
        throw std::invalid_argument("Query descriptors differ in length from the indexed ones");
    }
}

}  // namespace

void unpackKeypoints(const Keypoints& keypoints, KeypointSet& set) {
    const size_t n = keypoints.keypoints.size();
    const size_t L = keypoints.descriptorLength;
    if (L != 0 && keypoints.descriptors.size() / L < n) {
        throw std::invalid_argument("Keypoint descriptors are shorter than their keypoints");
    }
    if (!set.resize(n, L)) {
        throw std::bad_alloc();
    }
    FeaturePoint* points = set.points();
    float* descriptors = set.descriptors();
    const unsigned char* bytes = keypoints.descriptors.data();
    internal::parallelForEach(n, [&](size_t i) {
        const Keypoint& k = keypoints.keypoints[i];
        FeaturePoint& p = points[i];
        p = FeaturePoint{};
        p.x = k.x;
        p.y = k.y;
        p.scale = k.scale;
        p.response = k.response;
        p.polarity = k.polarity;
        p.orientation = 0.0f;
        p.octave = 0;
        p.level = 0;
        const unsigned char* b = bytes + static_cast<size_t>(i) * L;
        float* d = descriptors + static_cast<size_t>(i) * L;
        double sum = 0.0;
        for (size_t j = 0; j < L; ++j) {
            sum += static_cast<double>(b[j]) * b[j];
        }
        // A descriptor without a non-zero byte has no direction: it stays zero instead of 0/0.
        const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
        for (size_t j = 0; j < L; ++j) {
            d[j] = static_cast<float>(b[j] * inverse);
        }
    });
    set.width = keypoints.width;
    set.height = keypoints.height;
}

// ---- balanced tree index --------------------------------------------------------------------

void BalancedTreeIndex::build(const KeypointSet& set) {
    if (set.count() == 0) {
        return;
    }
    const int groups = groupCount(set);
    if (groups == 0) {
        return;
    }
    trees_.clear();
    trees_.resize(static_cast<size_t>(groups));
    groupStart_.assign(static_cast<size_t>(groups), 0);
    descriptorLength_ = set.descriptorLength();
    buildRuns(set, groups, [&](int g, size_t first, size_t count) {
        // A tree that fails to build stays empty and finds nothing.
        (void)trees_[static_cast<size_t>(g)].build(set.descriptor(first),
                                                   static_cast<int>(set.descriptorLength()),
                                                   static_cast<int>(count));
        groupStart_[static_cast<size_t>(g)] = static_cast<int32_t>(first);
    });
}

void BalancedTreeIndex::match(const KeypointSet& queries, int32_t* results) const {
    checkLengths(descriptorLength_, queries);
    const int32_t checks = checks_;
    matchQueries(queries, results, static_cast<int>(trees_.size()), groupStart_, ratio_, 0,
                 [&](int g, const float* query, int32_t* indices, float* distances,
                     BranchQueue* queue, int32_t*, int32_t) {
                     return trees_[static_cast<size_t>(g)].findTwoNearest(query, indices, distances,
                                                                          checks, queue);
                 });
}

// ---- forest index ---------------------------------------------------------------------------

void RandomizedForestIndex::build(const KeypointSet& set) {
    if (set.count() == 0) {
        return;
    }
    const int groups = groupCount(set);
    if (groups == 0) {
        return;
    }
    forests_.clear();
    forests_.resize(static_cast<size_t>(groups));
    groupStart_.assign(static_cast<size_t>(groups), 0);
    descriptorLength_ = set.descriptorLength();
    buildRuns(set, groups, [&](int g, size_t first, size_t count) {
        // A forest that cannot be built (no descriptors, no trees) stays empty and finds nothing.
        (void)forests_[static_cast<size_t>(g)].build(
            set.descriptor(first), static_cast<int>(set.descriptorLength()),
            static_cast<int>(count), treeCount_, seed_ + static_cast<uint64_t>(g));
        groupStart_[static_cast<size_t>(g)] = static_cast<int32_t>(first);
    });
}

void RandomizedForestIndex::match(const KeypointSet& queries, int32_t* results) const {
    checkLengths(descriptorLength_, queries);
    size_t largest = 0;
    for (const RandomizedDescriptorForest& forest : forests_) {
        largest = std::max(largest, static_cast<size_t>(forest.pointCount()));
    }
    const int32_t checks = checks_;
    matchQueries(queries, results, static_cast<int>(forests_.size()), groupStart_, ratio_, largest,
                 [&](int g, const float* query, int32_t* indices, float* distances,
                     BranchQueue* queue, int32_t* marks, int32_t stamp) {
                     return forests_[static_cast<size_t>(g)].findTwoNearest(
                         query, indices, distances, checks, queue, marks, stamp);
                 });
}

// ---- descriptor index -----------------------------------------------------------------------

struct DescriptorIndex::Private {
    int32_t ntrees = 0;
    int32_t neighbourChecks = 0;
    KeypointSet reference;
    KeypointSet queries;
    BalancedTreeIndex balanced;
    RandomizedForestIndex forest;
};

DescriptorIndex::DescriptorIndex(const DescriptorIndexParams& params) : d_(new Private) {
    d_->ntrees = params.ntrees;
    d_->neighbourChecks = params.neighbourChecks;
}

DescriptorIndex::~DescriptorIndex() {
    delete d_;
}

void DescriptorIndex::build(const Keypoints& keypoints) {
    unpackKeypoints(keypoints, d_->reference);
    if (d_->ntrees != 0) {
        d_->forest.setTreeCount(d_->ntrees);
        d_->forest.build(d_->reference);
    } else {
        d_->balanced.build(d_->reference);
    }
}

void DescriptorIndex::match(const Keypoints& keypoints, std::vector<int32_t>& results) {
    unpackKeypoints(keypoints, d_->queries);
    d_->balanced.setRatio(kRatio);
    d_->forest.setRatio(kRatio);
    d_->balanced.setChecks(d_->neighbourChecks);
    d_->forest.setChecks(d_->neighbourChecks);
    results.resize(d_->queries.count());
    if (d_->ntrees != 0) {
        d_->forest.match(d_->queries, results.data());
    } else {
        d_->balanced.match(d_->queries, results.data());
    }
}

}  // namespace orb
