// Clouds of several tiles through every way a cloud is stored or copied: save and reopen, copy to
// a folder, copy into memory, copy then save, the component's Save As, and a whole project of two
// chunks. Every point of every tile must come back byte for byte, each tile from a node file of
// its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"

namespace orb {
namespace dense_cloud_tiles_test {

namespace fs = std::filesystem;

using testing::readAllNodes;
using testing::ReadNode;
using testing::sameNodes;

const ProgressCallback kQuiet;

enum class Form { memory, bytes, file };

// How one tile of a case is held: its form and, for a file, the folder and name it lies under
// (relative to the test's scratch folder).
struct TileForm {
    Form form;
    const char* folder = "";
    const char* name = "";
};

struct TilesCase {
    const char* name;
    std::vector<TileForm> tiles;
};

const TilesCase kCases[] = {
    {"one tile in memory", {{Form::memory}}},
    {"one tile on file", {{Form::file, "src/a", "dense_cloud.oc3"}}},
    {"two tiles in memory", {{Form::memory}, {Form::memory}}},
    {"two tiles as bytes", {{Form::bytes}, {Form::bytes}}},
    {"file then memory", {{Form::file, "src/a", "dense_cloud.oc3"}, {Form::memory}}},
    {"memory then file", {{Form::memory}, {Form::file, "src/a", "dense_cloud.oc3"}}},
    {"two files of one name in different folders",
     {{Form::file, "src/a", "dense_cloud.oc3"}, {Form::file, "src/b", "dense_cloud.oc3"}}},
    {"several of every form",
     {{Form::memory},
      {Form::file, "src/a", "part.oc3"},
      {Form::bytes},
      {Form::file, "src/b", "part.oc3"},
      {Form::file, "src/c", "dense_cloud_1.oc3"},
      {Form::memory}}},
};

// A cloud of the tiles of `c`, each with points of its own (different counts and seeds), and
// what each tile holds, read before anything is done to it.
struct TiledCloud {
    std::shared_ptr<DenseCloud> cloud;
    std::vector<std::vector<ReadNode>> expected;
};

TiledCloud makeCloud(const TilesCase& c, const ScratchDirectory& dir, unsigned seed = 40) {
    TiledCloud out;
    out.cloud = std::make_shared<DenseCloud>();
    for (std::size_t k = 0; k < c.tiles.size(); ++k) {
        const auto points =
            testing::samplePoints(300 + 170 * k, 4, 0.004, seed + static_cast<unsigned>(k));
        auto tile = testing::pointsTile(points);
        const TileForm& form = c.tiles[k];
        if (form.form == Form::bytes) {
            tile = testing::bytesTile(testing::tileBytes(tile));
        } else if (form.form == Form::file) {
            fs::create_directories(dir / form.folder);
            tile = testing::fileTile(
                dir.write(std::string(form.folder) + "/" + form.name, testing::tileBytes(tile)));
        }
        out.expected.push_back(readAllNodes(tile));
        out.cloud->addTile(tile);
    }
    out.cloud->updateStatistics(kQuiet);
    return out;
}

// Every tile of `cloud` holds what `expected` says, tile by tile; file tiles lie in distinct
// files.
void expectTiles(const std::shared_ptr<DenseCloud>& cloud,
                 const std::vector<std::vector<ReadNode>>& expected) {
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->tiles().size(), expected.size());
    std::set<std::string> files;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        const auto& tile = cloud->tiles()[k];
        EXPECT_TRUE(sameNodes(readAllNodes(tile), expected[k]));
        if (!tile->path.empty()) {
            EXPECT_TRUE(files.insert(fs::weakly_canonical(tile->path).string()).second)
                << tile->path << " holds two tiles";
        }
    }
}

std::shared_ptr<DenseCloud> reopened(const std::string& archive) {
    auto cloud = std::make_shared<DenseCloud>(archive);
    return cloud->load() ? cloud : nullptr;
}

TEST(DenseCloudTiles, EveryTileSurvivesSaveAndReopen) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const TiledCloud made = makeCloud(c, dir);
        const std::string archive = dir / "saved/dense_cloud.zip";
        ASSERT_TRUE(made.cloud->save(archive));
        expectTiles(made.cloud, made.expected);
        const auto back = reopened(archive);
        ASSERT_NE(back, nullptr);
        expectTiles(back, made.expected);
        // Saved again to its own folder after reopening: nothing moves, everything reads back.
        ASSERT_TRUE(back->save(archive));
        expectTiles(reopened(archive), made.expected);
        // The source files are left as they were.
        for (std::size_t k = 0; k < c.tiles.size(); ++k) {
            if (c.tiles[k].form == Form::file) {
                expectTiles(testing::cloudWith(testing::fileTile(
                                dir / (std::string(c.tiles[k].folder) + "/" + c.tiles[k].name))),
                            {made.expected[k]});
            }
        }
    }
}

