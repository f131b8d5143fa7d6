#pragma once

// The state of a network processing server: the batches control clients submitted, the nodes
// that registered, and the rule that gives each work item to one idle node. Nothing is stored on
// disk. A batch is one submission (a project path and tasks run one after the other); each task
// splits its work into task queues (task_queue.h), one per chunk, or per chunk and frame, that
// it names, or one for the whole project.
//
// Scheduling: a pass orders nodes by descending priority (registration order among equals) and
// batches by descending priority (creation order among equals); each idle, unpaused node in turn
// is offered the next work item of the first batch that has one. An item no node takes goes back
// to its queue as a failure. A new batch is paused; only a resumed batch gets work, and only its
// current task gives it.
//
// Steps of several records: a record marked NetworkTask::continuesStep carries on the step of
// the record before it. Every work item of the step's records carries the step's token (a new
// one for each step of each batch) and its record's share (StepShare): the records before the
// last hold what they make outside the project for the next, and the last saves the whole step's
// change into it, so that a step that fails or is aborted part-way leaves the project as it was.
//
// Leftovers: once a batch has ended, completed or aborted (no item of it running any more), each
// target (chunk, or chunk and frame) where one of its queues had work handed out and where a job
// may have left files (the queue did not complete, or an item of it was handed back: a node lost
// in the middle of a step; or its record held results for a later record of its step, which wait
// until the batch has ended) gets one kRemoveLeftoversStep item (network_job.h); a queue that
// completed undisturbed ran its job's own cleanup. These items go before any batch's, and a batch
// gets no work while such an item for its project path is still to be done, so a node never
// removes files a job of a later batch is using. They are not batches: listBatches does not show
// them; a node working on one reports the ended batch's id. And the first batch on a project
// path since this server started (whose leftovers no earlier batch here can have removed: a
// server killed in the middle of one) has the first request of each target marked
// Workitem::removeLeftovers, so the node removes what is left there before the job begins.
//
// Owns: batches (never deleted: finished ones stay findable by id) and nodes, by shared pointer,
// and the record of refused nodes.
// Threads: any thread. Locks are taken in one order only: scheduler lock (recursive) -> batch
// lock -> task lock -> queue lock; calls back up are made after the lower lock is released. A
// pass that hands an item back does not start another pass on the same thread. Node::run is
// called under the scheduler lock and must not block on the network: it queues the message for
// the node's own sender, so a stalled node cannot freeze the server. Fails: createBatch gives an
// empty pointer for a path that has a batch still running; look-ups of unknown ids give empty
// pointers.

#include "network/protocol/protocol_records.h"
#include "network/protocol/refused_nodes.h"
#include "network/protocol/task_queue.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orb {

class Batch;
class BatchScheduler;
class LeftoverSweep;

// A node's failure as the batch keeps it.
struct BatchError {
    std::time_t time = 0;  // when the server received it, seconds since 1970
    int nodeId = -1;       // the node that reported it
    std::string message;   // the node's message
    // The task that failed, and the chunk and frame keys of its failed work item (-1 for none,
    // and for the server's own word on a task whose item kept failing).
    std::string task;
    int chunk = -1;
    int frame = -1;
};

// The same failure as the node keeps it.
struct NodeError {
    std::time_t time = 0;
    int batchId = -1;  // the batch of the failed work item
    std::string message;
};

// The scheduler's view of a processing node (the dispatch server implements it).
class Node {
  public:
    virtual ~Node();
    // True when the node has no work item.
    virtual bool isIdle() = 0;
    // Gives the node an item; false when it cannot take it (then the item goes to another
    // node). Called under the scheduler lock: must not block (see the file comment).
    virtual bool run(const std::shared_ptr<Workitem>& item) = 0;
    virtual bool abort() = 0;
    virtual std::shared_ptr<Workitem> workitem() = 0;
    virtual std::shared_ptr<NodeError> lastError() = 0;
    virtual size_t errorCount() = 0;
    virtual std::string hostname() = 0;
    virtual std::string version() = 0;

