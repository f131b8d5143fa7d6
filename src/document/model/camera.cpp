/*
 * Keeps the photos one camera took in one frame, reaches its masks through the frame, and reads
 * its images for processing or display. Image calls narrow down step by step: masterPlane picks
 * the plane, the plane's photo is read, and requireSensorSize refuses a size that does not fit the
 * sensor, except on the imageOfAnySize path. Setters change the data first and notify through the
 * base camera last. Masks live in the frame's component, so they are out of reach once the frame
 * is gone.
 */
#include "document/model/camera.h"

#include <stdexcept>
#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"

namespace orb {

// base must not be null: its key is read at once, and base_ is later used without a check.
Camera::Camera(const std::weak_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base)
    : key(base->key), base_(base), frame_(frame) {}

std::shared_ptr<Photo> Camera::photo(int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // find is used rather than operator[], which would insert an empty entry for a plane without a
    // photo.
    auto it = photos_.find(plane);
    return it == photos_.end() ? nullptr : it->second;
}

void Camera::setPhoto(const std::shared_ptr<Photo>& photo, int plane) {
    {
        // The block ends the lock before the frame and the listeners are called: a listener that
        // asks for photo() would otherwise block on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        if (photo) {
            photos_[plane] = photo;
        } else {
            photos_.erase(plane);
        }
    }
    if (auto f = frame()) {
        f->setModifiedFlag(true, 0);
    }
    notifyModified(kCameraPhoto);
}

std::map<int, std::shared_ptr<Photo>> Camera::photos() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy of the map, so the caller can iterate without the lock; the photos themselves
    // are still shared.
    return photos_;
}

std::shared_ptr<Mask> Camera::mask(int plane) const {
    auto f = frame();
    if (!f) {
        return nullptr;
    }
    auto masks = f->masks<MasksSlot>();
    return masks ? masks->mask(key, plane) : nullptr;
}

std::shared_ptr<Mask> Camera::maskCopy(int plane) const {
    auto f = frame();
    if (!f) {
        return nullptr;
    }
    auto masks = f->masks<MasksSlot>();
    return masks ? masks->copyMask(masks->mask(key, plane)) : nullptr;
}

void Camera::setMask(const std::shared_ptr<Mask>& mask, int plane) {
    auto f = frame();
    if (!f) {
        return;
    }
    auto masks = f->masks<MasksSlot>();
    if (masks) {
        if (mask) {
            masks->setMask(key, mask, plane);
        } else {
            masks->remove(key, plane);
        }
        notifyModified(kCameraMask);
        return;
    }
    if (!mask || !componentFactory().newMasks) {
        return;
    }
    masks = componentFactory().newMasks();
    // Filled before it is attached, so that whoever gets the new component from the frame finds
    // this mask in it.
    masks->setMask(key, mask, plane);
    f->setMasks(masks);
    notifyModified(kCameraMask);
}

void Camera::requireSensorSize(int plane, std::size_t width, std::size_t height) const {
    // Only 0 x 0 counts as an empty image; 0 x 10 goes on to the comparison.
    if ((width == 0 && height == 0) || !base_->sensor()) {
        return;
    }
    if (width != base_->width(plane) || height != base_->height(plane)) {
        const std::shared_ptr<Photo> p = photo(plane);
        throw std::runtime_error("Image size mismatch: " + (p ? p->path() : std::string()));
    }
}

Image Camera::planeImage(int plane, const ChannelLayout& layout, ImageDataType type) const {
    auto p = photo(plane);
    if (!p) {
        return Image();
    }
    Image image = p->image(layout, type);
    requireSensorSize(plane, image.width, image.height);
    return image;
}

