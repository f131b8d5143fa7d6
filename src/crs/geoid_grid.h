#pragma once

// Geoid grid files and their registration at start-up.
//
// A geoid grid file is a GeoTIFF whose first directory holds one 32-bit float sample per pixel
// stored in tiles, an ImageDescription with one WKT VERT_DATUM element (its first child the
// datum name, an optional AUTHORITY with two children its authority), GeoKeys giving the grid's
// horizontal system, exactly one tie point and a pixel scale (the tie point is taken as the outer
// top-left corner of the top-left sample), and optionally a GDAL_NODATA text marking missing
// samples (0 when absent or not a number). Files that cannot be sampled are refused at
// registration: not float, more than one band, no description or no VERT_DATUM with a name,
// stored in strips, empty, or without a usable extent (no single tie point and pixel scale, or
// a zero or non-finite size).
//
// Threads: registration goes through the registry, which locks itself. Fails: false, registry
// unchanged, for a refused file.

#include <string>

#include "crs/geoid.h"

namespace orb {

// Registers one grid file with the process registry (GeoidRegistry::add); false, registry
// unchanged, when the file is refused. Start-up prints "Can't load geoid: " and the path for
// each refusal and goes on.
[[nodiscard]] bool registerGeoid(const std::string& path);

}  // namespace orb
