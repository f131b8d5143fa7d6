/*
 * Builds a balanced k-d tree over float vectors and finds a query's two nearest by a budgeted
 * best-first search, with squared distances computed in plain, SSE3 or AVX code. The build lays
 * out node counts in preorder, splits the nodes one depth level at a time in parallel, then walks
 * the tree once to give inner nodes their bounds and leaves their point numbers. A search picks
 * one distance form, then alternates between popping a branch from the caller's queue and
 * descending to a leaf. The tree keeps only a pointer to the vectors, so they must stay in place
 * and unchanged while it is searched.
 */
#include "alignment/features/descriptor_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <immintrin.h>

#include "alignment/features/internal/nearest_pair.h"
#include "foundation/cpu_features.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Process-wide switch, atomic because searches on several threads read it. A search reads it once,
// when it chooses its distance form, so a change does not affect a search already under way.
std::atomic<bool> gVectorPaths{true};

bool aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// Needs both pointers 16-byte aligned (_mm_load_ps faults otherwise) and a dimension that is a
// multiple of 16, since each step reads 16 floats. The bound is tested once per block, so a result
// above it may be a partial sum rather than the distance.
__attribute__((target("sse3"))) float squaredDistanceSse3(const float* a, const float* b,
                                                          int dimension, float bound) {
    float sum = 0.0f;
    for (int i = 0; i < dimension; i += 16) {
        const __m128 d0 = _mm_sub_ps(_mm_load_ps(a + i), _mm_load_ps(b + i));
        const __m128 d1 = _mm_sub_ps(_mm_load_ps(a + i + 4), _mm_load_ps(b + i + 4));
        const __m128 d2 = _mm_sub_ps(_mm_load_ps(a + i + 8), _mm_load_ps(b + i + 8));
        const __m128 d3 = _mm_sub_ps(_mm_load_ps(a + i + 12), _mm_load_ps(b + i + 12));
        __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)),
                              _mm_add_ps(_mm_mul_ps(d2, d2), _mm_mul_ps(d3, d3)));
        s = _mm_hadd_ps(s, s);
        s = _mm_hadd_ps(s, s);
        sum += _mm_cvtss_f32(s);
        if (sum > bound) {
            break;
        }
    }
    return sum;
}

// The SSE3 loop's arithmetic on AVX registers: each block's differences are squared 8 at a time,
// and their 4-float quarters added as the SSE3 loop adds its four registers ((q0 + q1) +
// (q2 + q3)) before the same horizontal adds. No FMA: a fused product would round otherwise.
// A block's four quarter sums, as the SSE3 loop holds them before its horizontal adds.
__attribute__((target("avx"))) inline __m128 blockQuarters(const float* a, const float* b) {
    // The low half of d01 holds differences 0 to 3 and the high half 4 to 7, so the halves of q01
    // and q23 stand for the squares of d0 to d3 in the SSE3 loop.
    const __m256 d01 = _mm256_sub_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b));
    const __m256 d23 = _mm256_sub_ps(_mm256_loadu_ps(a + 8), _mm256_loadu_ps(b + 8));
    const __m256 q01 = _mm256_mul_ps(d01, d01);
    const __m256 q23 = _mm256_mul_ps(d23, d23);
    return _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(q01), _mm256_extractf128_ps(q01, 1)),
                      _mm_add_ps(_mm256_castps256_ps128(q23), _mm256_extractf128_ps(q23, 1)));
}

// Gives the bits of squaredDistanceSse3, early stops included, so the choice between the two never
// changes a search result. Loads are unaligned here, but the dimension must still be a multiple of
// 16.
__attribute__((target("avx"))) float squaredDistanceAvxBlocks(const float* a, const float* b,
                                                              int dimension, float bound) {
    float sum = 0.0f;
    int i = 0;
    // Two blocks share their horizontal adds: hadd(hadd(x, y)) holds ((x0 + x1) + (x2 + x3))
    // and the same of y, the bits hadd(hadd(x, x)) gives each alone. The sum still takes them
    // one at a time, stopping where the single-block loop stops.
    for (; i + 32 <= dimension; i += 32) {
        __m128 h = _mm_hadd_ps(blockQuarters(a + i, b + i), blockQuarters(a + i + 16, b + i + 16));
        h = _mm_hadd_ps(h, h);
        sum += _mm_cvtss_f32(h);
        if (sum > bound) {
            return sum;
        }
        // Lane 1 of h is the second block's sum. It is added only after the first block passed the
        // bound test, as adding both at once would round differently and could stop later.
        sum += _mm_cvtss_f32(_mm_shuffle_ps(h, h, 1));
        if (sum > bound) {
            return sum;
        }
    }
    // Runs at most once, for the odd block: a dimension of 48 takes one pair above and 16 floats
    // here, while 128 takes four pairs and skips this loop.
    for (; i < dimension; i += 16) {
        const __m256 d01 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        const __m256 d23 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
        const __m256 q01 = _mm256_mul_ps(d01, d01);
        const __m256 q23 = _mm256_mul_ps(d23, d23);
        __m128 s =
            _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(q01), _mm256_extractf128_ps(q01, 1)),
                       _mm_add_ps(_mm256_castps256_ps128(q23), _mm256_extractf128_ps(q23, 1)));
        s = _mm_hadd_ps(s, s);
        s = _mm_hadd_ps(s, s);
        sum += _mm_cvtss_f32(s);
        if (sum > bound) {
            break;
        }
    }
    return sum;
}

}  // namespace

