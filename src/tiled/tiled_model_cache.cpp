/*
 * Loads tiles of a tiled model on a background thread and keeps recently requested ones in memory.
 * A request adds an entry to the map, queues the node and wakes the loader, which pops it, reads
 * and decodes its record without holding the cache lock, then stores the tile and emits a signal
 * shared by all caches. The lock mutex_ guards entries, recency list and capacity together; the
 * queue and the signal have locks of their own. The index is read without a lock, so it has to be
 * loaded before a cache is built on it.
 */
#include "tiled/tiled_model_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>
#include <string>

#include "foundation/log.h"
#include "tiled/internal/binary_io.h"

namespace orb {

bool TiledModelData::loadIndex(std::string* reason) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    // Filled separately and moved into index only after every check has passed, so a half-read
    // index is never visible.
    TiledModelIndex read;
    // The reader writes its own explanation here, which is why its branch below is empty.
    std::string why;
    bool ok = false;
    if (!in.good()) {
        why = "the file cannot be opened";
    } else if (!checkTiledModelFileHeader(in)) {
        why = "the file is not a tiled model file";
    } else if (!read.read(in, &why)) {
    } else if (read.nodes.empty()) {
        why = "the tiled model has no nodes";
    } else {
        ok = true;
    }
    if (!ok) {
        index.nodes.clear();
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    }
    index = std::move(read);
    loaded = true;
    return true;
}

// --- Notification ---

struct TileLoadedSignal::Connection {
    // Handed out under the signal's lock from a running counter and used by disconnect to find the
    // connection.
    Token token = 0;
    std::function<void()> receiver;
    bool connected = true;  // guarded by the signal's mutex
    int running = 0;        // calls in progress, on every thread; guarded by the same
};

namespace {

// The connections whose receivers this thread is calling now, innermost last: disconnect does
// not wait for calls of its own thread (a receiver disconnecting itself).
thread_local std::vector<const void*> receiversRunningHere;

}  // namespace

TileLoadedSignal::TileLoadedSignal() = default;
TileLoadedSignal::~TileLoadedSignal() = default;

TileLoadedSignal::Token TileLoadedSignal::connect(std::function<void()> receiver) {
    auto c = std::make_shared<Connection>();
    c->receiver = std::move(receiver);
    std::lock_guard<std::mutex> lock(mutex_);
    c->token = next_++;
    receivers_.push_back(std::move(c));
    // Read while the lock is still held: c has been moved from, and another thread's connect could
    // otherwise have become the last element.
    return receivers_.back()->token;
}

// Once this returns, no other thread is inside the receiver or will enter it, so the caller may
// destroy what the receiver uses. The caller must not hold a lock that the receiver needs, or the
// wait cannot end. An unknown token is ignored.
void TileLoadedSignal::disconnect(Token token) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = std::find_if(receivers_.begin(), receivers_.end(),
                                 [token](const auto& c) { return c->token == token; });
    if (it == receivers_.end()) {
        return;
    }
    // Keeps the connection alive after it leaves the list, as the wait below still reads its
    // counter.
    const std::shared_ptr<Connection> c = *it;
    receivers_.erase(it);
    // An emit already under way works on a copy of the list, so erasing alone would not keep it
    // from calling the receiver.
    c->connected = false;
    // A receiver that disconnects itself has running = 1 and mine = 1 and goes straight on. With
    // another thread also in the call, running is 2 and the wait lasts until that one ends.
    const auto mine = static_cast<int>(
        std::count(receiversRunningHere.begin(), receiversRunningHere.end(), c.get()));
    callEnded_.wait(lock, [&] { return c->running == mine; });
}

void TileLoadedSignal::emit() {
    std::vector<std::shared_ptr<Connection>> receivers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Receivers are called from this copy with no lock held, so they may connect or
        // disconnect. One connected meanwhile is first called by the next emit.
        receivers = receivers_;
    }
    for (const auto& c : receivers) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!c->connected) {
                continue;
            }
            // Counted under the same lock as the check above, so a disconnect either prevents the
            // call or sees it and waits.
            ++c->running;
        }
        // Ends the call even when the receiver throws, so no disconnect waits for it forever.
        struct CallEnd {
            TileLoadedSignal& signal;
            Connection& c;
            ~CallEnd() {
                // Calls on one thread nest, so the last element is the call that is ending.
                receiversRunningHere.pop_back();
                {
                    std::lock_guard<std::mutex> lock(signal.mutex_);
                    --c.running;
                }
                signal.callEnded_.notify_all();
            }
        };
        receiversRunningHere.push_back(c.get());
        const CallEnd end{*this, *c};
        c->receiver();
    }
}

