/*
 * Hands the work items of batches to idle nodes by priority and carries their outcome back up into
 * task and batch status. A pass in BatchScheduler::schedule draws an item from a leftover sweep
 * first, else from the current task of the highest-ranked batch that has one to give. A change
 * reported to Task::refresh climbs to the batch, and a batch that has ended is archived and may
 * leave sweeps behind. Locks nest as scheduler, batch, task, so each level releases its own lock
 * before it calls upward.
 */
#include "network/protocol/batch_scheduler.h"

#include "foundation/log.h"
#include "network/protocol/network_job.h"

#include <algorithm>
#include <set>
#include <utility>

namespace orb {

namespace {

// The batch lock and the task lock: one for every record of the kind (see the header's order).
std::mutex& batchLock() {
    // The mutex is shared by all batches and is not recursive: code that holds it must not call a
    // Batch method that takes it. That is why updateStatus takes no lock and expects its caller to
    // hold this one.
    static std::mutex lock;
    return lock;
}
std::mutex& taskLock() {
    static std::mutex lock;
    return lock;
}

// Set while this thread runs a scheduling pass: a pass that hands an item back makes no second.
thread_local bool tInsidePass = false;

// The steady clock keeps elapsed times right when the wall clock is adjusted.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Node::~Node() = default;

Json::Value taskStatusToJson(const TaskStatusInfo& info) {
    Json::Value out(Json::objectValue);
    out["name"] = info.name;
    out["params"] = paramsToJson(info.params);
    out["status"] = statusToJson(info.status);
    out["time_elapsed"] = info.timeElapsed;
    out["time_left"] = info.timeLeft;
    out["progress"] = info.progress;
    out["items_total"] = static_cast<Json::Int>(info.itemsTotal);
    out["items_done"] = static_cast<Json::Int>(info.itemsDone);
    out["nodes_active"] = static_cast<Json::Int>(info.nodesActive);
    out["nodes_waiting"] = static_cast<Json::Int>(info.nodesWaiting);
    out["nodes_failed"] = static_cast<Json::Int>(info.nodesFailed);
    return out;
}

Json::Value batchErrorToJson(const BatchError& error) {
    Json::Value out(Json::objectValue);
    // Only the low 32 bits are kept, so that the time fits Json::UInt.
    out["time"] = static_cast<Json::UInt>(static_cast<std::uint64_t>(error.time) & 0xffffffffu);
    out["node_id"] = static_cast<Json::UInt>(error.nodeId);
    out["message"] = error.message;
    // Chunk and frame are reported only together with a task, and a negative value means that the
    // error is not tied to one.
    if (!error.task.empty()) {
        out["task"] = error.task;
        if (error.chunk >= 0) {
            out["chunk"] = error.chunk;
        }
        if (error.frame >= 0) {
            out["frame"] = error.frame;
        }
    }
    return out;
}

Json::Value nodeErrorToJson(const NodeError& error) {
    Json::Value out(Json::objectValue);
    out["time"] = static_cast<Json::UInt>(static_cast<std::uint64_t>(error.time) & 0xffffffffu);
    out["batch_id"] = static_cast<Json::UInt>(error.batchId);
    out["message"] = error.message;
    return out;
}

// ---- Task ---------------------------------------------------------------------------------

Task::Task(Batch* batch, const NetworkTask& record)
    : batch_(batch), name_(record.name), params_(record.params) {
    // Each listed chunk gets a queue with frame -1, and each chunk and frame pair gets its own.
    // Chunks 0 and 1 plus frames 5 and 6 of chunk 2 make four queues.
    for (int chunk : record.chunks) {
        queues_.push_back(std::make_shared<TaskQueue>(this));
        queues_.back()->bind(chunk, -1);
    }
    for (const auto& [chunk, frames] : record.frames) {
        for (int frame : frames) {
            queues_.push_back(std::make_shared<TaskQueue>(this));
            queues_.back()->bind(chunk, frame);
        }
    }
    // A task that is not split still gets one unbound queue. So queues_ is never empty, which
    // update() relies on when it divides by its size.
    if (queues_.empty()) {
        queues_.push_back(std::make_shared<TaskQueue>(this));
    }
    pending_ = queues_.size();
}

std::string Task::path() const {
    return batch_->path();
}

int Task::batchId() const {
    return batch_->id();
}

int Task::statusCode() const {
    std::lock_guard<std::mutex> lock(taskLock());
    return status_;
}

// Recomputes status, counts, progress and times from a snapshot of every queue. The caller must
// hold the task lock; the batch is not told, which is left to refresh().
void Task::update() {
    size_t pending = 0, running = 0, failures = 0, completed = 0;
    double total = 0;
    bool queueFailed = false;
    for (const auto& q : queues_) {
        const TaskQueue::Snapshot s = q->snapshot();
        pending += s.pending;
        running += s.running;
        failures += s.failures;
        queueFailed = queueFailed || s.failed;
        // A completed queue counts 100 and a running or aborted one its own progress; others add
        // nothing. One completed queue and one at 50 give a task progress of 75.
        if (s.status == Completed) {
            total += 100;
            ++completed;
        } else if (s.status == InProgress || s.status == Aborted) {
            total += s.progress;
        }
    }
    if (queueFailed && !aborted_) {
        // A queue gave up on an item: the task cannot complete, so its other queues stop too.
        aborted_ = true;
        for (const auto& q : queues_) {
            q->abort();
        }
    }
    const int old = status_;
    // Pending is never assigned here: the first update moves a task out of it for good.
    int status = InProgress;
    // Completion is tested first, so an abort that comes after the last queue completed does not
    // change the outcome. An aborted task stays InProgress until none of its items is running.
    if (completed == queues_.size()) {
        status = Completed;
    } else if (aborted_ && running == 0) {
        status = Aborted;
    }
    // The timer runs from the first step out of Pending until the task ends. A task aborted before
    // it started goes straight to Aborted and never starts it.
    if (old == Pending && status == InProgress && !timerRunning_) {
        timerStart_ = std::chrono::steady_clock::now();
        timerRunning_ = true;
    } else if (old == InProgress && (status == Completed || status == Aborted) && timerRunning_) {
        elapsed_ += secondsSince(timerStart_);
        timerRunning_ = false;
    }
    progress_ = total / static_cast<double>(queues_.size());
    const double elapsedNow = elapsed_ + (timerRunning_ ? secondsSince(timerStart_) : 0.0);
    // Extrapolates linearly: 30 seconds at 25 percent give an estimated total of 120. A progress
    // of 0 gives 0 and avoids the division.
    estimatedTotal_ = progress_ == 0 ? 0 : std::max(elapsedNow, 0.0) * 100 / progress_;
    status_ = status;
    pending_ = pending;
    running_ = running;
    failures_ = failures;
    completedQueues_ = completed;
}

void Task::refresh() {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(taskLock());
        const int old = status_;
        update();
        changed = status_ != old;
    }
    // Called only after the task lock is released: the batch takes its own lock and then reads the
    // task's status, which would block on a task lock still held here.
    if (changed) {
        batch_->refresh();
    }
}

void Task::schedule() {
    batch_->schedule();
}

std::shared_ptr<Workitem> Task::nextWorkitem() {
    std::lock_guard<std::mutex> lock(taskLock());
    // An ended task gives out nothing more, even if one of its queues still has items.
    if (status_ == Completed || status_ == Aborted) {
        return nullptr;
    }
    for (const auto& q : queues_) {
        if (std::shared_ptr<Workitem> item = q->nextItem()) {
            // Only an item of region 0 in the first batch this scheduler created for the path
            // carries the flag, so later batches on the same path do not ask for it.
            item->removeLeftovers = item->region() == 0 && batch_->isFirstOnPath();
            item->step = step_;
            // The lock is already held, so update() is called directly; refresh() would lock it
            // again. Batch::nextWorkitem brings the batch status up to date itself.
            update();
            return item;
        }
    }
    return nullptr;
}

void Task::continueStepOf(Task& earlier) {
    // The token is made when a second record first needs it and is then passed along. With three
    // records in a row, the third gets the same token from the second, which both takes and holds
    // results.
    if (earlier.step_.token.empty()) {
        earlier.step_.token = newRunToken();
    }
    earlier.step_.holdsResults = true;
    step_.token = earlier.step_.token;
    step_.takesResults = true;
}

void Task::abort() {
    std::lock_guard<std::mutex> lock(taskLock());
    aborted_ = true;
    for (const auto& q : queues_) {
        q->abort();
    }
    // Uses update() and not refresh(), because Batch::abort calls this with the batch lock held
    // and updates the batch afterwards.
    update();
}

TaskStatusInfo Task::snapshot() const {
    std::lock_guard<std::mutex> lock(taskLock());
    TaskStatusInfo info;
    info.name = name_;
    info.params = params_;
    info.status = status_;
    info.progress = progress_;
    info.nodesWaiting = pending_;
    info.nodesActive = running_;
    info.nodesFailed = failures_;
    // The elapsed time is taken at the moment of the call while the estimate dates from the last
    // update, so the time left counts down between updates and stops at 0.
    info.timeElapsed = std::max(0.0, elapsed_ + (timerRunning_ ? secondsSince(timerStart_) : 0.0));
    info.timeLeft = (status_ == Completed || status_ == Aborted)
                        ? 0.0
                        : std::max(0.0, estimatedTotal_ - info.timeElapsed);
    info.itemsTotal = queues_.size();
    info.itemsDone = completedQueues_;
    return info;
}

// ---- Batch --------------------------------------------------------------------------------

Batch::Batch(BatchScheduler* scheduler, int id, std::string path, bool firstOnPath)
    : scheduler_(scheduler),
      id_(id),
      path_(std::move(path)),
      firstOnPath_(firstOnPath),
      created_(std::time(nullptr)) {}

void Batch::addTask(const NetworkTask& record) {
    auto task = std::make_shared<Task>(this, record);
    std::lock_guard<std::mutex> lock(batchLock());
    // A record continues the one directly before it; on the first record of a batch the flag has
    // no effect.
    if (record.continuesStep && !tasks_.empty()) {
        task->continueStepOf(*tasks_.back());
    }
    tasks_.push_back(std::move(task));
}

bool Batch::pause() {
    // Pausing only stops nextWorkitem from giving out more. Items already on nodes run on, and
    // their results still count.
    paused_ = true;
    return true;
}

bool Batch::resume() {
    paused_ = false;
    // A pass starts at once, so nodes that sat idle during the pause get work without waiting for
    // another event.
    scheduler_->schedule();
    return true;
}

// The batch is marked and its queues stopped first, so no new item goes out while the nodes are
// being aborted. The scheduler is called after the batch lock is released, since its lock comes
// before that one. If items are still running, archiving passes the batch over and a later
// refresh() moves it.
bool Batch::abort() {
    {
        std::lock_guard<std::mutex> lock(batchLock());
        aborted_ = true;
        for (const auto& t : tasks_) {
            t->abort();
        }
        updateStatus();
    }
    scheduler_->abortBatchNodes(id_);
    scheduler_->archiveFinished();
    return true;
}

void Batch::setPriority(int priority) {
    std::lock_guard<std::mutex> lock(batchLock());
    priority_ = priority;
}

int Batch::priority() const {
    std::lock_guard<std::mutex> lock(batchLock());
    return priority_;
}

int Batch::statusCode() const {
    std::lock_guard<std::mutex> lock(batchLock());
    return status_;
}

void Batch::setLastError(std::shared_ptr<BatchError> error) {
    std::lock_guard<std::mutex> lock(batchLock());
    lastError_ = std::move(error);
}

std::shared_ptr<BatchError> Batch::lastError() const {
    std::lock_guard<std::mutex> lock(batchLock());
    return lastError_;
}

void Batch::updateStatus() {
    bool anyPending = false, anyRunning = false, anyCompleted = false, anyAborted = false;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        const int s = tasks_[i]->statusCode();
        anyPending = anyPending || s == Pending;
        anyRunning = anyRunning || s == InProgress;
        anyCompleted = anyCompleted || s == Completed;
        anyAborted = anyAborted || s == Aborted;
        // Tasks are walked in order, so one call can step over several completed tasks. A task
        // completed behind an unfinished one does not move the position.
        if (s == Completed && i == currentTask_) {
            currentTask_ = i + 1;
        }
    }
    if (anyPending || anyRunning) {
        // Between two tasks nothing may be running, but one completed task is enough to keep the
        // batch InProgress instead of falling back to Pending.
        status_ = (anyRunning || anyCompleted || anyAborted) ? InProgress : Pending;
    } else {
        status_ = aborted_ ? Aborted : Completed;
    }
}

