#pragma once

// The network job of "BuildDenseCloud": the depth maps and the dense cloud of one frame, both
// computed on several processing nodes at once. With "network_distribute" false the
// whole task runs on the node that received the request and saves the frame, as a local run
// would.
//
// Distributed, the task is a chain of subtasks, each reported by the one before it; every one
// carries "depth_maps_folder" (the job's depth-map folder, "" with "reuse_depth"),
// "dense_cloud_folder" (its dense-cloud folder) and "run_token" (the run's, network_jobs.h), the
// cloud steps also "resolution":
//   (first request)         makes "depth_maps" (not with "reuse_depth") and "dense_cloud" beside
//                           the frame archive (each "<name>.N" when taken, so that two batches on
//                           one frame never share files), and in each the folder of a new run
//                           token; reports "initializeDepthMaps" (with "reuse_depth":
//                           "initializeDenseCloud")
//   "initializeDepthMaps"   1 item: the cameras' stereo pairs (the local task's selection), cut
//                           into G groups of about 20 neighbouring cameras (depth_groups.h),
//                           written to the run's "depth.grp"; reports "buildDepthMaps" (G items,
//                           65) and "finalizeDepthMaps" (1, 30)
//   "buildDepthMaps"        G items: the depth maps of group `subtaskIndex`, saved as the block
//                           archive "data<n>.zip"
//   "finalizeDepthMaps"     1 item: checks that every block is there (they wait in the job's
//                           folder, the frame untouched); reports "initializeDenseCloud" (1, 100)
//   "initializeDenseCloud"  1 item: the cameras whose depth maps see the chunk's region (their
//                           volumes in "volumes.dat") and the resolution, the region's tiles that
//                           some camera sees ("regions.dat", R of them) and the cameras cut into
//                           F filter groups of about 20 ("filtered.grp", dense_cloud_files.h);
//                           reports "filterDepthMaps" (F, 65) when F > 0, "buildDenseCloud"
//                           (R, 20) when R > 0 and "finalizeDenseCloud" (1, 10)
//   "filterDepthMaps"       F items: each camera of group `subtaskIndex` filtered against the
//                           overlapping cameras of all groups, saved as "depth<key>.exr" (the
//                           depths, losslessly) and "depth<key>.xml" (its calibration), and its
//                           photo as seen through that calibration as "color<key>.png"
//   "buildDenseCloud"       R items: the points of region `subtaskIndex` fused from the filtered
//                           maps of the cameras that see it, saved as "points<n>.oc3" in an octree
//                           whose root cube is the whole working volume's
//   "finalizeDenseCloud"    1 item: the region files joined node by node into "dense_cloud.oc3",
//                           the cloud's archive "dense_cloud.zip" beside it; then the step's one
//                           change of the frame: the cloud installed and, as the local task
//                           leaves them, the blocks as its new depth maps (metadata
//                           "depth/depth_downscale", "depth/depth_filter_mode", "depth/duration"
//                           as the local task's, "depth_maps.zip" beside them) with
//                           "store_depth", else none; the cloud's metadata as the local task's
//                           (recordDenseCloudSettings, "dense_cloud/duration" from the start of
//                           "initializeDenseCloud"); the frame saved; reports "cleanup1" and
//                           "cleanup2" (1, 1 each)
//   "cleanup1"              the per-camera and per-region files go
//   "cleanup2"              the run's folders go, the partitions with them; without
//                           "store_depth" the depth-map folder goes whole
// The steps are the local task's stages on the same inputs, the files between them lossless, so
// the cloud is the local task's point for point when the working volume is one tile; with several
// tiles the local task filters each tile's cameras against that tile's cameras only, the job
// against every selected camera. An item run again (its node gone) rewrites only its own files;
// the blocks stay until the last cleanup, so every earlier step can run again. The frame and
// the project change once, at the last step's save: a step that fails (a join on a full disk), a
// batch aborted or nodes killed before it leave the project as it was, and the job's folders,
// which the frame does not name then, go with the batch's leftovers (network_jobs.h).
//
// Files. What the steps hand on to each other (the partitions, the volumes and regions, the
// per-camera and per-region files) lies in the run's folder, "<data folder>/<run token>"; what
// the frame keeps lies where stored projects have it: the blocks "data<n>.zip" and "depth_maps.zip"
// in the depth-map folder, "dense_cloud.oc3" and "dense_cloud.zip" in the dense-cloud folder. A
// step of a run whose folders are gone (their names another run's now) is refused with "Stale
// data folder: " before it changes anything; a cleanup run again after its run's folders went
// has nothing left to do. A node stopped between its gate's answer and a removal or rename that
// goes on after a later batch was given the same folder names so reaches only its own run's files.
//
// Paths: the folder parameters must be one path component naming a folder of the job's own
// (isJobFolderName), resolved in the frame archive's folder; anything else is refused before a
// file is touched, so no request makes a node read, write or delete outside them. Every file read
// is checked against its own counts and the frame (cameras, sizes) before it is used.
//
// Owns: its task. Threads: run on one thread; the builders run their own workers.
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors,
// null_point_cloud, null_depth_maps, "Invalid data folder: <name>", "Invalid run token: <token>",
// "Stale data folder: <name>/<token>", "Can't create run folder: <path>", "Invalid resolution",
// "Can't create depth maps folder: <path>", "Can't create dense cloud folder: <path>", "Can't
// save work items: <path>", "Can't load work items: <path>", "Can't save depth maps block:
// <path>", "Can't load depth maps block: <path>", "Can't save depth maps: <path>", "The stored
// depth maps were built at downscale <n>, not <downscale>", "Zero resolution", "Empty region list",
// "Can't save volumes: ", "Can't load volumes: ", "Can't save regions: ", "Can't load regions: ",
// "Can't save filter groups: ", "Can't load filter groups: ", "Invalid work item: <n>", "Null depth
// image", "Null depth map", "Can't save depth map: ", "Can't load depth map: ", "Can't save
// calibration: ", "Can't load calibration: ", "Can't load image: ", "Image size mismatch: ", "Can't
// save image: ", "Can't load color maps: ", "Can't save dense cloud: ", "Can't load dense cloud: ",
// "Can't join dense clouds", the builders' errors (each path in full); false for a frame never
// saved (no archive path), a failed frame save and a subtask name the job does not know.

