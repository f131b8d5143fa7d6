/*
 * Builds a tiled model from a frame's dense cloud as a chain of subtasks, each request handled by
 * a job object of its own. run() opens the project, finds the data and run folders and calls the
 * step the request names. The steps share no memory: "initialize" writes the builder state, camera
 * groups and block list to the run folder, and later steps add images, meshes, selectors and
 * textures under numbered names. "finalize" joins these into a tile file and an archive in the
 * data folder, "apply" puts the model into the frame, and the cleanups then delete the run's
 * files.
 */
#include "network/jobs/job_build_tiled_model.h"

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
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/network_jobs.h"
#include "tiled/tiled_block_grid.h"
#include "tiled/tiled_image_blocks.h"
#include "tiled/tiled_model.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

using Cell = std::array<std::uint64_t, 3>;
using internal::secondsSince;
using internal::StageClock;

// Rounds up without computing a + b - 1, which could overflow: 21 by 20 gives 1 + 1 = 2. b must
// not be 0; the callers raise their divisors to at least 1.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// Both conversions keep the half-open bounds: x0 belongs to the block and x1 does not.
TiledModelBuilder::BlockRange builderRange(const TiledModelBlock& b) {
    return {b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
}
TiledModelBlockGrid::Range gridRange(const TiledModelBlock& b) {
    return {b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
}

// Compares the position only. Cells are counted in their own level's grid, so the caller has to
// make sure that block and cell are of one level.
bool inside(const TiledModelBlock& b, const Cell& c) {
    return c[0] >= static_cast<std::uint64_t>(b.x0) && c[0] < static_cast<std::uint64_t>(b.x1) &&
           c[1] >= static_cast<std::uint64_t>(b.y0) && c[1] < static_cast<std::uint64_t>(b.y1) &&
           c[2] >= static_cast<std::uint64_t>(b.z0) && c[2] < static_cast<std::uint64_t>(b.z1);
}

// Index of level cell `c` in block `b`'s cell array (c inside b).
std::uint64_t localIndex(const TiledModelBlock& b, const Cell& c) {
    // x runs fastest, then y, then z. In a block with x from 4 to 8 and y from 0 to 4, cell (5, 2,
    // 0) has index 1 + 4 * 2 = 9. The cell arrays and the numbers asked of the block files use
    // this order, and a cell outside the block would give a wrong index.
    const std::uint64_t nx = static_cast<std::uint64_t>(b.x1 - b.x0);
    const std::uint64_t ny = static_cast<std::uint64_t>(b.y1 - b.y0);
    return (c[0] - b.x0) + nx * ((c[1] - b.y0) + ny * (c[2] - b.z0));
}

// The level cells of a block that hold a mesh, in Morton order.
std::vector<Cell> meshCells(const TiledModelBlock& b, const std::vector<TiledModelCell>& cells) {
    std::vector<Cell> out;
    for (std::uint64_t z = b.z0; z < static_cast<std::uint64_t>(b.z1); ++z) {
        for (std::uint64_t y = b.y0; y < static_cast<std::uint64_t>(b.y1); ++y) {
            for (std::uint64_t x = b.x0; x < static_cast<std::uint64_t>(b.x1); ++x) {
                if (cells[static_cast<std::size_t>(localIndex(b, {x, y, z}))].mesh) {
                    out.push_back({x, y, z});
                }
            }
        }
    }
    // The scan above just collects; the order comes from tileOrder, relative to the block's own
    // range. buildTextureBlock and finalize both take their meshes through here and so see them in
    // the same order.
    return TiledModelBuilder::tileOrder(out, builderRange(b));
}

}  // namespace

JobBuildTiledModel::JobBuildTiledModel(std::shared_ptr<NetworkJobParams> params,
                                       std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobBuildTiledModel::~JobBuildTiledModel() = default;

// --- Partitions ---

void JobBuildTiledModel::makeDownscaleGroups(const std::set<int>& keys,
                                             std::vector<std::set<int>>& groups,
                                             std::uint64_t size) {
    const std::uint64_t n = keys.size();
    // A size of 0 counts as 1. Without keys there are no groups, and the loop below then never
    // divides by g = 0.
    const std::uint64_t g =
        std::min<std::uint64_t>(ceilDiv(n, std::max<std::uint64_t>(size, 1)), kMaxDownscaleGroups);
    // Swapping in a fresh vector drops whatever the caller's vector held.
    std::vector<std::set<int>>(g).swap(groups);
    std::uint64_t i = 0;
    for (const int key : keys) {
        // Deals the keys out in ascending order, so group sizes differ by at most one: 45 keys in
        // 3 groups give 15 each, the first holding the 1st, 4th and 7th key and so on.
        groups[i++ % g].insert(key);
    }
}

// Doubles the block edge until the blocks of all levels together number at most kMaxTiledBlocks,
// or until the next doubling would pass kMaxBlockPixels along an edge. A single level of 100 x 100
// x 1 cells needs 25 * 25 = 625 blocks at edge 4 and 13 * 13 = 169 at edge 8. The pixel limit
// wins, so the count may stay above its own limit.
std::uint64_t JobBuildTiledModel::chooseBlockSize(
    const std::vector<TiledModelBuilder::Level>& levels, std::uint64_t start,
    std::int32_t tileSize) {
    // An edge of 0 would divide by zero in ceilDiv and stay 0 however often it is doubled.
    std::uint64_t b = std::max<std::uint64_t>(start, 1);
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max<std::int32_t>(tileSize, 1));
    while (!levels.empty()) {
        std::uint64_t n = 0;
        for (const TiledModelBuilder::Level& l : levels) {
            n += ceilDiv(l.nx, b) * ceilDiv(l.ny, b) * ceilDiv(l.nz, b);
            if (n > kMaxTiledBlocks) {
                break;  // enough to decide, and no sum can overflow
            }
        }
        // The pixel test looks at the size the next turn would use, so an edge reached by doubling
        // never exceeds the limit. levelOf relies on this when it bounds a block read from a file.
        if (n <= kMaxTiledBlocks || b * 2 * pixels > kMaxBlockPixels) {
            break;
        }
        b *= 2;
    }
    return b;
}

// Cuts each level into blocks with edge `size`, shortened at the far side of the grid: 10 cells at
// size 4 give 0-4, 4-8 and 8-10. A block's place in this list is its number from then on, in the
// subtask index and the file names, so the order must not change within a run. `size` must be at
// least 1, or the loops would not end.
std::vector<TiledModelBlock> JobBuildTiledModel::makeBlocks(
    const std::vector<TiledModelBuilder::Level>& levels, std::uint64_t size) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::vector<TiledModelBlock> out;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const TiledModelBuilder::Level& level = levels[l];
        // Block bounds are stored as signed 32-bit numbers, so larger grids are refused before the
        // casts below could cut them off.
        if (level.nx > kMax || level.ny > kMax || level.nz > kMax || l > kMax) {
            throw std::runtime_error("Grid size overflow");
        }
        for (std::uint64_t z = 0; z < level.nz; z += size) {
            for (std::uint64_t y = 0; y < level.ny; y += size) {
                for (std::uint64_t x = 0; x < level.nx; x += size) {
                    out.push_back({static_cast<std::int32_t>(l), static_cast<std::int32_t>(x),
                                   static_cast<std::int32_t>(y), static_cast<std::int32_t>(z),
                                   static_cast<std::int32_t>(std::min(x + size, level.nx)),
                                   static_cast<std::int32_t>(std::min(y + size, level.ny)),
                                   static_cast<std::int32_t>(std::min(z + size, level.nz))});
                }
            }
        }
    }
    return out;
}