std::shared_ptr<Workitem> Batch::nextWorkitem() {
    std::lock_guard<std::mutex> lock(batchLock());
    // Only the current task is asked. Later tasks wait until it has completed, even while nodes
    // are idle.
    if (paused_ || aborted_ || currentTask_ >= tasks_.size()) {
        return nullptr;
    }
    std::shared_ptr<Workitem> item = tasks_[currentTask_]->nextWorkitem();
    // Giving out an item can take the task out of Pending, and the task does not report that, so
    // the batch status is recomputed here.
    if (item) {
        updateStatus();
    }
    return item;
}

void Batch::refresh() {
    bool changed;
    bool taskFailed = false;
    {
        std::lock_guard<std::mutex> lock(batchLock());
        const int old = status_;
        updateStatus();
        changed = status_ != old;
        // A task that aborted on its own (an item that kept failing) ends the batch: its later
        // tasks depend on it, and the batch would otherwise never finish.
        if (!aborted_ && currentTask_ < tasks_.size() &&
            tasks_[currentTask_]->statusCode() == Aborted) {
            taskFailed = true;
            // An error recorded earlier is kept; this general message only fills in when there is
            // none.
            if (!lastError_) {
                lastError_ = std::make_shared<BatchError>(BatchError{
                    std::time(nullptr), -1,
                    "task " + tasks_[currentTask_]->taskName() + " failed: a work item failed " +
                        std::to_string(kMaxItemFailures) + " times",
                    tasks_[currentTask_]->taskName(), -1, -1});
            }
        }
    }
    // abort() takes the batch lock itself, so the decision is made under the lock and carried out
    // after it. It sets aborted_, which keeps a refresh caused by the abort from entering this
    // branch again.
    if (taskFailed) {
        (void)abort();
    } else if (changed) {
        scheduler_->archiveFinished();
    }
}

