/*
 * Adds to each directory read by TiffRegionReader the coordinate system its GeoKeys describe.
 */
#include "formats/raster/geotiff_reader.h"

#include "crs/geokeys.h"

namespace orb {

bool TiffReader::readDirectory() {
    const bool supported = TiffRegionReader::readDirectory();
    // Set even when the base returns false, so an earlier directory's system does not linger.
    coordinateSystem = coordinateSystemFromGeoKeys(geoKeys, geoDoubles, geoAscii);
    return supported;
}

}  // namespace orb
