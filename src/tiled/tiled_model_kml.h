#pragma once

// The KML 2.2 tree of the tile archive export: one document per folder of the mesh file names,
// each node a Folder with a Region whose level-of-detail limits show its meshes while it covers
// enough pixels, and NetworkLinks into the deeper documents. The model is placed by one origin
// (the model's internal (0, 0, 0) as WGS 84 longitude, latitude and height above the EGM96
// geoid); node boxes are east, north and up offsets in metres from it. A flat variant keeps
// every document at the archive's top level, each naming the meshes by their whole file names.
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
// The origin of the flat tree: kmlOrigin's longitude and latitude, with the height above the
// geoid of the ellipsoid's point below the model origin (so minus the geoid's undulation there).
// Fails: as kmlOrigin.
KmlOrigin flatKmlOrigin(const TiledModelIndex& index);

// Writes "doc.kml" and the deeper documents into `zip`, each a deflated entry, the deepest first.
// Fails: false, writing nothing, for a local coordinate system, a `levelsPerFolder` below 1, a
// mesh count past the int range, or a datum that does not convert to WGS 84 (then printing
// "Unsupported datum transformation"); the origin's projection errors pass as exceptions. Write
// errors stay in the writer's state.
[[nodiscard]] bool writeKmlTree(const TiledModelIndex& index, ZipWriter& zip);
// The document of the walk's node: that node and the `levelsAhead` - 1 levels below it as
// Folders, NetworkLinks to the documents of the nodes `levelsAhead` levels down (each written
// too, holding `levelsPerFolder` levels), except on the deepest level, which stays in the
// document. Its entry is "doc.kml" for the root, else the node's nodeName over depth + 1 levels
// followed by "/doc.kml", in the folder of the node's meshes. Leaves `walk` at the first node
// after the subtree. An ended walk (an index without nodes) gives a "doc.kml" of the kml element
// alone. Fails: false, writing nothing, for `levelsAhead` or `levelsPerFolder` below 1; true
// otherwise (write errors stay in the writer's state).
[[nodiscard]] bool writeKmlDocument(const TiledModelIndex& index, ZipWriter& zip,
                                    TiledModelIndex::NodeWalk& walk, int levelsAhead,
                                    const KmlOrigin& origin);

// The flat tree: every document at the archive's top level, "doc.kml" for the root and
// flatNodeName + ".kml" for a deeper one, each holding `levelsPerFile` levels (the first, like
// writeKmlTree's, the levels the first folder segment would hold with folders of
// `levelsPerFile` levels). NetworkLinks name those entries; Models name the whole mesh file
// names (meshFileNames, with the index's folders). Placed by flatKmlOrigin.
// Fails: as writeKmlTree, and false for a `levelsPerFile` below 1.
[[nodiscard]] bool writeFlatKmlTree(const TiledModelIndex& index, ZipWriter& zip,
                                    int levelsPerFile);
// writeKmlDocument's flat form: the entry of a node below the root is its flatNodeName over
// depth + 1 levels followed by ".kml", and deeper documents hold `levelsPerFile` levels.
// Fails: false, writing nothing, for `levelsAhead`, `levelsPerFile` or `levelsPerFolder` below
// 1; true otherwise.
[[nodiscard]] bool writeFlatKmlDocument(const TiledModelIndex& index, ZipWriter& zip,
                                        TiledModelIndex::NodeWalk& walk, int levelsAhead,
                                        const KmlOrigin& origin, int levelsPerFile);

}  // namespace orb
