#include "mesh/kernels/splat_kd_tree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>

#include "foundation/parallel_for.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orb {

namespace {

// Entries of a leaf tested at once.
constexpr std::size_t kBallGroup = 4;

// Nodes of at most this many entries are built on the worker pool, each subtree on its own; the
// nodes above them on the calling thread. A fixed size, so that the same nodes are handed out at
// every thread count.
constexpr std::size_t kSubtreeEntries = std::size_t{1} << 15;

// The split axis: z when its extent exceeds both others, else y when it exceeds x, else x.
int splitAxisOfExtent(const vector3<float>& extent) {
    if (extent.z > extent.x && extent.z > extent.y) {
        return 2;
    }
    return extent.y > extent.x ? 1 : 0;
}

// The distance along one axis from p to [lo, hi], zero inside.
inline float axisDistance(float p, float lo, float hi) {
    return p < lo ? lo - p : (p > hi ? p - hi : 0.0f);
}

// The same without a branch, for lo <= hi: then at most one of lo - p and p - hi is positive, and
// where neither is the result is a zero, perhaps negative, which squares to the same 0.
inline float orderedAxisDistance(float p, float lo, float hi) {
#if defined(__SSE__)
    // std::max lets the compiler branch on the zero; maxss does not.
    return _mm_cvtss_f32(
        _mm_max_ss(_mm_max_ss(_mm_set_ss(lo - p), _mm_set_ss(p - hi)), _mm_setzero_ps()));
#else
    return std::max(std::max(lo - p, p - hi), 0.0f);
#endif
}

}  // namespace

// Builds a tree (or a subtree) into lists of its own, depth first from explicit stacks. A node's
// entries are positions in the builder's copy of the balls, in the splats' order; the lists of the
// nodes waiting lie one after another in one scratch list: a node's children are written after
// the last entry in use, and once a node is taken up everything after its own entries (its later
// siblings' finished subtrees) is free again.
class SplatKdTree::Builder {
  public:
    // A splat's ball as the build reads it, in the builder's own array: splitting never visits
    // the splat array, and a subtree's balls lie close together.
    struct Ball {
        float x, y, z;
        float reach2;  // squared scaled radius, as the query tests it
    };
    struct Tag {
        std::int32_t index;  // in the splat array
        float magnitude;     // |radius|, for the mean reach that stops the splitting
    };

    struct Bounds {
        float lo[3];
        float hi[3];
    };

    // A node while it is built.
    struct BuildNode {
        float split = 0;
        std::uint8_t flags = 0;
        std::uint32_t count = 0;
        std::uint64_t child = 0;                // inner node: position of its first child
        const std::int32_t* indices = nullptr;  // leaf, when not empty
        const float* balls = nullptr;
    };

    // Room handed out in portions from blocks that never move, each larger than the last: leaves
    // are written once, so nothing is copied to grow and no zeros are written first.
    template <class T>
    struct Blocks {
        std::vector<std::unique_ptr<T[]>> owned;
        T* next = nullptr;
        std::size_t left = 0;
        std::size_t nextSize = 0;  // of the next block, at least

        T* take(std::size_t n) {
            if (n > left) {
                const std::size_t size = std::max(n, nextSize);
                owned.push_back(std::make_unique_for_overwrite<T[]>(size));
                next = owned.back().get();
                left = size;
                nextSize = 2 * size;
            }
            T* portion = next;
            next += n;
            left -= n;
            return portion;
        }
    };

    // A node waiting to be built: its entries are positions [begin, end) of the builder's scratch
    // list.
    struct Pending {
        std::uint64_t node;
        int depth;
        Bounds box;
        std::uint64_t begin;
        std::uint64_t end;
    };

    explicit Builder(float scale) : scale_(scale) {}

    std::vector<BuildNode> nodes;
    Blocks<std::int32_t> indices;
    Blocks<float> balls;

    // Sizes the first blocks for a tree over `entries` balls: a leaf's box is 2.5 to 5 mean
    // reaches across, so the balls of its neighbours reach in and a splat lies in 2 to 5 leaves
    // on a surface (4.5 on the benchmark's sphere), each leaf with up to 3 ball entries of padding.
    void expect(std::uint64_t entries) {
        indices.nextSize = static_cast<std::size_t>(5 * entries + 64);
        balls.nextSize = static_cast<std::size_t>(20 * entries + 256);
    }
    // The builder's balls; its lists hold positions in these, in the splats' order.
    std::vector<Ball> ballAt;
    std::vector<Tag> tagAt;

