#pragma once

// The tiles of a tiled model for the 3D view: the node index of the file (TiledModelData), and a
// cache of decoded tiles keyed by node id (TiledModelCache) with least-recently-used eviction, a
// request queue and a loader thread that reads and decodes tiles in the background. After each
// stored tile the process-wide tiledModelTileLoaded() notification tells the views to redraw.
//
// A tile that cannot be loaded is reported once ("Error: " and the reason on the error log) and
// marked failed: it is not queued again by later requests while its entry lives (a damaged file
// stays damaged), and the loader's file stream is reset after every failure, so one bad tile
// never spoils the tiles after it.
//
// Threads: the drawing thread calls loadIndex (before any request), requestTiles and findTile;
// the loader thread reads and stores tiles. The cache mutex guards the capacity, the LRU list and
// the entries; the queue has its own mutex, taken inside the cache mutex or alone. Stored tiles
// never change, so a tile from findTile is used without a lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "foundation/utf8_stream.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model_index.h"

namespace orb {

// The node index of one tiled model file.
// Threads: written by loadIndex before any tile is requested, then only read.
class TiledModelData {
  public:
    // Nothing to read: loaded.
    TiledModelData() : loaded(true) {}
    explicit TiledModelData(const std::string& filePath) : path(filePath), loaded(false) {}

    // Reads the index of the file at `path`. Fails: false, leaving an index without nodes and
    // `loaded` false, when the file cannot be opened, its header or index is unreadable, or it
    // has no nodes; `reason` then says why.
    [[nodiscard]] bool loadIndex(std::string* reason = nullptr);

    TiledModelIndex index;
    std::string path;
    bool loaded;
};

// The process-wide list of receivers told that a tile was stored (the 3D views, which queue a
// repaint).
// Threads: connect, disconnect and emit may run on any threads. emit calls the receivers in
// connection order on its own thread without holding the list's lock, so a receiver may connect
// or disconnect receivers, itself included, from inside its call. A receiver disconnected before
// emit reaches it is not called; once disconnect returns, the receiver runs on no other thread
// and is never called again: disconnect waits for the calls in progress on other threads (not
// for a receiver disconnecting itself), so a receiver must not wait for a thread that may be
// disconnecting it. What a receiver throws ends emit and passes to its caller.
class TileLoadedSignal {
  public:
    using Token = std::uint64_t;
    TileLoadedSignal();
    ~TileLoadedSignal();
    Token connect(std::function<void()> receiver);
    // Does nothing for a token not connected (or disconnected already).
    void disconnect(Token token);
    void emit();

  private:
    struct Connection;
    std::mutex mutex_;
    // Signalled whenever a call ends; disconnect waits on it for calls in progress.
    std::condition_variable callEnded_;
    Token next_ = 1;
    std::vector<std::shared_ptr<Connection>> receivers_;
};
TileLoadedSignal& tiledModelTileLoaded();

// The request queue: an ordered set of node ids, smallest first. Threads: its own mutex.
class TileRequestQueue {
  public:
    void push(std::int32_t node);
    [[nodiscard]] bool pop(std::int32_t& node);
    void clear();

  private:
    std::mutex mutex_;
    std::set<std::int32_t> nodes_;
};

class TiledModelCache;

class TiledModelCacheThread : public Thread {
  public:
    explicit TiledModelCacheThread(TiledModelCache* cache) : cache_(cache) {}
    ~TiledModelCacheThread() override;
    // Wakes the loader and makes it return before its next request.
    void stop();
    // Wakes the loader when it waits for requests.
    void wake();

  protected:
    void run() override;

  private:
    TiledModelCache* cache_;
    std::atomic<bool> stop_{false};
    std::mutex waitMutex_;
    std::condition_variable wakeUp_;
};

class TiledModelCache {
  public:
    using Page = TilePage;
    struct Tile {
        std::vector<std::shared_ptr<Page>> pages;  // none for a node without tile data
    };

    // Entries a cache holds at first; a larger single request raises it.
    static constexpr std::uint64_t kInitialCapacity = 1024;
    // Longest the idle loader waits before looking at the queue again.
    static constexpr int kIdlePollMilliseconds = 100;

    // Starts the loader. Fails: std::runtime_error when no thread can be started.
    explicit TiledModelCache(const std::shared_ptr<TiledModelData>& data);
    // Stops and joins the loader.
    ~TiledModelCache();
    TiledModelCache(const TiledModelCache&) = delete;
    TiledModelCache& operator=(const TiledModelCache&) = delete;

    // Marks the nodes most recently used and queues those neither loaded nor failed; new nodes
    // get entries (evicting the least recently used first when full). A set larger than the
    // capacity raises it.
    void requestTiles(const std::set<std::int32_t>& nodes);
    void requestTile(std::int32_t node);
    // The node's tile; empty when it has no entry or is not loaded. The LRU order is untouched.
    std::shared_ptr<Tile> findTile(std::int32_t node) const;
    // False without data; otherwise whether every child of the node has a loaded tile.
    bool hasLoadedChildren(std::int32_t node) const;
    // Whether the node's load failed (its entry then stays empty and is not queued again).
    bool hasFailed(std::int32_t node) const;
    std::uint64_t capacity() const;
    std::size_t entryCount() const;

    // --- Loader side ---
    // Reads and decodes the node's tile record into `tile`; a record of an index with checksums
    // is read whole and checked first. Fails: false with `reason` ("the tile record does not
    // match its checksum", the decoder's reasons).
    [[nodiscard]] bool loadTile(std::int32_t node, Tile& tile, std::string& reason);
    // Puts a loaded tile into its entry and notifies; drops it when the entry was evicted.
    void storeTile(std::int32_t node, const std::shared_ptr<Tile>& tile);
    // Marks the node's entry failed (when it still has one).
    void markFailed(std::int32_t node);

  private:
    friend class TiledModelCacheThread;
    struct Entry {
        std::shared_ptr<Tile> tile;
        std::list<std::int32_t>::iterator lru;
        bool failed = false;
    };
    void insertEntry(std::int32_t node);  // cache mutex held
    void evictOldest();                   // cache mutex held
    void touch(std::int32_t node, Entry& entry);

    TiledModelCacheThread loader_;  // first: constructed first, destroyed last
    mutable std::mutex mutex_;
    TileRequestQueue queue_;
    std::uint64_t capacity_ = kInitialCapacity;
    std::list<std::int32_t> lru_;
    std::map<std::int32_t, Entry> entries_;
    std::shared_ptr<TiledModelData> data_;
    utf8::ifstream stream_;  // the loader's only
};

}  // namespace orb
