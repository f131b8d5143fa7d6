#pragma once

// Turning what an image header holds (EXIF, GPS, multi-picture tags) into MetaData keys.
//
// Threads: no state; the caller guards the MetaData it passes. Fails: what a header lacks is left
// out.

#include <cstdint>
#include <string>

#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/variant.h"
#include "image/core/image_reader.h"

namespace orb {

// Turns what an image header holds into MetaData keys. The image readers (image/formats:
// jpeg_metadata.h, tiff_tags.h) do the byte-level reading of the EXIF, GPS, MPF and XMP blocks
// into a TagMap under ImageTag keys (image/core/image_tag.h); this file only converts and names.
//
// Keys written, all text:
// - "File/ImageWidth", "File/ImageHeight": the image size in pixels;
// - "Exif/Make", "Exif/Model", "Exif/Orientation", "Exif/Software", "Exif/DateTime",
//   "Exif/Artist", "Exif/ExposureTime", "Exif/FNumber", "Exif/ISOSpeedRatings",
//   "Exif/DateTimeOriginal", "Exif/ShutterSpeedValue", "Exif/ApertureValue", "Exif/FocalLength"
//   (millimetres), "Exif/FocalLengthIn35mmFilm", "Exif/PixelXDimension",
//   "Exif/PixelYDimension" (the image size the camera recorded, ExifImageWidth/Height: a photo
//   resized afterwards keeps it), "Exif/GPSStatus" ("A" measuring, "V" no valid measurement):
//   the tag's text form (a string up to its first
//   NUL, trailing blanks kept except in "Exif/Make" and "Exif/Model", see trimExifText; integers in
//   decimal, floats with 6 and doubles with 15 significant digits as floatToString and
//   doubleToString write them, array elements joined by
//   ";"; a rational read from JPEG is a double, from TIFF a float, so 1/3 s gives
//   "0.333333333333333" from a JPEG and "0.333333" from a TIFF);
// - "Exif/FocalPlaneXResolution", "Exif/FocalPlaneYResolution": pixels per millimetre whatever
//   unit the file used (the unit itself is not stored; an absent unit is the EXIF default, inch);
//   a resolution of 0, or one without an absolute unit (unit 1 or a code EXIF does not define),
//   writes no key. They describe the pixel grid of "Exif/PixelXDimension" x
//   "Exif/PixelYDimension" (camera_metadata.h scales them to a resized raster);
// - "Exif/GPSLatitude", "Exif/GPSLongitude": signed decimal degrees (south and west negative),
//   each written only from a degrees-minutes-seconds triple of finite, non-negative parts that
//   makes at most 90 (180) degrees; "Exif/GPSAltitude": signed metres (below sea level when the
//   reference says so, whatever the value's own sign); "Exif/GPSImgDirection", "Exif/GPSPitch",
//   "Exif/GPSRoll": degrees. Each GPS key is written only when its own tag is present and
//   finite, so a block with only an altitude writes no coordinate (see hasExifGpsPosition), and
//   an undefined value (a rational over 0, which the readers leave out of the GPS tags; NaN)
//   places nothing;
// - "MPF/IndividualNum" (1 left, 2 right image of a stereo pair), "MPF/ConvergenceAngle"
//   (degrees), "MPF/BaselineLength", "MPF/VerticalDivergence", "MPF/AxisDistanceX",
//   "MPF/AxisDistanceY", "MPF/AxisDistanceZ", "MPF/YawAngle", "MPF/PitchAngle",
//   "MPF/RollAngle": text form;
// - "System/FileSize" (bytes), "System/FileModifyDate" (local time, "YYYY:MM:DD hh:mm:ss");
// - the vendor keys of the XMP packet (xmp_metadata.h).
//
// Every writer goes through MetaData::setValue: a written key replaces an earlier value, a key
// whose tag is absent keeps what it held; nothing is removed. Nothing reports an error: an absent
// or malformed tag writes nothing.
//
// Threads: no state; the caller guards the MetaData it passes.

// The text of a Make or Model tag as exiftool shows it: cut at the first NUL, then trailing
// whitespace (space, tab, line feed, vertical tab, form feed, carriage return) removed. Cameras
// pad both to a fixed length with blanks or NULs.
std::string trimExifText(std::string text);

// "File/ImageWidth" and "File/ImageHeight" as intToString of the value.
void setMetaImageWidth(MetaData& meta, int32_t width);
void setMetaImageHeight(MetaData& meta, int32_t height);

// "System/FileSize" and "System/FileModifyDate" from a record filled by fileTimes.
void setMetaFileInfo(MetaData& meta, const FileInfo& info);

// The "Exif/" and "MPF/" keys from the tags, then the XMP keys from the packet under ImageTagXMP.
void readExifMetadata(MetaData& meta, const TagMap& tags);

// The size keys (each only when the header's value is not 0), then readExifMetadata of the
// header's tags. Sizes above the 32-bit range are written as 2147483647.
void collectImageMetadata(MetaData& meta, const ImageInfo& info);

// True when the metadata holds a measured GPS position: both "Exif/GPSLatitude" and
// "Exif/GPSLongitude", not both 0 (receivers without a fix fill the block with zeros), and no
// "Exif/GPSStatus" of "V" (no valid measurement). Readers of positions test this first, so that
// a GPS block with only an altitude, only one coordinate, zeros or a void status never yields a
// position at latitude 0, longitude 0.
bool hasExifGpsPosition(const MetaData& meta);

// Millimetres per unit of an EXIF FocalPlaneResolutionUnit code: 2 inch (25.4), 3 centimetre
// (10), 4 millimetre (1), 5 micrometre (0.001); 0 for 1 (no absolute unit) and for every code the
// standard does not define, whose resolutions give no physical size.
double millimetresPerResolutionUnit(int unit);

}  // namespace orb
