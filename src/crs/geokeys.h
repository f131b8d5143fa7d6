#pragma once

// GeoTIFF GeoKeys of a coordinate system (CoordinateSystem::toGeoKeys and fromGeoKeys, defined
// in geokeys.cpp): a directory of unsigned 16-bit values (TIFF tag 34735: header 1, 1, 0, key
// count, then KeyID, TIFFTagLocation, Count, Value_Offset per key, keys ascending), a list of
// doubles (tag 34736) and a text of "|"-terminated strings (tag 34737). Key ids, model and raster
// types and coordinate transformation codes are those of the GeoTIFF standard.
//
// Conventions of this implementation, beyond the standard keys:
// - Parameters are written as the system stores them: angles in the geographic system's angular
//   unit, false easting and northing in the projected system's linear unit, and read back in
//   the same units (the standard's ProjLinearUnits convention), so a system in feet keeps its
//   offsets.
// - Every projection method reads back as itself: methods whose transformation code is shared
//   or missing (pseudo-Mercator, spherical Mercator, the Krovak pair, Mercator variants B and C,
//   Hotine variant B, Lambert West and polar stereographic B and C) also carry their EPSG method
//   code as the piece "Projection Method = <code>" of the projected citation, whose name piece
//   is then "PCS Name = <name>"; Mercator variants A and B use the standard code 7. Such a
//   method in a registered projected system (EPSG:3857) is written as the code alone, with
//   citation and linear unit, since no transformation code states it as the registry does.
// - A user-defined projected system without a transformation code the reader knows takes its
//   method and parameters from ProjectionGeoKey when that names a built-in conversion (as
//   other tools write UTM zones), and its name from GTCitationGeoKey when no projected
//   citation gives one.
// - Offsets and counts taken from a file are checked: an entry whose double index or text range
//   lies outside the lists makes the directory unreadable, as does a projected model whose
//   method cannot be told, or a model type other than projected or geographic.
//
// Threads: pure functions, safe on any number of threads. Fails: an unreadable directory gives the
// local system and a log line.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"

namespace orb {

// Key ids used by this code.
namespace geokey {
inline constexpr std::uint16_t kModelType = 1024;
inline constexpr std::uint16_t kRasterType = 1025;
inline constexpr std::uint16_t kCitation = 1026;
inline constexpr std::uint16_t kGeographicType = 2048;
inline constexpr std::uint16_t kGeogCitation = 2049;
inline constexpr std::uint16_t kGeogGeodeticDatum = 2050;
inline constexpr std::uint16_t kGeogPrimeMeridian = 2051;
inline constexpr std::uint16_t kGeogAngularUnits = 2054;
inline constexpr std::uint16_t kGeogAngularUnitSize = 2055;
inline constexpr std::uint16_t kGeogEllipsoid = 2056;
inline constexpr std::uint16_t kGeogSemiMajorAxis = 2057;
inline constexpr std::uint16_t kGeogInvFlattening = 2059;
inline constexpr std::uint16_t kGeogPrimeMeridianLong = 2061;
inline constexpr std::uint16_t kProjectedCsType = 3072;
inline constexpr std::uint16_t kPcsCitation = 3073;
inline constexpr std::uint16_t kProjection = 3074;
inline constexpr std::uint16_t kProjCoordTrans = 3075;
inline constexpr std::uint16_t kProjLinearUnits = 3076;
inline constexpr std::uint16_t kProjLinearUnitSize = 3077;
inline constexpr std::uint16_t kProjStdParallel1 = 3078;
inline constexpr std::uint16_t kProjStdParallel2 = 3079;
inline constexpr std::uint16_t kProjNatOriginLong = 3080;
inline constexpr std::uint16_t kProjNatOriginLat = 3081;
inline constexpr std::uint16_t kProjFalseEasting = 3082;
inline constexpr std::uint16_t kProjFalseNorthing = 3083;
inline constexpr std::uint16_t kProjFalseOriginLong = 3084;
inline constexpr std::uint16_t kProjFalseOriginLat = 3085;
inline constexpr std::uint16_t kProjFalseOriginEasting = 3086;
inline constexpr std::uint16_t kProjFalseOriginNorthing = 3087;
inline constexpr std::uint16_t kProjCenterLong = 3088;
inline constexpr std::uint16_t kProjCenterLat = 3089;
inline constexpr std::uint16_t kProjCenterEasting = 3090;
inline constexpr std::uint16_t kProjCenterNorthing = 3091;
inline constexpr std::uint16_t kProjScaleAtNatOrigin = 3092;
inline constexpr std::uint16_t kProjScaleAtCenter = 3093;
inline constexpr std::uint16_t kProjAzimuthAngle = 3094;
inline constexpr std::uint16_t kProjRectifiedGridAngle = 3096;
inline constexpr std::uint16_t kVerticalCsType = 4096;
inline constexpr std::uint16_t kVerticalCitation = 4097;
inline constexpr std::uint16_t kVerticalDatum = 4098;
inline constexpr std::uint16_t kVerticalUnits = 4099;

// TIFFTagLocation values.
inline constexpr std::uint16_t kInEntry = 0;
inline constexpr std::uint16_t kInDoubles = 34736;
inline constexpr std::uint16_t kInText = 34737;

// Model types.
inline constexpr int kModelProjected = 1;
inline constexpr int kModelGeographic = 2;
inline constexpr int kRasterPixelIsArea = 1;
}  // namespace geokey

// Adds the "key = value" pieces of one citation text to `citation`: the text is cut at every
// "|"; in each piece holding "=", the part before the first "=" and the part after it, both
// trimmed of spaces, are the key and the value (a later piece replaces an earlier one). Pieces
// without "=" are ignored.
void parseGeoCitation(const std::string& text, std::map<std::string, std::string>& citation);

// The coordinate system of a GeoKey directory, its doubles and its text as a GeoTIFF file stores
// them: the local system when `keys` is empty, and also when the keys cannot be read, which
// prints "can't parse geo key directory" to the log.
CoordinateSystem coordinateSystemFromGeoKeys(const std::vector<std::uint16_t>& keys,
                                             const std::vector<double>& doubles,
                                             const std::string& ascii);

}  // namespace orb