    std::atomic<int> id{-1};          // given at registration
    std::atomic<bool> paused{false};  // a paused node gets no new work
    std::atomic<int> priority{0};     // a larger value is served first
};

// The snapshot of one task of a batch (its JSON form is taskStatusToJson).
struct TaskStatusInfo {
    std::string name;
    ParamMap params;
    int status = Pending;
    double progress = 0;      // percent
    size_t nodesWaiting = 0;  // pending items (0 unless the current task)
    size_t nodesActive = 0;   // running items (0 unless the current task)
    size_t nodesFailed = 0;   // hand-backs, never reset
    double timeElapsed = 0;   // seconds in progress
    double timeLeft = 0;      // estimated seconds left
    size_t itemsTotal = 0;    // queues
    size_t itemsDone = 0;     // completed queues
};

// The task progress object: "name", "params", "status", "time_elapsed", "time_left",
// "progress", "items_total", "items_done", "nodes_active", "nodes_waiting", "nodes_failed".
Json::Value taskStatusToJson(const TaskStatusInfo& info);
// {"time","node_id","message","task","chunk","frame"} ("task" where the error names one, "chunk"
// and "frame" where its work item has them) and {"time","batch_id","message"},
// times as the low 32 bits.
Json::Value batchErrorToJson(const BatchError& error);
Json::Value nodeErrorToJson(const NodeError& error);

// The snapshot of a batch; status is Paused for a paused batch that is pending or in progress.
struct BatchStatusInfo {
    std::string path;
    int status = Pending;
    int priority = 0;
    std::time_t timeStarted = 0;
    std::vector<TaskStatusInfo> tasks;
};

// A target of an ended batch whose files a kRemoveLeftoversStep item removes.
struct LeftoverTarget {
    std::string taskName;  // a task that worked there, named in the item's "run" message
    ParamMap taskParams;
    int chunk = -1;
    int frame = -1;  // -1: the chunk's own folder and its frames' folders
};

// One task of a batch and its queues.
class Task : public TaskQueueOwner {
  public:
    // One queue per chunk key (ascending), then per chunk and frame key (ascending), or one
    // queue for the whole project when the record names none.
    Task(Batch* batch, const NetworkTask& record);

    int statusCode() const;
    std::shared_ptr<Workitem> nextWorkitem();
    void abort();
    // The counters of a snapshot (name and params included).
    TaskStatusInfo snapshot() const;
    const std::vector<std::shared_ptr<TaskQueue>>& queues() const { return queues_; }

    // Makes this task the next record of the step of `earlier`, the task before it in the batch
    // (NetworkTask::continuesStep): `earlier` holds its results for this one, under the step's
    // token (a new one when `earlier` began the step). Before the batch runs.
    void continueStepOf(Task& earlier);
    // The task's share of its step, which its work items carry; fixed once the batch runs.
    const StepShare& step() const { return step_; }

    // TaskQueueOwner
    std::string taskName() const override { return name_; }
    ParamMap taskParams() const override { return params_; }
    std::string path() const override;
    int batchId() const override;
    void refresh() override;
    void schedule() override;

  private:
    void update();  // task lock held

    Batch* batch_;
    std::string name_;
    ParamMap params_;
    int status_ = Pending;
    double progress_ = 0;
    size_t pending_ = 0;
    size_t running_ = 0;
    size_t failures_ = 0;
    size_t completedQueues_ = 0;
    double estimatedTotal_ = 0;
    double elapsed_ = 0;
    std::chrono::steady_clock::time_point timerStart_;
    bool timerRunning_ = false;
    bool aborted_ = false;
    StepShare step_;
    std::vector<std::shared_ptr<TaskQueue>> queues_;
};

