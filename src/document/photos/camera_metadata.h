#pragma once

// Camera quantities from a photo's metadata: image size, focal length, pixel size and an initial
// calibration.
//
// Threads: no state; the caller guards the map. Fails: a result of 0 means no usable value.

#include <cstdint>

#include "camera/calibration.h"
#include "document/photos/meta_data.h"
#include "foundation/vector.h"

namespace orb {

// The camera quantities a photo's metadata gives: image size, focal length, physical pixel size
// and an initial calibration. They read the keys that exif_metadata.h writes, also from older
// project and exchange files that carry only these keys. A missing or unreadable key counts as 0
// (image sizes and the focal-plane unit) or as absent; no function reports an error, and a
// result of 0 means "no usable value". Values that cameras write as quotients ("7/2" mm) are
// read as their value everywhere.
//
// Threads: no state; the caller guards the map (for a photo, the photo-metadata mutex).

// Diagonal of a 35 mm film frame, sqrt(36^2 + 24^2) mm: links a 35 mm equivalent focal length to
// the real one.
inline constexpr double kFilm35mmDiagonal = 43.266615305567875;

// "File/ImageWidth" and "File/ImageHeight" in pixels (stringToUInt64, taken as 32-bit); 0 when
// absent.
int32_t metaImageWidth(const MetaData& meta);
int32_t metaImageHeight(const MetaData& meta);

// "Exif/FocalLength" in millimetres (stringToDouble, so "7/2" is 3.5); 0 when absent.
double exifFocalLength(const MetaData& meta);

// Focal-plane resolutions: the keys hold pixels per millimetre (exif_metadata.h); when
// "Exif/FocalPlaneResolutionUnit" is also present (older data) they are per that unit, and a unit
// without a physical size (1, or one EXIF does not define) makes them unusable. They describe the
// grid the camera recorded, "Exif/PixelXDimension" x "Exif/PixelYDimension": for a raster resized
// from it (same aspect ratio to within a pixel) each is scaled by raster size / recorded size, so
// a 4608-pixel photo resized to 1280 pixels has 1280/4608 of the recorded pixels per millimetre.
// A crop (aspect ratio changed) or a raster turned by 90 degrees is not scaled.

// Pixel width and height in millimetres. From the focal-plane resolutions (pixels per mm of the
// raster) when both are positive: (1/rx, 1/ry), or their mean for both axes when they differ by
// less than 5 % of it. Otherwise from the focal length f and its 35 mm equivalent f35 when both
// are positive: f / (f35 * diagonal / kFilm35mmDiagonal) for both, the diagonal in pixels.
// Otherwise (0, 0).
vector2<double> exifPixelSize(const MetaData& meta);

// An initial calibration: type frame, the metadata's width and height, focal length F in pixels,
// and for the two Fujifilm "FinePix REAL 3D" stereo models (W1, W3) the principal point offset cx
// of the left or right lens from "MPF/IndividualNum" and "MPF/ConvergenceAngle"; cy, the affinity
// and the distortion terms stay 0. For other cameras F is the focal length times the mean of the
// focal-plane resolutions when all three are positive, else f35 * diagonal / kFilm35mmDiagonal,
// else that of a 50 mm lens on 35 mm film (0 for a zero image size). The resolutions are those
// of the raster, as for exifPixelSize.
Calibration calibrationFromMetadata(const MetaData& meta);

// True when "Exif/FocalLength", "Exif/FocalPlaneXResolution" and "Exif/FocalPlaneYResolution"
// are all present, or else when "Exif/FocalLengthIn35mmFilm" is; presence only (a 0 counts).
bool hasFocalLengthMetadata(const MetaData& meta);

}  // namespace orb
