/*
 * Builds an orthomosaic for a frame, either in one go on the current node or as a chain of
 * subtasks spread over the network. In the distributed case run() is entered once per subtask and
 * picks the step by name, and each step hands over to the next through files, not through memory.
 * The run folder holds the builder state, the start time and the group lists, while the data
 * folder holds the image blocks, the tiles and the mosaic archive. The steps go initialize,
 * rectifyImages, finalizeImages, buildPartition, buildMosaic, finalize; a step writes the files
 * its successors read before it adds them as subtasks. The last step attaches the mosaic to the
 * frame, saves it and removes the run folder.
 */
#include "network/jobs/job_build_orthomosaic.h"

#include "document/model/camera.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "network/jobs/group_file.h"
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/network_jobs.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/orthomosaic_layout.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

std::string orthoStatePath(const std::string& dir) {
    return dir + "/orthomosaic.dat";
}
std::string orthophotoGroupsPath(const std::string& dir) {
    return dir + "/orthophoto.grp";
}
// Unlike the state, group and start files, the archive is kept in the data folder, so it outlives
// the removal of the run folder at the end.
std::string orthomosaicPath(const std::string& dir) {
    return dir + "/orthomosaic.zip";
}
std::string tileGroupsPath(const std::string& dir) {
    return dir + "/tiles.grp";
}
// The run's start, which "initialize" leaves for "finalize" to time the build from.
std::string orthoStartPath(const std::string& dir) {
    return dir + "/orthomosaic.start";
}

// Restores the builder that initialize saved. Each subtask starts with a fresh builder, so this
// must come before any other use of it; a false result becomes an exception that names the file.
void loadOrthoState(OrthomosaicBuilder& builder, const std::string& dir,
                    const std::shared_ptr<Frame>& frame) {
    if (!builder.readState(orthoStatePath(dir), frame)) {
        throw std::runtime_error("Can't load orthomosaic data: " + orthoStatePath(dir));
    }
}

// Reads the archive that finalizeImages wrote, so it works only from the tile steps onwards.
std::shared_ptr<Orthomosaic> openOrthomosaic(const std::string& dir) {
    auto mosaic = std::make_shared<Orthomosaic>(orthomosaicPath(dir));
    if (!mosaic->load(ProgressCallback())) {
        throw std::runtime_error("Can't open orthomosaic: " + orthomosaicPath(dir));
    }
    return mosaic;
}

// A group's keys as a set, refusing what the ascending order written cannot give.
bool toKeySet(const std::vector<std::int32_t>& keys, std::set<int>& group) {
    // An empty list gives an empty set and succeeds. On false the set keeps the keys read up to
    // the bad one, so callers must not use it: 3, 7, 7 stops at the second 7 with 3 and 7
    // inserted.
    group.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i] <= keys[i - 1]) {
            return false;
        }
        group.insert(keys[i]);
    }
    return true;
}

}  // namespace

JobBuildOrthomosaic::JobBuildOrthomosaic(std::shared_ptr<NetworkJobParams> params,
                                         std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobBuildOrthomosaic::~JobBuildOrthomosaic() = default;

// The start file is matched by its exact bare name, without a directory; other names count only if
// they are temporary ones.
bool JobBuildOrthomosaic::isIntermediate(const std::string& fileName) {
    return fileName == "orthomosaic.start" || isTemporaryFileName(fileName);
}

// Deals the cameras out in turn, so group sizes differ by at most one when the keys are distinct.
// With 10 cameras and a size of 4 there are 10 / 4 + 1 = 3 groups, which take 4, 3 and 3 cameras.
void JobBuildOrthomosaic::partitionCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                           std::vector<std::set<int>>& groups, std::uint64_t size) {
    // A size of zero is raised to 1, as the next lines divide by it.
    const std::uint64_t p = std::max<std::uint64_t>(size, 1);
    const std::uint64_t n = cameras.size();
    // Rounds up without adding to n, so nothing can overflow. Where the cap applies, groups grow
    // beyond the requested size instead of cameras being dropped.
    const std::uint64_t g = std::min<std::uint64_t>(n / p + (n % p != 0 ? 1 : 0), kMaxTileGroups);
    std::vector<std::set<int>>(g).swap(groups);
    // With no cameras g is zero, but the loop body then never runs, so the modulo is not reached.
    for (std::uint64_t i = 0; i < n; ++i) {
        groups[i % g].insert(static_cast<int>(cameras[i]->key));
    }
}

