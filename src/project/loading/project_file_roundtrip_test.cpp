// Saving and opening XML projects through the real project XML storage and components.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"

namespace orb {
namespace project_file_roundtrip_test {

namespace fs = std::filesystem;

class ProjectRoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
        // Masks are the component these tests carry through saving and opening; make sure the
        // reader can rebuild them whatever the registry provides today.
        ComponentFactory factory = componentFactory();
        if (!factory.fromPath[Frame::kMasks]) {
            factory.fromPath[Frame::kMasks] =
                [](const std::string& path) -> std::shared_ptr<FrameComponent> {
                return std::make_shared<Masks>(path);
            };
        }
        if (!factory.fromPath[Frame::kPointCloud]) {
            factory.fromPath[Frame::kPointCloud] =
                [](const std::string& path) -> std::shared_ptr<FrameComponent> {
                return std::make_shared<PointCloud>(path);
            };
        }
        if (!factory.newMasks) {
            factory.newMasks = []() -> std::shared_ptr<MasksSlot> {
                return std::make_shared<Masks>();
            };
        }
        setComponentFactory(factory);
    }

    // The grey value of the first camera's mask in the chunk's first frame; -1 when none.
    static int maskValue(const std::shared_ptr<Chunk>& chunk) {
        const auto frame = chunk->frameAt(0);
        const auto masks = frame ? frame->masks() : nullptr;
        const auto mask = masks ? masks->mask(chunk->cameraAt(0)->key, 0) : nullptr;
        const auto image = mask ? mask->image() : typed_image<unsigned char>();
        return image.width == 3 && image.height == 2 ? image.at(2, 1, 0) : -1;
    }

    // A document with chunks of the keys, each labelled "L<key>" with cameras and a marker.
    static std::shared_ptr<Workspace> makeDocument(const std::vector<std::int32_t>& keys) {
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : keys) {
            auto chunk = Chunk::create();
            chunk->setLabel("L" + std::to_string(key));
            chunk->addFrame();
            chunk->addCamera()->setLabel("cam" + std::to_string(key) + "a");
            chunk->addCamera()->setLabel("cam" + std::to_string(key) + "b");
            chunk->addMarker()->setLabel("point " + std::to_string(key));
            chunk->meta()->setValue("test/key", std::to_string(key));
            EXPECT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        w->meta()->setValue("Info/Author", "surveyor");
        return w;
    }

    // What the document says, chunk by chunk in document order (loads every chunk).
    static std::vector<std::string> describe(const Workspace& w) {
        std::vector<std::string> out;
        for (const auto& chunk : w.chunks()) {
            std::string line = std::to_string(chunk->key()) + ":" + chunk->label() + ":";
            for (const auto& camera : chunk->cameras()) {
                line += camera->label() + ",";
            }
            for (const auto& marker : chunk->markers()) {
                line += marker->label() + ",";
            }
            line += chunk->meta()->value("test/key") + ":" + std::to_string(chunk->frameCount());
            out.push_back(line);
        }
        return out;
    }