    // Lists without the zeros a std::vector would write first: most are written once and read
    // once.
    struct Scratch {
        std::unique_ptr<std::uint32_t[]> data;
        std::uint64_t capacity = 0;

        // Room for `need` entries, keeping the first `keep`.
        void ensure(std::uint64_t need, std::uint64_t keep) {
            if (need <= capacity) {
                return;
            }
            const std::uint64_t grown = std::max(need, 2 * capacity);
            auto fresh = std::make_unique_for_overwrite<std::uint32_t[]>(grown);
            std::copy(data.get(), data.get() + keep, fresh.get());
            data = std::move(fresh);
            capacity = grown;
        }
    };
    Scratch entries;

    // A subtree waiting to be built on its own: its node, and its balls copied aside (its list
    // then being 0, 1, ..., count - 1).
    struct HandedOut {
        Pending pending;
        std::vector<Ball> balls;
        std::vector<Tag> tags;
    };

    // Builds `root` (nodes[root.node]) and its descendants. With `handedOut` given, nodes of at
    // most kSubtreeEntries entries below the root are listed there instead of built.
    void grow(const Pending& root, std::vector<HandedOut>* handedOut) {
        std::vector<Pending> stack{root};
        while (!stack.empty()) {
            const Pending p = stack.back();
            stack.pop_back();
            const std::uint64_t count = p.end - p.begin;
            if (handedOut != nullptr && p.depth > root.depth && count <= kSubtreeEntries) {
                HandedOut h{p, {}, {}};
                h.balls.resize(count);
                h.tags.resize(count);
                const std::uint32_t* list = entries.data.get() + p.begin;
                for (std::uint64_t k = 0; k < count; ++k) {
                    h.balls[k] = ballAt[list[k]];
                    h.tags[k] = tagAt[list[k]];
                }
                h.pending.begin = 0;
                h.pending.end = count;
                handedOut->push_back(std::move(h));
                continue;
            }
            if (count < static_cast<std::uint64_t>(kMinSplitSize)) {
                makeLeaf(p);
                continue;
            }
            const vector3<float> extent(p.box.hi[0] - p.box.lo[0], p.box.hi[1] - p.box.lo[1],
                                        p.box.hi[2] - p.box.lo[2]);
            const float largest = std::max(extent.x, std::max(extent.y, extent.z));
            if (p.depth >= kMaxDepth || reachStopsSplitting(p, largest)) {
                makeLeaf(p);
                continue;
            }
            const int axis = splitAxisOfExtent(extent);
            const float split = (p.box.lo[axis] + p.box.hi[axis]) * 0.5f;
            // Both children's lists after the entries in use, room for all entries in each.
            entries.ensure(p.end + 2 * count, p.end);
            Pending low{0, p.depth + 1, p.box, p.end, p.end};
            Pending high{0, p.depth + 1, p.box, p.end + count, p.end + count};
            low.box.hi[axis] = split;
            high.box.lo[axis] = split;
            if (p.depth == 0) {
                if (axis == 0) {
                    splitEntries<0, true>(p, split, low, high);
                } else if (axis == 1) {
                    splitEntries<1, true>(p, split, low, high);
                } else {
                    splitEntries<2, true>(p, split, low, high);
                }
            } else if (axis == 0) {
                splitEntries<0, false>(p, split, low, high);
            } else if (axis == 1) {
                splitEntries<1, false>(p, split, low, high);
            } else {
                splitEntries<2, false>(p, split, low, high);
            }
            low.node = nodes.size();
            high.node = low.node + 1;
            nodes[p.node].split = split;
            nodes[p.node].flags = static_cast<std::uint8_t>(axis);
            nodes[p.node].child = low.node;
            nodes.resize(nodes.size() + 2);
            // The upper child first: its lists then follow its own entries, and the lower
            // child's stay untouched below them until it is taken up.
            stack.push_back(low);
            stack.push_back(high);
        }
    }

