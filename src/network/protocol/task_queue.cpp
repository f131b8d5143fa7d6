/*
 * Hands out the items of one active region at a time and applies the reports that come back for
 * them. nextItem() wraps a pending item in a Workitem, whose progress, failure or finish call
 * returns here with its indexes and hand-out number and must pass checkItem() before any state
 * changes. Status changes then go through update(), which advances the active region, recounts and
 * recomputes progress. Public methods that touch this state take the queue lock, which is not
 * recursive, while checkItem(), failLocked(), update() and computeProgress() expect it to be held
 * already.
 */
#include "network/protocol/task_queue.h"

#include "foundation/log.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace orb {

namespace {

// The queue lock: one for every queue, the innermost lock of the server.
std::mutex& queueLock() {
    static std::mutex lock;
    return lock;
}

constexpr double kFullWeight = 100.0;

// The number of the next hand-out of any queue; 0 is never given (it means none).
std::uint32_t nextHandOut() {
    // The counter wraps: after 4294967295 the stored value is 0, so the next call draws 0,
    // discards it and returns 1. checkItem() reads 0 as "no hand-out given" and would skip its
    // status checks for it.
    static std::atomic<std::uint32_t> next{1};
    std::uint32_t n = next++;
    while (n == 0) {
        n = next++;
    }
    return n;
}

}  // namespace

TaskQueueOwner::~TaskQueueOwner() = default;

TaskQueue::TaskQueue(TaskQueueOwner* owner) : owner_(owner) {
    // This single item is the one itemCount_ starts at. The status stays Pending until the first
    // update().
    auto first = std::make_shared<ParallelRegion>();
    first->weight = kFullWeight;
    first->items.resize(1);
    regions_.push_back(std::move(first));
}

// Takes no lock, and chunk() and frame() read without one too, so it must run before other threads
// can see the queue.
void TaskQueue::bind(int chunkKey, int frameKey) {
    chunk_ = chunkKey;
    frame_ = frameKey;
}

void TaskQueue::nameFirstStep(const std::string& name) {
    std::lock_guard<std::mutex> lock(queueLock());
    regions_.front()->name = name;
}

std::shared_ptr<Workitem> TaskQueue::nextItem() {
    std::lock_guard<std::mutex> lock(queueLock());
    if (aborted_ || active_ >= regions_.size()) {
        return nullptr;
    }
    ParallelRegion& region = *regions_[active_];
    for (size_t i = 0; i < region.items.size(); ++i) {
        ItemState& state = region.items[i];
        if (state.status != Pending) {
            continue;
        }
        state.status = InProgress;
        // Clears the percent of an earlier attempt, which computeProgress() would otherwise count
        // for the new one.
        state.progress = 0;
        state.handOut = nextHandOut();
        started_ = true;
        auto work = std::make_shared<Workitem>(this, active_, i, state.handOut);
        // An unnamed first region leaves the work item's name empty and its size 0; after
        // nameFirstStep() the same item carries the name and size 1.
        if (active_ != 0 || !region.name.empty()) {
            work->subtaskName = region.name;
            work->subtaskParams = region.params;
            work->size = region.items.size();
        }
        update();
        return work;
    }
    return nullptr;
}

// The range checks come before the lookups that depend on them. itemProgress() passes no hand-out,
// so it can read a pending or completed item, but only in the active region.
bool TaskQueue::checkItem(size_t region, size_t item, std::uint32_t handOut) const {
    const char* problem = nullptr;
    if (region >= regions_.size()) {
        problem = "TaskQueue: region index out of range";
    } else if (region != active_) {
        problem = "TaskQueue: region is not active";
    } else if (item >= regions_[region]->items.size()) {
        problem = "TasqQueue: item index out of range";
    } else if (handOut != 0 && regions_[region]->items[item].status != InProgress) {
        problem = "TaskQueue: item status mismatch";
    } else if (handOut != 0 && regions_[region]->items[item].handOut != handOut) {
        // The item was handed out again since (sent again, or given to another node): this is
        // the late answer of an earlier hand-out, and the item takes its current one's only.
        problem = "TaskQueue: report of an earlier hand-out of the item discarded";
    }
    if (problem != nullptr) {
        logOut() << problem << std::endl;
        return false;
    }
    return true;
}

double TaskQueue::itemProgress(size_t region, size_t item) const {
    std::lock_guard<std::mutex> lock(queueLock());
    if (!checkItem(region, item)) {
        return 0;
    }
    return regions_[region]->items[item].progress;
}

void TaskQueue::setItemProgress(size_t region, size_t item, std::uint32_t handOut, double value) {
    {
        std::lock_guard<std::mutex> lock(queueLock());
        if (!checkItem(region, item, handOut)) {
            return;
        }
        regions_[region]->items[item].progress = value;
        // No status changed, so the counts and the active region still hold and a full update() is
        // not needed.
        computeProgress();
    }
    owner_->refresh();
}

// The caller holds the lock and has checked that the item is running. Failures count per item:
// four of one item and four of another do not fail the queue, the fifth of either does.
void TaskQueue::failLocked(size_t region, size_t item) {
    ItemState& state = regions_[region]->items[item];
    state.status = Pending;
    ++state.failures;
    ++failures_;
    if (state.failures >= kMaxItemFailures && !failed_) {
        // The same item keeps failing: offering it again would keep the batch running for
        // ever, so the queue gives up.
        logOut() << "TaskQueue: an item failed " << state.failures << " times; aborting "
                 << owner_->taskName() << std::endl;
        // Only the flags are set here; update() turns the status to Aborted once no other item is
        // running, so those still out can report.
        failed_ = true;
        aborted_ = true;
    }
    update();
}