// --- Paths ---

bool JobBuildTiledModel::isIntermediate(const std::string& fileName) {
    // These are the names the path functions below produce in the run folder, and a new kind of
    // run file belongs here as well. The tile file "tiled_model.tls" and "tiled_model.zip" are
    // left out on purpose: they are the finished model.
    return fileName == "tiled_model.dat" || fileName == "tiled_model.start" ||
           fileName == "downscale.grp" || fileName == "blocks.dat" ||
           isNumberedName(fileName, "images", ".zip") ||
           isNumberedName(fileName, "block", ".dat") || isNumberedName(fileName, "tex", ".dat") ||
           isNumberedName(fileName, "extents", ".dat") || isTemporaryFileName(fileName);
}

// This and the paths below hang under runFolder_, so run() has to set it before a step asks for
// one.
std::string JobBuildTiledModel::modelDataPath() const {
    return runFolder_ + "/tiled_model.dat";
}
std::string JobBuildTiledModel::stageStartPath() const {
    return runFolder_ + "/tiled_model.start";
}
std::string JobBuildTiledModel::downscalePath() const {
    return runFolder_ + "/downscale.grp";
}
std::string JobBuildTiledModel::blocksPath() const {
    return runFolder_ + "/blocks.dat";
}
// `n` is the downscale group.
std::string JobBuildTiledModel::imagesPath(std::uint64_t n) const {
    return runFolder_ + "/images" + std::to_string(n) + ".zip";
}
// `n` is the block's place in the block list, for the texture file below too; this is how finalize
// pairs a block's meshes with its textures.
std::string JobBuildTiledModel::blockPath(std::uint64_t n) const {
    return runFolder_ + "/block" + std::to_string(n) + ".dat";
}
std::string JobBuildTiledModel::texturePath(std::uint64_t n) const {
    return runFolder_ + "/tex" + std::to_string(n) + ".dat";
}
// `n` is the level here, not a block: the selector step writes one file for each level.
std::string JobBuildTiledModel::extentsPath(std::uint64_t n) const {
    return runFolder_ + "/extents" + std::to_string(n) + ".dat";
}

ParamMap JobBuildTiledModel::subtaskParams() const {
    // Both values go with every subtask reported here. A later request may reach another node,
    // which finds the run's files by them alone.
    return {{"data_folder", Variant(dataFolderName_)}, {kRunTokenKey, Variant(runToken_)}};
}

