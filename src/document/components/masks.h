#pragma once

// Camera masks of a frame: one encoded 8-bit single-channel image per camera and sensor plane,
// kept in the archive "masks.zip" (one stored image entry per mask, then "doc.xml" with root
// "masks") and read on first use.

#include <memory>
#include <set>
#include <string>

#include "document/components/component_archive.h"
#include "document/components/internal/image_item_component.h"
#include "document/model/frame_component.h"
#include "foundation/typed_image.h"

namespace orb {

// One mask: the encoded image bytes (PNG when set here) with the item record. Always made
// through std::make_shared. Threads: as ArchiveItem.
class Mask : public ArchiveItem, public std::enable_shared_from_this<Mask> {
  public:
    using ArchiveItem::ArchiveItem;

    // A new mask (loaded, modified) holding the same bytes.
    std::shared_ptr<Mask> copy() const;
    // The mask as one 8-bit channel whatever the stored format and channels; empty when there is
    // no data or it does not decode.
    typed_image<unsigned char> image() const;
    // Stores the image PNG-encoded; an image without pixels clears the data. A failed encode
    // leaves the data as it was. Flags are not touched.
    void setImage(const typed_image<unsigned char>& image);
    // A new mask holding the inverted image (255 - value); null when this mask has no image.
    std::shared_ptr<Mask> inverted() const;
};

namespace internal {
struct MasksTraits {
    using Item = Mask;
    static constexpr const char* rootName = "masks";
    static constexpr const char* elementName = "mask";
};
}  // namespace internal

// The masks component. Threads: one process-wide mutex guards the tables of all Masks, held for
// lookups and changes only; item data is read under the pool mutex of the item.
class Masks : public internal::ImageItemComponent<Masks, MasksSlot, internal::MasksTraits> {
  public:
    // Empty, loaded and modified, no path.
    Masks() = default;
    // Bound to the archive at `path`, not loaded; reads nothing.
    explicit Masks(const std::string& path) : ImageItemComponent(path) {}

    // The mask of a camera plane with its data read into the stored item; null when none. An
    // unreadable mask is returned with empty data.
    std::shared_ptr<Mask> mask(EntityKey camera, int plane) const override;
    // Stores the mask under the key, replacing any; marks the component modified.
    void setMask(EntityKey camera, const std::shared_ptr<Mask>& mask, int plane) override;
    std::shared_ptr<Mask> copyMask(const std::shared_ptr<Mask>& mask) const override;
    // Drops the mask of the key if present; marks the component modified in any case.
    void remove(EntityKey camera, int plane) override { ImageItemComponent::remove(camera, plane); }

    // The conditional write (FrameComponent::writeArchive): every written mask is in memory
    // afterwards. A component never loaded is read first; when that fails nothing is written.
    // Fails: false; path, flags and any archive at `path` unchanged.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;

    // The item getter used by copy and write.
    std::shared_ptr<Mask> fetch(const internal::ImageItemKey& key) const {
        return mask(key.first, key.second);
    }
};

}  // namespace orb
