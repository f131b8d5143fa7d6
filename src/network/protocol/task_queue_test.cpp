/*
 * Drives a TaskQueue by hand: take an item with nextItem, fill in its results, report it finished
 * or failed, then compare the snapshot, the regions or the log. The first item's results append
 * regions behind region 0, whose weight is what their durations leave of 100. Regions run one
 * after another, and progress adds up their weights by the share done. The task is declared before
 * the queue that points to it, so it is destroyed after it.
 */
#include "network/protocol/task_queue.h"

#include "foundation/testing/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orb {
namespace task_queue_test {

using ::testing::HasSubstr;

// Plays the task that owns the queue: its fixed name shows up in the items and in the abort
// message, and schedule() only counts its calls.
class FakeTask : public TaskQueueOwner {
  public:
    std::string taskName() const override { return "BuildDepthMaps"; }
    ParamMap taskParams() const override { return {{"downscale", Variant(4)}}; }
    std::string path() const override { return "projects/a.psx"; }
    int batchId() const override { return 0; }
    void refresh() override { ++refreshes; }
    void schedule() override { ++passes; }
    int refreshes = 0;
    int passes = 0;
};

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// One reported subtask: size is how many items its region gets, and duration serves as its
// percentage of the progress, not as a time. The name is repeated as the parameter "part", so a
// test can see that parameters reach the items.
SubtaskResult subtask(const std::string& name, std::int64_t size, double duration) {
    SubtaskResult r;
    r.name = name;
    r.params = {{"part", Variant(name)}};
    r.size = size;
    r.duration = duration;
    return r;
}

TEST(TaskQueue, NewQueueHandsOutOneFirstItemAndCompletesWithoutSubtasks) {
    FakeTask task;
    TaskQueue queue(&task);
    queue.bind(2, -1);
    EXPECT_EQ(queue.snapshot().status, Pending);
    auto first = queue.nextItem();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->subtaskName, "");
    EXPECT_TRUE(first->subtaskParams.empty());
    EXPECT_EQ(first->size, 0u);
    EXPECT_EQ(first->chunk(), 2);
    EXPECT_EQ(first->frame(), -1);
    EXPECT_EQ(first->taskName(), "BuildDepthMaps");
    EXPECT_FALSE(queue.nextItem());
    EXPECT_EQ(queue.snapshot().running, 1u);
    // With results left empty no region is added, so region 0 is the last one and the queue
    // completes.
    first->finished();
    const TaskQueue::Snapshot s = queue.snapshot();
    EXPECT_EQ(s.status, Completed);
    EXPECT_DOUBLE_EQ(s.progress, 100);
    EXPECT_EQ(task.passes, 1);
    EXPECT_FALSE(queue.nextItem());
}

TEST(TaskQueue, SubtasksBecomeRegionsThatRunInOrder) {
    FakeTask task;
    TaskQueue queue(&task);
    auto first = queue.nextItem();
    first->results = {subtask("A", 4, 30), subtask("B", 1, 60)};
    first->finished();
    const auto regions = queue.regions();
    ASSERT_EQ(regions.size(), 3u);
    // 100 - 30 - 60 leaves 10 for region 0.
    EXPECT_DOUBLE_EQ(regions[0].weight, 10);
    EXPECT_DOUBLE_EQ(regions[1].weight, 30);
    EXPECT_DOUBLE_EQ(regions[2].weight, 60);
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 10);

    std::vector<std::shared_ptr<Workitem>> a;
    for (size_t i = 0; i < 4; ++i) {
        a.push_back(queue.nextItem());
        ASSERT_TRUE(a.back());
        EXPECT_EQ(a.back()->subtaskName, "A");
        EXPECT_EQ(a.back()->size, 4u);
        EXPECT_EQ(a.back()->item(), i);
        EXPECT_EQ(a.back()->subtaskParams.at("part").toString(), "A");
    }
    EXPECT_FALSE(queue.nextItem());  // B waits for all of A
    a[0]->finished();
    a[1]->finished();
    a[2]->setProgress(50);
    // 10 from region 0, plus A's 30 times 2.5 of 4 items (two finished, one at 50 %): 10 + 18.75.
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 28.75);
    EXPECT_DOUBLE_EQ(a[2]->progress(), 50);
    a[2]->finished();
    a[3]->finished();
    auto b = queue.nextItem();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->subtaskName, "B");
    b->finished();
    EXPECT_EQ(queue.snapshot().status, Completed);
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 100);
}

