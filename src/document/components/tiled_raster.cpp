/*
 * Computes where the levels of a tiled grid lie, moves tile lists and metadata between memory and
 * an XML document, and copies a component's files. The geometry functions build on each other: the
 * resolution uses both corners, and the bottom right corner starts from the top left one, so one
 * anchor has to be used throughout. For reading, a document is parsed first and its tiles and
 * metadata are then taken from the root; for writing, they are added to the document before it is
 * put into an archive. File paths are absolute in memory and relative to the archive in the
 * document. The functions keep no state between calls.
 */
#include "document/components/tiled_raster.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "document/components/component_archive.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// 2^level for a level above 0 (at most 2^1023, where the level no longer matters).
double levelScale(int level) {
    // An exponent of 1024 would overflow to infinity, and infinity times an extent of zero width
    // gives NaN.
    return std::ldexp(1.0, std::min(level, 1023));
}

// Compares the files, not the spelling of their paths, so two hard links to one file count as the
// same. A target that does not exist yet sets the error and gives false.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// A second name for a regular file (not a link, whose relative target would change meaning in
// another folder) at `target`, which must not exist. False where the file system refuses (another
// device, no hard links): the caller copies instead.
bool linkFile(const std::string& source, const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path from(utf8::encodeName(source));
    // symlink_status looks at the link itself; status would follow it and report the regular file
    // behind it.
    if (!fs::is_regular_file(fs::symlink_status(from, error)) || error) {
        return false;
    }
    // Both names then share one content, so a later change in place through either shows in both.
    fs::create_hard_link(from, fs::path(utf8::encodeName(target)), error);
    return !error;
}

}  // namespace

vector2<double> levelTopLeft(const GridExtent& extent, const TiledGrid& grid, int level,
                             LevelAnchor anchor) {
    if (anchor == LevelAnchor::corner || level <= 0 || grid.width == 0 || grid.height == 0) {
        return {extent.left, extent.top};
    }
    // At level 2 the scale is 4 and half is -1.5. With level-0 pixels one unit wide and left at 0,
    // the first pixel runs from -1.5 to 2.5, and its centre 0.5 is that of level-0 pixel 0.
    const double half = 0.5 * (1.0 - levelScale(level));
    return {extent.left + (extent.right - extent.left) / static_cast<double>(grid.width) * half,
            extent.top + (extent.bottom - extent.top) / static_cast<double>(grid.height) * half};
}

vector2<double> levelBottomRight(const GridExtent& extent, const TiledGrid& grid, int level,
                                 LevelAnchor anchor) {
    if (level <= 0 || grid.width == 0 || grid.height == 0) {
        return {extent.right, extent.bottom};
    }
    // The last pixel of a level may reach past the extent. Ten columns over 0 to 10 make three at
    // level 2, which span 12: the right edge is 12 from the corner, or 10.5 with centred pixels.
    const double scale = levelScale(level);
    const vector2<double> corner = levelTopLeft(extent, grid, level, anchor);
    return {corner.x + (extent.right - extent.left) * static_cast<double>(grid.levelWidth(level)) *
                           scale / static_cast<double>(grid.width),
            corner.y + (extent.bottom - extent.top) * static_cast<double>(grid.levelHeight(level)) *
                           scale / static_cast<double>(grid.height)};
}

double levelResolution(const CoordinateSystem& crs, const GridExtent& extent, const TiledGrid& grid,
                       int level, LevelAnchor anchor) {
    const std::uint64_t w = grid.levelWidth(level), h = grid.levelHeight(level);
    if (w == 0 || h == 0) {
        return 0;  // no pixels, no pixel size
    }
    const vector2<double> a = levelTopLeft(extent, grid, level, anchor);
    const vector2<double> b = levelBottomRight(extent, grid, level, anchor);
    // Metres per unit can change with the position, as in degrees of longitude, so the factors are
    // taken at the centre of the level.
    const auto [mx, my] = crs.metersPerUnit({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5});
    // The absolute value is needed because top may be larger than bottom. A span of 12 units at
    // one metre each over three pixels gives 4.
    const double rx = std::abs(a.x - b.x) * mx / static_cast<double>(w);
    const double ry = std::abs(a.y - b.y) * my / static_cast<double>(h);
    return (rx + ry) * 0.5;
}

std::shared_ptr<XMLDocument::Node> readRasterParams(const std::string& archive,
                                                    const std::string& rootName, XMLDocument& doc) {
    ZipReader zip;
    // The root is used only after this check. A null result can also mean that "params" alone is
    // missing; `doc` is then filled all the same.
    if (!readComponentDocument(archive, rootName, zip, doc)) {
        return nullptr;
    }
    return doc.root->findChild("params");
}

bool writeRasterDocument(const std::string& path, const XMLDocument& doc) {
    ZipWriter writer;
    // Level 0: "doc.xml" is stored.
    return writeComponentArchive(path, 0, writer,
                                 [&](ZipWriter& zip) { return writeComponentDocument(zip, doc); });
}

