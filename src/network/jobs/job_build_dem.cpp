#include "network/jobs/job_build_dem.h"

#include "dem/elevation.h"
#include "dem/elevation_builder.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/tile_groups.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orb {

namespace {

std::string demStatePath(const std::string& dir) {
    return dir + "/elevation.dat";
}
// The run's start, which "initialize" leaves for "finalizeTiles" to time the build from.
std::string demStartPath(const std::string& dir) {
    return dir + "/elevation.start";
}
std::string groupsPath(const std::string& dir) {
    return dir + "/tiles.grp";
}
std::string rawArchivePath(const std::string& dir) {
    return dir + "/elevation-0.zip";
}
// The DEM's archive, in the data folder: listing the final tiles beside it from "initialize" on,
// completed by "finalizeTiles".
std::string demArchivePath(const std::string& dir) {
    return dir + "/elevation.zip";
}

void loadDemState(ElevationBuilder& builder, const std::string& dir) {
    std::string reason;
    if (!builder.readState(demStatePath(dir), &reason)) {
        logErr() << demStatePath(dir) << ": " << reason << std::endl;
        throw std::runtime_error("Can't load elevation data: " + demStatePath(dir));
    }
}

std::shared_ptr<Elevation> openElevation(const std::string& path) {
    auto dem = std::make_shared<Elevation>(path);
    if (!dem->load(ProgressCallback())) {
        throw std::runtime_error("Can't open elevation: " + path);
    }
    return dem;
}

// The keys of tile group `index`, as the set the builder's passes take.
std::set<ElevationBuilder::TileIndex> groupKeys(std::uint64_t index, const std::string& dir) {
    std::vector<TileKey> keys;
    if (!readTileGroup(index, keys, groupsPath(dir))) {
        throw std::runtime_error("Can't load tile keys: " + groupsPath(dir));
    }
    std::set<ElevationBuilder::TileIndex> out;
    for (const TileKey& key : keys) {
        out.insert({key.column, key.row});
    }
    return out;
}

}  // namespace

JobBuildDem::JobBuildDem(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobBuildDem::~JobBuildDem() = default;

bool JobBuildDem::isIntermediate(const std::string& fileName) {
    return fileName == "elevation.start" || isTemporaryFileName(fileName);
}

std::string JobBuildDem::rawTilePath(const std::string& dir, std::uint64_t column,
                                     std::uint64_t row) {
    return dir + "/tile-" + std::to_string(column) + "-" + std::to_string(row) + "-0.tif";
}

ParamMap JobBuildDem::subtaskParams() const {
    return {{"data_folder", Variant(dataFolderName_)}, {kRunTokenKey, Variant(runToken_)}};
}

bool JobBuildDem::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});

    if (!task_.networkDistribute) {
        ensureHeld(*params());
        task_.applyToFrame(frame, progress);
        ensureHeld(*params());
        return frame->save(ProgressCallback());
    }
    if (frame->path().empty() || !frame->chunk()) {
        return false;
    }
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    dataFolder_ = jobDataFolder(request, directoryName(frame->path()), kDemFolderName, "dem",
                                dataFolderName_);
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
        return runFolder_.empty() || finalize(frame);
    }
    const char* const steps[] = {"initialize", "buildRawTiles", "buildTiles", "finalizeTiles"};
    if (std::find(std::begin(steps), std::end(steps), subtaskName_) == std::end(steps)) {
        return false;
    }
    // Only this run's files are read or written, never those another run left under the name.
    runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
    if (subtaskName_ == "initialize") {
        return initialize(frame, progress);
    }
    if (subtaskName_ == "buildRawTiles") {
        return buildRawTiles(frame, progress);
    }
    if (subtaskName_ == "buildTiles") {
        return buildTiles(frame, progress);
    }
    return finalizeTiles(frame);
}

