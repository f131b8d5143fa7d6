#pragma once

// Writes an orthomosaic or a DEM, prepared as a RasterSource, as a KMZ super-overlay: one zip
// archive holding a pyramid of image tiles in geographic coordinates and a tree of KML 2.2
// documents that show each tile as a ground overlay inside a level-of-detail region and reach
// finer tiles through network links. A DEM source gives the elevation flavour (gs: elements).
//
// Grid: level 0 (the finest) cuts `extent` into pixels of `pixelSize` and tiles of `tileWidth` x
// `tileHeight` from its north-west corner; each coarser level doubles the tile span until one
// tile covers all. Tiles at the east and south edges reach past `extent`: their pixels beyond it
// hold no data. Entry names come from each tile's quadtree key, cut into folders of
// `sectionDepth` digits ("a".."f" + digits). The archive's first entry is "doc.kml", a root
// document holding one network link to the top tile's document "a.kml" (beside "a.png"), so
// that readers which open a KMZ by its first document and follow links from there (GDAL's
// KMLSUPEROVERLAY driver) read the tree; the documents are written after the tiles.
//
// The archive is written under a temporary name beside the path and moved into place only when
// every tile and document was stored: a failed export leaves the earlier file or none.
//
// Fails (write): false when a tile cannot be encoded (a format without an image encoder);
// std::runtime_error "Can't write tile: <entry> (<the archive's account>)" when one cannot be
// stored (the system's reason for a full disk), "Empty extent", "Invalid pixel size", "Invalid
// tile size", "Invalid section depth", the plan's refusals (crs/raster_plan.h) before the
// archive is begun ("<path> of <W> x <H> cells refused: ..." for a finest level of more than
// kMaxTiles tiles, or more bytes than freeSpace says the disk of the path's folder has, the
// tiles that hold data at each level counted at the least a compressed tile takes in the
// archive, "at least <N> compressed": countTilesHoldingData and kZipEntryFixedBytes; then, as
// the tiles are written, a sample of them spread over the finest level first, the rest judged
// by it against the free space of now, crs/raster_plan_watch.h), "Can't
// create file: <path>", "Can't write file: <path>" (a document or the archive's close failed,
// with the system's reason for a full disk), and the source's errors, kinds kept.
// Threads: one `write` on one thread; tiles are read and encoded in parallel inside it.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/raster_export/raster_format.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb {

class RasterPlanWatch;
class RasterSource;
class ZipWriter;

// One level of a KMZ tile pyramid (level 0 the finest).
struct KmzLevel {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    vector2<double> origin{0, 0};    // north-west corner of tile (0, 0)
    vector2<double> tileSpan{0, 0};  // x positive, y negative (rows run southward)
    // Per tile, row by row: 0 not written, 1 written with pixels lacking data, 2 written full.
    std::vector<unsigned char> tileState;
};

class KmzExporter {
  public:
    // Most tiles the finest level may have.
    static constexpr std::uint64_t kMaxTiles = std::uint64_t{1} << 24;

    KmzExporter();

    void setTileSize(std::uint64_t width, std::uint64_t height) {
        tileWidth = width;
        tileHeight = height;
    }
    // Writes the archive (see the header comment).
    [[nodiscard]] bool write(const RasterSource& source, const std::string& path,
                             const ProgressCallback& progress);
    // Writes the tiles of level L of n and fills its tileState; false when a tile failed to be
    // encoded. Fails: std::runtime_error "Can't write tile: ..." when one cannot be stored.
    [[nodiscard]] bool writeLevel(const RasterSource& source, ZipWriter& zip, KmzLevel& level,
                                  int L, int n, const ProgressCallback& progress);
    // The root document and, through it, all others; false when one could not be stored.
    // The name of the top tile's document.
    static constexpr const char* kTopDocument = "a.kml";
    // "doc.kml": one network link over the top tile's box to kTopDocument.
    [[nodiscard]] bool writeRootDocument(ZipWriter& zip, const std::vector<KmzLevel>& levels,
                                         bool zovEzir) const;
    [[nodiscard]] bool writeDocuments(ZipWriter& zip, const std::vector<KmzLevel>& levels,
                                      bool zovEzir) const;
    [[nodiscard]] bool writeDocument(ZipWriter& zip, const std::vector<KmzLevel>& levels, int a,
                                     std::uint64_t x, std::uint64_t y, int depth,
                                     bool zovEzir) const;

    // Quadtree key of tile (x, y) of level L of n: n - 1 - L digits "0".."3".
    static std::string tileKey(std::uint64_t x, std::uint64_t y, int L, int n);
    // The key cut into path elements as if it were R digits long.
    std::string keyPath(const std::string& key, int R) const;
    // Ending of a tile of that state (1 or 2) in `format`; "" for a format without one.
    std::string tileExtension(int state) const;
    std::string tileImagePath(std::uint64_t x, std::uint64_t y, int L, int n, int state) const;
    // Box (west, south, east, north) of a tile.
    static std::array<double, 4> tileBox(const KmzLevel& level, std::uint64_t x, std::uint64_t y);
    static std::shared_ptr<XMLDocument::Node> addRegion(XMLDocument::Node& parent,
                                                        const std::array<double, 4>& box, int m);
    static std::shared_ptr<XMLDocument::Node> addNetworkLink(XMLDocument::Node& parent,
                                                             const std::array<double, 4>& box,
                                                             const std::string& href, int m);

    int format = RasterFormatKmzTiles;  // the tiles' code of raster_format.h
    int sectionDepth = 5;
    std::uint64_t tileWidth = 256;
    std::uint64_t tileHeight = 256;
    CoordinateSystem crs;  // "EPSG::4326" after construction
    std::array<double, 4> extent = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    vector2<double> pixelSize{0, 0};
    // The bytes free on the disk of a folder, which the plan is judged against (foundation's
    // availableBytes); nothing: not judged.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace =
        availableBytes;

  private:
    // While `write` writes: the watch of its tiles (write's own, borrowed); none: not watched.
    RasterPlanWatch* watch_ = nullptr;
};

}  // namespace orb
