#pragma once

// The network job of "BuildDem": builds the digital elevation model of one frame on several
// processing nodes at once, with the local builder (dem/elevation_builder.h) doing every step's
// work, so the DEM's pixels are those of the local task whatever the number of nodes. With
// "network_distribute" false the whole task runs on the node that received the request and saves
// the frame, as a local run would.
//
// Distributed, the task is a chain of subtasks (every one carrying "data_folder", the name of the
// job's data folder, and "run_token", the run's, network_jobs.h):
//   (first request)  makes a data folder "elevation" (or "elevation.N" when taken, so that two
//                    batches never share files) beside the frame archive, and in it the folder of
//                    a new run token; reports "initialize"
//   "initialize"     1 item (100): the DEM's grid; in the run's folder the run's start
//                    "elevation.start", the builder state "elevation.dat", the raw DEM archive
//                    "elevation-0.zip" listing every raw tile and the tile partition "tiles.grp"
//                    (tile_groups.h); in the data folder the DEM archive "elevation.zip" listing
//                    every final tile; reports the rest
//   "buildRawTiles"  G items (45): the raw tiles "tile-C-R-0.tif" of tile group `subtaskIndex`,
//                    in the run's folder
//   "buildTiles"     G items (45): the final tiles "tile-C-R.tif" of the group, from the raw
//                    tiles of every group, in the data folder
//   "finalizeTiles"  1 item (5): value range and metadata as the local build's
//                    ("elevation/duration" from the run's start), into "elevation.zip"
//   "finalize"       1 item (5): installs the DEM (the final tiles and "elevation.zip" stay where
//                    stored projects keep them: they are the frame's DEM), saves the frame, then
//                    deletes the run's folder with the raw tiles and intermediate files; run again
//                    once that folder went, it has nothing left to do
// The tile steps are left out when the grid has no tiles (G = 0); "finalizeTiles" then refuses
// the empty DEM instead of installing it.
//
// Paths: "data_folder" must be one path component naming an "elevation" folder of the job,
// resolved in the frame archive's folder, and "run_token" a folder in it; anything else is
// refused before a file is touched ("Stale data folder: " for a step of a run whose folder is
// gone, its name another run's now). A node stopped between its gate's answer and a removal or
// rename that goes on after a later batch was given the same data folder so reaches only its own
// run's files.
//
// Owns: its task. Threads: run on one thread (the builder uses the worker pool).
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors, "Invalid
// data folder: <name>", "Invalid run token: <token>", "Stale data folder: <name>/<token>", "Can't
// create dem folder: <path>", "Can't create run folder: <path>", "Can't save/load elevation data:
// ", "Can't save/open elevation: ", "Can't save tile partition: ", "Can't load tile keys: " with
// the file's path, "Empty DEM", "Can't save frame", the builder's errors; false for a frame never
// saved (no archive path) and a subtask name the job does not know.

#include "network/protocol/network_job.h"
#include "tasks/elevation_tasks.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orb {

class Frame;

// The name of the data folder, before any counter.
constexpr const char* kDemFolderName = "elevation";

class JobBuildDem : public NetworkJob {
  public:
    JobBuildDem(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobBuildDem() override;

    bool run(const ProgressCallback& progress) override;

    // Whether a file of the data folder is one of the job's files between its steps (for the
    // removal of leftovers), not a tile or the archive of the DEM it installs.
    static bool isIntermediate(const std::string& fileName);

    // The raw tile file of tile (column, row) in the run's folder `dir`.
    static std::string rawTilePath(const std::string& dir, std::uint64_t column, std::uint64_t row);

  private:
    bool initialize(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildRawTiles(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildTiles(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalizeTiles(const std::shared_ptr<Frame>& frame);
    bool finalize(const std::shared_ptr<Frame>& frame);
    ParamMap subtaskParams() const;

    TaskBuildDem task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string dataFolder_;      // absolute
    std::string dataFolderName_;  // its last component, as reported
    std::string runToken_;
    std::string runFolder_;  // dataFolder_ + "/" + runToken_ ("finalize": "" once it went)
};

}  // namespace orb