BatchStatusInfo Batch::status() const {
    std::lock_guard<std::mutex> lock(batchLock());
    BatchStatusInfo info;
    info.path = path_;
    info.status = status_;
    // Paused is only shown and never stored in status_, so a batch that ended while paused still
    // reports how it ended.
    if (paused_ && (status_ == Pending || status_ == InProgress)) {
        info.status = Paused;
    }
    info.priority = priority_;
    info.timeStarted = created_;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        TaskStatusInfo t = tasks_[i]->snapshot();
        // Only the current task can use nodes, so the queues of the others are not shown as
        // waiting.
        if (i != currentTask_) {
            t.nodesWaiting = 0;
            t.nodesActive = 0;
        }
        info.tasks.push_back(std::move(t));
    }
    return info;
}

void Batch::schedule() {
    scheduler_->schedule();
}

std::vector<LeftoverTarget> Batch::leftoverTargets() const {
    std::lock_guard<std::mutex> lock(batchLock());
    std::vector<LeftoverTarget> out;
    // Several tasks may have worked on the same chunk and frame; the first that may have left
    // files stands for all of them, with its own name and parameters.
    std::set<std::pair<int, int>> seen;
    for (const auto& t : tasks_) {
        // What a record of a step of several records made waits for the step's later records
        // until the batch has ended: a later record run again (its node lost after its save)
        // takes it up once more.
        const bool heldResults = t->step().holdsResults;
        for (const auto& q : t->queues()) {
            const TaskQueue::Snapshot s = q->snapshot();
            // A queue that completed undisturbed ran its job's own cleanup steps; one that did
            // not complete, or had an item handed back (a node lost in the middle of a step),
            // may have left files.
            const bool mayHaveLeft =
                s.started && (s.status != Completed || s.failures > 0 || heldResults);
            // The pair is inserted last, so a queue that left nothing does not claim it and hide a
            // later one that did. Chunk -1 is the queue of an unsplit task and is not swept.
            if (!mayHaveLeft || q->chunk() == -1 || !seen.insert({q->chunk(), q->frame()}).second) {
                continue;
            }
            out.push_back({t->taskName(), t->taskParams(), q->chunk(), q->frame()});
        }
    }
    return out;
}

