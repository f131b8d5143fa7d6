#pragma once

// A least-recently-used cache of the projections holders of one tie point cloud, for code that
// reads the projections of the same cameras many times (depth-map pair selection and depth
// ranges) while the point cloud reads them from its archive anew on every call. It also writes
// changed projections through to the point cloud.
//
// Holders handed out are shared with the cache (and with the point cloud when it holds them in
// memory): never change them in place; make a new holder and store it with set().
//
// Threads: every operation except contains() holds the cache's mutex for its whole work, the
// archive read of a miss and the point cloud's setter and listeners included. Lock order: the
// cache mutex, then the point cloud mutex; the point cloud never takes the cache's.
// Owns: a reference to the point cloud (kept alive with the cache) and the cached holders.

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "document/components/point_cloud.h"
#include "foundation/thread.h"

namespace orb {

class Camera;

class ProjectionsCache {
  public:
    using Key = PointCloud::ProjectionKey;

    // A cache of at most `capacity` camera planes (a capacity of 0 counts as 1).
    // Fails: std::invalid_argument for a null point cloud.
    ProjectionsCache(std::shared_ptr<PointCloud> pointCloud, std::uint64_t capacity);
    ProjectionsCache(const ProjectionsCache&) = delete;
    ProjectionsCache& operator=(const ProjectionsCache&) = delete;

    // Whether the point cloud has projections of the plane (the cache is not consulted).
    bool contains(EntityKey cameraKey, int plane) const;
    bool contains(const Camera& camera, int plane) const;
    // The loaded holder of the plane, made the most recent; read through the point cloud on a
    // miss (evicting the least recent pair when full). Empty, and nothing cached, when the point
    // cloud has none. Fails: disk_io_error from the point cloud (cache unchanged).
    std::shared_ptr<PointCloud::Projections> get(EntityKey cameraKey, int plane);
    std::shared_ptr<PointCloud::Projections> get(const Camera& camera, int plane);
    // Installs the holder in the point cloud (marked modified, listeners called) and caches it as
    // the most recent pair.
    void set(EntityKey cameraKey, const std::shared_ptr<PointCloud::Projections>& projections,
             int plane = 0);
    void set(const Camera& camera, const std::shared_ptr<PointCloud::Projections>& projections,
             int plane = 0);

    // Number of cached pairs; whether a pair is cached (no load). Under the mutex.
    std::uint64_t size() const;
    bool isCached(EntityKey cameraKey, int plane) const;
    const std::shared_ptr<PointCloud>& pointCloud() const { return pointCloud_; }

  private:
    struct Entry {
        std::shared_ptr<PointCloud::Projections> holder;
        std::list<Key>::iterator position;
    };
    void touch(Entry& entry);
    void insert(const Key& key, const std::shared_ptr<PointCloud::Projections>& holder);
    void evict();

    std::shared_ptr<PointCloud> pointCloud_;
    mutable Mutex mutex_;
    std::uint64_t capacity_;
    std::list<Key> recency_;  // front: least recently used
    std::map<Key, Entry> entries_;
};

}  // namespace orb
