// The whole build of a tiled model: photos prepared once, then each level meshed, textured and
// written batch by batch, coarsest level first, then the node index and the component.

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "tiled/tiled_block_grid.h"
#include "tiled/tiled_image_blocks.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

namespace {

using Cell = std::array<std::uint64_t, 3>;

// The batches of a level: side `side` from cell 0, z outermost and x innermost, the last batch
// along an axis shorter. Ranges are 32-bit: a level wider than that is refused, never cut.
std::vector<TiledModelBuilder::BlockRange> levelBatches(const TiledModelBuilder::Level& level,
                                                        std::uint64_t side) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (level.nx > kMax || level.ny > kMax || level.nz > kMax) {
        throw std::runtime_error("Grid size overflow");
    }
    std::vector<TiledModelBuilder::BlockRange> out;
    // With nx = 10 and side = 4, x takes 0, 4 and 8, which gives the ranges 0 to 4, 4 to 8 and 8
    // to 10, upper ends excluded. The side must be above 0, or the loops would never advance. A
    // level with an empty axis gives no batches.
    for (std::uint64_t z = 0; z < level.nz; z += side) {
        for (std::uint64_t y = 0; y < level.ny; y += side) {
            for (std::uint64_t x = 0; x < level.nx; x += side) {
                TiledModelBuilder::BlockRange r;
                r.x0 = static_cast<std::int32_t>(x);
                r.y0 = static_cast<std::int32_t>(y);
                r.z0 = static_cast<std::int32_t>(z);
                // The smaller value is picked in 64 bits and narrowed afterwards: x + side may
                // pass the 32-bit limit, but the result is at most nx, which was checked above.
                r.x1 = static_cast<std::int32_t>(std::min(level.nx, x + side));
                r.y1 = static_cast<std::int32_t>(std::min(level.ny, y + side));
                r.z1 = static_cast<std::int32_t>(std::min(level.nz, z + side));
                out.push_back(r);
            }
        }
    }
    return out;
}

TiledModelBlockGrid::Range gridRange(const TiledModelBuilder::BlockRange& r) {
    return {r.x0, r.y0, r.z0, r.x1, r.y1, r.z1};
}

// Gives the number of cells that sizes the per-level arrays and weighs the progress; a product too
// large for 64 bits throws instead of wrapping.
std::uint64_t cellCount(const TiledModelBuilder::Level& level) {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    // An empty axis has to be caught first, since the overflow test below divides by nx and ny.
    if (level.nx == 0 || level.ny == 0 || level.nz == 0) {
        return 0;
    }
    // Dividing the maximum avoids forming the product that might wrap. With nx = ny = 2^32 the
    // first division gives 2^32 - 1 and the second 0, so even nz = 1 is refused.
    if (kAll / level.nx / level.ny < level.nz) {
        throw std::runtime_error("Grid size overflow");
    }
    return level.nx * level.ny * level.nz;
}

// Removes the build's image block however the build ends, file and entry: it is a work file,
// and a builder used again must not look for it.
struct BlockFileRemoval {
    // A reference to the builder's own list, not a copy, so the builder must outlive this object.
    std::vector<std::string>& paths;
    std::string path;
    ~BlockFileRemoval() {
        (void)removeFile(path);  // a leftover work file harms nothing
        // Erases by value, so every entry equal to this path goes and the others keep their order.
        paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    }
};

}  // namespace

