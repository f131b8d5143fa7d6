#pragma once

// The versioned scanline of the contour simplification sweep (PersistentSkipList): a skip list
// whose links keep their history, so the list can be read as it stood at any earlier version.
//
// Owns: a PersistentSkipList owns its nodes and link histories. Threads: one list belongs to one
// thread at a time. Fails: std::runtime_error with fixed texts (see insert and remove), after
// which the list is abandoned.

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace orb {

// The scanline of the contour simplification sweep: an ordered list of the segments crossing the
// vertical sweep line, kept as a skip list whose links remember every change. Each insertion or
// removal creates a new version, and the list can later be read exactly as it stood at any
// earlier version without replaying the sweep.
//
// Nodes live in one vector and refer to each other by index; index 0 means "no node". Every link
// keeps a history of (version, target) entries in increasing version order. All changes made by
// one insertion or removal carry the same version, so every version is a consistent state.
//
// Failures throw std::runtime_error with fixed texts (see insert and remove); the structure is
// not repaired afterwards and the caller abandons it. Not thread-safe.
class PersistentSkipList {
  public:
    // Version argument meaning "the latest version" in every read.
    static constexpr int kLatestVersion = -2;
    // Version result meaning "no version yet" or "not found".
    static constexpr int kNoVersion = -1;

    // A segment crossing the sweep line. (x1, y1) is the lexicographically smaller endpoint
    // (by x, then y); the caller guarantees the order. `edge` identifies the segment: two values
    // are the same segment exactly when their edge indices are equal.
    struct Segment {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::uint64_t edge = 0;
    };

    struct Node {
        bool hasValue = false;  // false for the placeholder and the head nodes
        Segment value;
        std::vector<std::uint64_t> nextTargets;
        std::vector<int> nextVersions;
        std::vector<std::uint64_t> downTargets;
        std::vector<int> downVersions;
    };

    // Placeholder node 0, first head node 1, heads {0 -> 1}, version 0, random state 239.
    PersistentSkipList();

    // Reserves room for `count` nodes.
    void reserve(std::size_t count);

    // Inserts the segment at the current sweep position (sweepX) and returns the new version.
    // Throws std::runtime_error "Simplification failed! Edge already inserted in scanline!" when
    // nothing changed, and "Simplification failed! Scanline invariant for simplification
    // EdgesComparator failed!" when two segments cannot be ordered at sweepX.
    int insert(const Segment& segment);

    // Removes the segment and returns the new version. Throws std::runtime_error
    // "Simplification failed! Edge wasn't removed from scanline - was not found!" when nothing
    // changed, or the comparator failure above.
    int remove(const Segment& segment);

    // Every segment on the scanline at version v (kLatestVersion for the latest), in scanline
    // order: along next links a segment precedes those lying on its left side.
    std::vector<Segment> segmentsAt(int v) const;

    // The latest version (0 for a fresh structure).
    int version() const { return version_; }

    // Number of levels at version v.
    int levelCount(int v = kLatestVersion) const;

    // True when segment p precedes segment q on the scanline at sweep abscissa s. Throws the
    // comparator failure when no rule applies.
    static bool precedes(const Segment& p, const Segment& q, double s);

    // The abscissa of the event being processed; set by the caller before every insert and
    // remove, read by the scanline order.
    double sweepX = 0.0;

    // Per-level recursion behind insert: returns (node made on this level or 0, version).
    std::pair<std::uint64_t, int> insertAt(std::uint64_t a, const Segment& segment, int t);
    // Per-level recursion behind remove: returns the version of the change or kNoVersion.
    int removeAt(std::uint64_t a, const Segment& segment, int t);

  private:
    std::uint64_t nextOf(std::uint64_t node, int v) const;
    std::uint64_t downOf(std::uint64_t node, int v) const;
    std::uint64_t headAt(int v) const;
    std::uint64_t walk(std::uint64_t a, const Segment& segment, int t) const;
    bool isSegmentNode(std::uint64_t node, const Segment& segment) const;
    std::uint64_t appendNode(const Segment& segment, int v, std::uint64_t next, std::uint64_t down);
    void appendNext(std::uint64_t node, int v, std::uint64_t target);
    bool draw();

    std::vector<Node> nodes_;
    // Key: minus the version from which that head is the top-left node of the list.
    std::map<int, std::uint64_t> heads_;
    int version_ = 0;
    std::minstd_rand0 engine_;
};

}  // namespace orb
