/*
 * Answers repeated requests for a camera plane's projections from a bounded map and goes to the
 * point cloud only on a miss. The recency list and the entry map describe the same pairs: each
 * entry keeps an iterator to its own list node, so both must change together. The get and set
 * overloads that take a key lock the mutex and then call touch, insert and evict, which take no
 * lock themselves and rely on the caller holding it.
 */
#include "document/components/projections_cache.h"

#include <stdexcept>
#include <utility>

#include "document/model/camera.h"
#include "document/model/camera_base.h"

namespace orb {

// With a capacity of 0, insert would evict on the very first miss and call front() on an empty
// list, which is undefined, so the smallest capacity kept is 1.
ProjectionsCache::ProjectionsCache(std::shared_ptr<PointCloud> pointCloud, std::uint64_t capacity)
    : pointCloud_(std::move(pointCloud)), capacity_(capacity == 0 ? 1 : capacity) {
    if (!pointCloud_) {
        throw std::invalid_argument("Null point cloud");
    }
}

bool ProjectionsCache::contains(EntityKey cameraKey, int plane) const {
    return pointCloud_->hasProjections(cameraKey, plane);
}

bool ProjectionsCache::contains(const Camera& camera, int plane) const {
    return contains(camera.base()->key, plane);
}

void ProjectionsCache::touch(Entry& entry) {
    // splice moves the existing node: making a pair the most recent allocates nothing.
    recency_.splice(recency_.end(), recency_, entry.position);
}

void ProjectionsCache::evict() {
    const Key key = recency_.front();
    entries_.erase(key);
    recency_.pop_front();
}

void ProjectionsCache::insert(const Key& key,
                              const std::shared_ptr<PointCloud::Projections>& holder) {
    // Room is made before the push, so the new pair cannot be the one evicted. The key must not be
    // cached yet: emplace would keep the old entry, and the node just pushed would belong to none.
    if (entries_.size() >= capacity_) {
        evict();
    }
    recency_.push_back(key);
    entries_.emplace(key, Entry{holder, std::prev(recency_.end())});
}

std::shared_ptr<PointCloud::Projections> ProjectionsCache::get(EntityKey cameraKey, int plane) {
    MutexLocker lock(mutex_);
    const Key key(cameraKey, plane);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        touch(it->second);
        return it->second.holder;
    }
    auto holder = pointCloud_->projections(cameraKey, plane, false);
    if (holder) {
        insert(key, holder);
    }
    return holder;
}

std::shared_ptr<PointCloud::Projections> ProjectionsCache::get(const Camera& camera, int plane) {
    return get(camera.base()->key, plane);
}

void ProjectionsCache::set(EntityKey cameraKey,
                           const std::shared_ptr<PointCloud::Projections>& projections, int plane) {
    MutexLocker lock(mutex_);
    // The point cloud goes first, so an exception from it leaves the cache as it was.
    pointCloud_->setProjections(cameraKey, projections, plane);
    const Key key(cameraKey, plane);
    auto it = entries_.find(key);
    if (!projections) {
        // The point cloud dropped the pair; so does the cache.
        if (it != entries_.end()) {
            recency_.erase(it->second.position);
            entries_.erase(it);
        }
        return;
    }
    if (it != entries_.end()) {
        touch(it->second);
        it->second.holder = projections;
    } else {
        insert(key, projections);
    }
}

void ProjectionsCache::set(const Camera& camera,
                           const std::shared_ptr<PointCloud::Projections>& projections, int plane) {
    set(camera.base()->key, projections, plane);
}

std::uint64_t ProjectionsCache::size() const {
    MutexLocker lock(mutex_);
    return entries_.size();
}

bool ProjectionsCache::isCached(EntityKey cameraKey, int plane) const {
    MutexLocker lock(mutex_);
    return entries_.count(Key(cameraKey, plane)) != 0;
}

}  // namespace orb
