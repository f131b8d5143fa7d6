/*
 * Turns an image, its two outer corners and a coordinate system into a GeoTIFF stream.
 * writeGeoTiff picks the element type from the image's runtime data type and calls
 * writeGeoTiffTyped, which collects the georeference from makeGeoTiffTags in a TagMap, adds tile
 * sizes for large images and passes map and pixels to writeTypedImage. Nothing is kept between
 * calls, and the front end's result is returned unchanged.
 */
#include "formats/raster/geotiff_encoding.h"

#include <cstdint>
#include <string>
#include <vector>

#include "image/core/image_format.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"

namespace orb {

void makeGeoTiffTags(TagMap& tags, const CoordinateSystem& crs, const vector2<double>& topLeft,
                     const vector2<double>& bottomRight, size_t width, size_t height) {
    // Ties raster position (0, 0) to the model coordinates of the top-left corner; both height
    // values stay 0.
    const double tie[6] = {0, 0, 0, topLeft.x, topLeft.y, 0};
    // Both steps come out positive for a north-up image because y is subtracted the other way
    // round. Corners (10, 20) and (14, 18) on 4 x 2 pixels give 4 / 4 = 1 and 2 / 2 = 1.
    const double scale[3] = {(bottomRight.x - topLeft.x) / static_cast<double>(width),
                             (topLeft.y - bottomRight.y) / static_cast<double>(height), 0};
    tags[ImageTagGeoTiePoints] = Variant(tie, 6);
    tags[ImageTagGeoPixelScale] = Variant(scale, 3);
    // Keys of an earlier system must not survive beside the new georeference.
    tags.erase(ImageTagGeoKeyDirectory);
    // The directory refers into the doubles and the text, so all three go together, and before the
    // early return below.
    tags.erase(ImageTagGeoDoubleParams);
    tags.erase(ImageTagGeoAsciiParams);
    std::vector<std::uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    // A system that is neither geographic nor projected, or whose keys cannot be made, ends here:
    // the map then holds scale and tie point but no GeoKeys.
    if (!(crs.isGeographic() || crs.isProjected()) || !crs.toGeoKeys(keys, doubles, ascii)) {
        return;
    }
    if (!keys.empty()) {
        tags[ImageTagGeoKeyDirectory] = Variant(keys);
    }
    if (!doubles.empty()) {
        tags[ImageTagGeoDoubleParams] = Variant(doubles);
    }
    if (!ascii.empty()) {
        tags[ImageTagGeoAsciiParams] = Variant(ascii);
    }
}

template <class T>
bool writeGeoTiffTyped(const typed_image<T>& image, std::ostream& out, const CoordinateSystem& crs,
                       const vector2<double>& topLeft, const vector2<double>& bottomRight) {
    // Must come before makeGeoTiffTags, which divides by width and height.
    if (image.empty() || image.width == 0 || image.height == 0) {
        return false;
    }
    TagMap tags;
    makeGeoTiffTags(tags, crs, topLeft, bottomRight, image.width, image.height);
    // Both sizes must reach the limit, so a 4096 x 100 image gets no tile entries and is written
    // in strips.
    if (image.width >= kGeoTiffTiledFrom && image.height >= kGeoTiffTiledFrom) {
        tags[ImageTagTileWidth] = Variant(kGeoTiffTileSize);
        tags[ImageTagTileHeight] = Variant(kGeoTiffTileSize);
    }
    return writeTypedImage(out, ImageFormat::TIFF, image, tags);
}

// The template's body is visible only in this source file, so other files can link just the types
// instantiated here. A further type needs a line here and a case in writeGeoTiff.
template bool writeGeoTiffTyped(const typed_image<unsigned char>&, std::ostream&,
                                const CoordinateSystem&, const vector2<double>&,
                                const vector2<double>&);
template bool writeGeoTiffTyped(const typed_image<unsigned short>&, std::ostream&,
                                const CoordinateSystem&, const vector2<double>&,
                                const vector2<double>&);
template bool writeGeoTiffTyped(const typed_image<unsigned int>&, std::ostream&,
                                const CoordinateSystem&, const vector2<double>&,
                                const vector2<double>&);
template bool writeGeoTiffTyped(const typed_image<float>&, std::ostream&, const CoordinateSystem&,
                                const vector2<double>&, const vector2<double>&);
template bool writeGeoTiffTyped(const typed_image<double>&, std::ostream&, const CoordinateSystem&,
                                const vector2<double>&, const vector2<double>&);

bool writeGeoTiff(const Image& image, std::ostream& out, const CoordinateSystem& crs,
                  const vector2<double>& topLeft, const vector2<double>& bottomRight) {
    if (image.empty()) {
        return false;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return writeGeoTiffTyped(typed_image<unsigned char>(image), out, crs, topLeft,
                                     bottomRight);
        case ImageDataType::U16:
            return writeGeoTiffTyped(typed_image<unsigned short>(image), out, crs, topLeft,
                                     bottomRight);
        case ImageDataType::U32:
            return writeGeoTiffTyped(typed_image<unsigned int>(image), out, crs, topLeft,
                                     bottomRight);
        case ImageDataType::F32:
            return writeGeoTiffTyped(typed_image<float>(image), out, crs, topLeft, bottomRight);
        case ImageDataType::F64:
            return writeGeoTiffTyped(typed_image<double>(image), out, crs, topLeft, bottomRight);
        // Types without a case, such as S16, are refused before anything reaches the stream.
        default:
            return false;
    }
}

}  // namespace orb