TEST(TaskQueue, EmptyRegionIsCompleteAtOnceAndProgressCountsItsWeight) {
    FakeTask task;
    TaskQueue queue(&task);
    auto first = queue.nextItem();
    first->results = {subtask("empty", 0, 20), subtask("A", 2, 50)};
    first->finished();
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 50);  // 30 done + the empty region's 20
    // The region without items is stepped over, so the next item already belongs to A.
    auto item = queue.nextItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->subtaskName, "A");
    item->setProgress(40);  // 40 % of one of 2 items of weight 50
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 60);
}

TEST(TaskQueue, BadReportsPrintTheirCheckAndChangeNothing) {
    FakeTask task;
    TaskQueue queue(&task);
    auto first = queue.nextItem();
    first->results = {subtask("A", 2, 50)};
    first->finished();
    testing::LogCapture log;
    first->setProgress(10);  // region 0 is no longer active
    first->finished();
    // Region 1 is active and has items 0 and 1, so region 5 and then item 7 are out of range.
    queue.setItemProgress(5, 0, first->number(), 1);
    queue.setItemProgress(1, 7, first->number(), 1);
    queue.setItemProgress(1, 0, first->number(), 1);  // pending, not running
    EXPECT_EQ(log.out(),
              "TaskQueue: region is not active\nTaskQueue: region is not active\n"
              "TaskQueue: region index out of range\nTasqQueue: item index out of range\n"
              "TaskQueue: item status mismatch\n");
    // Region 0 counts its 50 once: the repeated finished() still carried A in its results, yet
    // added no third region.
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 50);
    EXPECT_EQ(queue.regions().size(), 2u);
}

// An item handed out again (sent again, or given to another node) may hear from its earlier
// hand-out late: the queue takes the reports of its current hand-out only, and one result.
TEST(TaskQueue, AnItemTakesOneResultThatOfItsCurrentHandOut) {
    FakeTask task;
    TaskQueue queue(&task);
    auto earlier = queue.nextItem();
    // A failure puts the item back to pending, so the next hand-out is the same item under a new
    // number.
    earlier->failed();
    auto current = queue.nextItem();
    ASSERT_TRUE(current);
    ASSERT_EQ(current->item(), earlier->item());
    EXPECT_NE(current->number(), earlier->number());
    EXPECT_NE(current->number(), 0u);

    testing::LogCapture log;
    earlier->setProgress(50);
    earlier->results = {subtask("A", 2, 50)};
    earlier->finished();
    earlier->failed();
    // One discard each for the late progress, finished and failed reports.
    EXPECT_EQ(countOf(log.out(), "report of an earlier hand-out of the item discarded"), 3u)
        << log.out();
    TaskQueue::Snapshot s = queue.snapshot();
    EXPECT_EQ(s.running, 1u);
    EXPECT_EQ(s.failures, 1u);
    EXPECT_DOUBLE_EQ(s.progress, 0);
    EXPECT_EQ(queue.regions().size(), 1u);

    current->results = {subtask("B", 1, 50)};
    current->finished();
    current->finished();  // its result once more: the item has it already
    // Region 0 closed with the first finished(), so the repeat is stopped by the region check, not
    // by its number.
    EXPECT_THAT(log.out(), HasSubstr("TaskQueue: region is not active"));
    const auto regions = queue.regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1].name, "B");
    EXPECT_DOUBLE_EQ(queue.snapshot().progress, 50);
}

TEST(TaskQueue, FailedItemsAreOfferedAgainUntilTheLimitFailsTheQueue) {
    FakeTask task;
    TaskQueue queue(&task);
    // Stops one short of the limit: each of these failures leaves the single item pending and the
    // queue in progress.
    for (size_t n = 1; n < kMaxItemFailures; ++n) {
        auto item = queue.nextItem();
        ASSERT_TRUE(item) << n;
        item->failed();
        const TaskQueue::Snapshot s = queue.snapshot();
        EXPECT_EQ(s.failures, n);
        EXPECT_EQ(s.pending, 1u);
        EXPECT_EQ(s.status, InProgress);
        EXPECT_FALSE(s.failed);
    }
    testing::LogCapture log;
    queue.nextItem()->failed();  // the last allowed failure
    const TaskQueue::Snapshot s = queue.snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.status, Aborted);
    EXPECT_FALSE(queue.nextItem());
    EXPECT_THAT(log.out(), HasSubstr("aborting BuildDepthMaps"));
}

