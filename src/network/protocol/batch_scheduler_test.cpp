/*
 * Drives a BatchScheduler on a single thread through fake nodes and checks which work item each
 * node ends up holding. Control enters through a scheduler or batch call, or through a node's
 * finish() or fail(); the scheduling pass these lead to calls back into FakeNode::run before they
 * return, so results can be checked on the next line without waiting. A node's report can
 * therefore put a new item into the same node within the same call. The cases build up from ids
 * and serving order, through tasks, failures and aborts, to the removal of leftovers and the
 * tokens of steps with several records.
 */
#include "network/protocol/batch_scheduler.h"

#include "network/protocol/network_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orb {
namespace batch_scheduler_test {

// A node that takes work when idle (or refuses it) and records what it got.
class FakeNode : public Node {
  public:
    // The priority is assigned in the body because it belongs to Node, and a constructor's
    // initializer list can only name its own class's members and its direct bases.
    explicit FakeNode(int prio = 0, bool accepts = true) : accepts_(accepts) { priority = prio; }
    // Idleness follows from item_ alone, so a report has to empty item_ before the scheduler next
    // looks at this node.
    bool isIdle() override { return !item_; }
    // A refusal returns before anything changes: the node stays idle and runs counts accepted
    // items only.
    bool run(const std::shared_ptr<Workitem>& item) override {
        if (!accepts_) {
            return false;
        }
        item_ = item;
        ++runs;
        return true;
    }
    // Only counts the request and keeps the item. The test decides when the node reports back, so
    // it can look at the batch between the abort and the last report.
    bool abort() override {
        ++aborts;
        return true;
    }
    std::shared_ptr<Workitem> workitem() override { return item_; }
    std::shared_ptr<NodeError> lastError() override { return nullptr; }
    size_t errorCount() override { return 0; }
    std::string hostname() override { return "node"; }
    std::string version() override { return "1"; }

    // Reports the item finished (with results) or failed, as the dispatch server would.
    void finish(std::vector<SubtaskResult> results = {}) {
        // The item leaves item_ before finished() is called, because that call can make a pass
        // that hands this node its next item. Were item_ still set, the node would look busy, and
        // clearing it afterwards would drop the new item. The local pointer also keeps the item
        // alive during the call. The node must hold an item, or the null pointer is dereferenced.
        auto item = std::move(item_);
        item->results = std::move(results);
        item->finished();
    }
    // Empties item_ first for the same reason as finish(): the item just handed back may return to
    // this very node before failed() returns.
    void fail() {
        auto item = std::move(item_);
        item->failed();
    }
    // Batch ids start at 0, so -1 can only mean that the node holds nothing. For a removal of
    // leftovers this is the id of the ended batch.
    int batchOfItem() const { return item_ ? item_->batchId() : -1; }

    int runs = 0;
    int aborts = 0;