    // Appends a subtree built by another builder, whose root stands for nodes[at], and takes
    // over its blocks.
    void append(std::uint64_t at, Builder& sub) {
        const std::uint64_t nodeOffset = nodes.size() - 1;  // sub's position 1 lands at size()
        const auto moved = [&](BuildNode n) {
            if ((n.flags & kLeafFlag) == 0) {
                n.child += nodeOffset;
            }
            return n;
        };
        nodes[at] = moved(sub.nodes[0]);
        for (std::size_t i = 1; i < sub.nodes.size(); ++i) {
            nodes.push_back(moved(sub.nodes[i]));
        }
        for (auto& block : sub.indices.owned) {
            indices.owned.push_back(std::move(block));
        }
        for (auto& block : sub.balls.owned) {
            balls.owned.push_back(std::move(block));
        }
    }

  private:
    // Copies each entry of p to the lower and/or upper child whose box its ball reaches, in
    // order. The squared distance to a child's box
    // is formed axis by axis in the order x, y, z as for any box, so each test is the same to the
    // last bit; the terms of the two axes other than A are the node's own and serve both
    // children.
    // Below the root every entry's ball reaches the node's box (that is how it got there), and
    // the child on the side of its centre has the node's distance, so only the other child is
    // tested (its term on A is the distance to the split, whose sign the square drops). The root
    // also holds the balls of radius 0, which reach nothing: there both children are tested.
    // Below the root a box is never inside out (lo > hi), where orderedAxisDistance would differ:
    // only the far side of a split at infinity is, and no finite ball reaches it, so such a node
    // is an empty leaf.
    template <int A, bool kBothSides>
    void splitEntries(const Pending& p, float split, Pending& low, Pending& high) {
        const std::uint32_t* in = entries.data.get() + p.begin;
        std::uint32_t* lowOut = entries.data.get() + low.begin;
        std::uint32_t* highOut = entries.data.get() + high.begin;
        const Ball* balls = ballAt.data();
        const std::uint64_t count = p.end - p.begin;
        const float lo0 = p.box.lo[0], lo1 = p.box.lo[1], lo2 = p.box.lo[2];
        const float hi0 = p.box.hi[0], hi1 = p.box.hi[1], hi2 = p.box.hi[2];
        const float loA = p.box.lo[A], hiA = p.box.hi[A];
        std::uint64_t nLow = 0;
        std::uint64_t nHigh = 0;
        // Keeps entry k on the sides that `inLow` and `inHigh` say.
        const auto place = [&](std::uint64_t k, bool inLow, bool inHigh) {
            const std::uint32_t e = in[k];
            // Written always, kept by advancing: no branch on the side.
            lowOut[nLow] = e;
            highOut[nHigh] = e;
            nLow += inLow ? 1 : 0;
            nHigh += inHigh ? 1 : 0;
        };
        std::uint64_t k = 0;
#if defined(__SSE__)
        if constexpr (!kBothSides) {
            // Four entries at once, lane for lane the arithmetic of the loop below.
            const __m128 zero = _mm_setzero_ps();
            const __m128 splitV = _mm_set1_ps(split);
            const __m128 lo[3] = {_mm_set1_ps(lo0), _mm_set1_ps(lo1), _mm_set1_ps(lo2)};
            const __m128 hi[3] = {_mm_set1_ps(hi0), _mm_set1_ps(hi1), _mm_set1_ps(hi2)};
            for (; k + 4 <= count; k += 4) {
                __m128 c[3];
                __m128 reach2 = _mm_loadu_ps(&balls[in[k + 3]].x);
                c[0] = _mm_loadu_ps(&balls[in[k]].x);
                c[1] = _mm_loadu_ps(&balls[in[k + 1]].x);
                c[2] = _mm_loadu_ps(&balls[in[k + 2]].x);
                _MM_TRANSPOSE4_PS(c[0], c[1], c[2], reach2);
                __m128 d[3];
                for (int a = 0; a < 3; ++a) {
                    d[a] = a == A ? _mm_sub_ps(c[a], splitV)
                                  : _mm_max_ps(_mm_max_ps(_mm_sub_ps(lo[a], c[a]),
                                                          _mm_sub_ps(c[a], hi[a])),
                                               zero);
                }
                const __m128 d2 =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])),
                               _mm_mul_ps(d[2], d[2]));
                const int reaches = _mm_movemask_ps(_mm_cmpgt_ps(reach2, d2));
                const int below = _mm_movemask_ps(_mm_cmplt_ps(c[A], splitV));
                const int lowMask = below | reaches;
                const int highMask = (~below & 15) | reaches;
                for (int lane = 0; lane < 4; ++lane) {
                    place(k + lane, ((lowMask >> lane) & 1) != 0, ((highMask >> lane) & 1) != 0);
                }
            }
        }