TEST(TaskQueue, AbortWaitsForRunningItems) {
    struct Case {
        const char* what;
        std::vector<SubtaskResult> results;
        bool fail;
        int status;
    };
    // The outcome depends on the work left when the running item reports: a failed item would have
    // to run again and new subtasks would have to start, so both end Aborted. A last item that
    // finishes leaves nothing to abort, so the queue is Completed.
    const Case cases[] = {
        {"fails", {}, true, Aborted},
        {"finishes with more work", {subtask("A", 1, 50)}, false, Aborted},
        {"finishes last", {}, false, Completed},
    };
    for (const Case& c : cases) {
        FakeTask task;
        TaskQueue queue(&task);
        auto item = queue.nextItem();
        queue.abort();
        EXPECT_EQ(queue.snapshot().status, InProgress) << c.what;
        item->results = c.results;
        if (c.fail) {
            item->failed();
        } else {
            item->finished();
        }
        EXPECT_EQ(queue.snapshot().status, c.status) << c.what;
        EXPECT_FALSE(queue.nextItem()) << c.what;
    }
}

TEST(TaskQueue, SubtaskWeightsNeverGoNegativeAndSizesAreBounded) {
    {
        FakeTask task;
        TaskQueue queue(&task);
        auto first = queue.nextItem();
        first->results = {subtask("A", 1, 150), subtask("B", 1, 50)};  // 200 % in all
        first->finished();
        const auto regions = queue.regions();
        // Durations above 100 in all are scaled down to 100: 150 and 50 are halved to 75 and 25,
        // which leaves region 0 with 0 instead of -100.
        EXPECT_DOUBLE_EQ(regions[0].weight, 0);
        EXPECT_DOUBLE_EQ(regions[1].weight, 75);
        EXPECT_DOUBLE_EQ(regions[2].weight, 25);
    }
    struct Case {
        const char* what;
        std::vector<SubtaskResult> results;
    };
    // One more full-size subtask than fits into kMaxQueueItems, so the sum breaks the bound
    // although each size alone is allowed.
    std::vector<SubtaskResult> tooManyItems;
    for (std::int64_t n = 0; n <= static_cast<std::int64_t>(kMaxQueueItems / kMaxSubtaskSize);
         ++n) {
        tooManyItems.push_back(subtask("S", kMaxSubtaskSize, 0));
    }
    // For the region bound, kMaxQueueRegions subtasks are one too many, as region 0 counts as
    // well.
    const Case refused[] = {
        {"negative size", {subtask("A", -1, 10)}},
        {"huge size", {subtask("A", kMaxSubtaskSize + 1, 10)}},
        {"negative duration", {subtask("A", 1, -5)}},
        {"too many regions", std::vector<SubtaskResult>(kMaxQueueRegions, subtask("A", 0, 0))},
        {"too many items", tooManyItems},
    };
    for (const Case& c : refused) {
        FakeTask task;
        TaskQueue queue(&task);
        testing::LogCapture log;
        auto first = queue.nextItem();
        first->results = c.results;
        first->finished();
        EXPECT_THAT(log.out(), HasSubstr("refused subtasks")) << c.what;
        // A refusal drops the whole result: no region is added, and the item counts as failed.
        EXPECT_EQ(queue.regions().size(), 1u) << c.what;
        EXPECT_EQ(queue.snapshot().failures, 1u) << c.what;
        EXPECT_TRUE(queue.nextItem()) << c.what;  // offered again
    }
    // Just inside the region bound.
    FakeTask task;
    TaskQueue queue(&task);
    auto first = queue.nextItem();
    // Region 0 makes up the full count. The added regions have no items, so they are complete at
    // once and the queue with them.
    first->results = std::vector<SubtaskResult>(kMaxQueueRegions - 1, subtask("A", 0, 0));
    first->finished();
    EXPECT_EQ(queue.regions().size(), kMaxQueueRegions);
    EXPECT_EQ(queue.snapshot().status, Completed);
}

}  // namespace task_queue_test
}  // namespace orb