bool JobBuildOrthomosaic::writeOrthophotoGroups(const std::vector<std::set<int>>& groups,
                                                const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    lists.reserve(groups.size());
    for (const std::set<int>& group : groups) {
        // A set iterates in ascending order without duplicates, which is exactly what toKeySet
        // demands when the list is read back.
        lists.emplace_back(group.begin(), group.end());
    }
    return writeGroups(lists, path);
}

// Reads a single group, so that a rectifyImages subtask need not load the whole list. False covers
// both a failed read and keys out of order.
bool JobBuildOrthomosaic::readOrthophotoGroup(std::uint64_t index, std::set<int>& group,
                                              const std::string& path) {
    std::vector<std::int32_t> keys;
    return readGroup(index, keys, path) && toKeySet(keys, group);
}

bool JobBuildOrthomosaic::readOrthophotoGroups(std::vector<std::set<int>>& groups,
                                               const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    if (!readGroups(lists, path)) {
        return false;
    }
    // Drops whatever the caller passed in and sizes the result to match the file, keeping group
    // numbers equal to list positions. A bad group ends the read with the later sets still empty.
    groups.assign(lists.size(), {});
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (!toKeySet(lists[i], groups[i])) {
            return false;
        }
    }
    return true;
}

// Passes on the folder name and run token that run() handed to jobDataFolder and jobRunFolder, so
// it must be called after both. These values lead the following subtasks to the same folders.
ParamMap JobBuildOrthomosaic::subtaskParams() const {
    return {{"data_folder", Variant(dataFolderName_)}, {kRunTokenKey, Variant(runToken_)}};
}

// A request without a subtask name is the parent job: it prepares the folders and adds only
// initialize. Later steps are added by the steps before them, because their item counts are not
// known until then.
bool JobBuildOrthomosaic::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});

    if (!task_.networkDistribute) {
        // The check is made before the long computation and again after it, just ahead of the
        // save, since the hold may have changed while the work ran.
        ensureHeld(*params());
        task_.applyToFrame(frame, progress);
        ensureHeld(*params());
        return frame->save(ProgressCallback());
    }
    // The data folder is derived from the directory of the frame's path, so a frame without a path
    // cannot be distributed.
    if (frame->path().empty() || !frame->chunk()) {
        return false;
    }
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    dataFolder_ = jobDataFolder(request, directoryName(frame->path()), kOrthomosaicFolderName,
                                "orthomosic", dataFolderName_);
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
    if (subtaskName_ == "finalize") {
        // Run again after its node was lost, it may find its work done and its run's files gone.
        runFolder_ = remainingRunFolder(request, dataFolder_);
        // An empty run folder counts as success and skips finalize, which would otherwise work on
        // paths built from an empty prefix.
        return runFolder_.empty() || finalize(frame);
    }
    const char* const steps[] = {"initialize", "rectifyImages", "finalizeImages", "buildPartition",
                                 "buildMosaic"};
    // Unknown names are turned away before the run folder is opened. The final return relies on
    // this too: once the other branches have been passed, only buildMosaic is left. A new step
    // needs both an entry in the list and a branch below.
    if (std::find(std::begin(steps), std::end(steps), subtaskName_) == std::end(steps)) {
        return false;
    }
    // Only this run's files are read or written, never those another run left under the name.
    runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
    if (subtaskName_ == "initialize") {
        return initialize(frame, progress);
    }
    if (subtaskName_ == "rectifyImages") {
        return rectifyImages(frame, progress);
    }
    if (subtaskName_ == "finalizeImages") {
        return finalizeImages(frame);
    }
    if (subtaskName_ == "buildPartition") {
        return buildTiles(true, progress);
    }
    return buildTiles(false, progress);
}

