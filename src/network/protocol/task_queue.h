#pragma once

// The work of one task of a batch for one chunk, one chunk and frame, or the whole project: a
// sequence of parallel regions whose items nodes process at the same time, the next region
// starting only when every item of the current one has completed. Every queue starts with one
// region of one item, the task's first step; each subtask a finished item reports becomes a
// further region, appended at the end, with as many items as the subtask's size.
//
// Weights and progress: the regions' weights are percents of the queue's work and add up to 100.
// A finishing item's subtask of duration d takes d percent of the finishing region's weight; the
// queue's progress is the weight of the regions before the active one plus the active region's
// weight times the mean of its items (a running item at its reported percent, a completed one at
// 100, a pending one at 0).
//
// Hand-outs: every time an item is handed out it gets a number of its own, unique in the server's
// run (Workitem::number), which its "run" message and the node's reports carry. A report names
// the hand-out it answers: one of an earlier hand-out of the item (an item sent again, or given
// to another node, whose first answer comes late) is discarded with a printed line, so an item
// takes one result only, that of its current hand-out.
//
// Bounds: a queue holds at most kMaxQueueRegions regions and kMaxQueueItems items in all, and an
// item handed back kMaxItemFailures times fails the queue (it is aborted, failed() is true), so a
// node's report can neither exhaust the server's memory nor keep a batch running for ever.
// Subtask durations that add up to more than 100 are scaled to 100 (weights never go negative).
//
// Owns: its regions. Borrows: its owner (the batch scheduler's task), which outlives it.
// Threads: every queue's state is guarded by one process-wide queue lock, the innermost lock of
// the server: the owner's refresh() and schedule() are called after it is released. Fails: a
// report for a wrong region, item or status prints one line and changes nothing.

#include "foundation/variant.h"
#include "network/protocol/protocol_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class Workitem;

// Most regions one queue may hold.
constexpr size_t kMaxQueueRegions = 4096;
// Most work items one queue may hold, over all its regions.
constexpr size_t kMaxQueueItems = 1u << 20;
// Hand-backs of one item after which its queue fails.
constexpr size_t kMaxItemFailures = 5;

// What a queue needs of the task that holds it (the batch scheduler's Task implements it).
class TaskQueueOwner {
  public:
    virtual ~TaskQueueOwner();
    // The task's name and parameters and the batch's project path; constant once made.
    virtual std::string taskName() const = 0;
    virtual ParamMap taskParams() const = 0;
    virtual std::string path() const = 0;
    // The id of the batch the task belongs to.
    virtual int batchId() const = 0;
    // Called after a queue changed, without the queue lock: the task recounts its state.
    virtual void refresh() = 0;
    // Called after an item finished or was handed back, without the queue lock: a scheduling
    // pass (which the scheduler skips when this thread is already inside one).
    virtual void schedule() = 0;
};

class TaskQueue {
  public:
    struct ItemState {
        int status = Pending;       // Pending, InProgress or Completed
        double progress = 0;        // percent the node last reported; 0 when handed out
        size_t failures = 0;        // times this item was handed back
        std::uint32_t handOut = 0;  // number of its latest hand-out; 0 before the first
    };

    struct ParallelRegion {
        double weight = 0;             // share of the queue's work, percent
        std::string name;              // the subtask's name; empty for the first region
        ParamMap params;               // its parameters; empty for the first region
        std::vector<ItemState> items;  // all pending when made
    };

    // Status, progress and counts, read together.
    struct Snapshot {
        int status = Pending;
        double progress = 0;
        size_t pending = 0;
        size_t running = 0;
        size_t failures = 0;
        bool failed = false;
        bool started = false;  // an item was handed out at least once
    };

    // One region of weight 100 with one pending item; chunk and frame -1 (none).
    explicit TaskQueue(TaskQueueOwner* owner);
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // The chunk and frame the queue is bound to (-1 for none); set by the owner once, before
    // the queue is used.
    void bind(int chunkKey, int frameKey);
    int chunk() const { return chunk_; }
    int frame() const { return frame_; }
    // Gives the first region a subtask name, which its item then carries as any later region's
    // does (a step the server itself asks for, not a task's first request). Before use.
    void nameFirstStep(const std::string& name);

