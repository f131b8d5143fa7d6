#pragma once

// The tiled model builder: settings the caller fills in, the level grid and working state the
// steps fill in, and the steps that do not need photos or meshes: the level grid, the node tree
// of the written cells, the tiled model file writer, the component and the state file that
// carries the builder between the steps of a distributed job.
//
// Tile coordinates: `matrix` maps the chunk's internal coordinates to them; cells of level k are
// `settings.tileSize` x resolution wide, each level doubling the cell edge of the finer one, so
// cell (x, y, z) lies inside cell (x / 2, y / 2, z / 2) of the next coarser level. Levels are
// stored coarsest first.
//
// Fails: every step throws (std::runtime_error with the messages below, or the document's
// null_frame / null_chunk); readState and writeState report by their result.
// Threads: one caller at a time; nothing is shared.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/model/data_source.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/output_path_guard.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "tiled/tiled_model_index.h"

namespace orb {

class Camera;
class ExceptionHolder;
class Frame;
class MeshModel;
class TiledModel;
class TiledModelBlockGrid;

// The tiled model file being written, on one of two routes. open(path) writes "<path>" as a
// temporary file beside it, renamed into place by close() only when every byte, the index and
// the close succeeded. setStream writes at the current position of a caller's stream, which the
// writer never opens, positions or closes (the caller takes positions from `stream`).
// Threads: one thread. Fails: every call reports by its result (false once the stream is no
// longer good); a writer destroyed unclosed removes its temporary file.
class TiledModelWriter {
  public:
    TiledModelWriter() = default;
    ~TiledModelWriter();
    TiledModelWriter(const TiledModelWriter&) = delete;
    TiledModelWriter& operator=(const TiledModelWriter&) = delete;

    // Where the writes go: the writer's own file after open(), a caller's stream after
    // setStream; null before either. Borrowed in the second case.
    std::ostream* stream = nullptr;

    // Writes to `out` from now on (an own file still open is abandoned first).
    void setStream(std::ostream* out);
    // The 16-byte file header.
    [[nodiscard]] bool writeHeader();
    // The bytes as they are (a tile record), no length before nor terminator after.
    [[nodiscard]] bool writeString(const std::string& bytes);
    // One tile record of the model as it holds its vertices: no normals nor colours, texture
    // coordinates and the page images. Fails: false also when the model cannot be encoded.
    [[nodiscard]] bool writeMesh(MeshModel& model);

    // Claims `path` for `use` (an export, unless a build writes the project's own model),
    // creates the temporary file and writes the file header. Fails: false, nothing created.
    [[nodiscard]] bool open(const std::string& path, OutputUse use = OutputUse::Export);
    // Appends one tile record; `offset` is where it starts. Its checksum is kept for writeIndex.
    [[nodiscard]] bool writeTile(const std::string& record, std::uint64_t& offset);
    // The current position (where the index block will begin).
    std::uint64_t position() const { return position_; }
    // Writes the index block and trailer. When every node's tile was written by writeTile of
    // this writer (at the node's offset, of the node's size), the index's `checksums` are first
    // set from their records; otherwise they are cleared (the file then carries none).
    [[nodiscard]] bool writeIndex(TiledModelIndex& index);
    // Flushes, closes and renames the file into place.
    [[nodiscard]] bool close();

  private:
    void abandon();

    std::string target_;
    std::string temporary_;
    std::unique_ptr<std::ofstream> out_;  // output: on `temporary_`, a claimed OutputFile's
    std::uint64_t position_ = 0;
    // The records written by writeTile: offset to size and checksum.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> written_;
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

    // One cell's mesh while its level is built, with the box of its vertices in tile
    // coordinates (empty without a mesh).
    struct ModelBlock {
        std::shared_ptr<MeshModel> mesh;
        Box3 bounds = emptyBox();
    };
    // A batch of cells: [x0, x1) x [y0, y1) x [z0, z1) of one level.
    struct BlockRange {
        std::int32_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    };
    // Reduced meshes of whole levels by position in `levels`, kept so that the coarser levels
    // cut from them (cutFromFinerLevel) need not make them again; a null entry stands for a
    // level with no geometry. Belongs to one build (or one job step) and its frame.
    using LevelMeshes = std::map<std::size_t, std::shared_ptr<MeshModel>>;

    // What the caller asks of the build; the state file carries all but `classes`.
    struct Settings {
        // The dense cloud's surface or the frame's model (stored and named by its code in
        // kTiledSourceCodes); check() refuses any other source.
        DataSource sourceData = DataSource::DenseCloud;
        // 0: one layer of cells as tall as the extent per level; otherwise cubic cells.
        std::int32_t lodType = 1;
        // Image format of the tile textures (ImageFormat; JPEG).
        std::int32_t textureFormat = 1;
        // Finest texture pixel in tile units; 0 estimates it from the data.
        double pixelSize = 0;
        // Texture pixels each face of a block mesh covers: sets the faces kept by decimation.
        double faceSize = 250;
        // Texture edge of a tile in pixels.
        std::int32_t tileSize = 256;
        // Carried by the state file for the job; every level is built either way.
        bool buildLod = true;
        // Dense point classes taken; empty: all.
        std::set<std::int32_t> classes;

