#include "alignment/features/descriptor_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "foundation/cpu_features.h"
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

// Lengths the vector form converts: whole blocks of 16 bytes, few enough that the squares
// 32-bit lanes cannot overflow (each lane sums length / 4 squares of at most 255^2).
constexpr size_t kVectorBlock = 16;
constexpr size_t kVectorLongest = 4096;

bool vectorConversion(size_t length) {
#if defined(__x86_64__) || defined(__i386__)
    return length % kVectorBlock == 0 && length <= kVectorLongest &&
           (cpuFeatures() & kCpuAvx) != 0 && descriptorVectorPathsEnabled();
#else
    (void)length;
    return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The plain form's arithmetic four bytes at a time: the squares summed exactly in integer lanes
// (the sum in any order is the same integer), each byte times the inverse in double and rounded
// to float as the plain form rounds it.
__attribute__((target("avx"))) void unpackDescriptorAvx(const unsigned char* b, size_t length,
                                                        float* d) {
    const __m128i zero = _mm_setzero_si128();
    __m128i squares = zero;
    for (size_t j = 0; j < length; j += kVectorBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        squares = _mm_add_epi32(squares, _mm_madd_epi16(lo, lo));
        squares = _mm_add_epi32(squares, _mm_madd_epi16(hi, hi));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), squares);
    const auto sum = static_cast<double>(uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3]);
    const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
    const __m256d scale = _mm256_set1_pd(inverse);
    for (size_t j = 0; j < length; j += 4) {
        int32_t four;
        std::memcpy(&four, b + j, sizeof four);
        const __m256d wide = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        _mm_storeu_ps(d + j, _mm256_cvtpd_ps(_mm256_mul_pd(wide, scale)));
    }
}
#endif

// The unit-length floats of one descriptor of `length` bytes; an all-zero one stays zero.
void unpackDescriptor(const unsigned char* b, size_t length, float* d) {
#if defined(__x86_64__) || defined(__i386__)
    if (vectorConversion(length)) {
        unpackDescriptorAvx(b, length, d);
        return;
    }
#endif
    // The squares summed as integers: every partial sum of squared bytes is exact in a double
    // too (below 2^53 for any length a photo can hold), so this is the double sum to the bit,
    // and it runs in vector registers.
    uint64_t squares = 0;
#pragma omp simd reduction(+ : squares)
    for (size_t j = 0; j < length; ++j) {
        squares += static_cast<uint64_t>(b[j]) * b[j];
    }
    const auto sum = static_cast<double>(squares);
    // A descriptor without a non-zero byte has no direction: it stays zero instead of 0/0.
    const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
#pragma omp simd
    for (size_t j = 0; j < length; ++j) {
        d[j] = static_cast<float>(b[j] * inverse);
    }
}

// Throws what unpackKeypoints throws for a photo whose descriptors are shorter than its
// keypoints.
void checkDescriptorBytes(const Keypoints& keypoints) {
    const size_t L = keypoints.descriptorLength;
    if (L != 0 && keypoints.descriptors.size() / L < keypoints.keypoints.size()) {
        throw std::invalid_argument("Keypoint descriptors are shorter than their keypoints");
    }
}

// Queries that are the rows of a converted set; results into one array.
struct SetQueries {
    const KeypointSet& set;
    int32_t* results;

    size_t count() const { return set.count(); }
    int32_t polarity(size_t k) const { return set.points()[k].polarity; }
    const float* descriptor(size_t k, KeypointSet&) const { return set.descriptor(k); }
    int32_t& result(size_t k) const { return results[k]; }
    int32_t stamp(size_t k) const { return static_cast<int32_t>(k + 1); }
};

// The keypoints of several photos as one run of queries, photo after photo. Each query's
// descriptor is converted when it is searched, into the searching thread's own row, so that no
// photo needs a converted copy; the row is 64-byte aligned as a set's rows are, so the search
// takes the same distance form and finds the same neighbours as on a converted set.
struct PhotoQueries {
    const std::vector<const Keypoints*>& photos;
    std::vector<std::vector<int32_t>>& results;
    size_t first = 0;             // the photo of query 0
    std::vector<size_t> offsets;  // query number of each photo's first keypoint, then the total

    PhotoQueries(const std::vector<const Keypoints*>& p, std::vector<std::vector<int32_t>>& r,
                 size_t from, size_t to)
        : photos(p), results(r), first(from) {
        size_t total = 0;
        for (size_t i = from; i < to; ++i) {
            offsets.push_back(total);
            total += photos[i]->keypoints.size();
        }
        offsets.push_back(total);
    }

