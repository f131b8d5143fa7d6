#include "alignment/features/descriptor_forest.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "alignment/features/descriptor_tree.h"
#include "alignment/features/internal/nearest_pair.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

constexpr int kSampleLimit = 100;
constexpr int kCandidateCount = 5;

// An index in [0, m) from 31 random bits, as m x (bits x 2^-31).
int32_t randomIndex(std::mt19937& generator, int32_t m) {
    const auto bits = static_cast<double>(generator() >> 1);
    return static_cast<int32_t>(m * (bits * (1.0 / 2147483648.0)));
}

}  // namespace

void RandomizedDescriptorForest::allocate(const float* data, int dimension, int pointCount,
                                          int treeCount) {
    data_ = data;
    dimension_ = dimension;
    pointCount_ = pointCount;
    const size_t perTree = 2 * static_cast<size_t>(pointCount);
    nodes_.assign(perTree * static_cast<size_t>(treeCount), ForestNode{});
    treeBase_.resize(static_cast<size_t>(treeCount));
    treeNodeCount_.assign(static_cast<size_t>(treeCount), 0);
    for (int t = 0; t < treeCount; ++t) {
        treeBase_[static_cast<size_t>(t)] = static_cast<int32_t>(perTree * static_cast<size_t>(t));
    }
}

void RandomizedDescriptorForest::buildTree(int t, uint64_t seed) {
    std::seed_seq sequence{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                           static_cast<uint32_t>(t)};
    std::mt19937 generator(sequence);
    const int32_t n = pointCount_;
    const auto dimension = static_cast<size_t>(dimension_);
    std::vector<float> mean(dimension);
    std::vector<float> spread(dimension);
    std::vector<int32_t> perm(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        perm[static_cast<size_t>(i)] = i;
    }
    for (int32_t m = n; m >= 1; --m) {
        std::swap(perm[static_cast<size_t>(m - 1)],
                  perm[static_cast<size_t>(randomIndex(generator, m))]);
    }
    const int32_t base = treeBase_[static_cast<size_t>(t)];
    int32_t& used = treeNodeCount_[static_cast<size_t>(t)];
    const int32_t root = base + used++;
    // Explicit stack of (node, first, count); left children are split before right ones, so
    // the random draws come in preorder.
    struct Range {
        int32_t node;
        int32_t first;
        int32_t count;
    };
    std::vector<Range> stack{{root, 0, n}};
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        ForestNode& node = nodes_[static_cast<size_t>(r.node)];
        if (r.count == 1) {
            node.left = node.right = -1;
            node.dimensionOrPoint = perm[static_cast<size_t>(r.first)];
            continue;
        }
        const int32_t k = r.count < kSampleLimit ? r.count : kSampleLimit;
        std::fill(mean.begin(), mean.end(), 0.0f);
        std::fill(spread.begin(), spread.end(), 0.0f);
        // Every dimension sums on its own in sample order, so the vector loops give the bits of
        // the plain ones.
        float* const sums = mean.data();
        float* const squares = spread.data();
        for (int32_t j = 0; j < k; ++j) {
            const float* row =
                data_ + static_cast<size_t>(perm[static_cast<size_t>(r.first + j)]) * dimension;
#pragma omp simd
            for (size_t d = 0; d < dimension; ++d) {
                sums[d] += row[d];
            }
        }
        const float inverse = 1.0f / static_cast<float>(k);
#pragma omp simd
        for (size_t d = 0; d < dimension; ++d) {
            sums[d] *= inverse;
        }
        for (int32_t j = 0; j < k; ++j) {
            const float* row =
                data_ + static_cast<size_t>(perm[static_cast<size_t>(r.first + j)]) * dimension;
#pragma omp simd
            for (size_t d = 0; d < dimension; ++d) {
                const float e = row[d] - sums[d];
                squares[d] += e * e;
            }
        }
        int32_t candidates[kCandidateCount];
        int held = 0;
        for (int32_t d = 0; d < dimension_; ++d) {
            int position = 0;
            if (held < kCandidateCount) {
                position = held++;
            } else if (spread[static_cast<size_t>(d)] >
                       spread[static_cast<size_t>(candidates[kCandidateCount - 1])]) {
                position = kCandidateCount - 1;
            } else {
                continue;
            }
            while (position > 0 && spread[static_cast<size_t>(candidates[position - 1])] <
                                       spread[static_cast<size_t>(d)]) {
                candidates[position] = candidates[position - 1];
                --position;
            }
            candidates[position] = d;
        }
        const int32_t s = candidates[randomIndex(generator, held)];
        const float splitValue = mean[static_cast<size_t>(s)];
        int32_t h = r.first;
        int32_t j = r.first + r.count - 1;
        while (h <= j) {
            if (data_[static_cast<size_t>(perm[static_cast<size_t>(h)]) * dimension +
                      static_cast<size_t>(s)] < splitValue) {
                ++h;
            } else {
                std::swap(perm[static_cast<size_t>(h)], perm[static_cast<size_t>(j)]);
                --j;
            }
        }
        int32_t leftCount = h - r.first;
        if (leftCount == 0 || leftCount == r.count) {
            leftCount = r.count / 2;
        }
        node.dimensionOrPoint = s;
        node.splitValue = splitValue;
        node.left = base + used;
        node.right = base + used + 1;
        used += 2;
        stack.push_back({node.right, r.first + leftCount, r.count - leftCount});
        stack.push_back({node.left, r.first, leftCount});
    }
}

