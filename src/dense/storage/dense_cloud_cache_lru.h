#pragma once

// DenseCloudCacheLRU: random access to the nodes of a dense tile for processing code (vertex
// colouring), without reading a node twice while it is held: a bounded map from node index to
// its loaded points with least-recently-used eviction. A miss is read at once, on the caller's
// thread, through the cache's DenseReader.
//
// Threads: every get holds the cache's mutex for its whole duration, the read of a miss
// included, so the threads of a parallel loop are served one at a time and no node is read twice
// at once. Data handed out stays valid after eviction (callers hold their own references).
// Owns: the map and the reader (opened by the caller beforehand).

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "dense/storage/dense_reader.h"
#include "foundation/thread.h"

namespace orb {

class DenseCloudCacheLRU {
  public:
    // Most nodes held at a time.
    static constexpr std::uint64_t kCapacity = 1024;

    explicit DenseCloudCacheLRU(std::shared_ptr<DenseReader> reader);
    DenseCloudCacheLRU(const DenseCloudCacheLRU&) = delete;
    DenseCloudCacheLRU& operator=(const DenseCloudCacheLRU&) = delete;

    // The node's points, read and kept on a miss (the least recently got node evicted when
    // full). Fails: an empty pointer, with "Error: " and the reader's message on the error log,
    // when the node cannot be read; nothing is kept then.
    std::shared_ptr<DenseTree::NodeData> get(std::int32_t node);
    // The cache's reader, for the tile's index, level count and root cube.
    std::shared_ptr<DenseReader> reader() const { return reader_; }
    // Nodes held now.
    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<DenseTree::NodeData> data;
        std::list<std::int32_t>::iterator position;
    };

    mutable Mutex mutex_;
    std::list<std::int32_t> order_;  // least recently used first
    std::map<std::int32_t, Entry> nodes_;
    std::shared_ptr<DenseReader> reader_;
};

}  // namespace orb