void TaskQueue::failItem(size_t region, size_t item, std::uint32_t handOut) {
    {
        std::lock_guard<std::mutex> lock(queueLock());
        if (!checkItem(region, item, handOut)) {
            return;
        }
        failLocked(region, item);
    }
    owner_->refresh();
    owner_->schedule();
}

void TaskQueue::finishItem(size_t region, size_t item, std::uint32_t handOut,
                           const std::vector<SubtaskResult>& results) {
    {
        std::lock_guard<std::mutex> lock(queueLock());
        if (!checkItem(region, item, handOut)) {
            return;
        }
        size_t newItems = 0;
        bool valid = regions_.size() + results.size() <= kMaxQueueRegions;
        double durations = 0;
        for (const SubtaskResult& r : results) {
            // The records' reader bounds these already; a result made in-process is held to
            // the same bounds.
            valid = valid && r.size >= 0 && r.size <= kMaxSubtaskSize && r.duration >= 0 &&
                    std::isfinite(r.duration);
            // Once one result is invalid, valid stays false and the rest add 0, so a negative size
            // is never cast to size_t.
            newItems += valid ? static_cast<size_t>(r.size) : 0;
            durations += valid ? r.duration : 0;
        }
        valid = valid && itemCount_ + newItems <= kMaxQueueItems;
        // Everything is checked before anything is appended, so a refused report adds no region
        // and only hands the item back.
        if (!valid) {
            logOut() << "TaskQueue: refused subtasks beyond the queue's limits" << std::endl;
            failLocked(region, item);
        } else {
            regions_[region]->items[item].status = Completed;
            const double w = regions_[region]->weight;
            // Durations are percents of the finishing region's share; more than 100 in all
            // would leave it a negative weight, so they are scaled to fit.
            const double scale = durations > kFullWeight ? kFullWeight / durations : 1.0;
            // With w = 30 and durations 40 and 20, the new regions weigh 12 and 6 and the
            // finishing one keeps 12. With durations 150 and 50 the scale is 0.5, so they weigh
            // 22.5 and 7.5 and it keeps 0. Either way the sum stays 30.
            for (const SubtaskResult& r : results) {
                auto next = std::make_shared<ParallelRegion>();
                next->name = r.name;
                next->params = r.params;
                next->weight = r.duration * scale * w / kFullWeight;
                next->items.resize(static_cast<size_t>(r.size));
                regions_.push_back(std::move(next));
            }
            itemCount_ += newItems;
            if (!results.empty()) {
                regions_[region]->weight = (1.0 - durations * scale / kFullWeight) * w;
            }
            // Runs after the append, so that finishing the last item of the last region moves on
            // to the new regions instead of ending as Completed.
            update();
        }
    }
    owner_->refresh();
    owner_->schedule();
}

void TaskQueue::abort() {
    // No call to the owner: the task aborts its queues under its own lock and updates itself.
    std::lock_guard<std::mutex> lock(queueLock());
    aborted_ = true;
    update();
}

void TaskQueue::update() {
    // A region without items, from a subtask of size 0, counts as complete and is stepped over,
    // its weight then counting as done. active_ only ever grows.
    while (active_ < regions_.size()) {
        bool complete = true;
        for (const ItemState& s : regions_[active_]->items) {
            complete = complete && s.status == Completed;
        }
        if (!complete) {
            break;
        }
        ++active_;
    }
    if (active_ < regions_.size()) {
        pending_ = 0;
        running_ = 0;
        for (const ItemState& s : regions_[active_]->items) {
            pending_ += s.status == Pending ? 1 : 0;
            running_ += s.status == InProgress ? 1 : 0;
        }
        status_ = InProgress;
    } else {
        pending_ = 0;
        running_ = 0;
        status_ = Completed;
    }
    // An aborted queue stays InProgress while items run. If their reports complete the last
    // region, it ends as Completed, not Aborted.
    if (aborted_ && status_ != Completed && running_ == 0) {
        status_ = Aborted;
    }
    computeProgress();
}

void TaskQueue::computeProgress() {
    double sum = 0;
    for (size_t r = 0; r < active_ && r < regions_.size(); ++r) {
        sum += regions_[r]->weight;
    }
    if (active_ < regions_.size()) {
        const ParallelRegion& region = *regions_[active_];
        double s = 0;
        for (const ItemState& item : region.items) {
            s += item.status == Completed ? kFullWeight
                                          : (item.status == InProgress ? item.progress : 0.0);
        }
        // For example, with 20 percent in earlier regions and an active region of weight 30 whose
        // three items are completed, at 50 and pending, the mean is 50 and the progress 20 + 15 =
        // 35.
        if (!region.items.empty()) {
            sum += s / static_cast<double>(region.items.size()) * region.weight / kFullWeight;
        }
    }
    progress_ = sum;
}

TaskQueue::Snapshot TaskQueue::snapshot() const {
    std::lock_guard<std::mutex> lock(queueLock());
    Snapshot s;
    s.status = status_;
    s.progress = progress_;
    s.pending = pending_;
    s.running = running_;
    s.failures = failures_;
    s.failed = failed_;
    s.started = started_;
    return s;
}

std::vector<TaskQueue::ParallelRegion> TaskQueue::regions() const {
    std::lock_guard<std::mutex> lock(queueLock());
    std::vector<ParallelRegion> out;
    out.reserve(regions_.size());
    // Copies the regions themselves rather than the shared pointers, so later changes to weights
    // or item states do not show in the result.
    for (const auto& r : regions_) {
        out.push_back(*r);
    }
    return out;
}

// The stored indexes stay valid because regions are only ever appended and their item lists are
// never resized after that.
Workitem::Workitem(TaskQueue* queue, size_t region, size_t item, std::uint32_t number)
    : queue_(queue), region_(region), item_(item), number_(number) {}

}  // namespace orb