bool RandomizedDescriptorForest::prepare(const float* data, int dimension, int pointCount,
                                         int treeCount) {
    nodes_.clear();
    treeBase_.clear();
    treeNodeCount_.clear();
    data_ = nullptr;
    pointCount_ = 0;
    dimension_ = 0;
    if (data == nullptr || dimension <= 0 || pointCount <= 0 || treeCount <= 0 ||
        static_cast<int64_t>(pointCount) * 2 * treeCount > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    allocate(data, dimension, pointCount, treeCount);
    return true;
}

bool RandomizedDescriptorForest::build(const float* data, int dimension, int pointCount,
                                       int treeCount, uint64_t seed) {
    if (!prepare(data, dimension, pointCount, treeCount)) {
        return false;
    }
    internal::parallelFor(static_cast<size_t>(treeCount), 1, internal::loopThreads(),
                          [&](size_t t) { buildTree(static_cast<int>(t), seed); });
    return true;
}

namespace {

// BranchQueue's heap on local copies of its buffer, capacity and count: push and pop are its own,
// step for step, so branches leave in the same order (ties included). Growth goes through the
// queue, whose count is brought up to date first.
class ForestHeap {
  public:
    using Entry = BranchQueue::Entry;

    ForestHeap(Entry*& buffer, int32_t& capacity, int32_t& count)
        : buffer_(buffer), capacity_(capacity), count_(count) {}

    template <class Grow>
    void push(float bound, int32_t node, Grow grow) {
        if (count_ == capacity_ && !grow(count_, buffer_, capacity_)) {
            return;  // the branch is dropped; the search completes without it
        }
        Entry* heap = buffer_;
        int32_t k = ++count_;
        while (k > 1 && bound < heap[k / 2 - 1].bound) {
            heap[k - 1] = heap[k / 2 - 1];
            k /= 2;
        }
        heap[k - 1] = Entry{bound, node};
    }

    Entry pop() {
        Entry* heap = buffer_;
        const Entry top = heap[0];
        const int32_t count = --count_;
        const Entry moving = heap[count];
        int32_t k = 1;
        for (;;) {
            int32_t child = 2 * k;
            if (child > count) {
                break;
            }
            // The smaller child, chosen without a branch (a coin toss for the predictor). When
            // there is no right child, heap[child] is the slot of the entry moving down, still
            // within the buffer.
            child += static_cast<int32_t>(
                static_cast<unsigned>(child < count) &
                static_cast<unsigned>(heap[child].bound < heap[child - 1].bound));
            if (moving.bound < heap[child - 1].bound) {
                break;
            }
            heap[k - 1] = heap[child - 1];
            k = child;
        }
        if (count > 0) {
            heap[k - 1] = moving;
        }
        return top;
    }

    bool empty() const { return count_ == 0; }

  private:
    Entry*& buffer_;
    int32_t& capacity_;
    int32_t& count_;
};

}  // namespace

int RandomizedDescriptorForest::findTwoNearestByHeap(const float* query, int32_t indices[2],
                                                     float distances[2], int32_t checks,
                                                     BranchQueue* queue, int32_t* marks,
                                                     int32_t stamp) const {
    if (query == nullptr || indices == nullptr || distances == nullptr || queue == nullptr ||
        marks == nullptr) {
        return -1;
    }
    queue->clear();
    if (nodes_.empty() || data_ == nullptr) {
        return 0;
    }
    // The heap's state lives in these locals for the search and goes back to the queue at the
    // end (and before every growth).
    BranchQueue::Entry* buffer = queue->buffer_;
    int32_t capacity = queue->capacity_;
    int32_t count = 0;
    ForestHeap heap(buffer, capacity, count);
    const auto grow = [queue](int32_t& n, BranchQueue::Entry*& b, int32_t& c) {
        queue->count_ = n;
        const bool grown = queue->grow();
        b = queue->buffer_;
        c = queue->capacity_;
        return grown;
    };
    for (int32_t base : treeBase_) {
        heap.push(0.0f, base, grow);
    }
    const internal::DistanceForm form = internal::distanceForm(data_, query, dimension_);
    internal::NearestPair result{indices, distances};
    float limit = kUnboundedDistance;
    const ForestNode* nodes = nodes_.data();
    const auto nodeTotal = static_cast<uint32_t>(nodes_.size());
    const auto dimensions = static_cast<uint32_t>(dimension_);
    const auto points = static_cast<uint32_t>(pointCount_);
    while (!heap.empty() && checks > 0) {
        const BranchQueue::Entry entry = heap.pop();
        if (entry.bound >= limit) {
            break;
        }
        if (static_cast<uint32_t>(entry.node) >= nodeTotal) {
            queue->count_ = count;
            throw std::runtime_error("Out of bounds node index");
        }
        const ForestNode* node = &nodes[static_cast<size_t>(entry.node)];
        while (node->left != -1) {
            const int32_t s = node->dimensionOrPoint;
            if (static_cast<uint32_t>(s) >= dimensions) {
                queue->count_ = count;
                throw std::runtime_error("Out of bounds dimension index");
            }
            const float diff = query[s] - node->splitValue;
            const int32_t near = diff < 0.0f ? node->left : node->right;
            const int32_t far = diff < 0.0f ? node->right : node->left;
            const float bound = entry.bound + diff * diff;
            if (static_cast<uint32_t>(near) >= nodeTotal) {
                queue->count_ = count;
                throw std::runtime_error("Out of bounds node index");
            }
            // The next node's line is fetched while the far branch goes into the heap.
            __builtin_prefetch(&nodes[static_cast<size_t>(near)]);
            if (bound < limit) {
                heap.push(bound, far, grow);
                // A far node shares its line with its sibling, so it is at hand when popped;
                // its children are fetched now, for when it is.
                if (static_cast<uint32_t>(far) < nodeTotal) {
                    const int32_t farChild = nodes[static_cast<size_t>(far)].left;
                    if (static_cast<uint32_t>(farChild) < nodeTotal) {
                        __builtin_prefetch(&nodes[static_cast<size_t>(farChild)]);
                    }
                }
            }
            node = &nodes[static_cast<size_t>(near)];
        }
        const int32_t point = node->dimensionOrPoint;
        if (static_cast<uint32_t>(point) >= points) {
            queue->count_ = count;
            throw std::runtime_error("Out of bounds point index");
        }
        if (marks[point] == stamp) {
            continue;
        }
        marks[point] = stamp;
        --checks;
        const float* row = data_ + static_cast<size_t>(point) * static_cast<size_t>(dimension_);
        result.enter(point, internal::descriptorDistance(form, query, row, dimension_,
                                                         result.entryBound(kUnboundedDistance)));
        if (result.found == 2) {
            limit = distances[1];
        }
    }
    queue->count_ = count;
    return result.found;
}

namespace {

// The branches of the search after its roots, in blocks of eight with each block's least bound
// kept beside it. A query pushes some three branches for every one it takes and ends after about
// a hundred takes, so a push is an append and a pop finds the least bound by scanning the blocks'
// least bounds (a few dozen floats, four at a time), then its place in that block, and fills the
// hole with the last branch. Which branch of the least bound leaves is not the heap's choice, so
// the caller sends a query to the heap search where two branches of one bound meet: every bound
// pushed is at least the bound of the branch being followed, so such a pair shows as two pops in
// a row of one bound, or as the last pop's bound still least in the queue when the search ends.
// Slots past the last branch hold +inf, and so do the least bounds past the last block up to a
// multiple of four, so that the scans need no edge cases. The scans run four floats at a time on
// SSE2 while the vector paths are enabled; their plain form takes the same branch.
class BlockBranches {
  public:
    static constexpr uint32_t kBlock = 8;
    static constexpr float kEmpty = std::numeric_limits<float>::infinity();

    // Empties the queue (its slots back to +inf) for a search with or without the vector scans.
    void clear(bool lanes) {
        fillEmpty(bounds_.data(), (static_cast<uint32_t>(size_) + 3) / 4 * 4);
        fillEmpty(least_.data(), groups() * 4);
        size_ = 0;
        lanes_ = lanes;
    }
    int32_t size() const { return size_; }
    void push(float bound, int32_t node) {
        if (size_ == capacity_) {
            grow();
        }
        const auto i = static_cast<uint32_t>(size_++);
        bounds_[i] = bound;
        nodes_[i] = node;
        least_[i / kBlock] = std::min(least_[i / kBlock], bound);  // +inf in a new block
    }
    // The least bound held (+inf when empty).
    float least() const {
        int32_t block = 0;
        return leastBlock(block);
    }
    // Removes a branch of the least bound (there must be one).
    BranchQueue::Entry pop() {
        int32_t found = 0;
        const float least = leastBlock(found);
        const auto block = static_cast<uint32_t>(found);
        const uint32_t i = block * kBlock + laneOf(block, least);
        const BranchQueue::Entry e{bounds_[i], nodes_[i]};
        const auto last = static_cast<uint32_t>(--size_);
        bounds_[i] = bounds_[last];
        nodes_[i] = nodes_[last];
        bounds_[last] = kEmpty;
        refreshLeast(block);
        if (last / kBlock != block) {
            refreshLeast(last / kBlock);  // +inf once that block is empty
        }
        return e;
    }

  private:
    void grow() {
        const size_t capacity = std::max<size_t>(512, 2 * bounds_.size());
        bounds_.resize(capacity, kEmpty);
        nodes_.resize(capacity, 0);
        least_.resize((capacity / kBlock + 3) / 4 * 4, kEmpty);
        capacity_ = static_cast<int32_t>(capacity);
    }
    // Groups of four blocks in use.
    uint32_t groups() const {
        return (static_cast<uint32_t>(size_) + 4 * kBlock - 1) / (4 * kBlock);
    }
    // n (a multiple of four) slots from `at` set to +inf.
    static void fillEmpty(float* at, uint32_t n) {
#if defined(__SSE2__)
        for (uint32_t k = 0; k < n; k += 4) {
            _mm_storeu_ps(at + k, _mm_set1_ps(kEmpty));
        }
#else
        std::fill_n(at, n, kEmpty);
#endif
    }
    // The least bound of the blocks and the first block that holds it.
    float leastBlock(int32_t& block) const {
        const float* l = least_.data();
        const auto groups = static_cast<int32_t>(this->groups());
#if defined(__SSE2__)
        if (lanes_ && groups > 0) {
            __m128 m = _mm_loadu_ps(l);
            for (int32_t g = 1; g < groups; ++g) {
                m = _mm_min_ps(m, _mm_loadu_ps(l + 4 * g));
            }
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
            for (int32_t g = 0;; ++g) {
                const int bits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(l + 4 * g), m));
                if (bits != 0 || g + 1 >= groups) {
                    block = 4 * g + std::countr_zero(static_cast<unsigned>(bits | 16));
                    return _mm_cvtss_f32(m);
                }
            }
        }
#endif
        float least = kEmpty;
        block = 0;
        for (int32_t b = 0; b < 4 * groups; ++b) {
            if (l[b] < least) {
                least = l[b];
                block = b;
            }
        }
        return least;
    }
    // The first slot of `block` that holds `least`.
    uint32_t laneOf(uint32_t block, float least) const {
        const float* at = bounds_.data() + block * kBlock;
#if defined(__SSE2__)
        if (lanes_) {
            const __m128 m = _mm_set1_ps(least);
            const int bits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(at), m)) |
                             _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(at + 4), m)) << 4;
            return static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(bits | 256)));
        }
