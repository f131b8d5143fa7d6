// Dense clouds through zipped projects. Every version with a place for them saves them and the
// archive reader brings them back: "1.2.0" each tile's node file byte for byte (removed points,
// edits and all), "1.0.0" and "1.1.0" each tile's deepest level as an octree store, without the
// removed points that store cannot carry. The archive keeps what readers of one tile expect (the
// first tile's entry under the "points" path, further tiles beside it), and a version without a
// place for dense clouds refuses the save, saying why, before any file is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "document/components/component_registry.h"
#include "document/components/testing/archive_oracles.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/points/points_store_oct.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"
#include "project/saving/dense_cloud_entries.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_archive_dense_clouds_test {

namespace fs = std::filesystem;

using NodePtr = std::shared_ptr<XMLDocument::Node>;

const ProgressCallback kQuiet;

class ProjectArchiveDenseClouds : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDenseCloudComponent();
        registerDenseCloudOctreeStores();
    }
};

// A tile of `n` points over [0, 8]^3 (normals, colours and classes 0 to 6) in an octree of
// several levels, held in memory.
std::shared_ptr<DenseCloud::Tile> memoryTile(std::size_t n, unsigned seed) {
    return testing::pointsTile(testing::samplePoints(n, 8, 0.004, seed));
}

// The cloud of the case: its tiles (in memory, as node file bytes, as a node file in `folder`),
// a transform and metadata of its own; with `removed`, the points of class 2 marked removed.
std::shared_ptr<DenseCloud> caseCloud(int tiles, bool removed, const std::string& folder) {
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(memoryTile(3000, 5));
    if (tiles > 1) {
        cloud->addTile(testing::bytesTile(testing::tileBytes(memoryTile(700, 6))));
    }
    if (tiles > 2) {
        const std::string file = folder + "/part.oc3";
        std::ofstream(file, std::ios::binary) << testing::tileBytes(memoryTile(1200, 7));
        cloud->addTile(testing::fileTile(file));
    }
    Matrix4x4 transform = Matrix4x4::identity();
    transform(0, 3) = 12.5;
    transform(1, 1) = 2;
    cloud->setTransform(transform);
    cloud->meta()->setValue("dense_cloud/depth_downscale", "4");
    cloud->updateStatistics(kQuiet);
    if (removed) {
        cloud->removePoints({2}, kQuiet);
    }
    return cloud;
}

// A workspace of one chunk whose single frame holds the cloud.
std::shared_ptr<Workspace> workspaceWith(const std::shared_ptr<DenseCloud>& cloud) {
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    EXPECT_TRUE(workspace->insertChunkWithKey(0, chunk));
    chunk->setLabel("Yard");
    chunk->addFrame()->setDenseCloud(cloud);
    return workspace;
}

// The dense cloud of frame 0 of chunk 0 after the archive is read.
std::shared_ptr<DenseCloud> reopened(const std::string& path, OrzTestDocument& read) {
    ProjectArchiveReader reader(read);
    reader.load(path, kQuiet);
    if (read.chunks.empty() || read.chunks[0]->frameCount() == 0) {
        return nullptr;
    }
    return read.chunks[0]->frameAt(0)->denseCloud();
}

// The points of a tile's deepest level: cube, quantised position, normal, colour, class byte
// (masked), sorted; only the valid ones when asked.
using PointRecord = std::tuple<std::array<double, 3>, std::array<int, 3>, std::array<int, 3>,
                               std::array<int, 3>, int>;