#endif
        for (; k < count; ++k) {
            const Ball e = balls[in[k]];
            const float pa = A == 0 ? e.x : (A == 1 ? e.y : e.z);
            const auto distance = [](float c, float lo, float hi) {
                return kBothSides ? axisDistance(c, lo, hi) : orderedAxisDistance(c, lo, hi);
            };
            float d[3];
            d[0] = A == 0 ? 0.0f : distance(e.x, lo0, hi0);
            d[1] = A == 1 ? 0.0f : distance(e.y, lo1, hi1);
            d[2] = A == 2 ? 0.0f : distance(e.z, lo2, hi2);
            bool inLow;
            bool inHigh;
            if constexpr (kBothSides) {
                float dLow[3] = {d[0], d[1], d[2]};
                float dHigh[3] = {d[0], d[1], d[2]};
                dLow[A] = axisDistance(pa, loA, split);
                dHigh[A] = axisDistance(pa, split, hiA);
                inLow = e.reach2 > dLow[0] * dLow[0] + dLow[1] * dLow[1] + dLow[2] * dLow[2];
                inHigh = e.reach2 > dHigh[0] * dHigh[0] + dHigh[1] * dHigh[1] + dHigh[2] * dHigh[2];
            } else {
                d[A] = pa - split;
                const bool reachesOther = e.reach2 > d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                const bool below = pa < split;
                inLow = below | reachesOther;
                inHigh = !below | reachesOther;
            }
            place(k, inLow, inHigh);
        }
        low.end = low.begin + nLow;
        high.end = high.begin + nHigh;
    }

    // Whether the node's balls are too large for its box to be split: its extent `largest` is
    // below kLeafExtentInRadii mean scaled reaches, the mean taken from the magnitudes summed in
    // float, in order. The test grows with that sum, so a sum in double taken in any order, with
    // the bound on the float sum's rounding error around it, decides it unless the sum lies
    // within that bound of the edge; only then are the magnitudes summed in order.
    // Magnitudes: the ball tests square the reach, so a negative radius or scale acts as its
    // magnitude there, and a negative mean would never stop the splitting while every node holds
    // as many overlapping balls as before.
    bool reachStopsSplitting(const Pending& p, float largest) const {
        const std::uint32_t* list = entries.data.get() + p.begin;
        const Tag* tags = tagAt.data();
        const std::uint64_t count = p.end - p.begin;
        const float n = static_cast<float>(count);
        const auto stops = [&](float radiusSum) {
            const float meanReach = radiusSum * std::fabs(scale_) / n;
            return kLeafExtentInRadii * meanReach > largest;
        };
        const double orderedError = static_cast<double>(count) * 0x1p-24;
        if (orderedError < 0.25) {
            double part[4] = {0, 0, 0, 0};
            std::uint64_t k = 0;
            for (; k + 4 <= count; k += 4) {
                for (int j = 0; j < 4; ++j) {
                    part[j] += static_cast<double>(
                        tags[list[k + static_cast<std::uint64_t>(j)]].magnitude);
                }
            }
            for (; k < count; ++k) {
                part[0] += static_cast<double>(tags[list[k]].magnitude);
            }
            const double sum = (part[0] + part[1]) + (part[2] + part[3]);
            // Terms of at most float's range: the double sum is exact to count × 2^-53 of
            // itself; the float sum in order is the true sum to count × 2^-24 / (1 - that) of it
            // (a term's share of slack for this arithmetic on top).
            const double floatSlack = orderedError / (1.0 - orderedError) + 0x1p-40;
            const double doubleSlack = static_cast<double>(count) * 0x1p-52 + 0x1p-50;
            const double low = sum * (1.0 - floatSlack) * (1.0 - doubleSlack);
            const double high = sum * (1.0 + floatSlack) * (1.0 + doubleSlack);
            if (high < static_cast<double>(FLT_MAX)) {
                float lowF = static_cast<float>(low);
                if (static_cast<double>(lowF) > low) {
                    lowF = std::nextafter(lowF, 0.0f);
                }
                float highF = static_cast<float>(high);
                if (static_cast<double>(highF) < high) {
                    highF = std::nextafter(highF, FLT_MAX);
                }
                if (stops(lowF)) {
                    return true;
                }
                if (!stops(highF)) {
                    return false;
                }
            }
        }
        float radiusSum = 0;
        for (std::uint64_t k = 0; k < count; ++k) {
            radiusSum += tags[list[k]].magnitude;
        }
        return stops(radiusSum);
    }

    void makeLeaf(const Pending& p) {
        BuildNode& node = nodes[p.node];
        const std::uint64_t count = p.end - p.begin;
        node.flags = kLeafFlag;
        node.count = static_cast<std::uint32_t>(count);
        if (count == 0) {
            return;
        }
        const std::uint32_t* list = entries.data.get() + p.begin;
        std::int32_t* index = indices.take(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            index[k] = tagAt[list[k]].index;
        }
        const Ball* e = ballAt.data();
        const std::size_t groups = (count + kBallGroup - 1) / kBallGroup;
        float* out = balls.take(groups * 4 * kBallGroup);
        // The last group's padding: radius 0 contains nothing.
        std::fill(out + (groups - 1) * 4 * kBallGroup, out + groups * 4 * kBallGroup, 0.0f);
        node.indices = index;
        node.balls = out;
        std::uint64_t k = 0;
#if defined(__SSE__)
        // Whole groups: four balls' x, y, z, reach² turned into the group's four rows.
        for (; k + kBallGroup <= count; k += kBallGroup) {
            __m128 r0 = _mm_loadu_ps(&e[list[k]].x);
            __m128 r1 = _mm_loadu_ps(&e[list[k + 1]].x);
            __m128 r2 = _mm_loadu_ps(&e[list[k + 2]].x);
            __m128 r3 = _mm_loadu_ps(&e[list[k + 3]].x);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* group = out + k * 4;
            _mm_storeu_ps(group, r0);
            _mm_storeu_ps(group + kBallGroup, r1);
            _mm_storeu_ps(group + 2 * kBallGroup, r2);
            _mm_storeu_ps(group + 3 * kBallGroup, r3);
        }
#endif
        for (; k < count; ++k) {
            float* group = out + (k / kBallGroup) * 4 * kBallGroup;
            const std::size_t lane = k % kBallGroup;
            const Ball& b = e[list[k]];
            group[lane] = b.x;
            group[kBallGroup + lane] = b.y;
            group[2 * kBallGroup + lane] = b.z;
            group[3 * kBallGroup + lane] = b.reach2;
        }
    }

    float scale_;
};