// ---- queue ----------------------------------------------------------------------------------

BranchQueue::BranchQueue(int32_t initialCapacity) {
    // A failed allocation does not throw: it leaves a queue of capacity 0, which grow can still
    // enlarge because realloc of a null pointer allocates afresh.
    const int32_t wanted = initialCapacity > 0 ? initialCapacity : 1;
    buffer_ = static_cast<Entry*>(std::malloc(sizeof(Entry) * static_cast<size_t>(wanted)));
    capacity_ = buffer_ != nullptr ? wanted : 0;
}

BranchQueue::~BranchQueue() {
    std::free(buffer_);
}

// Doubles the capacity, or starts at 512 from none. On false the old buffer and its entries remain
// valid, because buffer_ is replaced only after realloc succeeded. Entry must stay trivially
// copyable, since realloc moves raw bytes.
bool BranchQueue::grow() {
    // Above this limit the doubling below would overflow int32_t.
    if (capacity_ > INT32_MAX / 2) {
        return false;
    }
    const int32_t grown = capacity_ > 0 ? capacity_ * 2 : 512;
    void* bigger = std::realloc(buffer_, sizeof(Entry) * static_cast<size_t>(grown));
    if (bigger == nullptr) {
        return false;
    }
    buffer_ = static_cast<Entry*>(bigger);
    capacity_ = grown;
    return true;
}

// ---- distances ------------------------------------------------------------------------------

void setDescriptorVectorPathsEnabled(bool enabled) {
    gVectorPaths.store(enabled);
}

bool descriptorVectorPathsEnabled() {
    return gVectorPaths.load() && (cpuFeatures() & kCpuSse3) != 0;
}

