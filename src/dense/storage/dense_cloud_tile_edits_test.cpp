// Point edits of clouds of several tiles: each edit reaches the selected points of every tile the
// selection names, one undo puts every point of every tile back, redo re-applies the edit on
// every tile, and a save keeps it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_point_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_tile_edits_test {

namespace fs = std::filesystem;

using testing::readAllNodes;
using testing::ReadNode;
using testing::sameNodes;

const ProgressCallback kQuiet;

using TileNodes = std::vector<std::vector<ReadNode>>;

// How a tile holds its nodes: as the built octree, as serialized bytes in memory, or as a file on
// disk.
enum class Form { memory, bytes, file };

struct CloudCase {
    const char* name;
    std::vector<Form> tiles;
};

// Later tests pick entries by index: 1 for two built tiles, 3 for the mix of all three forms. A
// new entry belongs at the end, or those indices must change with it.
const CloudCase kClouds[] = {
    {"one tile in memory", {Form::memory}},
    {"two tiles in memory", {Form::memory, Form::memory}},
    {"two tiles on file", {Form::file, Form::file}},
    {"three tiles: file, memory, bytes", {Form::file, Form::memory, Form::bytes}},
};

// Builds each tile as an octree first and then, for the other forms, serializes it, so every form
// starts from the same kind of data.
std::shared_ptr<DenseCloud> makeCloud(const CloudCase& c, const ScratchDirectory& dir) {
    auto cloud = std::make_shared<DenseCloud>();
    for (std::size_t k = 0; k < c.tiles.size(); ++k) {
        // Tiles 0, 1 and 2 get 300, 470 and 640 points, so that an edit or an undo landing in the
        // wrong tile cannot compare equal.
        const auto points = testing::samplePoints(300 + 170 * k, 4, 0.004, 60 + unsigned(k));
        auto tile = testing::pointsTile(points);
        if (c.tiles[k] == Form::bytes) {
            tile = testing::bytesTile(testing::tileBytes(tile));
        } else if (c.tiles[k] == Form::file) {
            // Every tile file has the same name, so each needs a folder of its own to avoid
            // overwriting the one before.
            fs::create_directories(dir / ("src" + std::to_string(k)));
            tile = testing::fileTile(dir.write("src" + std::to_string(k) + "/dense_cloud.oc3",
                                               testing::tileBytes(tile)));
        }
        cloud->addTile(tile);
    }
    // The edits keep the counters in step from here on, so they must be right before the first
    // edit.
    cloud->updateStatistics(kQuiet);
    return cloud;
}

// Takes a snapshot of every node of every tile, coarse levels included, in tile order. Snapshots
// from before and after an edit are matched by position.
TileNodes readTiles(const std::shared_ptr<DenseCloud>& cloud) {
    TileNodes out;
    for (const auto& tile : cloud->tiles()) {
        out.push_back(readAllNodes(tile));
    }
    return out;
}

void expectTiles(const std::shared_ptr<DenseCloud>& cloud, const TileNodes& expected) {
    ASSERT_NE(cloud, nullptr);
    // The counts must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(cloud->tiles().size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_TRUE(sameNodes(readAllNodes(cloud->tiles()[k]), expected[k])) << "tile " << k;
    }
}

// The deepest-level points of the tiles in `tiles` flagged every other one (odd ones in odd
// tiles), the selection built from those flags installed; the flags returned.
DensePointFlags selectAlternatePoints(const std::shared_ptr<DenseCloud>& cloud,
                                      const std::set<std::size_t>& tiles) {
    // Flags are indexed by tile, node and point. Tiles outside the given set and nodes above the
    // deepest level keep the values they were sized with.
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    for (const std::size_t k : tiles) {
        DenseReader reader;
        reader.openTile(cloud->tiles()[k]);
        const DenseTree::Index& index = reader.index();
        for (std::size_t n = 0; n < index.nodes.size(); ++n) {
            if (DenseTree::nodeDepth(index, std::int32_t(n)) != index.levels - 1) {
                continue;
            }
            for (std::size_t i = 0; i < flags[k][n].size(); ++i) {
                // Tile 0 flags points 0, 2, 4 and tile 1 flags points 1, 3, 5, starting over in
                // each node. Flags applied to the neighbouring tile would therefore hit exactly
                // the wrong points.
                flags[k][n][i] = (i % 2) == (k % 2) ? 1 : 0;
            }
        }
    }
    auto selection = denseSelectionFromFlags(cloud, flags);
    EXPECT_NE(selection, nullptr);
    // The edits take no selection argument; they use the one installed on the cloud.
    cloud->setSelection(selection);
    return flags;
}

enum class Edit { remove, crop, assign };
constexpr int kTarget = 7;