// Orders the cells of one batch along a Z-order curve, so that cells close in space tend to lie
// close in the tile file. No cell is dropped or merged; each must lie inside the range, as the
// keys are unsigned offsets from a corner at or below its lower end.
std::vector<Cell> TiledModelBuilder::tileOrder(const std::vector<Cell>& cells,
                                               const BlockRange& range) {
    const std::uint64_t lo[3] = {static_cast<std::uint64_t>(range.x0),
                                 static_cast<std::uint64_t>(range.y0),
                                 static_cast<std::uint64_t>(range.z0)};
    const std::uint64_t hi[3] = {static_cast<std::uint64_t>(range.x1),
                                 static_cast<std::uint64_t>(range.y1),
                                 static_cast<std::uint64_t>(range.z1)};
    // The smallest aligned cube of 2^e cells that holds the range; keys of 3e bits stay within
    // 64 for every batch a level makes (e at most 12), and wider ranges keep plain order.
    int e = 0;
    // The cube must start at a multiple of its own side, so position matters as well as width.
    // Along one axis, 4 to 8 is covered at e = 2, but 3 to 5 needs e = 3, because it straddles the
    // boundary at 4.
    while (e < 32 && !(((lo[0] >> e) + 1) << e >= hi[0] && ((lo[1] >> e) + 1) << e >= hi[1] &&
                       ((lo[2] >> e) + 1) << e >= hi[2])) {
        ++e;
    }
    // Three axes of 21 bits take 63 bits, the most whole triples that a 64-bit key can hold.
    const int bits = std::min(e, 21);
    const auto key = [&](const Cell& c) {
        std::uint64_t k = 0;
        for (int i = 0; i < bits; ++i) {
            for (int a = 0; a < 3; ++a) {
                // The offset counts from the corner of the aligned cube, not from the range's
                // lower end: for the range 3 to 5 with e = 3 the corner is 0, so cell 4 has offset
                // 4.
                const std::uint64_t d = c[a] - ((lo[a] >> e) << e);
                // Bit i of axis a lands at bit 3i + a, x lowest. Offsets (1,0,0), (0,1,0) and
                // (0,0,1) give keys 1, 2 and 4, and (2,0,0) gives 8, so a whole 2x2x2 group comes
                // before the next one starts.
                k |= ((d >> i) & 1u) << (3 * i + a);
            }
        }
        return k;
    };
    std::vector<std::pair<std::uint64_t, Cell>> keyed;
    keyed.reserve(cells.size());
    for (const Cell& c : cells) {
        keyed.emplace_back(key(c), c);
    }
    // Pairs compare by key and then by cell, so the result does not depend on the order in which
    // the cells came in.
    std::sort(keyed.begin(), keyed.end());
    std::vector<Cell> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) {
        out.push_back(k.second);
    }
    return out;
}

// Failures leave as exceptions. Image preparation takes the first 5 percent of the progress and
// the levels take the rest; the component's archive is saved last, once the tile file it names is
// closed.
std::shared_ptr<TiledModel> TiledModelBuilder::build(const std::shared_ptr<Frame>& frame,
                                                     const std::string& archivePath,
                                                     const ProgressCallback& progress) {
    settings.check();
    const auto start = internal::StageClock::now();
    initializeFromDenseCloud(frame, progress);
    const auto chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::string folder = directoryName(archivePath);
    const KeySet cameras = selectCameras(frame);
    logOut() << "selected " << cameras.size() << " cameras" << std::endl;
    // With no folder the bare name is used; joining an empty folder with a slash would name a file
    // in the root directory.
    const std::string images = folder.empty() ? "images.zip" : folder + "/images.zip";
    blockPaths.push_back(images);
    // Set up before the images are prepared, so a throw in that step also removes the file, and
    // kept alive until every level has been textured.
    const BlockFileRemoval removal{blockPaths, images};
    prepareTiledImages(frame, cameras, static_cast<int>(levels.size()), images,
                       ProgressAdaptor(progress, 0, 5, true));

    // The tile file is written under a temporary name and renamed into place only once its
    // index is written: a failed build leaves the old file, never a half-written one.
    const std::string tilePath = utf8::absolutePath("tiled_model.tls", archivePath, 0);
    TiledModelWriter writer;
    if (!writer.open(tilePath, OutputUse::ProjectData)) {
        throw std::runtime_error("Can't create file: " + tilePath);
    }
    // Each level gets progress in proportion to its cells: levels of 8 and 24 cells take 0 to 25
    // and 25 to 100 percent of the level range. The sum is a double, so adding the counts cannot
    // wrap.
    double total = 0;
    for (const Level& level : levels) {
        total += static_cast<double>(cellCount(level));
    }
    Box3 bounds = emptyBox();
    const ProgressAdaptor levelRange(progress, 5, 100, true);
    double done = 0;
    // Coarse levels are cut from the reduced mesh of the level below; each is made once.
    LevelMeshes kept;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        logOut() << "level " << i << std::endl;
        const double cells = static_cast<double>(cellCount(levels[i]));
        processLevel(levels[i], frame,
                     ProgressAdaptor(levelRange, 100 * done / total, 100 * (done + cells) / total),
                     writer, bounds, &kept);
        done += cells;
    }
    // The box grows from blocks that have a mesh and a non-empty box, so if it is still empty
    // here, no level produced any geometry.
    if (isEmptyBox(bounds)) {
        throw std::runtime_error("Empty tiled model");
    }
    TiledModelIndex index;
    // This waits for all levels: by now the bounds are complete and each level's cells hold the
    // offsets and sizes of the tiles written.
    buildNodes(frame, bounds, index);
    saveIndex(index, writer);
    // Closing comes before the component is made, so a tile file that could not be finished never
    // gets an archive pointing to it.
    if (!writer.close()) {
        throw std::runtime_error("Can't save tiles: " + tilePath);
    }
    const ChunkTransform t = chunk->frameBase()->transform();
    auto model = createTiledModel(t.hasScale ? t.scale() : 1.0, index);
    // The duration must be set before the archive is saved in order to be stored, so it leaves out
    // the time of that last save.
    model->meta->setValue(kTiledMetaDuration, doubleToString(internal::secondsSince(start)));
    // The path added is absolute, as TiledModel expects; its save turns it into one relative to
    // the archive.
    model->addTile(tilePath);
    saveTiledModel(*model, archivePath);
    return model;
}

