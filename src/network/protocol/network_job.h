#pragma once

// What a processing node runs for one "run" request of the dispatch server: the decoded request
// (NetworkJobParams), the job base class (NetworkJob) and the seam through which the library of
// distributed jobs, which sits above this one, gives the node its job factory.
//
// A request names a task (its name and parameters), its target (chunk and frame keys, -1 for
// none) and, for every request but a target's first, the subtask and work item to run. A job
// runs it once and appends to `subtasks` the subtasks that follow (the server queues them in
// that order, each after the ones before it have finished).
//
//   registerNetworkJobFactory(&createNetworkJob);       // once, at start-up, from above
//   std::shared_ptr<NetworkJob> job = makeNetworkJob(params, networkBasePath);
//   if (job && job->run(progress)) ... params->subtasks ...
//
// Threads: a request is filled by the node's reader thread before the job starts and read by the
// job's thread afterwards; a job is run by one thread. The factory registration is guarded and
// may be made from any thread. Fails: a job fails by returning false or throwing.

#include "foundation/progress.h"
#include "foundation/variant.h"
#include "network/protocol/protocol_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orb {

// One "run" request, as a node decoded it.
struct NetworkJobParams {
    std::string path;                // project file path as the server has it (may be relative)
    int chunk = -1;                  // chunk key of the target; -1 when the request has none
    int frame = -1;                  // frame key of the target; -1 when none
    std::string taskName;            // the task's name in the task factory
    ParamMap taskParams;             // the task's parameters
    std::string subtaskName;         // empty on the first request for a target
    std::uint64_t subtaskIndex = 0;  // this work item's index, below subtaskSize
    std::uint64_t subtaskSize = 0;   // work items of the subtask; 0 without a subtask
    ParamMap subtaskParams;          // what the job gave the subtask when it reported it
    bool removeLeftovers = false;    // first remove what earlier runs left at the target
    StepShare step;                  // the record's share of a step of several records
    std::vector<SubtaskResult> subtasks;  // filled by the job: the subtasks that follow
    // Set by the node that runs the request: whether it still holds the work item (the server
    // takes a node it finds lost off its item, closes its connection and hands the item to
    // another node), in the server's own word: the node asks and waits for the answer, at most
    // the silence time. Empty: held (a request run outside a node). Called from the job's
    // threads (the pool's among them), before every change of a file (dispatch_client.h).
    std::function<bool()> held;
};

// The node no longer holds the request's work item: nothing more of it may be written.
class work_item_lost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a node says of an item the server took from it.
constexpr const char* kWorkItemLostText = "Work item lost: the server took it from this node";

// Called by a job at the start of a step: throws work_item_lost (kWorkItemLostText) when
// `params.held` says the node no longer holds the item, so that a node that was stopped or cut
// off and goes on late stops before it computes anything more. What keeps such a node from
// writing is not this call but the node's file change gate (dispatch_client.h), which asks the
// same question immediately before every file the job renames into place, removes or makes.
void ensureHeld(const NetworkJobParams& params);

// The step the server sends, once a batch has ended, for each target where a job of it may have
// left files (batch_scheduler.h), so that no job's intermediate files outlive the batch: a request
// whose subtask has this name (one item) removes what distributed jobs left in the target's
// folder and reports nothing more.
constexpr const char* kRemoveLeftoversStep = "removeLeftovers";

// Appends a subtask to the request's results: `size` work items (at most kMaxSubtaskSize),
// `duration` the percent of this work item's region weight that it takes over.
void addSubtask(NetworkJobParams& params, const std::string& name, const ParamMap& subtaskParams,
                std::uint64_t size, double duration);

// A job: one request run once. Derived classes hold what they need of the task.
// Owns: its share of the request. Threads: run on one thread.
class NetworkJob {
  public:
    NetworkJob(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    NetworkJob(const NetworkJob&) = delete;
    NetworkJob& operator=(const NetworkJob&) = delete;
    virtual ~NetworkJob();

    // Runs the request with the node's progress callback. True: success, the subtasks appended
    // to the request follow. Fails: false or an exception (its text is the node's message).
    virtual bool run(const ProgressCallback& progress) = 0;

    const std::shared_ptr<NetworkJobParams>& params() const { return params_; }
    // The node's root folder: relative project paths are taken from it, and no project outside
    // it is opened; empty: the current folder.
    const std::string& networkBasePath() const { return networkBasePath_; }

  private:
    std::shared_ptr<NetworkJobParams> params_;
    std::string networkBasePath_;
};

// Makes the job of a request (null when no job or task has the request's name).
using NetworkJobFactory = std::function<std::shared_ptr<NetworkJob>(
    const std::shared_ptr<NetworkJobParams>&, const std::string& networkBasePath)>;

// Installs the factory every node uses from then on (an empty one removes it).
void registerNetworkJobFactory(NetworkJobFactory factory);
// The job of the registered factory; null without a factory or when it has no job.
std::shared_ptr<NetworkJob> makeNetworkJob(const std::shared_ptr<NetworkJobParams>& params,
                                           const std::string& networkBasePath);

}  // namespace orb