// The empty first argument restricts nothing by class, so the selection alone decides which points
// an edit reaches.
void run(const std::shared_ptr<DenseCloud>& cloud, Edit edit) {
    switch (edit) {
        case Edit::remove:
            cloud->removeSelectedPoints({}, kQuiet);
            break;
        case Edit::crop:
            cloud->cropSelectedPoints({}, kQuiet);
            break;
        case Edit::assign:
            cloud->assignClassToSelection({}, kTarget, kQuiet);
            break;
    }
}

// Gives the class byte after an edit. Assigning replaces only the class bits, so a removed point
// stays removed under its new class. Remove and crop set the same bit and differ only in which
// points they reach; setting it twice changes nothing.
std::uint8_t edited(std::uint8_t byte, Edit edit) {
    return edit == Edit::assign ? std::uint8_t((byte & ~DenseTree::kClassMask) | kTarget)
                                : std::uint8_t(byte | DenseTree::kRemovedBit);
}

// What `before` becomes under the edit: on the deepest level exactly the flagged points (the
// points not flagged, for a crop) change; on the levels above, where the selection's cells decide,
// each point of `after` must hold its old byte or the edited one. Counts the changed deepest
// points.
std::size_t expectEdited(const std::vector<ReadNode>& before, const std::vector<ReadNode>& after,
                         const DenseNodeFlags& flags, const DenseTree::Index& index, Edit edit) {
    // A full copy is patched and compared as a whole at the end, so whatever the edit should leave
    // alone is checked along with the class bytes.
    std::vector<ReadNode> expected = before;
    std::size_t changed = 0;
    EXPECT_EQ(after.size(), before.size());
    // Both loops stop at the shorter list: a size mismatch is reported as a failure and never read
    // past the end.
    for (std::size_t r = 0; r < expected.size() && r < after.size(); ++r) {
        // The flags are indexed by node number, which need not be the position in the snapshot.
        const std::int32_t node = expected[r].cursor.node;
        const bool deepest = DenseTree::nodeDepth(index, node) == index.levels - 1;
        auto& points = expected[r].points;
        for (std::size_t i = 0; i < points.size() && i < after[r].points.size(); ++i) {
            const std::uint8_t old = points[i].classByte;
            const std::uint8_t next = edited(old, edit);
            if (deepest) {
                const bool flagged = flags[std::size_t(node)][i] != 0;
                // For remove and assign a point changes when flagged (true != false). For crop a
                // flagged point stays (true != true is false) and an unflagged one changes (false
                // != true).
                if (flagged != (edit == Edit::crop)) {
                    points[i].classByte = next;
                    // Counts the points the edit addresses, even one whose byte already had the
                    // edited value.
                    ++changed;
                }
            } else {
                const std::uint8_t got = after[r].points[i].classByte;
                EXPECT_TRUE(got == old || got == next) << int(got);
                // The byte found is copied into the expectation, so on coarse levels the final
                // comparison covers everything but the choice between the old and the edited byte.
                points[i].classByte = got;
            }
        }
    }
    EXPECT_TRUE(sameNodes(after, expected));
    return changed;
}

// The counters kept in step by the edit equal a recount of every tile.
void expectCountersRecounted(const std::shared_ptr<DenseCloud>& cloud) {
    // Both values are copies taken before updateStatistics overwrites the counters; a reference to
    // the class counts would compare the recount with itself.
    const std::uint64_t valid = cloud->pointCount();
    const auto classes = cloud->classCounts();
    cloud->updateStatistics(kQuiet);
    EXPECT_EQ(cloud->pointCount(), valid);
    EXPECT_EQ(cloud->classCounts(), classes);
}