#endif
        uint32_t k = 0;
        while (k + 1 < kBlock && !(at[k] == least)) {
            ++k;
        }
        return k;
    }
    void refreshLeast(uint32_t block) {
        const float* at = bounds_.data() + block * kBlock;
#if defined(__SSE2__)
        if (lanes_) {
            __m128 m = _mm_min_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4));
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
            least_[block] = _mm_cvtss_f32(m);
            return;
        }
#endif
        float least = at[0];
        for (uint32_t k = 1; k < kBlock; ++k) {
            least = std::min(least, at[k]);
        }
        least_[block] = least;
    }

    std::vector<float> bounds_;   // per slot, +inf past the last branch
    std::vector<int32_t> nodes_;  // per slot
    std::vector<float> least_;    // per block, +inf in a block without branches
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    bool lanes_ = true;
};

// Where the trees' roots stand in findTwoNearestByHeap's heap while they lead it: all have bound
// 0, which every other branch exceeds, so they fill a subtree at the heap's top whose places
// change on a pop by the heap's rule alone, whatever the other bounds (a root always wins over a
// greater bound; between two roots the left child goes up). Followed place by place, they leave
// in the order that heap gives them.
class RootPlaces {
  public:
    static constexpr int kMostRoots = 32;

    void reset(const std::vector<int32_t>& bases) {
        roots_ = static_cast<int>(bases.size());
        for (int p = 0; p <= roots_; ++p) {
            at_[p] = p == 0 ? -1 : bases[static_cast<size_t>(p - 1)];
        }
    }
    int remaining() const { return held_; }
    void start() { held_ = roots_; }
    // The root that leaves when the heap, `count` branches before the pop, gives its top.
    int32_t pop(int32_t count) {
        const int32_t top = at_[1];
        const int32_t n = count - 1;
        const bool movingRoot = isRoot(count);
        const int32_t moving = movingRoot ? at_[count] : -1;
        if (movingRoot) {
            at_[count] = -1;
        }
        int32_t k = 1;
        for (;;) {
            const int32_t child = 2 * k;
            if (child > n) {
                break;
            }
            int32_t chosen = child;
            if (child < n && isRoot(child + 1) && !isRoot(child)) {
                chosen = child + 1;
            }
            if (!isRoot(chosen)) {
                break;  // the moving branch or a greater one takes place k
            }
            at_[k] = at_[chosen];
            at_[chosen] = -1;
            k = chosen;
        }
        if (n > 0 && k <= roots_) {
            at_[k] = moving;  // -1 when a greater branch took the place
        }
        --held_;
        return top;
    }