SplatKdTree::SplatKdTree(const std::vector<Splat>& splats) : splats_(splats) {}

SplatKdTree::~SplatKdTree() = default;

void SplatKdTree::build() {
    nodes_.clear();
    indexBlocks_.clear();
    ballBlocks_.clear();
    builtScale_ = radiusScale_;
    Builder top(builtScale_);
    Builder::Bounds box{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    // The root's entries, then the lists of the levels below (about six times the entries).
    top.entries.ensure(6 * splats_.size() + kMinSplitSize, 0);
    std::uint64_t kept = 0;
    top.ballAt.reserve(splats_.size());
    top.tagAt.reserve(splats_.size());
    for (size_t i = 0; i < splats_.size(); ++i) {
        const Splat& s = splats_[i];
        const float scaled = s.radius * builtScale_;
        const float reach = std::fabs(scaled);
        // The ball's box, axis by axis (vector3's operator[] checks its bounds on every read).
        const float lo[3] = {s.position.x - reach, s.position.y - reach, s.position.z - reach};
        const float hi[3] = {s.position.x + reach, s.position.y + reach, s.position.z + reach};
        if (!(std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(lo[2]) &&
              std::isfinite(hi[0]) && std::isfinite(hi[1]) && std::isfinite(hi[2]))) {
            continue;
        }
        top.ballAt.push_back({s.position.x, s.position.y, s.position.z, scaled * scaled});
        top.tagAt.push_back({static_cast<std::int32_t>(i), std::fabs(s.radius)});
        top.entries.data[kept] = static_cast<std::uint32_t>(kept);
        ++kept;
        for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::min(box.lo[a], lo[a]);
            box.hi[a] = std::max(box.hi[a], hi[a]);
        }
    }
    top.nodes.resize(1);
    const Builder::Pending root{0, 0, box, 0, kept};

    top.expect(kept > kSubtreeEntries ? kSubtreeEntries : kept);
    // The upper levels on this thread, then each subtree below them on the worker pool into its
    // own lists, appended in the order they were handed out. A tree no larger than a subtree is
    // built here whole.
    std::vector<Builder::HandedOut> handedOut;
    top.grow(root, kept > kSubtreeEntries ? &handedOut : nullptr);
    top.entries = {};
    top.ballAt = {};
    top.tagAt = {};
    std::vector<std::unique_ptr<Builder>> subtrees(handedOut.size());
    internal::parallelFor(handedOut.size(), 1, internal::loopThreads(), [&](std::size_t j) {
        auto sub = std::make_unique<Builder>(builtScale_);
        sub->ballAt = std::move(handedOut[j].balls);
        sub->tagAt = std::move(handedOut[j].tags);
        Builder::Pending p = handedOut[j].pending;
        p.node = 0;
        // Room for the lists of the levels below too (about six times the entries).
        sub->entries.ensure(6 * p.end + kMinSplitSize, 0);
        std::iota(sub->entries.data.get(), sub->entries.data.get() + p.end, std::uint32_t{0});
        sub->nodes.resize(1);
        sub->expect(p.end - p.begin);
        sub->grow(p, nullptr);
        sub->entries = {};
        sub->ballAt = {};
        sub->tagAt = {};
        subtrees[j] = std::move(sub);
    });
    for (std::size_t j = 0; j < subtrees.size(); ++j) {
        top.append(handedOut[j].pending.node, *subtrees[j]);
        subtrees[j].reset();
    }

    indexBlocks_ = std::move(top.indices.owned);
    ballBlocks_ = std::move(top.balls.owned);
    nodes_.resize(top.nodes.size());
    for (std::size_t i = 0; i < top.nodes.size(); ++i) {
        const Builder::BuildNode& b = top.nodes[i];
        Node& n = nodes_[i];
        n.split = b.split;
        n.flags = b.flags;
        n.count = b.count;
        if ((b.flags & kLeafFlag) == 0) {
            n.children = nodes_.data() + b.child;
        } else {
            n.indices = b.indices;
            n.balls = b.balls;
        }
    }
}