std::string archiveEntryFolder(const std::string& archive) {
    return utf8::absolutePath(".", archive, 0);
}

std::vector<TileRecord> readTileRecords(const XMLDocument::Node& root, ConfinedFolder& folder,
                                        const std::vector<std::string>& fileElements) {
    std::vector<TileRecord> list;
    const auto tilesNode = root.findChild("tiles");
    if (!tilesNode) {
        return list;
    }
    for (const auto& element : tilesNode->children("tile")) {
        TileRecord tile;
        const std::string x = element->attribute("x");
        const std::string y = element->attribute("y");
        // An empty attribute is treated like a missing one.
        tile.x = readGridSize(x.empty() ? "0" : x);
        tile.y = readGridSize(y.empty() ? "0" : y);
        bool kept = true;
        // Stops at the first file that drops the tile. A kept tile therefore has exactly one path
        // per requested element, in the same order, and callers can index by element.
        for (size_t i = 0; i < fileElements.size() && kept; ++i) {
            std::string entry;
            for (const auto& c : element->children(fileElements[i])) {
                entry = c->text;
            }
            // An empty path has two causes, told apart by the entry: no entry at all, or one the
            // folder refused.
            const std::string path = entry.empty() ? std::string() : folder.resolve(entry);
            // The first file is the tile; a further one may be absent, but never refused.
            kept = !path.empty() || (i > 0 && entry.empty());
            tile.files.push_back(path);
        }
        if (kept) {
            list.push_back(std::move(tile));
        }
    }
    return list;
}

void addTileRecord(XMLDocument::Node& tiles, std::uint64_t x, std::uint64_t y,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& archive) {
    const auto element = tiles.addChild("tile");
    element->setAttribute("x", gridSizeText(x));
    element->setAttribute("y", gridSizeText(y));
    for (const auto& [name, path] : files) {
        // An empty path becomes an empty element, which reads back as "". In first place it would
        // make readTileRecords drop the tile, as would a file outside the archive's folder.
        element->addChild(name, path.empty() ? "" : utf8::relativePath(path, archive, 0));
    }
}

std::shared_ptr<MetaData> readMetaProperties(const XMLDocument::Node& root) {
    const auto metaNode = root.findChild("meta");
    if (!metaNode) {
        return nullptr;
    }
    auto meta = std::make_shared<MetaData>();
    for (const auto& property : metaNode->children("property")) {
        const std::string name = property->attribute("name");
        if (!name.empty()) {
            meta->setValue(name, property->attribute("value"));
        }
    }
    return meta;
}

void addMetaProperties(XMLDocument::Node& root, const MetaData& meta) {
    // Without the element, empty metadata reads back as null and not as an empty set.
    if (meta.size() == 0) {
        return;
    }
    const auto metaNode = root.addChild("meta");
    for (const auto& [key, value] : meta) {
        const auto property = metaNode->addChild("property");
        property->setAttribute("name", key);
        property->setAttribute("value", value);
    }
}

bool copyComponentFiles(const std::vector<std::string>& sources, const std::string& folder,
                        bool link, const ProgressCallback& progress,
                        std::vector<std::string>& targets) {
    std::set<std::string> names;
    std::vector<std::uint64_t> sizes;
    // Starting total and done at 1 avoids a division by zero when all files are empty. Sizes 30
    // and 69 give a total of 100, with parts from 1 to 31 and 31 to 100.
    std::uint64_t total = 1;
    for (const std::string& source : sources) {
        // All names are checked before the folder is made or a file is touched: "a/1.tif" and
        // "b/1.tif" would both become "1.tif".
        if (!source.empty() && !names.insert(fileName(source)).second) {
            return false;
        }
        sizes.push_back(source.empty() ? 0 : fileSize(source));
        total += sizes.back();
    }
    if (!folder.empty()) {
        (void)makeDirectory(folder);  // may exist; a failure fails the first copy
    }
    std::vector<std::string> result(sources.size());
    std::uint64_t done = 1;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].empty()) {
            continue;
        }
        const double from = 100.0 * static_cast<double>(done) / static_cast<double>(total);
        const double to = 100.0 * static_cast<double>(done + sizes[i]) / static_cast<double>(total);
        ProgressAdaptor part(progress, from, to);
        // An empty folder must not add the slash, or the target would lie in the root directory.
        result[i] = (folder.empty() ? std::string() : folder + "/") + fileName(sources[i]);
        // Copying into the own folder keeps the file: copyFile refuses to copy onto itself.
        if (!sameFile(sources[i], result[i]) && !(link && linkFile(sources[i], result[i])) &&
            !copyFile(sources[i], result[i], part, OutputUse::ProjectData)) {
            return false;
        }
        // A file that was linked or already in place reports no progress of its own, so its part
        // is completed here.
        part.setProgress(100);
        done += sizes[i];
    }
    // Set only after every file succeeded; on failure the caller's list is as it was.
    targets = std::move(result);
    return true;
}

}  // namespace orb
