#pragma once

// The orthomosaic of a frame: a georeferenced raster of `width` x `height` level-0 pixels over a
// rectangular extent, with a pyramid of `levelCount` levels. Its pixels live in files of its own
// folder: per tile of the grid a multi-level TIFF with a mask per level and a partition file
// (which photo supplied each pixel); beside them the image-block archives of the per-photo
// orthophotos that the mosaic editor rebuilds regions from. The component holds the geometry,
// the parameters, the tile and image-block lists, the user's seamline patches (by shape id) and
// the processing metadata, and is stored in "orthomosaic.zip" (one stored "doc.xml", root
// "orthomosaic", version "1.2.0") with every file path relative to the archive's folder.
//
// Level geometry: level L has pixels 2^L level-0 pixels wide; its outer corner lies
// (2^L - 1) / 2 level-0 pixels up and left of the level-0 corner, so that the centre of level-L
// pixel (i, j) is the centre of level-0 pixel (i 2^L, j 2^L). Tile (x, y) covers level-0 columns
// [x tileWidth, min((x + 1) tileWidth, width)) and rows likewise; grid cells without a tile
// record are transparent.
//
// Confinement: every file the archive names (tiles, partitions, image blocks) is resolved
// against the archive's folder and must lie inside it (after ".." steps and links,
// document/components/tiled_raster.h); an absolute path or one leading out is dropped at load.
// `copyTo` copies only such files, and a save deletes a removed image block only when it lies in
// the mosaic's folder. So a crafted project can neither have files outside the mosaic's folder
// read, copied, nor deleted.
//
// Owns: its fields, patches and metadata; the files belong to the mosaic's folder, not to the
// object, whose destruction deletes nothing.
// Threads: `load` may run on several threads at once (one reads); the patches and the
// image-block list are guarded by the process-wide `mutex()`; the parameters and the tile list
// are filled before the mosaic is shared and only read afterwards. Listeners run on the thread
// that made the change, after the mutex is released.
// Fails: `load` and `writeArchive` by a false result; nothing throws for ordinary input.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/components/tiled_raster.h"
#include "document/model/frame_component.h"
#include "formats/raster/tiled_grid.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

class Chunk;
class MetaData;
class XMLDocument;

class Orthomosaic : public OrthomosaicSlot, public std::enable_shared_from_this<Orthomosaic> {
  public:
    // One stored tile: column and row in the tile grid, absolute paths of its image file (all
    // levels with their masks) and of its partition file.
    struct Tile {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::string path;
        std::string mask;
    };
    // One seamline edit, stored under the id of the polygon shape that outlines its region:
    // the region is taken from these photos (excluded false) or avoids them (excluded true).
    struct Patch {
        std::set<std::uint32_t> imageKeys;
        bool excluded = false;
    };
    // Change codes of notify.
    static constexpr int kPixelsChanged = 1;
    static constexpr int kOrthophotosRemoved = 2;
    static constexpr int kPatchesChanged = 4;
    // Blending modes (blendingMode).
    static constexpr int kAverageBlending = 0;
    static constexpr int kMinBlending = 1;
    static constexpr int kMaxBlending = 2;
    static constexpr int kMosaicBlending = 3;
    static constexpr int kDisabledBlending = 4;
    // Highest level the geometry addresses: 2^L level-0 pixels must fit 64-bit arithmetic.
    static constexpr int kMaxLevel = TiledGrid::kMaxLevel;
    // Most channels an archive may declare (a tile's pixel is read whole into memory).
    static constexpr int kMaxChannels = 64;

    // Empty, in memory: loaded and modified, no path, every size 0, no system, RGB 8-bit,
    // blending mode 3, hole-filling depth 4, TIFF tiles 128 x 128, JPEG quality 90.
    Orthomosaic();
    // The same bound to the archive at `path`, neither loaded nor modified; reads nothing.
    explicit Orthomosaic(const std::string& path);
    ~Orthomosaic() override;

    // --- Geometry (level 0 is full resolution; levels outside 0..kMaxLevel give level 0's
    // values when negative and a single pixel's when higher) ---
    // ceil(width / 2^L).
    std::uint64_t width(int level = 0) const;
    std::uint64_t height(int level = 0) const;
    // (left, top) moved (2^L - 1) / 2 level-0 pixels up and left.
    vector2<double> topLeft(int level = 0) const;
    // topLeft(L) plus the extent of the padded level grid (width(L) 2^L level-0 pixels).
    vector2<double> bottomRight(int level = 0) const;
    // Metres per pixel of the level: the mean over x and y of the level's extent in metres
    // (CoordinateSystem::metersPerUnit at its centre) over its pixel count; 0 without pixels.
    double resolution(int level = 0) const;
    // The level-0 rectangle [x0, x1) x [y0, y1) of a tile. False for a tile outside the raster,
    // with a zero tile size or whose position overflows: it holds no data.
    bool tileFootprint(const Tile& tile, std::uint64_t& x0, std::uint64_t& y0, std::uint64_t& x1,
                       std::uint64_t& y1) const;
    // Whether some tile's rectangle overlaps (not only touches) the window of w x h pixels at
    // (x, y) of level L, scaled to level 0. False without tiles and for levels outside
    // 0..kMaxLevel.
    bool hasTiles(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) const;

