// The ground classification beside the cloud's edit history: a classification that completes
// is one edit that undo takes back and redo applies again, and one that fails or is cancelled
// part-way leaves the cloud, its history and its saved form as they were. Every point's
// class byte is checked after each step against a simulation written here from the rules (the
// class assignment, the ground band of a flat ground, the classes inner nodes take from their
// children).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/building/ground_classification.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace ground_classification_history_test {

const ProgressCallback kQuiet;

// One node as read: its place in the tree, its cube and its points.
struct Node {
    int depth = 0;
    std::array<int, 8> child{-1, -1, -1, -1, -1, -1, -1, -1};  // pre-order numbers, -1 for none
    DenseTree::NodeCursor cube;
    std::vector<DenseTree::Point> points;
};
using Snapshot = std::vector<Node>;

// Every node of the cloud's first tile in pre-order (children in slot order), whatever numbering
// its store uses.
Snapshot snapshot(const std::shared_ptr<DenseCloud>& cloud) {
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    Snapshot out;
    if (index.nodes.empty()) {
        return out;
    }
    struct Step {
        DenseTree::NodeCursor cursor;
        int depth;
        int parent;  // pre-order number of the parent, -1 for the root
        int slot;
    };
    std::vector<Step> stack{{reader.nodeCube(0), 0, -1, 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        Node node;
        node.depth = step.depth;
        node.cube = step.cursor;
        DenseTree::NodeData data;
        reader.readNode(step.cursor, data);
        node.points.assign(data.points, data.points + data.count);
        const int number = int(out.size());
        if (step.parent >= 0) {
            out[std::size_t(step.parent)].child[std::size_t(step.slot)] = number;
        }
        out.push_back(node);
        for (int s = 7; s >= 0; --s) {
            if (index.nodes[std::size_t(step.cursor.node)].child[s] >= 0) {
                stack.push_back(
                    {DenseTree::childCursor(index, step.cursor, s), step.depth + 1, number, s});
            }
        }
    }
    return out;
}

// Class bytes only, node by node: what the steps change.
std::vector<std::vector<std::uint8_t>> classes(const Snapshot& s) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const Node& node : s) {
        out.emplace_back();
        for (const auto& p : node.points) {
            out.back().push_back(p.classByte);
        }
    }
    return out;
}

bool isLeaf(const Node& node) {
    return std::all_of(node.child.begin(), node.child.end(), [](int c) { return c < 0; });
}

// assignClass of every class to `target`: valid points take the class, flags stay.
Snapshot simulateAssign(Snapshot s, int target) {
    for (Node& node : s) {
        for (auto& p : node.points) {
            if (!p.isRemoved()) {
                p.classByte = std::uint8_t((p.classByte & 0xC0) | target);
            }
        }
    }
    return s;
}

// Ground classification of the scene below with the defaults (band of 1 m, ground class 2): a
// valid leaf point on the flat ground (z = 0) becomes exactly 2, a roof point 5 m up keeps its
// byte; then, children before parents, an inner point takes the smallest class of the valid
// child points in its cell (its octant split in 32 x 32 x 32 cells) when there is one.
Snapshot simulateGround(Snapshot s) {
    for (Node& node : s) {
        if (!isLeaf(node)) {
            continue;
        }
        for (auto& p : node.points) {
            if (!p.isRemoved() && std::abs(DenseTree::pointPosition(node.cube, p).z) < 0.5) {
                p.classByte = 2;
            }
        }
    }
    for (std::size_t k = s.size(); k-- > 0;) {
        Node& node = s[k];
        for (int slot = 0; slot < 8; ++slot) {
            if (node.child[std::size_t(slot)] < 0) {
                continue;
            }
            std::vector<int> cell(32 * 32 * 32, -1);
            for (const auto& q : s[std::size_t(node.child[std::size_t(slot)])].points) {
                if (q.isRemoved()) {
                    continue;
                }
                int& c = cell[std::size_t((q.position[2] / 8) * 1024 + (q.position[1] / 8) * 32 +
                                          q.position[0] / 8)];
                c = c < 0 ? q.pointClass() : std::min(c, q.pointClass());
            }
            const int lo[3] = {128 * (slot & 1), 128 * ((slot >> 1) & 1), 128 * ((slot >> 2) & 1)};
            for (auto& p : node.points) {
                bool inside = !p.isRemoved();
                for (int a = 0; a < 3; ++a) {
                    inside = inside && p.position[a] >= lo[a] && p.position[a] < lo[a] + 128;
                }
                if (!inside) {
                    continue;
                }
                const int c = cell[std::size_t(((p.position[2] - lo[2]) / 4) * 1024 +
                                               ((p.position[1] - lo[1]) / 4) * 32 +
                                               (p.position[0] - lo[0]) / 4)];
                if (c >= 0) {
                    p.classByte = std::uint8_t((p.classByte & 0xC0) | c);
                }
            }
        }
    }
    return s;
}

