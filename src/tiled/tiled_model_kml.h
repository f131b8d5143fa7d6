#pragma once

// The KML 2.2 tree of the tile archive export: one document per folder of the mesh file names,
// each node a Folder with a Region whose level-of-detail limits show its meshes while it covers
// enough pixels, and NetworkLinks into the deeper documents. The model is placed by one origin
// (the model's internal (0, 0, 0) as WGS 84 longitude, latitude and height above the EGM96
// geoid); node boxes are east, north and up offsets in metres from it.
//
// The documents are written without recursion (one open document per folder level of the
// current node), so a deep tree costs no stack.
// Threads: free functions; no shared state.

#include <string>

#include "foundation/region.h"
#include "foundation/xml_document.h"
#include "tiled/tiled_model_index.h"

namespace orb {

class ZipWriter;

// Longitude and latitude in degrees, altitude in metres.
struct KmlOrigin {
    double longitude = 0;
    double latitude = 0;
    double altitude = 0;
};

// A Region of the box's two corners under `parent` (LatLonAltBox, then Lod).
std::shared_ptr<XMLDocument::Node> writeKmlRegion(const std::shared_ptr<XMLDocument::Node>& parent,
                                                  const KmlOrigin& origin, const Box3& box,
                                                  int minLodPixels, int maxLodPixels);
// A NetworkLink under `parent`: a Region without upper limit, then the Link to `href`.
std::shared_ptr<XMLDocument::Node> writeKmlNetworkLink(
    const std::shared_ptr<XMLDocument::Node>& parent, const KmlOrigin& origin, const Box3& box,
    const std::string& href, int minLodPixels);

// The origin: the index transform's (0, 0, 0) brought to WGS 84 and projected to
// "EPSG::4326+5773". Fails: the projection's exceptions (a missing geoid).
KmlOrigin kmlOrigin(const TiledModelIndex& index);

// Writes "doc.kml" and the deeper documents into `zip`, each a deflated entry, the deepest first.
// Fails: false, writing nothing, for a local coordinate system, a `levelsPerFolder` below 1, a
// mesh count past the int range, or a datum that does not convert to WGS 84 (then printing
// "Unsupported datum transformation"); the origin's projection errors pass as exceptions. Write
// errors stay in the writer's state.
[[nodiscard]] bool writeKmlTree(const TiledModelIndex& index, ZipWriter& zip);

}  // namespace orb