    // --- Reading windows: level L (0..kMaxLevel), first pixel (x, y) of the level's raster,
    // w x h pixels. Each call opens the tile files the window meets, reads their overlap
    // straight into the outputs and closes them; pixels no tile covers stay 0 (image, mask) or
    // all ones (partition). Outputs of the right size and type keep their buffers.
    // Fails: std::runtime_error "Invalid level" for a level outside 0..kMaxLevel; "Negative
    // channel count" or "Invalid data type" for a mosaic whose layout or type is corrupt (the
    // outputs unchanged); std::bad_alloc for a window whose byte count overflows; "Can't open
    // tile: <path>" when a tile the window meets is missing or lacks the level's directory;
    // "Can't read tile: <path>" when reading fails or the directory holds another type, channel
    // count or size than the mosaic says. Outputs then hold the tiles read before.
    // Threads: change nothing; several windows of one mosaic may be read at once.
    // ---
    // The image and its 8-bit mask (255 where a tile has data: any non-zero stored value).
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const;
    void readImageRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                         std::uint64_t h, Image& image) const;
    void readMaskRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                        std::uint64_t h, typed_image<unsigned char>& mask) const;
    // The camera keys of a level-0 window from the tiles' partition files (0xFFFFFFFF where no
    // photo covers a pixel); errors name the tile's image path.
    void readPartition(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                       typed_image<unsigned int>& keys) const;

    // Appends the seamline outlines of the level-0 window (x, y, w, h), traced from its
    // partition (orthomosaic_seamlines.h), in the units of `crs`, by photo key ascending.
    // Returns true. Fails: as readPartition.
    bool seamlines(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                   std::vector<std::vector<vector2<double>>>& outlines) const;

    // --- Parameters: public in the manner of document records; the setters change their
    // fields only (no modified flag, no notification) ---
    CoordinateSystem crs;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::uint64_t widthPixels = 0;   // `width` of the raster at level 0
    std::uint64_t heightPixels = 0;  // `height` of the raster at level 0
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    int tiffTileWidth = 128;
    int tiffTileHeight = 128;
    int jpegQuality = 90;
    int levelCount = 0;
    int blendingMode = kMosaicBlending;
    int holeFillingDepth = 4;
    ChannelLayout channelLayout{ChannelLayout::kRGB};
    int dataType = static_cast<int>(ImageDataType::U8);
    std::vector<Tile> tiles;

    void setCoordinateSystem(const CoordinateSystem& system) { crs = system; }
    void setSize(std::uint64_t width, std::uint64_t height);
    void setTileSize(std::uint64_t width, std::uint64_t height);
    void setLevelCount(int count) { levelCount = count; }
    void setBlendingMode(int mode) { blendingMode = mode; }
    void setHoleFillingDepth(int depth) { holeFillingDepth = depth; }
    void setDataType(int type) { dataType = type; }
    void setChannelLayout(const ChannelLayout& layout) { channelLayout = layout; }
    // (left, top) and (right, bottom).
    void setExtent(const vector2<double>& topLeft, const vector2<double>& bottomRight);
    CoordinateSystem coordinateSystem() const { return crs; }
    std::shared_ptr<MetaData> meta() const { return meta_; }

    // --- Tiles and image blocks ---
    void addTile(const Tile& tile) { tiles.push_back(tile); }
    // A copy of the list, under mutex().
    std::vector<std::string> imageBlockPaths() const;
    void addImageBlockPath(const std::string& path);
    // Image blocks dropped by removeOrthophotos, deleted by the next successful save.
    std::vector<std::string> removedImageBlockPaths() const;
    // Clears the patches, moves the image blocks to the removal list, marks modified and
    // notifies kOrthophotosRemoved (only when there were blocks).
    void removeOrthophotos();

    // --- Patches ---
    std::shared_ptr<Patch> patch(int id) const;
    std::set<int> patchIds() const;
    // Stores (or replaces) the patch of a shape; marks modified, notifies kPatchesChanged.
    void setPatch(int id, const std::shared_ptr<Patch>& patch);
    // Erases the patches of these ids; marks modified and notifies even when none matched.
    void removePatches(const std::set<int>& ids);
    void removePatch(int id) { removePatches({id}); }
    // Erases every patch; without patches changes nothing and notifies nobody.
    void clearPatches() override;
    // Erases the patches of `applied` (by shape id) whose stored patch still lists the same
    // photos with the same flag: a patch edited or replaced while it was being applied stays for
    // the next update, and patches never applied stay too. Marks modified and notifies
    // kPatchesChanged when any went. Returns the ids erased.
    std::set<int> removeAppliedPatches(const std::map<int, Patch>& applied);

    // --- Notifications ---
    using Listener = std::function<void(Orthomosaic*, int code)>;
    // Adds a process-wide listener; the id removes it. Threads: safe at any time.
    static int addListener(Listener listener);
    static void removeListener(int id);
    // Calls every listener in order with (this, code) unless blocked.
    void notify(int code);
    bool blockNotifications(bool block) { return blocked_.exchange(block); }
    bool notificationsBlocked() const { return blocked_.load(); }
    // The mutex of every mosaic's patches and image-block list.
    static std::mutex& mutex();

    // --- Lifecycle (FrameComponent) ---
    // Reads the archive unless loaded. The document is read and checked whole before anything
    // changes. Fails: false when the archive cannot be opened, "doc.xml" is missing, empty or
    // does not parse, the root is not "orthomosaic" or has no "params", or the parameters cannot
    // describe a mosaic (the grid checks of formats/raster/tiled_grid_xml.h: an extent not
    // finite, a level count outside 0..kMaxLevel + 1, tiles with a zero tile size; then a channel
    // count outside 0..kMaxChannels, a "dataType" word of no known type, a blending mode outside
    // 0..4), printing "Can't read orthomosaic <path>: <reason>" on the error log for these; the
    // mosaic stays unloaded and unchanged.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override;
    bool isModified() const { return modified_.load(); }
    void setModified(bool modified) { modified_ = modified; }
    // 1 plus the byte sizes of every tile, partition and image-block file (unreadable ones 0).
    std::uint64_t dataSize() const override;
    std::uint64_t saveWorkload() const { return dataSize(); }
    std::uint64_t modifiedDataSize() const override { return modified_ ? dataSize() : 0; }
    // Writes the archive at `path` (file paths relative to its folder; the files are not moved)
    // unless `path` is the own path and nothing changed; then binds the mosaic to it and deletes
    // the removed image blocks that lie in its folder (inside a project save, once it commits:
    // removeFileAfterCommit, formats/zip/zip_staging.h). A mosaic never loaded is read first.
    // Fails: false for an empty path, a failed read or write; path, flags, removal list and any
    // archive at `path` unchanged.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A loaded, modified mosaic of no path with the same fields, patches, metadata and lists
    // (the same files). Fails: disk_io_error "Can't read project: <path>" when loading fails.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // copyTo(path), then the copy's writeArchive(path). Fails: null; this mosaic unchanged.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // The first of its files that is missing or cut short, named, with why (see FrameComponent).
    std::string damagedData() const override;
    // A new modified mosaic whose tile, partition and image-block files are copied into the
    // folder of `path` (created when missing) under their own file names, with progress split by
    // file size; its path is `path`, its archive written later (writeArchive). Copying into the
    // mosaic's own folder keeps each file in place. Fails: null before copying anything when two
    // files share a file name (one would overwrite the other); null when a copy fails (files
    // copied before stay).
    std::shared_ptr<Orthomosaic> copyTo(const std::string& path,
                                        const ProgressCallback& progress) const;
    // As copyTo, but each regular file is hard-linked into the folder where the file system
    // allows (copied where not, and for links): the start of an edit in a folder of its own.
    // Editing the result never changes the files this mosaic names, for every tile write puts a
    // new file in place under the old name (orthomosaic_tiles.h) rather than writing into it.
    std::shared_ptr<Orthomosaic> linkTo(const std::string& path,
                                        const ProgressCallback& progress) const;
    std::shared_ptr<Chunk> chunk() const;
    // The frame that owns the mosaic; empty when there is none or it is gone.
    std::shared_ptr<Frame> lockFrame() const { return frame(); }

  private:
    // The tile geometry and the extent of the current parameters.
    TiledGrid grid() const;
    GridExtent extent() const { return {left, top, right, bottom}; }
    void readWindow(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image* image, typed_image<unsigned char>* mask) const;
    [[nodiscard]] bool readArchive();
    XMLDocument buildDocument(const std::string& archive) const;
    void copyFieldsTo(Orthomosaic& target) const;
    std::shared_ptr<Orthomosaic> copyFilesTo(const std::string& path, bool link,
                                             const ProgressCallback& progress) const;
    void bindPath(const std::string& path);

    std::vector<std::string> imageBlockPaths_;         // guarded by mutex()
    std::vector<std::string> removedImageBlockPaths_;  // guarded by mutex()
    std::map<int, std::shared_ptr<Patch>> patches_;    // guarded by mutex()
    ArchiveBinding binding_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::shared_ptr<MetaData> meta_;
    std::atomic<bool> blocked_{false};
};

}  // namespace orb