// A step starts with a fresh builder, so the levels, settings and image block paths that
// initialize worked out come from this file.
void JobBuildTiledModel::loadState(TiledModelBuilder& builder) const {
    std::string reason;
    if (!builder.readState(modelDataPath(), &reason)) {
        throw std::runtime_error("Can't load tiled model data: " + modelDataPath());
    }
}

std::vector<TiledModelBlock> JobBuildTiledModel::loadBlockList() const {
    std::vector<TiledModelBlock> blocks;
    if (!loadBlocks(blocks, blocksPath())) {
        throw std::runtime_error("Can't load block index: " + blocksPath());
    }
    return blocks;
}

// Checks a block that came from a file before its numbers are used as indexes or sizes, so steps
// call it ahead of allocating or looking up cells. The reference points into the builder's levels
// and lasts as long as those are left in place.
const TiledModelBuilder::Level& JobBuildTiledModel::levelOf(const TiledModelBuilder& builder,
                                                            const TiledModelBlock& block) const {
    if (block.level < 0 || static_cast<std::size_t>(block.level) >= builder.levels.size()) {
        throw std::runtime_error("Out of range level");
    }
    const TiledModelBuilder::Level& level = builder.levels[static_cast<std::size_t>(block.level)];
    // A block must lie in its level (its cells index the level's grid and tile table) and be
    // no larger than the block-size search can make one: its cells are allocated whole.
    const std::uint64_t edge = std::max<std::uint64_t>(
        builder.levelTileCount(),
        kMaxBlockPixels / static_cast<std::uint64_t>(std::max(builder.settings.tileSize, 1)));
    // The casts to unsigned also catch bad signs: a negative x1 turns into a huge number above nx,
    // and a block whose x1 lies below its x0 gets a huge edge. The allowed edge is the larger of
    // the search's starting size and the size its doubling can reach, as chooseBlockSize keeps a
    // start that is already above the pixel limit.
    if (static_cast<std::uint64_t>(block.x1) > level.nx ||
        static_cast<std::uint64_t>(block.y1) > level.ny ||
        static_cast<std::uint64_t>(block.z1) > level.nz ||
        static_cast<std::uint64_t>(block.x1 - block.x0) > edge ||
        static_cast<std::uint64_t>(block.y1 - block.y0) > edge ||
        static_cast<std::uint64_t>(block.z1 - block.z0) > edge) {
        throw std::runtime_error("Can't load block index: " + blocksPath());
    }
    return level;
}

// --- run ---

bool JobBuildTiledModel::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});

    // The whole task runs within this one request and reports no subtasks.
    if (!task_.networkDistribute) {
        ensureHeld(*params());
        task_.applyToFrame(frame, progress);
        // Called again after the build, which can take long, and right before the save. Its result
        // is not used, so it can stop the save only by throwing.
        ensureHeld(*params());
        return frame->save(ProgressCallback());
    }
    // The data folder is made beside the frame's archive, so a frame without a path has no place
    // for one.
    if (frame->path().empty() || !frame->chunk()) {
        return false;
    }
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    // Also fills dataFolderName_, which subtaskParams() hands to the later steps.
    dataFolder_ = jobDataFolder(request, directoryName(frame->path()), kTiledModelFolderName,
                                "tiled model", dataFolderName_);
    // The first request just makes the two folders and reports "initialize". The real work starts
    // with a request that can be run again in a known folder.
    if (subtaskName_.empty()) {
        try {
            runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
        } catch (...) {
            (void)removeDirectoryTree(dataFolder_);  // made here; the failure is what counts
            throw;
        }
        addSubtask(*params(), "initialize", subtaskParams(), 1, 100.0);
        return true;
    }
    if (subtaskName_ == "cleanup1" || subtaskName_ == "cleanup2") {
        // Run again after its node was lost, a cleanup may find its run's files gone already.
        runFolder_ = remainingRunFolder(request, dataFolder_);
        // An empty path means the run's folder is gone and the work done. Returning true lets the
        // repeated item count as finished instead of failing the batch after the model was saved.
        if (runFolder_.empty()) {
            return true;
        }
        return subtaskName_ == "cleanup1" ? cleanup1() : cleanup2();
    }
    const char* const steps[] = {
        "initialize", "downscale", "buildModelBlock", "buildModelSelector", "buildTextureBlock",
        "finalize",   "apply"};
    // Unknown names are turned away before the run folder is looked up, so they give false and not
    // an error about a folder.
    if (std::find(std::begin(steps), std::end(steps), subtaskName_) == std::end(steps)) {
        return false;
    }
    // Only this run's files are read or written, never those another run left under the name.
    runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
    if (subtaskName_ == "initialize") {
        return initialize(frame, progress);
    }
    if (subtaskName_ == "downscale") {
        return downscale(frame, progress);
    }
    if (subtaskName_ == "buildModelBlock") {
        return buildModelBlock(frame, progress);
    }
    if (subtaskName_ == "buildModelSelector") {
        return buildModelSelector();
    }
    if (subtaskName_ == "buildTextureBlock") {
        return buildTextureBlock(frame, progress);
    }
    if (subtaskName_ == "finalize") {
        return finalize(frame);
    }
    // "apply" is what remains of the list above. A name added to `steps` needs a branch of its own
    // before this line, or it would run apply.
    return apply(frame);
}