    size_t count() const { return offsets.back(); }
    // (photo, keypoint) of query k.
    std::pair<size_t, size_t> locate(size_t k) const {
        const auto it = std::upper_bound(offsets.begin(), offsets.end(), k) - 1;
        return {first + static_cast<size_t>(it - offsets.begin()), k - *it};
    }
    int32_t polarity(size_t k) const {
        const auto [photo, i] = locate(k);
        return photos[photo]->keypoints[i].polarity;
    }
    const float* descriptor(size_t k, KeypointSet& row) const {
        const auto [photo, i] = locate(k);
        const Keypoints& p = *photos[photo];
        unpackDescriptor(p.descriptors.data() + i * p.descriptorLength, p.descriptorLength,
                         row.descriptors());
        return row.descriptors();
    }
    int32_t& result(size_t k) const {
        const auto [photo, i] = locate(k);
        return results[photo][i];
    }
    // Numbered over the whole run, not per photo: a thread's marks serve queries of every photo.
    int32_t stamp(size_t k) const { return static_cast<int32_t>(k + 1); }
};

// Shared query loop: search(g, row, indices, distances, queue, marks, stamp) -> found. Each
// query's stamp (queries.stamp) is non-zero and its own within the loop, whose marks are fresh.
template <class Queries, class Search>
void runQueries(const Queries& queries, int groups, const std::vector<int32_t>& groupStart,
                float ratio, size_t markCount, size_t descriptorLength, Search search) {
    const size_t n = queries.count();
    const int threads = internal::loopThreads();
    // Scratch per slot of the pool, made when the slot first runs.
    struct Scratch {
        std::unique_ptr<BranchQueue> queue;
        std::vector<int32_t> marks;
        KeypointSet row;  // a converted query descriptor
    };
    std::vector<Scratch> scratch(static_cast<size_t>(std::max(1, threads)));
    std::mutex storing;
    std::exception_ptr stored;
    internal::parallelForSlots(n, kQueryChunk, threads, [&](size_t k, int slot) {
        const int32_t g = queries.polarity(k);
        if (g < 0 || g >= groups) {
            queries.result(k) = -1;
            return;
        }
        Scratch& own = scratch[static_cast<size_t>(slot)];
        if (!own.queue) {
            if (!own.row.resize(1, descriptorLength)) {
                throw std::bad_alloc();
            }
            own.marks.assign(markCount, 0);
            own.queue = std::make_unique<BranchQueue>(512);
        }
        int32_t indices[2] = {-1, -1};
        float distances[2] = {0.0f, 0.0f};
        try {
            const int found = search(g, queries.descriptor(k, own.row), indices, distances,
                                     own.queue.get(), own.marks.data(), queries.stamp(k));
            queries.result(k) = found == 2 && distances[0] < ratio * distances[1]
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

void checkLengths(size_t indexed, size_t queries, size_t length) {
    if (queries != 0 && indexed != 0 && length != indexed) {
        throw std::invalid_argument("Query descriptors differ in length from the indexed ones");
    }
}

void checkLengths(size_t indexed, const KeypointSet& queries) {
    checkLengths(indexed, queries.count(), queries.descriptorLength());
}

// Checks every photo as unpackKeypoints and checkLengths would, so that a bad photo is refused
// before any search runs.
void checkPhotos(size_t indexed, const std::vector<const Keypoints*>& photos) {
    for (const Keypoints* photo : photos) {
        if (photo == nullptr) {
            throw std::invalid_argument("A query photo is missing");
        }
        checkDescriptorBytes(*photo);
        checkLengths(indexed, photo->keypoints.size(), photo->descriptorLength);
    }
}

// Runs match(from, to) over consecutive runs of the photos whose query totals stay below the
// int32 stamps of one search loop, after sizing every photo's results.
template <class Match>
void inStampedRuns(const std::vector<const Keypoints*>& photos,
                   std::vector<std::vector<int32_t>>& results, Match match) {
    results.resize(photos.size());
    for (size_t i = 0; i < photos.size(); ++i) {
        results[i].resize(photos[i]->keypoints.size());
    }
    constexpr size_t kStamps = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;
    size_t from = 0;
    while (from < photos.size()) {
        size_t to = from;
        size_t total = 0;
        while (to < photos.size() &&
               (to == from || total + photos[to]->keypoints.size() <= kStamps)) {
            total += photos[to]->keypoints.size();
            ++to;
        }
        if (total > kStamps) {
            throw std::length_error("A query photo has more keypoints than a search can number");
        }
        match(from, to);
        from = to;
    }
}

}  // namespace

void unpackKeypoints(const Keypoints& keypoints, KeypointSet& set) {
    const size_t n = keypoints.keypoints.size();
    const size_t L = keypoints.descriptorLength;
    checkDescriptorBytes(keypoints);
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
        unpackDescriptor(bytes + static_cast<size_t>(i) * L, L,
                         descriptors + static_cast<size_t>(i) * L);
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

template <class Queries>
void BalancedTreeIndex::matchQueries(const Queries& queries) const {
    const int32_t checks = checks_;
    runQueries(queries, static_cast<int>(trees_.size()), groupStart_, ratio_, 0, descriptorLength_,
               [&](int g, const float* query, int32_t* indices, float* distances,
                   BranchQueue* queue, int32_t*, int32_t) {
                   return trees_[static_cast<size_t>(g)].findTwoNearest(query, indices, distances,
                                                                        checks, queue);
               });
}

void BalancedTreeIndex::match(const KeypointSet& queries, int32_t* results) const {
    checkLengths(descriptorLength_, queries);
    matchQueries(SetQueries{queries, results});
}

void BalancedTreeIndex::matchPhotos(const std::vector<const Keypoints*>& photos,
                                    std::vector<std::vector<int32_t>>& results) const {
    checkPhotos(descriptorLength_, photos);
    inStampedRuns(photos, results, [&](size_t from, size_t to) {
        matchQueries(PhotoQueries(photos, results, from, to));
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
    // The trees of all groups in one loop: a group's trees alone leave threads idle while its
    // slowest tree finishes, and a photo's groups are few.
    std::vector<std::pair<size_t, int>> trees;  // (group, tree)
    buildRuns(set, groups, [&](int g, size_t first, size_t count) {
        // A forest that cannot be built (no descriptors, no trees) stays empty and finds nothing.
        if (forests_[static_cast<size_t>(g)].prepare(set.descriptor(first),
                                                     static_cast<int>(set.descriptorLength()),
                                                     static_cast<int>(count), treeCount_)) {
            for (int t = 0; t < treeCount_; ++t) {
                trees.emplace_back(static_cast<size_t>(g), t);
            }
        }
        groupStart_[static_cast<size_t>(g)] = static_cast<int32_t>(first);
    });
    internal::parallelFor(trees.size(), 1, internal::loopThreads(), [&](size_t i) {
        const auto [g, t] = trees[i];
        forests_[g].buildTree(t, seed_ + static_cast<uint64_t>(g));
    });
}

template <class Queries>
void RandomizedForestIndex::matchQueries(const Queries& queries) const {
    size_t largest = 0;
    for (const RandomizedDescriptorForest& forest : forests_) {
        largest = std::max(largest, static_cast<size_t>(forest.pointCount()));
    }
    const int32_t checks = checks_;
    runQueries(queries, static_cast<int>(forests_.size()), groupStart_, ratio_, largest,
               descriptorLength_,
               [&](int g, const float* query, int32_t* indices, float* distances,
                   BranchQueue* queue, int32_t* marks, int32_t stamp) {
                   return forests_[static_cast<size_t>(g)].findTwoNearest(
                       query, indices, distances, checks, queue, marks, stamp);
               });
}

void RandomizedForestIndex::match(const KeypointSet& queries, int32_t* results) const {
    checkLengths(descriptorLength_, queries);
    matchQueries(SetQueries{queries, results});
}

void RandomizedForestIndex::matchPhotos(const std::vector<const Keypoints*>& photos,
                                        std::vector<std::vector<int32_t>>& results) const {
    checkPhotos(descriptorLength_, photos);
    inStampedRuns(photos, results, [&](size_t from, size_t to) {
        matchQueries(PhotoQueries(photos, results, from, to));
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
    setSearch();
    results.resize(d_->queries.count());
    if (d_->ntrees != 0) {
        d_->forest.match(d_->queries, results.data());
    } else {
        d_->balanced.match(d_->queries, results.data());
    }
}

void DescriptorIndex::matchPhotos(const std::vector<const Keypoints*>& photos,
                                  std::vector<std::vector<int32_t>>& results) {
    setSearch();
    if (d_->ntrees != 0) {
        d_->forest.matchPhotos(photos, results);
    } else {
        d_->balanced.matchPhotos(photos, results);
    }
}

void DescriptorIndex::setSearch() {
    d_->balanced.setRatio(kRatio);
    d_->forest.setRatio(kRatio);
    d_->balanced.setChecks(d_->neighbourChecks);
    d_->forest.setChecks(d_->neighbourChecks);
}

}  // namespace orb