// Goes over the same batches twice. All meshes of the level are made first, because texturing a
// batch may draw on blocks of other batches and needs the grid to hold the boxes of the whole
// level.
void TiledModelBuilder::processLevel(Level& level, const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress, TiledModelWriter& writer,
                                     Box3& bounds, LevelMeshes* kept) {
    const std::uint64_t n = cellCount(level);
    // Clears what an earlier run left. Cells without a mesh keep this default location, since no
    // tile is written for them.
    level.cells.assign(static_cast<std::size_t>(n), TileLocation{});
    std::vector<ModelBlock> blocks(static_cast<std::size_t>(n));
    const auto batches = levelBatches(level, levelTileCount());
    const double E = static_cast<double>(batches.size());

    const ProgressAdaptor meshing(progress, 0, 50);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const BlockRange& r = batches[k];
        const std::size_t bx = static_cast<std::size_t>(r.x1 - r.x0);
        const std::size_t by = static_cast<std::size_t>(r.y1 - r.y0);
        const std::size_t bz = static_cast<std::size_t>(r.z1 - r.z0);
        std::vector<ModelBlock> batch(bx * by * bz);
        buildModelBlock(level, frame, batch, r,
                        ProgressAdaptor(meshing, 100 * k / E, 100 * (k + 1) / E), kept);
        for (std::size_t z = 0; z < bz; ++z) {
            for (std::size_t y = 0; y < by; ++y) {
                for (std::size_t x = 0; x < bx; ++x) {
                    // Turns a position within the batch into the level's index. With nx = 10 and a
                    // batch 4 wide starting at (4,2,0), local (1,1,0) is level cell (5,3,0), index
                    // 35, taken from batch entry 5.
                    const std::uint64_t cell =
                        (r.x0 + x) + level.nx * ((r.y0 + y) + level.ny * (r.z0 + z));
                    blocks[static_cast<std::size_t>(cell)] =
                        std::move(batch[x + bx * (y + by * z)]);
                }
            }
        }
    }

    logOut() << "initializing selector... " << std::flush;
    auto start = internal::StageClock::now();
    TiledModelBlockGrid grid;
    grid.init(level.nx, level.ny, level.nz);
    for (std::uint64_t z = 0; z < level.nz; ++z) {
        for (std::uint64_t y = 0; y < level.ny; ++y) {
            for (std::uint64_t x = 0; x < level.nx; ++x) {
                const ModelBlock& b =
                    blocks[static_cast<std::size_t>(x + level.nx * (y + level.ny * z))];
                // The bounds of a block without a mesh are not used; an empty box stands in for
                // them.
                grid.setBlockBox(x, y, z, b.mesh ? b.bounds : emptyBox());
            }
        }
    }
    // Runs after every box is set and before the first query, as the batches below share this grid
    // read-only.
    grid.update(CoordinateTransform(matrix));
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;

    const ProgressAdaptor texturing(progress, 50, 100);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        processBlockRange(level, frame, blocks, batches[k], writer,
                          ProgressAdaptor(texturing, 100 * k / E, 100 * (k + 1) / E), grid);
    }
    // Adds to the caller's box rather than replacing it, so after the last level it spans the
    // meshes of all levels.
    for (const ModelBlock& b : blocks) {
        if (b.mesh && !isEmptyBox(b.bounds)) {
            addBoxToBox(bounds, b.bounds);
        }
    }
}