bool JobBuildOrthomosaic::initialize(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    logOut() << "initializing..." << std::endl;
    task_.validateParams();
    // Written before the builder starts, so the duration that finalize records includes the
    // preparation done here.
    internal::writeStageStart(orthoStartPath(runFolder_));
    OrthomosaicBuilder builder;
    task_.configureBuilder(builder);
    builder.initialize(frame, dataFolder_, progress);
    std::set<int> keys;
    builder.computeFootprints(frame, keys);
    logOut() << "selected " << keys.size() << " cameras" << std::endl;
    if (keys.empty()) {
        throw std::runtime_error("Empty camera list");
    }
    if (task_.colorCorrection) {
        builder.calculateColorCorrection(frame, keys, ProgressAdaptor(progress, 0, 24));
    }
    // Saved after the colour correction, since the later steps see only what this file holds and
    // not this builder.
    if (!builder.writeState(orthoStatePath(runFolder_))) {
        throw std::runtime_error("Can't save orthomosaic data: " + orthoStatePath(runFolder_));
    }
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(KeySet(keys.begin(), keys.end()));
    std::vector<std::set<int>> groups;
    partitionCameras(cameras, groups, kOrthophotoGroupSize);
    if (!writeOrthophotoGroups(groups, orthophotoGroupsPath(runFolder_))) {
        throw std::runtime_error("Can't save orthophoto partition: " +
                                 orthophotoGroupsPath(runFolder_));
    }
    logOut() << "scheduled " << groups.size() << " orthophoto groups" << std::endl;
    if (!groups.empty()) {
        // One item per group: an item's subtask index is the group it reads back, so the count
        // must match the list just written.
        addSubtask(*params(), "rectifyImages", subtaskParams(), groups.size(), 65.0);
    }
    addSubtask(*params(), "finalizeImages", subtaskParams(), 1, 10.0);
    return true;
}

// Handles one camera group. The block is named after the subtask index, and finalizeImages
// rebuilds the same names from the group positions.
bool JobBuildOrthomosaic::rectifyImages(const std::shared_ptr<Frame>& frame,
                                        const ProgressCallback& progress) {
    std::set<int> keys;
    if (!readOrthophotoGroup(subtaskIndex_, keys, orthophotoGroupsPath(runFolder_))) {
        throw std::runtime_error("Can't load camera keys: " + orthophotoGroupsPath(runFolder_));
    }
    OrthomosaicBuilder builder;
    loadOrthoState(builder, runFolder_, frame);
    builder.rectifyImages(frame, keys, imageBlockPath(dataFolder_, subtaskIndex_), progress);
    return true;
}