TEST(DenseCloudTileEdits, SelectionEditsReachEveryTileAndUndoRedoAndSaveKeepThem) {
    const std::pair<Edit, const char*> edits[] = {
        {Edit::remove, "remove"}, {Edit::crop, "crop"}, {Edit::assign, "assign class"}};
    for (const CloudCase& c : kClouds) {
        for (const auto& [edit, editName] : edits) {
            SCOPED_TRACE(std::string(c.name) + ", " + editName);
            // Each combination gets a new directory and a new cloud, so no history, file or edit
            // carries over to the next.
            ScratchDirectory dir;
            const auto cloud = makeCloud(c, dir);
            std::set<std::size_t> all;
            for (std::size_t k = 0; k < c.tiles.size(); ++k) {
                all.insert(k);
            }
            // The flags are made before the edit, and the same flags later tell which points
            // should have changed.
            const DensePointFlags flags = selectAlternatePoints(cloud, all);
            const TileNodes before = readTiles(cloud);

            run(cloud, edit);
            const TileNodes after = readTiles(cloud);
            for (std::size_t k = 0; k < c.tiles.size(); ++k) {
                SCOPED_TRACE("tile " + std::to_string(k));
                DenseReader reader;
                reader.openTile(cloud->tiles()[k]);
                // Demanding at least one addressed point per tile keeps an empty selection from
                // passing unnoticed.
                EXPECT_GT(expectEdited(before[k], after[k], flags[k], reader.index(), edit), 0u);
            }
            expectCountersRecounted(cloud);

            ASSERT_TRUE(cloud->canUndo());
            cloud->undo(kQuiet);
            // A single undo must restore all tiles, so the edit has to be one step of the history
            // however many tiles it touched.
            expectTiles(cloud, before);
            expectCountersRecounted(cloud);
            cloud->redo(kQuiet);
            expectTiles(cloud, after);
            expectCountersRecounted(cloud);

            // The archive goes into a folder apart from the source files of the tiles.
            const std::string archive = dir / "saved/dense_cloud.zip";
            ASSERT_TRUE(cloud->save(archive));
            // A second cloud object is loaded, so the comparison sees what the archive holds and
            // not what the first cloud still has in memory.
            auto back = std::make_shared<DenseCloud>(archive);
            ASSERT_TRUE(back->load());
            expectTiles(back, after);
            // The loaded cloud has had no recount here, so the load itself must supply the
            // counters.
            EXPECT_EQ(back->pointCount(), cloud->pointCount());
            EXPECT_EQ(back->classCounts(), cloud->classCounts());

            // The history outlives the save: tiles held in memory are now edited in their node
            // files, and undo, redo and undo again still find every point.
            cloud->undo(kQuiet);
            expectTiles(cloud, before);
            cloud->redo(kQuiet);
            expectTiles(cloud, after);
            // The history now stands before the edit. Saving over the same archive must write the
            // restored points, not the edited ones saved earlier.
            cloud->undo(kQuiet);
            ASSERT_TRUE(cloud->save(archive));
            auto again = std::make_shared<DenseCloud>(archive);
            ASSERT_TRUE(again->load());
            expectTiles(again, before);
            expectCountersRecounted(again);
        }
    }
}

TEST(DenseCloudTileEdits, ASelectionOfALaterTileOnlyLeavesTheOthersAlone) {
    for (const CloudCase& c : kClouds) {
        // A cloud of one tile has no later tile to select.
        if (c.tiles.size() < 2) {
            continue;
        }
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const auto cloud = makeCloud(c, dir);
        const std::size_t last = c.tiles.size() - 1;
        const DensePointFlags flags = selectAlternatePoints(cloud, {last});
        // The member tree belongs to the first tile. It must be empty here, so that the selection
        // lives wholly in the entries for later tiles.
        ASSERT_TRUE(cloud->selection()->tree.empty());
        const TileNodes before = readTiles(cloud);

        cloud->removeSelectedPoints({}, kQuiet);
        const TileNodes after = readTiles(cloud);
        // Every node of the earlier tiles must be unchanged, coarse levels included.
        for (std::size_t k = 0; k < last; ++k) {
            EXPECT_TRUE(sameNodes(after[k], before[k])) << "tile " << k;
        }
        DenseReader reader;
        reader.openTile(cloud->tiles()[last]);
        EXPECT_GT(
            expectEdited(before[last], after[last], flags[last], reader.index(), Edit::remove), 0u);
        expectCountersRecounted(cloud);

        cloud->undo(kQuiet);
        expectTiles(cloud, before);
        cloud->redo(kQuiet);
        expectTiles(cloud, after);
        ASSERT_TRUE(cloud->save(dir / "saved/dense_cloud.zip"));
        auto back = std::make_shared<DenseCloud>(dir / "saved/dense_cloud.zip");
        ASSERT_TRUE(back->load());
        expectTiles(back, after);
    }
}

// An inverted selection removes, in every tile, the points the selection did not hold.
TEST(DenseCloudTileEdits, AnInvertedSelectionIsInvertedInEveryTile) {
    ScratchDirectory dir;
    const CloudCase& c = kClouds[3];
    const auto cloud = makeCloud(c, dir);
    const DensePointFlags flags = selectAlternatePoints(cloud, {0, 1, 2});
    // The installed selection is shared with the cloud, so a copy is inverted and then installed
    // in its place.
    auto inverted = std::make_shared<DenseCloudSelection>(*cloud->selection());
    // The selection does not know how many tiles the cloud has. The count makes the complement
    // cover tiles for which it holds no tree.
    inverted->invert(cloud->tiles().size());
    cloud->setSelection(inverted);
    const TileNodes before = readTiles(cloud);
    cloud->removeSelectedPoints({}, kQuiet);
    const TileNodes after = readTiles(cloud);
    for (std::size_t k = 0; k < c.tiles.size(); ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        DenseReader reader;
        reader.openTile(cloud->tiles()[k]);
        // What a crop of the selection before inverting removes.
        EXPECT_GT(expectEdited(before[k], after[k], flags[k], reader.index(), Edit::crop), 0u);
    }
    cloud->undo(kQuiet);
    expectTiles(cloud, before);
}