// Valid leaf points per class: what the cloud's statistics must say.
std::array<std::uint64_t, kDenseClassCounters> leafCounts(const Snapshot& s) {
    std::array<std::uint64_t, kDenseClassCounters> out{};
    for (const Node& node : s) {
        if (!isLeaf(node)) {
            continue;
        }
        for (const auto& p : node.points) {
            out[std::size_t(p.pointClass())] += p.isRemoved() ? 0 : 1;
        }
    }
    return out;
}

// A flat ground of 20 x 20 m sampled every 0.5 m at z = 0 and a roof of 4 x 4 m 5 m above it,
// class 1, every 37th point removed; three levels, in a frame of a chunk. `stored`: the cloud is
// saved to a folder first, so its edits go to a working copy of its node file.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();

    Scene(bool stored, const ScratchDirectory& dir) {
        std::vector<DensePoints::InputPoint> block;
        const auto add = [&](float x, float y, float z) {
            DensePoints::InputPoint q;
            q.position[0] = x;
            q.position[1] = y;
            q.position[2] = z;
            q.normal[2] = 1;
            q.classByte = block.size() % 37 == 0 ? 0x81 : 1;
            block.push_back(q);
        };
        for (int i = 0; i <= 40; ++i) {
            for (int j = 0; j <= 40; ++j) {
                add(0.5f * float(i), 0.5f * float(j), 0.0f);
            }
        }
        for (int i = 0; i <= 8; ++i) {
            for (int j = 0; j <= 8; ++j) {
                add(8.0f + 0.5f * float(i), 8.0f + 0.5f * float(j), 5.0f);
            }
        }
        auto octree = std::make_shared<DensePoints>();
        octree->init({0, 0, -0.5, 20, 20, 5.5}, 0.02);
        octree->build(block, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = octree;
        cloud->addTile(tile);
        cloud->updateStatistics(kQuiet);
        if (stored) {
            const std::string archive = dir / "stored/dense_cloud.zip";
            if (!cloud->save(archive)) {
                throw std::runtime_error("not saved");
            }
            cloud = std::make_shared<DenseCloud>(archive);
            if (!cloud->load()) {
                throw std::runtime_error("not loaded");
            }
        }
        frame->setDenseCloud(cloud);
    }
};

// Counts the progress checks; with a limit, the check of that number fails: by a cancel, or by an
// error of its own (a failure part-way).
class Checks : public ProgressCallback {
  public:
    enum class Fail { never, cancel, error };
    Checks(Fail fail = Fail::never, int at = 0) : fail_(fail), at_(at) {}
    void checkAborted() const override {
        ++count;
        if (fail_ != Fail::never && count == at_) {
            if (fail_ == Fail::cancel) {
                throw aborted();
            }
            throw std::runtime_error("injected failure");
        }
    }
    mutable int count = 0;

