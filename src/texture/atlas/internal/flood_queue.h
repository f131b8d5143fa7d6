#pragma once

// The queue of the chart partitioning's flood, apart so that its order can be tested alone.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orb::internal {

// A face waiting to join a region in the partitioning's growth, keyed for the flood's order: least
// deviation first; ties go to the lower chart face, then the lower label, so the order in which
// faces join their regions is fixed by the candidates alone, not by how the queue holds them. A
// deviation is never negative, and the bits of non-negative doubles order as their values. The
// entry holds the face's place rather than the chart face, which only ties in the deviation (rare)
// look up: sixteen bytes, four to a cache line.
struct FloodEntry {
    std::uint64_t deviationBits;
    std::uint32_t near;  // the face's place in the flood's order
    std::uint32_t label;
};

// Whether entry a leaves before entry b in the flood's order.
template <typename FaceOf>
bool popsBefore(const FaceOf& faceOf, const FloodEntry& a, const FloodEntry& b) {
    if (a.deviationBits != b.deviationBits) {
        return a.deviationBits < b.deviationBits;
    }
    const std::int32_t fa = faceOf(a.near), fb = faceOf(b.near);
    return fa != fb ? fa < fb : a.label < b.label;
}

// A four-way heap whose four children of a node fill one aligned cache line (a node's children
// start at a multiple of four once three unused slots lead). The top taken by pop() stays in place
// until the next push() or pop(), so that a push right after it sinks from the top instead of the
// last entry sinking from the top and the new one rising.
template <typename FaceOf>
class FloodHeap {
  public:
    explicit FloodHeap(FaceOf faceOf) : faceOf_(faceOf) {}
    bool empty() const { return size_ == 0 || (size_ == 1 && taken_); }
    void push(const FloodEntry& entry) {
        if (taken_) {
            taken_ = false;
            sink(entry, size_);
            return;
        }
        grow();
        std::size_t at = size_++;
        while (at > 0) {
            const std::size_t parent = (at - 1) / 4;
            if (!popsBefore(entry, slot(parent))) {
                break;
            }
            slot(at) = slot(parent);
            at = parent;
        }
        slot(at) = entry;
    }
    // The least entry; the queue must not be empty.
    FloodEntry pop() {
        if (taken_) {
            --size_;
            sink(slot(size_), size_);
        }
        taken_ = true;
        return slot(0);
    }

  private:
    struct alignas(64) Line {
        FloodEntry entries[4];
    };

    FloodEntry& slot(std::size_t at) { return lines_[(at + 3) / 4].entries[(at + 3) % 4]; }
    void grow() {
        if ((size_ + 3) / 4 >= lines_.size()) {
            lines_.resize(std::max<std::size_t>(16, 2 * lines_.size()));
        }
    }
    bool popsBefore(const FloodEntry& a, const FloodEntry& b) const {
        return internal::popsBefore(faceOf_, a, b);
    }
    // Places `entry` at the top of the first n slots and lets it sink.
    void sink(const FloodEntry& entry, std::size_t n) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t first = 4 * at + 1;
            if (first >= n) {
                break;
            }
            std::size_t best = first;
            const std::size_t end = std::min(first + 4, n);
            std::uint64_t least = slot(first).deviationBits;
            bool tied = false;
            for (std::size_t c = first + 1; c < end; ++c) {
                const std::uint64_t bits = slot(c).deviationBits;
                tied |= bits == least;
                best = bits < least ? c : best;
                least = bits < least ? bits : least;
            }
            // Without equal deviations the least bits decide, in selects rather than branches.
            if (tied) {  // rare: the faces and labels decide
                best = first;
                for (std::size_t c = first + 1; c < end; ++c) {
                    best = popsBefore(slot(c), slot(best)) ? c : best;
                }
            }
            if (!popsBefore(slot(best), entry)) {
                break;
            }
            slot(at) = slot(best);
            at = best;
        }
        slot(at) = entry;
    }

    FaceOf faceOf_;
    std::vector<Line> lines_;
    std::size_t size_ = 0;
    bool taken_ = false;  // slot 0 holds the entry last popped
};

// The flood's queue of faces above the peak. A flood takes faces in order of the highest key
// (deviation bits, face, label) on the way from their seed: an entry taken above every key taken
// before it (a peak) is followed by all that it reaches through faces whose keys under its label
// lie below it (its basin), before anything else, and those all take its label whatever their
// order; the flood fills a basin itself (below() tells it what lies in one). The entries above
// the peak wait here: those at the peak's deviation in a heap ordered by face and label, the rest
// in buckets by the highest bit in which their deviation's bits differ from the peak's (a radix
// heap: the peak only rises, so an entry only moves to lower buckets), appended and scanned in
// order rather than sifted. They leave in the order of one heap. `faceOf` gives the chart face of
// a place (for ties); `warm` is told each place about to be taken as the peak rises (to request
// its records: such an entry waited long, and they are cold).
template <typename FaceOf, typename Warm>
class FloodQueue {
  public:
    FloodQueue(FaceOf faceOf, Warm warm) : faceOf_(faceOf), equal_(faceOf), warm_(warm) {}
    bool empty() const { return equal_.empty() && filled_ == 0; }
    // Whether the entry lies below the last peak taken (none before the first).
    bool below(const FloodEntry& entry) const {
        return peaked_ && popsBefore(faceOf_, entry, peak_);
    }
    // An entry not below the last peak.
    void push(const FloodEntry& entry) {
        if (entry.deviationBits == level_) {
            equal_.push(entry);
        } else {
            place(entry);
        }
    }
    // The least entry, the next peak; the queue must not be empty.
    FloodEntry pop() {
        if (equal_.empty()) {
            rise();
        }
        peak_ = equal_.pop();
        peaked_ = true;
        return peak_;
    }

  private:
    // The bucket of deviation bits above `level`: their highest bit that differs from it.
    static int bucketOf(std::uint64_t bits, std::uint64_t level) {
        return 63 - __builtin_clzll(bits ^ level);
    }
    void place(const FloodEntry& entry) {
        const int bucket = bucketOf(entry.deviationBits, level_);
        buckets_[bucket].push_back(entry);
        filled_ |= std::uint64_t(1) << bucket;
    }
    // The peak's deviation rises to the least waiting, in the lowest filled bucket; that bucket's
    // entries go to the heap at that deviation or to lower buckets.
    void rise() {
        const int bucket = __builtin_ctzll(filled_);
        std::vector<FloodEntry>& entries = buckets_[bucket];
        std::uint64_t least = entries[0].deviationBits;
        for (const FloodEntry& entry : entries) {
            least = std::min(least, entry.deviationBits);
        }
        level_ = least;
        // The filled buckets' bits kept in a register while entries are stored.
        std::uint64_t filled = filled_ & ~(std::uint64_t(1) << bucket);
        for (const FloodEntry& entry : entries) {
            if (entry.deviationBits == least) {
                warm_(entry.near);
                equal_.push(entry);
            } else {
                const int lower = bucketOf(entry.deviationBits, least);
                buckets_[lower].push_back(entry);
                filled |= std::uint64_t(1) << lower;
            }
        }
        filled_ = filled;
        entries.clear();
    }

    FaceOf faceOf_;
    FloodHeap<FaceOf> equal_;
    std::vector<FloodEntry> buckets_[64];
    std::uint64_t filled_ = 0;  // bit b: bucket b holds entries
    std::uint64_t level_ = 0;   // the peak's deviation bits (0 before the first)
    FloodEntry peak_{};
    bool peaked_ = false;
    Warm warm_;
};

}  // namespace orb::internal
