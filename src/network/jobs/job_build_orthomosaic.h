#pragma once

// The network job of "BuildOrthomosaic": builds the orthomosaic of one frame on several
// processing nodes at once, the local builder and editor (ortho/orthomosaic_builder.h,
// ortho/orthomosaic_editor.h) doing every step's work, so the mosaic's pixels are those of the
// local task whatever the number of nodes. With "network_distribute" false the whole task runs
// on the node that received the request and saves the frame, as a local run would.
//
// Distributed, the task is a chain of subtasks (every one carrying "data_folder", the name of the
// job's data folder, and "run_token", the run's, network_jobs.h):
//   (first request)   makes a data folder "orthomosaic" (or "orthomosaic.N" when taken) beside
//                     the frame archive, and in it the folder of a new run token; reports
//                     "initialize"
//   "initialize"      1 item (100): the grid, the cameras whose footprint meets it ("Empty camera
//                     list" for none), the colour correction when chosen; in the run's folder the
//                     run's start "orthomosaic.start", the builder state "orthomosaic.dat" and the
//                     cameras in at most ten groups "orthophoto.grp" (20 a group, dealt out in
//                     turn); reports "rectifyImages" (G items, 65) and "finalizeImages" (1, 10)
//   "rectifyImages"   G items: the image block "images<g>.zip" of orthophoto group `subtaskIndex`
//   "finalizeImages"  1 item: the archive "orthomosaic.zip" with every image block and the tiles
//                     they reach, those in at most ten tile groups "tiles.grp" (tile_groups.h,
//                     in the run's folder);
//                     reports "buildPartition" and "buildMosaic" (T items, 45 each) and
//                     "finalize" (1, 10)
//   "buildPartition"  T items: the seamline partition of tile group `subtaskIndex`
//   "buildMosaic"     T items: the tile images of the group
//   "finalize"        1 item: records "orthomosaic/duration" from the run's start in the
//                     archive, as the local build does once its tiles are built; installs the
//                     orthomosaic (the archive, image blocks and tiles stay in the data folder,
//                     where stored projects keep them: they are the frame's), saves the frame,
//                     then deletes the run's folder with the state and group files; run again
//                     once that folder went, it has nothing left to do
// The tile steps are left out without tiles (T = 0); "finalize" then refuses the empty mosaic.
//
// Paths: "data_folder" must be one path component naming an "orthomosaic" folder of the job,
// resolved in the frame archive's folder, and "run_token" a folder in it; anything else is
// refused before a file is touched ("Stale data folder: " for a step of a run whose folder is
// gone, its name another run's now). A node stopped between its gate's answer and a removal or
// rename that goes on after a later batch was given the same data folder so reaches only its own
// run's files.
//
// Owns: its task. Threads: run on one thread (the builder and editor use the worker pool).
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors, "Invalid
// data folder: <name>", "Invalid run token: <token>", "Stale data folder: <name>/<token>", "Can't
// create orthomosaic folder: <path>", "Can't create run folder: <path>", "Empty camera list",
// "Can't save/load orthomosaic data: ", "Can't save orthophoto partition: ", "Can't load camera
// keys: ", "Can't save/open orthomosaic: ", "Can't save tile partition: ", "Can't load tile keys: "
// with the file's path, "Camera key out of range in <path>", "Empty orthomosaic", "Can't save
// frame", the builder's and editor's errors; false for a frame never saved and a subtask name the
// job does not know.

#include "network/jobs/tile_groups.h"
#include "network/protocol/network_job.h"
#include "tasks/orthomosaic_tasks.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orb {

class Camera;
class Frame;

// The name of the data folder, before any counter.
constexpr const char* kOrthomosaicFolderName = "orthomosaic";
// Cameras an orthophoto group aims at.
constexpr std::uint64_t kOrthophotoGroupSize = 20;

class JobBuildOrthomosaic : public NetworkJob {
  public:
    JobBuildOrthomosaic(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobBuildOrthomosaic() override;

    bool run(const ProgressCallback& progress) override;

    // Whether a file of the data folder is one of the job's files between its steps (for the
    // removal of leftovers), not a tile, image block or the archive of the mosaic it installs.
    static bool isIntermediate(const std::string& fileName);

    // G = min(ceil(n / size), 10) groups of the cameras' keys (given in ascending key order),
    // camera i in group i mod G; old contents dropped. A size of 0 counts as 1.
    static void partitionCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                 std::vector<std::set<int>>& groups, std::uint64_t size);
    // The orthophoto-group file: group file framing, elements the signed 32-bit camera keys of
    // each group in ascending order. Readers: false as group_file.h says.
    [[nodiscard]] static bool writeOrthophotoGroups(const std::vector<std::set<int>>& groups,
                                                    const std::string& path);
    [[nodiscard]] static bool readOrthophotoGroup(std::uint64_t index, std::set<int>& group,
                                                  const std::string& path);
    [[nodiscard]] static bool readOrthophotoGroups(std::vector<std::set<int>>& groups,
                                                   const std::string& path);

  private:
    bool initialize(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool rectifyImages(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalizeImages(const std::shared_ptr<Frame>& frame);
    bool buildTiles(bool partition, const ProgressCallback& progress);
    bool finalize(const std::shared_ptr<Frame>& frame);
    ParamMap subtaskParams() const;

    TaskBuildOrthomosaic task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string dataFolder_;      // absolute
    std::string dataFolderName_;  // its last component, as reported
    std::string runToken_;
    std::string runFolder_;  // dataFolder_ + "/" + runToken_ ("finalize": "" once it went)
};

}  // namespace orb