// --- Steps ---

bool JobBuildTiledModel::initialize(const std::shared_ptr<Frame>& frame,
                                    const ProgressCallback& progress) {
    logOut() << "initializing..." << std::endl;
    // Wrong parameters end the job here, before this step has written a file.
    task_.validateParams();
    // Recorded ahead of the heavy work; finalize measures the model's duration from it, perhaps on
    // another node.
    internal::writeStageStart(stageStartPath());
    // The task's source and classes are kept: the distributed model must be the local task's.
    TiledModelBuilder builder;
    builder.settings.sourceData = task_.sourceData;
    builder.settings.lodType = task_.lodType;
    builder.settings.textureFormat = task_.textureFormat;
    builder.settings.pixelSize = task_.pixelSize;
    builder.settings.faceSize = task_.faceSize;
    builder.settings.tileSize = task_.tileSize;
    builder.settings.buildLod = task_.buildLod;
    builder.settings.classes = task_.classes;
    builder.settings.check();
    builder.initializeFromDenseCloud(frame, progress);

    // The search starts at the builder's own tile count, so block edges are that count times a
    // power of two. buildModelBlock can therefore split a block into the builder's usual parts.
    const std::uint64_t b =
        chooseBlockSize(builder.levels, builder.levelTileCount(), builder.settings.tileSize);
    logOut() << "tile size: " << builder.settings.tileSize << std::endl;
    logOut() << "block size: " << b << std::endl;

    const KeySet selected = builder.selectCameras(frame);
    logOut() << "selected " << selected.size() << " cameras" << std::endl;
    std::vector<std::set<int>> groups;
    // The copy into a std::set puts the keys in ascending order, so the groups don't depend on the
    // order in which KeySet yields them.
    makeDownscaleGroups(std::set<int>(selected.begin(), selected.end()), groups,
                        kDownscaleGroupSize);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Added in group order, because downscale item g writes to the g-th path of the state.
        // This has to come before writeState, or the later steps would not know the image blocks.
        builder.addBlockPath(imagesPath(g));
    }
    if (!builder.writeState(modelDataPath())) {
        throw std::runtime_error("Can't save tiled model data: " + modelDataPath());
    }
    if (!saveDownscaleGroups(groups, downscalePath())) {
        throw std::runtime_error("Can't save downscale partition: " + downscalePath());
    }
    logOut() << "scheduled " << groups.size() << " downscale groups" << std::endl;
    // Without cameras there is nothing to downscale, and the step is left out rather than reported
    // with no items.
    if (!groups.empty()) {
        addSubtask(*params(), "downscale", subtaskParams(), groups.size(), 10.0);
    }
    const std::vector<TiledModelBlock> blocks = makeBlocks(builder.levels, b);
    if (!saveBlocks(blocks, blocksPath())) {
        throw std::runtime_error("Can't save blocks: " + blocksPath());
    }
    if (!blocks.empty()) {
        // One item a block, with the item's index as the block's number in the list just saved.
        // The texture step below counts its items in the same way.
        addSubtask(*params(), "buildModelBlock", subtaskParams(), blocks.size(), 40.0);
        logOut() << "scheduled " << blocks.size() << " model blocks" << std::endl;
    }
    // Must come between the two block steps: it reads the boxes from the finished model blocks,
    // and the texture step reads the selectors it writes.
    addSubtask(*params(), "buildModelSelector", subtaskParams(), 1, 1.0);
    if (!blocks.empty()) {
        addSubtask(*params(), "buildTextureBlock", subtaskParams(), blocks.size(), 40.0);
        logOut() << "scheduled " << blocks.size() << " texture blocks" << std::endl;
    }
    // With all steps present the durations come to 10 + 40 + 1 + 40 + 9 = 100. This step is
    // reported even when there are no blocks; it then ends the job with "Empty tiled model".
    addSubtask(*params(), "finalize", subtaskParams(), 1, 9.0);
    return true;
}

bool JobBuildTiledModel::downscale(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    TiledModelBuilder builder;
    loadState(builder);
    std::set<int> keys;
    if (!loadCameraKeys(subtaskIndex_, keys, downscalePath())) {
        throw std::runtime_error("Can't load camera keys: " + downscalePath());
    }
    // The group's keys and its output path come from two files, so the index is checked against
    // the state as well as by the key reader.
    if (subtaskIndex_ >= builder.blocks().size()) {
        throw std::runtime_error("Out of range group id");
    }
    prepareTiledImages(frame, KeySet(keys.begin(), keys.end()),
                       static_cast<int>(builder.levels.size()),
                       builder.blocks()[static_cast<std::size_t>(subtaskIndex_)], progress);
    return true;
}