namespace {

// The plane's photo for display, whatever its size.
typed_image<unsigned char> transformedImage(const Camera& camera, int plane,
                                            const ChannelLayout& layout, bool applyBrightness,
                                            bool applyTransforms) {
    auto p = camera.photo(plane);
    if (!p) {
        return {};
    }
    const std::shared_ptr<CameraBase>& base = camera.base();
    auto chunk = base->chunk();
    double brightness = 1.0;
    std::shared_ptr<CirCalibration> cir;
    std::shared_ptr<ColorTransform> raster;
    if (chunk) {
        if (applyBrightness) {
            brightness = chunk->frameBase()->imageBrightness();
        }
        // Multi-plane cameras never take the chunk's colour settings.
        if (applyTransforms && base->planeCount() == 1) {
            cir = chunk->frameBase()->cirCalibration();
            raster = chunk->frameBase()->rasterTransform();
        }
    }
    return p->displayImage(layout, cir, raster, brightness);
}

}  // namespace

typed_image<unsigned char> Camera::planeImageTransformed(int plane, const ChannelLayout& layout,
                                                         bool applyBrightness,
                                                         bool applyTransforms) const {
    typed_image<unsigned char> image =
        transformedImage(*this, plane, layout, applyBrightness, applyTransforms);
    // The finished display image is compared, so the photo has already been read when this throws.
    requireSensorSize(plane, image.width, image.height);
    return image;
}

int Camera::masterPlane() const {
    auto sensor = base_->sensor();
    if (!sensor) {
        return 0;
    }
    auto chunk = base_->chunk();
    // m is the master channel counted over the bands of all planes, and the loop takes off the
    // bands of each plane it passes. With planes of 3, 1 and 1 bands, channel 4 becomes 1, then 0,
    // and the result is plane 2. Channel -1, also used without a chunk, is below any band count
    // and stops at plane 0.
    long m = chunk ? chunk->frameBase()->masterChannel() : -1;
    const int planes = sensor->planeCount();
    int i = 0;
    while (i + 1 < planes) {
        // Cast to a signed type: compared with an unsigned size, -1 would become a huge value and
        // run on to the last plane.
        const long n = long(sensor->bandNames(i).size());
        if (m < n) {
            break;
        }
        m -= n;
        ++i;
    }
    return i;
}

typed_image<unsigned char> Camera::image(const ChannelLayout& layout, bool applyBrightness,
                                         bool applyTransforms) const {
    // planeImageTransformed alone would still read plane 0 of a camera without a sensor; here such
    // a camera gives an empty image.
    if (!base_->sensor()) {
        return {};
    }
    return planeImageTransformed(masterPlane(), layout, applyBrightness, applyTransforms);
}

typed_image<unsigned char> Camera::imageOfAnySize(const ChannelLayout& layout, bool applyBrightness,
                                                  bool applyTransforms) const {
    if (!base_->sensor()) {
        return {};
    }
    return transformedImage(*this, masterPlane(), layout, applyBrightness, applyTransforms);
}

typed_image<float> Camera::floatImage(const ChannelLayout& layout) const {
    if (!base_->sensor()) {
        return {};
    }
    const Image img = planeImage(masterPlane(), layout, ImageDataType::F32);
    // A photo that comes back in another type than the one asked for gives an empty result.
    if (img.empty() || img.dataType != ImageDataType::F32) {
        return {};
    }
    return typed_image<float>(img);
}

void Camera::copyFrom(const Camera& other) {
    if (&other == this) {
        return;
    }
    // photos() hands over a snapshot, so the two cameras' mutexes are never held together. Planes
    // that only this camera has keep their photos, and each copied plane goes through setPhoto
    // with its own notification.
    for (const auto& [plane, photo] : other.photos()) {
        setPhoto(photo ? photo->copy() : nullptr, plane);
    }
    // When the other camera has no plane-0 mask, this camera's mask stays.
    if (auto m = other.maskCopy(0)) {
        setMask(m, 0);
    }
}

void Camera::notifyModified(std::uint32_t code) {
    // This flag silences the camera of one frame only; CameraBase then checks a flag of its own
    // before it emits.
    if (!blocked_) {
        base_->notifyModified(code);
    }
}

void Camera::notifySelected() {
    if (!blocked_) {
        base_->notifySelected();
    }
}

void Camera::notifyEnabled() {
    if (!blocked_) {
        base_->notifyEnabled();
    }
}

}  // namespace orb