// The edits without a selection (by class) reach every tile too, and one undo takes them back.
TEST(DenseCloudTileEdits, ClassEditsReachEveryTile) {
    ScratchDirectory dir;
    const auto cloud = makeCloud(kClouds[3], dir);
    const TileNodes before = readTiles(cloud);
    // No selection is installed, and with an empty class list the edit takes every point of every
    // level.
    cloud->removePoints({}, kQuiet);
    EXPECT_EQ(cloud->pointCount(), 0u);
    for (const auto& tile : readTiles(cloud)) {
        for (const auto& node : tile) {
            for (const auto& p : node.points) {
                EXPECT_TRUE(p.isRemoved());
            }
        }
    }
    cloud->restorePoints({}, kQuiet);
    // Removal only adds a bit to the class byte, so the restore can bring back the exact bytes,
    // old classes included.
    expectTiles(cloud, before);
    cloud->assignClass({}, 12, kQuiet);
    for (const auto& tile : readTiles(cloud)) {
        for (const auto& node : tile) {
            for (const auto& p : node.points) {
                EXPECT_EQ(p.pointClass(), 12);
            }
        }
    }
    expectCountersRecounted(cloud);
    // Three edits need three undos, taken in reverse: the first gives back the old classes, the
    // second returns to the state with all points removed, and the third to the original.
    cloud->undo(kQuiet);
    cloud->undo(kQuiet);
    cloud->undo(kQuiet);
    expectTiles(cloud, before);
}

// Built tiles saved once keep their octrees, whose node numbers differ from their files', where
// the edits go: a selection by colour made then must still class exactly the matching points.
TEST(DenseCloudTileEdits, AColourSelectionAfterTheFirstSaveOfBuiltTilesClassesTheRightPoints) {
    ScratchDirectory dir;
    const auto cloud = makeCloud(kClouds[1], dir);
    const std::string archive = dir / "saved/dense_cloud.zip";
    // This save has to come before the selection is made: the case is a cloud that still holds its
    // octrees while its edits go to the saved node files.
    ASSERT_TRUE(cloud->save(archive));
    const TileNodes before = readTiles(cloud);
    // The colour of the first valid deepest point of the first tile, with a tolerance that
    // takes in some of the others but not all.
    DenseColourSelection byColour;
    byColour.tolerance = 60;
    {
        DenseReader reader;
        reader.openTile(cloud->tiles()[0]);
        bool found = false;
        for (const ReadNode& node : before[0]) {
            // The break below leaves only the loop over points, so the found flag is what stops
            // later nodes from replacing the colour.
            if (found || DenseTree::nodeDepth(reader.index(), node.cursor.node) !=
                             reader.index().levels - 1) {
                continue;
            }
            for (const auto& p : node.points) {
                if (!p.isRemoved()) {
                    // The first channel goes into the lowest byte: channels 1, 2, 3 pack to 1 +
                    // 512 + 196608 = 197121.
                    byColour.colour = p.colour[0] | (p.colour[1] << 8) | (p.colour[2] << 16);
                    found = true;
                    break;
                }
            }
        }
        ASSERT_TRUE(found);
    }
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    flagDensePointsByColour(cloud, byColour, flags, kQuiet);
    auto selection = denseSelectionFromFlags(cloud, flags);
    // Setting a null selection would leave the class edit nothing to work on, so the test stops
    // here.
    ASSERT_NE(selection, nullptr);
    cloud->setSelection(selection);
    run(cloud, Edit::assign);
    // The second save stores the class edit, which the loaded copy below is checked for.
    ASSERT_TRUE(cloud->save(archive));

    auto back = std::make_shared<DenseCloud>(archive);
    ASSERT_TRUE(back->load());
    const TileNodes after = readTiles(back);
    std::size_t changed = 0;
    std::size_t deepest = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        DenseReader reader;
        // The flags and the snapshot taken before the edit follow the node numbers of this cloud's
        // tiles, so depths are looked up in its index and not in the loaded copy's. The loaded
        // nodes are matched by their position in the list.
        reader.openTile(cloud->tiles()[k]);
        changed += expectEdited(before[k], after[k], flags[k], reader.index(), Edit::assign);
        for (const ReadNode& node : before[k]) {
            if (DenseTree::nodeDepth(reader.index(), node.cursor.node) ==
                reader.index().levels - 1) {
                deepest += node.points.size();
            }
        }
    }
    EXPECT_GT(changed, 0u);
    // The colour must match some deepest points but not all: if every point changed class, a
    // mix-up of node numbers would leave no trace.
    EXPECT_LT(changed, deepest);
}

}  // namespace dense_cloud_tile_edits_test
}  // namespace orb