bool JobBuildTiledModel::buildModelBlock(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    auto start = StageClock::now();
    TiledModelBuilder builder;
    loadState(builder);
    logOut() << "tiled model data loaded in " << secondsSince(start) << " sec" << std::endl;
    TiledModelBlock block;
    if (!loadBlock(subtaskIndex_, block, blocksPath())) {
        throw std::runtime_error("Can't load block: " + blocksPath());
    }
    // Has to precede the allocation below, since it bounds the number of cells the block may
    // claim.
    const TiledModelBuilder::Level& level = levelOf(builder, block);
    const std::uint64_t nx = static_cast<std::uint64_t>(block.x1 - block.x0);
    const std::uint64_t ny = static_cast<std::uint64_t>(block.y1 - block.y0);
    const std::uint64_t nz = static_cast<std::uint64_t>(block.z1 - block.z0);
    std::vector<TiledModelCell> cells(static_cast<std::size_t>(block.cellCount()));
    const std::uint64_t s = builder.levelTileCount();
    const double total = static_cast<double>(cells.size());
    double done = 0;
    // Builds the block in parts of at most s cells an edge. With nx = 10 and s = 4 the parts start
    // at 0, 4 and 8 and are 4, 4 and 2 cells wide.
    for (std::uint64_t z = 0; z < nz; z += s) {
        for (std::uint64_t y = 0; y < ny; y += s) {
            for (std::uint64_t x = 0; x < nx; x += s) {
                const std::uint64_t sx = std::min(s, nx - x), sy = std::min(s, ny - y),
                                    sz = std::min(s, nz - z);
                const double n = static_cast<double>(sx * sy * sz);
                // Gives the part its share of the bar by cell count: with 400 cells and parts of
                // 64, the first runs from 0 to 16 percent and the second from 16 to 32.
                const ProgressAdaptor part(progress, 100 * done / total, 100 * (done + n) / total);
                TiledModelBuilder::BlockRange r;
                // The builder wants positions in the level's grid, while x, y and z count from the
                // block's corner.
                r.x0 = block.x0 + static_cast<std::int32_t>(x);
                r.y0 = block.y0 + static_cast<std::int32_t>(y);
                r.z0 = block.z0 + static_cast<std::int32_t>(z);
                r.x1 = r.x0 + static_cast<std::int32_t>(sx);
                r.y1 = r.y0 + static_cast<std::int32_t>(sy);
                r.z1 = r.z0 + static_cast<std::int32_t>(sz);
                std::vector<TiledModelCell> sub(static_cast<std::size_t>(sx * sy * sz));
                builder.buildModelBlock(level, frame, sub, r, part);
                // Moves the part's cells into the block's array, both with x fastest but with
                // different row lengths: i + sx * (j + sy * l) in the part becomes (x + i) + nx *
                // ((y + j) + ny * (z + l)) in the block. The result is the layout localIndex
                // expects when the block is read back.
                for (std::uint64_t l = 0; l < sz; ++l) {
                    for (std::uint64_t j = 0; j < sy; ++j) {
                        for (std::uint64_t i = 0; i < sx; ++i) {
                            cells[static_cast<std::size_t>((x + i) +
                                                           nx * ((y + j) + ny * (z + l)))] =
                                std::move(sub[static_cast<std::size_t>(i + sx * (j + sy * l))]);
                        }
                    }
                }
                done += n;
            }
        }
    }
    start = StageClock::now();
    if (!saveModelBlock(cells, blockPath(subtaskIndex_))) {
        throw std::runtime_error("Can't save model block: " + blockPath(subtaskIndex_));
    }
    logOut() << "block saved in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Collects the boxes of a level's cells from all its block files into one grid and saves it. The
// texture steps can then find the cameras and neighbours of a block without opening the meshes of
// the whole level.
bool JobBuildTiledModel::buildModelSelector() {
    TiledModelBuilder builder;
    loadState(builder);
    const std::vector<TiledModelBlock> blocks = loadBlockList();
    for (std::size_t l = 0; l < builder.levels.size(); ++l) {
        auto start = StageClock::now();
        logOut() << "initializing selector... " << std::flush;
        const TiledModelBuilder::Level& level = builder.levels[l];
        TiledModelBlockGrid grid;
        grid.init(level.nx, level.ny, level.nz);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const TiledModelBlock& b = blocks[i];
            // The list holds the blocks of all levels, and `i` has to stay the number in that full
            // list because it names the block file.
            if (b.level != static_cast<std::int32_t>(l)) {
                continue;
            }
            (void)levelOf(builder, b);
            std::vector<Box3> boxes;
            // Reads the boxes and no meshes, so the step stays light even for a large level. The
            // expected cell count is passed along because the boxes are indexed by cell below.
            if (!loadModelExtents(boxes, blockPath(i), b.cellCount())) {
                throw std::runtime_error("Can't load model extents: " + blockPath(i));
            }
            for (std::uint64_t z = b.z0; z < static_cast<std::uint64_t>(b.z1); ++z) {
                for (std::uint64_t y = b.y0; y < static_cast<std::uint64_t>(b.y1); ++y) {
                    for (std::uint64_t x = b.x0; x < static_cast<std::uint64_t>(b.x1); ++x) {
                        grid.setBlockBox(x, y, z,
                                         boxes[static_cast<std::size_t>(localIndex(b, {x, y, z}))]);
                    }
                }
            }
        }
        // Comes after all blocks of the level have set their boxes and before the grid is written.
        grid.update(CoordinateTransform(builder.matrix));
        logOut() << "done in " << secondsSince(start) << " sec" << std::endl;
        start = StageClock::now();
        if (!grid.write(extentsPath(l))) {
            throw std::runtime_error("Can't save model selector: " + extentsPath(l));
        }
        logOut() << "selector saved in " << secondsSince(start) << " sec" << std::endl;
    }
    return true;
}