    static std::vector<std::string> tree(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            out.push_back(fs::relative(entry.path(), root).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static bool has(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }

    // The doc.xml of an archive.
    static std::string readDescription(const std::string& path) {
        ZipReader zip;
        std::string xml;
        EXPECT_TRUE(zip.open(path) && zip.readEntry("doc.xml", xml)) << path;
        return xml;
    }

    // What chunk 1 of the project reads through every level: its first camera's mask value and
    // depth map calibration; "unreadable" when any level fails.
    static std::string describeChunk1(const std::string& project) {
        try {
            auto w = std::make_shared<Workspace>();
            if (!w->openProject(project)) {
                return "unreadable";
            }
            const auto chunk = w->chunkByKey(1);
            const auto maps = chunk ? chunk->frameAt(0)->depthMaps() : nullptr;
            const auto depth = maps ? maps->depthMap(chunk->cameraAt(0)->key) : nullptr;
            return std::to_string(maskValue(chunk)) + ":" +
                   (depth ? std::to_string(depth->calibration.f) : std::string("none"));
        } catch (const std::exception& e) {
            return std::string("unreadable: ") + e.what();
        }
    }

    static void writeDataArchive(const std::string& path, const std::string& xml) {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        zip.beginEntry("doc.xml", true) << xml;
        ASSERT_TRUE(zip.close());
    }
};

TEST_F(ProjectRoundTrip, NewDocumentSavedAndOpenedReadsTheSame) {
    ScratchDirectory dir;
    auto w = makeDocument({0, 1});
    w->setActiveChunkKey(1);
    const auto before = describe(*w);
    auto saved = w->saveAll(dir / "site.orx", ProgressCallback());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->path(), dir / "site.orx");
    EXPECT_FALSE(saved->isModified());
    EXPECT_EQ(w->path(), "");  // the document saved from is not changed
    EXPECT_TRUE(w->isModified());

    const auto files = tree(dir.path());
    for (const char* f :
         {"site.orx", "site.files/project.zip", "site.files/0/chunk.zip", "site.files/1/chunk.zip",
          "site.files/0/0/frame.zip", "site.files/1/0/frame.zip"}) {
        EXPECT_TRUE(has(files, f)) << f;
    }

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "site.orx"));
    EXPECT_EQ(opened->chunkKeys(), (std::vector<std::int32_t>{0, 1}));
    for (const auto& chunk : opened->chunkHandles()) {
        EXPECT_FALSE(chunk->isLoaded());
    }
    EXPECT_EQ(describe(*opened), before);
    EXPECT_EQ(opened->activeChunkKey(), 1);
    EXPECT_EQ(opened->nextChunkKey(), w->nextChunkKey());
    EXPECT_EQ(opened->meta()->value("Info/Author"), "surveyor");
    EXPECT_FALSE(opened->isModified());

    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint not installed: the saved project file was not checked by it";
    }
    EXPECT_EQ(std::system(("xmllint --noout '" + dir / "site.orx" + "'").c_str()), 0);
}

TEST_F(ProjectRoundTrip, ComponentsTravelWithTheirFramesThroughSaveAndSaveAs) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    const auto chunk = w->chunkByKey(0);
    auto masks = std::make_shared<Masks>();
    masks->setMask(chunk->cameraAt(0)->key, mask_test::uniformMask(77), 0);
    chunk->frameAt(0)->setMasks(masks);
    auto cloud = std::make_shared<PointCloud>();
    cloud->meta()->setValue("test/cloud", "kept");
    chunk->frameAt(0)->setPointCloud(cloud);
    ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
    EXPECT_TRUE(fs::exists(dir / "a.files/0/0/masks/masks.zip"));

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "a.orx"));
    EXPECT_EQ(maskValue(opened->chunkByKey(0)), 77);

    // Save As from an opened project whose components are still on disk.
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(reopened->openProject(dir / "a.orx"));
    ASSERT_NE(reopened->saveAll(dir / "b.orx", ProgressCallback()), nullptr);
    EXPECT_TRUE(fs::exists(dir / "b.files/0/0/masks/masks.zip"));
    fs::remove_all(dir / "a.files");  // the copy must not lean on the first project
    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(copy->openProject(dir / "b.orx"));
    EXPECT_EQ(maskValue(copy->chunkByKey(0)), 77);
    const auto copied = copy->chunkByKey(0)->frameAt(0)->pointCloud();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->meta()->value("test/cloud"), "kept");
    // Each component was written once, into its own folder.
    EXPECT_FALSE(fs::exists(dir / "b.files/0/0/masks.1"));
    EXPECT_FALSE(fs::exists(dir / "b.files/0/0/point_cloud.1"));
}

TEST_F(ProjectRoundTrip, DuplicateAndCopyKeepTheDataComponents) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    auto cloud = std::make_shared<PointCloud>();
    cloud->meta()->setValue("test/cloud", "kept");
    w->chunkByKey(0)->frameAt(0)->setPointCloud(cloud);
    ASSERT_EQ(w->duplicateChunk(0), 1u);
    const auto duplicated = w->chunkAt(1)->frameAt(0)->pointCloud();
    ASSERT_NE(duplicated, nullptr);
    EXPECT_NE(duplicated, cloud);
    EXPECT_EQ(duplicated->meta()->value("test/cloud"), "kept");
    const auto copied = w->copy({0})->chunkByKey(0)->frameAt(0)->pointCloud();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, cloud);
    EXPECT_EQ(copied->meta()->value("test/cloud"), "kept");

    ASSERT_NE(w->saveAll(dir / "d.orx", ProgressCallback()), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "d.orx"));
    const auto saved = opened->chunkByKey(1)->frameAt(0)->pointCloud();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->meta()->value("test/cloud"), "kept");
}

