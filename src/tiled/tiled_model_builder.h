#pragma once

// The tiled model builder: settings the caller fills in, the level grid and working state the
// steps fill in, and the steps that do not need photos or meshes: the level grid, the node tree
// of the written cells, the tiled model file writer, the component and the state file that
// carries the builder between the steps of a distributed job.
//
// Tile coordinates: `matrix` maps the chunk's internal coordinates to them; cells of level k are
// `tile_size` x resolution wide, each level doubling the cell edge of the finer one, so cell
// (x, y, z) lies inside cell (x / 2, y / 2, z / 2) of the next coarser level. Levels are stored
// coarsest first.
//
// Fails: every step throws (std::runtime_error with the messages below, or the document's
// null_frame / null_chunk); readState and writeState report by their result.
// Threads: one caller at a time; nothing is shared.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "tiled/tiled_model_index.h"

namespace orb {

class Frame;
class TiledModel;

// The tiled model file being written: "<path>" is written as a temporary file beside it and
// renamed into place by close() only when every byte, the index and the close succeeded.
// Threads: one thread. Fails: every call reports by its result; a writer destroyed unclosed
// removes its temporary file.
class TiledModelWriter {
  public:
    TiledModelWriter() = default;
    ~TiledModelWriter();
    TiledModelWriter(const TiledModelWriter&) = delete;
    TiledModelWriter& operator=(const TiledModelWriter&) = delete;

    // Creates the temporary file and writes the file header.
    [[nodiscard]] bool open(const std::string& path);
    // Appends one tile record; `offset` is where it starts.
    [[nodiscard]] bool writeTile(const std::string& record, std::uint64_t& offset);
    // The current position (where the index block will begin).
    std::uint64_t position() const { return position_; }
    // Writes the index block and trailer.
    [[nodiscard]] bool writeIndex(const TiledModelIndex& index);
    // Flushes, closes and renames the file into place.
    [[nodiscard]] bool close();

  private:
    void abandon();

    std::string target_;
    std::string temporary_;
    std::unique_ptr<std::ofstream> out_;
    std::uint64_t position_ = 0;
};

class TiledModelBuilder {
  public:
    struct TileLocation {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;  // 0: no tile
    };
    struct Level {
        std::uint64_t nx = 0, ny = 0, nz = 0;
        double resolution = 0;
        std::int32_t denseLevel = 0;
        std::int32_t index = 0;  // halvings of resolution from the finest level
        double denseResolution = 0;
        std::array<double, 3> cellSize{0, 0, 0};
        std::vector<TileLocation> cells;  // at x + nx (y + ny z)
    };

    // The image blocks of the build and the source of one level's photos (tiled_image_blocks.h).
    class ImageBlock;
    class ImageSource;

    // --- Settings ---
    std::int32_t source_data = 0;     // 0 dense cloud, otherwise model
    std::int32_t lod_type = 1;        // 0: one layer of cells as tall as the extent per level
    std::int32_t texture_format = 1;  // image format of the tile textures (JPEG)
    double pixel_size = 0;            // finest texture pixel in tile units; 0 estimates it
    double face_size = 250;
    std::int32_t tile_size = 256;  // texture edge of a tile in pixels
    bool build_lod = true;
    std::set<std::int32_t> classes;

    // --- Working state ---
    std::vector<Level> levels;  // coarsest first
    std::vector<std::string> blockPaths;
    Matrix4x4 matrix;  // chunk internal -> tile coordinates; all zero in a new builder
    Box3 extent;       // empty in a new builder

    TiledModelBuilder();

    // The tile frame, extent and level grid of `frame`'s dense cloud (`source_data` 0) or model:
    // for a georeferenced chunk the local east-north-up frame at the chunk's origin, shifted to
    // the data's minimum corner, with a 10 % margin on each side. Fails: null_frame, null_chunk,
    // null_dense_cloud, null_model, "Zero resolution", "Zero dense cloud resolution", "Empty
    // extent", "Grid size overflow".
    void initializeFromDenseCloud(const std::shared_ptr<Frame>& frame,
                                  const ProgressCallback& progress);
    // The cameras of the frame, enabled and with a transform, that see the extent.
    KeySet selectCameras(const std::shared_ptr<Frame>& frame) const;
    // The oriented box in chunk internal coordinates of a box in tile coordinates.
    static Region blockBox(const Box3& box, const CoordinateTransform& transform);

    // Fills `levels` for the extent: finest level at `resolution`, each coarser one doubling
    // it, down to a single cell. With `lod_type` 0 each level is one cell high and its cells span
    // the whole extent height. Fails: "Grid size overflow" for a `tile_size` or resolution not
    // above 0, a cell count past 64 bits or an extent past 2^64 cells.
    void initializeGrid(const Box3& extent, int denseLevels, double resolution,
                        double denseResolution);
    // Cells per side of a batch: the smallest power of two p with 2 tile_size p > 4096.
    std::uint64_t levelTileCount() const;

    // The index of the written cells: header fields, the node of every cell with a tile and of
    // its ancestors (parents before children), their offsets and sizes. `chunkMatrix` is the
    // chunk transform (internal to world), `crs` its system when the transform is complete.
    void buildNodes(const Matrix4x4& chunkMatrix, const CoordinateSystem* crs, const Box3& bounds,
                    TiledModelIndex& index) const;
    // buildNodes through the frame's chunk. Fails: null_frame, null_chunk.
    void buildNodes(const std::shared_ptr<Frame>& frame, const Box3& bounds,
                    TiledModelIndex& index) const;
    // Nodes without a tile get the writer's position as offset; then the index is written.
    // Fails: "Can't save index".
    static void saveIndex(TiledModelIndex& index, TiledModelWriter& writer);
    // A new component (loaded, modified) with the inverse of `matrix` and the build metadata.
    // `chunkScale` is the chunk transform's scale (1 when it has none).
    std::shared_ptr<TiledModel> createTiledModel(double chunkScale,
                                                 const TiledModelIndex& index) const;
    // Saves the component at `archivePath` naming the tile file. Fails: "Can't save tiled
    // model: " and the path when the archive cannot be written (a build never reports success
    // without it).
    static void saveTiledModel(TiledModel& model, const std::string& archivePath);

    const std::vector<std::string>& blocks() const { return blockPaths; }
    void addBlockPath(const std::string& path) { blockPaths.push_back(path); }

    // The state file of the distributed job: settings, levels (without cells), block paths
    // relative to the file's folder, matrix and extent; through a temporary file renamed into
    // place. Fails: false when a write fails or a level has more than 2^32 - 1 cells along an
    // axis or there are more levels or paths than 32-bit counts hold.
    [[nodiscard]] bool writeState(const std::string& path) const;
    // Reads a state file. Fails: false, with `reason`, when it is cut short, states more levels
    // or paths than its bytes hold, or names a block archive outside its folder (block archives
    // are work files the build deletes).
    [[nodiscard]] bool readState(const std::string& path, std::string* reason = nullptr);
};

// Bytes of the state file's fixed parts: settings and level count, path count, matrix and extent.
inline constexpr std::uint64_t kTiledStateFixedBytes = 220;
inline constexpr std::uint64_t kTiledStateLevelBytes = 60;

}  // namespace orb