// Textures one block's meshes with the cameras that see it. Those cameras may also see cells of
// other blocks of the same level, so these are found through the selector and their meshes passed
// along as neighbours. Only the block's own textures are saved.
bool JobBuildTiledModel::buildTextureBlock(const std::shared_ptr<Frame>& frame,
                                           const ProgressCallback& progress) {
    auto start = StageClock::now();
    TiledModelBuilder builder;
    loadState(builder);
    logOut() << "tiled model data loaded in " << secondsSince(start) << " sec" << std::endl;
    start = StageClock::now();
    const std::vector<TiledModelBlock> blocks = loadBlockList();
    logOut() << "block index loaded in " << secondsSince(start) << " sec" << std::endl;
    if (subtaskIndex_ >= blocks.size()) {
        throw std::runtime_error("Out of range group id");
    }
    const TiledModelBlock& block = blocks[static_cast<std::size_t>(subtaskIndex_)];
    const TiledModelBuilder::Level& level = levelOf(builder, block);

    start = StageClock::now();
    TiledModelBlockGrid grid;
    const std::string selectorPath = extentsPath(static_cast<std::uint64_t>(block.level));
    // Besides being readable, the selector must have the same grid as the block's level, as cell
    // positions are passed between the two unchanged. The test for no levels stands before the
    // look at the first one.
    if (!grid.read(selectorPath) || grid.levels().empty() || grid.levels()[0].nx != level.nx ||
        grid.levels()[0].ny != level.ny || grid.levels()[0].nz != level.nz) {
        throw std::runtime_error("Can't load model selector: " + selectorPath);
    }
    logOut() << "selector loaded in " << secondsSince(start) << " sec" << std::endl;

    start = StageClock::now();
    // The state holds no camera list, so the selection is made again and then narrowed to the
    // cameras the grid finds for this block.
    const KeySet seen =
        grid.camerasForBlocks(frame, builder.selectCameras(frame), gridRange(block));
    logOut() << "selected " << seen.size() << " cameras in " << secondsSince(start) << " sec"
             << std::endl;
    const auto cameras = frame->camerasByKeys(seen);

    start = StageClock::now();
    std::vector<Cell> outside;
    for (const Cell& c : grid.blocksForCameras(cameras, gridRange(block))) {
        // The block's own cells are dropped here, since they are loaded in full from its own file
        // below.
        if (!inside(block, c)) {
            outside.push_back(c);
        }
    }
    logOut() << "selected " << outside.size() << " blocks in " << secondsSince(start) << " sec"
             << std::endl;

    start = StageClock::now();
    std::vector<TiledModelCell> cells;
    // The empty set asks for all cells of the block, as it does in finalize.
    if (!loadModelBlock(cells, blockPath(subtaskIndex_), {}, block.cellCount())) {
        throw std::runtime_error("Can't load model block: " + blockPath(subtaskIndex_));
    }
    // The neighbours' cells from the blocks of the level that hold them, each block read once
    // and only for those cells; kept in the order of the cells, as a local build takes them.
    std::map<Cell, std::shared_ptr<MeshModel>> neighbourOf;
    // With no cells outside, not one other block file is opened.
    for (std::size_t i = 0; i < blocks.size() && !outside.empty(); ++i) {
        const TiledModelBlock& other = blocks[i];
        if (other.level != block.level || i == subtaskIndex_) {
            continue;
        }
        std::set<std::uint64_t> wanted;
        for (const Cell& c : outside) {
            // Cells are asked for by their index within the other block, not by their position in
            // the level.
            if (inside(other, c)) {
                wanted.insert(localIndex(other, c));
            }
        }
        // Skipping is more than a saving: an empty set would load the whole block.
        if (wanted.empty()) {
            continue;
        }
        std::vector<TiledModelCell> loaded;
        if (!loadModelBlock(loaded, blockPath(i), wanted, other.cellCount())) {
            throw std::runtime_error("Can't load model block: " + blockPath(i));
        }
        for (const Cell& c : outside) {
            // A wanted cell may turn out to have no mesh. It gets no entry in the map, and the
            // lookup further down passes over it.
            if (inside(other, c) && loaded[static_cast<std::size_t>(localIndex(other, c))].mesh) {
                neighbourOf[c] = loaded[static_cast<std::size_t>(localIndex(other, c))].mesh;
            }
        }
    }
    std::vector<std::shared_ptr<MeshModel>> own, neighbours;
    for (const Cell& c : meshCells(block, cells)) {
        // These pointers share their meshes with `cells`. What textureBlock does to them is
        // therefore in `cells` when that is saved below.
        own.push_back(cells[static_cast<std::size_t>(localIndex(block, c))].mesh);
    }
    // Walks the cells in the order the selector gave, not in the order of the map or of the block
    // files, so the way the level was cut doesn't change the sequence.
    for (const Cell& c : outside) {
        const auto it = neighbourOf.find(c);
        if (it != neighbourOf.end()) {
            neighbours.push_back(it->second);
        }
    }
    logOut() << "loaded model blocks in " << secondsSince(start) << " sec" << std::endl;

    const auto source = createTiledImageSource(builder, level.index);
    if (!source) {
        throw std::runtime_error("Null image source");
    }
    builder.textureBlock(own, neighbours, cameras, source, level.index, progress);
    start = StageClock::now();
    // Saved under the block's number, in a file apart from its meshes. The mesh file is left
    // alone, since texture steps of other blocks may be reading it at the same time.
    if (!saveTextureBlock(cells, texturePath(subtaskIndex_))) {
        throw std::runtime_error("Can't save texture block: " + texturePath(subtaskIndex_));
    }
    logOut() << "textures saved in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Joins the blocks into one tile file, then writes the index and the model archive. It holds the
// meshes of one block at a time; what grows with the whole model is the table of tile places. The
// results go into the data folder and not the run folder, so they outlast the cleanups.
bool JobBuildTiledModel::finalize(const std::shared_ptr<Frame>& frame) {
    TiledModelBuilder builder;
    loadState(builder);
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        return false;
    }
    const std::vector<TiledModelBlock> blocks = loadBlockList();
    // The tile file is written under a temporary name and renamed into place only once its
    // index is written: a failed or killed finalize leaves no half-written file, and its rerun
    // writes the whole file again in the same order.
    const std::string tilePath = dataFolder_ + "/tiled_model.tls";
    TiledModelWriter writer;
    if (!writer.open(tilePath, OutputUse::ProjectData)) {
        throw std::runtime_error("Can't save tiles: " + tilePath);
    }
    // The blocks must cover each level's grid exactly, as initialize cut them: the tile tables
    // are allocated from the grid sizes, which the blocks' own files then bound.
    std::vector<std::uint64_t> covered(builder.levels.size(), 0);
    // Counts the cells the blocks of each level hold, to be compared with the level's grid below.
    for (const TiledModelBlock& block : blocks) {
        (void)levelOf(builder, block);
        covered[static_cast<std::size_t>(block.level)] += block.cellCount();
    }
    for (std::size_t l = 0; l < builder.levels.size(); ++l) {
        TiledModelBuilder::Level& level = builder.levels[l];
        // The divisions come first so that the product is computed only when it can't overflow. A
        // grid of 10 x 4 x 1 with 36 cells covered gives 36 / 4 = 9, less than 10, and is refused;
        // with 41 it passes the division, but 40 is not 41.
        if (level.ny != 0 && level.nz != 0 &&
            (level.nx > covered[l] / level.ny / level.nz ||
             level.nx * level.ny * level.nz != covered[l])) {
            throw std::runtime_error("Can't load block index: " + blocksPath());
        }
        // Starts with empty entries, and cells without a mesh keep theirs.
        level.cells.assign(static_cast<std::size_t>(covered[l]), {});
    }
    Box3 extent = emptyBox();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TiledModelBlock& block = blocks[i];
        (void)levelOf(builder, block);  // checks the block against its level
        TiledModelBuilder::Level& level = builder.levels[static_cast<std::size_t>(block.level)];
        std::vector<TiledModelCell> cells;
        if (!loadModelBlock(cells, blockPath(i), {}, block.cellCount())) {
            throw std::runtime_error("Can't load model block: " + blockPath(i));
        }
        // Must follow loadModelBlock, because the textures are added to the cells that call
        // filled.
        if (!loadTextureBlock(cells, texturePath(i))) {
            throw std::runtime_error("Can't load texture block: " + texturePath(i));
        }
        for (const TiledModelCell& cell : cells) {
            // Cells without a mesh or with an empty box add nothing, so the extent covers real
            // geometry alone.
            if (cell.mesh && !isEmptyBox(cell.bounds)) {
                addBoxToBox(extent, cell.bounds);
            }
        }
        const std::vector<Cell> order = meshCells(block, cells);
        const auto start = StageClock::now();
        logOut() << "writing " << order.size() << " tiles... " << std::flush;
        // Encoded on the worker pool (the first failure carried out of the loop), written here
        // in the sorted order: the file is the same whatever the number of threads.
        std::vector<TiledModelCell> listed;
        listed.reserve(order.size());
        for (const Cell& c : order) {
            listed.push_back(cells[static_cast<std::size_t>(localIndex(block, c))]);
        }
        // Presents the list to the encoder as a grid of n x 1 x 1 cells, where cell k is {k, 0,
        // 0}. That way records[k] belongs to order[k], and the encoder needs no knowledge of the
        // block's shape.
        std::vector<Cell> all(listed.size());
        for (std::size_t k = 0; k < listed.size(); ++k) {
            all[k] = {k, 0, 0};
        }
        ExceptionHolder holder;
        std::vector<std::string> records;
        builder.encodeTiles(listed, listed.size(), 1, all, records, holder);
        // Has to come before the records are used, as a failed encoding may leave some of them
        // unfilled.
        rethrowCaptured(holder);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Cell& c = order[k];
            // The table covers the whole level, so the cell's position in the level is used here
            // and not localIndex, which counts from the block's corner.
            TiledModelBuilder::TileLocation& entry =
                level.cells[static_cast<std::size_t>(c[0] + level.nx * (c[1] + level.ny * c[2]))];
            // Puts the tile's place in the file into the table entry; the size follows below. The
            // entries of all blocks are complete before the nodes are built.
            if (!writer.writeTile(records[k], entry.offset)) {
                throw std::runtime_error("Can't save tiles: " + tilePath);
            }
            entry.size = records[k].size();
        }
        logOut() << "done in " << secondsSince(start) << " sec" << std::endl;
    }
    // No cell had both a mesh and a box. Throwing before close() means that no tile file is put in
    // place.
    if (isEmptyBox(extent)) {
        throw std::runtime_error("Empty tiled model");
    }
    TiledModelIndex index;
    builder.buildNodes(frame, extent, index);
    // The index goes behind the last tile, and close() then finishes the file, so no tile can be
    // added after this.
    TiledModelBuilder::saveIndex(index, writer);
    if (!writer.close()) {
        throw std::runtime_error("Can't save tiles: " + tilePath);
    }
    const ChunkTransform t = chunk->frameBase()->transform();
    // A chunk without a scale counts as having scale 1.
    const std::shared_ptr<TiledModel> model =
        builder.createTiledModel(t.hasScale ? t.scale() : 1.0, index);
    if (!model) {
        return false;
    }
    // The tiles and their index are written: where the local build takes its time.
    if (const std::optional<double> seconds = internal::secondsSinceStageStart(stageStartPath())) {
        // When no start time can be read the entry is simply left out; a missing duration doesn't
        // fail the build.
        model->meta->setValue(kTiledMetaDuration, doubleToString(*seconds));
    }
    model->addTile(tilePath);
    // Written after the tile file is closed and added to the model, so the archive refers to a
    // file that is already whole.
    TiledModelBuilder::saveTiledModel(*model, dataFolder_ + "/tiled_model.zip");
    // The cleanups must come after "apply", and "cleanup1" before "cleanup2": the first needs the
    // state and the block list to know what to delete, and the second removes them.
    addSubtask(*params(), "apply", subtaskParams(), 1, 1.0);
    addSubtask(*params(), "cleanup1", subtaskParams(), 1, 0.5);
    addSubtask(*params(), "cleanup2", subtaskParams(), 1, 0.5);
    return true;
}

