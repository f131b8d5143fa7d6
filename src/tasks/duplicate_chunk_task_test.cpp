/*
 * Runs TaskDuplicateChunk on a small two-frame project and checks what the copy holds, where its
 * files land and what is left behind when a run fails. The fixture registers the component types
 * once, builds a fresh document for each test and condenses a frame into a short text, so that
 * source and copy can be compared as strings. The in-memory case applies the task straight to that
 * document. The disk cases save it into a scratch directory first, because the task writes files
 * only when the document has a data folder, and several then open the project again to see what
 * survived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/testing/aborting_progress.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace duplicate_chunk_task_test {

using testing::AbortingProgress;

namespace fs = std::filesystem;

// The registrations are shared by the whole suite, while documents and scratch directories belong
// to single tests. A test may therefore change its workspace freely, but must not replace the
// component factory.
class DuplicateChunk : public ::testing::Test {
  protected:
    // Has to run before any project is opened, since opening builds components from their archive
    // paths through the registered factory. The masks entry is filled in here when registration
    // has left that slot empty; an entry already present is kept.
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerTiledModelComponent();
        installProjectXmlStorage();
        ComponentFactory factory = componentFactory();
        if (!factory.fromPath[Frame::kMasks]) {
            factory.fromPath[Frame::kMasks] =
                [](const std::string& path) -> std::shared_ptr<FrameComponent> {
                return std::make_shared<Masks>(path);
            };
        }
        // The factory was taken by value, so the masks entry added above takes effect only once
        // the changed copy is installed again.
        setComponentFactory(factory);
    }

    // A chunk "Field" with two frames (keys 0 and 1), two cameras; each frame holds a mask of
    // 20 + frame key, tie points tagged with the frame key and depth maps of f = 100 + key.
    static std::shared_ptr<Workspace> makeDocument() {
        auto w = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        chunk->setLabel("Field");
        chunk->addFrame();
        chunk->addFrame();
        chunk->addCamera()->setLabel("a");
        chunk->addCamera()->setLabel("b");
        // Content is derived from the frame key so that a copy which mixed up its frames would
        // show: frame 0 gets mask value 20 and focal 100, frame 1 gets 21 and 101. Only the first
        // camera receives a mask and a depth map, and describe() looks at that same camera.
        for (const auto& frame : chunk->frames()) {
            auto masks = std::make_shared<Masks>();
            masks->setMask(chunk->cameraAt(0)->key,
                           mask_test::uniformMask(static_cast<unsigned char>(20 + frame->key)), 0);
            frame->setMasks(masks);
            auto cloud = std::make_shared<PointCloud>();
            cloud->meta()->setValue("test/frame", std::to_string(frame->key));
            frame->setPointCloud(cloud);
            auto depth = std::make_shared<DepthMap>();
            depth->calibration.f = 100.0 + frame->key;
            auto maps = std::make_shared<DepthMaps>();
            maps->setDepthMap(chunk->cameraAt(0)->key, depth);
            frame->setDepthMaps(maps);
        }
        // The key is fixed at 0 because the tests address the source as chunk 0, and the path of
        // the tiled model's folder is spelled out from it.
        EXPECT_TRUE(w->insertChunkWithKey(0, chunk));
        return w;
    }

    // A frame's content: mask value, tie point tag, depth map focal ("-" for what is missing).
    static std::string describe(const std::shared_ptr<Chunk>& chunk, EntityKey frameKey) {
        // Each lookup tolerates a missing component, so a component left out of a copy reads as
        // "-" instead of crashing the test. A complete frame 1 gives "21 1 101"; the same frame
        // without depth maps gives "21 1 -".
        const auto frame = chunk->frameByKey(frameKey);
        if (!frame) {
            return "no frame";
        }
        const EntityKey camera = chunk->cameraAt(0)->key;
        const auto masks = frame->masks();
        const auto mask = masks ? masks->mask(camera, 0) : nullptr;
        const auto cloud = frame->pointCloud();
        const auto maps = frame->depthMaps();
        const auto depth = maps ? maps->depthMap(camera) : nullptr;
        // The focal length is cut to an int because std::to_string of a double would print
        // 101.000000 rather than 101.
        return (mask ? std::to_string(mask->image().at(0, 0, 0)) : "-") + " " +
               (cloud ? cloud->meta()->value("test/frame") : "-") + " " +
               (depth ? std::to_string(int(depth->calibration.f)) : "-");
    }
};

// Without a data folder the task copies components in memory and sets no path on the copy, which
// is why the path is expected to be empty at the end.
TEST_F(DuplicateChunk, InMemoryCopyCarriesTheChosenFramesAndComponents) {
    auto w = makeDocument();
    TaskDuplicateChunk task;
    // Frame key 7 does not exist in the source. The expected key list {1} pins down that unknown
    // keys are dropped rather than reported, and the zero flag makes the task skip the depth map
    // slot.
    task.loadParams(ParamMap{{"chunk", Variant(0u)},
                             {"frames", Variant(std::vector<unsigned>{1, 7})},
                             {"copy_depth_maps", Variant(0)}});
    task.applyToDocument(w, ProgressCallback());
    ASSERT_EQ(w->chunkCount(), 2u);
    const auto copy = w->chunkAt(1);
    EXPECT_EQ(copy->label(), "Copy of Field");
    EXPECT_EQ(w->activeChunkKey(), copy->key());
    EXPECT_EQ(copy->frameKeyList(), (std::vector<EntityKey>{1}));
    EXPECT_EQ(describe(copy, 1), "21 1 -");
    EXPECT_EQ(describe(w->chunkAt(0), 1), "21 1 101");  // the source keeps everything
    EXPECT_EQ(copy->path(), "");
}

// The copy of a saved project gets a fresh, empty folder: a folder already named after the next
// chunk key (left by an earlier run, say) is never written into nor removed.
TEST_F(DuplicateChunk, SavedProjectCopyIsWrittenIntoAFreshFolder) {
    ScratchDirectory dir;
    // saveAll returns the workspace to go on with; the document from makeDocument() is a temporary
    // and is not used again.
    auto w = makeDocument()->saveAll(dir / "p.orx", ProgressCallback());
    ASSERT_NE(w, nullptr);
    // This is the name the task asks for first: the data folder followed by the next chunk key.
    // Occupying it forces the task to choose another name.
    const std::string taken = dir / ("p.files/" + std::to_string(w->nextChunkKey()));
    fs::create_directories(taken);
    // The temporary stream closes at the end of the statement, so the marker text is on disk
    // before the task runs. Any write into this folder would change it.
    std::ofstream(taken + "/chunk.zip") << "someone else's";
    TaskDuplicateChunk task;
    task.chunk = 0;
    task.label = "Twin";
    task.applyToDocument(w, ProgressCallback());
    ASSERT_EQ(w->chunkCount(), 2u);
    const auto copy = w->chunkAt(1);
    EXPECT_EQ(copy->label(), "Twin");
    const std::string folder = fs::path(copy->path()).parent_path().string();
    // The copy must sit beside the occupied folder, directly under p.files, but under another
    // name.
    EXPECT_NE(folder, taken);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir / "p.files"));
    // Files follow the pattern chunk folder, frame key, slot name, then an archive of the same
    // name. Checking frame 0 for masks and frame 1 for depth maps covers both frames and two
    // slots.
    EXPECT_TRUE(fs::exists(folder + "/0/masks/masks.zip"));
    EXPECT_TRUE(fs::exists(folder + "/1/depth_maps/depth_maps.zip"));
    std::ifstream stray(taken + "/chunk.zip");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stray), {}), "someone else's");
    for (EntityKey f : {0u, 1u}) {
        EXPECT_EQ(describe(copy, f), describe(w->chunkAt(0), f));
    }
    // Saved and opened again, the copy reads back with its content.
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "p.orx"));
    ASSERT_EQ(opened->chunkCount(), 2u);
    EXPECT_EQ(describe(opened->chunks()[1], 1), "21 1 101");
}

// A copy written into the project's data folder and never saved goes with the next open of the
// project (it used to stay there for good); a saved one stays.
TEST_F(DuplicateChunk, ACopyNeverSavedGoesWithTheNextOpen) {
    // The inner scope destroys the first workspace without saving. The folder is still expected
    // right after that, so the cleanup belongs to the next open and not to closing the project.
    ScratchDirectory dir;
    std::string folder;
    {
        auto w = makeDocument()->saveAll(dir / "p.orx", ProgressCallback());
        ASSERT_NE(w, nullptr);
        TaskDuplicateChunk task;
        task.chunk = 0;
        task.applyToDocument(w, ProgressCallback());
        folder = fs::path(w->chunkAt(1)->path()).parent_path().string();
        ASSERT_TRUE(fs::exists(folder + "/0/masks/masks.zip"));
    }  // closed without a save
    ASSERT_TRUE(fs::exists(folder));
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "p.orx"));
    EXPECT_EQ(opened->chunkCount(), 1u);
    EXPECT_FALSE(fs::exists(folder));
    // The same steps with a save in between are the counterpart: the folder must now outlive an
    // open. The path is noted before the workspace is released, because the check on disk comes
    // after that.
    TaskDuplicateChunk again;
    again.chunk = 0;
    again.applyToDocument(opened, ProgressCallback());
    const std::string saved = fs::path(opened->chunkAt(1)->path()).parent_path().string();
    ASSERT_TRUE(opened->saveData(ProgressCallback()));
    opened.reset();
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(reopened->openProject(dir / "p.orx"));
    EXPECT_EQ(reopened->chunkCount(), 2u);
    EXPECT_TRUE(fs::exists(saved + "/0/masks/masks.zip"));
    EXPECT_EQ(describe(reopened->chunks()[1], 1), "21 1 101");
}

// Covers a component that consists of more than its archive: a copy that took over the archive
// alone would still refer to the tile files of the source.
TEST_F(DuplicateChunk, ATiledModelIsCopiedWithItsTileFiles) {
    // A saved project whose first frame holds a tiled model of two tile files beside its
    // archive (as the builder leaves them): the copy gets the model in its own folder, tile
    // files and all, and reads it back after a save.
    ScratchDirectory dir;
    auto w = makeDocument()->saveAll(dir / "p.orx", ProgressCallback());
    ASSERT_NE(w, nullptr);
    // The two zeros are the chunk key and the frame key, so this is the folder of frame 0 in the
    // source chunk.
    const std::string modelFolder = dir / "p.files/0/0/tiled_model";
    fs::create_directories(modelFolder);
    auto tiled = std::make_shared<TiledModel>();
    // Tiled model files, each with tiles of its own.
    std::map<std::string, std::string> bytes;
    // The file name is worked into the tile bytes, so the two files differ and a copy that swapped
    // or repeated one of them would fail the byte comparison below.
    for (const std::string name : {"tiled_model.tls", "extra.tls"}) {
        testing::FileParts parts;
        parts.index = testing::sampleIndex();
        parts.tileBytes = {"root of " + name, "", "tile of " + name, "another of " + name};
        bytes[name] = testing::makeTiledFile(parts);
        std::ofstream(modelFolder + "/" + name, std::ios::binary) << bytes[name];
        tiled->addTile(modelFolder + "/" + name);
    }
    ASSERT_TRUE(tiled->save(modelFolder + "/tiled_model.zip"));
    w->chunkAt(0)->frameByKey(0)->setTiledModel(tiled);
    TaskDuplicateChunk task;
    task.chunk = 0;
    task.applyToDocument(w, ProgressCallback());
    ASSERT_EQ(w->chunkCount(), 2u);
    const auto copied = w->chunkAt(1)->frameByKey(0)->tiledModel();
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->tiles.size(), 2u);
    const std::string folder = fs::path(w->chunkAt(1)->path()).parent_path().string();
    // Location and content are checked separately. Equal bytes alone would also be found if the
    // copy still pointed at the source's files.
    for (const std::string& tile : copied->tiles) {
        EXPECT_EQ(fs::path(tile).parent_path(), fs::path(folder + "/0/tiled_model"));
        std::ifstream in(tile, std::ios::binary);
        // The expected bytes are looked up by file name, so the copy must also keep the names. An
        // unknown name would yield an empty string from the map and fail the comparison.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  bytes[fs::path(tile).filename().string()]);
    }
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "p.orx"));
    ASSERT_EQ(opened->chunkCount(), 2u);
    const auto reopened = opened->chunks()[1]->frameByKey(0)->tiledModel();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->load());
    EXPECT_EQ(reopened->tiles.size(), 2u);
}

TEST_F(DuplicateChunk, FailedOrCancelledCopyLeavesTheDocumentAsItWas) {
    ScratchDirectory dir;
    auto w = makeDocument()->saveAll(dir / "p.orx", ProgressCallback());
    ASSERT_NE(w, nullptr);
    // The folder listing, the next key and the active chunk are recorded before the first failing
    // run, and each round is compared with them. A leftover of one round would therefore show in
    // that round's check.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir / "p.files")) {
        entries.push_back(e.path().filename().string());
    }
    const std::int32_t nextKey = w->nextChunkKey();
    const std::int32_t active = w->activeChunkKey();
    for (int after : {0, 1, 3}) {
        TaskDuplicateChunk task;
        task.chunk = 0;
        // The task cleans up in a catch-all handler and rethrows, so the type raised by the
        // progress object must reach the caller unchanged.
        EXPECT_THROW(task.applyToDocument(w, AbortingProgress(after)), aborted) << after;
        EXPECT_EQ(w->chunkCount(), 1u);
        EXPECT_EQ(w->nextChunkKey(), nextKey);
        EXPECT_EQ(w->activeChunkKey(), active);
        std::vector<std::string> now;
        for (const auto& e : fs::directory_iterator(dir / "p.files")) {
            now.push_back(e.path().filename().string());
        }
        // Directory iteration has no guaranteed order, so both lists are sorted before they are
        // compared.
        std::sort(now.begin(), now.end());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(now, entries) << after;  // the run's own folder is gone again
    }
    TaskDuplicateChunk unknown;
    unknown.chunk = 9;
    // Written as try and catch because the key carried by the exception is checked too, which
    // EXPECT_THROW alone cannot do.
    try {
        unknown.applyToDocument(w, ProgressCallback());
        ADD_FAILURE() << "an unknown chunk was copied";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "chunk");
    }
    // A task whose chunk was never set is turned down as a parameter error. With a null document
    // the outcome is decided earlier, since the task tests the document before it looks at its
    // parameters.
    TaskDuplicateChunk none;
    EXPECT_THROW(none.applyToDocument(w, ProgressCallback()), task_parameter_error);
    EXPECT_THROW(none.applyToDocument(nullptr, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(w->chunkCount(), 1u);
}

}  // namespace duplicate_chunk_task_test
}  // namespace orb
