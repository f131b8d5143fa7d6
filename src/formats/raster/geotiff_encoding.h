#pragma once

// Whole images encoded as GeoTIFF in one call through the image front end (the manual follows
// below). Threads: stateless.

#include <cstddef>
#include <ostream>

#include "crs/coordinate_system.h"
#include "foundation/typed_image.h"
#include "foundation/variant.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

// One whole image encoded as a GeoTIFF into a stream in one call, through the image front end's
// TIFF writer (image/formats/image_io.h) rather than TiffWriter: the georeference travels as
// entries of the TagMap that the TIFF writer turns into tags (image/core/image_tag.h keys 25 and
// 27 to 30). `topLeft` and `bottomRight` are the model coordinates of the outer corners of the
// top-left and bottom-right pixels ("pixel is area").
//
// Threads: stateless; any thread.

// Width and height from which writeGeoTiff asks for 256 x 256 tiles instead of 32-row strips.
inline constexpr size_t kGeoTiffTiledFrom = 2048;
inline constexpr int kGeoTiffTileSize = 256;

// Sets the pixel scale (key 25: ((br.x - tl.x) / width, (tl.y - br.y) / height, 0)), the tie
// point (key 27: (0, 0, 0, tl.x, tl.y, 0)) and, for a geographic or projected system whose keys
// the crs library can give, the GeoKey directory, doubles and text (keys 28 to 30, each only when
// not empty). Entries under these keys are replaced (a stale GeoKey entry is removed); other
// entries stay. A zero width or height gives an infinite scale; callers pass the image's size.
void makeGeoTiffTags(TagMap& tags, const CoordinateSystem& crs, const vector2<double>& topLeft,
                     const vector2<double>& bottomRight, size_t width, size_t height);

// Encodes the image (U8, U16, U32, F32 or F64) as a GeoTIFF with LZW: 256 x 256 tiles when both
// sizes are at least kGeoTiffTiledFrom, else strips of 32 rows.
// Fails: false for an image without pixels, another data type, or an encoder or stream failure;
// nothing is written in the first two cases.
[[nodiscard]] bool writeGeoTiff(const Image& image, std::ostream& out, const CoordinateSystem& crs,
                                const vector2<double>& topLeft, const vector2<double>& bottomRight);

// writeGeoTiff for one element type (unsigned char, unsigned short, unsigned int, float, double).
template <class T>
[[nodiscard]] bool writeGeoTiffTyped(const typed_image<T>& image, std::ostream& out,
                                     const CoordinateSystem& crs, const vector2<double>& topLeft,
                                     const vector2<double>& bottomRight);

}  // namespace orb