// Narrows the work in two steps: the grid gives the cameras for this batch, then the blocks for
// those cameras. Blocks inside the batch are textured and written; those outside are handed to the
// texturing as well but are left for their own batch to write.
void TiledModelBuilder::processBlockRange(Level& level, const std::shared_ptr<Frame>& frame,
                                          std::vector<ModelBlock>& blocks, const BlockRange& range,
                                          TiledModelWriter& writer,
                                          const ProgressCallback& progress,
                                          const TiledModelBlockGrid& grid) {
    const auto source = createTiledImageSource(*this, level.index);
    if (!source) {
        throw std::runtime_error("Null image source");
    }
    auto start = internal::StageClock::now();
    const KeySet seen = grid.camerasForBlocks(frame, source->cameraKeys(), gridRange(range));
    logOut() << "selected " << seen.size() << " cameras in " << internal::secondsSince(start)
             << " sec" << std::endl;
    const auto cameras = frame->camerasByKeys(seen);

    start = internal::StageClock::now();
    const auto selected = grid.blocksForCameras(cameras, gridRange(range));
    std::vector<Cell> inner, outer;
    for (const Cell& c : selected) {
        // Upper ends are excluded, as in levelBatches: for x from 4 to 8, cell 8 counts as outer
        // here and as inner in the next batch, so no tile is written twice.
        const bool inside = c[0] >= static_cast<std::uint64_t>(range.x0) &&
                            c[0] < static_cast<std::uint64_t>(range.x1) &&
                            c[1] >= static_cast<std::uint64_t>(range.y0) &&
                            c[1] < static_cast<std::uint64_t>(range.y1) &&
                            c[2] >= static_cast<std::uint64_t>(range.z0) &&
                            c[2] < static_cast<std::uint64_t>(range.z1);
        (inside ? inner : outer).push_back(c);
    }
    // Must be sorted before the meshes and records are built, because records[k] belongs to
    // inner[k]. The outer cells are not written, so their order is left alone.
    inner = tileOrder(inner, range);
    logOut() << "selected " << selected.size() << " blocks in " << internal::secondsSince(start)
             << " sec" << std::endl;

    const auto meshOf = [&](const Cell& c) {
        const auto& b =
            blocks[static_cast<std::size_t>(c[0] + level.nx * (c[1] + level.ny * c[2]))];
        if (!b.mesh) {
            logOut() << "warning: missing model for active block" << std::endl;
        }
        // A missing mesh is logged but still returned as null, so the list keeps one entry per
        // cell.
        return b.mesh;
    };
    std::vector<std::shared_ptr<MeshModel>> innerMeshes, outerMeshes;
    for (const Cell& c : inner) {
        innerMeshes.push_back(meshOf(c));
    }
    for (const Cell& c : outer) {
        outerMeshes.push_back(meshOf(c));
    }
    textureBlock(innerMeshes, outerMeshes, cameras, source, level.index,
                 ProgressAdaptor(progress, 0, 80));
    // Drops the extra references to the meshes, which live on in the blocks passed to the encoder.
    innerMeshes.clear();
    outerMeshes.clear();

    progress.setStatus("Writing tiles...");
    start = internal::StageClock::now();
    logOut() << "writing " << inner.size() << " tiles... " << std::flush;
    ExceptionHolder holder;
    std::vector<std::string> records;
    encodeTiles(blocks, level.nx, level.ny, inner, records, holder);
    // An exception held during encoding is thrown again here, before any tile of this batch
    // reaches the file.
    rethrowCaptured(holder);
    for (std::size_t k = 0; k < inner.size(); ++k) {
        const Cell& c = inner[k];
        const std::size_t at = static_cast<std::size_t>(c[0] + level.nx * (c[1] + level.ny * c[2]));
        if (!blocks[at].mesh) {
            continue;
        }
        TileLocation& cell = level.cells[at];
        if (!writer.writeTile(records[k], cell.offset)) {
            throw std::runtime_error("Can't write tile");
        }
        // The size has to be taken before the record is emptied below.
        cell.size = records[k].size();
        // Assigning a fresh string lets go of the record's memory, where clear() may keep the
        // capacity, so memory use falls as the tiles are written.
        records[k] = std::string();
    }
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    progress.setProgress(100);
}

}  // namespace orb