  private:
    bool accepts_;
    std::shared_ptr<Workitem> item_;
};

// With both sets empty the task gets one queue for the whole project. The keys sit in ordered
// containers, so {3, 1} is walked as 1, 3.
NetworkTask taskOf(const std::string& name, std::set<int> chunks = {},
                   std::map<int, std::set<int>> frames = {}) {
    NetworkTask t(name, {});
    t.chunks = std::move(chunks);
    t.frames = std::move(frames);
    return t;
}

TEST(BatchScheduler, NewBatchIsPausedAndIdsAreNeverReused) {
    BatchScheduler s;
    auto node = std::make_shared<FakeNode>();
    s.addNode(node);
    auto b0 = s.createBatch("a.psx", {taskOf("AlignCameras")});
    ASSERT_TRUE(b0);
    EXPECT_EQ(b0->id(), 0);
    EXPECT_EQ(b0->status().status, Paused);
    // An explicit pass with an idle node at hand, so that the zero below is due to the paused
    // batch and not to a pass that never ran.
    s.schedule();
    EXPECT_EQ(node->runs, 0);
    EXPECT_FALSE(s.createBatch("a.psx", {taskOf("X")}));  // still pending: refused, no id used
    // Id 1 right after id 0 shows that the refused attempt above used none. A batch without tasks
    // is accepted too.
    EXPECT_EQ(s.createBatch("b.psx", {})->id(), 1);
    b0->resume();
    EXPECT_EQ(node->runs, 1);
    EXPECT_EQ(b0->status().status, InProgress);
    EXPECT_FALSE(s.createBatch("a.psx", {taskOf("X")}));  // in progress
    // Finishing without results leaves nothing more to do in the only queue, which completes the
    // queue, its task and the batch in turn.
    node->finish();
    EXPECT_EQ(b0->statusCode(), Completed);
    EXPECT_EQ(s.findBatch(0), b0);  // archived, still found
    EXPECT_EQ(s.finishedBatches().size(), 1u);
    // The path is free again once its batch has completed, yet the new batch gets 2, not the
    // finished batch's 0.
    EXPECT_EQ(s.createBatch("a.psx", {taskOf("X")})->id(), 2);
}

TEST(BatchScheduler, NodesAreServedByPriorityThenRegistration) {
    BatchScheduler s;
    auto n0 = std::make_shared<FakeNode>();
    auto n1 = std::make_shared<FakeNode>();
    s.addNode(n0);
    s.addNode(n1);
    EXPECT_EQ(n1->id, 1);
    // One item for two idle nodes: whichever gets it shows the order.
    auto b = s.createBatch("a.psx", {taskOf("T")});
    b->resume();
    EXPECT_EQ(n0->runs, 1);
    EXPECT_EQ(n1->runs, 0);

    BatchScheduler s2;
    auto m0 = std::make_shared<FakeNode>();
    // Registered second but with priority 1 against 0, so it is served before m0.
    auto m1 = std::make_shared<FakeNode>(1);
    s2.addNode(m0);
    s2.addNode(m1);
    s2.createBatch("a.psx", {taskOf("T")})->resume();
    EXPECT_EQ(m0->runs, 0);
    EXPECT_EQ(m1->runs, 1);
}

TEST(BatchScheduler, BatchesAreServedByPriorityThenCreation) {
    BatchScheduler s;
    auto b0 = s.createBatch("a.psx", {taskOf("T", {0, 1})});
    auto b1 = s.createBatch("b.psx", {taskOf("T", {0, 1})});
    // Both batches are resumed while no node exists, so nothing is handed out until the loop adds
    // nodes. Each addNode makes a pass with one idle node: the first two take chunks 0 and 1 of
    // batch 0, the third takes an item of batch 1.
    b0->resume();
    b1->resume();
    std::vector<std::shared_ptr<FakeNode>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_shared<FakeNode>());
        s.addNode(nodes.back());
    }
    EXPECT_EQ(nodes[0]->batchOfItem(), 0);
    EXPECT_EQ(nodes[1]->batchOfItem(), 0);
    EXPECT_EQ(nodes[2]->batchOfItem(), 1);  // batch 0 has no pending item left
    b1->setPriority(1);
    nodes[0]->finish();
    EXPECT_EQ(nodes[0]->batchOfItem(), 1);
}

TEST(BatchScheduler, TasksMakeOneQueuePerChunkOrFrame) {
    BatchScheduler s;
    auto b =
        s.createBatch("a.psx", {taskOf("A", {3, 1}), taskOf("B", {}, {{0, {1, 2}}}), taskOf("C")});
    const BatchStatusInfo info = b->status();
    ASSERT_EQ(info.tasks.size(), 3u);
    EXPECT_EQ(info.tasks[0].itemsTotal, 2u);
    EXPECT_EQ(info.tasks[0].itemsDone, 0u);
    // Waiting items are counted for the first task although the batch is still paused: it is the
    // current task from the start.
    EXPECT_EQ(info.tasks[0].nodesWaiting, 2u);
    EXPECT_EQ(info.tasks[1].nodesWaiting, 0u);  // not the current task
    EXPECT_EQ(info.tasks[1].itemsTotal, 2u);
    EXPECT_EQ(info.tasks[2].itemsTotal, 1u);

    // Tasks are built directly here because a batch's status gives only counts, not the queues
    // with their keys. They refer to the batch but are not added to it, and b must outlive them.
    Task a(b.get(), taskOf("A", {3, 1}));
    ASSERT_EQ(a.queues().size(), 2u);
    EXPECT_EQ(a.queues()[0]->chunk(), 1);
    EXPECT_EQ(a.queues()[1]->chunk(), 3);
    Task f(b.get(), taskOf("B", {}, {{0, {1, 2}}}));
    EXPECT_EQ(f.queues()[1]->frame(), 2);
    Task whole(b.get(), taskOf("C"));
    EXPECT_EQ(whole.queues()[0]->chunk(), -1);
    EXPECT_EQ(whole.queues()[0]->frame(), -1);
}

