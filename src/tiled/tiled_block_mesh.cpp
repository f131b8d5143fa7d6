// The mesh of a batch of cells: made once for the batch (surface from the dense cloud, or the
// frame's model cut to the batch), decimated to the level's face budget, cut into cells and
// given an atlas per cell.

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/mesh_builder.h"
#include "mesh/generation/mesh_decimation.h"
#include "mesh/kernels/mesh_metrics.h"
#include "texture/tex_coords_transfer.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

namespace {

// A zero-sized chunk region is one that was never set: it bounds nothing.
bool regionIsSet(const Region& region) {
    // One non-zero side is enough, so a flat region such as {5, 5, 0} still counts as set and
    // still bounds the mesh.
    return region.size.x != 0 || region.size.y != 0 || region.size.z != 0;
}

// Truncation toward zero of a cell coordinate, held inside the 64-bit range (a coordinate far
// outside the grid only has to land outside the batch).
std::int64_t truncatedCell(double v) {
    // The limit lies a little under 2^63 (about 9.22e18). Converting a double outside the range of
    // the integer type is undefined, so larger values have to be caught before the cast.
    constexpr double kLimit = 9.0e18;
    // Written as a negated comparison so that a NaN, for which each comparison is false, also
    // takes this branch instead of reaching the cast.
    if (!(v > -kLimit)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (!(v < kLimit)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // The cast rounds toward zero, not down: 1.9 gives 1, and -0.005 gives 0, so a point less than
    // one cell below the origin still counts for cell 0.
    return static_cast<std::int64_t>(v);
}

// The face budget of a level as an unsigned count: every face covers about `faceSize` texture
// pixels. Values past 64 bits (or not numbers) keep every face rather than wrapping.
std::uint64_t faceBudget(double area, double scale, double resolution, double faceSize) {
    // scale / resolution is the number of texture pixels along one mesh unit, so its square turns
    // the area into pixels. With area 1, scale 1, resolution 0.1 and faceSize 25 this is 100 / 25
    // = 4 faces.
    const double target = area * (scale / resolution) * (scale / resolution) / faceSize;
    if (!(target >= 0)) {
        return 0;
    }
    // The literal is 2^64, the first double too large for the result. An infinite target, as from
    // a positive area with a zero resolution, ends here as well.
    if (!(target < 18446744073709551616.0)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(target);
}

using LevelMeshes = TiledModelBuilder::LevelMeshes;

// The batch of all a level's cells; ranges are 32-bit, so a wider level is never one batch.
TiledModelBuilder::BlockRange wholeLevel(const TiledModelBuilder::Level& level) {
    // The upper ends are exclusive. The casts keep the value because wholeLevelMesh is reached
    // just for levels that cutFromFinerLevel found to fit in one batch.
    return {0,
            0,
            0,
            static_cast<std::int32_t>(level.nx),
            static_cast<std::int32_t>(level.ny),
            static_cast<std::int32_t>(level.nz)};
}

// The limit is inclusive on each axis: with a side of 16, a level of 16 x 16 x 1 is one batch and
// one of 16 x 17 x 1 is not.
bool isOneBatch(const TiledModelBuilder::Level& level, std::uint64_t side) {
    return level.nx <= side && level.ny <= side && level.nz <= side;
}

// The 32-bit ends are widened before the comparison, so a level with more cells than an end can
// hold does not match by accident.
bool coversLevel(const TiledModelBuilder::BlockRange& r, const TiledModelBuilder::Level& level) {
    return r.x0 == 0 && r.y0 == 0 && r.z0 == 0 && static_cast<std::uint64_t>(r.x1) == level.nx &&
           static_cast<std::uint64_t>(r.y1) == level.ny &&
           static_cast<std::uint64_t>(r.z1) == level.nz;
}

// The reduced mesh of the whole level at `position`, from `kept` or made (its finer source
// first, in the first 70 % of the progress) and kept there.
std::shared_ptr<MeshModel> wholeLevelMesh(const TiledModelBuilder& builder, std::size_t position,
                                          const std::shared_ptr<Frame>& frame,
                                          const ProgressCallback& progress, LevelMeshes& kept) {
    // The test is for the entry, not for a mesh: a null entry means that the level was made before
    // and turned out empty, and it is returned without trying again.
    if (const auto it = kept.find(position); it != kept.end()) {
        return it->second;
    }
    std::shared_ptr<MeshModel> source;
    // The recursion walks toward the finer levels until one is not cut from a finer one. That
    // level gets a null source and is cut from the frame's model, and each coarser level is then
    // made from the result on the way back.
    if (builder.cutFromFinerLevel(position)) {
        source =
            wholeLevelMesh(builder, position + 1, frame, ProgressAdaptor(progress, 0, 70), kept);
    }
    const auto& level = builder.levels[position];
    // Passing the whole progress fits with the finer level's share: with a model source
    // reducedBatchMesh reports nothing before its decimation at 70 %. If the finer level came out
    // empty, source is null and this level falls back to the frame's model.
    auto reduced = builder.reducedBatchMesh(level, frame, wholeLevel(level), progress, source);
    kept[position] = reduced;
    return reduced;
}

}  // namespace

// The bound on position comes before the indexing, so the last position and those past the end
// give false without touching levels. Levels run from coarse to fine, which makes position + 1 the
// finer neighbour. With the dense cloud as source each level is reconstructed at its own
// denseResolution, so nothing is chained.
bool TiledModelBuilder::cutFromFinerLevel(std::size_t position) const {
    const std::uint64_t side = levelTileCount();
    return settings.sourceData != DataSource::DenseCloud && position + 1 < levels.size() &&
           isOneBatch(levels[position], side) && isOneBatch(levels[position + 1], side);
}

// Makes the reduced mesh of the batch, then has parameterizeTiles cut it into cells. If the batch
// has no geometry, blocks is left as the caller passed it; otherwise it is replaced by one record
// per cell of the range. To gain from kept, build the coarse level before the finer one with the
// same map: the coarse call leaves the finer mesh there and the finer call takes it out. In the
// other order the finer mesh is made twice.
void TiledModelBuilder::buildModelBlock(const Level& level, const std::shared_ptr<Frame>& frame,
                                        std::vector<ModelBlock>& blocks, const BlockRange& range,
                                        const ProgressCallback& progress, LevelMeshes* kept) const {
    // Only a level of this builder, built whole, takes part in the chain of level meshes.
    std::size_t position = levels.size();
    // The level is recognised by its address, not its contents. A copy of a level, or one built by
    // hand, leaves position at levels.size() and takes the plain route.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (&levels[i] == &level) {
            position = i;
        }
    }
    // The second alternative covers a level that is not cut from a finer one but serves as source
    // for the next coarser one: its mesh may already wait in the map. The check on position > 0
    // keeps position - 1 from wrapping.
    const bool chained =
        position < levels.size() && coversLevel(range, level) &&
        (cutFromFinerLevel(position) || (position > 0 && cutFromFinerLevel(position - 1)));
    std::shared_ptr<MeshModel> reduced;
    if (chained) {
        // Without a map from the caller, the finer meshes made along the way live just until the
        // end of this call.
        LevelMeshes own;
        LevelMeshes& meshes = kept != nullptr ? *kept : own;
        reduced = wholeLevelMesh(*this, position, frame, progress, meshes);
        // Drops this level's entry while the finer ones stay for later calls. The mesh itself
        // lives on through reduced.
        meshes.erase(position);
    } else {
        reduced = reducedBatchMesh(level, frame, range, progress, nullptr);
    }
    // Returning before parameterizeTiles matters, since that method would reset the caller's
    // records.
    if (!reduced) {
        return;
    }
    progress.setStatus("Parameterizing tiles...");
    const vector3<double> origin{extent[0], extent[1], extent[2]};
    parameterizeTiles(level, *reduced, range, origin, CoordinateTransform(matrix), blocks,
                      ProgressAdaptor(progress, 95, 100));
}

// Returns null when the grown batch box misses the chunk's region or the cut or reconstruction
// yields no faces. A missing frame, chunk or model throws instead. Making the mesh has the
// progress up to 70 %, decimation the part from 70 to 95, and the caller uses the rest for the
// tiles.
std::shared_ptr<MeshModel> TiledModelBuilder::reducedBatchMesh(
    const Level& level, const std::shared_ptr<Frame>& frame, const BlockRange& range,
    const ProgressCallback& progress, const std::shared_ptr<MeshModel>& source) const {
    if (!frame) {
        throw null_frame();
    }
    const auto chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const CoordinateTransform transform(matrix);
    const vector3<double> origin{extent[0], extent[1], extent[2]};
    const auto& c = level.cellSize;
    // This box is in tile coordinates, measured from the corner of extent. blockBox then turns it
    // into a region that can be compared with the chunk's region and used to cut the mesh.
    const Box3 batchBox{origin.x + range.x0 * c[0], origin.y + range.y0 * c[1],
                        origin.z + range.z0 * c[2], origin.x + range.x1 * c[0],
                        origin.y + range.y1 * c[1], origin.z + range.z1 * c[2]};
    Region box = blockBox(batchBox, transform);
    // Adds 3 % of the batch's size on each side. The tiles are later cut to their cell grown by 1
    // % a side, so the outer cells need geometry from beyond the batch's own border.
    box.size *= 1.06;
    const Region chunkRegion = chunk->frameBase()->region();
    // Tested before any mesh is made, so a batch outside the region costs no reconstruction and
    // needs no model.
    if (regionIsSet(chunkRegion) && !box.intersects(chunkRegion)) {
        return nullptr;
    }
    std::shared_ptr<MeshModel> batch;
    if (settings.sourceData != DataSource::DenseCloud) {
        // A finer level's reduced mesh takes precedence over the frame's model, which is then not
        // looked up at all.
        const auto model = source ? source : frame->model();
        if (!model) {
            throw null_model();
        }
        // cropped yields a new mesh, so the frame's model and the kept finer mesh keep their
        // faces.
        batch = model->cropped(box, box.size.norm() * 1e-6);
    } else {
        progress.setStatus("Generating mesh...");
        const ProgressAdaptor generating(progress, 0, 70);
        MeshBuilder builder;
        builder.regionRotation = box.rot;
        builder.regionCenter = box.center;
        builder.regionSize = box.size;
        builder.cellSize = level.denseResolution;
        builder.denseLevel = level.denseLevel;
        builder.buildFromDenseCloud(frame, settings.classes, ProgressAdaptor(generating, 0, 10));
        batch = std::make_shared<MeshModel>();
        builder.extractSurface(batch, ProgressAdaptor(generating, 10, 100));
        // The reconstruction covered the grown batch box, which may stick out of the chunk's
        // region, so the surface is trimmed to that region here.
        if (regionIsSet(chunkRegion)) {
            batch->cropToRegion(chunkRegion, 0.1 * level.denseResolution);
        }
        batch->meta()->setValue("model/resolution", doubleToString(level.denseResolution));
        batch->mesh()->hasVertexColors = false;
    }
    // Stops an empty batch before its area is measured and a decimation is started on nothing.
    if (!batch || batch->faceCount() == 0) {
        return nullptr;
    }
    MeshMetrics metrics;
    measureAreaVolume(metrics, batch);
    const ChunkTransform chunkTransform = chunk->frameBase()->transform();
    // The area is measured in the mesh's own units while level.resolution is compared with scaled
    // lengths. A chunk without a scale counts as 1.
    const double scale = chunkTransform.hasScale ? chunkTransform.scale() : 1.0;
    // The budget may exceed the faces there are: a square of two faces can get a target of 4.
    const std::uint64_t target =
        faceBudget(metrics.area, scale, level.resolution, settings.faceSize);

    progress.setStatus("Decimating mesh...");
    logOut() << "decimating mesh (" << static_cast<std::uint64_t>(batch->faceCount()) << " -> "
             << target << ")... " << std::flush;
    const auto start = internal::StageClock::now();
    auto reduced = std::make_shared<MeshModel>();
    decimateMeshInPieces(*batch, *reduced, ProgressAdaptor(progress, 70, 95), target);
    // The cell meshes are cut from the reduced copy and carry the batch mesh's metadata.
    *reduced->meta() = *batch->meta();
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    return reduced;
}

// Works in three steps: map the vertices to tile coordinates, note for each cell the faces that
// may reach it, then cut and parameterize the occupied cells in parallel. A cell keeps its default
// record when no face reaches it, when the cut leaves nothing or when its atlas fails, so callers
// must expect null meshes.
void TiledModelBuilder::parameterizeTiles(const Level& level, const MeshModel& model,
                                          const BlockRange& range, const vector3<double>& origin,
                                          const CoordinateTransform& transform,
                                          std::vector<ModelBlock>& blocks,
                                          const ProgressCallback& progress) const {
    const std::int64_t first[3] = {range.x0, range.y0, range.z0};
    // The ends are widened to 64 bits before the subtraction, so a difference of two 32-bit values
    // cannot overflow.
    const std::int64_t n[3] = {std::int64_t{range.x1} - range.x0, std::int64_t{range.y1} - range.y0,
                               std::int64_t{range.z1} - range.z0};
    blocks.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, n[0] * n[1] * n[2])),
                  ModelBlock{});
    if (blocks.empty()) {
        return;
    }
    const std::shared_ptr<Mesh> mesh = model.mesh();
    const double o[3] = {origin.x, origin.y, origin.z};
    const auto& cell = level.cellSize;
    // Takes indices relative to the batch, x running fastest. With n = {4, 3, 2}, cell (1, 2, 1)
    // is (1 * 3 + 2) * 4 + 1 = 21.
    const auto local = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return static_cast<std::size_t>((z * n[1] + y) * n[0] + x);
    };

    logOut() << "parameterizing tiles... " << std::flush;
    const auto start = internal::StageClock::now();
    // Each vertex is transformed once although several faces may share it. The mesh keeps its own
    // coordinates; the mapped copy serves to find cells.
    std::vector<vector3<double>> mapped(mesh->vertices.size());
    internal::parallelForEach(mapped.size(), [&](std::size_t i) {
        const auto& p = mesh->vertices[i].position;
        mapped[i] = transform.transformPoint({p.x, p.y, p.z});
    });

    // Occupancy from the faces' own boxes, face lists from the boxes grown by 2 % of a cell.
    std::vector<std::uint8_t> occupied(blocks.size(), 0);
    std::vector<std::vector<std::size_t>> faceLists(blocks.size());
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        const auto& v = mesh->faces[f].v;
        // A face with an index past the vertices enters no list and so ends up in no tile.
        if (v[0] >= mapped.size() || v[1] >= mapped.size() || v[2] >= mapped.size()) {
            continue;
        }
        std::int64_t lo[3], hi[3], growLo[3], growHi[3];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            double mn = std::numeric_limits<double>::max();
            double mx = -mn;
            for (int k = 0; k < 3; ++k) {
                const double p = mapped[v[k]][a];
                mn = std::min(mn, p);
                mx = std::max(mx, p);
            }
            // lo and hi are relative to the batch, so a face that starts before it gets a negative
            // lo and is clamped further down.
            lo[a] = truncatedCell((mn - o[a]) / cell[a]) - first[a];
            hi[a] = truncatedCell((mx - o[a]) / cell[a]) - first[a];
            inside = inside && hi[a] >= 0 && lo[a] < n[a];
            // The margin can add a neighbour. For unit cells and a face from x = 1.005 to 1.5, lo
            // is 1, but 1.005 - 0.02 truncates to 0, so cell 0 lists the face too. A face far
            // outside the batch gets growLo above growHi and its loops do not run.
            growLo[a] = std::max<std::int64_t>(
                0, truncatedCell((mn - o[a] - 0.02 * cell[a]) / cell[a]) - first[a]);
            growHi[a] = std::min<std::int64_t>(
                n[a] - 1, truncatedCell((mx - o[a] + 0.02 * cell[a]) / cell[a]) - first[a]);
        }
        // This marks the cells of the face's bounding box, so a slanted face can mark a cell it
        // does not cross. Such a cell drops out later if its cut has no faces.
        if (inside) {
            for (std::int64_t z = std::max<std::int64_t>(lo[2], 0); z <= std::min(hi[2], n[2] - 1);
                 ++z) {
                for (std::int64_t y = std::max<std::int64_t>(lo[1], 0);
                     y <= std::min(hi[1], n[1] - 1); ++y) {
                    for (std::int64_t x = std::max<std::int64_t>(lo[0], 0);
                         x <= std::min(hi[0], n[0] - 1); ++x) {
                        occupied[local(x, y, z)] = 1;
                    }
                }
            }
        }
        for (std::int64_t z = growLo[2]; z <= growHi[2]; ++z) {
            for (std::int64_t y = growLo[1]; y <= growHi[1]; ++y) {
                for (std::int64_t x = growLo[0]; x <= growHi[0]; ++x) {
                    faceLists[local(x, y, z)].push_back(f);
                }
            }
        }
    }
    std::vector<std::array<std::int64_t, 3>> listed;
    for (std::int64_t z = 0; z < n[2]; ++z) {
        for (std::int64_t y = 0; y < n[1]; ++y) {
            for (std::int64_t x = 0; x < n[0]; ++x) {
                // A cell whose list holds just faces from the margin is left out; otherwise a
                // sliver of a neighbour's surface would become a tile of its own.
                if (occupied[local(x, y, z)] != 0) {
                    listed.push_back({x, y, z});
                }
            }
        }
    }

    ExceptionHolder holder;
    std::mutex finishedMutex;
    std::size_t finished = 0;
    // Exceptions are collected in holder inside the loop body and rethrown once the loop is over.
    internal::parallelFor(listed.size(), 1, internal::loopThreads(), [&](std::size_t k) {
        runCapturing(holder, [&] {
            const auto [x, y, z] = listed[k];
            const std::int64_t at[3] = {first[0] + x, first[1] + y, first[2] + z};
            Box3 cellBox{};
            // Both sides are computed from the cell's index, not by adding up sizes, so the upper
            // side of one cell and the lower side of the next come from the same expression and
            // agree exactly.
            for (int a = 0; a < 3; ++a) {
                cellBox[a] = o[a] + static_cast<double>(at[a]) * cell[a];
                cellBox[a + 3] = o[a] + static_cast<double>(at[a] + 1) * cell[a];
            }
            Region region = blockBox(cellBox, transform);
            // The length and sides are read before the region grows, so the tolerance and the
            // chart scale follow the true cell size.
            const double length = region.size.norm();
            const double sx = region.size.x;
            const double sy = region.size.y;
            region.size *= 1.02;
            // The list reaches 2 % of a cell beyond the border and the cut below 1 %, so the
            // overlap between neighbouring tiles is filled.
            const auto cellMesh = model.subset(faceLists[local(x, y, z)]);
            if (!cellMesh) {
                return;
            }
            // A work copy that no one watches: its edits on the pool's threads call no listener.
            (void)cellMesh->blockNotifications(true);
            cellMesh->cropToRegion(region, length * 1e-6);
            if (cellMesh->faceCount() == 0) {
                return;
            }
            // The scale is one over the mean of the cell's x and y sides: 0.5 for a cell of 2 x 2.
            // A failed atlas is logged and costs just this tile.
            if (!parameterizeTile(cellMesh, 2 / (sx + sy), ProgressCallback())) {
                logOut() << "error processing block" << std::endl;
                return;
            }
            // Each k stands for a different cell, so the records are written without the lock.
            ModelBlock& block = blocks[local(x, y, z)];
            // The bounds are those of the clipped mesh in tile coordinates, not those of the cell.
            block.bounds = cellMesh->boundsIn(
                [&](const vector3<double>& p) { return transform.transformPoint(p); });
            block.mesh = cellMesh;
            // The lock guards the counter and keeps calls to progress from overlapping. Once an
            // exception is held, no further progress is reported.
            std::lock_guard<std::mutex> lock(finishedMutex);
            if (!holder.failed()) {
                ++finished;
                progress.setProgress(100.0 * static_cast<double>(finished) /
                                     static_cast<double>(listed.size()));
            }
        });
    });
    rethrowCaptured(holder);
    // Cells that returned early were not counted, so the loop may end below 100 %.
    progress.setProgress(100);
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
}