// Works for any length and alignment. It sums in groups of 4 and stops at sum >= bound, where the
// vector forms sum differently and stop only above the bound, so last bits and partial sums can
// differ from theirs.
float squaredDistancePlain(const float* a, const float* b, int dimension, float bound) {
    float sum = 0.0f;
    int i = 0;
    for (; i + 4 <= dimension; i += 4) {
        const float d0 = a[i] - b[i];
        const float d1 = a[i + 1] - b[i + 1];
        const float d2 = a[i + 2] - b[i + 2];
        const float d3 = a[i + 3] - b[i + 3];
        sum += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
        if (sum >= bound) {
            return sum;
        }
    }
    for (; i < dimension; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// Checks only the processor, not the arguments: the caller must ensure the 16-byte alignment and
// the multiple-of-16 dimension that the SSE3 loop needs.
float squaredDistanceVector(const float* a, const float* b, int dimension, float bound) {
    if ((cpuFeatures() & kCpuSse3) == 0) {
        return squaredDistancePlain(a, b, dimension, bound);
    }
    return squaredDistanceSse3(a, b, dimension, bound);
}

namespace internal {

// Checking the first row is enough for the whole block: with a dimension divisible by 16 each row
// spans a multiple of 64 bytes, so row p has the same alignment as data. The result holds only for
// this data, query and dimension.
DistanceForm distanceForm(const float* data, const float* query, int dimension) {
    if (!descriptorVectorPathsEnabled() || dimension % 16 != 0 || !aligned16(data) ||
        !aligned16(query)) {
        return DistanceForm::plain;
    }
    return (cpuFeatures() & kCpuAvx) != 0 ? DistanceForm::avx : DistanceForm::sse3;
}

float descriptorDistance(DistanceForm form, const float* a, const float* b, int dimension,
                         float bound) {
    switch (form) {
        case DistanceForm::avx:
            return squaredDistanceAvxBlocks(a, b, dimension, bound);
        case DistanceForm::sse3:
            return squaredDistanceSse3(a, b, dimension, bound);
        default:
            return squaredDistancePlain(a, b, dimension, bound);
    }
}

float squaredDistanceAvx(const float* a, const float* b, int dimension, float bound) {
    return squaredDistanceAvxBlocks(a, b, dimension, bound);
}

}  // namespace internal

// ---- balanced tree --------------------------------------------------------------------------

namespace {

// Lays out the preorder topology for c vectors from node nodeCount.
void makeTopology(std::vector<BalancedTreeNode>& nodes, int32_t& nodeCount, int32_t c) {
    // Explicit stack: (node index to fill, count); right subtrees wait while the left is laid out.
    struct Pending {
        int32_t parent;  // node whose `right` gets this subtree's index, -1 for the root
        int32_t count;
    };
    // The vector `nodes` must already hold 2c - 1 entries, as a binary tree with c single-point
    // leaves has c - 1 inner nodes. It is not resized here, which keeps the node reference below
    // valid.
    std::vector<Pending> stack{{-1, c}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const int32_t index = nodeCount++;
        BalancedTreeNode& node = nodes[static_cast<size_t>(index)];
        node.count = p.count;
        node.splitDim = -1;
        node.first = -1;
        if (p.parent >= 0) {
            nodes[static_cast<size_t>(p.parent)].right = index;
        }
        if (p.count > 1) {
            node.left = nodeCount;  // the next node laid out
            stack.push_back({index, p.count / 2});
            // The left half is pushed last so that it is popped next and lands on the index just
            // stored in node.left; -2 means that no parent's `right` is to be set. For c = 5 the
            // root is node 0, its left subtree of 3 takes nodes 1 to 5, and its right subtree of 2
            // starts at node 6.
            stack.push_back({-2, (p.count + 1) / 2});
        }
    }
}

// Arrays shared by all nodes of a build, one entry per point. A node touches only the range
// [first, first + count), so nodes of one level can be split in parallel without locks.
struct SplitScratch {
    std::vector<int32_t>& perm;
    std::vector<float>& value;
    std::vector<int32_t>& index;
};

// Splits the node's range of perm at the median of its most spread-out dimension and hands each
// child its part. `first` must be final before the call; sums and squares are scratch of
// `dimension` floats that no other thread may use meanwhile.
void splitNode(std::vector<BalancedTreeNode>& nodes, int32_t n, const float* data, int dimension,
               SplitScratch& scratch, float* sums, float* squares) {
    BalancedTreeNode& node = nodes[static_cast<size_t>(n)];
    const int32_t c = node.count;
    const int32_t first = node.first;
    int32_t* perm = scratch.perm.data() + first;
    float* value = scratch.value.data() + first;
    int32_t* index = scratch.index.data() + first;
    std::fill(sums, sums + dimension, 0.0f);
    std::fill(squares, squares + dimension, 0.0f);
    for (int32_t j = 0; j < c; ++j) {
        const float* row = data + static_cast<size_t>(perm[j]) * static_cast<size_t>(dimension);
        for (int d = 0; d < dimension; ++d) {
            sums[d] += row[d];
            squares[d] += row[d] * row[d];
        }
    }
    float best = 0.0f;
    int s = 0;
    const auto cf = static_cast<float>(c);
    for (int d = 0; d < dimension; ++d) {
        // This is c times the variance: values 1 and 3 give 10 - 16 / 2 = 2. The factor c is the
        // same for each dimension, so it does not affect the choice.
        const float v = squares[d] - sums[d] * sums[d] / cf;
        // The strict test keeps the lowest dimension on ties. When all points are equal s stays 0,
        // and the node is still halved, by position alone.
        if (v > best) {
            best = v;
            s = d;
        }
    }
    for (int32_t j = 0; j < c; ++j) {
        value[j] = data[static_cast<size_t>(perm[j]) * static_cast<size_t>(dimension) +
                        static_cast<size_t>(s)];
        index[j] = j;
    }
    // Must match the left count that makeTopology assigned: 5 points go 3 left and 2 right. With c
    // >= 2 both sides have a point, so index[h] below exists.
    const int32_t h = (c + 1) / 2;
    // Ties are broken by position, so which points go left is fully determined even among equal
    // values.
    const auto less = [value](int32_t a, int32_t b) {
        return value[a] < value[b] || (value[a] == value[b] && a < b);
    };
    std::nth_element(index, index + h, index + c, less);
    float leftMax = value[index[0]];
    for (int32_t j = 1; j < h; ++j) {
        leftMax = std::max(leftMax, value[index[j]]);
    }
    // Halfway between the largest left value and the smallest right one, which nth_element placed
    // at h. Values 1, 5, 2 give h = 2, left {1, 2}, right {5} and a split at 3.5.
    node.splitValue = (leftMax + value[index[h]]) * 0.5f;
    node.splitDim = s;
    // The new order goes through a copy because perm is both source and target.
    std::vector<int32_t> reordered(static_cast<size_t>(c));
    for (int32_t j = 0; j < c; ++j) {
        reordered[static_cast<size_t>(j)] = perm[index[j]];
    }
    std::copy(reordered.begin(), reordered.end(), perm);
    // The children become eligible only now that their ranges are final.
    nodes[static_cast<size_t>(node.left)].first = first;
    nodes[static_cast<size_t>(node.right)].first = first + h;
}

// Gives each inner node the interval its region spans along its own split dimension, which
// findTwoNearest needs for its bounds. lo and hi describe the region of the node being visited;
// each node changes one entry and restores it afterwards from its own lower and upper.
void assignBounds(std::vector<BalancedTreeNode>& nodes, const std::vector<int32_t>& perm,
                  int dimension) {
    std::vector<float> lo(static_cast<size_t>(dimension), -kUnboundedDistance);
    std::vector<float> hi(static_cast<size_t>(dimension), kUnboundedDistance);
    // Iterative preorder walk with restore steps.
    struct Step {
        int32_t node;
        int phase;  // 0 enter, 1 after left, 2 after right
    };
    std::vector<Step> stack{{0, 0}};
    while (!stack.empty()) {
        Step& step = stack.back();
        BalancedTreeNode& node = nodes[static_cast<size_t>(step.node)];
        if (node.count <= 1) {
            // From here on a leaf's `first` is a row number of the data, so perm is no longer
            // needed after the build.
            node.first = perm[static_cast<size_t>(node.first)];
            stack.pop_back();
            continue;
        }
        const auto s = static_cast<size_t>(node.splitDim);
        if (step.phase == 0) {
            node.lower = lo[s];
            node.upper = hi[s];
            hi[s] = node.splitValue;
            step.phase = 1;
            stack.push_back({node.left, 0});
        } else if (step.phase == 1) {
            hi[s] = node.upper;
            lo[s] = node.splitValue;
            // The phase must be set before the push, which may reallocate the stack and leave
            // `step` dangling.
            step.phase = 2;
            stack.push_back({node.right, 0});
        } else {
            lo[s] = node.lower;
            stack.pop_back();
        }
    }
}

}  // namespace

// Returns false for unusable arguments or when a slot's scratch cannot be allocated. The members
// are reset first, so after a failure an earlier tree is gone and a search finds nothing.
bool BalancedDescriptorTree::build(const float* data, int dimension, int pointCount) {
    nodes_.clear();
    nodeCount_ = 0;
    built_ = false;
    data_ = nullptr;
    dimension_ = 0;
    pointCount_ = 0;
    // The upper limit on points keeps the 2n node slots countable in int32_t.
    if (data == nullptr || dimension <= 0 || pointCount <= 0 || pointCount > INT32_MAX / 2) {
        return false;
    }
    const auto n = static_cast<size_t>(pointCount);
    std::vector<int32_t> perm(n);
    std::vector<float> value(n);
    std::vector<int32_t> index(n);
    for (size_t i = 0; i < n; ++i) {
        perm[i] = static_cast<int32_t>(i);
    }
    nodes_.assign(2 * n, BalancedTreeNode{});
    makeTopology(nodes_, nodeCount_, pointCount);
    nodes_[0].first = 0;
    SplitScratch scratch{perm, value, index};
    std::atomic<bool> scratchFailed{false};
    // Passes until none splits: each pass splits the nodes whose ranges became final in the pass
    // before (one depth level), which never overlap.
    std::vector<int32_t> ready{0};
    while (!ready.empty() && !scratchFailed.load()) {
        std::vector<std::vector<int32_t>> next;
        const int threads = internal::loopThreads();
        // Scratch per slot of the pool, made when the slot first runs.
        std::vector<std::vector<float>> sums(static_cast<size_t>(std::max(1, threads)));
        std::vector<std::vector<float>> squares(sums.size());
        internal::parallelForSlots(ready.size(), 1, threads, [&](size_t k, int slot) {
            if (scratchFailed.load(std::memory_order_relaxed)) {
                return;
            }
            const auto s = static_cast<size_t>(slot);
            if (sums[s].empty()) {
                try {
                    sums[s].resize(static_cast<size_t>(dimension));
                    squares[s].resize(static_cast<size_t>(dimension));
                } catch (const std::bad_alloc&) {
                    // The failure is passed on as a flag, so that the exception does not leave the
                    // pool's loop body; remaining nodes are then skipped and build returns false.
                    scratchFailed = true;
                    return;
                }
            }
            const int32_t node = ready[k];
            if (nodes_[static_cast<size_t>(node)].count > 1) {
                splitNode(nodes_, node, data, dimension, scratch, sums[s].data(),
                          squares[s].data());
            }
        });
        std::vector<int32_t> children;
        for (int32_t node : ready) {
            const BalancedTreeNode& parent = nodes_[static_cast<size_t>(node)];
            // splitDim is -1 until splitNode has run, so children of an unsplit node, whose
            // `first` is still -1, are never queued.
            if (parent.count > 1 && parent.splitDim >= 0) {
                for (int32_t child : {parent.left, parent.right}) {
                    if (nodes_[static_cast<size_t>(child)].count > 1) {
                        children.push_back(child);
                    }
                }
            }
        }
        ready.swap(children);
    }
    if (scratchFailed.load()) {
        // A tree whose nodes are laid out but not split must never be searched.
        nodes_.clear();
        nodeCount_ = 0;
        return false;
    }
    // Leaves that were never split still hold permutation positions; the walk turns them into
    // point numbers.
    assignBounds(nodes_, perm, dimension);
    data_ = data;
    dimension_ = dimension;
    pointCount_ = pointCount;
    built_ = true;
    return true;
}

// Returns how many neighbours were found, 0 to 2, or -1 for a null argument. The search is
// approximate once `checks` leaves have been compared; with enough checks it ends when no open
// branch can improve the second-best distance.
int BalancedDescriptorTree::findTwoNearest(const float* query, int32_t indices[2],
                                           float distances[2], int32_t checks,
                                           BranchQueue* queue) const {
    if (query == nullptr || indices == nullptr || distances == nullptr || queue == nullptr) {
        return -1;
    }
    // Entries left from an earlier search would be node numbers of possibly another tree.
    queue->clear();
    if (!built_ || nodes_.empty() || checks <= 0) {
        return 0;
    }
    // One form for the whole search keeps the compared distances consistent with each other.
    const internal::DistanceForm form = internal::distanceForm(data_, query, dimension_);
    internal::NearestPair result{indices, distances};
    float limit = kUnboundedDistance;
    int32_t leaves = 0;
    queue->push(0.0f, 0);
    while (!queue->empty()) {
        // The entry's bound is a lower limit for distances in its region. As the queue hands out
        // the smallest bound first, the remaining entries cannot do better either.
        if (queue->top().bound >= limit) {
            break;
        }
        const BranchQueue::Entry entry = queue->pop();
        const float b = entry.bound;
        const BalancedTreeNode* node = &nodes_[static_cast<size_t>(entry.node)];
        while (node->count > 1) {
            // A query exactly on the split goes left. Points equal to the split value may also lie
            // right, but that branch is queued with diff = 0 and hence no added distance.
            const float diff = query[node->splitDim] - node->splitValue;
            int32_t near = 0;
            int32_t far = 0;
            float e = 0.0f;
            if (diff > 0.0f) {
                near = node->right;
                far = node->left;
                e = query[node->splitDim] - node->upper;
            } else {
                near = node->left;
                far = node->right;
                e = node->lower - query[node->splitDim];
            }
            float bound = b + diff * diff;
            // A positive e means the query lies outside the node's interval, and b already counts
            // e * e for this dimension, so it is replaced rather than added to. For interval [2,
            // 10], split 5 and query 1, the far side is 4 away and the bound becomes b + 16 - 1.
            if (e > 0.0f) {
                bound -= e * e;
            }
            if (bound < limit) {
                queue->push(bound, far);
            }
            node = &nodes_[static_cast<size_t>(near)];
        }
        const int32_t point = node->first;
        const float* row = data_ + static_cast<size_t>(point) * static_cast<size_t>(dimension_);
        result.enter(point, internal::descriptorDistance(form, query, row, dimension_,
                                                         result.entryBound(kUnboundedDistance)));
        ++leaves;
        // The budget counts leaves, not inner nodes, so at least one full descent is made before
        // it can end the search.
        if (queue->empty() || leaves == checks) {
            break;
        }
        // Pruning starts only with two neighbours found; before that a distant branch may still be
        // needed to supply the second one.
        if (result.found == 2) {
            limit = distances[1];
        }
    }
    return result.found;
}

}  // namespace orb
