#pragma once

// A camera of one frame: ties the chunk-level `CameraBase` to the photos the camera took in this
// frame (one `Photo` per sensor plane) and reaches their masks through the frame's `Masks`
// component (keyed by the camera key and plane).
//
// Threads: the photo map is guarded by the camera's own mutex, held only for a look-up or an
// assignment; the frame's flag, the masks component and notifications are handled after it is
// released. Owns: its photos (shared). Borrows: the frame (weak).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "document/model/entity_table.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

class CameraBase;
class Frame;
class Mask;
class Photo;

class Camera : public std::enable_shared_from_this<Camera> {
  public:
    // Called by Frame::insertCamera only.
    Camera(const std::weak_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base);

    const std::shared_ptr<CameraBase>& base() const { return base_; }
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }

    // The photo of a plane; empty when none (also for an invalid index).
    std::shared_ptr<Photo> photo(int plane) const;
    // Stores (or, for an empty pointer, removes) the plane's photo; marks the frame modified
    // without a frame signal and announces camera code 16.
    void setPhoto(const std::shared_ptr<Photo>& photo, int plane);
    void removePhoto(int plane) { setPhoto(nullptr, plane); }
    // Planes that have a photo.
    std::map<int, std::shared_ptr<Photo>> photos() const;

    // The mask of a plane from the frame's masks component; empty when the frame, the component
    // or the mask is missing. Fails: disk_io_error when the masks archive cannot be read.
    std::shared_ptr<Mask> mask(int plane) const;
    // A new copy of the plane's mask (loaded, modified); empty when mask() is. Fails: as mask().
    std::shared_ptr<Mask> maskCopy(int plane) const;
    // Stores or removes the plane's mask in the frame's masks component and announces code 32.
    // A frame without one gets a new masks component for a non-empty mask, made by the installed
    // maker (ComponentFactory::newMasks); when none is installed (registerDocumentComponents not
    // called) the mask is dropped without a word. Nothing without a frame, or for an empty mask
    // without a component. Fails: disk_io_error as mask().
    void setMask(const std::shared_ptr<Mask>& mask, int plane);
    void removeMask(int plane) { setMask(nullptr, plane); }

    // --- Images (empty when the photo, or for image and floatImage the sensor, is missing) ---
    // Every read for processing passes one check: an image whose width or height differs from
    // the sensor plane's (CameraBase::width, height; a photo replaced by a copy of another size)
    // is refused, std::runtime_error "Image size mismatch: <path>" (the photo's), so that no
    // step uses its pixels against a calibration they no longer fit. A camera without a sensor
    // has no size to compare and is read as it is. Only what shows a photo, or a step whose own
    // check says more, reads without it (imageOfAnySize).
    // The plane's photo as Photo::image reads it (an OpenEXR photo's sRGB colours), in the layout
    // and data type (None: the type of its header).
    // Fails: as requireSensorSize.
    Image planeImage(int plane, const ChannelLayout& layout,
                     ImageDataType type = ImageDataType::None) const;
    // The plane's photo as an 8-bit display image with the chunk's brightness (when asked) and,
    // for single-plane sensors, the chunk's CIR calibration and raster transform (when asked).
    // Fails: as requireSensorSize.
    typed_image<unsigned char> planeImageTransformed(int plane, const ChannelLayout& layout,
                                                     bool applyBrightness,
                                                     bool applyTransforms) const;
    // The same for the plane that carries the chunk's master channel. Fails: as
    // requireSensorSize.
    typed_image<unsigned char> image(const ChannelLayout& layout, bool applyBrightness,
                                     bool applyTransforms) const;
    // image() whatever the photo's size: for the photo view and the dialogs that show a photo,
    // and for Import Masks, which refuses another size in its own words. Never throws.
    typed_image<unsigned char> imageOfAnySize(const ChannelLayout& layout, bool applyBrightness,
                                              bool applyTransforms) const;
    // The master channel's plane read as single-precision floats. Fails: as requireSensorSize.
    typed_image<float> floatImage(const ChannelLayout& layout) const;
    // The check of those reads, for a caller that learns an image's size another way (a
    // header): nothing for a camera without a sensor or an empty image (0 x 0, which callers
    // refuse as unreadable). Fails: std::runtime_error "Image size mismatch: <path>" when width
    // x height is not the sensor plane's.
    void requireSensorSize(int plane, std::size_t width, std::size_t height) const;
    // The plane holding the chunk's master channel (bands counted over the planes' band names;
    // the last plane is never passed); 0 without a sensor or chunk.
    int masterPlane() const;

    // Copies of the other camera's photos (every plane) and its plane-0 mask.
    void copyFrom(const Camera& other);

    // Forward to the base camera unless this camera's own notifications are blocked.
    void notifyModified(std::uint32_t code);
    void notifySelected();
    void notifyEnabled();
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }

    // The key of the base camera.
    const EntityKey key;

  private:
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<Photo>> photos_;
    std::shared_ptr<CameraBase> base_;
    std::weak_ptr<Frame> frame_;
    std::atomic<bool> blocked_{false};
};

}  // namespace orb
