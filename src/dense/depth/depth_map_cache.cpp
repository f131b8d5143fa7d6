/*
 * Keeps decoded photos under a byte limit and loads or sizes a single camera's photo. A list holds
 * the keys in order of use and a map holds the images, each entry remembering its place in the
 * list, so a hit is moved to the recent end without a search. Both containers and the byte count
 * change together under one mutex. A request for a camera's image looks in the cache first, then
 * decodes, reduces and stores the photo, holding that camera's own mutex throughout. The size
 * estimate follows the loader's choice of sample type but decodes no pixels.
 */
#include "dense/depth/depth_map_cache.h"

#include <stdexcept>
#include <string>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "foundation/opencl_devices.h"
#include "foundation/thread.h"
#include "image/processing/resize.h"

namespace orb {

std::uint64_t imageBytes(const Image& image) {
    if (image.empty()) {
        return 0;
    }
    const std::uint64_t sample = elementSize(image.dataType);
    // The casts keep the product in 64 bits. A 5 x 3 float image with 3 channels gives 5 * 3 * 3 *
    // 4 = 180.
    return std::uint64_t(image.width) * image.height * std::uint64_t(image.channels) * sample;
}

DepthMapBuilderCache::DepthMapBuilderCache(std::uint64_t limitBytes) {
    MemoryInfo memory;
    // The memory query runs only for a limit of 0, because && stops at the first false. If it
    // fails, the total passed on below is ignored, since effectiveLimit tests the flag first.
    const bool known = limitBytes == 0 && physicalMemorySize(memory);
    limitBytes_ = effectiveLimit(limitBytes, known, memory.totalPhysical);
}

std::uint64_t DepthMapBuilderCache::effectiveLimit(std::uint64_t limitBytes, bool memoryKnown,
                                                   std::uint64_t physicalBytes) {
    if (limitBytes != 0) {
        return limitBytes;
    }
    if (!memoryKnown || physicalBytes == 0) {
        return kFallbackLimitBytes;
    }
    return physicalBytes / 2;
}

Image DepthMapBuilderCache::find(int key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return Image();
    }
    // splice relinks the existing node, so the position stored in the entry stays valid and needs
    // no update.
    order_.splice(order_.end(), order_, it->second.position);
    return it->second.image;
}

void DepthMapBuilderCache::insert(int key, const Image& image) {
    std::lock_guard lock(mutex_);
    // A second insert of a key would count its bytes twice while the map keeps one entry, and
    // would list the key twice in the use order: the cache would then evict by a byte count that
    // no longer matches what it holds.
    if (entries_.count(key) != 0) {
        return;
    }
    const std::uint64_t bytes = imageBytes(image);
    // Each pass removes one entry, so the loop ends at the latest with an empty cache. With limit
    // 299 and two 100-byte images held, a third evicts one and the count ends at 200.
    while (!entries_.empty() && currentBytes_ + bytes > limitBytes_) {
        evictOldestLocked();
    }
    if (currentBytes_ + bytes > limitBytes_) {
        return;  // larger than the whole limit: handed back by the caller, not kept
    }
    // The key goes into the list first because the entry stores an iterator to that new last node.
    order_.push_back(key);
    entries_[key] = Entry{image, std::prev(order_.end()), bytes};
    currentBytes_ += bytes;
}

void DepthMapBuilderCache::evictOldest() {
    std::lock_guard lock(mutex_);
    evictOldestLocked();
}

// The caller must hold mutex_, which is not recursive; insert calls this in a loop under its own
// lock.
void DepthMapBuilderCache::evictOldestLocked() {
    if (order_.empty()) {
        return;
    }
    const auto it = entries_.find(order_.front());
    order_.pop_front();
    if (it != entries_.end()) {
        // The bytes are read before erase destroys the entry, and the min keeps the unsigned count
        // from wrapping below zero.
        currentBytes_ -= std::min(currentBytes_, it->second.bytes);
        entries_.erase(it);
    }
}

Image DepthMapBuilderCache::image(const std::shared_ptr<Camera>& camera, int downscale) {
    if (!camera) {
        throw null_camera();
    }
    // Workers asking for the same camera wait here, and the later ones then find the stored image.
    // mutex_ is taken only inside find and insert, so a slow decode does not block access to other
    // entries.
    MutexLocker lock(globalMutexPool().mutexFor(camera.get()));
    // The lookup uses the camera key alone, so a hit comes back at the factor it was first loaded
    // with, whatever `downscale` says.
    Image result = find(camera->key);
    if (result.empty()) {
        result = loadCameraImage(camera, downscale);
        if (!result.empty()) {
            insert(camera->key, result);
        }
    }
    return result;
}

std::uint64_t DepthMapBuilderCache::currentBytes() const {
    std::lock_guard lock(mutex_);
    return currentBytes_;
}

std::size_t DepthMapBuilderCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::list<int> DepthMapBuilderCache::useOrder() const {
    std::lock_guard lock(mutex_);
    return order_;
}

namespace {

// The master plane's photo; throws null_camera / null_photo.
std::shared_ptr<Photo> masterPhoto(const std::shared_ptr<Camera>& camera, int& plane) {
    if (!camera) {
        throw null_camera();
    }
    plane = camera->masterPlane();
    std::shared_ptr<Photo> photo = camera->photo(plane);
    if (!photo) {
        throw null_photo();
    }
    return photo;
}

}  // namespace

Image loadCameraImage(const std::shared_ptr<Camera>& camera, int downscale) {
    int plane = 0;
    const std::shared_ptr<Photo> photo = masterPhoto(camera, plane);
    // The header decides the sample type before decoding, so just one of the two buffers below is
    // filled.
    const ImageInfo header = photo->readHeader();
    const ChannelLayout rgb(ChannelLayout::kRGB);
    const bool eightBit = header.dataType == ImageDataType::U8;
    typed_image<unsigned char> bytes;
    typed_image<float> floats;
    if (eightBit) {
        bytes = camera->image(rgb, false, false);
    } else {
        floats = camera->floatImage(rgb);
    }
    if (bytes.empty() && floats.empty()) {
        throw std::runtime_error(photo->loadFailureMessage());
    }
    if (downscale != 0) {
        if (eightBit) {
            bytes = downscaleByFactor(bytes, downscale);
        } else {
            floats = downscaleByFactorFloat(floats, downscale);
        }
    }
    // A second check, after the reduction, separates a photo that could not be loaded from one
    // reduced to nothing: 8 x 6 by a factor of 9 ends here.
    if (eightBit ? bytes.empty() : floats.empty()) {
        throw null_image();
    }
    return eightBit ? Image(bytes) : Image(floats);
}

std::int64_t estimateImageBytes(const std::shared_ptr<Camera>& camera, int downscale) {
    int plane = 0;
    const std::shared_ptr<Photo> photo = masterPhoto(camera, plane);
    const ImageInfo header = photo->readHeader();
    std::uint64_t width = camera->base()->width(plane);
    std::uint64_t height = camera->base()->height(plane);
    if (downscale > 0) {
        // Adding downscale - 1 rounds the division up: 10 by 4 gives 13 / 4 = 3.
        width = (width + downscale - 1) / downscale;
        height = (height + downscale - 1) / downscale;
    }
    // Three channels of 1 byte, or three of 4-byte floats, matching the RGB images the loader
    // returns.
    const std::uint64_t perPixel = header.dataType == ImageDataType::U8 ? 3 : 12;
    return static_cast<std::int64_t>(width * height * perPixel);
}

}  // namespace orb