std::vector<PointRecord> deepestPoints(const std::shared_ptr<DenseCloud::Tile>& tile,
                                       bool validOnly, int classMask) {
    DenseReader reader;
    reader.openTile(tile);
    std::vector<PointRecord> out;
    for (const DenseTree::NodeCursor& cube :
         DenseTree::nodesAtDepth(reader.index(), reader.index().levels - 1)) {
        DenseTree::NodeData data;
        reader.readNode(cube, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            if (validOnly && p.isRemoved()) {
                continue;
            }
            out.emplace_back(
                std::array<double, 3>{cube.minimum[0], cube.minimum[1], cube.minimum[2]},
                std::array<int, 3>{p.position[0], p.position[1], p.position[2]},
                std::array<int, 3>{p.normal[0], p.normal[1], p.normal[2]},
                std::array<int, 3>{p.colour[0], p.colour[1], p.colour[2]}, p.classByte & classMask);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string entryText(const std::string& path, const std::string& name) {
    ZipReader zip;
    std::string text;
    EXPECT_TRUE(zip.open(path));
    EXPECT_TRUE(zip.readEntry(name, text)) << name;
    return text;
}

struct CloudCase {
    const char* what;
    int tiles;
    bool removed;
};
const CloudCase kCases[] = {
    {"one tile of several levels", 1, false},
    {"tiles in memory, as bytes and on file", 3, false},
    {"tiles with removed points", 3, true},
};

TEST_F(ProjectArchiveDenseClouds, EveryVersionWithAPlaceForThemBringsThePointsBack) {
    for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
        for (const CloudCase& c : kCases) {
            SCOPED_TRACE(std::string(version) + ", " + c.what);
            ScratchDirectory dir;
            const auto cloud = caseCloud(c.tiles, c.removed, dir.path());
            ASSERT_EQ(cloud->tiles().size(), std::size_t(c.tiles));
            if (c.removed) {
                ASSERT_LT(cloud->pointCount(), cloud->totalCount());
            }
            const auto workspace = workspaceWith(cloud);
            ProjectArchiveWriter writer;
            ASSERT_TRUE(writer.setVersion(version));
            const std::string path = dir.path() + "/dense.orz";
            testing::LogCapture log;
            ASSERT_TRUE(writer.save(*workspace, path, kQuiet));

            OrzTestDocument read;
            const auto back = reopened(path, read);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->transform(), cloud->transform());
            EXPECT_EQ(back->meta()->value("dense_cloud/depth_downscale"), "4");
            ASSERT_EQ(back->tiles().size(), cloud->tiles().size());
            const bool nodeFiles = std::string(version) == "1.2.0";
            if (nodeFiles) {
                // The node files as they were, removed points and all.
                for (std::size_t k = 0; k < cloud->tiles().size(); ++k) {
                    EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(back->tiles()[k]),
                                                   testing::readAllNodes(cloud->tiles()[k])))
                        << "tile " << k;
                }
                EXPECT_TRUE(testing::sameCounters(*back, *cloud));
                EXPECT_EQ(log.all().find("removed points"), std::string::npos);
            } else {
                // The valid points of the deepest level, classes in bits 0-5; no removed ones.
                for (std::size_t k = 0; k < cloud->tiles().size(); ++k) {
                    const auto expected = deepestPoints(cloud->tiles()[k], true, 0x3f);
                    ASSERT_FALSE(expected.empty());
                    EXPECT_EQ(deepestPoints(back->tiles()[k], false, 0xff), expected)
                        << "tile " << k;
                }
                EXPECT_EQ(back->pointCount(), cloud->pointCount());
                EXPECT_EQ(back->totalCount(), cloud->pointCount());
                const std::string removedLine =
                    "saving project: " + std::to_string(cloud->totalCount() - cloud->pointCount()) +
                    " removed points of a dense cloud left out (version " + version +
                    " keeps none)\n";
                EXPECT_EQ(log.out().find(removedLine) != std::string::npos, c.removed) << log.out();
            }
        }
    }
}