TEST_F(ProjectRoundTrip, SaveDataRewritesInPlace) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    w->chunkByKey(0)->setLabel("renamed");
    w->addChunk();
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_FALSE(w->isModified());
    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "p.orx"));
    EXPECT_EQ(describe(*again), describe(*w));
    EXPECT_EQ(again->chunkByKey(0)->label(), "renamed");
}

// A document holding an empty model and a fixed antenna with an estimated offset saves whole,
// as a new project and again in place, and opens with both as they were.
TEST_F(ProjectRoundTrip, AnEmptyModelAndAWholeAntennaSurviveSaveAsAndSaveInPlace) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    const auto chunk = w->chunkByKey(0);
    auto masks = std::make_shared<Masks>();
    masks->setMask(chunk->cameraAt(0)->key, mask_test::uniformMask(77), 0);
    chunk->frameAt(0)->setMasks(masks);
    chunk->frameAt(0)->setModel(std::make_shared<MeshModel>());
    Antenna antenna;
    antenna.location = {0.1, -0.2, 1.5};
    antenna.hasLocation = true;
    chunk->addSensor()->setAntenna(antenna);
    ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
    EXPECT_TRUE(fs::exists(dir / "a.files/0/0/model/model.zip"));

    // Opens the project into `opened` and checks what it holds.
    const auto expectWhole = [&](const std::string& when, std::shared_ptr<Workspace>& opened) {
        SCOPED_TRACE(when);
        opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "a.orx"));
        const auto back = opened->chunkByKey(0);
        EXPECT_EQ(maskValue(back), 77);
        const auto model = back->frameAt(0)->model();
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->mesh()->vertices.empty());
        EXPECT_TRUE(model->mesh()->faces.empty());
        ASSERT_EQ(back->sensorCount(), 1u);
        EXPECT_EQ(back->sensorAt(0)->antenna(), antenna);
    };
    std::shared_ptr<Workspace> opened;
    expectWhole("saved as", opened);
    ASSERT_FALSE(HasFatalFailure());
    opened->chunkByKey(0)->setLabel("renamed");
    opened->chunkByKey(0)->frameAt(0)->setModel(std::make_shared<MeshModel>());  // a new one
    ASSERT_TRUE(opened->saveData(ProgressCallback()));
    std::shared_ptr<Workspace> again;
    expectWhole("saved in place", again);
    EXPECT_EQ(again->chunkByKey(0)->label(), "renamed");
}

TEST_F(ProjectRoundTrip, DuplicatingAnUnloadedChunkCopiesItsFullContents) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    ASSERT_FALSE(w->chunkAt(0)->isLoaded());
    EXPECT_EQ(w->duplicateChunk(0), 1u);
    const auto copy = w->chunkAt(1);
    EXPECT_EQ(copy->label(), "Copy of L0");
    EXPECT_EQ(copy->key(), 1);
    ASSERT_EQ(copy->cameraCount(), 2u);
    EXPECT_EQ(copy->cameraAt(1)->label(), "cam0b");
    EXPECT_EQ(copy->markerCount(), 1u);
    EXPECT_EQ(w->activeChunkKey(), 1);
}

TEST_F(ProjectRoundTrip, ATwiceStoredKeyIsRemovedWholeAndItsFolderDeletedOnce) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0, 1})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    writeDataArchive(dir / "p.files/project.zip",
                     "<document version=\"1.2.0\"><chunks next_id=\"2\">"
                     "<chunk id=\"1\" path=\"1/chunk.zip\"/><chunk id=\"0\" path=\"0/chunk.zip\"/>"
                     "<chunk id=\"1\" path=\"1/chunk.zip\"/></chunks></document>");
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    ASSERT_EQ(w->chunkCount(), 3u);
    const auto first = w->chunkAt(0);
    w->removeChunk(1);
    EXPECT_EQ(w->chunkKeys(), std::vector<std::int32_t>{0});
    EXPECT_EQ(first->key(), -1);  // detached as well
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_FALSE(fs::exists(dir / "p.files/1"));
    EXPECT_TRUE(fs::exists(dir / "p.files/0/chunk.zip"));
}

