#pragma once

// DenseCache: the store behind the 3D view's level-of-detail drawing of a dense cloud. Loaded
// nodes sit in a bounded map with least-recently-wanted eviction; wanted nodes not yet loaded
// wait in a queue ordered coarse levels first, which the cache's own loader thread reads one at
// a time through the reader, signalling denseCacheLoaded after each. Drawing never waits: the
// renderer takes what findNode has now. It is also where the view's selection tools build a
// selection from a window shape and combine it with the cloud's.
//
// Threads: request, findNode, childrenLoaded, clear and the selection calls on the interface
// thread; the loader on its own. One mutex guards the queue, capacity, LRU list and map. The
// reader serialises node reads itself, so selection building may read through it while the
// loader does. Node data handed out stays valid after its entry goes.
// Owns: the loader thread (joined by the destructor), the entries; shares the reader.
// Fails: a node that cannot be read is reported on the error log ("Error: " + message) and
// keeps an entry without data, to be queued again by the next request that wants it.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "dense/storage/dense_tree.h"
#include "dense/storage/render_view.h"
#include "document/model/signal.h"
#include "foundation/thread.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class DenseCache;
class DenseCloudSelection;
class DenseReader;

// Emitted on the loader thread after each loaded node (views queue a repaint).
extern sigslot::signal0 denseCacheLoaded;

class DenseCacheThread : public Thread {
  public:
    explicit DenseCacheThread(DenseCache* cache) : cache_(cache) {}
    std::atomic<bool> stop{false};

  protected:
    void run() override;

  private:
    DenseCache* cache_;
};

class DenseCache {
  public:
    // Capacity before any request raised it.
    static constexpr std::uint64_t kInitialCapacity = 1024;

    // An empty cache over an opened reader (null allowed: the cache then loads and selects
    // nothing); starts the loader. Fails: std::runtime_error when the thread cannot start.
    explicit DenseCache(std::shared_ptr<DenseReader> reader);
    ~DenseCache();
    DenseCache(const DenseCache&) = delete;
    DenseCache& operator=(const DenseCache&) = delete;

    // Makes these the wanted nodes: the queue is replaced by those not loaded (coarse first),
    // wanted entries become the most recent, new ones are added, evicting the least recently
    // wanted; capacity rises to the set's size. Numbers outside the node table are ignored.
    void request(const std::set<std::int32_t>& nodes);
    // The loaded data of a node, or null; the LRU order is kept.
    std::shared_ptr<DenseTree::NodeData> findNode(std::int32_t node) const;
    // Whether every existing child of the node is loaded; false without a reader.
    bool childrenLoaded(std::int32_t node) const;
    // Drops every entry and the queue; capacity stays.
    void clear();

    // The cloud's selection; null without a reader or cloud.
    std::shared_ptr<DenseCloudSelection> selection() const;
    // Attaches a selection with cells, else clears the cloud's selection.
    void setSelection(const std::shared_ptr<DenseCloudSelection>& selection);
    void clearSelection() { setSelection(nullptr); }
    // Attaches an inverted copy of the cloud's selection, when it has one.
    void invertSelection();
    // Builds a selection from a window shape and combines it with the cloud's by `mode`: 0
    // replace, 1 add, -1 subtract. The cloud's current selection object is never changed. The
    // first tile is selected through this cache, the cloud's later tiles through a reader each
    // (`laterTiles`). Fails: the readers' runtime_error; the cloud's selection is then unchanged.
    void selectRectangle(const RenderView& view, vector2<double> a, vector2<double> b, int mode);
    void selectCircle(const RenderView& view, vector2<double> centre, double radius, int mode);
    void selectFreeform(const RenderView& view, const typed_image<unsigned char>& mask, int mode);
    void combineSelection(const std::shared_ptr<DenseCloudSelection>& selection, int mode);

    std::shared_ptr<DenseReader> reader() const { return reader_; }
    std::uint64_t capacity() const;
    std::size_t entryCount() const;
    std::size_t queuedCount() const;

  private:
    friend class DenseCacheThread;
    struct Entry {
        std::shared_ptr<DenseTree::NodeData> data;
        std::list<std::int32_t>::iterator lru;
    };
    void insertEntry(std::int32_t node);  // mutex held
    void evictOldest();                   // mutex held
    bool takeRequest(std::pair<std::int32_t, std::int32_t>& next);
    void storeNode(std::int32_t node, std::shared_ptr<DenseTree::NodeData> data);

    DenseCacheThread thread_;
    mutable std::mutex mutex_;
    std::set<std::pair<std::int32_t, std::int32_t>> queue_;  // (depth, node)
    std::uint64_t capacity_ = kInitialCapacity;
    std::list<std::int32_t> lru_;  // least recently wanted first
    std::map<std::int32_t, Entry> map_;
    std::shared_ptr<DenseReader> reader_;
};

}  // namespace orb
