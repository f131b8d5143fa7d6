#pragma once

// The network job of "BuildDenseCloud": the depth maps and the dense cloud of one frame, the
// depth maps computed on several processing nodes at once. With "network_distribute" false the
// whole task runs on the node that received the request and saves the frame, as a local run
// would.
//
// Distributed, the task is a chain of subtasks, each reported by the one before it; every one
// carries "depth_maps_folder", the name of the job's depth-map folder ("" with "reuse_depth"):
//   (first request)         makes the folder "depth_maps" (or "depth_maps.N" when taken, so
//                           that two batches on one frame never share files) beside the frame
//                           archive and reports "initializeDepthMaps" (with "reuse_depth":
//                           no folder, "initializeDenseCloud")
//   "initializeDepthMaps"   1 item: the cameras' stereo pairs (the local task's selection), cut
//                           into G groups of about 20 neighbouring cameras (depth_groups.h),
//                           written to "depth.grp"; reports "buildDepthMaps" (G items, 65) and
//                           "finalizeDepthMaps" (1, 30)
//   "buildDepthMaps"        G items: the depth maps of group `subtaskIndex`, all of them, saved
//                           as the block archive "data<n>.zip"
//   "finalizeDepthMaps"     1 item: the blocks become the frame's new depth maps (metadata
//                           "depth/depth_downscale", "depth/filter_mode" as the local task's),
//                           the frame saved; reports "initializeDenseCloud" (1, 100)
//   "initializeDenseCloud"  1 item: the dense cloud from those depth maps, built by the local
//                           task's cloud stage, the frame saved; reports "cleanup" (1, 1)
//   "cleanup"               1 item: without "store_depth" the job's depth maps leave the frame
//                           (saved) and the depth-map folder goes; with it only "depth.grp"
//                           goes, the blocks being the frame's depth maps
// Each depth map depends only on its camera and its pairs, and the cloud stage is the local
// one, so the products are the local task's whatever the number of nodes. An item run again
// (its node gone) rewrites only its own file.
//
// Paths: "depth_maps_folder" must be one path component naming a "depth_maps" folder of the
// job (isJobFolderName), resolved in the frame archive's folder; anything else is refused before
// a file is touched, so no request makes a node read, write or delete outside it.
//
// Owns: its task. Threads: run on one thread; the depth-map builder runs its own workers.
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors,
// null_point_cloud, "Invalid data folder: <name>", "Can't create depth maps folder: <path>",
// "Can't save work items: <path>", "Can't load work items: <path>", "Can't save depth maps block:
// <path>", "Can't load depth maps block: <path>", "Can't save depth maps: <path>", the builders'
// errors; false for a frame never saved (no archive path), a failed frame save and a subtask
// name the job does not know.

#include "network/protocol/network_job.h"
#include "tasks/reconstruction_tasks.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orb {

class DepthMaps;
class DepthMapsBlock;
class Frame;

// The name of the depth-map data folder, before any counter.
constexpr const char* kDepthMapsFolderName = "depth_maps";

class JobBuildDenseCloud : public NetworkJob {
  public:
    JobBuildDenseCloud(std::shared_ptr<NetworkJobParams> params, std::string basePath);
    ~JobBuildDenseCloud() override;

    bool run(const ProgressCallback& progress) override;

    // The job's files in the depth-map folder.
    std::string depthGroupsPath() const;
    std::string depthBlockPath(std::uint64_t group) const;

  private:
    bool initializeDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalizeDepthMaps(const std::shared_ptr<Frame>& frame);
    // The job's blocks as the frame's new depth maps (not saved).
    void installDepthBlocks(const std::shared_ptr<Frame>& frame);
    bool buildDenseCloud(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool cleanup(const std::shared_ptr<Frame>& frame);
    // The parameters every reported subtask carries.
    ParamMap subtaskParams() const;

    TaskBuildDenseCloud task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string depthMapsFolder_;      // absolute; empty with "reuse_depth"
    std::string depthMapsFolderName_;  // its last component, as reported
};

// The depth maps of one depth-map group's result as the one block its item saves: the builder's
// single block as it is, else a new block holding every depth map of all the blocks (the first
// block's map of a key when several hold it); an empty block for none.
// Fails: disk_io_error when a block cannot be read.
std::shared_ptr<DepthMapsBlock> depthMapsAsOneBlock(const std::shared_ptr<DepthMaps>& depthMaps);

}  // namespace orb
