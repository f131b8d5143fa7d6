// Chunk and frame saving around the project XML: the frame list reader, rereading a chunk after
// a failed read, the removed frames' folders, writing components into a new folder and writing
// a chunk's frames under a new name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/project_xml_fakes.h"

namespace orb {
namespace project_xml_chunk_test {

using project_test::FakeDocument;
using project_test::FakeModel;
using project_test::makeFake;
using project_test::payloadOf;

// Runs the chunk readers and savers on in-memory XML and on archives in scratch directories, then
// checks both the chunk in memory and the files left on disk. Fake components stand in for real
// ones, so a test can choose a payload, make a write fail through failWrite and compare what
// arrived at the other end. Progress goes to a recorder passed as the callback, and its values are
// compared with ranges worked out from the payload sizes. After a provoked failure the tests check
// what state remains, because a retry starts from that state.
class ProjectXmlChunk : public project_test::StorageTest {};

// Records every progress value reported to it.
class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    // Mutable because the callback interface declares setProgress const, while the recorder has to
    // append to the list in it.
    mutable std::vector<double> values;
};

// Uses EXPECT_TRUE since the fatal ASSERT form returns without a value and does not compile in a
// function that returns a document. A text that fails to parse is reported, and the caller still
// goes on with the document it gets.
XMLDocument parse(const std::string& text) {
    XMLDocument xml("");
    EXPECT_TRUE(xml.fromString(text));
    return xml;
}

TEST_F(ProjectXmlChunk, FrameListsNeedTheirKeysAndKeepWhatWasReadBeforeAFailure) {
    struct Case {
        const char* what;
        const char* xml;
        bool result;
        // Keys expected in the chunk after the call, also when the reader returned false.
        std::vector<EntityKey> keys;
        // After a failure this is the counter that adding the frames left behind, because
        // readFrames applies next_id only once its loop has finished.
        EntityKey nextKey;
    };
    // Take the second frame without id: frame 1 is added first, then the reader stops, so key 1
    // stays and the counter is 2 and not the 3 of next_id. With next_id 1 and a frame 6, adding
    // the frame moves the counter to 7 and max(1, 7) keeps it there. Without next_id the reader
    // returns before it creates a frame.
    const Case cases[] = {
        {"two frames",
         "<frames next_id=\"5\"><frame id=\"0\" path=\"0/frame.zip\"/>"
         "<frame id=\"4\" path=\"4/frame.zip\"/></frames>",
         true,
         {0, 4},
         5},
        {"no next_id", "<frames><frame id=\"0\"/></frames>", false, {}, 0},
        {"second frame without id",
         "<frames next_id=\"3\"><frame id=\"1\" path=\"1/frame.zip\"/><frame path=\"x\"/>"
         "</frames>",
         false,
         {1},
         2},
        {"a key listed twice",
         "<frames next_id=\"3\"><frame id=\"1\"/><frame id=\"1\"/></frames>",
         false,
         {1},
         2},
        {"a counter below the keys is raised",
         "<frames next_id=\"1\"><frame id=\"6\"/></frames>",
         true,
         {6},
         7},
        {"other children are skipped",
         "<frames next_id=\"2\"><note/><frame id=\"0\"/></frames>",
         true,
         {0},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = Chunk::create();
        chunk->setPath("/data/p.files/0/chunk.zip");
        const XMLDocument xml = parse(c.xml);
        EXPECT_EQ(ProjectXml::readFrames(*xml.root, *chunk), c.result);
        EXPECT_EQ(chunk->frameKeyList(), c.keys);
        EXPECT_EQ(chunk->nextFrameKey(), c.nextKey);
        // Taken without loading, so the checks see the state the reader left. They hold for the
        // failing cases too, as a frame is marked unloaded and unmodified before the next entry is
        // looked at.
        for (const auto& frame : chunk->framesNoLoad()) {
            EXPECT_FALSE(frame->isLoaded());
            EXPECT_FALSE(frame->modifiedFlag());
        }
    }
    // Paths count from the chunk archive's folder; an absolute one stays as it is.
    auto chunk = Chunk::create();
    // The path has to be set before the read, since readFrames takes the base for relative paths
    // from the chunk. No such file needs to exist: the paths are resolved but not opened.
    chunk->setPath("/data/p.files/0/chunk.zip");
    const XMLDocument xml = parse(
        "<frames next_id=\"2\"><frame id=\"0\" path=\"0/frame.zip\"/><frame id=\"1\" "
        "path=\"/elsewhere/frame.zip\"/></frames>");
    ASSERT_TRUE(ProjectXml::readFrames(*xml.root, *chunk));
    // The archive name is dropped from the base, so 0/frame.zip next to /data/p.files/0/chunk.zip
    // gives a second 0 folder level.
    EXPECT_EQ(chunk->framesNoLoad()[0]->path(), "/data/p.files/0/0/frame.zip");
    EXPECT_EQ(chunk->framesNoLoad()[1]->path(), "/elsewhere/frame.zip");
}

TEST_F(ProjectXmlChunk, AChunkReadAgainAfterAFailedReadHoldsEachEntityOnce) {
    ScratchDirectory dir;
    const std::string path = dir / "0/chunk.zip";
    ::mkdir((dir / "0").c_str(), 0755);
    // The ASSERT checks in this lambda leave only the lambda when they fail, not the test around
    // it.
    auto write = [&](const std::string& markers) {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(path));
        writer.beginEntry("doc.xml", true)
            << "<chunk label=\"read\"><sensors next_id=\"1\"><sensor id=\"0\" label=\"s\"/>"
               "</sensors><cameras next_id=\"1\"><camera id=\"0\" sensor_id=\"0\" "
               "label=\"c\"/></cameras>" +
                   markers +
                   "<frames next_id=\"1\"><frame id=\"0\" path=\"0/frame.zip\"/>"
                   "</frames></chunk>";
        ASSERT_TRUE(writer.close());
    };
    write("<markers/>");  // no next_id: the read fails after sensors and cameras
    auto chunk = Chunk::create();
    chunk->setPath(path);
    // A chunk that counts as loaded would make readChunk return true at once without opening the
    // archive.
    chunk->setLoaded(false);
    EXPECT_FALSE(ProjectXml::readChunk(chunk));
    EXPECT_FALSE(chunk->isLoaded());
    // The notification block is a local object in readChunk, so the early return on failure has to
    // release it as well.
    EXPECT_FALSE(chunk->notificationsBlocked());
    EXPECT_EQ(chunk->label(), "read");  // what was read before the failure stays
    write("<markers next_id=\"0\"/>");
    // The chunk still holds sensor 0 and camera 0 from the first attempt. That makes holdsEntities
    // true, and the chunk is cleared before the same keys are added again; the counts of 1 below
    // depend on it.
    ASSERT_TRUE(ProjectXml::readChunk(chunk));
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_EQ(chunk->sensorCount(), 1u);
    EXPECT_EQ(chunk->cameraCount(), 1u);
    // The camera must point to the sensor of the second read, not to the one that was cleared
    // away.
    EXPECT_EQ(chunk->cameraAt(0)->sensor(), chunk->sensorAt(0));
    EXPECT_EQ(chunk->frameKeyList(), std::vector<EntityKey>{0});
    // A loaded chunk is not read again.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // With the archive deleted, true can only come from the check of the loaded state at the top
    // of readChunk.
    EXPECT_TRUE(ProjectXml::readChunk(chunk));
}

TEST_F(ProjectXmlChunk, RemovedFrameFoldersGoOnlyAfterASuccessfulSave) {
    ScratchDirectory dir;
    const std::string data = dir / "p.files/project.zip";
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    auto chunk = doc->addChunkWithKey(0);
    auto kept = chunk->addFrame();
    auto removed = chunk->addFrame();
    removed->setModel(std::make_shared<FakeModel>("removed"));
    auto model = std::make_shared<FakeModel>("kept");
    kept->setModel(model);
    // The first save puts both frames on disk, which gives the frame with key 1 a folder that can
    // later be left over.
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));
    ASSERT_TRUE(project_test::pathExists(dir / "p.files/0/1/model/model.zip"));

    // Removing the frame does not touch the disk. Its folder is only noted in the chunk until a
    // save succeeds.
    chunk->removeFrames({removed->key});
    // Changes the kept model so that the next save has to write it and runs into failWrite.
    model->setPayload("changed");
    model->failWrite = true;
    EXPECT_FALSE(chunk->saveTo(chunk->path(), ProgressCallback()));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/1/model/model.zip"));
    // The note must outlive the failed save, otherwise the retry would not know which folder to
    // delete.
    EXPECT_EQ(chunk->foldersRemovedAfterSaving().size(), 1u);

    model->failWrite = false;
    ASSERT_TRUE(chunk->saveTo(chunk->path(), ProgressCallback()));
    EXPECT_FALSE(project_test::pathExists(dir / "p.files/0/1"));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/0/frame.zip"));
    EXPECT_TRUE(chunk->foldersRemovedAfterSaving().empty());
}

