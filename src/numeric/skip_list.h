#pragma once

// The randomised skip list of the contour sweeps (SkipList), ordered by a comparator that may
// change meaning between operations, and the seeded level draws that make its shape repeatable.
//
// Owns: a SkipList owns its nodes and its level generator. Threads: one list belongs to one
// thread. Fails: a throwing comparator leaves the list without any new link.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace orb {

// Level draws of the sweep structures of the contour code. Every structure owns a
// minimal-standard generator (multiplier 16807, modulus 2^31 - 1) started at this state, so that
// two structures fed the same operations take the same shape and contour processing gives the
// same result on every run.
constexpr std::uint_fast32_t kSweepRandomSeed = 239;

// One uniform draw in [0, 1): advances the engine by one step and maps its state x to
// float(x - 1) * 2^-31, the mapping the standard library uses for a float distribution over
// this engine (kept here by hand so that it does not depend on the library).
inline float sweepUniformDraw(std::minstd_rand0& engine) {
    const auto x = engine();
    float u = static_cast<float>(x - std::minstd_rand0::min()) * 0x1p-31f;
    if (u >= 1.0f) {
        u = 0x1.fffffep-1f;  // the largest float below 1, as the distribution clamps
    }
    const float lo = 0.0f, hi = 1.0f;
    return lo + (hi - lo) * u;
}

// A randomised skip list ordered by a comparator whose meaning may change between operations
// (the sweep-line order of active edges at the current sweep position). Levels are linked towers
// of shared nodes; promotion probability is 1/2.
//
// Comparator: `bool comp(const T& element, const T& searched)` is true when the list element
// lies before the searched value. Identity is plain equality of values (operator==).
// The comparator may throw; an operation that throws has not linked anything new.
// Not thread-safe: one list belongs to one thread.
template <class T, class Comparator>
class SkipList {
  public:
    struct Node {
        std::optional<T> value;      // empty in head nodes
        std::shared_ptr<Node> next;  // following node on this level, null at the end
        std::shared_ptr<Node> down;  // same element one level lower; in a head, the head below
    };

    // One empty level; engine state kSweepRandomSeed.
    explicit SkipList(Comparator comparator = Comparator())
        : comparator_(std::move(comparator)),
          head_(std::make_shared<Node>()),
          engine_(kSweepRandomSeed) {}

    // Releases the nodes iteratively: a long level would otherwise be destroyed by a chain of
    // nested destructor calls as deep as the list is long.
    ~SkipList() { releaseNodes(std::move(head_)); }

    SkipList(const SkipList&) = delete;
    SkipList& operator=(const SkipList&) = delete;
    SkipList(SkipList&&) noexcept = default;
    SkipList& operator=(SkipList&& other) noexcept {
        if (this != &other) {
            releaseNodes(std::move(head_));
            comparator_ = std::move(other.comparator_);
            head_ = std::move(other.head_);
            engine_ = other.engine_;
        }
        return *this;
    }

    // The comparator, so the caller can move the sweep position between operations.
    Comparator& comparator() { return comparator_; }
    const Comparator& comparator() const { return comparator_; }

    // Inserts v; does nothing when v is already present where the search meets it.
    void insert(const T& v) {
        Node* p = findLevel(head_.get(), v);
        if (holds(p->next, v)) {
            return;
        }
        std::shared_ptr<Node> child;
        bool create = true;
        if (p->down) {
            child = insertBelow(p->down.get(), v);
            create = child && coinFlip();
        }
        if (!create) {
            return;
        }
        auto node = makeNode(v, p->next, child);
        p->next = node;
        if (coinFlip()) {
            auto top = makeNode(v, nullptr, node);
            auto newHead = std::make_shared<Node>();
            newHead->next = std::move(top);
            newHead->down = std::move(head_);
            head_ = std::move(newHead);
        }
    }

    // Unlinks v from every level; true when it was found on at least one level.
    bool erase(const T& v) {
        Node* p = findLevel(head_.get(), v);
        bool found = p->down ? eraseBelow(p->down.get(), v) : false;
        if (holds(p->next, v)) {
            p->next = p->next->next;
            found = true;
        }
        while (!head_->next && head_->down) {
            head_ = head_->down;
        }
        return found;
    }

    // The element just before the position of v and the element at that position (the first
    // element that is not less than v); each empty when there is none.
    std::pair<std::optional<T>, std::optional<T>> neighbours(const T& v) {
        Node* p = findLevel(head_.get(), v);
        while (p->down) {
            p = findLevel(p->down.get(), v);
        }
        std::optional<T> after;
        if (p->next) {
            after = p->next->value;
        }
        return {p->value, after};
    }

    // All elements in order (the bottom level).
    std::vector<T> values() const {
        const Node* p = head_.get();
        while (p->down) {
            p = p->down.get();
        }
        std::vector<T> out;
        for (const Node* n = p->next.get(); n; n = n->next.get()) {
            out.push_back(*n->value);
        }
        return out;
    }

    // Number of levels (1 for a fresh list).
    int levelCount() const {
        int levels = 1;
        for (const Node* p = head_.get(); p->down; p = p->down.get()) {
            ++levels;
        }
        return levels;
    }

    // From `start`, walks along its level while the next node exists, does not hold v and lies
    // before v; returns the last node reached (the predecessor of v's position on that level).
    Node* findLevel(Node* start, const T& v) {
        Node* p = start;
        while (p->next && !(*p->next->value == v) && comparator_(*p->next->value, v)) {
            p = p->next.get();
        }
        return p;
    }

  private:
    static bool holds(const std::shared_ptr<Node>& node, const T& v) {
        return node && *node->value == v;
    }

    static std::shared_ptr<Node> makeNode(const T& v, std::shared_ptr<Node> next,
                                          std::shared_ptr<Node> down) {
        auto node = std::make_shared<Node>();
        node->value = v;
        node->next = std::move(next);
        node->down = std::move(down);
        return node;
    }

    bool coinFlip() { return sweepUniformDraw(engine_) < 0.5f; }

    // Insertion on the levels below the top; returns the node made on this level, or null.
    std::shared_ptr<Node> insertBelow(Node* start, const T& v) {
        Node* q = findLevel(start, v);
        if (holds(q->next, v)) {
            return nullptr;
        }
        std::shared_ptr<Node> child;
        if (q->down) {
            child = insertBelow(q->down.get(), v);
            if (!child || !coinFlip()) {
                return nullptr;
            }
        }
        auto node = makeNode(v, q->next, child);
        q->next = node;
        return node;
    }

    bool eraseBelow(Node* start, const T& v) {
        Node* q = findLevel(start, v);
        bool found = q->down ? eraseBelow(q->down.get(), v) : false;
        if (holds(q->next, v)) {
            q->next = q->next->next;
            found = true;
        }
        return found;
    }

    static void releaseNodes(std::shared_ptr<Node> root) {
        std::vector<std::shared_ptr<Node>> pending;
        pending.push_back(std::move(root));
        while (!pending.empty()) {
            std::shared_ptr<Node> node = std::move(pending.back());
            pending.pop_back();
            if (node && node.use_count() == 1) {
                pending.push_back(std::move(node->next));
                pending.push_back(std::move(node->down));
            }
        }
    }

    Comparator comparator_;
    std::shared_ptr<Node> head_;
    std::minstd_rand0 engine_;
};

}  // namespace orb