        // Refuses what no grid can be laid for, as initializeGrid would later, and a source the
        // builder cannot read. Fails: std::runtime_error "Grid size overflow" for a `tileSize`
        // not above 0 or a `pixelSize` below 0 or undefined; "Null data source" for a source
        // other than the dense cloud or the model.
        void check() const;
    };

    Settings settings;

    // --- Working state ---
    std::vector<Level> levels;  // coarsest first
    std::vector<std::string> blockPaths;
    Matrix4x4 matrix;  // chunk internal -> tile coordinates; all zero in a new builder
    Box3 extent;       // empty in a new builder

    TiledModelBuilder();

    // The tile frame, extent and level grid of `frame`'s dense cloud (`settings.sourceData`) or
    // model: for a georeferenced chunk the local east-north-up frame at the chunk's origin, shifted
    // to the data's minimum corner, with a 10 % margin on each side. Fails: null_frame, null_chunk,
    // null_dense_cloud, null_model, "Zero resolution", "Zero dense cloud resolution", "Empty
    // extent", "Grid size overflow".
    void initializeFromDenseCloud(const std::shared_ptr<Frame>& frame,
                                  const ProgressCallback& progress);
    // The cameras of the frame, enabled and with a transform, that see the extent.
    KeySet selectCameras(const std::shared_ptr<Frame>& frame) const;
    // The oriented box in chunk internal coordinates of a box in tile coordinates.
    static Region blockBox(const Box3& box, const CoordinateTransform& transform);

    // Fills `levels` for the extent: finest level at `resolution`, each coarser one doubling
    // it, down to a single cell. With `settings.lodType` 0 each level is one cell high and its
    // cells span the whole extent height. Fails: "Grid size overflow" for a `settings.tileSize`
    // or resolution not above 0, a cell count past 64 bits or an extent past 2^64 cells.
    void initializeGrid(const Box3& extent, int denseLevels, double resolution,
                        double denseResolution);
    // Cells per side of a batch: the smallest power of two p with 2 settings.tileSize p > 4096.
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

    // --- The build (tiled_model_build.cpp) ---
    // Builds the whole tiled model of `frame` beside the archive at `archivePath`: the image
    // block, the tile file "tiled_model.tls" (written under a temporary name and renamed into
    // place only when complete) and the archive, and returns the component, which the caller
    // installs (the frame is not changed here). Fails: Settings::check's errors first; the
    // steps' errors; "Can't create file: ", "Can't save header: " and the path, "Empty tiled
    // model", "Can't save index", "Can't save tiles: " and the path, "Can't save tiled model: "
    // and the path. A failed build leaves any tile file already at the path untouched.
    [[nodiscard]] std::shared_ptr<TiledModel> build(const std::shared_ptr<Frame>& frame,
                                                    const std::string& archivePath,
                                                    const ProgressCallback& progress);
    // Meshes, textures and writes one level batch by batch; fills the level's cells and widens
    // `bounds` by every block with geometry. `kept` carries the reduced level meshes from one
    // level to the next (buildModelBlock).
    void processLevel(Level& level, const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress, TiledModelWriter& writer, Box3& bounds,
                      LevelMeshes* kept = nullptr);
    // Textures and writes the blocks of one batch (`blocks` is the level's table).
    void processBlockRange(Level& level, const std::shared_ptr<Frame>& frame,
                           std::vector<ModelBlock>& blocks, const BlockRange& range,
                           TiledModelWriter& writer, const ProgressCallback& progress,
                           const TiledModelBlockGrid& grid);
    // The cells of `range` that the batch writes, in the order it writes them: Morton order
    // inside the aligned cube of cells that holds the range.
    static std::vector<std::array<std::uint64_t, 3>> tileOrder(
        const std::vector<std::array<std::uint64_t, 3>>& cells, const BlockRange& range);