TEST_F(ProjectXmlChunk, ComponentsAreWrittenIntoTheNewFolderOrCopiedWhenThereIsNone) {
    if (!zip_test::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is needed as the oracle for the written archives";
    }
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto source = chunk->addFrame();
    // The sizes are chosen unequal, 299 against 1 and 1, so that the order of writing shows in the
    // progress values.
    source->setModel(std::make_shared<FakeModel>(std::string(299, 'm')));
    source->install(Frame::kShapes, makeFake(Frame::kShapes, "s"));
    source->install(Frame::kTiledModel, makeFake(Frame::kTiledModel, "t"));
    // Leaves just the three installed components, so the total is 299 + 1 + 1 = 301 and exactly
    // three progress values are expected.
    source->removeThumbnails();

    // Into a folder: every component written there and handed over.
    {
        auto target = chunk->addFrame();
        target->removeThumbnails();
        RecordingProgress progress;
        ASSERT_TRUE(source->saveComponentsTo(dir / "F/frame.zip", target, progress));
        for (const char* name : {"model", "shapes", "tiled_model"}) {
            SCOPED_TRACE(name);
            const std::string archive = dir / "F/" + name + "/" + name + ".zip";
            int status = 0;
            // An independent tool tests the archive, so an error shared by the project's own zip
            // writer and reader would not go unnoticed.
            const std::string out =
                zip_test::run("unzip -t " + zip_test::shellQuote(archive), status);
            EXPECT_EQ(status, 0) << out;
        }
        EXPECT_EQ(payloadOf(target->slotNoLoad(Frame::kModel)), std::string(299, 'm'));
        EXPECT_EQ(target->slotNoLoad(Frame::kModel)->archivePath(), dir / "F/model/model.zip");
        EXPECT_EQ(payloadOf(target->slotNoLoad(Frame::kTiledModel)), "t");
        // The target has to own a separate component; sharing the source's object would tie both
        // frames to one archive path.
        EXPECT_NE(target->slotNoLoad(Frame::kModel), source->slotNoLoad(Frame::kModel));
        // Ranges by data size, model (299) before tiled model (1) before shapes (1).
        const std::vector<double> expected = {100.0 * 299 / 301, 100.0 * 300 / 301, 100.0};
        ASSERT_EQ(progress.values.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(progress.values[i], expected[i], 1e-9);
        }
    }
    // Without a folder: in-memory copies, and no tiled model.
    {
        // A bare file name has no directory part, which is what selects copying in memory.
        auto target = chunk->addFrame();
        target->removeThumbnails();
        ASSERT_TRUE(source->saveComponentsTo("frame.zip", target, ProgressCallback()));
        EXPECT_EQ(payloadOf(target->slotNoLoad(Frame::kModel)), std::string(299, 'm'));
        EXPECT_EQ(target->slotNoLoad(Frame::kModel)->archivePath(), "");
        EXPECT_EQ(payloadOf(target->slotNoLoad(Frame::kShapes)), "s");
        EXPECT_FALSE(target->slotNoLoad(Frame::kTiledModel));
    }
    // A component that cannot be written stops the copy; later ones are not handed over.
    {
        auto target = chunk->addFrame();
        target->removeThumbnails();
        // The model comes first in the writing order, so its failure must also keep the shapes
        // from reaching the target.
        std::static_pointer_cast<FakeModel>(source->slotNoLoad(Frame::kModel))->failWrite = true;
        EXPECT_FALSE(source->saveComponentsTo(dir / "G/frame.zip", target, ProgressCallback()));
        EXPECT_FALSE(target->slotNoLoad(Frame::kModel));
        EXPECT_FALSE(target->slotNoLoad(Frame::kShapes));
    }
}

