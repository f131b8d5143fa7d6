#include "tiled/tiled_model_kml.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include <algorithm>
#include <map>
#include <vector>

#include "crs/projections.h"
#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "tiled/tiled_model_nodes.h"

namespace orb {

namespace {

constexpr const char* kKmlNamespace = "http://www.opengis.net/kml/2.2";
// Pixels the root must cover at most before it shows (a whole model is small on screen).
constexpr int kRootMinLodPixels = 200;

std::string afterLastSlash(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// One document being written: its tree, entry name, top depth, levels ahead and the element of
// each node written into it.
struct OpenDocument {
    XMLDocument doc{"kml"};
    std::string entry;
    int topDepth = 0;
    int ahead = 0;
    bool started = false;
    std::map<std::int32_t, std::shared_ptr<XMLDocument::Node>> elements;
};

OpenDocument newDocument(const std::string& entry, int topDepth, int ahead) {
    OpenDocument d;
    d.doc.root->setAttribute("xmlns", kKmlNamespace);
    d.doc.root->setAttribute("hint", "quadtree");
    d.entry = entry;
    d.topDepth = topDepth;
    d.ahead = ahead;
    return d;
}

void finish(const OpenDocument& d, ZipWriter& zip) {
    const std::string text = d.doc.toString();
    zip.beginEntry(d.entry, true);
    zip.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// How the documents of a tree are named and how many levels a deeper one holds.
struct KmlLayout {
    // Every document at the archive's top level, Models by their whole mesh file names.
    bool flat = false;
    int levelsPerDocument = 1;
};

// The entry of the document whose top node is at `path`, `depth` levels down.
std::string documentEntry(const TiledModelIndex& index, const KmlLayout& layout,
                          const std::string& path, int depth) {
    if (depth == 0) {
        return "doc.kml";
    }
    return layout.flat ? flatNodeName(index, path, depth + 1) + ".kml"
                       : nodeName(index, path, depth + 1) + "/doc.kml";
}

// The href of that document from its parent's: beside it (flat), or in the next folder.
std::string documentHref(const TiledModelIndex& index, const KmlLayout& layout,
                         const std::string& path, int depth) {
    return layout.flat ? documentEntry(index, layout, path, depth)
                       : afterLastSlash(nodeName(index, path, depth + 1)) + "/doc.kml";
}

// The levels the first document holds: what the first folder segment of a node name holds with
// folders of b levels.
int firstLevelsAhead(const TiledModelIndex& index, int levelsPerDocument) {
    const std::int64_t b = levelsPerDocument;
    const std::int64_t levels = index.levelCount;
    return static_cast<int>((1 - (levels + b - 2) / b) * b + levels - 1);
}

// Whether the tree can be written: a placed model, folders of at least one level, mesh counts
// within int (counts are the exporter's own, one name each: refused, never cut).
bool treeWritable(const TiledModelIndex& index) {
    if (index.crs.isLocal() || index.levelsPerFolder < 1) {
        return false;
    }
    for (std::uint32_t c : index.meshCounts) {
        if (c > 0x7fffffffu) {
            return false;
        }
    }
    if (!isGeoreferenced(index)) {
        logOut() << "Unsupported datum transformation" << std::endl;
        return false;
    }
    return true;
}

// The geocentric WGS 84 position of the model's internal (0, 0, 0).
vector3<double> originGeocentric(const TiledModelIndex& index) {
    const CoordinateSystem wgs84("EPSG::4326");
    const Matrix4x4 toWgs84 = datumTransform(index.crs.datum(), wgs84.datum()) * index.transform;
    // The image of (0, 0, 0, 1): the last column, divided by its fourth element.
    const double w = toWgs84.m[15];
    return {toWgs84.m[3] / w, toWgs84.m[7] / w, toWgs84.m[11] / w};
}

KmlOrigin projectedToGeoid(const vector3<double>& geocentric) {
    const CoordinateSystem geoid("EPSG::4326+5773");
    const vector3<double> q = geoid.project(geocentric);
    return {q.x, q.y, q.z};
}

// The walk's node and its subtree, each node once; documents open along the current path only
// (a stack, no recursion), each serialised as soon as its subtree is complete.
void writeDocuments(const TiledModelIndex& index, ZipWriter& zip, TiledModelIndex::NodeWalk& walk,
                    int levelsAhead, const KmlOrigin& origin, const KmlLayout& layout) {
    if (walk.node() < 0) {
        // No node: the top document of the kml element alone.
        finish(newDocument("doc.kml", 0, levelsAhead), zip);
        return;
    }
    const std::int64_t levels = index.levelCount;
    const int tileSize = static_cast<int>(std::min<std::uint32_t>(index.tileSize, 0x7fffffff));
    std::vector<OpenDocument> open;
    open.push_back(newDocument(documentEntry(index, layout, walk.path(), walk.depth()),
                               walk.depth(), levelsAhead));
    while (walk.node() >= 0) {
        OpenDocument& cur = open.back();
        const int n = walk.depth();
        if (cur.started && n <= cur.topDepth) {
            finish(cur, zip);  // the subtree of this document is complete
            open.pop_back();
            if (open.empty()) {
                return;  // the walk has left the first document's subtree
            }
            continue;
        }
        cur.started = true;
        const std::int32_t node = walk.node();
        const int minLod = n == 0 ? std::min(tileSize, kRootMinLodPixels) : tileSize;
        const int maxLod = n == levels - 1 ? -1 : 2 * tileSize;
        const Box3& cube = walk.cube();
        Box3 box = cube;
        for (int a = 0; a < 3; ++a) {
            box[a] = std::max(cube[a], index.bounds[a]);
            box[a + 3] = std::min(cube[a + 3], index.bounds[a + 3]);
        }
        std::shared_ptr<XMLDocument::Node> parent = cur.doc.root;
        if (n != cur.topDepth) {
            const auto parentNode = index.nodes[static_cast<std::size_t>(node)].parent;
            const auto it = cur.elements.find(parentNode);
            if (it != cur.elements.end()) {
                parent = it->second;
            }
        }
        if (n == cur.topDepth + cur.ahead && n + 1 < levels) {
            cur.elements[node] = writeKmlNetworkLink(
                parent, origin, box, documentHref(index, layout, walk.path(), n), minLod);
            open.push_back(newDocument(documentEntry(index, layout, walk.path(), n), n,
                                       layout.levelsPerDocument));
            continue;  // the new document writes this node as its top Folder
        }
        const auto names =
            meshFileNames(index, walk.path(),
                          static_cast<std::size_t>(node) < index.meshCounts.size()
                              ? static_cast<int>(std::min<std::uint32_t>(
                                    index.meshCounts[static_cast<std::size_t>(node)], 0x7fffffff))
                              : 0);
        const auto folderElement = parent->addChild("Folder");
        (void)writeKmlRegion(folderElement, origin, box, minLod, maxLod);
        auto holder = folderElement->addChild("Placemark");
        if (names.size() >= 2) {
            holder = holder->addChild("MultiGeometry");
        }
        for (const auto& name : names) {
            const auto model = holder->addChild("Model");
            model->addChild("altitudeMode", "absolute");
            const auto location = model->addChild("Location");
            location->addChild("longitude", toString(origin.longitude));
            location->addChild("latitude", toString(origin.latitude));
            location->addChild("altitude", toString(origin.altitude));
            model->addChild("Link")->addChild("href", layout.flat ? name : afterLastSlash(name));
        }
        cur.elements[node] = folderElement;
        walk.advance();
    }
    // The walk ended: deepest first, the first document last.
    while (!open.empty()) {
        finish(open.back(), zip);
        open.pop_back();
    }
}

}  // namespace

std::shared_ptr<XMLDocument::Node> writeKmlRegion(const std::shared_ptr<XMLDocument::Node>& parent,
                                                  const KmlOrigin& origin, const Box3& box,
                                                  int minLodPixels, int maxLodPixels) {
    const GeographicLib::LocalCartesian frame(origin.latitude, origin.longitude, origin.altitude,
                                              GeographicLib::Geocentric::WGS84());
    double lat[2];
    double lon[2];
    double h[2];
    frame.Reverse(box[0], box[1], box[2], lat[0], lon[0], h[0]);
    frame.Reverse(box[3], box[4], box[5], lat[1], lon[1], h[1]);
    const auto region = parent->addChild("Region");
    const auto extent = region->addChild("LatLonAltBox");
    const auto lod = region->addChild("Lod");
    extent->addChild("west", toString(std::min(lon[0], lon[1])));
    extent->addChild("east", toString(std::max(lon[0], lon[1])));
    extent->addChild("south", toString(std::min(lat[0], lat[1])));
    extent->addChild("north", toString(std::max(lat[0], lat[1])));
    extent->addChild("minAltitude", toString(std::min(h[0], h[1])));
    extent->addChild("maxAltitude", toString(std::max(h[0], h[1])));
    extent->addChild("altitudeMode", "absolute");
    lod->addChild("minLodPixels", toString(minLodPixels));
    lod->addChild("maxLodPixels", toString(maxLodPixels));
    return region;
}

std::shared_ptr<XMLDocument::Node> writeKmlNetworkLink(
    const std::shared_ptr<XMLDocument::Node>& parent, const KmlOrigin& origin, const Box3& box,
    const std::string& href, int minLodPixels) {
    const auto link = parent->addChild("NetworkLink");
    (void)writeKmlRegion(link, origin, box, minLodPixels, -1);
    link->addChild("Link")->addChild("href", href);
    return link;
}

KmlOrigin kmlOrigin(const TiledModelIndex& index) {
    return projectedToGeoid(originGeocentric(index));
}

KmlOrigin flatKmlOrigin(const TiledModelIndex& index) {
    const CoordinateSystem wgs84("EPSG::4326");
    const vector3<double> geographic = wgs84.project(originGeocentric(index));
    return projectedToGeoid(wgs84.unproject({geographic.x, geographic.y, 0}));
}

bool writeKmlDocument(const TiledModelIndex& index, ZipWriter& zip, TiledModelIndex::NodeWalk& walk,
                      int levelsAhead, const KmlOrigin& origin) {
    // A document must hold at least its top node, or it would only ever link itself.
    if (levelsAhead < 1 || index.levelsPerFolder < 1) {
        return false;
    }
    writeDocuments(index, zip, walk, levelsAhead, origin, KmlLayout{false, index.levelsPerFolder});
    return true;
}

bool writeFlatKmlDocument(const TiledModelIndex& index, ZipWriter& zip,
                          TiledModelIndex::NodeWalk& walk, int levelsAhead, const KmlOrigin& origin,
                          int levelsPerFile) {
    if (levelsAhead < 1 || levelsPerFile < 1 || index.levelsPerFolder < 1) {
        return false;
    }
    writeDocuments(index, zip, walk, levelsAhead, origin, KmlLayout{true, levelsPerFile});
    return true;
}

bool writeKmlTree(const TiledModelIndex& index, ZipWriter& zip) {
    if (!treeWritable(index)) {
        return false;
    }
    const KmlOrigin origin = kmlOrigin(index);
    TiledModelIndex::NodeWalk walk(index);
    return writeKmlDocument(index, zip, walk, firstLevelsAhead(index, index.levelsPerFolder),
                            origin);
}

bool writeFlatKmlTree(const TiledModelIndex& index, ZipWriter& zip, int levelsPerFile) {
    if (levelsPerFile < 1 || !treeWritable(index)) {
        return false;
    }
    const KmlOrigin origin = flatKmlOrigin(index);
    TiledModelIndex::NodeWalk walk(index);
    return writeFlatKmlDocument(index, zip, walk, firstLevelsAhead(index, levelsPerFile), origin,
                                levelsPerFile);
}

}  // namespace orb