TEST(DenseCloudTiles, EveryTileSurvivesCopiesToAFolderAndIntoMemory) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const TiledCloud made = makeCloud(c, dir);

        // Copy to a folder, then save the copy there (what the project's frame writer does).
        const std::string copyArchive = dir / "copy/dense_cloud.zip";
        const auto copied = made.cloud->copyTo(copyArchive, kQuiet);
        ASSERT_NE(copied, nullptr);
        expectTiles(copied, made.expected);
        ASSERT_TRUE(copied->save(copyArchive));
        expectTiles(reopened(copyArchive), made.expected);

        // Copy into memory, then save that copy.
        const auto inMemory = made.cloud->copyCloud(kQuiet);
        ASSERT_NE(inMemory, nullptr);
        expectTiles(inMemory, made.expected);
        const std::string memoryArchive = dir / "memory/dense_cloud.zip";
        ASSERT_TRUE(inMemory->save(memoryArchive));
        expectTiles(reopened(memoryArchive), made.expected);

        // The component's Save As, from the cloud as made and from the stored copy.
        const auto savedAs =
            std::dynamic_pointer_cast<DenseCloud>(static_cast<const FrameComponent&>(*made.cloud)
                                                      .save(dir / "as/dense_cloud.zip", kQuiet));
        expectTiles(savedAs, made.expected);
        expectTiles(reopened(dir / "as/dense_cloud.zip"), made.expected);
        const auto stored = reopened(copyArchive);
        ASSERT_NE(stored, nullptr);
        const auto savedAgain =
            std::dynamic_pointer_cast<DenseCloud>(static_cast<const FrameComponent&>(*stored).save(
                dir / "again/dense_cloud.zip", kQuiet));
        expectTiles(savedAgain, made.expected);
        fs::remove_all(dir / "copy");  // the second Save As leans on nothing of the first
        expectTiles(reopened(dir / "again/dense_cloud.zip"), made.expected);
    }
}

TEST(DenseCloudTiles, AStoppedSaveOfSeveralTilesLeavesTheLastSavedState) {
    // Counted operations of a save writing two node files: 1 opening the archive, 2 and 3
    // placing the node files, 4 completing the archive. A failure at 3 or 4 must take back the
    // node files placed before it.
    for (const int failAt : {1, 2, 3, 4}) {
        SCOPED_TRACE(failAt);
        ScratchDirectory dir;
        const TiledCloud old = makeCloud(kCases[2], dir);
        const std::string archive = dir / "c/dense_cloud.zip";
        ASSERT_TRUE(old.cloud->save(archive));
        ScratchDirectory other;
        const TiledCloud next = makeCloud(kCases[3], other, 90);  // other points, as bytes
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_FALSE(sameNodes(next.expected[k], old.expected[k]));
        }
        {
            testing::FailingStaging failing(failAt);
            EXPECT_FALSE(next.cloud->save(archive));
        }
        expectTiles(reopened(archive), old.expected);
        EXPECT_EQ(testing::filesIn(dir / "c"), 3u);  // no temporary or backup left behind
        ASSERT_TRUE(next.cloud->save(archive));
        expectTiles(reopened(archive), next.expected);
        EXPECT_EQ(testing::filesIn(dir / "c"), 3u);
    }
}

TEST(DenseCloudTiles, TilesNamedByFolderInEarlierSavesReadAsTilesWithoutPoints) {
    // Saves before every tile was placed wrote a tile held in memory as a path naming a folder
    // (its points were lost); such an archive opens with the other tiles whole.
    ScratchDirectory dir;
    const TiledCloud made = makeCloud(kCases[0], dir);
    const std::string archive = dir / "old/dense_cloud.zip";
    ASSERT_TRUE(made.cloud->save(archive));
    for (const char* lost : {"../../", "..\\..\\", "../"}) {
        SCOPED_TRACE(lost);
        ZipWriter writer;
        ASSERT_TRUE(writer.open(archive));
        writer.beginEntry("doc.xml", false)
            << "<?xml version=\"1.0\"?><dense_cloud version=\"1.2.0\"><tiles>"
               "<tile path=\"dense_cloud.oc3\"/><tile path=\""
            << lost << "\"/></tiles></dense_cloud>";
        ASSERT_TRUE(writer.close());
        const auto back = reopened(archive);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->tiles().size(), 2u);
        EXPECT_TRUE(sameNodes(readAllNodes(back), made.expected[0]));
        EXPECT_TRUE(back->tiles()[1]->path.empty());
        // Saved again, the empty tile is written without a path and still reads.
        back->setModified(true);
        ASSERT_TRUE(back->save(dir / "resaved/dense_cloud.zip"));
        const auto resaved = reopened(dir / "resaved/dense_cloud.zip");
        ASSERT_NE(resaved, nullptr);
        ASSERT_EQ(resaved->tiles().size(), 2u);
        EXPECT_TRUE(resaved->tiles()[1]->path.empty());
    }
    // A path leading out of the folder to a file is still refused.
    ZipWriter writer;
    ASSERT_TRUE(writer.open(archive));
    writer.beginEntry("doc.xml", false)
        << "<?xml version=\"1.0\"?><dense_cloud version=\"1.2.0\"><tiles>"
           "<tile path=\"../../x.oc3\"/></tiles></dense_cloud>";
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(reopened(archive), nullptr);
}

