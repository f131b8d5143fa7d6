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
    const CoordinateSystem wgs84("EPSG::4326");
    const Matrix4x4 toWgs84 = datumTransform(index.crs.datum(), wgs84.datum()) * index.transform;
    // The image of (0, 0, 0, 1): the last column, divided by its fourth element.
    const double w = toWgs84.m[15];
    const vector3<double> p{toWgs84.m[3] / w, toWgs84.m[7] / w, toWgs84.m[11] / w};
    const CoordinateSystem geoid("EPSG::4326+5773");
    const vector3<double> q = geoid.project(p);
    return {q.x, q.y, q.z};
}

bool writeKmlTree(const TiledModelIndex& index, ZipWriter& zip) {
    if (index.crs.isLocal() || index.levelsPerFolder < 1) {
        return false;
    }
    // Counts are the exporter's own, one name each: a count past int is refused, never cut.
    for (std::uint32_t c : index.meshCounts) {
        if (c > 0x7fffffffu) {
            return false;
        }
    }
    if (!isGeoreferenced(index)) {
        logOut() << "Unsupported datum transformation" << std::endl;
        return false;
    }
    const KmlOrigin origin = kmlOrigin(index);
    const std::int64_t b = index.levelsPerFolder;
    const std::int64_t levels = index.levelCount;
    const auto firstAhead = static_cast<int>((1 - (levels + b - 2) / b) * b + levels - 1);
    const int tileSize = static_cast<int>(std::min<std::uint32_t>(index.tileSize, 0x7fffffff));

    std::vector<OpenDocument> open;
    open.push_back(newDocument("doc.kml", 0, firstAhead));
    TiledModelIndex::NodeWalk walk(index);
    while (walk.node() >= 0) {
        OpenDocument& cur = open.back();
        const int n = walk.depth();
        if (cur.started && n <= cur.topDepth && open.size() > 1) {
            finish(cur, zip);  // the subtree of this document is complete
            open.pop_back();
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
            const std::string folder = nodeName(index, walk.path(), n + 1);
            cur.elements[node] = writeKmlNetworkLink(parent, origin, box,
                                                     afterLastSlash(folder) + "/doc.kml", minLod);
            open.push_back(newDocument(folder + "/doc.kml", n, index.levelsPerFolder));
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
            model->addChild("Link")->addChild("href", afterLastSlash(name));
        }
        cur.elements[node] = folderElement;
        walk.advance();
    }
    // Deepest first, "doc.kml" last.
    while (!open.empty()) {
        finish(open.back(), zip);
        open.pop_back();
    }
    return true;
}

}  // namespace orb
