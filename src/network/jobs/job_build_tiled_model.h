#pragma once

// The network job of "BuildTiledModel": builds the tiled model of one frame on several processing
// nodes at once, the local builder (tiled/tiled_model_builder.h) doing every step's work, so the
// tiles are those of the local task whatever the number of nodes. With "network_distribute" false
// the whole task runs on the node that received the request and saves the frame.
//
// Distributed, the task is a chain of subtasks (every one carrying "data_folder", the name of the
// job's data folder, and "run_token", the run's, network_jobs.h):
//   (first request)      makes a data folder "tiled_model" (or "tiled_model.N" when taken)
//                        beside the frame archive, and in it the folder of a new run token;
//                        reports "initialize"
//   "initialize"         1 item (100): the run's start "tiled_model.start", the builder's grid
//                        and state "tiled_model.dat", the selected cameras in groups
//                        "downscale.grp" (min(ceil(n / 20), 100) groups, dealt out in turn), the
//                        blocks "blocks.dat" (cubes of b cells per level, b the block-size
//                        search of chooseBlockSize); reports "downscale" (G, 10),
//                        "buildModelBlock" (B, 40), "buildModelSelector" (1, 1),
//                        "buildTextureBlock" (B, 40) and "finalize" (1, 9)
//   "downscale"          G items: the image block "images<g>.zip" of camera group g
//   "buildModelBlock"    B items: the meshes of block k into "block<k>.dat"
//   "buildModelSelector" 1 item: each level's cell boxes into "extents<L>.dat"
//   "buildTextureBlock"  B items: the textures of block k into "tex<k>.dat"
//   "finalize"           1 item: the tile file "tiled_model.tls" (blocks in order, tiles of a
//                        block in Morton order, then the node index) and the archive
//                        "tiled_model.zip" (its metadata as the local build's,
//                        "tiled_model/duration" from the run's start), in the data folder;
//                        reports "apply" (1, 1), "cleanup1" and "cleanup2" (1, 0.5 each)
//   "apply"              installs the archive in the frame and saves the frame
//   "cleanup1/2"         delete the per-item files, then the run's folder with the shared ones;
//                        the tile file and the archive stay where stored projects keep them:
//                        they are the frame's. Run again once the run's folder went, they have
//                        nothing left to do
// Steps without items (G = 0, B = 0) are left out. Every file of the steps but the tile file and
// the archive lies in the run's folder, "<data folder>/<run token>".
//
// Paths: "data_folder" must be one path component naming a "tiled_model" folder of the job,
// resolved in the frame archive's folder, and "run_token" a folder in it; anything else is
// refused before a file is touched ("Stale data folder: " for a step of a run whose folder is
// gone, its name another run's now). Every file the job reads or deletes lies in that folder
// (image block paths in the state file outside the run's folder are refused by the builder's
// reader). A node stopped between its gate's answer and a removal or rename that goes on after a
// later batch was given the same data folder so reaches only its own run's files.
//
// Data files (little-endian, no magic number): see tiled_model_files.h.
//
// Owns: its task. Threads: run on one thread (the builder uses the worker pool).
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors, "Invalid
// data folder: <name>", "Invalid run token: <token>", "Stale data folder: <name>/<token>", "Can't
// create tiled model folder: <path>", "Can't create run folder: <path>", "Can't save/load tiled
// model data: ", "Can't save downscale partition: ", "Can't load camera keys: ", "Can't save
// blocks: ", "Can't load block: ", "Can't load block index: ", "Can't save/load model block: ",
// "Can't load model extents: ", "Can't save/load model selector: ", "Can't save/load texture block:
// ", "Can't save tiles: ", "Can't save tiled model: " with the file's path; "Out of range group
// id", "Out of range level", "Empty tiled model", "Can't save frame", the builder's errors; false
// for a frame never saved and a subtask name the job does not know.

#include "network/protocol/network_job.h"
#include "tasks/tiled_model_task.h"
#include "tiled/tiled_model_builder.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orb {

class Frame;

// The name of the data folder, before any counter.
constexpr const char* kTiledModelFolderName = "tiled_model";
// Cameras a downscale group aims at, and the most groups a build makes.
constexpr std::uint64_t kDownscaleGroupSize = 20;
constexpr std::uint64_t kMaxDownscaleGroups = 100;
// The block-size search: blocks of all levels at most this many, block edges in pixels at most
// kMaxBlockPixels.
constexpr std::uint64_t kMaxTiledBlocks = 1000;
constexpr std::uint64_t kMaxBlockPixels = 8192;

// One block of the job: cells [x0, x1) x [y0, y1) x [z0, z1) of level `level` (an index into the
// builder's levels, coarsest first).
struct TiledModelBlock {
    std::int32_t level = 0;
    std::int32_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    // Cells of the block, 0 for an inverted range.
    std::uint64_t cellCount() const;
    bool operator==(const TiledModelBlock&) const = default;
};

// One cell of a model block: its mesh (null without geometry) and the box of its vertices.
using TiledModelCell = TiledModelBuilder::ModelBlock;