// The octree store keeps one point a voxel of a node: of two points in one voxel the first
// comes back, the log says how many were left out; a node file keeps both.
TEST_F(ProjectArchiveDenseClouds, AnOctreeStoreKeepsOnePointAVoxelAndSaysHowManyItLeftOut) {
    std::vector<DensePoints::InputPoint> block = {testing::inputPoint(1, 1, 1, 3),
                                                  testing::inputPoint(1, 1, 1, 4),
                                                  testing::inputPoint(6, 6, 6, 5)};
    block[0].colour[0] = 10;
    block[1].colour[0] = 200;
    DensePoints points;
    points.init(Box3{0, 0, 0, 8, 8, 8}, 0.01);
    ASSERT_TRUE(points.addPoints(block));
    points.finalize();
    for (const char* version : {"1.1.0", "1.2.0"}) {
        SCOPED_TRACE(version);
        ScratchDirectory dir;
        const auto cloud = testing::cloudWith(testing::pointsTile(points));
        cloud->updateStatistics(kQuiet);
        ASSERT_EQ(cloud->pointCount(), 3u);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string path = dir.path() + "/voxel.orz";
        testing::LogCapture log;
        ASSERT_TRUE(writer.save(*workspaceWith(cloud), path, kQuiet));
        OrzTestDocument read;
        const auto back = reopened(path, read);
        ASSERT_NE(back, nullptr);
        const bool store = std::string(version) == "1.1.0";
        EXPECT_EQ(back->pointCount(), store ? 2u : 3u);
        EXPECT_EQ(log.out(),
                  store ? "saving project: 1 points of a dense cloud left out that share their "
                          "voxel with another (version 1.1.0 keeps one point a voxel)\n"
                        : "");
    }
}

// What a reader of one tile expects: doc.xml first, then the entries in their fixed order, the
// first tile's node file under the name "points" gives, deflated, the transform as sixteen
// numbers; the further tiles are named by "tile" children of "points" and follow it.
TEST_F(ProjectArchiveDenseClouds, TheArchiveKeepsWhatReadersOfOneTileExpect) {
    ScratchDirectory dir;
    const auto cloud = caseCloud(3, true, dir.path());
    const auto workspace = workspaceWith(cloud);
    ProjectArchiveWriter writer;
    const std::string path = dir.path() + "/dense.orz";
    ASSERT_TRUE(writer.save(*workspace, path, kQuiet));
    XMLDocument doc("none");
    ASSERT_TRUE(doc.fromString(entryText(path, "doc.xml")));
    const NodePtr element = doc.root->findChild("chunks")
                                ->findChild("chunk")
                                ->findChild("frames")
                                ->findChild("frame")
                                ->findChild("dense_cloud");
    ASSERT_TRUE(element);
    ASSERT_EQ(element->childCount(), 3u);
    EXPECT_EQ(element->child(0)->name, "points");
    EXPECT_EQ(element->child(1)->name, "transform");
    EXPECT_EQ(element->child(2)->name, "meta");
    const NodePtr points = element->child(0);
    EXPECT_EQ(points->attribute("path"), "dense_points0.oc3");
    std::vector<std::string> further;
    for (const NodePtr& tile : points->children("tile")) {
        further.push_back(tile->attribute("path"));
    }
    EXPECT_EQ(further, (std::vector<std::string>{"dense_points0_1.oc3", "dense_points0_2.oc3"}));
    Matrix4x4 transform;
    ASSERT_TRUE(ProjectArchiveReader::readMatrix(element->child(1), transform));
    EXPECT_EQ(transform, cloud->transform());
    // The first tile's entry is its node file as a reader of the tile sees it, edits included.
    EXPECT_EQ(entryText(path, "dense_points0.oc3"), testing::tileBytes(cloud->tiles()[0]));
    std::ifstream edited(cloud->tiles()[2]->currentFile(), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(edited), {}};
    EXPECT_EQ(entryText(path, "dense_points0_2.oc3"), file);
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    const auto entries = testing::checkedEntries(path);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"doc.xml", "defN"},
        {"dense_points0.oc3", "defN"},
        {"dense_points0_1.oc3", "defN"},
        {"dense_points0_2.oc3", "defN"}};
    EXPECT_EQ(entries, expected);
}