void SplatKdTree::query(const vector3<float>& q, std::vector<SplatNeighbour>& out) const {
    out.clear();
    const Node* node = root();
    if (node == nullptr) {
        return;
    }
    while (!node->isLeaf()) {
        node = &node->children[q[node->axis()] - node->split < 0 ? 0 : 1];
    }
    // Every lane forms (dx dx + dy dy) + dz dz as the plain test would, and the test is the
    // strict reach^2 > d2 (false for NaN), so the answer is the same bit for bit.
    const float* balls = node->balls;
    float d2[kBallGroup];
    for (std::uint32_t first = 0; first < node->count; first += kBallGroup) {
        const float* group = balls + static_cast<std::size_t>(first) * 4;
        unsigned inside = 0;
#if defined(__SSE__)
        const __m128 dx = _mm_sub_ps(_mm_set1_ps(q.x), _mm_loadu_ps(group));
        const __m128 dy = _mm_sub_ps(_mm_set1_ps(q.y), _mm_loadu_ps(group + kBallGroup));
        const __m128 dz = _mm_sub_ps(_mm_set1_ps(q.z), _mm_loadu_ps(group + 2 * kBallGroup));
        const __m128 sum =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        _mm_storeu_ps(d2, sum);
        inside = static_cast<unsigned>(
            _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(group + 3 * kBallGroup), sum)));
#else
        for (std::size_t lane = 0; lane < kBallGroup; ++lane) {
            const float dx = q.x - group[lane];
            const float dy = q.y - group[kBallGroup + lane];
            const float dz = q.z - group[2 * kBallGroup + lane];
            d2[lane] = dx * dx + dy * dy + dz * dz;
            inside |= group[3 * kBallGroup + lane] > d2[lane] ? 1u << lane : 0u;
        }
#endif
        for (; inside != 0; inside &= inside - 1) {
            const auto lane = static_cast<std::uint32_t>(__builtin_ctz(inside));
            const std::int32_t i = node->indices[first + lane];
            const Splat& s = splats_[static_cast<std::size_t>(i)];
            out.push_back({i, s.position, s.normal, s.radius, d2[lane], 0.0f});
        }
    }
}

}  // namespace orb