TEST(BatchScheduler, TasksRunOneAfterTheOtherThroughTheirSubtasks) {
    BatchScheduler s;
    auto b = s.createBatch("a.psx", {taskOf("BuildDepthMaps"), taskOf("BuildModel")});
    auto n0 = std::make_shared<FakeNode>();
    auto n1 = std::make_shared<FakeNode>();
    s.addNode(n0);
    s.addNode(n1);
    b->resume();
    ASSERT_EQ(n0->runs, 1);
    EXPECT_EQ(n1->runs, 0);
    // The result names a following subtask of size 2, which becomes two items. n0 is free again
    // when the pass runs and takes one, its second run; n1 takes the other, its first.
    SubtaskResult part;
    part.name = "BuildDepthMaps.1";
    part.size = 2;
    part.duration = 80;
    n0->finish({part});
    EXPECT_EQ(n0->runs, 2);
    EXPECT_EQ(n1->runs, 1);
    // A duration of 80 is still ahead and none of it is done, so the task stands at 100 - 80 = 20
    // percent.
    EXPECT_NEAR(b->status().tasks[0].progress, 20, 1e-9);
    n0->finish();
    n1->finish();
    const BatchStatusInfo info = b->status();
    EXPECT_EQ(info.tasks[0].status, Completed);
    EXPECT_EQ(info.tasks[1].status, InProgress);  // handed out at once
    // Both nodes were idle with equal priority when the second task began, so its only item went
    // to n0, registered first.
    n0->finish();
    EXPECT_EQ(b->statusCode(), Completed);
    EXPECT_TRUE(s.batches().empty());
}

TEST(BatchScheduler, AnItemNoNodeTakesIsHandedBackAsAFailure) {
    BatchScheduler s;
    auto refusing = std::make_shared<FakeNode>(0, false);
    s.addNode(refusing);
    auto b = s.createBatch("a.psx", {taskOf("T")});
    b->resume();
    const TaskStatusInfo t = b->status().tasks[0];
    // Exactly one failure: the pass offers the item once, and handing it back does not start
    // another pass on the same thread. The item then waits again, so it counts both as failed and
    // as waiting.
    EXPECT_EQ(t.nodesFailed, 1u);
    EXPECT_EQ(t.nodesWaiting, 1u);
}

TEST(BatchScheduler, PausedOrBusyNodesGetNoWork) {
    BatchScheduler s;
    auto paused = std::make_shared<FakeNode>(5);
    // Priority 5 would put this node first, so its zero runs come from the paused flag alone.
    paused->paused = true;
    auto node = std::make_shared<FakeNode>();
    s.addNode(paused);
    s.addNode(node);
    s.createBatch("a.psx", {taskOf("T", {0, 1})})->resume();
    EXPECT_EQ(paused->runs, 0);
    EXPECT_EQ(node->runs, 1);  // busy after one item; the second waits
    s.schedule();
    EXPECT_EQ(node->runs, 1);
}

TEST(BatchScheduler, AbortSendsAbortToItsNodesAndEndsOnceTheyReport) {
    BatchScheduler s;
    auto n0 = std::make_shared<FakeNode>();
    auto n1 = std::make_shared<FakeNode>();
    s.addNode(n0);
    s.addNode(n1);
    auto b = s.createBatch("a.psx", {taskOf("T", {0, 1}), taskOf("Later")});
    b->resume();
    b->abort();
    EXPECT_EQ(n0->aborts, 1);
    EXPECT_EQ(n1->aborts, 1);
    // Both items are still out with their nodes, and an aborted batch ends only when the last of
    // them is reported.
    EXPECT_EQ(b->statusCode(), InProgress);
    EXPECT_EQ(b->status().tasks[1].status, Aborted);  // never started
    n0->fail();
    EXPECT_EQ(b->statusCode(), InProgress);
    // The last report ends the batch, and the same call already hands the two removals to the two
    // nodes, which is why each has a second run below.
    n1->fail();
    EXPECT_EQ(b->statusCode(), Aborted);
    EXPECT_TRUE(s.batches().empty());
    EXPECT_EQ(s.findBatch(b->id()), b);
    // Nothing more of the batch's work is handed out: only the removal of what its two queues
    // may have left, one item per target.
    EXPECT_EQ(n0->runs, 2);
    EXPECT_EQ(n1->runs, 2);
    // Collected as a set, since the test does not fix which node cleans which chunk.
    std::set<int> chunks;
    for (FakeNode* n : {n0.get(), n1.get()}) {
        ASSERT_TRUE(n->workitem());
        EXPECT_EQ(n->workitem()->subtaskName, kRemoveLeftoversStep);
        EXPECT_EQ(n->workitem()->size, 1u);
        EXPECT_EQ(n->workitem()->batchId(), b->id());
        chunks.insert(n->workitem()->chunk());
        n->finish();
    }
    EXPECT_EQ(chunks, (std::set<int>{0, 1}));
    EXPECT_EQ(s.pendingLeftoverSweeps(), 0u);
}

