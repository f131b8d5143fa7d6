/*
 * Builds the archive entry name of an image item from its key and bytes, and reads a key back from
 * an XML element's attributes.
 */
#include "document/components/internal/image_item_component.h"

#include <limits>

#include "document/components/image_codecs.h"
#include "foundation/text_form.h"

namespace orb::internal {

namespace {

const char* extensionOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::JPEG:
            return ".jpg";
        case ImageFormat::TIFF:
            return ".tif";
        case ImageFormat::PNG:
            return ".png";
        case ImageFormat::EXR:
            return ".exr";
        case ImageFormat::PNM:
            return ".pfm";
        default:
            return "";
    }
}

}  // namespace

// Key (7, 2) with PNG data gives "c7-2.png", or "c7.png" without planes, so planes may be left out
// only when no two keys share a camera.
std::string imageItemEntryName(const ImageItemKey& key, bool withPlanes, const std::string& data) {
    std::string name = "c" + std::to_string(key.first);
    if (withPlanes) {
        name += "-" + std::to_string(key.second);
    }
    return name + extensionOf(detectImageFormatOfData(data));
}

bool readImageItemKey(const XMLDocument::Node& element, ImageItemKey& key) {
    // A missing attribute becomes "-1" and is then skipped by the minus sign test.
    const std::string camera = element.attribute("camera_id", "-1");
    // Keys are unsigned 32-bit; a negative or out-of-range key names no camera.
    if (camera.find('-') != std::string::npos) {
        return false;
    }
    // Parsed wider than the key, so that 4294967296 is refused instead of wrapping to camera 0.
    const unsigned long long value = fromString<unsigned long long>(camera);
    if (value > std::numeric_limits<EntityKey>::max()) {
        return false;
    }
    key.first = static_cast<EntityKey>(value);
    key.second = fromString<int>(element.attribute("plane", "0"));
    return true;
}

}  // namespace orb::internal