    // The first pending item of the active region, marked in progress; null when the queue is
    // aborted or completed, or every item of the active region is out already.
    std::shared_ptr<Workitem> nextItem();
    // The item's last reported progress; 0 (with a printed line) for bad indexes.
    double itemProgress(size_t region, size_t item) const;
    // The reports of hand-out `handOut` of an item; each checks that the item is running under
    // that hand-out, else prints why and changes nothing.
    // Stores a running item's progress, then refresh().
    void setItemProgress(size_t region, size_t item, std::uint32_t handOut, double value);
    // Hands a running item back (pending again, one failure more; after kMaxItemFailures the
    // queue fails), then refresh() and schedule().
    void failItem(size_t region, size_t item, std::uint32_t handOut);
    // Completes a running item and appends a region per result, then refresh() and schedule().
    // Results beyond the region or item bounds fail the item instead (as failItem).
    void finishItem(size_t region, size_t item, std::uint32_t handOut,
                    const std::vector<SubtaskResult>& results);
    // Hands out nothing more; becomes aborted once no item runs. The owner is not called (it
    // aborts its queues under its own lock).
    void abort();

    Snapshot snapshot() const;
    // Copies of the regions, for reports and tests.
    std::vector<ParallelRegion> regions() const;

    std::string taskName() const { return owner_->taskName(); }
    ParamMap taskParams() const { return owner_->taskParams(); }
    std::string path() const { return owner_->path(); }
    int batchId() const { return owner_->batchId(); }

  private:
    // Checks a report's indexes and, for a report of hand-out `handOut` (not 0), that the item
    // runs under that hand-out; prints the first failed check. Queue lock held.
    bool checkItem(size_t region, size_t item, std::uint32_t handOut = 0) const;
    void update();           // queue lock held
    void computeProgress();  // queue lock held
    void failLocked(size_t region, size_t item);

    std::vector<std::shared_ptr<ParallelRegion>> regions_;
    int status_ = Pending;
    size_t pending_ = 0;
    size_t running_ = 0;
    size_t failures_ = 0;
    double progress_ = 0;
    bool aborted_ = false;
    bool failed_ = false;
    bool started_ = false;
    size_t active_ = 0;
    size_t itemCount_ = 1;
    TaskQueueOwner* owner_;
    int chunk_ = -1;
    int frame_ = -1;
};

// One hand-out of an item while a node processes it: what the "run" message names and where the
// node's reports go. Threads: the fields are fixed once made, except results, which the one
// connection that received the "finished" report fills before calling finished().
class Workitem {
  public:
    Workitem(TaskQueue* queue, size_t region, size_t item, std::uint32_t number);

    std::string path() const { return queue_->path(); }
    std::string taskName() const { return queue_->taskName(); }
    ParamMap taskParams() const { return queue_->taskParams(); }
    int chunk() const { return queue_->chunk(); }
    int frame() const { return queue_->frame(); }
    int batchId() const { return queue_->batchId(); }
    size_t region() const { return region_; }
    size_t item() const { return item_; }
    // The number of this hand-out (never 0), unique in the server's run.
    std::uint32_t number() const { return number_; }

    double progress() const { return queue_->itemProgress(region_, item_); }
    void setProgress(double value) { queue_->setItemProgress(region_, item_, number_, value); }
    void finished() { queue_->finishItem(region_, item_, number_, results); }
    void failed() { queue_->failItem(region_, item_, number_); }

    std::string subtaskName;  // the region's name; empty for the first region
    ParamMap subtaskParams;   // the region's parameters; empty for the first region
    size_t size = 0;          // the region's item count; 0 for the first region
    // Set on the first request of a target whose project this server has not given work before
    // (batch_scheduler.h): the node removes what earlier runs left there first.
    bool removeLeftovers = false;
    // The item's record's share of a step of several records (batch_scheduler.h).
    StepShare step;
    std::vector<SubtaskResult> results;  // the node's reported subtasks

  private:
    TaskQueue* queue_;  // borrowed; the queue lives as long as the server
    size_t region_;
    size_t item_;
    std::uint32_t number_;
};

}  // namespace orb