  private:
    Fail fail_;
    int at_;
};

// The progress checks of one classification of the scene and the nodes it writes (one check
// after each node written, the last ones of the call).
struct DryRun {
    int checks = 0;
    int nodes = 0;
};
DryRun dryRun(bool stored, bool assignFirst) {
    ScratchDirectory dir;
    Scene scene(stored, dir);
    if (assignFirst) {
        scene.cloud->assignClass({}, 3, kQuiet);
    }
    Checks counter;
    GroundClassifier c;
    c.cell_size = 10;
    classifyGroundPoints(c, scene.cloud.get(), counter);
    return {counter.count, int(snapshot(scene.cloud).size())};
}

std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

struct HistoryCase {
    const char* name;
    bool stored;       // the cloud's points in a node file (edited in a working copy)
    bool assignFirst;  // an assignment of class 3 comes before the classification
    Checks::Fail fail;
};

TEST(GroundClassificationHistory, ClassifyUndoRedoAndSaveAgreeWithTheSimulation) {
    const HistoryCase cases[] = {
        {"in memory, completes", false, true, Checks::Fail::never},
        {"in memory, fails part-way", false, true, Checks::Fail::error},
        {"in memory, cancelled part-way", false, true, Checks::Fail::cancel},
        {"on file, completes", true, true, Checks::Fail::never},
        {"on file, fails part-way", true, true, Checks::Fail::error},
        {"on file, cancelled part-way", true, true, Checks::Fail::cancel},
        {"on file as saved, completes", true, false, Checks::Fail::never},
        {"on file as saved, fails part-way", true, false, Checks::Fail::error},
        {"on file as saved, cancelled part-way", true, false, Checks::Fail::cancel},
    };
    for (const HistoryCase& k : cases) {
        SCOPED_TRACE(k.name);
        const DryRun dry = dryRun(k.stored, k.assignFirst);
        ASSERT_GT(dry.nodes, 4);
        ScratchDirectory dir;
        Scene scene(k.stored, dir);
        const auto& cloud = scene.cloud;
        const Snapshot s0 = snapshot(cloud);
        ASSERT_EQ(int(s0.size()), dry.nodes);
        const bool modifiedAtStart = cloud->isModified();

        Snapshot beforeClassify = s0;
        if (k.assignFirst) {
            cloud->assignClass({}, 3, kQuiet);
            beforeClassify = simulateAssign(s0, 3);
            ASSERT_EQ(classes(snapshot(cloud)), classes(beforeClassify));
        }
        const auto countsBefore = cloud->classCounts();

        // The classification: half of its nodes written when a failure is injected.
        GroundClassifier c;
        c.cell_size = 10;
        const Checks checks(k.fail, dry.checks - dry.nodes / 2);
        Snapshot expected;
        if (k.fail == Checks::Fail::never) {
            classifyGroundPoints(c, cloud.get(), checks);
            expected = simulateGround(beforeClassify);
            EXPECT_EQ(classes(snapshot(cloud)), classes(expected));
            EXPECT_EQ(cloud->classCounts(), leafCounts(expected));
            EXPECT_GT(cloud->classCounts()[2], 1000u);
            EXPECT_TRUE(cloud->isModified());
            // The classification is one edit: undone, the classes before it come back (and an
            // earlier assignment stays undoable beneath it); redone, its classes again.
            EXPECT_TRUE(cloud->canUndo());
            EXPECT_FALSE(cloud->canRedo());
            cloud->undo(kQuiet);
            EXPECT_EQ(classes(snapshot(cloud)), classes(beforeClassify));
            EXPECT_EQ(cloud->classCounts(), countsBefore);
            EXPECT_EQ(cloud->canUndo(), k.assignFirst);
            cloud->redo(kQuiet);
            EXPECT_EQ(classes(snapshot(cloud)), classes(expected));
            EXPECT_EQ(cloud->classCounts(), leafCounts(expected));
            EXPECT_FALSE(cloud->canRedo());
        } else {
            EXPECT_EQ(thrown([&] { classifyGroundPoints(c, cloud.get(), checks); }),
                      k.fail == Checks::Fail::cancel ? "Aborted by user" : "injected failure");
            EXPECT_EQ(checks.count, dry.checks - dry.nodes / 2);  // failed in the write-back
            EXPECT_EQ(classes(snapshot(cloud)), classes(beforeClassify));
            EXPECT_EQ(cloud->classCounts(), countsBefore);
            EXPECT_EQ(cloud->canUndo(), k.assignFirst);
            if (k.assignFirst) {
                cloud->undo(kQuiet);
                EXPECT_EQ(classes(snapshot(cloud)), classes(s0));
                cloud->redo(kQuiet);
            } else {
                // Its working copy gone, the stored cloud is unchanged.
                EXPECT_EQ(cloud->isModified(), modifiedAtStart);
                EXPECT_TRUE(cloud->firstTile()->workingPath.empty());
            }
            expected = beforeClassify;
            EXPECT_EQ(classes(snapshot(cloud)), classes(expected));
        }

        // What a save stores and a reopen reads.
        const std::string archive = dir / "out/dense_cloud.zip";
        ASSERT_TRUE(cloud->save(archive));
        auto back = std::make_shared<DenseCloud>(archive);
        ASSERT_TRUE(back->load());
        EXPECT_EQ(classes(snapshot(back)), classes(expected));
        EXPECT_EQ(back->classCounts(), leafCounts(expected));
    }
}