class JobBuildTiledModel : public NetworkJob {
  public:
    JobBuildTiledModel(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobBuildTiledModel() override;

    bool run(const ProgressCallback& progress) override;

    // Whether a file of the data folder is one of the job's files between its steps, not the
    // tile file or archive of the tiled model it installs (as older versions kept them there,
    // for the removal of their leftovers).
    static bool isIntermediate(const std::string& fileName);

    // --- Partitions (job_build_tiled_model.cpp) ---
    // G = min(ceil(n / size), kMaxDownscaleGroups) groups of the keys, the i-th key in ascending
    // order into group i mod G; old contents dropped. A size of 0 counts as 1.
    static void makeDownscaleGroups(const std::set<int>& keys, std::vector<std::set<int>>& groups,
                                    std::uint64_t size);
    // Cells per block edge: from `start` (the builder's levelTileCount), doubled while the blocks
    // of all levels number more than kMaxTiledBlocks and the doubled edge stays within
    // kMaxBlockPixels at `tileSize` pixels a cell.
    static std::uint64_t chooseBlockSize(const std::vector<TiledModelBuilder::Level>& levels,
                                         std::uint64_t start, std::int32_t tileSize);
    // The blocks of every level in order, z outermost and x innermost, edge `size` (the last along
    // an axis shorter). Fails: "Grid size overflow" for a level wider than 32-bit ranges hold.
    static std::vector<TiledModelBlock> makeBlocks(
        const std::vector<TiledModelBuilder::Level>& levels, std::uint64_t size);

    // --- Data files (tiled_model_files.cpp); writers replace the file whole, readers refuse
    // --- whatever the file's own length cannot hold. All report by result.
    // "downscale.grp": group file framing, elements the signed 32-bit keys in ascending order.
    [[nodiscard]] static bool saveDownscaleGroups(const std::vector<std::set<int>>& groups,
                                                  const std::string& path);
    [[nodiscard]] static bool loadCameraKeys(std::uint64_t group, std::set<int>& keys,
                                             const std::string& path);
    // "blocks.dat": u64 count, then per block i32 level and six i32 bounds. Refused also: a
    // negative bound or an inverted range.
    [[nodiscard]] static bool saveBlocks(const std::vector<TiledModelBlock>& blocks,
                                         const std::string& path);
    [[nodiscard]] static bool loadBlocks(std::vector<TiledModelBlock>& blocks,
                                         const std::string& path);
    [[nodiscard]] static bool loadBlock(std::uint64_t index, TiledModelBlock& block,
                                        const std::string& path);
    // "block<k>.dat": u64 cell count M, M boxes (6 f64), M u64 stream lengths, then the TLS
    // streams (texture coordinates, no normals, colours or images) of the cells with a mesh.
    // loadModelBlock decodes only the cells in `only` (all when empty); `expectedCells`, when
    // not 0, is the count the file must state.
    [[nodiscard]] static bool saveModelBlock(const std::vector<TiledModelCell>& cells,
                                             const std::string& path);
    [[nodiscard]] static bool loadModelBlock(std::vector<TiledModelCell>& cells,
                                             const std::string& path,
                                             const std::set<std::uint64_t>& only,
                                             std::uint64_t expectedCells = 0);
    [[nodiscard]] static bool loadModelExtents(std::vector<Box3>& boxes, const std::string& path,
                                               std::uint64_t expectedCells = 0);
    // "tex<k>.dat": u64 M, M u32 texture counts, the u64 byte length of each texture, the bytes.
    // Loading stores each texture in the mesh of its cell (cells without a mesh skip theirs);
    // a file whose M differs from the cells' count is refused.
    [[nodiscard]] static bool saveTextureBlock(const std::vector<TiledModelCell>& cells,
                                               const std::string& path);
    [[nodiscard]] static bool loadTextureBlock(std::vector<TiledModelCell>& cells,
                                               const std::string& path);

  private:
    bool initialize(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool downscale(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildModelBlock(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildModelSelector();
    bool buildTextureBlock(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalize(const std::shared_ptr<Frame>& frame);
    bool apply(const std::shared_ptr<Frame>& frame);
    bool cleanup1();
    bool cleanup2();

    void loadState(TiledModelBuilder& builder) const;
    std::vector<TiledModelBlock> loadBlockList() const;
    const TiledModelBuilder::Level& levelOf(const TiledModelBuilder& builder,
                                            const TiledModelBlock& block) const;
    ParamMap subtaskParams() const;

    std::string modelDataPath() const;
    // The run's start ("tiled_model.start", by "initialize"), from which "finalize" records
    // "tiled_model/duration".
    std::string stageStartPath() const;
    std::string downscalePath() const;
    std::string blocksPath() const;
    std::string imagesPath(std::uint64_t n) const;
    std::string blockPath(std::uint64_t n) const;
    std::string texturePath(std::uint64_t n) const;
    std::string extentsPath(std::uint64_t n) const;

    TaskBuildTiledModel task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string dataFolder_;      // absolute
    std::string dataFolderName_;  // its last component, as reported
    std::string runToken_;
    std::string runFolder_;  // dataFolder_ + "/" + runToken_ (a cleanup's: "" once it went)
};

}  // namespace orb
