/*
 * Checks how point edits travel from a DenseEditor to disk: an edit to a file-backed cloud goes
 * into a working copy beside the node file, readers of that cloud see it at once, and a save
 * brings it into the node file. Most tests follow one path: storedCloud builds, saves and loads a
 * cloud, classifyFirstLeaf changes a leaf, classNine counts the result, and file bytes and file
 * counts are compared before and after. In-memory tiles, failing saves, refused writes and opening
 * errors are covered as well.
 */
#include "dense/storage/dense_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "dense/storage/testing/dense_tile_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_editor_test {

using testing::pointsTile;
using testing::readAllNodes;
using testing::sameNodes;

using testing::FailingStaging;
using testing::filesIn;
using testing::thrownMessage;

// Sets class 9 on every point of the first leaf that has points; returns its cursor.
DenseTree::NodeCursor classifyFirstLeaf(DenseEditor& editor) {
    const auto leaves = DenseTree::nodesAtDepth(editor.index(), editor.index().levels - 1);
    DenseTree::NodeData data;
    for (const auto& leaf : leaves) {
        editor.readNode(leaf, data);
        if (data.count == 0) {
            continue;
        }
        for (auto& p : data.storage) {
            // The low six bits take the class and the top two are kept: 0x83 becomes 0x80 | 9 =
            // 0x89.
            p.classByte = static_cast<std::uint8_t>((p.classByte & 0xC0) | 9);
        }
        editor.writeNode(leaf, data);
        return leaf;
    }
    throw std::runtime_error("no leaf with points");
}

// Recounts before reading, so the result reflects the points the cloud serves now and not counts
// stored or computed earlier.
std::uint64_t classNine(const std::shared_ptr<DenseCloud>& cloud) {
    cloud->updateStatistics(ProgressCallback());
    return cloud->classCounts()[9];
}

// Saves the built cloud and loads it again, so that tests start from a tile backed by a node file
// and not from an octree in memory. Statistics are computed before the save, and a failure of
// either step ends the test by an exception.
std::shared_ptr<DenseCloud> storedCloud(const ScratchDirectory& dir) {
    auto fresh = testing::cloudWith(pointsTile(testing::samplePoints(3000, 4, 0.004, 21)));
    fresh->updateStatistics(ProgressCallback());
    if (!fresh->save(dir / "dense_cloud.zip")) {
        throw std::runtime_error("not saved");
    }
    auto cloud = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
    if (!cloud->load()) {
        throw std::runtime_error("not loaded");
    }
    return cloud;
}

TEST(DenseEditor, EditsReachTheNodeFileOnlyWhenTheCloudIsSaved) {
    ScratchDirectory dir;
    const auto cloud = storedCloud(dir);
    const std::string nodeFile = dir / "dense_cloud.oc3";
    const std::string before = slurp(nodeFile);
    ASSERT_EQ(classNine(cloud), 0u);
    {
        DenseEditor editor;
        // Opening by reference works here because a shared_ptr owns the cloud.
        editor.open(*cloud);
        classifyFirstLeaf(editor);
        editor.close();
    }
    EXPECT_EQ(slurp(nodeFile), before);  // the project's file is untouched
    EXPECT_TRUE(cloud->isModified());
    const std::uint64_t edited = classNine(cloud);  // readers see the working copy
    EXPECT_GT(edited, 0u);
    ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
    EXPECT_NE(slurp(nodeFile), before);
    EXPECT_TRUE(cloud->firstTile()->workingPath.empty());
    EXPECT_EQ(filesIn(dir.path()), 2u);
    const auto back = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
    ASSERT_TRUE(back->load());
    // The counts are compared as loaded first, since classNine recounts and would replace them.
    EXPECT_EQ(back->classCounts()[9], edited);
    EXPECT_EQ(classNine(back), edited);
}

TEST(DenseEditor, ACloudReleasedUnsavedLeavesTheFileAndNoWorkingCopy) {
    ScratchDirectory dir;
    // Declared outside the block to outlive the cloud, whose release is what the checks below
    // depend on.
    std::string before;
    {
        const auto cloud = storedCloud(dir);
        before = slurp(dir / "dense_cloud.oc3");
        // The editor is not closed by hand: it is destroyed at the end of the block, before the
        // cloud that was declared ahead of it.
        DenseEditor editor;
        editor.open(cloud);
        classifyFirstLeaf(editor);
        EXPECT_EQ(filesIn(dir.path()), 3u);  // the working copy beside the file
    }
    EXPECT_EQ(filesIn(dir.path()), 2u);
    EXPECT_EQ(slurp(dir / "dense_cloud.oc3"), before);
}