bool JobBuildTiledModel::apply(const std::shared_ptr<Frame>& frame) {
    const std::string archive = dataFolder_ + "/tiled_model.zip";
    auto model = std::make_shared<TiledModel>(archive);
    // Installed only when it reads back: an item run again after the files went, or a damaged
    // archive, must not leave the frame with a model that has no tiles.
    if (!model->load(ProgressCallback()) || model->tiles.empty()) {
        throw std::runtime_error("Can't load tiled model: " + archive);
    }
    frame->setTiledModel(model);
    // Called right before the save. If it throws, the model has been set in memory only and the
    // project on disk is as before.
    ensureHeld(*params());
    if (!frame->save(ProgressCallback())) {
        throw std::runtime_error("Can't save frame");
    }
    return true;
}

// Deletes the numbered files, which hold the bulk of the data. Their names follow from the state
// and the block list, so those two stay until cleanup2. Files that an earlier try already removed
// don't matter, as the results are ignored.
bool JobBuildTiledModel::cleanup1() {
    TiledModelBuilder builder;
    loadState(builder);
    const std::vector<TiledModelBlock> blocks = loadBlockList();
    // Leftovers cost space only; every path lies in the data folder (the state reader refuses
    // image blocks elsewhere, the others are built here).
    for (const std::string& path : builder.blocks()) {
        (void)removeFile(path);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        (void)removeFile(blockPath(i));
        (void)removeFile(texturePath(i));
    }
    for (std::size_t l = 0; l < builder.levels.size(); ++l) {
        (void)removeFile(extentsPath(l));
    }
    return true;
}

// The tile file and the archive lie beside the run folder, not in it, and so survive. run() has
// already made sure that runFolder_ is not empty.
bool JobBuildTiledModel::cleanup2() {
    // The shared files, with the run's folder and whatever else is left in it; a leftover costs
    // space only.
    (void)removeDirectoryTree(runFolder_);
    return true;
}

}  // namespace orb