TEST(DenseCloudTiles, ASavedEditReachesEverySaveAfterIt) {
    // A built cloud keeps the octree its node file was written from; once an edit of that file
    // is saved, the octree is out of date and neither readers nor a later Save As may use it.
    ScratchDirectory dir;
    const TiledCloud made = makeCloud(kCases[2], dir);
    ASSERT_TRUE(made.cloud->save(dir / "a/dense_cloud.zip"));
    made.cloud->assignClass({}, 9, kQuiet);
    ASSERT_TRUE(made.cloud->save(dir / "a/dense_cloud.zip"));
    ASSERT_TRUE(made.cloud->save(dir / "b/dense_cloud.zip"));
    for (const auto& cloud :
         {made.cloud, reopened(dir / "a/dense_cloud.zip"), reopened(dir / "b/dense_cloud.zip")}) {
        ASSERT_NE(cloud, nullptr);
        // The edit reached every tile: each point of each holds the new class, nothing else
        // changed.
        ASSERT_EQ(cloud->tiles().size(), made.expected.size());
        for (std::size_t k = 0; k < made.expected.size(); ++k) {
            std::vector<ReadNode> expected = made.expected[k];
            std::uint64_t points = 0;
            for (auto& node : expected) {
                for (auto& p : node.points) {
                    p.classByte = std::uint8_t((p.classByte & ~DenseTree::kClassMask) | 9);
                    ++points;
                }
            }
            EXPECT_GT(points, 0u);
            EXPECT_TRUE(sameNodes(readAllNodes(cloud->tiles()[k]), expected)) << "tile " << k;
        }
    }
}

// Two chunks, each with a cloud of several tiles in its frame, through a project's save, Save As
// and a save after one cloud was replaced.
class ProjectTiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDenseCloudComponent();
        installProjectXmlStorage();
    }

    static void expectProject(const std::string& project,
                              const std::vector<std::vector<std::vector<ReadNode>>>& expected) {
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project));
        ASSERT_EQ(w->chunks().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            expectTiles(w->chunks()[i]->frameAt(0)->denseCloud(), expected[i]);
        }
    }
};

TEST_F(ProjectTiles, EveryTileOfEveryChunkSurvivesSaveAndSaveAs) {
    ScratchDirectory dir;
    auto w = std::make_shared<Workspace>();
    std::vector<std::vector<std::vector<ReadNode>>> expected;
    const TilesCase* used[] = {&kCases[4], &kCases[7]};
    for (std::int32_t key : {0, 1}) {
        const TiledCloud made = makeCloud(*used[key], dir);
        auto chunk = Chunk::create();
        chunk->addFrame();
        chunk->frameAt(0)->setDenseCloud(made.cloud);
        ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
        expected.push_back(made.expected);
    }
    fs::create_directories(dir / "p");
    ASSERT_NE(w->saveAll(dir / "p/site.orx", kQuiet), nullptr);
    expectProject(dir / "p/site.orx", expected);

    // Save As of the opened project, the first one removed afterwards.
    {
        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "p/site.orx"));
        fs::create_directories(dir / "q");
        ASSERT_NE(opened->saveAll(dir / "q/site.orx", kQuiet), nullptr);
    }
    fs::remove_all(dir / "p");
    fs::remove_all(dir / "src");
    expectProject(dir / "q/site.orx", expected);

    // Chunk 0's cloud replaced by a copy held in memory of chunk 1's, then saved in place.
    {
        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "q/site.orx"));
        const auto copy = opened->chunks()[1]->frameAt(0)->denseCloud()->copyCloud(kQuiet);
        ASSERT_NE(copy, nullptr);
        opened->chunks()[0]->frameAt(0)->setDenseCloud(copy);
        ASSERT_TRUE(opened->saveData(kQuiet));
    }
    expectProject(dir / "q/site.orx", {expected[1], expected[1]});
}

}  // namespace dense_cloud_tiles_test
}  // namespace orb
