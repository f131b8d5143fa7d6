#pragma once

// The network job of "MatchPhotos": finds the tie points of one frame's photos on several
// processing nodes at once. With "network_distribute" false the whole task runs on the node that
// received the request and saves the frame, as a local run would.
//
// Distributed, the task is a chain of subtasks (each reported by the one before it, every later
// one carrying "data_folder", the name of the job's data folder, and "run_token", the run's token,
// network_jobs.h):
//   (first request)  makes a data folder "point_cloud.tmp" (or "point_cloud.tmp.N" when taken,
//                    so that two batches on one frame never share files) beside the frame
//                    archive and in it the folder of a new run token, which holds every file of
//                    the run, then runs "initialize"
//   "initialize"     the run's start ("match.start"), image pairs, detection groups, matching
//                    groups; reports the rest
//   "detect"         G items: the keypoints of detection group `subtaskIndex`
//   "prematch"       M items, with preliminary matching (preselection 1 or 2): the matches of
//                    the keypoint subsets of matching group `subtaskIndex`
//   "select"         1 item, with preliminary matching: keeps the pairs with 20 or more
//                    matches, partitions them anew
//   "match"          M items: the matches of matching group `subtaskIndex`
//   "finalize"       1 item: tracks, projections and colours into the frame's new point cloud
//                    (tie points without 3D positions), its metadata as the local task's
//                    ("match/duration" from the run's start), the frame saved
//   "cleanup"        1 item: deletes the data folder (only while it holds this run's folder)
// Durations (shares of the reporting step's progress): detect 40 (30 with preliminary
// matching), prematch 30, select 40, match 60 (95 from "select"), finalize 0 (5), cleanup 1.
//
// Images are the planes with a photo of the frame's enabled cameras, cameras by ascending key,
// planes ascending; an image index is a position in that list, which every step rebuilds alike.
// Every step uses the matching settings the local task uses, so the products are the local
// task's, tracks numbered as the local task numbers them ("finalize" joins the groups' matches
// in pair order). The pairs are grouped by blocks of images, so that an item touches few
// images, and a node keeps the search indexes it built between the matching items of a job
// (at most an eighth of the memory, 1 GiB at most): a local run builds each index once.
//
// Paths: "data_folder" must be one path component naming a "point_cloud.tmp" folder of the job,
// resolved in the frame archive's folder, and "run_token" the token of a run whose folder is in
// it; anything else is refused before a file is touched, so no request makes a node read, write
// or delete outside its run. A request of another run (a node taken as lost that goes on after
// its batch ended and a later batch was given the folder's name) is refused with "Stale data
// folder: ", and every file it had been allowed to change before it stopped is named by its own
// run's token: however late it goes on, it never removes nor replaces a later batch's file.
//
// Owns: its task. Threads: run on one thread; "match" loads keypoints on the worker pool.
// Fails: "Can't open project: ", null_chunk, null_frame, the task's parameter errors, "Not
// enough cameras", "Empty pairs list", "Invalid data folder: <name>", "Invalid run token:
// <token>", "Stale data folder: <name>/<token>", "Can't create matching folder: <path>", "Can't
// create run folder: <path>", and "Can't save/load <what>: <path>" for every file; false for a
// frame never saved (no archive path) and a subtask name the job does not know.

#include "network/protocol/network_job.h"
#include "tasks/editing_tasks.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orb {

class Frame;
struct JobProject;

// The name of the data folder, before any counter.
constexpr const char* kMatchingFolderName = "point_cloud.tmp";

class JobMatchPhotos : public NetworkJob {
  public:
    JobMatchPhotos(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobMatchPhotos() override;

    bool run(const ProgressCallback& progress) override;

  private:
    bool initialize(const std::shared_ptr<Frame>& frame);
    bool selectPairs(const std::shared_ptr<Frame>& frame);
    bool detect(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    bool match(const std::shared_ptr<Frame>& frame, bool prematch,
               const ProgressCallback& progress);
    bool finalize(const JobProject& project, const std::shared_ptr<Frame>& frame);
    // The parameters every reported subtask carries.
    ParamMap subtaskParams() const;

    TaskMatchPhotos task_;
    std::string projectPath_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::string dataFolder_;      // absolute
    std::string dataFolderName_;  // its last component, as reported
    std::string runFolder_;       // this run's files: dataFolder_ + "/" + runToken_
    std::string runToken_;
};

}  // namespace orb