    // --- Block meshes (tiled_block_mesh.cpp) ---
    // The mesh of every cell of a batch: the dense cloud's surface (`settings.sourceData`) or the
    // frame's model cut to the batch, decimated to the level's face budget, cut per cell and
    // given an atlas per cell. A level of `levels` built whole that cutFromFinerLevel names is
    // cut from the next finer level's reduced mesh instead of the model (made first, through
    // `kept` when given: the build passes one map for all its levels, so each reduced mesh is
    // made once; without one it is made for this call). The level's own reduced mesh is taken
    // out of `kept` once used. `blocks` holds one record per cell at
    // (x - x0) + nx ((y - y0) + ny (z - z0)); it is left as passed when the batch misses the
    // chunk's region. Fails: null_chunk, null_model, the mesh builder's and decimation's errors,
    // the first error of any cell.
    void buildModelBlock(const Level& level, const std::shared_ptr<Frame>& frame,
                         std::vector<ModelBlock>& blocks, const BlockRange& range,
                         const ProgressCallback& progress, LevelMeshes* kept = nullptr) const;
    // Whether level `position` of `levels` is cut from the reduced mesh of the next finer level
    // rather than from the frame's model: with the model source, when both levels are a single
    // batch each (levelTileCount cells or fewer along every axis). The coarse levels then cost
    // a decimation of the level below instead of the whole model each, and every level's
    // source holds at most four times its own face budget. A finer level without geometry
    // (its box missing the chunk's region) leaves the coarser one cut from the model.
    bool cutFromFinerLevel(std::size_t position) const;
    // The batch's source (the cut model, `source` when given, or the dense cloud's surface)
    // decimated to the level's face budget, with the source's metadata; null when the batch
    // misses the chunk's region or holds no face. Fails as buildModelBlock.
    std::shared_ptr<MeshModel> reducedBatchMesh(const Level& level,
                                                const std::shared_ptr<Frame>& frame,
                                                const BlockRange& range,
                                                const ProgressCallback& progress,
                                                const std::shared_ptr<MeshModel>& source) const;
    // Cuts the batch mesh into cell meshes with atlases (see buildModelBlock).
    void parameterizeTiles(const Level& level, const MeshModel& mesh, const BlockRange& range,
                           const vector3<double>& origin, const CoordinateTransform& transform,
                           std::vector<ModelBlock>& blocks, const ProgressCallback& progress) const;
    // The atlas of one cell mesh on one page; a mesh above kTiledAtlasFaceLimit faces is mapped
    // through a decimated copy whose coordinates are carried back. Fails: false when no atlas
    // could be built (the mesh unchanged).
    static bool parameterizeTile(const std::shared_ptr<MeshModel>& mesh, double chartScale,
                                 const ProgressCallback& progress);

    // --- Texturing and encoding (tiled_block_texture.cpp) ---
    // Renders the pages of the batch meshes in one pass from `cameras` through `source` (photos
    // of pyramid level `levelIndex`); `neighbours` take part as geometry only. Each batch mesh
    // with pages gets one texture per page in `settings.textureFormat`.
    // Fails: the renderer's errors, the first error of any mesh's pages.
    void textureBlock(const std::vector<std::shared_ptr<MeshModel>>& meshes,
                      const std::vector<std::shared_ptr<MeshModel>>& neighbours,
                      const std::vector<std::shared_ptr<Camera>>& cameras,
                      const std::shared_ptr<ImageSource>& source, int levelIndex,
                      const ProgressCallback& progress) const;
    // Appends `mesh` to `combined`: vertices, texture coordinates, faces shifted past the
    // vertices before, texture faces past the coordinates and pages before; the mesh's pages'
    // combined numbers go to `pages` and `pageCounter` grows by their count.
    static void appendMesh(MeshModel& combined, const MeshModel& mesh,
                           std::vector<std::int32_t>& pages, std::int32_t& pageCounter);
    // Encodes the block's mesh as one tile record (vertices in tile coordinates), then drops the
    // mesh's textures whatever the outcome. Fails: false when the mesh cannot be encoded.
    bool writeTile(ModelBlock& block, const CoordinateTransform& transform, std::string& out) const;
    // Encodes the listed cells of a level's table in parallel, one string per cell (empty for a
    // cell without mesh); the first failure ("Can't compress tile" or another) goes into
    // `holder`.
    void encodeTiles(std::vector<ModelBlock>& blocks, std::uint64_t nx, std::uint64_t ny,
                     const std::vector<std::array<std::uint64_t, 3>>& cells,
                     std::vector<std::string>& out, ExceptionHolder& holder) const;

    const std::vector<std::string>& blocks() const { return blockPaths; }
    void addBlockPath(const std::string& path) { blockPaths.push_back(path); }

    // The state file of the distributed job: settings, levels (without cells), block paths
    // relative to the file's folder, matrix and extent (the source as its code, read back as the
    // model for any code but 0); through a temporary file renamed into
    // place. Fails: false when a write fails or a level has more than 2^32 - 1 cells along an
    // axis or there are more levels or paths than 32-bit counts hold.
    [[nodiscard]] bool writeState(const std::string& path) const;
    // Reads a state file. Fails: false, with `reason` and the builder unchanged, when it is cut
    // short, states more levels or paths than its bytes hold, or names a block archive outside
    // its folder (block archives are work files the build deletes).
    [[nodiscard]] bool readState(const std::string& path, std::string* reason = nullptr);
};

// Cell meshes above this many faces are mapped through a decimated copy.
inline constexpr std::uint64_t kTiledAtlasFaceLimit = 50000;

// Bytes of the state file's fixed parts: settings and level count, path count, matrix and extent.
inline constexpr std::uint64_t kTiledStateFixedBytes = 220;
inline constexpr std::uint64_t kTiledStateLevelBytes = 60;

}  // namespace orb