// Each round makes a different step of the save fail, then checks that the files on disk still
// hold the old state, that the edits are still readable, and that a repeated save succeeds.
TEST(DenseEditor, AFailedSaveKeepsTheLastSavedFileAndTheEdits) {
    // Opening the archive, putting the node file in place, completing the archive.
    for (const int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        ScratchDirectory dir;
        const auto cloud = storedCloud(dir);
        const std::string before = slurp(dir / "dense_cloud.oc3");
        DenseEditor editor;
        editor.open(cloud);
        classifyFirstLeaf(editor);
        editor.close();
        const std::uint64_t edited = classNine(cloud);
        {
            // The inner block limits the failure to this one save; the later save has to run
            // without it.
            FailingStaging failing(failAt);
            EXPECT_FALSE(cloud->save(dir / "dense_cloud.zip"));
        }
        EXPECT_EQ(slurp(dir / "dense_cloud.oc3"), before);
        EXPECT_EQ(classNine(cloud), edited);  // the edits wait in the working copy
        EXPECT_EQ(filesIn(dir.path()), 3u);   // archive, node file, working copy
        const auto onDisk = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
        ASSERT_TRUE(onDisk->load());
        EXPECT_EQ(classNine(onDisk), 0u);
        ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
        const auto saved = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
        ASSERT_TRUE(saved->load());
        EXPECT_EQ(classNine(saved), edited);
    }
}

// Saved to another folder, the edits go with the new node file; the old folder keeps its file,
// and no working copy is left behind.
TEST(DenseEditor, EditsSavedToAnotherFolderLeaveTheOldFileAndNoWorkingCopy) {
    ScratchDirectory dir;
    const auto cloud = storedCloud(dir);
    const std::string before = slurp(dir / "dense_cloud.oc3");
    {
        DenseEditor editor;
        editor.open(cloud);
        classifyFirstLeaf(editor);
    }
    const std::uint64_t edited = classNine(cloud);
    ASSERT_TRUE(cloud->save(dir / "other/dense_cloud.zip"));
    EXPECT_TRUE(cloud->firstTile()->workingPath.empty());
    EXPECT_EQ(cloud->firstTile()->path, dir / "other/dense_cloud.oc3");
    EXPECT_EQ(slurp(dir / "dense_cloud.oc3"), before);
    EXPECT_EQ(filesIn(dir.path()), 3u);  // the old archive and node file, and the new folder
    EXPECT_EQ(filesIn(dir / "other"), 2u);
    const auto back = std::make_shared<DenseCloud>(dir / "other/dense_cloud.zip");
    ASSERT_TRUE(back->load());
    EXPECT_EQ(classNine(back), edited);
    // Further edits start from the new file.
    {
        DenseEditor editor;
        editor.open(cloud);
        // The third file is the new working copy, made in the folder of the moved tile and not in
        // the old one.
        EXPECT_EQ(filesIn(dir / "other"), 3u);
    }
}

// A freshly built cloud keeps its octree after its first save; edits made then must still
// reach the file with the next save.
TEST(DenseEditor, EditsAfterTheFirstSaveOfABuiltCloudAreSaved) {
    ScratchDirectory dir;
    const auto cloud = testing::cloudWith(pointsTile(testing::samplePoints(2000, 4, 0.004, 22)));
    cloud->updateStatistics(ProgressCallback());
    ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
    // The octree still being in memory is the condition under test: the next save has to write the
    // edited points although a saved file already exists.
    ASSERT_NE(cloud->firstTile()->points, nullptr);
    DenseEditor editor;
    editor.open(cloud);
    classifyFirstLeaf(editor);
    editor.close();
    const std::uint64_t edited = classNine(cloud);
    ASSERT_GT(edited, 0u);
    ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
    const auto back = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
    ASSERT_TRUE(back->load());
    EXPECT_EQ(classNine(back), edited);
}