// Which ended batches get a removal of leftovers, and that a later batch on the same project
// waits for it while a batch on another project does not.
TEST(BatchScheduler, LeftoversOfAnEndedBatchGoBeforeTheNextBatchOnItsProject) {
    struct Case {
        const char* what;
        std::function<void(FakeNode&, Batch&)> run;  // from the first item handed out to the end
        bool sweep;
    };
    const Case cases[] = {
        {"completed undisturbed", [](FakeNode& n, Batch&) { n.finish(); }, false},
        {"completed after a lost node",
         [](FakeNode& n, Batch&) {
             // The only unpaused node gets the item back within fail(), so finish() on the next
             // line has an item to report.
             n.fail();  // handed back, then run again
             n.finish();
         },
         true},
        {"aborted",
         [](FakeNode& n, Batch& b) {
             // The abort comes first, so the failure that follows is the node's answer to it and
             // the item is not run again.
             b.abort();
             n.fail();
         },
         true},
    };
    for (const Case& c : cases) {
        BatchScheduler s;
        auto node = std::make_shared<FakeNode>();
        auto spare = std::make_shared<FakeNode>();
        // Paused so that everything goes to the other node until the test needs a second one.
        spare->paused = true;
        s.addNode(node);
        s.addNode(spare);
        auto first = s.createBatch("p/a.orx", {taskOf("BuildDenseCloud", {}, {{0, {3}}})});
        first->resume();
        ASSERT_TRUE(node->workitem()) << c.what;
        c.run(*node, *first);
        // The expected status hangs on the text of the case's name: renaming "aborted" would make
        // this expect Completed.
        EXPECT_EQ(first->statusCode(), std::string(c.what) == "aborted" ? Aborted : Completed);
        auto next = s.createBatch("p/a.orx", {taskOf("BuildDem", {}, {{0, {3}}})});
        auto other = s.createBatch("p/b.orx", {taskOf("BuildDem", {}, {{0, {3}}})});
        // The path accepts a new batch even while a removal for it is pending, because removals
        // are not batches. The new batch only has to wait for its work.
        ASSERT_TRUE(next && other) << c.what;
        next->resume();
        other->resume();
        if (!c.sweep) {
            EXPECT_EQ(s.pendingLeftoverSweeps(), 0u) << c.what;
            EXPECT_EQ(node->batchOfItem(), next->id()) << c.what;
            continue;
        }
        ASSERT_TRUE(node->workitem()) << c.what;
        const std::shared_ptr<Workitem> sweep = node->workitem();
        EXPECT_EQ(sweep->subtaskName, kRemoveLeftoversStep) << c.what;
        EXPECT_EQ(sweep->batchId(), first->id());
        EXPECT_EQ(sweep->path(), "p/a.orx");
        EXPECT_EQ(sweep->chunk(), 0);
        EXPECT_EQ(sweep->frame(), 3);
        EXPECT_EQ(sweep->taskName(), "BuildDenseCloud");
        // While it runs, a free node gets the other project's work, not this project's.
        spare->paused = false;
        // Clearing the flag is a plain store and makes no pass, so one is asked for. Of two
        // batches with equal priority the earlier, next, would come first; that the spare node
        // gets the other one shows that next is held back.
        s.schedule();
        EXPECT_EQ(spare->batchOfItem(), other->id()) << c.what;
        // Completing the removal frees the path, and the same call gives this node the waiting
        // batch's item.
        node->finish();
        EXPECT_EQ(s.pendingLeftoverSweeps(), 0u);
        EXPECT_EQ(node->batchOfItem(), next->id()) << c.what;
    }
}

