#include "document/components/texture.h"

#include "document/components/component_archive.h"
#include "document/components/image_codecs.h"

namespace orb {

Texture::Texture(std::uint64_t size, std::uint64_t offset)
    : entrySize(size), entryOffset(offset), loaded(false), modified(false) {}

std::shared_ptr<Texture> Texture::fromData(const std::string& bytes) {
    auto texture = std::make_shared<Texture>();
    texture->imageData = bytes;
    return texture;
}

ImageFormat Texture::format() const {
    return detectImageFormatOfData(imageData);
}

bool Texture::load(const std::string& archivePath, std::string* reason) {
    // A texture page is an image file: an entry whose first bytes show no image header may not
    // state more than those bytes, so a bomb without one inflates no further.
    ImageEntryBound bound;
    bound.headerRequired = true;
    return loadItemData(loaded, this, archivePath, entrySize, entryOffset, imageData, modified,
                        reason, bound);
}

}  // namespace orb