TEST(DenseEditor, InMemoryTilesAreEditedInPlace) {
    const DensePoints tree = testing::samplePoints(1500, 4, 0.004, 23);
    // The same points in two forms, an octree and the serialised bytes of a tile, so both
    // in-memory forms get the same checks.
    const auto octreeCloud = testing::cloudWith(pointsTile(tree));
    const auto bytesCloud =
        testing::cloudWith(testing::bytesTile(testing::tileBytes(pointsTile(tree))));
    for (const auto& cloud : {octreeCloud, bytesCloud}) {
        DenseEditor editor;
        editor.open(cloud);
        const DenseTree::NodeCursor leaf = classifyFirstLeaf(editor);
        DenseTree::NodeData data;
        // Read again through the editor, so the class comes from the tile and not from the buffer
        // that was edited.
        editor.readNode(leaf, data);
        ASSERT_GT(data.count, 0u);
        EXPECT_EQ(data.points[0].pointClass(), 9);
        editor.close();  // nothing to close
        EXPECT_GT(classNine(cloud), 0u);
        EXPECT_TRUE(cloud->firstTile()->workingPath.empty());
    }
}

TEST(DenseEditor, WritesOfAnotherPointCountOrNodeAreRefused) {
    ScratchDirectory dir;
    const auto cloud = storedCloud(dir);
    DenseEditor editor;
    editor.open(cloud);
    const DenseTree::NodeCursor leaf = classifyFirstLeaf(editor);
    DenseTree::NodeData data;
    editor.readNode(leaf, data);
    // Kept apart from data, which later reads overwrite; both rounds start from these points.
    const auto stored = data.storage;
    for (const int delta : {-1, 1}) {
        SCOPED_TRACE(delta);
        DenseTree::NodeData other;
        other.storage = stored;
        if (delta < 0) {
            other.storage.pop_back();
        } else {
            other.storage.push_back(stored.front());
        }
        for (auto& p : other.storage) {
            // A class other than 9 makes a write that got through visible in the check after it.
            p.classByte = 3;
        }
        // Has to follow the change of size, so that writeNode sees the altered count.
        other.adoptStorage();
        EXPECT_EQ(thrownMessage([&] { editor.writeNode(leaf, other); }),
                  "Can't write dense cloud: wrong point count");
        editor.readNode(leaf, data);
        EXPECT_EQ(data.points[0].pointClass(), 9);  // unchanged
    }
    DenseTree::NodeCursor ended;
    ended.node = -1;
    EXPECT_EQ(thrownMessage([&] { editor.writeNode(ended, data); }),
              "Can't write dense cloud: invalid node");
    // data still holds the leaf's points here, and the refused read has to leave it empty.
    EXPECT_EQ(thrownMessage([&] { editor.readNode(ended, data); }),
              "Can't read dense cloud: invalid node");
    EXPECT_EQ(data.count, 0u);
    // Node numbers start at 0, so the table's size is the first number past its end.
    const auto beyond = editor.nodeCube(static_cast<std::int32_t>(editor.index().nodes.size()));
    EXPECT_EQ(thrownMessage([&] { editor.writeNode(beyond, data); }),
              "Can't write dense cloud: out of range node");
    EXPECT_EQ(thrownMessage([&] { editor.readNode(beyond, data); }),
              "Can't read dense cloud: out of range node");
}

TEST(DenseEditor, OpeningFailuresNameTheirCause) {
    ScratchDirectory dir;
    const std::string missing = dir / "missing.oc3";
    const std::string folder = dir / "folder.oc3";
    std::filesystem::create_directory(folder);
    struct Case {
        const char* name;
        std::shared_ptr<DenseCloud> cloud;
        std::string message;
    };
    // The messages differ by cause: the path is included when a file cannot be opened, while bytes
    // in memory have no path to name.
    const Case cases[] = {
        {"no tile", std::make_shared<DenseCloud>(), "Null dense tile"},
        {"tile of no form", testing::cloudWith(std::make_shared<DenseCloud::Tile>()),
         "Empty dense tile path"},
        {"missing file", testing::cloudWith(testing::fileTile(missing)),
         "Can't open dense cloud: " + missing},
        {"a folder in its place", testing::cloudWith(testing::fileTile(folder)),
         "Can't open dense cloud: " + folder + " (Is a directory)"},
        {"bytes that are no node file",
         testing::cloudWith(testing::bytesTile(std::string(100, 'x'))), "Can't open dense cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DenseEditor editor;
        EXPECT_EQ(thrownMessage([&] { editor.open(c.cloud); }), c.message);
    }
    EXPECT_EQ(filesIn(dir.path()),
              1u);  // the folder alone: no working copy of it or of a missing file
    // Created on the stack, this cloud has no shared owner, so no shared_ptr to it can be obtained
    // and the standard exception comes through.
    DenseCloud notShared;
    DenseEditor editor;
    EXPECT_THROW(editor.open(notShared), std::bad_weak_ptr);
}

}  // namespace dense_editor_test
}  // namespace orb
