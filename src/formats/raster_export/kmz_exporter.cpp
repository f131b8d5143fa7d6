/*
 * Turns a raster source into a zip archive of image tiles and the KML documents that show them.
 * write checks the settings, lays out the levels with the finest at index 0, judges the plan
 * against the free space and only then opens the archive. It stores the root document, the tiles
 * level by level and last the document tree. The tileState of each level ties the two halves
 * together: writeLevel fills it, and writeDocument reads it to learn which tiles exist and under
 * which ending. Both sides build entry names through tileKey and keyPath, so a change to either
 * moves images and links together.
 */
#include "formats/raster_export/kmz_exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "crs/raster_plan.h"
#include "crs/raster_plan_watch.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/raster_format.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/web_tile_pyramid.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/text_form.h"

namespace orb {

namespace {

// The bound also keeps the tile width within an int, which regionMinimum casts it to.
constexpr std::uint64_t kMaxKmzTileSide = 16384;
constexpr int kMaxSectionDepth = 25;  // "a" + 25 = "z": the letters of the path elements

// The format a tile of `state` is stored in: under code 4 a full tile (state 2) is a JPEG and any
// other a PNG, under the other codes their own; null for a code not in the table.
const RasterFormatRow* kmzTileFormat(int format, int state) {
    if (format == RasterFormatKmzTiles) {
        format = state == 2 ? RasterFormatJpeg : RasterFormatPng;
    }
    return rasterFormatRow(format);
}

// Rounds up without forming a + b - 1, which could wrap for a large a; b must not be zero. 400
// pixels in tiles of 256 give 1 + 1 = 2.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The box comes as west, south, east, north but is written as west, east, south, north, hence the
// crossed indexes.
void addBox(XMLDocument::Node& parent, const std::array<double, 4>& box) {
    parent.addChild("west", toString(box[0]));
    parent.addChild("east", toString(box[2]));
    parent.addChild("south", toString(box[1]));
    parent.addChild("north", toString(box[3]));
}

// minLodPixels of a level's regions.
int regionMinimum(std::uint64_t tileWidth, bool zovEzir, bool top) {
    // Tiles 256 wide give 128 for images on each level; for elevation they give 256, cut to 200 at
    // the top.
    const std::uint64_t m = zovEzir ? tileWidth : tileWidth / 2;
    return static_cast<int>(top ? std::min<std::uint64_t>(m, 200) : m);
}

}  // namespace

KmzExporter::KmzExporter() {
    if (!crs.init("EPSG::4326")) {
        throw std::runtime_error("Unknown coordinate system: EPSG::4326");
    }
}

// Takes the bits of x and y from the highest down, one digit per level below the top: the x bit
// counts 1, the y bit 2. Tile (1, 0) two levels below the top gives "01", and the top tile an
// empty key. Since a child's coordinates are twice its parent's plus 0 or 1, a parent's key is a
// prefix of its children's.
std::string KmzExporter::tileKey(std::uint64_t x, std::uint64_t y, int L, int n) {
    const int k = n - 1 - L;
    std::string key;
    for (int b = k - 1; b >= 0; --b) {
        key += static_cast<char>('0' + ((x >> b) & 1) + 2 * ((y >> b) & 1));
    }
    return key;
}

// R decides where the cuts fall and the key how far the path gets. The first group takes the
// remainder and the later ones sectionDepth digits: R = 12 with sections of 5 cuts 2, 5, 5, so
// "012301203211" becomes "c01/f23012/f03211".
std::string KmzExporter::keyPath(const std::string& key, int R) const {
    if (R <= 0) {
        // With R = 0 the loop below would have no groups and leave the path empty.
        return "a";
    }
    const int s = sectionDepth;
    const int groups = (R + s - 1) / s;
    std::string path;
    size_t pos = 0;
    for (int g = 0; g < groups; ++g) {
        const size_t size = static_cast<size_t>(g == 0 ? R - (groups - 1) * s : s);
        const size_t m = std::min(size, key.size() - std::min(pos, key.size()));
        if (!path.empty()) {
            path += '/';
        }
        // The letter counts the digits that follow it. A key that ends exactly on a cut gets one
        // more element with no digits: "01" with R = 12 gives "c01/a", which puts that image
        // inside the folder c01.
        path += static_cast<char>('a' + m);
        path += key.substr(std::min(pos, key.size()), m);
        pos += m;
        // A group left short means the key has run out: "01230" with R = 12 ends as "c01/d230".
        if (m < size) {
            break;
        }
    }
    return path;
}

std::string KmzExporter::tileExtension(int state) const {
    const RasterFormatRow* row = kmzTileFormat(format, state);
    return row != nullptr && row->extensions[0] != nullptr ? row->extensions[0] : "";
}

std::string KmzExporter::tileImagePath(std::uint64_t x, std::uint64_t y, int L, int n,
                                       int state) const {
    // R is the full depth n - 1 for tiles of each level, so the cuts fall at the same digits
    // whatever the length of the key.
    return keyPath(tileKey(x, y, L, n), n - 1) + tileExtension(state);
}

std::array<double, 4> KmzExporter::tileBox(const KmzLevel& level, std::uint64_t x,
                                           std::uint64_t y) {
    const double x0 = level.origin.x + static_cast<double>(x) * level.tileSpan.x;
    const double y0 = level.origin.y + static_cast<double>(y) * level.tileSpan.y;
    const double x1 = x0 + level.tileSpan.x, y1 = y0 + level.tileSpan.y;
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool KmzExporter::write(const RasterSource& source, const std::string& path,
                        const ProgressCallback& progress) {
    checkExportExtent(extent);
    // Written as !(x > 0) so that a NaN is refused too; infinity passes that test and needs its
    // own.
    if (!(pixelSize.x > 0) || !(pixelSize.y > 0) || !std::isfinite(pixelSize.x) ||
        !std::isfinite(pixelSize.y)) {
        throw std::runtime_error("Invalid pixel size");
    }
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > kMaxKmzTileSide ||
        tileHeight > kMaxKmzTileSide) {
        throw std::runtime_error("Invalid tile size");
    }
    // keyPath and writeDocuments divide by the depth, so zero must not get past here.
    if (sectionDepth < 1 || sectionDepth > kMaxSectionDepth) {
        throw std::runtime_error("Invalid section depth");
    }
    // Kept as floating point, since a tiny pixel size can give counts that no 64-bit integer
    // holds; the tile limit is judged on these before any integer grid is built.
    const double columnsExact =
        (extent[2] - extent[0]) / pixelSize.x / static_cast<double>(tileWidth);
    const double rowsExact =
        (extent[3] - extent[1]) / pixelSize.y / static_cast<double>(tileHeight);
    RasterPlan plan;
    plan.what = path;
    const std::string name = fileName(path);
    const std::string folder = path.substr(0, path.size() - name.size());
    // A bare file name leaves nothing before it, and freeSpace needs a folder to ask about.
    plan.folder = folder.empty() ? std::string(".") : folder;
    // The size in cells where a side counts them (the refusal's own words say the rest).
    const auto cellsAlong = [](double length, double size) {
        // Part of a pixel left over at the end of a side is not counted. The upper bound lies just
        // under 2^64, so the cast is defined; a NaN, a negative or a larger count becomes 0.
        const double cells = std::trunc(length / size);
        return cells >= 0 && cells < 1.8e19 ? static_cast<std::uint64_t>(cells) : 0;
    };
    plan.width = cellsAlong(extent[2] - extent[0], pixelSize.x);
    plan.height = cellsAlong(extent[3] - extent[1], pixelSize.y);
    // The negated comparison also refuses a NaN product.
    if (!(columnsExact * rowsExact <= static_cast<double>(kMaxTiles))) {
        char tiles[64];
        std::snprintf(tiles, sizeof tiles, "%.4g", std::ceil(columnsExact) * std::ceil(rowsExact));
        refuseRasterPlan(plan, std::string("its finest level holds ") + tiles + " tiles of " +
                                   std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                                   " cells, more than the " + std::to_string(kMaxTiles) +
                                   " a KMZ's level may hold");
    }
    const std::uint64_t W = plan.width, H = plan.height;
    if (W == 0 || H == 0) {
        throw std::runtime_error("Empty extent");
    }
    const std::uint64_t C0 = ceilDiv(W, tileWidth), R0 = ceilDiv(H, tileHeight);
    // Finds the smallest n for which 2^(n-1) tiles span the longer side, so that the last level
    // has a single tile. 400 x 400 pixels in tiles of 256 give 2 x 2 tiles and n = 2.
    int n = 1;
    while ((std::uint64_t{1} << (n - 1)) < std::max(C0, R0)) {
        ++n;
    }
    logOut() << "generating " << n << " levels" << std::endl;

    std::vector<KmzLevel> levels(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        KmzLevel& level = levels[static_cast<size_t>(j)];
        const std::uint64_t scale = std::uint64_t{1} << j;
        // Rounding up keeps the partly filled last column: 5 columns become 3, then 2, then 1. The
        // shared origin makes tile (x, y) cover exactly the tiles 2x and 2x + 1 by 2y and 2y + 1
        // of the next finer level, which the quadtree keys rely on.
        level.columns = ceilDiv(C0, scale);
        level.rows = ceilDiv(R0, scale);
        level.origin = {extent[0], extent[3]};
        level.tileSpan = {
            static_cast<double>(tileWidth) * pixelSize.x * static_cast<double>(scale),
            -static_cast<double>(tileHeight) * pixelSize.y * static_cast<double>(scale)};
        level.tileState.assign(level.columns * level.rows, 0);
    }
    // The tiles that hold data at each level, asked from the top tile down (the source's
    // isBlockEmpty, as writeLevel asks it), each an entry of the archive deflated again: its
    // records are the least it takes.
    std::vector<PyramidLevelTiles> spans;
    // Filled from the coarsest level down, so entry i of spans stands for level n - 1 - i; the
    // callback below turns the index back.
    for (int j = n - 1; j >= 0; --j) {
        const KmzLevel& level = levels[static_cast<size_t>(j)];
        spans.push_back({0, static_cast<std::int64_t>(level.columns) - 1, 0,
                         static_cast<std::int64_t>(level.rows) - 1, 0});
    }
    const std::vector<std::uint64_t> holding =
        countTilesHoldingData(spans, [&](size_t i, std::int64_t x, std::int64_t y) {
            const KmzLevel& level = levels[static_cast<size_t>(n - 1) - i];
            const auto box =
                tileBox(level, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
            // The corners go in as north-west, then south-east, the same pair writeLevel passes
            // for its tiles.
            return !source.isBlockEmpty({box[0], box[3]}, {box[2], box[1]}, crs);
        });
    long double bytes = 0, counted = 0;
    for (const std::uint64_t tiles : holding) {
        bytes += static_cast<long double>(tiles) * internal::kZipEntryFixedBytes;
        counted += static_cast<long double>(tiles);
    }
    plan.bytes = static_cast<double>(bytes);
    plan.counted = RasterPlanBytes::LeastCompressed;
    // Comes before the archive is opened, so a refused plan creates nothing. With freeSpace empty
    // no figure is passed, and the watch below is not set up either.
    checkRasterPlan(plan, freeSpace ? freeSpace(plan.folder) : std::nullopt);
    // The tiles as they are written: a sample of them first, the rest judged by it.
    std::optional<RasterPlanWatch> watch;
    if (freeSpace) {
        watch.emplace(plan, static_cast<std::size_t>(counted), counted, freeSpace);
    }
    // Clears watch_ on each way out of write, exceptions included, because it points into the
    // local `watch`. Declared after `watch`, it is destroyed first, so the member never outlives
    // what it points to.
    struct Lend {
        RasterPlanWatch*& to;
        ~Lend() { to = nullptr; }
    } lend{watch_};
    watch_ = watch ? &*watch : nullptr;

    ZipWriter zip;
    if (!zip.open(path)) {
        throw std::runtime_error("Can't create file: " + path + " (" + zip.error() + ")");
    }
    // The root document comes first in the archive: readers that open a KMZ take its first
    // document (GDAL's super-overlay driver among them).
    if (!writeRootDocument(zip, levels, source.isElevation())) {
        // The archive's own account names the file and the system's reason (a full disk).
        throw std::runtime_error(zip.error().empty() ? "Can't write file: " + path : zip.error());
    }
    for (int j = 0; j < n; ++j) {
        const auto share = pyramidLevelShare(j);
        const ProgressAdaptor adaptor(progress, share[0], share[1]);
        if (!writeLevel(source, zip, levels[static_cast<size_t>(j)], j, n, adaptor)) {
            return false;  // the destroyed writer leaves nothing at the path
        }
        adaptor.setProgress(100);
    }
    logOut() << "Writing KML file..." << std::endl;
    // Must follow the last writeLevel, since the documents are built from the finished tileState.
    // When a document fails, close is not called.
    if (!writeDocuments(zip, levels, source.isElevation()) || !zip.close()) {
        // The archive's own account names the file and the system's reason (a full disk).
        throw std::runtime_error(zip.error().empty() ? "Can't write file: " + path : zip.error());
    }
    return true;
}

// Lists the tiles that hold data first, then hands them to runPyramidTiles. The index i in the
// callbacks below is a position in that list, not in the grid; a tile left out keeps state 0.
bool KmzExporter::writeLevel(const RasterSource& source, ZipWriter& zip, KmzLevel& level, int L,
                             int n, const ProgressCallback& progress) {
    struct Tile {
        std::uint64_t x, y;
    };
    std::vector<Tile> tiles;
    for (std::uint64_t y = 0; y < level.rows; ++y) {
        for (std::uint64_t x = 0; x < level.columns; ++x) {
            const auto box = tileBox(level, x, y);
            if (!source.isBlockEmpty({box[0], box[3]}, {box[2], box[1]}, crs)) {
                tiles.push_back({x, y});
            }
        }
    }
    // Asked once, with the corners of tile (0, 0), because the tiles of a level share one span.
    const int sourceLevel =
        source.levelFor(tileWidth, tileHeight, level.origin, level.origin + level.tileSpan, crs);
    // The watch's sample spread over the tiles, where it is still to be written.
    if (watch_ != nullptr && !watch_->sampled()) {
        // The order has to be settled before the run starts, as the callbacks look tiles up by
        // index. Names come from the tile's own coordinates, so reordering changes only the
        // sequence of the entries.
        const std::vector<size_t> order = sampledFirst(1, tiles.size(), watch_->sampleParts());
        std::vector<Tile> sampled;
        sampled.reserve(tiles.size());
        for (const size_t i : order) {
            sampled.push_back(tiles[i]);
        }
        tiles = std::move(sampled);
    }

    return runPyramidTiles(
        source, tiles.size(), tileWidth, tileHeight, crs, sourceLevel, extent,
        [&](size_t i) {
            const auto box = tileBox(level, tiles[i].x, tiles[i].y);
            return std::array<vector2<double>, 2>{vector2<double>{box[0], box[3]},
                                                  vector2<double>{box[2], box[1]}};
        },
        {},
        [&](size_t i, const GeoImage& block, std::string& bytes) {
            // The state picks the encoding: under code 4 a tile with missing pixels must be a PNG,
            // because a JPEG has no alpha channel to mark them.
            const int state = block.full ? 2 : 1;
            const RasterFormatRow* tileFormat = kmzTileFormat(format, state);
            const ImageFormat imageFormat =
                tileFormat != nullptr ? tileFormat->encoding : ImageFormat::None;
            std::ostringstream out;
            if (!encodeBlock(block, out, imageFormat, TagMap())) {
                return false;
            }
            bytes = out.str();
            // Set only once encoding has succeeded, and needed by the storing callback to name the
            // entry. Tiles encoded in parallel write separate bytes of the vector, so they need no
            // lock.
            level.tileState[tiles[i].y * level.columns + tiles[i].x] =
                static_cast<unsigned char>(state);
            return true;
        },
        [&](size_t i, const std::string& bytes) {
            const int state = level.tileState[tiles[i].y * level.columns + tiles[i].x];
            const std::string name = tileImagePath(tiles[i].x, tiles[i].y, L, n, state);
            if (watch_ != nullptr) {  // a tile larger than the disk's room is never begun
                watch_->aboutToWrite(static_cast<long double>(bytes.size()) +
                                     internal::kZipEntryFixedBytes);
            }
            if (!writeString(zip.beginEntry(name, true), bytes)) {
                // With the archive's account of a write the disk refused, when it was one.
                throw std::runtime_error("Can't write tile: " + name +
                                         (zip.error().empty() ? "" : " (" + zip.error() + ")"));
            }
            if (watch_ != nullptr) {
                // Reported only after the entry is stored, with the same figure that was announced
                // to aboutToWrite.
                watch_->writtenMore(
                    1, static_cast<long double>(bytes.size()) + internal::kZipEntryFixedBytes);
            }
            return true;
        },
        progress);
}

std::shared_ptr<XMLDocument::Node> KmzExporter::addRegion(XMLDocument::Node& parent,
                                                          const std::array<double, 4>& box, int m) {
    auto region = parent.addChild("Region");
    addBox(*region->addChild("LatLonAltBox"), box);
    auto lod = region->addChild("Lod");
    lod->addChild("minLodPixels", toString(m));
    // In KML -1 means no upper limit, so a coarse tile stays visible while finer ones load over
    // it.
    lod->addChild("maxLodPixels", toString(-1));
    return region;
}

std::shared_ptr<XMLDocument::Node> KmzExporter::addNetworkLink(XMLDocument::Node& parent,
                                                               const std::array<double, 4>& box,
                                                               const std::string& href, int m) {
    auto link = parent.addChild("NetworkLink");
    // The region on the link lets a viewer put off fetching the target until that box is large
    // enough on screen.
    addRegion(*link, box, m);
    link->addChild("Link")->addChild("href", href);
    return link;
}

// Runs while each tileState is still 0, so it links without looking at the tiles. The link still
// resolves, because writeDocument stores kTopDocument even when the top tile holds no data.
bool KmzExporter::writeRootDocument(ZipWriter& zip, const std::vector<KmzLevel>& levels,
                                    bool zovEzir) const {
    XMLDocument doc("kml");
    doc.root->setAttribute("xmlns", "http://www.opengis.net/kml/2.2");
    auto document = doc.root->addChild("Document");
    addNetworkLink(*document, tileBox(levels.back(), 0, 0), kTopDocument,
                   regionMinimum(tileWidth, zovEzir, true));
    return writeString(zip.beginEntry("doc.kml", true), doc.toString());
}

bool KmzExporter::writeDocuments(ZipWriter& zip, const std::vector<KmzLevel>& levels,
                                 bool zovEzir) const {
    const int n = static_cast<int>(levels.size());
    int depth = 0;
    if (n > 1) {
        // The same split as in keyPath, so documents begin where image folders do. With n = 13 and
        // sections of 5 there are 3 groups and depth is 12 - 10 = 2: the top document shows levels
        // 12 and 11 and links at 10. A single level leaves depth at 0.
        const int groups = (n - 1 + sectionDepth - 1) / sectionDepth;
        depth = (n - 1) - (groups - 1) * sectionDepth;
    }
    return writeDocument(zip, levels, n - 1, 0, 0, depth, zovEzir);
}

// Walks the quadtree level by level from tile (x, y) of level a, showing tiles until `depth`
// levels down, where it links to a new document and recurses. The document stays in memory
// meanwhile and its entry is begun only at the end, so entries of nested documents never fall
// inside it.
bool KmzExporter::writeDocument(ZipWriter& zip, const std::vector<KmzLevel>& levels, int a,
                                std::uint64_t x, std::uint64_t y, int depth, bool zovEzir) const {
    const int n = static_cast<int>(levels.size());
    XMLDocument doc("kml");
    doc.root->setAttribute("xmlns", "http://www.opengis.net/kml/2.2");
    if (zovEzir) {
        doc.root->setAttribute("xmlns:gs", "http://www.zovezir.org/kml/ext/2.2");
    }
    auto document = doc.root->addChild("Document");
    // A document lies in the folder of the images it shows: its key cut at its own length, which
    // ends a section of the image paths.
    const std::string entry = a == n - 1 ? std::string(kTopDocument)
                                         : keyPath(tileKey(x, y, a, n), n - 1 - a) + "/doc.kml";

    struct Item {
        std::shared_ptr<XMLDocument::Node> parent;
        std::uint64_t c, r;
    };
    std::vector<Item> work{{document, x, y}};
    bool ok = true;
    for (int i = 0; i <= depth && !work.empty(); ++i) {
        const int L = a - i;
        if (L < 0) {
            break;
        }
        const KmzLevel& level = levels[static_cast<size_t>(L)];
        const int m = regionMinimum(tileWidth, zovEzir, L == n - 1);
        std::vector<Item> next;
        for (const Item& item : work) {
            // Children are queued without a check, so the range test must come before tileState is
            // indexed: with 5 columns, tile 2 of the next level queues columns 4 and 5, and 5 does
            // not exist. A tile of state 0 ends its branch, as its children are not queued.
            if (item.c >= level.columns || item.r >= level.rows ||
                level.tileState[item.r * level.columns + item.c] == 0) {
                continue;
            }
            const auto box = tileBox(level, item.c, item.r);
            // The linked tile is not drawn here but as the first tile of its own document. Level 0
            // has nothing finer to link to, so it is drawn even at full depth.
            if (L > 0 && i == depth) {
                const std::string path = keyPath(tileKey(item.c, item.r, L, n), n - 1 - L);
                // Links are relative to this document's folder, so only the last element is kept:
                // "c00/f00000" becomes "f00000". Without a slash rfind gives npos, and npos + 1
                // wraps to 0, which keeps the whole path.
                const std::string last = path.substr(path.rfind('/') + 1);
                addNetworkLink(*item.parent, box, last + "/doc.kml", m);
                // The call stands before `&& ok` so that the remaining documents are still written
                // after one has failed.
                ok = writeDocument(zip, levels, L, item.c, item.r, sectionDepth, zovEzir) && ok;
                continue;
            }
            const int state = level.tileState[item.r * level.columns + item.c];
            // Built from the recorded state, so the name and its ending match the entry writeLevel
            // stored.
            const std::string image = tileImagePath(item.c, item.r, L, n, state);
            const std::string imageName = image.substr(image.rfind('/') + 1);
            auto folder = item.parent->addChild("Folder");
            addRegion(*folder, box, m);
            auto overlay = folder->addChild(zovEzir ? "gs:Elevation" : "GroundOverlay");
            addBox(*overlay->addChild("LatLonBox"), box);
            // Grows from 1 at the top tile to n at level 0, which draws finer tiles over coarser
            // ones.
            overlay->addChild("drawOrder", toString(n - L));
            if (zovEzir) {
                overlay->addChild("gs:GeoRaster", imageName);
            } else {
                overlay->addChild("Icon")->addChild("href", imageName);
            }
            folder->addChild("name", imageName);
            constexpr std::array<std::array<std::uint64_t, 2>, 4> kChildren = {
                {{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
            for (const auto& d : kChildren) {
                // The offsets follow the key digits 0 to 3. Passing this folder as the parent
                // nests the finer tiles inside it.
                next.push_back({folder, 2 * item.c + d[0], 2 * item.r + d[1]});
            }
        }
        work = std::move(next);
    }
    return writeString(zip.beginEntry(entry, true), doc.toString()) && ok;
}

}  // namespace orb