bool JobBuildDem::initialize(const std::shared_ptr<Frame>& frame,
                             const ProgressCallback& progress) {
    task_.validateParams();
    internal::writeStageStart(demStartPath(runFolder_));
    ElevationBuilder builder;
    task_.configureBuilder(builder);
    builder.initialize(frame, dataFolder_, progress);
    if (!builder.writeState(demStatePath(runFolder_))) {
        throw std::runtime_error("Can't save elevation data: " + demStatePath(runFolder_));
    }
    // Both archives list every tile of the grid in its order, so each work item finds its
    // group's tiles and "buildTiles" the raw tiles of every group.
    const std::shared_ptr<Elevation> raw = builder.createElevation();
    const std::vector<ElevationBuilder::TileIndex> grid = ElevationBuilder::tileGrid(*raw);
    const std::shared_ptr<Elevation> tiles = builder.createElevation();
    std::vector<TileKey> keys;
    keys.reserve(grid.size());
    for (const auto& [x, y] : grid) {
        raw->addTile({x, y, rawTilePath(runFolder_, x, y)});
        tiles->addTile({x, y, ElevationBuilder::tilePath(dataFolder_, x, y)});
        keys.push_back({x, y});
    }
    for (const auto& [dem, path] : {std::pair{raw, rawArchivePath(runFolder_)},
                                    std::pair{tiles, demArchivePath(dataFolder_)}}) {
        if (!dem->writeArchive(path, ProgressCallback())) {
            throw std::runtime_error("Can't save elevation: " + path);
        }
    }
    std::vector<std::vector<TileKey>> groups;
    partitionTiles(keys, groups, kTileGroupSize);
    logOut() << "scheduled " << groups.size() << " tile groups" << std::endl;
    if (!writeTileGroups(groups, groupsPath(runFolder_))) {
        throw std::runtime_error("Can't save tile partition: " + groupsPath(runFolder_));
    }
    if (!groups.empty()) {
        addSubtask(*params(), "buildRawTiles", subtaskParams(), groups.size(), 45.0);
        addSubtask(*params(), "buildTiles", subtaskParams(), groups.size(), 45.0);
    }
    addSubtask(*params(), "finalizeTiles", subtaskParams(), 1, 5.0);
    addSubtask(*params(), "finalize", subtaskParams(), 1, 5.0);
    return true;
}

bool JobBuildDem::buildRawTiles(const std::shared_ptr<Frame>& frame,
                                const ProgressCallback& progress) {
    ElevationBuilder builder;
    loadDemState(builder, runFolder_);
    const std::shared_ptr<Elevation> raw = openElevation(rawArchivePath(runFolder_));
    builder.buildRawTiles(frame, *raw, groupKeys(subtaskIndex_, runFolder_), progress);
    return true;
}

bool JobBuildDem::buildTiles(const std::shared_ptr<Frame>& frame,
                             const ProgressCallback& progress) {
    ElevationBuilder builder;
    loadDemState(builder, runFolder_);
    const std::shared_ptr<Elevation> tiles = openElevation(demArchivePath(dataFolder_));
    const std::shared_ptr<Elevation> raw = openElevation(rawArchivePath(runFolder_));
    builder.buildTiles(frame, *tiles, *raw, groupKeys(subtaskIndex_, runFolder_), progress);
    return true;
}

bool JobBuildDem::finalizeTiles(const std::shared_ptr<Frame>& frame) {
    ElevationBuilder builder;
    loadDemState(builder, runFolder_);
    const std::shared_ptr<Elevation> dem = openElevation(demArchivePath(dataFolder_));
    // A DEM without tiles would install as an empty product reported as a success.
    if (dem->tiles().empty()) {
        throw std::runtime_error("Empty DEM");
    }
    builder.finalize(frame, *dem);
    // Its pixels and metadata are complete here, where the local build takes its time.
    if (const std::optional<double> seconds =
            internal::secondsSinceStageStart(demStartPath(runFolder_))) {
        dem->meta()->setValue("elevation/duration", doubleToString(*seconds));
    }
    dem->setModified(true);  // written back where it was read from, which an unchanged DEM skips
    if (!dem->writeArchive(demArchivePath(dataFolder_), ProgressCallback())) {
        throw std::runtime_error("Can't save elevation: " + demArchivePath(dataFolder_));
    }
    return true;
}

bool JobBuildDem::finalize(const std::shared_ptr<Frame>& frame) {
    // The DEM must read back before it is installed; the run's files go only once the frame is
    // saved with it, so that a finalize that fails before can run again.
    const std::shared_ptr<Elevation> dem = openElevation(demArchivePath(dataFolder_));
    frame->setElevation(dem);
    ensureHeld(*params());
    if (!frame->save(ProgressCallback())) {
        throw std::runtime_error("Can't save frame");
    }
    (void)removeDirectoryTree(runFolder_);  // the raw tiles and partitions; a leftover costs space
    return true;
}

}  // namespace orb