// Joins the image blocks into a mosaic description, writes its archive and divides its tiles into
// groups. It needs the blocks of all camera groups, as it registers one path per group.
bool JobBuildOrthomosaic::finalizeImages(const std::shared_ptr<Frame>& frame) {
    std::vector<std::set<int>> groups;
    if (!readOrthophotoGroups(groups, orthophotoGroupsPath(runFolder_))) {
        throw std::runtime_error("Can't load camera keys: " + orthophotoGroupsPath(runFolder_));
    }
    OrthomosaicBuilder builder;
    loadOrthoState(builder, runFolder_, frame);
    const std::shared_ptr<Orthomosaic> mosaic = builder.createOrthomosaic();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        mosaic->addImageBlockPath(imageBlockPath(dataFolder_, g));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;
    (void)builder.openImageBlocks(*mosaic, tiles);  // the store itself is opened again per item
    std::vector<TileKey> keys;
    keys.reserve(tiles.size());
    for (const auto& [column, row] : tiles) {
        mosaic->addTile({column, row, tilePath(dataFolder_, column, row),
                         partitionTilePath(dataFolder_, column, row)});
        keys.push_back({column, row});
    }
    // The archive must exist before the tile subtasks are added, because each of them opens it
    // anew.
    if (!mosaic->writeArchive(orthomosaicPath(dataFolder_), ProgressCallback())) {
        throw std::runtime_error("Can't save orthomosaic: " + orthomosaicPath(dataFolder_));
    }
    std::vector<std::vector<TileKey>> tileGroups;
    partitionTiles(keys, tileGroups, kTileGroupSize);
    if (!writeTileGroups(tileGroups, tileGroupsPath(runFolder_))) {
        throw std::runtime_error("Can't save tile partition: " + tileGroupsPath(runFolder_));
    }
    logOut() << "scheduled " << tileGroups.size() << " tile groups" << std::endl;
    if (!tileGroups.empty()) {
        // Both tile steps read the same group file, so item i covers the same tiles in each, first
        // for the partition and then for the mosaic.
        addSubtask(*params(), "buildPartition", subtaskParams(), tileGroups.size(), 45.0);
        addSubtask(*params(), "buildMosaic", subtaskParams(), tileGroups.size(), 45.0);
    }
    // Added even when there are no tiles; finalize then fails with its empty mosaic error, so the
    // run does not end as a success.
    addSubtask(*params(), "finalize", subtaskParams(), 1, 10.0);
    return true;
}

// Runs either tile step for the group at the subtask index, with the flag choosing between them.
// The keys are copied because the editor has its own key type.
bool JobBuildOrthomosaic::buildTiles(bool partition, const ProgressCallback& progress) {
    std::vector<TileKey> group;
    if (!readTileGroup(subtaskIndex_, group, tileGroupsPath(runFolder_))) {
        throw std::runtime_error("Can't load tile keys: " + tileGroupsPath(runFolder_));
    }
    const std::shared_ptr<Orthomosaic> mosaic = openOrthomosaic(dataFolder_);
    std::set<OrthomosaicEditor::TileKey> keys;
    for (const TileKey& key : group) {
        keys.insert({key.column, key.row});
    }
    OrthomosaicEditor editor(mosaic);
    if (partition) {
        editor.updatePartition(keys, progress);
    } else {
        editor.buildMosaic(keys, progress);
    }
    return true;
}

bool JobBuildOrthomosaic::finalize(const std::shared_ptr<Frame>& frame) {
    // The mosaic must read back, with tiles, before anything goes: a failed finalize can run
    // again, and an empty mosaic is no product to report as a success.
    const std::shared_ptr<Orthomosaic> mosaic = openOrthomosaic(dataFolder_);
    if (mosaic->tiles.empty()) {
        throw std::runtime_error("Empty orthomosaic");
    }
    // Every tile is built: the local build takes its time here; the frame's save below writes
    // the archive back with it.
    if (const std::optional<double> seconds =
            internal::secondsSinceStageStart(orthoStartPath(runFolder_))) {
        // Without a readable start time the mosaic is still finished, only with no duration
        // stored.
        mosaic->meta()->setValue("orthomosaic/duration", doubleToString(*seconds));
        mosaic->setModified(true);
    }
    frame->setOrthomosaic(mosaic);
    // Checked right before the save, the point from which the frame on disk refers to the new
    // mosaic.
    ensureHeld(*params());
    if (!frame->save(ProgressCallback())) {
        throw std::runtime_error("Can't save frame");
    }
    // The state and the partitions go only once the frame is saved with the mosaic, so that a
    // finalize that fails before can run again; a leftover costs space only.
    (void)removeDirectoryTree(runFolder_);
    return true;
}

}  // namespace orb
