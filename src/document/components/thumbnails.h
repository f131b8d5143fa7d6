#pragma once

// Preview images of a frame's photos: one encoded image per camera and sensor plane, kept in the
// archive "thumbnails.zip" (one stored image entry per thumbnail, then "doc.xml" with root
// "thumbnails") and read on first use. Reading a thumbnail that is not in memory gives a private
// copy, so showing thumbnails leaves the component's memory as it was.

#include <memory>
#include <set>
#include <string>

#include "document/components/component_archive.h"
#include "document/components/internal/image_item_component.h"
#include "document/model/frame_component.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

class Chunk;
struct CirCalibration;
struct ColorTransform;

// One thumbnail: the encoded image bytes with the item record. Always made through
// std::make_shared. Threads: as ArchiveItem.
class Thumbnail : public ArchiveItem, public std::enable_shared_from_this<Thumbnail> {
  public:
    using ArchiveItem::ArchiveItem;

    // A new thumbnail (loaded, modified) holding the same bytes.
    std::shared_ptr<Thumbnail> copy() const;
    // Stores the image encoded: 8-bit gray or RGB as JPEG, 8-bit gray+alpha or RGBA as PNG,
    // anything else as TIFF; an image without pixels clears the data. A failed encode leaves the
    // data as it was. Flags are not touched.
    void setImage(const Image& image);
    // The 8-bit display image in the requested layout: an enabled CIR calibration applied first;
    // then an enabled raster transform's colours (brightness not applied), or else the colour
    // channels scaled by `brightness` and brought to 8 bits (float tone mapped with key 0.18).
    // Either transform may be null. Empty when there is no data or it does not decode.
    typed_image<unsigned char> image(const ChannelLayout& layout,
                                     const std::shared_ptr<CirCalibration>& cir,
                                     const std::shared_ptr<ColorTransform>& transform,
                                     double brightness) const;
};

namespace internal {
struct ThumbnailsTraits {
    using Item = Thumbnail;
    static constexpr const char* rootName = "thumbnails";
    static constexpr const char* elementName = "thumbnail";
};
}  // namespace internal

// The thumbnails component. Threads: one process-wide mutex guards the tables of all Thumbnails,
// held for lookups and changes and across the rebinding after a write; item data is read
// without it.
class Thumbnails
    : public internal::ImageItemComponent<Thumbnails, ThumbnailsSlot, internal::ThumbnailsTraits> {
  public:
    // Empty, loaded and modified, no path.
    Thumbnails() = default;
    // Bound to the archive at `path`, not loaded; reads nothing.
    explicit Thumbnails(const std::string& path) : ImageItemComponent(path) {}

    // The stored thumbnail when its data is in memory, else a private copy read from the
    // archive (the stored item stays unread); null when there is none.
    // Fails: disk_io_error "Can't read project: <path>" when the data cannot be read.
    std::shared_ptr<Thumbnail> thumbnail(EntityKey camera, int plane) const override;
    // Stores the thumbnail under the key, replacing any; marks the component modified.
    void setThumbnail(EntityKey camera, int plane,
                      const std::shared_ptr<Thumbnail>& thumbnail) override;
    std::shared_ptr<Thumbnail> copyThumbnail(
        const std::shared_ptr<Thumbnail>& thumbnail) const override;

    // The chunk of the frame that holds this component; null when the frame or chunk is gone.
    std::shared_ptr<Chunk> chunk() const;
    // The display image of a camera: the plane holding the chunk's master channel (band index
    // set on a layout with channels), the chunk's brightness, and for a one-plane camera the
    // chunk's raster transform and CIR calibration. Empty without chunk, camera, sensor or
    // thumbnail. Fails: disk_io_error as thumbnail.
    typed_image<unsigned char> image(EntityKey camera, const ChannelLayout& layout) const;

    // The conditional write (FrameComponent::writeArchive); thumbnails not read stay unread and
    // point at their entries in the new archive. A component never loaded is read first; when
    // that fails nothing is written. Fails: false; path, flags and any archive at `path`
    // unchanged; disk_io_error of an unreadable thumbnail passes.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    [[nodiscard]] bool saveArchive(const std::string& path, const ProgressCallback& progress) {
        return writeArchive(path, progress);
    }

    // The item getter used by copy and write.
    std::shared_ptr<Thumbnail> fetch(const internal::ImageItemKey& key) const {
        return thumbnail(key.first, key.second);
    }
};

}  // namespace orb