// Receivers get no argument, so they have to ask their own cache which tiles have arrived.
TileLoadedSignal& tiledModelTileLoaded() {
    static TileLoadedSignal signal;
    return signal;
}

// --- Queue ---

void TileRequestQueue::push(std::int32_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.insert(node);
}

// Returns false and leaves node untouched when nothing is queued.
bool TileRequestQueue::pop(std::int32_t& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nodes_.empty()) {
        return false;
    }
    // The order is that of nodes_ itself, not that of the requests.
    node = *nodes_.begin();
    nodes_.erase(nodes_.begin());
    return true;
}

void TileRequestQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.clear();
}

// --- Loader thread ---

TiledModelCacheThread::~TiledModelCacheThread() = default;

// The loader sees the flag only between two tiles, so a join after this waits for the tile in
// progress.
void TiledModelCacheThread::stop() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stop_ = true;
    }
    wakeUp_.notify_all();
}

// Taking the lock, even for nothing, lets a loader that already holds it get into its wait before
// the notification is sent.
void TiledModelCacheThread::wake() {
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    wakeUp_.notify_all();
}

void TiledModelCacheThread::run() {
    while (!stop_) {
        std::int32_t node = -1;
        if (!cache_->queue_.pop(node)) {
            std::unique_lock<std::mutex> lock(waitMutex_);
            // Woken by a request or by stop; the timeout only bounds a missed wake-up.
            wakeUp_.wait_for(lock,
                             std::chrono::milliseconds(TiledModelCache::kIdlePollMilliseconds));
            // Whatever ended the wait, the loop checks the stop flag and the queue again, so a
            // spurious wake-up does no harm.
            continue;
        }
        // A tile that cannot be read costs only itself: the error is logged, the node marked, and
        // the loop goes on to the next.
        try {
            auto tile = std::make_shared<TiledModelCache::Tile>();
            std::string reason;
            if (!cache_->loadTile(node, *tile, reason)) {
                // Joins the path of errors thrown while decoding, so both are logged and marked in
                // one place.
                throw std::runtime_error("Can't load tile data: " + reason);
            }
            cache_->storeTile(node, tile);
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
            cache_->markFailed(node);
        } catch (...) {
            logErr() << "Error: Can't load tile data" << std::endl;
            cache_->markFailed(node);
        }
    }
}

// --- Cache ---

TiledModelCache::TiledModelCache(const std::shared_ptr<TiledModelData>& data)
    : loader_(this), data_(data) {
    // Started in the body, once all members exist, because the loader uses the queue, the entries
    // and the data at once.
    loader_.start();
}

// The loader must have ended before the members it works on are destroyed.
TiledModelCache::~TiledModelCache() {
    loader_.stop();
    loader_.join();
}

// Makes the node the most recent one; lru_ runs from oldest to newest. The caller holds mutex_.
// Reinserting yields a new iterator, which the entry has to store for its next move.
void TiledModelCache::touch(std::int32_t node, Entry& entry) {
    if (std::next(entry.lru) != lru_.end()) {
        lru_.erase(entry.lru);
        entry.lru = lru_.insert(lru_.end(), node);
    }
}

// Removes entry and list element together, since each entry points into the list. A tile someone
// still holds lives on through its shared pointer.
void TiledModelCache::evictOldest() {
    if (lru_.empty()) {
        return;
    }
    entries_.erase(lru_.front());
    lru_.pop_front();
}

// The caller holds mutex_ and has checked that the node has no entry, or the list would get a
// second element for it. With a capacity of 3 and the order 5, 8, 2, inserting 9 drops 5 and
// leaves 8, 2, 9.
void TiledModelCache::insertEntry(std::int32_t node) {
    if (entries_.size() >= capacity_) {
        evictOldest();
    }
    Entry entry;
    entry.lru = lru_.insert(lru_.end(), node);
    entries_.emplace(node, std::move(entry));
}

void TiledModelCache::requestTiles(const std::set<std::int32_t>& nodes) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Grows to fit the whole request and does not shrink afterwards, so one call never evicts
        // its own nodes.
        capacity_ = std::max<std::uint64_t>(capacity_, nodes.size());
        // Present nodes are refreshed before missing ones are added. With capacity 3, order 1, 2,
        // 3 and a request for 0, 1, 2, this gives 3, 1, 2, and adding 0 evicts 3. In a single pass
        // 0 would have evicted 1.
        for (std::int32_t node : nodes) {
            const auto it = entries_.find(node);
            if (it != entries_.end()) {
                touch(node, it->second);
                // A failed node is not queued again, so a damaged record is not read anew on every
                // request.
                if (!it->second.tile && !it->second.failed) {
                    queue_.push(node);
                    queued = true;
                }
            }
        }
        for (std::int32_t node : nodes) {
            if (entries_.count(node) == 0) {
                insertEntry(node);
                queue_.push(node);
                queued = true;
            }
        }
    }
    if (queued) {
        loader_.wake();
    }
}

