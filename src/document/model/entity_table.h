#pragma once

// The keyed table of one entity kind: the entities in list order (creation order unless
// reordered) and an ordered index from key to the same entities. Keys are unsigned 32-bit numbers
// stored in the entities themselves (`entity->key`), unique within one table.
//
// Threads: none of its own; the owner (FrameBase or Frame) guards every access with its mutex.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orb {

// A key of a document entity (sensor, camera group, camera, marker, scale bar, frame).
using EntityKey = std::uint32_t;
// Ordered set of keys: the results of key queries are always in ascending key order.
using KeySet = std::set<EntityKey>;
// A sequence of keys, for reordering.
using KeyOrder = std::vector<EntityKey>;

template <class T>
class EntityTable {
  public:
    using Pointer = std::shared_ptr<T>;

    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    // Appends the entity and indexes it under its key. Fails: returns false and changes nothing
    // for an empty pointer or a key the table already holds (two entities under one key would
    // break the index).
    [[nodiscard]] bool insert(const Pointer& entity) {
        if (!entity || index_.count(entity->key) != 0) {
            return false;
        }
        list_.push_back(entity);
        index_.emplace(entity->key, entity);
        return true;
    }

    // The entity at a list position; empty at or past the end.
    Pointer at(std::size_t i) const { return i < list_.size() ? list_[i] : Pointer(); }
    // The entity with the key; empty when absent.
    Pointer byKey(EntityKey key) const {
        auto it = index_.find(key);
        return it == index_.end() ? Pointer() : it->second;
    }
    bool contains(EntityKey key) const { return index_.count(key) != 0; }
    // A copy of the list.
    std::vector<Pointer> list() const { return list_; }
    // All keys.
    KeySet keys() const {
        KeySet out;
        for (const auto& kv : index_) {
            out.insert(out.end(), kv.first);
        }
        return out;
    }
    // The entities of the keys found, in ascending key order; absent keys are skipped.
    std::vector<Pointer> byKeys(const KeySet& keys) const {
        std::vector<Pointer> out;
        for (EntityKey k : keys) {
            auto it = index_.find(k);
            if (it != index_.end()) {
                out.push_back(it->second);
            }
        }
        return out;
    }
    // Keys of the entities for which pred(entity) holds, in ascending order.
    template <class Pred>
    KeySet keysWhere(Pred pred) const {
        KeySet out;
        for (const auto& e : list_) {
            if (pred(*e)) {
                out.insert(e->key);
            }
        }
        return out;
    }
    template <class Pred>
    std::size_t countWhere(Pred pred) const {
        std::size_t n = 0;
        for (const auto& e : list_) {
            n += pred(*e) ? 1 : 0;
        }
        return n;
    }

    // Removes the entities whose keys are in the set; the others keep their order. Returns the
    // number removed; keys the table lacks change nothing.
    std::size_t remove(const KeySet& keys) {
        std::size_t removed = 0;
        std::size_t j = 0;
        for (std::size_t i = 0; i < list_.size(); ++i) {
            if (keys.count(list_[i]->key) != 0) {
                ++removed;
                continue;
            }
            if (j != i) {
                list_[j] = std::move(list_[i]);
            }
            ++j;
        }
        list_.resize(j);
        for (EntityKey k : keys) {
            index_.erase(k);
        }
        return removed;
    }

    // Puts the list into the given key order. The order must name every key of the table exactly
    // once. Fails: returns false and leaves the table unchanged for any other order (a missing,
    // repeated or unknown key), so no entity is dropped by a mistaken order.
    [[nodiscard]] bool reorder(const KeyOrder& order) {
        if (order.size() != list_.size()) {
            return false;
        }
        std::vector<Pointer> next;
        next.reserve(order.size());
        KeySet seen;
        for (EntityKey k : order) {
            auto it = index_.find(k);
            if (it == index_.end() || !seen.insert(k).second) {
                return false;
            }
            next.push_back(it->second);
        }
        list_.swap(next);
        return true;
    }

    void clear() {
        list_.clear();
        index_.clear();
    }

  private:
    std::vector<Pointer> list_;
    std::map<EntityKey, Pointer> index_;
};

}  // namespace orb
