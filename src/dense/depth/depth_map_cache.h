#pragma once

// The photos that depth-map workers match, decoded once at the build's downscale and shared: a
// least-recently-used cache keyed by camera key under a byte limit, the loader of one camera's
// photo, and the estimate of its decoded size that tells a run whether all photos fit.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "image/core/image.h"

namespace orb {

class Camera;

// Bytes of an image's pixels: width * height * channels * sample size; 0 for an image without
// data or with a data type tag outside 1 to 10.
std::uint64_t imageBytes(const Image& image);

// Decoded photos by camera key, least recently used first out, within `limitBytes()`.
// Owns: the images it holds (pixel buffers shared with the copies it hands out).
// Threads: every member may be called from any thread. find and insert run under the cache's
// mutex; image() also holds the camera's mutex of the process-wide pool around its
// find-load-insert, so a photo is decoded once even when several workers ask for it together,
// while different photos load in parallel.
class DepthMapBuilderCache {
  public:
    // Limit used when the memory size cannot be read: 32 GiB.
    static constexpr std::uint64_t kFallbackLimitBytes = 34359738368ull;

    // A limit of 0 means half the physical memory, or kFallbackLimitBytes when that cannot be
    // read (or reads 0).
    explicit DepthMapBuilderCache(std::uint64_t limitBytes);
    DepthMapBuilderCache(const DepthMapBuilderCache&) = delete;
    DepthMapBuilderCache& operator=(const DepthMapBuilderCache&) = delete;

    // The limit a cache built with `limitBytes` uses, given what the memory query said
    // (`memoryKnown`, `physicalBytes`).
    static std::uint64_t effectiveLimit(std::uint64_t limitBytes, bool memoryKnown,
                                        std::uint64_t physicalBytes);

    // The image of `key` (sharing its pixels), now the most recently used; the empty Image when
    // absent.
    Image find(int key);
    // Keeps `image` under `key` as the most recently used, evicting the least recently used
    // entries until it fits. An image larger than the whole limit is not kept (the cache is then
    // empty). A key already present keeps its entry and the cache is left as it was.
    void insert(int key, const Image& image);
    // Drops the least recently used entry; nothing when empty.
    void evictOldest();
    // The camera's photo at `downscale`: from the cache, or loaded (loadCameraImage) and kept.
    // Fails: as loadCameraImage; nothing is kept then.
    Image image(const std::shared_ptr<Camera>& camera, int downscale);

    std::uint64_t limitBytes() const { return limitBytes_; }
    std::uint64_t currentBytes() const;
    std::size_t size() const;
    // Keys from least to most recently used.
    std::list<int> useOrder() const;

  private:
    void evictOldestLocked();

    struct Entry {
        Image image;
        std::list<int>::iterator position;
        std::uint64_t bytes = 0;
    };
    mutable std::mutex mutex_;
    std::list<int> order_;  // front: least recently used
    std::map<int, Entry> entries_;
    std::uint64_t currentBytes_ = 0;
    std::uint64_t limitBytes_ = 0;
};

// The photo of the camera's master plane: 8-bit RGB when the file holds 8-bit samples, float RGB
// otherwise, reduced by `downscale` (box filter) when it is not 0.
// Fails: null_camera without a camera; null_photo without a photo on the master plane;
// std::runtime_error "Can't load image: <path> (<why>)" when it cannot be read, "Image size
// mismatch: <path>" when its size is not the camera's (the camera's read, document/model/camera.h);
// null_image when the reduction leaves no pixels.
Image loadCameraImage(const std::shared_ptr<Camera>& camera, int downscale);

// Bytes loadCameraImage will return, from the master plane's size rounded up by `downscale`:
// 3 per pixel for an 8-bit file, 12 otherwise. Reads only the photo's header.
// Fails: null_camera, null_photo as loadCameraImage.
std::int64_t estimateImageBytes(const std::shared_ptr<Camera>& camera, int downscale);

}  // namespace orb
