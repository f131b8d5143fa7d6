/*
 * Keeps a bounded set of tree nodes in memory for drawing and turns window shapes into a selection
 * of the cloud. request adds entries without data and queues their numbers; the loader thread
 * takes one at a time, reads it without holding the lock and passes the result to storeNode, after
 * which findNode returns it. Map, recency list and queue change together under one mutex. The
 * selection calls work on the object attached to the cloud; the cache holds none itself.
 */
#include "dense/storage/dense_cache.h"

#include <chrono>
#include <exception>
#include <thread>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "foundation/log.h"

namespace orb {

sigslot::signal0 denseCacheLoaded;

void DenseCacheThread::run() {
    while (!stop.load()) {
        std::pair<std::int32_t, std::int32_t> next;
        if (!cache_->takeRequest(next)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const std::shared_ptr<DenseReader> reader = cache_->reader_;
        if (!reader) {
            continue;
        }
        // A fresh object per node: findNode may have handed earlier ones to the renderer, so one
        // buffer must not be reused here.
        auto data = std::make_shared<DenseTree::NodeData>();
        try {
            reader->readNode(reader->nodeCube(next.second), *data);
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << "\n";
            continue;
        }
        cache_->storeNode(next.second, std::move(data));
    }
}

DenseCache::DenseCache(std::shared_ptr<DenseReader> reader)
    : thread_(this), reader_(std::move(reader)) {
    // Started in the body, not from the initialiser list: reader_ is declared after thread_ and so
    // is set up later, and run uses it, the mutex and the queue.
    thread_.start();
}

DenseCache::~DenseCache() {
    // The thread must end here, before the members it uses are destroyed. The flag goes first,
    // since join would otherwise wait on an endless loop.
    thread_.stop.store(true);
    thread_.join();
}

void DenseCache::evictOldest() {
    if (lru_.empty()) {
        return;
    }
    map_.erase(lru_.front());
    lru_.pop_front();
}

// Needs a node without an entry: a second list element for the same number would leave the first
// with no entry pointing at it. Null data marks the new entry as not loaded.
void DenseCache::insertEntry(std::int32_t node) {
    if (map_.size() >= capacity_) {
        evictOldest();
    }
    lru_.push_back(node);
    map_[node] = Entry{nullptr, std::prev(lru_.end())};
}

void DenseCache::request(const std::set<std::int32_t>& nodes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Raised before inserting, this makes room for the whole set: with 1024 entries and a capacity
    // of 1024, a request for 1500 nodes lifts it to 1500, and the first 476 new ones evict
    // nothing.
    capacity_ = std::max<std::uint64_t>(capacity_, nodes.size());
    queue_.clear();
    // Without a reader this is 0, so no number is wanted, nothing is queued and reader_ is not
    // dereferenced below.
    const std::size_t known = reader_ ? reader_->index().nodes.size() : 0;
    const auto wanted = [known](std::int32_t n) {
        return n >= 0 && static_cast<std::size_t>(n) < known;
    };
    // The wanted entries first become the most recent, so that no insertion evicts them.
    for (const std::int32_t n : nodes) {
        const auto it = map_.find(n);
        if (!wanted(n) || it == map_.end()) {
            continue;
        }
        if (std::next(it->second.lru) != lru_.end()) {
            // splice relinks the element without invalidating iterators, so the position kept in
            // the entry stays right.
            lru_.splice(lru_.end(), lru_, it->second.lru);
        }
        if (!it->second.data) {
            queue_.emplace(reader_->nodeDepth(n), n);
        }
    }
    for (const std::int32_t n : nodes) {
        if (!wanted(n) || map_.count(n) != 0) {
            continue;
        }
        insertEntry(n);
        queue_.emplace(reader_->nodeDepth(n), n);
    }
}

bool DenseCache::takeRequest(std::pair<std::int32_t, std::int32_t>& next) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
        return false;
    }
    // Pairs sort by depth, then node: from (2, 1), (0, 0) and (1, 3) the loader gets (0, 0), then
    // (1, 3), then (2, 1).
    next = *queue_.begin();
    queue_.erase(queue_.begin());
    return true;
}

void DenseCache::storeNode(std::int32_t node, std::shared_ptr<DenseTree::NodeData> data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = map_.find(node);
        if (it == map_.end()) {
            return;  // evicted or cleared while it was read
        }
        it->second.data = std::move(data);
    }
    // Emitted after the lock is released: a slot that calls findNode directly would otherwise lock
    // the same non-recursive mutex twice on this thread.
    denseCacheLoaded.emit();
}

std::shared_ptr<DenseTree::NodeData> DenseCache::findNode(std::int32_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = map_.find(node);
    return it == map_.end() ? nullptr : it->second.data;
}

