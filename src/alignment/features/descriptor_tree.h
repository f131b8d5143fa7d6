#pragma once

// Two-nearest-neighbour search over a block of float descriptor vectors: `pointCount` rows of
// `dimension` floats, row i at element i x dimension, borrowed (never owned or copied; it must
// stay in place and unchanged while a structure built over it exists). A vector is named by its
// row number. Distances are squared Euclidean. A search writes its result into two caller arrays:
// entry 0 the nearest vector found, entry 1 the second; among equal distances the vector met
// first stays ahead; only as many entries as vectors found are written.
//
// The distance loops have a plain form (any dimension, blocks of 4 floats) and an SSE3 form
// (blocks of 16 floats, taken when the processor has SSE3, the dimension is a multiple of 16 and
// the block and the query start on 16-byte boundaries, as KeypointSet descriptors do; on a
// processor with AVX the searches run the same arithmetic on AVX registers, to the bit). The
// plain and the vector forms may differ in the last bits of a distance.
//
// Borrows: every structure over the block borrows it. Threads: see each type; the vector switch is
// process-wide and safe from any thread. Fails: a branch that finds no queue room is dropped;
// a build gives false (tree left empty) or throws std::bad_alloc, as noted on each.

#include <cstdint>
#include <vector>

namespace orb {

// The largest finite float: the bound of unbounded cells and of "no limit yet".
inline constexpr float kUnboundedDistance = 3.4028235e38f;

// The priority queue of postponed branches: a binary min-heap on the bound, grown by doubling.
// One per thread, reused from query to query (every search empties it first).
// Owns: its buffer. Threads: one thread at a time.
class BranchQueue {
  public:
    struct Entry {
        float bound;
        int32_t node;
    };

    explicit BranchQueue(int32_t initialCapacity = 512);
    ~BranchQueue();
    BranchQueue(const BranchQueue&) = delete;
    BranchQueue& operator=(const BranchQueue&) = delete;

    void clear() { count_ = 0; }
    bool empty() const { return count_ == 0; }
    int32_t size() const { return count_; }
    int32_t capacity() const { return capacity_; }
    const Entry& top() const { return buffer_[0]; }
    // Adds an entry; a full queue doubles first. An entry that finds no room (growth failed) is
    // dropped and the search goes on without it.
    void push(float bound, int32_t node) {
        if (count_ == capacity_ && !grow()) {
            return;  // the branch is dropped; the search completes without it
        }
        // Heap positions counted from 1: the parent of k is k / 2.
        int32_t k = ++count_;
        while (k > 1 && bound < buffer_[k / 2 - 1].bound) {
            buffer_[k - 1] = buffer_[k / 2 - 1];
            k /= 2;
        }
        buffer_[k - 1] = Entry{bound, node};
    }
    // Removes the entry of smallest bound (the queue must not be empty).
    Entry pop() {
        const Entry top = buffer_[0];
        const Entry moving = buffer_[--count_];
        int32_t k = 1;
        for (;;) {
            int32_t child = 2 * k;
            if (child > count_) {
                break;
            }
            if (child + 1 <= count_ && buffer_[child].bound < buffer_[child - 1].bound) {
                ++child;
            }
            if (moving.bound < buffer_[child - 1].bound) {
                break;
            }
            buffer_[k - 1] = buffer_[child - 1];
            k = child;
        }
        if (count_ > 0) {
            buffer_[k - 1] = moving;
        }
        return top;
    }

  private:
    // The forest's search runs this heap on local copies of the buffer and count (the same
    // operations in the same order), which a store into the buffer cannot make it reload.
    friend class RandomizedDescriptorForest;

    // Doubles the buffer; false (nothing changed) when it cannot. Kept out of line: the searches
    // inline push and pop, which run for every branch of every query.
    bool grow();

    Entry* buffer_ = nullptr;  // Owns: malloc'ed, grown with realloc
    int32_t capacity_ = 0;
    int32_t count_ = 0;
};

// Switches the SSE3 distance loops of the descriptor searches off (false) or back on (true, still
// subject to the processor). For tests and benchmarks that compare the two forms; process-wide,
// takes effect at the next search. Safe from any thread.
void setDescriptorVectorPathsEnabled(bool enabled);
// True when the searches may take their SSE3 loops.
bool descriptorVectorPathsEnabled();

// Squared distance of two vectors of `dimension` floats, plain form. When the partial sum reaches
// `bound` after a block of 4 floats the loop stops and returns that partial sum (>= bound).
float squaredDistancePlain(const float* a, const float* b, int dimension, float bound);
// The SSE3 form: needs dimension % 16 == 0 and both pointers 16-byte aligned; stops after a block
// of 16 floats once the partial sum exceeds `bound`. Falls back to the plain form when the
// processor lacks SSE3.
float squaredDistanceVector(const float* a, const float* b, int dimension, float bound);

// One node of a balanced tree (32 bytes), in preorder.
struct BalancedTreeNode {
    int32_t count = 0;      // vectors under the node; 1 marks a leaf
    int32_t splitDim = -1;  // split dimension; -1 at leaves and before the split
    float lower = 0.0f;     // bounds of the node's cell in splitDim
    float upper = 0.0f;
    float splitValue = 0.0f;
    int32_t first = -1;  // build: first position in the permutation; leaf: point number
    int32_t left = 0;    // child indices (0 at a leaf)
    int32_t right = 0;
};

// One balanced kd-tree with one vector per leaf: each node splits on its dimension of largest
// variance at the median (left child ceil(c/2) vectors), and keeps the bounds of its cell so that
// the best-bin-first search knows the exact squared distance to every postponed cell. The tree
// depends only on the block, whatever the thread count.
// Borrows: the descriptor block. Threads: build once; then any number of threads may search at
// once, each with its own BranchQueue.
class BalancedDescriptorTree {
  public:
    BalancedDescriptorTree() = default;

    // Builds over the block (parallel split passes). Fails: false, leaving the tree empty (a
    // search then finds nothing), for a null block, dimension <= 0 or pointCount <= 0, and when
    // the scratch of the split passes cannot be obtained; throws std::bad_alloc when the node
    // vector or working arrays cannot be allocated.
    [[nodiscard]] bool build(const float* data, int dimension, int pointCount);

    // The two vectors nearest to `query` (dimension floats) visiting at most `checks` leaves.
    // Returns the number found (0, 1 or 2); 0 for an empty or unbuilt tree or checks <= 0; -1 for
    // a null query, result array or queue.
    int findTwoNearest(const float* query, int32_t indices[2], float distances[2], int32_t checks,
                       BranchQueue* queue) const;

    bool built() const { return built_; }
    const std::vector<BalancedTreeNode>& nodes() const { return nodes_; }
    int dimension() const { return dimension_; }
    int pointCount() const { return pointCount_; }

  private:
    std::vector<BalancedTreeNode> nodes_;
    int32_t nodeCount_ = 0;
    const float* data_ = nullptr;  // Borrows: the descriptor block
    int32_t dimension_ = 0;
    int32_t pointCount_ = 0;
    bool built_ = false;
};

}  // namespace orb
