// The elevation archive: "doc.xml" with the DEM's geometry, range, system, tiles and metadata.

#include <cmath>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "document/components/component_archive.h"
#include "document/components/tiled_raster.h"
#include "document/photos/meta_data.h"
#include "formats/raster/tiled_grid_xml.h"
#include "formats/zip/zip_staging.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

constexpr const char* kElevationRoot = "elevation";

// The fields "params" carries, read into a scratch record so that a failed read changes nothing.
struct ElevationParams {
    CoordinateSystem crs;
    GridExtent extent;
    TiledGrid grid;
    float nodata = 0, minValue = 0, maxValue = 0;
};

void readParams(const XMLDocument::Node& params, ElevationParams& p) {
    for (size_t i = 0; i < params.childCount(); ++i) {
        const auto node = params.child(i);
        const std::string& name = node->name;
        if (name == "crs") {
            CoordinateSystem crs;
            if (crs.init(node->text)) {
                p.crs = crs;
            }
        } else if (readGridParam(*node, p.extent, p.grid)) {
            continue;
        } else if (name == "nodataValue") {
            p.nodata = fromString<float>(node->text);
        } else if (name == "minValue") {
            p.minValue = fromString<float>(node->text);
        } else if (name == "maxValue") {
            p.maxValue = fromString<float>(node->text);
        }
    }
}

// Whether the parameters describe a DEM: the grid checks the orthomosaic shares, then what only
// a DEM needs. Fails: false with `reason`.
bool checkElevationParams(const ElevationParams& p, bool hasTiles, std::string& reason) {
    if (!checkGridParams(p.extent, p.grid, hasTiles, reason)) {
        return false;
    }
    // Every DEM this program writes has pixels and levels; one without either has lost them.
    if (p.grid.width == 0 || p.grid.height == 0) {
        reason = "the raster has no pixels (" + std::to_string(p.grid.width) + " x " +
                 std::to_string(p.grid.height) + ")";
        return false;
    }
    if (p.grid.levelCount < 1) {
        reason = "the raster has no levels";
        return false;
    }
    if (p.grid.height > Elevation::kMaxCells / p.grid.width) {
        reason = "the raster of " + std::to_string(p.grid.width) + " x " +
                 std::to_string(p.grid.height) + " cells has more than 2^62";
        return false;
    }
    // NaN equals nothing: a NaN no-data value would make every empty cell count as a height.
    if (std::isnan(p.nodata)) {
        reason = "the no-data value is not a number";
        return false;
    }
    if (std::isnan(p.minValue) || std::isnan(p.maxValue)) {
        reason = "the value range is not a number";
        return false;
    }
    return true;
}

}  // namespace

bool Elevation::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readArchive(); });
}

bool Elevation::readArchive() {
    const std::string archive = archivePath();
    XMLDocument doc(kElevationRoot);
    const auto params = readRasterParams(archive, kElevationRoot, doc);
    if (!params) {
        return false;
    }
    ElevationParams p;
    (void)p.crs.init("LOCAL");  // the built-in local system always exists
    p.extent = extent();
    p.grid = grid();
    p.nodata = nodata_;
    p.minValue = minValue_;
    p.maxValue = maxValue_;
    readParams(*params, p);

    // Tile files are named relative to the archive and must lie in its folder: an absolute
    // path did not come from this program, and one leading out would have a project read files
    // it does not own. The folder is resolved once for every tile.
    ConfinedFolder folder(archiveEntryFolder(archive));
    std::vector<Tile> list;
    for (TileRecord& record : readTileRecords(*doc.root, folder, {"path"})) {
        list.push_back({record.x, record.y, std::move(record.files[0])});
    }
    std::string reason;
    if (!checkElevationParams(p, !list.empty(), reason)) {
        logErr() << "Can't read elevation " << archive << ": " << reason << std::endl;
        return false;
    }
    const std::shared_ptr<MetaData> newMeta = readMetaProperties(*doc.root);

    crs_ = p.crs;
    left_ = p.extent.left;
    top_ = p.extent.top;
    right_ = p.extent.right;
    bottom_ = p.extent.bottom;
    width_ = p.grid.width;
    height_ = p.grid.height;
    tileWidth_ = p.grid.tileWidth;
    tileHeight_ = p.grid.tileHeight;
    levelCount_ = p.grid.levelCount;
    nodata_ = p.nodata;
    minValue_ = p.minValue;
    maxValue_ = p.maxValue;
    tiles_ = std::move(list);
    if (newMeta) {
        meta_ = newMeta;
    }
    modified_ = false;
    return true;
}

XMLDocument Elevation::buildDocument(const std::string& archive) const {
    XMLDocument doc = newComponentDocument(kElevationRoot);
    const auto params = doc.root->addChild("params");
    if (crs_.isValid()) {
        params->addChild("crs", crs_.wkt());
    }
    addGridParams(*params, extent(), grid());
    params->addChild("nodataValue", toString(nodata_));
    params->addChild("minValue", toString(minValue_));
    params->addChild("maxValue", toString(maxValue_));
    if (!tiles_.empty()) {
        const auto tilesNode = doc.root->addChild("tiles");
        for (const Tile& tile : tiles_) {
            addTileRecord(*tilesNode, tile.x, tile.y, {{"path", tile.path}}, archive);
        }
    }
    addMetaProperties(*doc.root, *meta_);
    return doc;
}

bool Elevation::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    if (path.empty()) {
        return false;
    }
    if (path == archivePath() && !modified_) {
        return true;
    }
    // A DEM never loaded holds none of its description: writing it would store an empty one.
    if (!load(ProgressCallback())) {
        return false;
    }
    const XMLDocument doc = buildDocument(path);
    if (!writeRasterDocument(path, doc)) {
        return false;
    }
    // A save given up leaves the DEM bound where it was, still to be written.
    recordSaveUndo(path, [weak = weak_from_this(), before = archivePath()] {
        if (const auto dem = weak.lock()) {
            dem->bindPath(before);
            dem->modified_ = true;
        }
    });
    bindPath(path);
    modified_ = false;
    return true;
}

}  // namespace orb
