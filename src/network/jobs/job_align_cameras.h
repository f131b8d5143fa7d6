#pragma once

// The network job of "AlignCameras": aligns the cameras of one chunk hierarchically over several
// processing nodes. With "network_distribute" false (or a camera list while some camera is
// aligned already, or a stereo photo pair) the whole task runs on the node that received the
// request and saves the chunk, as a local run would.
//
// Distributed, the task is a chain of subtasks, every later one carrying "data_folder" (the
// name of the job's data folder), "run_token" (the run's token, network_jobs.h) and, where it
// matters, "level":
//   (first request)  makes a data folder "align.tmp" (or "align.tmp.N" when taken, so that two
//                    batches on one chunk never share files) beside the chunk archive and in it
//                    the folder of a new run token, which holds every file of the run, then runs
//                    "initialize"
//   "initialize"     the run's start ("align.start"), match counts between cameras and their
//                    partition into alignment groups
//   "align"          G items: the cameras of alignment group `subtaskIndex` aligned into a block
//   "update"         1 item: gathers the blocks of its level; schedules a "merge" pass and
//                    another "update", or "finalize"
//   "merge"          K items: the blocks of merging group `subtaskIndex` joined into one block
//                    (its input blocks passed on when the join fails)
//   "finalize"       1 item: the blocks left joined through their references into the final
//                    block, which is filtered, adjusted and stored into the chunk, with the
//                    local task's metadata ("align/duration" from the run's start); the chunk saved
//   "cleanup"        1 item: deletes the data folder (only while it holds this run's folder)
// Each step works on the chunk prepared as the local task prepares it (cameras reset, sensors
// back to their initial calibration), with the steps and seeds of the local hierarchical
// alignment, so the products are those of a local run that aligns hierarchically.
//
// Refusals instead of silent results: a "finalize" left without a block that aligned any
// camera fails with "Can't align cameras" and leaves the chunk as it was (it never saves a
// chunk whose alignment was wiped); every file that cannot be written or read fails its step
// with the file's name. "data_folder" must be one path component naming an "align.tmp" folder
// inside the chunk archive's folder, and "run_token" the token of a run whose folder is in it:
// a request of another run (one whose folder is gone, its name given to a later batch) is
// refused with "Stale data folder: " and touches nothing.
//
// Owns: its task. Threads: run on one thread. Fails: "Can't open project: ", null_chunk, the
// task's parameter errors, "Can't align cameras", "Invalid data folder: <name>", "Invalid run
// token: <token>", "Stale data folder: <name>/<token>", "Can't create alignment folder: <path>",
// "Can't create run folder: <path>", "Can't save/load <what>: <path>"; false for a chunk never
// saved (no archive path) and a subtask name the job does not know.

#include "alignment/sfm/alignment_params.h"
#include "network/protocol/network_job.h"
#include "tasks/reconstruction_tasks.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orb {

class Chunk;

// The name of the data folder, before any counter.
constexpr const char* kAlignmentFolderName = "align.tmp";

// The settings every step of the job aligns, merges and filters with: the task's own values
// (thresholds, sigma, match level, minimum images, the sigma filter, adaptive fitting) over the
// cameras it aligns, as the local task derives them (initAlignmentParams).
// Fails: std::runtime_error "Can't align cameras: no camera to align" when `cameras` names none.
AlignmentSettings alignmentJobSettings(const TaskAlignCameras& task,
                                       const std::shared_ptr<Chunk>& chunk, const KeySet& cameras);

class JobAlignCameras : public NetworkJob {
  public:
    JobAlignCameras(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    ~JobAlignCameras() override;

    bool run(const ProgressCallback& progress) override;

  private:
    bool initialize(const std::shared_ptr<Chunk>& chunk);
    bool alignGroup(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    bool update(const std::shared_ptr<Chunk>& chunk);
    bool mergeGroup(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    bool finalize(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    ParamMap subtaskParams(int level) const;

    TaskAlignCameras task_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    int level_ = 0;
    std::string dataFolder_;
    std::string dataFolderName_;
    std::string runFolder_;  // this run's files: dataFolder_ + "/" + runToken_
    std::string runToken_;
};

}  // namespace orb