// Unlike requestTiles this leaves the capacity alone, so a series of single requests can evict the
// earlier ones.
void TiledModelCache::requestTile(std::int32_t node) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(node);
        if (it != entries_.end()) {
            touch(node, it->second);
            queued = !it->second.tile && !it->second.failed;
        } else {
            insertEntry(node);
            queued = true;
        }
        if (queued) {
            queue_.push(node);
        }
    }
    if (queued) {
        loader_.wake();
    }
}

// Null means not requested, still loading, failed or evicted; hasFailed tells failure apart.
// Looking a tile up does not refresh it, only a request does.
std::shared_ptr<TiledModelCache::Tile> TiledModelCache::findTile(std::int32_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(node);
    return it == entries_.end() ? nullptr : it->second.tile;
}

// The mark lives in the entry, so eviction forgets it and a later request tries the node again.
bool TiledModelCache::hasFailed(std::int32_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(node);
    return it != entries_.end() && it->second.failed;
}

// True for a node without children. Takes no lock itself because findTile locks mutex_ for each
// child, so it must not be called with that lock held.
bool TiledModelCache::hasLoadedChildren(std::int32_t node) const {
    if (!data_ || node < 0 || static_cast<std::size_t>(node) >= data_->index.nodes.size()) {
        return false;
    }
    for (std::int32_t child : data_->index.nodes[static_cast<std::size_t>(node)].children) {
        if (child >= 0 && !findTile(child)) {
            return false;
        }
    }
    return true;
}

std::uint64_t TiledModelCache::capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

std::size_t TiledModelCache::entryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool TiledModelCache::loadTile(std::int32_t node, Tile& tile, std::string& reason) {
    tile.pages.clear();
    if (!data_) {
        reason = "the cache has no data";
        return false;
    }
    const TiledModelIndex& index = data_->index;
    const auto id = static_cast<std::size_t>(node);
    if (node < 0 || id >= index.offsets.size() || id >= index.sizes.size()) {
        reason = "the index has no tile entry for node " + std::to_string(node);
        return false;
    }
    // A node that only links to finer ones has no record. It succeeds with no pages, and its tile
    // is stored non-null, so it counts as loaded.
    if (index.sizes[id] == 0) {
        return true;
    }
    // Opened at the first tile and kept open for later ones; only the loader thread gets here, so
    // the stream needs no lock.
    if (!stream_.is_open()) {
        stream_.open(data_->path, std::ios::in | std::ios::binary);
    }
    // A failure of an earlier tile (a read past the end, a failed seek) must not spoil this one.
    stream_.clear();
    if (!stream_.is_open() || !stream_.seekg(static_cast<std::streamoff>(index.offsets[id]))) {
        reason = "the tiled model file cannot be read";
        stream_.clear();
        return false;
    }
    std::vector<std::shared_ptr<Page>> pages;
    if (id < index.checksums.size()) {
        // The index vouches for the record (its own checksum matched), so its bytes, which lie
        // in the file, are read whole and checked before anything is decoded.
        std::string record(index.sizes[id], '\0');
        if (!internal::readBytes(stream_, record.data(), record.size())) {
            reason = "the tile record is cut short";
            stream_.clear();
            return false;
        }
        if (tileRecordChecksum(record) != index.checksums[id]) {
            reason = "the tile record does not match its checksum";
            return false;
        }
        // Decoding from the copy keeps it within this record, whatever lengths the record states
        // inside.
        std::istringstream in(std::move(record));
        if (!decodeTileRecord(in, index.sizes[id], pages, &reason)) {
            return false;
        }
    } else if (!decodeTileRecord(stream_, index.sizes[id], pages, &reason)) {
        stream_.clear();
        return false;
    }
    // Assigned only at the end, so a failed load leaves the tile without pages.
    tile.pages = std::move(pages);
    return true;
}

void TiledModelCache::storeTile(std::int32_t node, const std::shared_ptr<Tile>& tile) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(node);
        if (it == entries_.end()) {
            return;  // evicted while loading
        }
        it->second.tile = tile;
        it->second.failed = false;
    }
    // Emitted after mutex_ is released, because a receiver is likely to call findTile, which takes
    // the same lock.
    tiledModelTileLoaded().emit();
}

// Sends no signal, so whoever waits for the tile has to ask hasFailed. A node evicted in the
// meantime is ignored.
void TiledModelCache::markFailed(std::int32_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(node);
    if (it != entries_.end()) {
        it->second.failed = true;
    }
}

}  // namespace orb