  private:
    bool isRoot(int32_t place) const { return place <= roots_ && at_[place] >= 0; }

    int32_t at_[kMostRoots + 1] = {};
    int roots_ = 0;
    int held_ = 0;
};

// A search's scratch on its thread: the branches and the points it marked (unmarked again when
// the search must be run by the heap).
struct BlockScratch {
    BlockBranches branches;
    RootPlaces roots;
    std::vector<int32_t> marked;
};

BlockScratch& blockScratch() {
    thread_local BlockScratch scratch;
    return scratch;
}

}  // namespace

int RandomizedDescriptorForest::findTwoNearest(const float* query, int32_t indices[2],
                                               float distances[2], int32_t checks,
                                               BranchQueue* queue, int32_t* marks,
                                               int32_t stamp) const {
    if (query == nullptr || indices == nullptr || distances == nullptr || queue == nullptr ||
        marks == nullptr) {
        return -1;
    }
    queue->clear();
    if (nodes_.empty() || data_ == nullptr || treeBase_.size() > RootPlaces::kMostRoots) {
        return nodes_.empty() || data_ == nullptr
                   ? 0
                   : findTwoNearestByHeap(query, indices, distances, checks, queue, marks, stamp);
    }
    BlockScratch& scratch = blockScratch();
    BlockBranches& branches = scratch.branches;
    RootPlaces& roots = scratch.roots;
    branches.clear(descriptorVectorPathsEnabled());
    roots.reset(treeBase_);
    roots.start();
    scratch.marked.clear();
    const int32_t budget = checks;
    const int32_t given[2] = {indices[0], indices[1]};
    const float givenDistances[2] = {distances[0], distances[1]};
    // The heap search gives this query's result when two branches of one bound meet in the heap
    // (their order there is the heap's own); the marks of this attempt are taken back first.
    const auto byHeap = [&] {
        for (int32_t point : scratch.marked) {
            marks[point] = 0;
        }
        indices[0] = given[0];
        indices[1] = given[1];
        distances[0] = givenDistances[0];
        distances[1] = givenDistances[1];
        return findTwoNearestByHeap(query, indices, distances, budget, queue, marks, stamp);
    };
    const internal::DistanceForm form = internal::distanceForm(data_, query, dimension_);
    internal::NearestPair result{indices, distances};
    float limit = kUnboundedDistance;
    const ForestNode* nodes = nodes_.data();
    const auto nodeTotal = static_cast<uint32_t>(nodes_.size());
    const auto dimensions = static_cast<uint32_t>(dimension_);
    const auto points = static_cast<uint32_t>(pointCount_);
    float taken = -1.0f;  // the bound of the branch last taken
    // A pushed bound at or below this is a branch as near as the roots still waiting (bounds are
    // never negative): 0 while roots wait, then -1.
    float rootBound = 0.0f;
    while (roots.remaining() + branches.size() > 0 && checks > 0) {
        BranchQueue::Entry entry;
        if (roots.remaining() > 0) {
            entry = BranchQueue::Entry{0.0f, roots.pop(roots.remaining() + branches.size())};
            rootBound = roots.remaining() > 0 ? 0.0f : -1.0f;
        } else {
            entry = branches.pop();
            if (entry.bound == taken) {
                return byHeap();  // two of one bound: which leaves first is the heap's choice
            }
        }
        taken = entry.bound;
        if (entry.bound >= limit) {
            break;
        }
        if (static_cast<uint32_t>(entry.node) >= nodeTotal) {
            throw std::runtime_error("Out of bounds node index");
        }
        const ForestNode* node = &nodes[static_cast<size_t>(entry.node)];
        while (node->left != -1) {
            const int32_t s = node->dimensionOrPoint;
            if (static_cast<uint32_t>(s) >= dimensions) {
                throw std::runtime_error("Out of bounds dimension index");
            }
            const float diff = query[s] - node->splitValue;
            const int32_t near = diff < 0.0f ? node->left : node->right;
            const int32_t far = diff < 0.0f ? node->right : node->left;
            const float bound = entry.bound + diff * diff;
            if (static_cast<uint32_t>(near) >= nodeTotal) {
                throw std::runtime_error("Out of bounds node index");
            }
            __builtin_prefetch(&nodes[static_cast<size_t>(near)]);
            if (bound < limit) {
                if (bound <= rootBound) {
                    return byHeap();  // a branch as near as the roots: its place is the heap's
                }
                branches.push(bound, far);
            }
            node = &nodes[static_cast<size_t>(near)];
        }
        const int32_t point = node->dimensionOrPoint;
        if (static_cast<uint32_t>(point) >= points) {
            throw std::runtime_error("Out of bounds point index");
        }
        if (marks[point] == stamp) {
            continue;
        }
        marks[point] = stamp;
        scratch.marked.push_back(point);
        --checks;
        const float* row = data_ + static_cast<size_t>(point) * static_cast<size_t>(dimension_);
        result.enter(point, internal::descriptorDistance(form, query, row, dimension_,
                                                         result.entryBound(kUnboundedDistance)));
        if (result.found == 2) {
            limit = distances[1];
        }
    }
    if (checks == 0 && branches.size() > 0 && branches.least() == taken) {
        return byHeap();  // the heap might have taken the other branch of that bound
    }
    return result.found;
}

}  // namespace orb