bool DenseCache::childrenLoaded(std::int32_t node) const {
    if (!reader_ || node < 0 || static_cast<std::size_t>(node) >= reader_->index().nodes.size()) {
        return false;
    }
    const DenseTree::Node& n = reader_->index().nodes[static_cast<std::size_t>(node)];
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::int32_t child : n.child) {
        // A negative number means no child in that place, so a node without children counts as
        // fully loaded.
        if (child < 0) {
            continue;
        }
        const auto it = map_.find(child);
        if (it == map_.end() || !it->second.data) {
            return false;
        }
    }
    return true;
}

void DenseCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lru_.clear();
    map_.clear();
    queue_.clear();
}

std::uint64_t DenseCache::capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

std::size_t DenseCache::entryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
}

std::size_t DenseCache::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::shared_ptr<DenseCloudSelection> DenseCache::selection() const {
    const auto cloud = reader_ ? reader_->cloud() : nullptr;
    return cloud ? cloud->selection() : nullptr;
}

void DenseCache::setSelection(const std::shared_ptr<DenseCloudSelection>& selection) {
    const auto cloud = reader_ ? reader_->cloud() : nullptr;
    if (!cloud) {
        return;
    }
    if (selection && !selection->empty()) {
        cloud->setSelection(selection);
    } else {
        cloud->clearSelection();
    }
}

void DenseCache::invertSelection() {
    const auto current = selection();
    if (!current) {
        return;
    }
    auto inverted = std::make_shared<DenseCloudSelection>(*current);
    const auto cloud = reader_ ? reader_->cloud() : nullptr;
    inverted->invert(cloud ? cloud->tiles().size() : 1);
    setSelection(inverted);
}

// With no selection attached, replace and add attach the argument itself and other modes do
// nothing. Otherwise an unknown mode, or a null argument with add or subtract, attaches an equal
// copy. A subtraction that leaves nothing ends as a clear in setSelection.
void DenseCache::combineSelection(const std::shared_ptr<DenseCloudSelection>& selection, int mode) {
    const auto current = this->selection();
    if (!current) {
        if (mode == 0 || mode == 1) {
            setSelection(selection);
        }
        return;
    }
    if (mode == 0) {
        setSelection(selection);
        return;
    }
    // Always a new object: the attached one may be held by edit records and other threads.
    auto combined = std::make_shared<DenseCloudSelection>(*current);
    if (selection && mode == 1) {
        combined->add(*selection);
    } else if (selection && mode == -1) {
        combined->subtract(*selection);
    }
    setSelection(combined);
}

namespace {

// The cache holds the first tile's nodes; a shape also selects in the cloud's later tiles,
// through a reader of each, so that an edit of the selection reaches every point the shape
// covers (and a crop keeps them).
template <class Select>
void selectLaterTiles(const std::shared_ptr<DenseCloud>& cloud, DenseCloudSelection& selection,
                      const Select& select) {
    if (!cloud) {
        return;
    }
    const auto& tiles = cloud->tiles();
    for (std::size_t k = 1; k < tiles.size(); ++k) {
        if (!tiles[k]->holdsPoints()) {
            continue;
        }
        DenseReader reader;
        reader.openTile(tiles[k]);
        DenseCloudSelection later;
        if (select(later, reader)) {
            // The vector is offset by one, and a tile that gave false leaves an empty tree before
            // a later hit: if tile 1 gives false and tile 2 true, it grows to 2, slot 0 stays
            // empty and slot 1 takes the tree.
            selection.laterTiles.resize(k);
            selection.laterTiles[k - 1] = std::move(later.tree);
        }
    }
}

}  // namespace

void DenseCache::selectRectangle(const RenderView& view, vector2<double> a, vector2<double> b,
                                 int mode) {
    if (!reader_) {
        return;
    }
    auto s = std::make_shared<DenseCloudSelection>();
    // The return value is not used: a rectangle that misses the first tile may still cover points
    // in later ones.
    s->selectRectangle(*this, view, a, b);
    selectLaterTiles(reader_->cloud(), *s, [&](DenseCloudSelection& t, DenseReader& r) {
        return t.selectRectangle(r, view, a, b);
    });
    combineSelection(s, mode);
}

void DenseCache::selectCircle(const RenderView& view, vector2<double> centre, double radius,
                              int mode) {
    if (!reader_) {
        return;
    }
    auto s = std::make_shared<DenseCloudSelection>();
    s->selectCircle(*this, view, centre, radius);
    selectLaterTiles(reader_->cloud(), *s, [&](DenseCloudSelection& t, DenseReader& r) {
        return t.selectCircle(r, view, centre, radius);
    });
    combineSelection(s, mode);
}

void DenseCache::selectFreeform(const RenderView& view, const typed_image<unsigned char>& mask,
                                int mode) {
    if (!reader_) {
        return;
    }
    auto s = std::make_shared<DenseCloudSelection>();
    s->selectMask(*this, view, mask);
    selectLaterTiles(reader_->cloud(), *s, [&](DenseCloudSelection& t, DenseReader& r) {
        return t.selectMask(r, view, mask);
    });
    combineSelection(s, mode);
}

}  // namespace orb
