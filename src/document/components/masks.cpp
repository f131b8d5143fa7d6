/*
 * Holds each mask as encoded bytes and decodes them anew on every image request, so pixel changes
 * go through decode, edit and encode. The component finds items by camera and plane, and loads an
 * item's bytes from the archive at its first lookup.
 */
#include "document/components/masks.h"

#include "document/components/image_codecs.h"
#include "foundation/byte_stream.h"
#include "foundation/variant.h"
#include "image/formats/image_io.h"

#include <sstream>

namespace orb {

std::shared_ptr<Mask> Mask::copy() const {
    auto result = std::make_shared<Mask>();
    // Only the encoded bytes are carried over; the rest of the new item keeps its initial state.
    result->data = data;
    return result;
}

typed_image<unsigned char> Mask::image() const {
    if (data.empty()) {
        return {};
    }
    internal::ByteInputStream in(data);
    return readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kGray), 0, TagMap());
}

void Mask::setImage(const typed_image<unsigned char>& image) {
    if (image.empty()) {
        data.clear();
        return;
    }
    std::ostringstream out(std::ios_base::out | std::ios_base::binary);
    if (writeImageU8(out, ImageFormat::PNG, image, TagMap())) {
        data = std::move(out).str();
    }
}

std::shared_ptr<Mask> Mask::inverted() const {
    typed_image<unsigned char> pixels = image();
    // Null means there were no pixels to invert. If encoding the result fails, the returned mask
    // is non-null with empty data.
    if (pixels.empty()) {
        return nullptr;
    }
    for (size_t y = 0; y < pixels.height; ++y) {
        unsigned char* row = pixels.row(y);
        for (size_t x = 0; x < pixels.width; ++x) {
            row[x] = static_cast<unsigned char>(255 - row[x]);
        }
    }
    auto result = std::make_shared<Mask>();
    result->setImage(pixels);
    return result;
}

std::shared_ptr<Mask> Masks::mask(EntityKey camera, int plane) const {
    // The camera and plane pair is the same key that setMask stores under.
    std::shared_ptr<Mask> item = findItem({camera, plane});
    if (item && !item->loaded.load()) {
        (void)item->load(archivePath());  // an unreadable mask counts as empty
    }
    return item;
}

void Masks::setMask(EntityKey camera, const std::shared_ptr<Mask>& mask, int plane) {
    storeItem({camera, plane}, mask);
}

std::shared_ptr<Mask> Masks::copyMask(const std::shared_ptr<Mask>& mask) const {
    return mask ? mask->copy() : nullptr;
}

bool Masks::writeArchive(const std::string& path, const ProgressCallback& progress) {
    return writeItems(path, progress);
}

}  // namespace orb