#include "foundation/typed_image.h"
#include "network/protocol/network_job.h"
#include "tasks/reconstruction_tasks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class Camera;
class DenseCloudBuilder;
class DepthMaps;
class DepthMapsBlock;
class Frame;

// The names of the job's data folders, before any counter.
constexpr const char* kDepthMapsFolderName = "depth_maps";
constexpr const char* kDenseCloudFolderName = "dense_cloud";
// Cameras per filter group of the dense-cloud phase.
constexpr std::size_t kFilterGroupCameras = 20;

class JobBuildDenseCloud : public NetworkJob {
  public:
    JobBuildDenseCloud(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobBuildDenseCloud() override;

    bool run(const ProgressCallback& progress) override;

    // Whether a file of the depth-map folder, or of the dense-cloud folder, is one of the job's
    // files between its steps (the partitions, the per-camera and per-region files, a temporary
    // write), not part of the depth maps or dense cloud it installs (as older versions kept them
    // there, for the removal of their leftovers).
    static bool isDepthMapsIntermediate(const std::string& fileName);
    static bool isDenseCloudIntermediate(const std::string& fileName);

    // The job's files in the depth-map folder: the partition in the run's folder, the blocks
    // beside it.
    std::string depthGroupsPath() const;
    std::string depthBlockPath(std::uint64_t group) const;
    // The stages' times, in the runs' folders: the depth stage's start ("depth.start", written
    // by "initializeDepthMaps") and its seconds ("depth.time", by "finalizeDepthMaps"), which the
    // depth maps record as "depth/duration"; the cloud stage's start ("cloud.start", by
    // "initializeDenseCloud"), from which "finalizeDenseCloud" records "dense_cloud/duration".
    std::string depthStartPath() const;
    std::string depthTimePath() const;
    std::string cloudStartPath() const;
    // The job's files in the run's folder of the dense-cloud folder.
    std::string volumesPath() const;
    std::string regionsPath() const;
    std::string filterGroupsPath() const;
    std::string depthImagePath(std::uint64_t key) const;
    std::string depthXmlPath(std::uint64_t key) const;
    std::string colorImagePath(std::uint64_t key) const;
    std::string pointsPath(std::uint64_t region) const;

  private:
    // The first request's folders and their run folders, then its one subtask.
    bool makeFolders(const NetworkJobParams& request, const std::string& parent);
    bool initializeDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalizeDepthMaps(const std::shared_ptr<Frame>& frame);
    // The job's blocks as depth maps with the local task's metadata, nothing written. Fails:
    // "Can't load work items: ", "Can't load depth maps block: " for a block that is not there.
    std::shared_ptr<DepthMaps> jobDepthMaps() const;
    // The job's blocks as the frame's new depth maps, their archive written (the frame not
    // saved). Fails: as jobDepthMaps, "Can't save depth maps: ".
    void installDepthBlocks(const std::shared_ptr<Frame>& frame);
    // The depth maps the cloud steps read: with "reuse_depth" the frame's, as the local task
    // takes them (TaskBuildDenseCloud::storedDepthMaps), else the job's blocks (jobDepthMaps).
    std::shared_ptr<DepthMaps> cloudDepthMaps(const std::shared_ptr<Frame>& frame);
    bool initializeDenseCloud(const std::shared_ptr<Frame>& frame,
                              const ProgressCallback& progress);
    bool filterDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool buildDenseCloud(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool finalizeDenseCloud(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool cleanup1();
    bool cleanup2();
    // A builder set up as every cloud step's: the chunk's region, the task's density, the
    // resolution of the subtask (checked) and, when given, the camera volumes.
    void configureCloudBuilder(const std::shared_ptr<Frame>& frame, DenseCloudBuilder& builder,
                               double resolution) const;
    // The subtask's "resolution". Fails: "Invalid resolution" when not positive and finite.
    double subtaskResolution() const;
    // The per-camera files of the filtered depth maps, and their loading.
    void saveFilteredDepthMaps(DepthMaps& filtered, const KeySet& keys) const;
    void loadFilteredDepthMaps(DepthMaps& maps, const KeySet& keys) const;
    void makeColorMaps(const std::vector<std::shared_ptr<Camera>>& cameras, DepthMaps& filtered,
                       const ProgressCallback& progress) const;
    std::vector<std::shared_ptr<typed_image<std::uint8_t>>> loadColorMaps(
        const std::vector<std::shared_ptr<Camera>>& cameras, DepthMaps& maps) const;
    // The parameters every reported subtask carries; the cloud steps' also "resolution".
    ParamMap subtaskParams() const;
    ParamMap cloudParams(double resolution) const;

    TaskBuildDenseCloud task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string depthMapsFolder_;       // absolute; empty with "reuse_depth"
    std::string depthMapsFolderName_;   // its last component, as reported
    std::string denseCloudFolder_;      // absolute
    std::string denseCloudFolderName_;  // its last component, as reported
    std::string runToken_;              // the run's, the same in both folders
    std::string depthRunFolder_;        // depthMapsFolder_ + "/" + runToken_; "" with
                                        // "reuse_depth", or for a cleanup once it went
    std::string cloudRunFolder_;        // denseCloudFolder_ + "/" + runToken_ (a cleanup's: ""
                                        // once it went)
};

// The depth maps of one depth-map group's result as the one block its item saves: the builder's
// single block as it is, else a new block holding every depth map of all the blocks (the first
// block's map of a key when several hold it); an empty block for none.
// Fails: disk_io_error when a block cannot be read.
std::shared_ptr<DepthMapsBlock> depthMapsAsOneBlock(const std::shared_ptr<DepthMaps>& depthMaps);

}  // namespace orb