NetworkTask continuing(NetworkTask t) {
    t.continuesStep = true;
    return t;
}

// The records of a step of several records hand their items one token, new for each step of
// each batch; each record holds its results for the next, and the next takes them up. A record
// that continues nothing (the batch's first) is a step of its own.
TEST(BatchScheduler, TheRecordsOfAStepShareATokenAndHandOnTheirResults) {
    BatchScheduler s;
    auto node = std::make_shared<FakeNode>();
    s.addNode(node);
    // Each record names one target and there is one node, so the items come one at a time in
    // record order: seven for each batch.
    const std::vector<NetworkTask> records = {
        continuing(taskOf("First", {0})),  // nothing before it to continue
        taskOf("BuildUV", {}, {{0, {3}}}),
        continuing(taskOf("BuildTexture", {}, {{0, {3}}})),
        taskOf("Alone", {0}),
        taskOf("MatchPhotos", {}, {{0, {3}}}),
        continuing(taskOf("Middle", {}, {{0, {3}}})),
        continuing(taskOf("AlignCameras", {0})),
    };
    std::vector<std::pair<std::string, StepShare>> handed;
    for (const char* project : {"a.orx", "b.orx"}) {
        auto batch = s.createBatch(project, records);
        batch->resume();
        // finish() brings in the next item before it returns, so the loop ends when the scheduler
        // has nothing left. Removals arrive once the batch has completed, because some records
        // held results, and are not recorded.
        while (node->workitem()) {
            if (node->workitem()->subtaskName != kRemoveLeftoversStep) {
                handed.emplace_back(node->workitem()->taskName(), node->workitem()->step);
            }
            node->finish();
        }
        EXPECT_EQ(batch->statusCode(), Completed);
    }
    // Must hold before the indexing below, which counts on 7 items for each of the two batches.
    ASSERT_EQ(handed.size(), 2 * records.size());
    std::set<std::string> tokens;
    for (std::size_t b = 0; b < 2; ++b) {
        // Finds record i of batch b: for b = 1 and i = 4 that is entry 11, the second batch's
        // MatchPhotos.
        const auto share = [&](std::size_t i) { return handed[b * records.size() + i].second; };
        for (const std::size_t lone : {0u, 3u}) {
            EXPECT_EQ(share(lone).token, "") << handed[b * records.size() + lone].first;
            EXPECT_FALSE(share(lone).holdsResults || share(lone).takesResults);
        }
        const struct {
            std::size_t record;
            std::size_t first;  // the record that began its step
            bool holds, takes;
        } steps[] = {{1, 1, true, false},
                     {2, 1, false, true},
                     {4, 4, true, false},
                     {5, 4, true, true},
                     {6, 4, false, true}};
        for (const auto& c : steps) {
            SCOPED_TRACE(handed[c.record].first);
            EXPECT_TRUE(isRunToken(share(c.record).token));
            EXPECT_EQ(share(c.record).token, share(c.first).token);
            EXPECT_EQ(share(c.record).holdsResults, c.holds);
            EXPECT_EQ(share(c.record).takesResults, c.takes);
        }
        // Records 1 and 4 begin the two steps of a batch, so two batches give 2 * 2 = 4 tokens.
        // The set would hold fewer if one were used twice.
        tokens.insert(share(1).token);
        tokens.insert(share(4).token);
    }
    EXPECT_EQ(tokens.size(), 4u);
}

