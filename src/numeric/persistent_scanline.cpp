/*
 * Keeps an ordered list of segments as a skip list whose past versions stay readable. Nodes are
 * never erased or relinked in place: a change appends a link with a new version number to the
 * history of the node before it, and a reader follows the links valid at the version it asks for.
 * A successful insert or remove makes exactly one new version, shared by all the levels it
 * touches. Both compare segments at sweepX, so that must be set before they are called.
 */
#include "numeric/persistent_scanline.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "foundation/vector.h"
#include "numeric/orientation.h"
#include "numeric/skip_list.h"

namespace orb {

namespace {

// Fewer levels than the DCEL sweep's list: the persistent list copies a link history per level.
constexpr double kPromotionProbability = 0.2;

constexpr const char* kInvariantFailed =
    "Simplification failed! Scanline invariant for simplification EdgesComparator failed!";
constexpr const char* kAlreadyInserted =
    "Simplification failed! Edge already inserted in scanline!";
constexpr const char* kScanlineEdgeNotRemoved =
    "Simplification failed! Edge wasn't removed from scanline - was not found!";

// Index 0 stands both for the end of a level and for having no level below.
constexpr std::uint64_t kNoNode = 0;
constexpr std::uint64_t kFirstHead = 1;

// The target of a link history at version v: the entry with the greatest version not above v.
std::uint64_t linkAt(const std::vector<std::uint64_t>& targets, const std::vector<int>& versions,
                     int v) {
    if (targets.empty()) {
        return kNoNode;
    }
    if (v == PersistentSkipList::kLatestVersion) {
        return targets.back();
    }
    // Versions are in ascending order and parallel to the targets. With versions {0, 3, 7} and v =
    // 5 the search stops at 7, so the entry before it, targets[1], applies. If every version is
    // above v, the node had no link yet.
    const auto it = std::upper_bound(versions.begin(), versions.end(), v);
    if (it == versions.begin()) {
        return kNoNode;
    }
    return targets[static_cast<std::size_t>(it - versions.begin()) - 1];
}

}  // namespace

PersistentSkipList::PersistentSkipList() : engine_(kSweepRandomSeed) {
    nodes_.emplace_back();  // placeholder: no link ever leads to node 0
    Node head;
    head.nextTargets = {kNoNode};
    head.nextVersions = {0};
    head.downTargets = {kNoNode};
    head.downVersions = {0};
    nodes_.push_back(std::move(head));
    heads_[0] = kFirstHead;
}

// The count is in nodes, not segments: a segment takes one node on each level it reaches, and
// heads take nodes too.
void PersistentSkipList::reserve(std::size_t count) {
    nodes_.reserve(count);
}

// p precedes q when q lies to the left of p, directed from p1 to p2. For p from (0,0) to (4,0) and
// q from (0,0) to (4,2) the starts coincide, so q2 is tested; it is on the left and the result is
// true. Collinear points give false.
bool PersistentSkipList::precedes(const Segment& p, const Segment& q, double s) {
    const vector2<double> p1(p.x1, p.y1), p2(p.x2, p.y2);
    const vector2<double> q1(q.x1, q.y1), q2(q.x2, q.y2);
    if (p1 == q1) {
        return orientation2d(p1, p2, q2) == -1;
    }
    if (p2 == q2 || q1.x == s) {
        return orientation2d(p1, p2, q1) == -1;
    }
    if (q2.x == s) {
        return orientation2d(p1, p2, q2) == -1;
    }
    // From here an endpoint of p is tested against q, so the roles swap and so does the sign: p to
    // the right of q.
    if (p1.x == s) {
        return orientation2d(q1, q2, p1) == 1;
    }
    if (p2.x == s) {
        return orientation2d(q1, q2, p2) == 1;
    }
    // Reached when the segments share neither start nor end and no endpoint has x exactly equal to
    // s.
    throw std::runtime_error(kInvariantFailed);
}

std::uint64_t PersistentSkipList::nextOf(std::uint64_t node, int v) const {
    return linkAt(nodes_[node].nextTargets, nodes_[node].nextVersions, v);
}

std::uint64_t PersistentSkipList::downOf(std::uint64_t node, int v) const {
    return linkAt(nodes_[node].downTargets, nodes_[node].downVersions, v);
}

std::uint64_t PersistentSkipList::headAt(int v) const {
    if (v == kLatestVersion) {
        return heads_.begin()->second;
    }
    // Keys are negated versions, so the newest head comes first. With heads made at versions 0, 4
    // and 9 and v = 6, the search for -6 finds -4, the head of version 4.
    const auto it = heads_.lower_bound(-v);
    // Before version 0 nothing exists; the first head has no link at such a version.
    return it == heads_.end() ? kFirstHead : it->second;
}

bool PersistentSkipList::isSegmentNode(std::uint64_t node, const Segment& segment) const {
    return node != kNoNode && nodes_[node].value.edge == segment.edge;
}

std::uint64_t PersistentSkipList::walk(std::uint64_t a, const Segment& segment, int t) const {
    for (;;) {
        const std::uint64_t n = nextOf(a, t);
        // Stopping before a node with the same edge lets insert detect a duplicate and remove find
        // its target. This check comes before precedes, so a segment is not compared with itself.
        if (n == kNoNode || nodes_[n].value.edge == segment.edge ||
            !precedes(nodes_[n].value, segment, sweepX)) {
            return a;
        }
        a = n;
    }
}

std::uint64_t PersistentSkipList::appendNode(const Segment& segment, int v, std::uint64_t next,
                                             std::uint64_t down) {
    Node node;
    node.hasValue = true;
    node.value = segment;
    node.nextTargets = {next};
    node.nextVersions = {v};
    node.downTargets = {down};
    node.downVersions = {v};
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

// v must not be below the last version recorded for this node, since linkAt does a binary search
// over the history.
void PersistentSkipList::appendNext(std::uint64_t node, int v, std::uint64_t target) {
    nodes_[node].nextTargets.push_back(target);
    nodes_[node].nextVersions.push_back(v);
}

bool PersistentSkipList::draw() {
    // The engine is seeded once in the constructor, so the number and order of draws decide how
    // high later segments reach.
    return static_cast<double>(sweepUniformDraw(engine_)) < kPromotionProbability;
}

std::pair<std::uint64_t, int> PersistentSkipList::insertAt(std::uint64_t a, const Segment& segment,
                                                           int t) {
    const std::uint64_t b = walk(a, segment, t);
    const std::uint64_t after = nextOf(b, t);
    // The edge is already here. Returning t, which is kLatestVersion, with no node makes every
    // level above give up, and insert then sees an unchanged version and throws.
    if (isSegmentNode(after, segment)) {
        return {kNoNode, t};
    }
    std::uint64_t below = kNoNode;
    int c = kNoVersion;
    if (const std::uint64_t down = downOf(b, t); down != kNoNode) {
        std::tie(below, c) = insertAt(down, segment, t);
        // A segment rises to this level only if it was placed on the one below and the draw
        // succeeds.
        if (below == kNoNode || !draw()) {
            return {kNoNode, c};
        }
    }
    // Only the lowest level opens a new version; the levels above reuse the one handed up to them.
    if (c == kNoVersion) {
        c = ++version_;
    }
    const std::uint64_t node = appendNode(segment, c, after, below);
    appendNext(b, c, node);
    return {node, c};
}

int PersistentSkipList::insert(const Segment& segment) {
    const int vStart = version_;
    const std::uint64_t head = headAt(kLatestVersion);
    const std::uint64_t b = walk(head, segment, kLatestVersion);
    const std::uint64_t after = nextOf(b, kLatestVersion);
    int result = vStart;
    if (!isSegmentNode(after, segment)) {
        std::uint64_t below = kNoNode;
        int d = kNoVersion;
        bool topNode = true;
        if (const std::uint64_t down = downOf(b, kLatestVersion); down != kNoNode) {
            std::tie(below, d) = insertAt(down, segment, kLatestVersion);
            if (d == kLatestVersion) {
                d = version_;
            }
            topNode = below != kNoNode && draw();
        } else {
            d = ++version_;
        }
        if (topNode) {
            const std::uint64_t node = appendNode(segment, d, after, below);
            appendNext(b, d, node);
            if (draw()) {
                // Grow by one level: the segment alone on a new top level under a new head.
                const std::uint64_t top = appendNode(segment, d, kNoNode, node);
                Node newHead;
                newHead.nextTargets = {top};
                newHead.nextVersions = {d};
                newHead.downTargets = {head};
                newHead.downVersions = {d};
                nodes_.push_back(std::move(newHead));
                // The new head becomes the first entry and so the latest one, while versions
                // before d still start at the old head.
                heads_[-d] = nodes_.size() - 1;
            }
        }
        result = d;
    }
    // Links are appended only after the version has gone up, so when this throws the list is
    // unchanged.
    if (result == vStart) {
        throw std::runtime_error(kAlreadyInserted);
    }
    return result;
}

int PersistentSkipList::removeAt(std::uint64_t a, const Segment& segment, int t) {
    const std::uint64_t b = walk(a, segment, t);
    const std::uint64_t down = downOf(b, t);
    int c = down != kNoNode ? removeAt(down, segment, t) : kNoVersion;
    const std::uint64_t s = nextOf(b, t);
    if (isSegmentNode(s, segment)) {
        if (c == kNoVersion) {
            c = ++version_;
        }
        // The removed node keeps its own links, so older versions still pass through it; only from
        // version c on does b skip it.
        appendNext(b, c, nextOf(s, t));
    }
    return c;
}

int PersistentSkipList::remove(const Segment& segment) {
    const int vStart = version_;
    const std::uint64_t head = headAt(kLatestVersion);
    const std::uint64_t b = walk(head, segment, kLatestVersion);
    const std::uint64_t down = downOf(b, kLatestVersion);
    int c = down != kNoNode ? removeAt(down, segment, kLatestVersion) : kNoVersion;
    const std::uint64_t s = nextOf(b, kLatestVersion);
    if (isSegmentNode(s, segment)) {
        if (c == kNoVersion) {
            c = ++version_;
        }
        appendNext(b, c, nextOf(s, kLatestVersion));
    }
    int result = vStart;
    if (c != kNoVersion) {
        // Drop empty top levels for the new version; older versions keep their heads.
        std::uint64_t h = head;
        // A list that becomes empty falls back to its lowest level, where the missing down link
        // ends the loop.
        while (nextOf(h, c) == kNoNode && downOf(h, c) != kNoNode) {
            h = downOf(h, c);
        }
        if (h != head) {
            heads_[-c] = h;
        }
        result = c;
    }
    if (result == vStart) {
        throw std::runtime_error(kScanlineEdgeNotRemoved);
    }
    return result;
}

std::vector<PersistentSkipList::Segment> PersistentSkipList::segmentsAt(int v) const {
    std::uint64_t h = headAt(v);
    // The lowest level holds every segment, so the walk starts from the bottom head.
    for (std::uint64_t d = downOf(h, v); d != kNoNode; d = downOf(h, v)) {
        h = d;
    }
    std::vector<Segment> out;
    for (std::uint64_t n = nextOf(h, v); n != kNoNode; n = nextOf(n, v)) {
        out.push_back(nodes_[n].value);
    }
    return out;
}

int PersistentSkipList::levelCount(int v) const {
    // An empty list still counts as one level.
    int levels = 1;
    for (std::uint64_t h = headAt(v); downOf(h, v) != kNoNode; h = downOf(h, v)) {
        ++levels;
    }
    return levels;
}

}  // namespace orb
