#pragma once

// The GeoTIFF reader (TiffReader): TIFF regions with each directory's coordinate system.
//
// Owns / Borrows: as TiffRegionReader (image/formats/tiff_region_reader.h). Threads: one reader is
// used by one thread at a time. Fails: as TiffRegionReader; unreadable GeoKeys give the local
// system and a log line.

#include "crs/coordinate_system.h"
#include "image/formats/tiff_region_reader.h"

namespace orb {

// The GeoTIFF reader: a TiffRegionReader (image/formats/tiff_region_reader.h, which says how
// directories, regions and failures work) that also gives each directory's coordinate system.
//
// The coordinate system comes from the GeoKeys (CoordinateSystem::fromGeoKeys); a directory
// without keys, or with keys that cannot be read ("can't parse geo key directory" is printed to
// the log), gets the local system.
//
// Threads: a reader belongs to one thread; create one per file (or stream) and thread.
class TiffReader : public TiffRegionReader {
  public:
    // Coordinate system of the current directory; filled with the other fields.
    CoordinateSystem coordinateSystem;

  protected:
    bool readDirectory() override;
};

}  // namespace orb