// ---- LeftoverSweep ------------------------------------------------------------------------

// The removal of leftovers of one target of an ended batch: a queue whose one item is the
// kRemoveLeftoversStep request.
class LeftoverSweep : public TaskQueueOwner {
  public:
    // The queue keeps a pointer to this object as its owner, so a sweep must stay where it was
    // created; the scheduler holds it by shared pointer. Path and target are its own copies, so it
    // needs no access to the batch.
    LeftoverSweep(BatchScheduler* scheduler, int batchId, std::string path, LeftoverTarget target)
        : scheduler_(scheduler),
          batchId_(batchId),
          path_(std::move(path)),
          target_(std::move(target)),
          queue_(this) {
        queue_.bind(target_.chunk, target_.frame);
        queue_.nameFirstStep(kRemoveLeftoversStep);
    }

    std::string taskName() const override { return target_.taskName; }
    ParamMap taskParams() const override { return target_.taskParams; }
    std::string path() const override { return path_; }
    int batchId() const override { return batchId_; }
    // There is no parent to inform: the scheduler asks done() when it next looks for work.
    void refresh() override {}
    void schedule() override { scheduler_->schedule(); }

    std::shared_ptr<Workitem> nextItem() { return queue_.nextItem(); }
    // Completed, or given up after its item failed too often.
    bool done() const {
        const TaskQueue::Snapshot s = queue_.snapshot();
        // Giving up counts as done, since otherwise a sweep that keeps failing would hold back new
        // batches on its path for good.
        return s.status == Completed || s.failed;
    }