// Gives the mesh texture coordinates on one atlas page and returns false if the atlas cannot be
// built. A mesh above the face limit keeps its faces: the atlas is built on a decimated copy and
// its coordinates are carried back.
bool TiledModelBuilder::parameterizeTile(const std::shared_ptr<MeshModel>& mesh, double chartScale,
                                         const ProgressCallback& progress) {
    AtlasBuilder atlas;
    atlas.parameterizer = 1;
    atlas.textureWidth = 4096;
    atlas.textureHeight = 4096;
    atlas.pageCount = 1;
    atlas.maxOverlap = 0.0001;
    atlas.maxScaling = 20.0;
    atlas.minFillRatio = 0.25;
    atlas.atlasScale = chartScale;
    atlas.packingResolution = 256;
    atlas.verbose = false;
    progress.setStatus("Parameterizing texture atlas...");
    // A mesh of exactly the limit still goes the direct way.
    if (mesh->faceCount() > kTiledAtlasFaceLimit) {
        auto reduced = std::make_shared<MeshModel>();
        (void)reduced->blockNotifications(true);  // a work copy that no one watches
        decimateMesh(*mesh, *reduced, ProgressAdaptor(progress, 0, 40), kTiledAtlasFaceLimit);
        if (!atlas.build(*reduced, ProgressAdaptor(progress, 40, 70))) {
            return false;
        }
        transferTexCoords(reduced, mesh, ProgressAdaptor(progress, 70, 100));
        return true;
    }
    return atlas.build(*mesh, progress);
}

}  // namespace orb