TEST_F(ProjectRoundTrip, RemoveChunksThenSaveDeletesExactlyTheirFolders) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0, 1, 2, 3})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    // Folders that look like chunk folders but are not this project's.
    fs::create_directories(dir / "outside/1");
    fs::create_directories(dir / "p.files/extra/2");
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    w->removeChunks({1, 3});
    EXPECT_TRUE(fs::exists(dir / "p.files/1/chunk.zip"));  // kept until the save succeeds

    // A failing save (the data archive's name is taken by a folder) keeps the folders queued.
    fs::rename(dir / "p.files/project.zip", dir / "p.zip.saved");
    fs::create_directories(dir / "p.files/project.zip/blocker");
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    EXPECT_TRUE(fs::exists(dir / "p.files/1/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "p.files/3/chunk.zip"));
    fs::remove_all(dir / "p.files/project.zip");

    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_FALSE(fs::exists(dir / "p.files/1"));
    EXPECT_FALSE(fs::exists(dir / "p.files/3"));
    EXPECT_TRUE(fs::exists(dir / "p.files/0/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "p.files/2/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "outside/1"));
    EXPECT_TRUE(fs::exists(dir / "p.files/extra/2"));
    EXPECT_TRUE(w->foldersRemovedOnSave().empty());

    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "p.orx"));
    EXPECT_EQ(again->chunkKeys(), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(describe(*again).size(), 2u);
}

TEST_F(ProjectRoundTrip, AHostileChunkPathCannotMakeRemovalDeleteAnotherFolder) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0, 1})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    // Chunk 5 claims chunk 0's archive; removing chunk 5 must not delete folder 0.
    writeDataArchive(dir / "p.files/project.zip",
                     "<document version=\"1.2.0\"><chunks next_id=\"6\">"
                     "<chunk id=\"0\" path=\"0/chunk.zip\"/><chunk id=\"5\" path=\"0/chunk.zip\"/>"
                     "<chunk id=\"1\" path=\"1/chunk.zip\"/></chunks></document>");
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    w->removeChunk(5);
    EXPECT_TRUE(w->foldersRemovedOnSave().empty());
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_TRUE(fs::exists(dir / "p.files/0/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "p.files/1/chunk.zip"));
}

// A removed chunk's folder may still hold what another chunk's descriptions name: chunk 1's
// chunk.zip a frame of folder 0, its frame.zip a component there, its depth maps a block there.
TEST_F(ProjectRoundTrip, AFolderStillNamedByAnotherChunkOutlivesTheRemoval) {
    struct Case {
        const char* what;
        const char* archive;  // the description of chunk 1 that is rewritten, in p.files
        const char* from;     // a path it names
        const char* to;       // the path into folder 0 it names instead
        bool kept;            // whether folder 0 outlives removing chunk 0 and saving
    };
    const Case kCases[] = {
        {"nothing named", "1/chunk.zip", "", "", false},
        {"frame", "1/chunk.zip", "path=\"0/frame.zip\"", "path=\"../0/0/frame.zip\"", true},
        {"component", "1/0/frame.zip", "path=\"masks/masks.zip\"",
         "path=\"../../0/0/masks/masks.zip\"", true},
        {"depth maps block", "1/0/depth_maps/depth_maps.zip", "path=\"data0.zip\"",
         "path=\"../../../0/0/depth_maps/data0.zip\"", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        auto w = makeDocument({0, 1});
        for (std::int32_t key : {0, 1}) {
            const auto chunk = w->chunkByKey(key);
            const auto frame = chunk->frameAt(0);
            auto masks = std::make_shared<Masks>();
            masks->setMask(chunk->cameraAt(0)->key,
                           mask_test::uniformMask(static_cast<unsigned char>(10 + key)), 0);
            frame->setMasks(masks);
            auto depth = std::make_shared<DepthMap>();
            depth->calibration.f = 100 + key;
            auto maps = std::make_shared<DepthMaps>();
            maps->setDepthMap(chunk->cameraAt(0)->key, depth);
            frame->setDepthMaps(maps);
        }
        ASSERT_NE(w->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
        const std::string archive = dir / (std::string("p.files/") + c.archive);
        if (*c.from != '\0') {
            std::string xml = readDescription(archive);
            const std::size_t at = xml.find(c.from);
            ASSERT_NE(at, std::string::npos) << xml;
            xml.replace(at, std::string(c.from).size(), c.to);
            writeDataArchive(archive, xml);
        }
        const std::string named = describeChunk1(dir / "p.orx");

        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "p.orx"));
        opened->removeChunk(0);
        ASSERT_TRUE(opened->saveData(ProgressCallback()));
        EXPECT_EQ(fs::exists(dir / "p.files/0"), c.kept);
        EXPECT_EQ(describeChunk1(dir / "p.orx"), named);
    }
}

TEST_F(ProjectRoundTrip, AKeyFolderUsedAgainBeforeTheSaveIsKept) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0, 1})->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    w->removeChunk(1);
    auto replacement = Chunk::create();
    replacement->setLabel("new one");
    replacement->addFrame();
    ASSERT_TRUE(w->insertChunkWithKey(1, replacement));
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_TRUE(fs::exists(dir / "p.files/1/chunk.zip"));
    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "p.orx"));
    ASSERT_NE(again->chunkByKey(1), nullptr);
    EXPECT_EQ(again->chunkByKey(1)->label(), "new one");
}