  private:
    BatchScheduler* scheduler_;
    int batchId_;
    std::string path_;
    LeftoverTarget target_;
    TaskQueue queue_;
};

// ---- BatchScheduler -----------------------------------------------------------------------

std::shared_ptr<Batch> BatchScheduler::findActiveByPath(const std::string& path) const {
    // The caller must hold lock_. An ended batch can still be in active_ until it is archived, so
    // the status is checked as well as the path.
    for (const auto& b : active_) {
        if (b->path() == path) {
            const int s = b->statusCode();
            if (s != Completed && s != Aborted) {
                return b;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Batch> BatchScheduler::createBatch(const std::string& path,
                                                   const std::vector<NetworkTask>& tasks) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (findActiveByPath(path)) {
        return nullptr;
    }
    // insert() reports whether the path is new to this scheduler, so a second batch on it is not
    // the first even when the earlier one has long ended.
    const bool firstOnPath = pathsSeen_.insert(path).second;
    auto batch = std::make_shared<Batch>(this, nextBatchId_++, path, firstOnPath);
    for (const NetworkTask& t : tasks) {
        batch->addTask(t);
    }
    // The batch joins the list with all its tasks in place. No pass is started here, so its items
    // go out at the next schedule().
    active_.push_back(batch);
    return batch;
}

std::shared_ptr<Batch> BatchScheduler::findBatch(int id) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto* list : {&active_, &finished_}) {
        for (const auto& b : *list) {
            if (b->id() == id) {
                return b;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Batch> BatchScheduler::findBatchByPath(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return findActiveByPath(path);
}

std::shared_ptr<Node> BatchScheduler::findNode(int id) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto& n : nodes_) {
        if (n->id == id) {
            return n;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<Batch>> BatchScheduler::batches() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A copy: the pointers keep the batches alive for the caller, but later changes to the list do
    // not show in it.
    return active_;
}

std::vector<std::shared_ptr<Batch>> BatchScheduler::finishedBatches() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return finished_;
}

std::vector<std::shared_ptr<Node>> BatchScheduler::nodes() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return nodes_;
}

void BatchScheduler::addNode(const std::shared_ptr<Node>& node) {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        node->id = nextNodeId_++;
        nodes_.push_back(node);
    }
    // Lets the new node take waiting work right away.
    schedule();
}

void BatchScheduler::removeNode(const std::shared_ptr<Node>& node) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

std::shared_ptr<Workitem> BatchScheduler::nextWorkitem() {
    // Runs inside a pass with lock_ held. Sweeps that are done are dropped here and not when they
    // end, so they may stay in the list until the next search.
    sweeps_.erase(std::remove_if(sweeps_.begin(), sweeps_.end(),
                                 [](const std::shared_ptr<LeftoverSweep>& s) { return s->done(); }),
                  sweeps_.end());
    std::set<std::string> sweptPaths;
    for (const auto& sweep : sweeps_) {
        if (std::shared_ptr<Workitem> item = sweep->nextItem()) {
            return item;
        }
        // This sweep has nothing to give now but is not done, for instance because its item is
        // running, so its path stays blocked.
        sweptPaths.insert(sweep->path());
    }
    std::vector<std::shared_ptr<Batch>> order;
    for (const auto& b : active_) {
        // A batch on a project whose leftovers are still being removed waits for that.
        if (sweptPaths.count(b->path()) == 0) {
            order.push_back(b);
        }
    }
    std::vector<int> priorities;
    priorities.reserve(order.size());
    std::vector<size_t> index(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        index[i] = i;
        // The priorities are read once before sorting. setPriority can change them from another
        // thread meanwhile, and a comparison that changes its answer would break the sort.
        priorities.push_back(order[i]->priority());
    }
    // The sort is stable, so batches of equal priority keep their order of creation.
    std::stable_sort(index.begin(), index.end(),
                     [&](size_t a, size_t b) { return priorities[a] > priorities[b]; });
    for (size_t i : index) {
        if (std::shared_ptr<Workitem> item = order[i]->nextWorkitem()) {
            return item;
        }
    }
    return nullptr;
}

void BatchScheduler::schedule() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // lock_ is recursive, so a call made during the pass can come back here on the same thread.
    // The flag makes that nested call return; other threads wait at the lock.
    if (tInsidePass) {
        return;
    }
    tInsidePass = true;
    // Clears the flag on every way out, exceptions included. It is destroyed before the lock, so
    // the flag is down by the time another pass can start.
    struct PassEnd {
        ~PassEnd() { tInsidePass = false; }
    } passEnd;
    // Working on a copy keeps the loop valid and the nodes alive if a call made from here changes
    // nodes_.
    std::vector<std::shared_ptr<Node>> order = nodes_;
    std::vector<int> priorities;
    for (const auto& n : order) {
        priorities.push_back(n->priority);
    }
    std::vector<size_t> index(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        index[i] = i;
    }
    std::stable_sort(index.begin(), index.end(),
                     [&](size_t a, size_t b) { return priorities[a] > priorities[b]; });
    std::shared_ptr<Workitem> held;
    for (size_t i : index) {
        Node& node = *order[i];
        if (!node.isIdle() || node.paused) {
            continue;
        }
        // An item refused by one node stays in held and is offered to the next idle one; a new
        // item is drawn only after the last was taken.
        if (!held) {
            held = nextWorkitem();
            if (!held) {
                break;
            }
        }
        if (node.run(held)) {
            held.reset();
        }
    }
    // An item that no node took has already left its queue, so it is handed back as failed instead
    // of being lost. A schedule() caused by this returns at once, so the item waits for the next
    // pass.
    if (held) {
        held->failed();
    }
}

void BatchScheduler::abortBatchNodes(int batchId) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto& n : nodes_) {
        const std::shared_ptr<Workitem> item = n->workitem();
        // A node without work has no item and is left alone, as are nodes busy with other batches.
        if (item && item->batchId() == batchId) {
            (void)n->abort();
        }
    }
}

// Called without the batch lock, because statusCode and leftoverTargets each take it.
void BatchScheduler::archiveFinished() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<std::shared_ptr<Batch>> keep;
    for (const auto& b : active_) {
        const int s = b->statusCode();
        if (s == Completed || s == Aborted) {
            finished_.push_back(b);
            // The sweeps are queued under the same hold of lock_ that archives the batch, so a new
            // batch on this path cannot get an item before they are known. They run at the next
            // pass.
            for (LeftoverTarget& target : b->leftoverTargets()) {
                sweeps_.push_back(
                    std::make_shared<LeftoverSweep>(this, b->id(), b->path(), std::move(target)));
            }
        } else {
            keep.push_back(b);
        }
    }
    active_ = std::move(keep);
}

size_t BatchScheduler::pendingLeftoverSweeps() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Sweeps that are done can still be in the list, so they are left out of the count.
    return static_cast<size_t>(
        std::count_if(sweeps_.begin(), sweeps_.end(), [](const auto& s) { return !s->done(); }));
}

}  // namespace orb