class Batch {
  public:
    // `firstOnPath`: no earlier batch of this server had the path (see the file comment).
    Batch(BatchScheduler* scheduler, int id, std::string path, bool firstOnPath = false);

    int id() const { return id_; }
    const std::string& path() const { return path_; }
    bool isFirstOnPath() const { return firstOnPath_; }
    void addTask(const NetworkTask& record);
    // Sets or clears the paused flag; resume then makes a pass.
    bool pause();
    bool resume();
    bool isPaused() const { return paused_; }
    // Aborts every task, asks the nodes working for the batch to abort, archives.
    bool abort();
    void setPriority(int priority);
    int priority() const;
    int statusCode() const;
    void setLastError(std::shared_ptr<BatchError> error);
    std::shared_ptr<BatchError> lastError() const;
    std::shared_ptr<Workitem> nextWorkitem();
    // Recounts the status; archives the batch when it changed.
    void refresh();
    BatchStatusInfo status() const;
    void schedule();
    // The targets whose queues handed out work and may have left a job's files behind (one per
    // target, in queue order).
    std::vector<LeftoverTarget> leftoverTargets() const;

  private:
    void updateStatus();  // batch lock held

    BatchScheduler* scheduler_;
    int id_;
    std::string path_;
    bool firstOnPath_;
    int status_ = Pending;
    int priority_ = 0;
    std::time_t created_;
    std::atomic<bool> paused_{true};
    bool aborted_ = false;
    size_t currentTask_ = 0;
    std::shared_ptr<BatchError> lastError_;
    std::vector<std::shared_ptr<Task>> tasks_;
};

class BatchScheduler {
  public:
    BatchScheduler() = default;
    BatchScheduler(const BatchScheduler&) = delete;
    BatchScheduler& operator=(const BatchScheduler&) = delete;

    // A new paused batch with the next id; empty (no id used) when an active batch for the same
    // path is neither completed nor aborted.
    std::shared_ptr<Batch> createBatch(const std::string& path,
                                       const std::vector<NetworkTask>& tasks);
    std::shared_ptr<Batch> findBatch(int id) const;
    std::shared_ptr<Batch> findBatchByPath(const std::string& path) const;
    std::shared_ptr<Node> findNode(int id) const;
    std::vector<std::shared_ptr<Batch>> batches() const;
    std::vector<std::shared_ptr<Batch>> finishedBatches() const;
    std::vector<std::shared_ptr<Node>> nodes() const;
    // Gives the node the next id, then a pass.
    void addNode(const std::shared_ptr<Node>& node);
    void removeNode(const std::shared_ptr<Node>& node);
    // One scheduling pass; returns at once on a thread already inside one.
    void schedule();
    void abortBatchNodes(int batchId);
    // Moves completed and aborted batches to the finished list, with a removal of leftovers for
    // each of their targets that may need one.
    void archiveFinished();
    // Removals of leftovers not yet completed (or given up after failing).
    size_t pendingLeftoverSweeps() const;
    // When the scheduler was made (the server started), seconds since 1970: batches live in
    // memory only, so none is older.
    std::time_t started() const { return started_; }
    // The nodes the dispatch server refused at registration lately, which the control server
    // lists (refused_nodes.h). Guarded by its own lock.
    RefusedNodes& refusedNodes() { return refused_; }

  private:
    std::shared_ptr<Workitem> nextWorkitem();  // scheduler lock held
    std::shared_ptr<Batch> findActiveByPath(const std::string& path) const;

    const std::time_t started_ = std::time(nullptr);
    int nextBatchId_ = 0;
    int nextNodeId_ = 0;
    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<Batch>> active_;
    std::vector<std::shared_ptr<Node>> nodes_;
    std::vector<std::shared_ptr<Batch>> finished_;
    std::vector<std::shared_ptr<LeftoverSweep>> sweeps_;  // in the order the batches ended
    std::set<std::string> pathsSeen_;                     // of every batch created
    RefusedNodes refused_;
};

}  // namespace orb