TEST_F(ProjectRoundTrip, SaveProjectIntoAMissingFolderFails) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    EXPECT_EQ(w->saveAll(dir / "missing/deeper/p.orx", ProgressCallback()), nullptr);
    EXPECT_FALSE(fs::exists(dir / "missing/deeper/p.orx"));
}

TEST_F(ProjectRoundTrip, SaveProjectWritesTheChosenChunksInKeyOrder) {
    ScratchDirectory dir;
    auto w = makeDocument({7, 3, 5});
    auto saved = w->saveProject(dir / "sub.orx", {7, 3, 42}, ProgressCallback());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->chunkKeys(), (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(w->chunkKeys(), (std::vector<std::int32_t>{7, 3, 5}));
    EXPECT_EQ(w->chunkByKey(7)->path(), "");  // the source keeps its paths
    EXPECT_TRUE(fs::exists(dir / "sub.files/3/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "sub.files/7/chunk.zip"));
    EXPECT_FALSE(fs::exists(dir / "sub.files/5"));

    auto empty = w->saveProject(dir / "none.orx", {99}, ProgressCallback());
    ASSERT_NE(empty, nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "none.orx"));
    EXPECT_EQ(opened->chunkCount(), 0u);
    EXPECT_EQ(opened->nextChunkKey(), w->nextChunkKey());
}

TEST_F(ProjectRoundTrip, AppendWritesFramesIntoThisProjectUnderNewKeys) {
    ScratchDirectory dir;
    ASSERT_NE(makeDocument({0})->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "a.orx"));
    auto other = makeDocument({4, 2});
    auto cloud = std::make_shared<PointCloud>();
    cloud->meta()->setValue("test/cloud", "appended");
    other->chunkByKey(4)->frameAt(0)->setPointCloud(cloud);
    ASSERT_TRUE(w->append(other, {}, ProgressCallback()));
    EXPECT_EQ(w->chunkKeys(), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(w->chunkAt(1)->label(), "L4");  // the other document's order
    EXPECT_TRUE(fs::exists(dir / "a.files/1/0/frame.zip"));
    EXPECT_TRUE(fs::exists(dir / "a.files/1/0/point_cloud/point_cloud.zip"));
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "a.orx"));
    EXPECT_EQ(describe(*again), describe(*w));
    const auto saved = again->chunkByKey(1)->frameAt(0)->pointCloud();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->meta()->value("test/cloud"), "appended");

    // Without a data path the appended chunks hold their components in memory.
    auto unsaved = std::make_shared<Workspace>();
    ASSERT_TRUE(unsaved->append(other, {4}, ProgressCallback()));
    const auto held = unsaved->chunkAt(0)->frameAt(0)->pointCloud();
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, cloud);
    EXPECT_EQ(held->meta()->value("test/cloud"), "appended");
    EXPECT_EQ(unsaved->chunkAt(0)->path(), "");
}

}  // namespace project_file_roundtrip_test

}  // namespace orb
