/*
 * Reads the header of a geoid grid GeoTIFF into a GeoidGrid and later loads single tiles of float
 * samples from the same file. GeoidRegistry::add keeps a grid only after read has accepted it, and
 * registerGeoid does this on the process-wide registry. Registration requests no samples: loadTile
 * opens the file again by its stored path for each tile and reports a failure as an empty tile.
 */
#include "crs/geoid_grid.h"

#include <algorithm>
#include <cmath>

#include "crs/geokeys.h"
#include "crs/wkt_node.h"
#include "foundation/variant.h"
#include "image/formats/tiff_region_reader.h"

namespace orb {

namespace {

const char kVerticalDatumKeyword[] = "VERT_DATUM";
const char kAuthorityKeyword[] = "AUTHORITY";

}  // namespace

bool GeoidGrid::read(const std::string& file) {
    TiffRegionReader reader;
    if (!reader.open(file)) {
        return false;
    }
    if (reader.dataType != ImageDataType::F32 || reader.channelCount != 1) {
        return false;
    }
    if (reader.description.empty()) {
        return false;
    }
    const WktNode root = WktNode::parse(reader.description);
    if (root.name() != kVerticalDatumKeyword || root.children.empty()) {
        return false;
    }
    // Tiles are the unit of the registry's cache; a striped file has none, and an empty or
    // ungeoreferenced raster would make the position arithmetic divide by zero.
    if (reader.tileWidth == 0 || reader.tileHeight == 0 || reader.width == 0 ||
        reader.height == 0) {
        return false;
    }
    const double l = reader.topLeft[0], t = reader.topLeft[1];
    const double r = reader.bottomRight[0], b = reader.bottomRight[1];
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b) ||
        l == r || t == b) {
        return false;
    }

    // No check below this point returns false, so a refused file leaves the members as they were.
    // For VERT_DATUM["EGM96 geoid",2005,AUTHORITY["EPSG","5171"]] the name becomes EGM96 geoid and
    // the authority EPSG::5171.
    datumName = root.children[0].name();
    datumAuthority.clear();
    if (root.hasChild(kAuthorityKeyword)) {
        const WktNode& authority = root.child(kAuthorityKeyword);
        if (authority.children.size() >= 2) {
            datumAuthority = authority.children[0].name() + "::" + authority.children[1].name();
        }
    }
    path = file;
    width = reader.width;
    height = reader.height;
    tileWidth = reader.tileWidth;
    tileHeight = reader.tileHeight;
    left = l;
    top = t;
    right = r;
    bottom = b;
    noData = Variant(reader.noData).toFloat();
    // GeoKeys that are absent or cannot be read do not refuse the file; the grid then carries the
    // LOCAL system.
    crs = coordinateSystemFromGeoKeys(reader.geoKeys, reader.geoDoubles, reader.geoAscii);
    return true;
}

bool GeoidRegistry::add(const std::string& file) {
    GeoidGrid grid;
    if (!grid.read(file)) {
        return false;
    }
    addGrid(grid);
    return true;
}

GeoidTile GeoidRegistry::loadTile(const GeoidTileKey& key) {
    if (key.grid < 0 || static_cast<size_t>(key.grid) >= grids_.size() || key.column < 0 ||
        key.row < 0) {
        return GeoidTile();
    }
    const GeoidGrid& g = grids_[static_cast<size_t>(key.grid)];
    // The products are formed in 64 bits so that a large column or row cannot wrap round to a
    // position inside the grid.
    const std::uint64_t x0 = static_cast<std::uint64_t>(key.column) * g.tileWidth;
    const std::uint64_t y0 = static_cast<std::uint64_t>(key.row) * g.tileHeight;
    if (x0 >= g.width || y0 >= g.height) {
        return GeoidTile();
    }
    TiffRegionReader reader;
    if (!reader.open(g.path)) {
        return GeoidTile();
    }
    Image image;
    try {
        // Tiles at the right and bottom edges are cut to the grid: with width 40 and tiles of 16,
        // column 2 starts at 32 and is 8 samples wide.
        if (!reader.readRegion(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                               static_cast<uint32_t>(std::min(g.tileWidth, g.width - x0)),
                               static_cast<uint32_t>(std::min(g.tileHeight, g.height - y0)),
                               image)) {
            image = Image();
        }
    } catch (const std::exception&) {
        // The file changed since registration into something we cannot hold: no tile.
        image = Image();
    }
    if (image.empty() || image.dataType != ImageDataType::F32 || image.channels != 1) {
        return GeoidTile();
    }
    return std::make_shared<typed_image<float>>(image);
}

bool registerGeoid(const std::string& path) {
    return GeoidRegistry::instance().add(path);
}

}  // namespace orb