// A tile that holds no points has no entry: the tiles after it move up.
TEST_F(ProjectArchiveDenseClouds, ATileWithoutPointsHasNoEntry) {
    ScratchDirectory dir;
    auto cloud = testing::cloudWith(memoryTile(300, 1));
    cloud->addTile(std::make_shared<DenseCloud::Tile>());
    cloud->addTile(testing::bytesTile(testing::tileBytes(memoryTile(200, 2))));
    cloud->updateStatistics(kQuiet);
    ProjectArchiveWriter writer;
    const std::string path = dir.path() + "/gap.orz";
    ASSERT_TRUE(writer.save(*workspaceWith(cloud), path, kQuiet));
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    EXPECT_EQ(zip.entryNames(),
              (std::vector<std::string>{"dense_points0.oc3", "dense_points0_1.oc3", "doc.xml"}));
    OrzTestDocument read;
    const auto back = reopened(path, read);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->tiles().size(), 2u);
    EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(back->tiles()[1]),
                                   testing::readAllNodes(cloud->tiles()[2])));
    EXPECT_TRUE(testing::sameCounters(*back, *cloud));
}

// "1.0.0" keeps its dense clouds in one chunk-level element, a "frame" for every frame of the
// chunk (empty where the frame has none), and numbers the entries over the whole archive.
TEST_F(ProjectArchiveDenseClouds, Version100HasAFrameForEveryFrameOfTheChunk) {
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    for (std::int32_t key : {0, 1}) {
        auto chunk = Chunk::create();
        ASSERT_TRUE(workspace->insertChunkWithKey(key, chunk));
        (void)chunk->addFrame();
        chunk->addFrame()->setDenseCloud(testing::cloudWith(memoryTile(500, 8 + key)));
    }
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    const std::string path = dir.path() + "/old.orz";
    ASSERT_TRUE(writer.save(*workspace, path, kQuiet));
    XMLDocument doc("none");
    ASSERT_TRUE(doc.fromString(entryText(path, "doc.xml")));
    std::vector<std::string> names;
    for (const NodePtr& chunk : doc.root->children("chunk")) {
        const NodePtr dense = chunk->findChild("dense_cloud");
        ASSERT_TRUE(dense);
        const auto frames = dense->children("frame");
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0]->childCount(), 0u);
        names.push_back(frames[1]->findChild("points")->attribute("path"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"dense_points0.oct", "dense_points1.oct"}));
    OrzTestDocument read;
    ProjectArchiveReader reader(read);
    reader.load(path, kQuiet);
    ASSERT_EQ(read.chunks.size(), 2u);
    for (const auto& chunk : read.chunks) {
        ASSERT_EQ(chunk->frameCount(), 2u);
        EXPECT_FALSE(chunk->frameAt(0)->hasDenseCloud());
        const auto back = chunk->frameAt(1)->denseCloud();
        ASSERT_NE(back, nullptr);
        EXPECT_GT(back->pointCount(), 0u);
    }
}

// A cloud without points still names its entry, which the archive then lacks; it reopens as a
// cloud without tiles.
TEST_F(ProjectArchiveDenseClouds, ACloudWithoutTilesNamesAnEntryTheArchiveLacks) {
    ScratchDirectory dir;
    const auto workspace = workspaceWith(std::make_shared<DenseCloud>());
    ProjectArchiveWriter writer;
    const std::string path = dir.path() + "/empty.orz";
    ASSERT_TRUE(writer.save(*workspace, path, kQuiet));
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    EXPECT_EQ(zip.entryNames(), std::vector<std::string>{"doc.xml"});
    EXPECT_NE(entryText(path, "doc.xml").find("<points path=\"dense_points0.oc3\"/>"),
              std::string::npos);
    OrzTestDocument read;
    const auto back = reopened(path, read);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->tiles().empty());
    EXPECT_EQ(back->totalCount(), 0u);
}

// The versions before "1.0.0" have no place for a dense cloud: the save is refused with the
// reason before any file is made (a file already there stays as it was), unless the chunk that
// holds one is left out.
TEST_F(ProjectArchiveDenseClouds, VersionsWithoutAPlaceForThemRefuseTheSaveSayingWhy) {
    for (const char* version : {"0.8.5", "0.9.0", "0.9.1"}) {
        SCOPED_TRACE(version);
        ScratchDirectory dir;
        const auto workspace = workspaceWith(testing::cloudWith(memoryTile(100, 3)));
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string path = dir.path() + "/old.orz";
        std::ofstream(path, std::ios::binary) << "previous";
        try {
            (void)writer.save(*workspace, path, kQuiet);
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Can't save project: version ") + version +
                          " has no place for dense clouds (chunk \"Yard\" holds one): save in "
                          "version 1.0.0 or later");
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        auto other = Chunk::create();
        ASSERT_TRUE(workspace->insertChunkWithKey(1, other));
        (void)other->addFrame();
        writer.setChunkKeys({1});
        EXPECT_TRUE(writer.save(*workspace, path, kQuiet));
    }
}