// What a record held for the next of its step waits until its batch ends, however the step went:
// then its target gets the removal of leftovers.
TEST(BatchScheduler, TheTargetsOfHeldResultsGetTheirLeftoversRemovedAtTheBatchsEnd) {
    struct Case {
        const char* what;
        bool failTheLastRecord;
        int status;
    };
    const Case cases[] = {{"completed", false, Completed}, {"failed", true, Aborted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchScheduler s;
        auto node = std::make_shared<FakeNode>();
        s.addNode(node);
        auto batch = s.createBatch("p/a.orx", {taskOf("BuildUV", {}, {{0, {3}}}),
                                               continuing(taskOf("BuildTexture", {}, {{0, {3}}}))});
        batch->resume();
        node->finish();
        ASSERT_TRUE(node->workitem());
        ASSERT_EQ(node->workitem()->taskName(), "BuildTexture");
        // Each failure short of the limit brings the item back to the only node. The one that
        // reaches the limit aborts the batch, and the node then holds the removal instead.
        for (size_t i = 0; i < (c.failTheLastRecord ? kMaxItemFailures : 0); ++i) {
            node->fail();
        }
        if (!c.failTheLastRecord) {
            node->finish();
        }
        EXPECT_EQ(batch->statusCode(), c.status);
        ASSERT_TRUE(node->workitem());
        const std::shared_ptr<Workitem> sweep = node->workitem();
        EXPECT_EQ(sweep->subtaskName, kRemoveLeftoversStep);
        EXPECT_EQ(sweep->chunk(), 0);
        EXPECT_EQ(sweep->frame(), 3);
        EXPECT_EQ(sweep->step.token, "");  // every step's results go
        node->finish();
        // Both records worked on chunk 0, frame 3, and finishing a single item leaves nothing
        // pending: one removal serves the shared target.
        EXPECT_EQ(s.pendingLeftoverSweeps(), 0u);
    }
}

TEST(BatchScheduler, AnItemThatKeepsFailingEndsItsBatch) {
    BatchScheduler s;
    auto node = std::make_shared<FakeNode>();
    s.addNode(node);
    auto b = s.createBatch("a.psx", {taskOf("T"), taskOf("Later")});
    b->resume();
    for (size_t i = 0; i < kMaxItemFailures; ++i) {
        ASSERT_TRUE(node->workitem()) << i;
        node->fail();
    }
    // The task names no chunk, so it has no target to clean and the node stays empty. The second
    // task is not started either.
    EXPECT_FALSE(node->workitem());
    EXPECT_EQ(b->statusCode(), Aborted);
    ASSERT_TRUE(b->lastError());
    // The fake node reports no message of its own, so this text comes from the server.
    EXPECT_THAT(b->lastError()->message, ::testing::HasSubstr("task T failed"));
    EXPECT_TRUE(s.batches().empty());
}

TEST(BatchScheduler, TaskProgressObjectHasTheProtocolsMembers) {
    TaskStatusInfo t;
    t.name = "T";
    t.status = InProgress;
    t.progress = 25;
    t.timeElapsed = 30;
    t.timeLeft = 90;
    t.itemsTotal = 3;
    const Json::Value j = taskStatusToJson(t);
    for (const char* key :
         {"name", "params", "status", "time_elapsed", "time_left", "progress", "items_total",
          "items_done", "nodes_active", "nodes_waiting", "nodes_failed"}) {
        EXPECT_TRUE(j.isMember(key)) << key;
    }
    EXPECT_EQ(j["status"], Json::Value("inprogress"));
    EXPECT_EQ(j["items_total"], Json::Value(3));
    // The value is 2^32 + 5, so its low 32 bits are 5. JsonCpp's equality also compares types, and
    // 5u therefore checks that the time is written as an unsigned number. The empty task and the
    // two -1 keys are the values that leave their members out.
    BatchError e{static_cast<std::time_t>(0x1'0000'0005), 2, "boom", "", -1, -1};
    EXPECT_EQ(batchErrorToJson(e)["time"], Json::Value(5u));
    EXPECT_EQ(batchErrorToJson(e)["node_id"], Json::Value(2u));
    // The failed item is named where the error has one: its task, and its chunk and frame.
    EXPECT_FALSE(batchErrorToJson(e).isMember("task"));
    e.task = "ExportPanorama";
    EXPECT_EQ(batchErrorToJson(e)["task"], Json::Value("ExportPanorama"));
    EXPECT_FALSE(batchErrorToJson(e).isMember("chunk"));
    EXPECT_FALSE(batchErrorToJson(e).isMember("frame"));
    // Key 0 is a real chunk and must be written; only -1 means none.
    e.chunk = 0;
    e.frame = 3;
    EXPECT_EQ(batchErrorToJson(e)["chunk"], Json::Value(0));
    EXPECT_EQ(batchErrorToJson(e)["frame"], Json::Value(3));
}

}  // namespace batch_scheduler_test
}  // namespace orb
