#pragma once

// The pieces that the two tiled raster components of a frame, the elevation model (dem/
// elevation.h) and the orthomosaic (ortho/orthomosaic.h), share: the binding to their archive,
// the level geometry of their grids, the tile list and the metadata of their "doc.xml", and the
// copy of their files into another folder. Both components store their grid through
// formats/raster/tiled_grid_xml.h; what lies here is what stood written twice in them and had
// drifted apart. Each component keeps its own fields and public names and calls these.
//
// Confinement: every file an archive names is an entry relative to the archive's folder (as
// utf8::absolutePath takes it: the current folder for a bare file name) and must lie inside that
// folder (foundation/path_confinement.h); an absolute entry, or one that leads out through ".."
// steps or links, drops its record. So a crafted project can have no file outside a
// component's folder read, copied or deleted.
//
// Threads: free functions are safe on any thread for distinct arguments; a ConfinedFolder passed
// in is used by one thread at a time; ArchiveBinding may be used from any thread.
// Fails: by result (false, "", null, empty list); nothing throws except allocation.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/raster/tiled_grid.h"
#include "formats/raster/tiled_grid_xml.h"
#include "foundation/path_confinement.h"
#include "foundation/progress.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb {

class MetaData;

// The archive path a component is bound to, read and changed under its own lock (a load on one
// thread reads it while a save on another rebinds it).
class ArchiveBinding {
  public:
    ArchiveBinding() = default;
    explicit ArchiveBinding(std::string path) : path_(std::move(path)) {}
    std::string path() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    void bind(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }

  private:
    std::string path_;  // guarded by mutex_
    mutable std::mutex mutex_;
};

// --- Level geometry ---
// Where the pixels of a level above 0 lie against level 0 (each level-L pixel is 2^L level-0
// pixels wide, and the level has ceil(n / 2^L) of them).
enum class LevelAnchor {
    // Every level starts at the level-0 corner (left, top): the elevation model, whose levels
    // average 2^L x 2^L blocks.
    corner,
    // The centre of level-L pixel (i, j) is the centre of level-0 pixel (i 2^L, j 2^L): the
    // corner moves (2^L - 1) / 2 level-0 pixels up and left (the orthomosaic).
    pixelCentre,
};

// The outer corner (left, top) of the level; the extent's corner at level 0 and below, and for
// a grid without pixels.
vector2<double> levelTopLeft(const GridExtent& extent, const TiledGrid& grid, int level,
                             LevelAnchor anchor);
// levelTopLeft plus the span of the padded level grid (width(L) 2^L level-0 pixels, and
// likewise in y); (right, bottom) at level 0 and below, and for a grid without pixels.
vector2<double> levelBottomRight(const GridExtent& extent, const TiledGrid& grid, int level,
                                 LevelAnchor anchor);
// Metres per pixel of the level: the mean over x and y of the level's span in metres
// (CoordinateSystem::metersPerUnit at its centre) over its pixel count; 0 without pixels.
double levelResolution(const CoordinateSystem& crs, const GridExtent& extent, const TiledGrid& grid,
                       int level, LevelAnchor anchor);

// --- The component document ---
// The "params" element of the archive's "doc.xml" (root `rootName`), the whole document parsed
// into `doc` (readComponentDocument). Null when the archive cannot be read, the document fails
// readComponentDocument's checks or has no "params".
std::shared_ptr<XMLDocument::Node> readRasterParams(const std::string& archive,
                                                    const std::string& rootName, XMLDocument& doc);
// Writes `doc` as the one stored "doc.xml" of a new archive at `path`, put in place by rename.
// Fails: false; any archive at `path` unchanged.
[[nodiscard]] bool writeRasterDocument(const std::string& path, const XMLDocument& doc);
// The folder an archive's entries are relative to and confined in (see Confinement).
std::string archiveEntryFolder(const std::string& archive);

// One record of the "tiles" element: its grid position and one absolute path per file element
// asked for.
struct TileRecord {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::vector<std::string> files;
};

// The "tile" children of the root's "tiles" element, in order: attributes "x" and "y" (0 when
// missing), and for each name of `fileElements` the text of the last child of that name resolved
// in `folder`. The first file is required: a tile without it, or whose entry the folder refuses,
// is dropped. The others may be missing or empty (then ""), but one the folder refuses drops the
// tile too. Without "tiles": empty.
std::vector<TileRecord> readTileRecords(const XMLDocument::Node& root, ConfinedFolder& folder,
                                        const std::vector<std::string>& fileElements);
// Appends a "tile" element to `tiles`: "x" and "y" in full, then one child per (element name,
// absolute path), the path written relative to the archive's folder ("" stays "").
void addTileRecord(XMLDocument::Node& tiles, std::uint64_t x, std::uint64_t y,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& archive);

// The "property" children of the root's "meta" element as metadata: each with a non-empty
// "name" kept with its "value", an empty value included (an empty value is a value the user
// set). Null when the root has no "meta": the component keeps the metadata it has.
std::shared_ptr<MetaData> readMetaProperties(const XMLDocument::Node& root);
// Appends "meta" with one "property" (name, value) per entry; nothing for empty metadata.
void addMetaProperties(XMLDocument::Node& root, const MetaData& meta);

// --- Files ---
// Copies each non-empty source into `folder` (created when missing; "" is the current folder)
// under its own file name, with progress split by file size; `targets` gets the new paths (""
// for an empty source). A source already at its target (a copy into the component's own folder)
// stays as it is. With `link`, a regular file is hard-linked where the file system allows and
// copied where not (links are copied: their relative targets would change meaning elsewhere).
// Fails: false before copying anything when two sources share a file name (one would overwrite
// the other); false when a copy fails (files copied before stay).
[[nodiscard]] bool copyComponentFiles(const std::vector<std::string>& sources,
                                      const std::string& folder, bool link,
                                      const ProgressCallback& progress,
                                      std::vector<std::string>& targets);

}  // namespace orb