// A form no library installed is refused by name, before any file is made.
TEST_F(ProjectArchiveDenseClouds, AFormWithoutAnInstalledWriterIsRefusedByName) {
    const DenseCloudEntryWriters installed = denseCloudEntryWriters();
    DenseCloudEntryWriters without = installed;
    without.writeOctreeStore = nullptr;
    setDenseCloudEntryWriters(without);
    ScratchDirectory dir;
    const auto workspace = workspaceWith(testing::cloudWith(memoryTile(100, 3)));
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("1.1.0"));
    const std::string path = dir.path() + "/old.orz";
    std::string message;
    try {
        (void)writer.save(*workspace, path, kQuiet);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setDenseCloudEntryWriters(installed);
    EXPECT_EQ(message,
              "Can't save project: no writer of dense clouds as octree stores (versions 1.0.0 "
              "and 1.1.0) is installed");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(writer.save(*workspace, path, kQuiet));
}

// Damaged members: bytes that are no node file, a node record damaged behind a sound index, and
// one member named by two tiles (read once per mention, it would cost its size as many times),
// end the load with a message.
TEST_F(ProjectArchiveDenseClouds, DamagedOrRepeatedMembersEndTheLoadWithAMessage) {
    const std::string good = testing::tileBytes(memoryTile(200, 4));
    const auto archive = [](const std::string& points, const std::string& bytes) {
        const std::string xml =
            "<document version=\"1.2.0\"><chunks><chunk id=\"0\"><frames><frame id=\"0\">"
            "<dense_cloud>" +
            points + "</dense_cloud></frame></frames></chunk></chunks></document>";
        return zip_test::buildArchive({{"doc.xml", xml}, {"dense_points0.oc3", bytes}});
    };
    std::string damagedRecord = good;
    ASSERT_NE(good.rfind("NODE"), std::string::npos);
    damagedRecord[good.rfind("NODE")] = 'X';  // the last record, a leaf's
    struct Case {
        const char* what;
        std::string archive;
        std::string message;
    };
    const Case cases[] = {
        {"a node file", archive("<points path=\"dense_points0.oc3\"/>", good), ""},
        {"bytes that are no node file",
         archive("<points path=\"dense_points0.oc3\"/>", good.substr(0, good.size() / 2)),
         "Can't load dense cloud"},
        {"a node record damaged behind a sound index",
         archive("<points path=\"dense_points0.oc3\"/>", damagedRecord), "Can't load dense cloud"},
        {"one member for two tiles",
         archive("<points path=\"dense_points0.oc3\"><tile path=\"Dense_Points0.oc3\"/></points>",
                 good),
         "Can't load dense cloud: Dense_Points0.oc3 is named by more than one dense cloud tile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::string path = dir.path() + "/crafted.orz";
        std::ofstream(path, std::ios::binary) << c.archive;
        OrzTestDocument read;
        ProjectArchiveReader reader(read);
        std::string message;
        try {
            reader.load(path, kQuiet);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        if (c.message.empty()) {
            ASSERT_EQ(read.chunks.size(), 1u);
            const auto back = read.chunks[0]->frameAt(0)->denseCloud();
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->tiles().at(0)->data, good);
            const auto source = testing::cloudWith(testing::bytesTile(good));
            source->updateStatistics(kQuiet);
            EXPECT_TRUE(testing::sameCounters(*back, *source));
            EXPECT_GT(back->pointCount(), 0u);
        }
    }
}

}  // namespace project_archive_dense_clouds_test
}  // namespace orb