// A built cloud numbers its nodes in build order in memory and in pre-order in its node file. Once
// saved, its edits go to the file: the classification must still change exactly the points it
// read, wherever the two numberings differ.
TEST(GroundClassificationHistory, ABuiltCloudClassifiedAfterItsFirstSaveChangesTheRightPoints) {
    ScratchDirectory dir;
    Scene scene(false, dir);
    const auto& cloud = scene.cloud;
    const Snapshot s0 = snapshot(cloud);
    // The fixture shows the fault only when the build order is not the pre-order.
    const DenseTree::Index built = octreeIndex(*cloud->firstTile()->points);
    bool reordered = false;
    for (std::size_t n = 0; n < built.nodes.size() && n < s0.size(); ++n) {
        for (int slot = 0; slot < 8; ++slot) {
            reordered = reordered || built.nodes[n].child[slot] != s0[n].child[slot];
        }
    }
    ASSERT_TRUE(reordered);

    ASSERT_TRUE(cloud->save(dir / "first/dense_cloud.zip"));
    ASSERT_NE(cloud->firstTile()->points, nullptr);
    GroundClassifier c;
    c.cell_size = 10;
    classifyGroundPoints(c, cloud.get(), kQuiet);
    const Snapshot expected = simulateGround(s0);
    EXPECT_EQ(classes(snapshot(cloud)), classes(expected));
    EXPECT_EQ(cloud->classCounts(), leafCounts(expected));

    ASSERT_TRUE(cloud->save(dir / "first/dense_cloud.zip"));
    auto back = std::make_shared<DenseCloud>(dir / "first/dense_cloud.zip");
    ASSERT_TRUE(back->load());
    const Snapshot reopened = snapshot(back);
    ASSERT_EQ(reopened.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(reopened[n].points.size(), expected[n].points.size()) << "node " << n;
        for (std::size_t i = 0; i < expected[n].points.size(); ++i) {
            const DenseTree::Point& got = reopened[n].points[i];
            const DenseTree::Point& want = expected[n].points[i];
            EXPECT_EQ(int(got.classByte), int(want.classByte)) << "node " << n << " point " << i;
            EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << "node " << n << " point " << i;
        }
    }
    EXPECT_EQ(back->classCounts(), leafCounts(expected));
}

}  // namespace ground_classification_history_test
}  // namespace orb