TEST_F(ProjectXmlChunk, SaveFramesWritesACopyUnderTheNewFolder) {
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    chunk->setLabel("source");
    auto sensor = chunk->addSensor();
    auto first = chunk->addFrame();
    // Key 3 leaves a gap after key 0, so a copy that renumbered its frames would fail the key
    // check below.
    auto second = chunk->addFrameWithKey(3);
    first->removeThumbnails();
    second->removeThumbnails();
    second->setModel(std::make_shared<FakeModel>("abc"));  // weight 3, frame workload 4
    RecordingProgress progress;
    // Only new.files is created here; the folders below it are left to saveFrames.
    const std::string path = dir / "new.files/0/chunk.zip";
    ::mkdir((dir / "new.files").c_str(), 0755);
    auto copy = chunk->saveFrames(path, progress);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, chunk);
    EXPECT_EQ(copy->path(), path);
    EXPECT_EQ(copy->label(), "source");
    EXPECT_EQ(copy->sensorCount(), 1u);
    EXPECT_EQ(copy->frameKeyList(), (std::vector<EntityKey>{0, 3}));
    EXPECT_TRUE(project_test::pathExists(dir / "new.files/0/3/model/model.zip"));
    auto model = copy->frameByKey(3)->slotNoLoad(Frame::kModel);
    EXPECT_EQ(model->archivePath(), dir / "new.files/0/3/model/model.zip");
    EXPECT_EQ(payloadOf(model), "abc");
    // The source model keeps its empty archive path: saving the copy must not redirect the
    // original chunk to the new folder.
    EXPECT_EQ(chunk->frameByKey(3)->slotNoLoad(Frame::kModel)->archivePath(), "");
    // Frame workloads 1 and 4: the first ends at 20, the second at 100.
    ASSERT_FALSE(progress.values.empty());
    // The workloads add up to 5, so the frame without components ends at 100 * 1 / 5 = 20 and the
    // one with the model at 100 * 5 / 5 = 100.
    EXPECT_DOUBLE_EQ(progress.values.front(), 20.0);
    EXPECT_DOUBLE_EQ(progress.values.back(), 100.0);

    // The copy saved as a chunk of its own writes its frames beside it.
    ASSERT_TRUE(copy->saveTo(path, ProgressCallback()));
    EXPECT_TRUE(project_test::pathExists(dir / "new.files/0/3/frame.zip"));
    EXPECT_TRUE(project_test::pathExists(dir / "new.files/0/0/frame.zip"));
    EXPECT_TRUE(project_test::pathExists(path));
}

}  // namespace project_xml_chunk_test

}  // namespace orb
