#include "network/jobs/batch_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/export/export_tasks.h"
#include "tasks/network_base_path.h"

namespace orb {
namespace batch_outputs_test {

// A record of Undistort Photos writing "<path>" on the chunks or frames given.
NetworkTask undistort(const std::string& path, std::set<int> chunks,
                      std::map<int, std::set<int>> frames = {}) {
    NetworkTask task("UndistortPhotos", {{"path", Variant(path)}});
    task.chunks = std::move(chunks);
    task.frames = std::move(frames);
    return task;
}

// The server reads the batch's project below its root and names each task's files as a node
// would, loading the paths below the root: two chunks "b" and "_b" of one photo "A.JPG" (0 and 1)
// and a chunk "c" of "C.JPG" (2). Files that meet for two chunks are refused, whether one record
// names both chunks or a record each does, naming the task; the same chunk's files again, names
// that differ, tasks that name no files and a project the server cannot read are not.
TEST(BatchOutputs, TheServerRefusesTasksWhoseFilesOfTwoChunksAreOneFile) {
    registerDocumentComponents();
    installProjectXmlStorage();
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/survey");
    std::filesystem::create_directories(dir / "photos");
    const std::string root = std::filesystem::canonical(dir / "root").string();
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"b", "_b", "c"}) {
            const std::shared_ptr<Chunk> chunk = document->addChunk();
            chunk->setLabel(label);
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setSensor(chunk->addSensor());
            const std::string name = label[0] == 'c' ? "C.JPG" : "A.JPG";
            camera->setLabel(name);
            const std::shared_ptr<Photo> photo = Photo::create();
            photo->setPath(dir.write("photos/" + name, "a photo"));
            chunk->frameAt(0)->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
        ASSERT_TRUE(document->saveAll(root + "/survey/p.orx", ProgressCallback()));
    }
    const ScopedNetworkBasePath nodes(root);
    const std::string shared =
        "task 'UndistortPhotos': Invalid parameter \"path\": camera "
        "\"A.JPG\" of chunk \"b\" and camera \"A.JPG\" of chunk \"_b\" both "
        "write \"" +
        root + "/survey/u/A.JPG\"";
    struct Case {
        const char* named;
        std::string project;
        std::vector<NetworkTask> tasks;
        std::string refusal;
    };
    const Case cases[] = {
        {"one record of both chunks",
         "survey/p.orx",
         {undistort("survey/u/{filename}.{fileext}", {0, 1})},
         shared},
        {"a record each, by their frames",
         "survey/p.orx",
         {undistort("survey/u/{filename}.{fileext}", {}, {{0, {0}}}),
          undistort("survey/u/{filename}.{fileext}", {}, {{1, {0}}})},
         shared},
        {"chunks of other photos",
         "survey/p.orx",
         {undistort("survey/u/{filename}.{fileext}", {0, 2})},
         ""},
        {"the chunk's label tells them apart",
         "survey/p.orx",
         {undistort("survey/u/{chunklabel}{filename}.{fileext}", {0, 1})},
         ""},
        {"the same chunk's files again",
         "survey/p.orx",
         {undistort("survey/u/{filename}.{fileext}", {0}),
          undistort("survey/u/{filename}.{fileext}", {0})},
         ""},
        {"a task that names no file",
         "survey/p.orx",
         {NetworkTask("BuildDem", {}), undistort("survey/u/{filename}.{fileext}", {1})},
         ""},
        {"a project that is not there",
         "survey/gone.orx",
         {undistort("survey/u/{filename}.{fileext}", {0, 1})},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(batchOutputRefusal(root, c.project, c.tasks), c.refusal);
    }
}

// A record of task `name` writing (or, for an import, reading) "<path>" on the chunks given.
NetworkTask onChunks(const char* name, const std::string& path, std::set<int> chunks) {
    NetworkTask task(name, {{"path", Variant(path)}});
    task.chunks = std::move(chunks);
    return task;
}

// The tasks of one batch run one after the other, as the jobs they came from: a task writing a
// file an earlier task writes for another chunk, or for the same chunk under another name, is
// refused whatever the two tasks' names, naming both; a task between them that reads the file
// (an import) passes it on, and the next may write it again, holding it from then on against
// the tasks after it. The desktop interface judges its batch alike before it sends it
// (commands/framework/batch_list.h).
TEST(BatchOutputs, TheServerJudgesTheTasksOfABatchTogetherInTheirOrder) {
    registerDocumentComponents();
    installProjectXmlStorage();
    registerExportTasks();
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/survey");
    const std::string root = std::filesystem::canonical(dir / "root").string();
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"b", "c", "d"}) {
            document->addChunk()->setLabel(label);
        }
        ASSERT_TRUE(document->saveAll(root + "/survey/p.orx", ProgressCallback()));
    }
    const ScopedNetworkBasePath nodes(root);
    const std::string file = root + "/survey/out/m.ply";
    struct Case {
        const char* named;
        std::vector<NetworkTask> tasks;
        std::string refusal;
    };
    const Case cases[] = {
        {"two names on two chunks",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ExportPoints", "survey/out/m.ply", {1})},
         "task 'ExportPoints': Invalid parameter \"path\": chunk \"b\" in task 'ExportModel' and "
         "chunk \"c\" in task 'ExportPoints' both write \"" +
             file + "\""},
        {"two names on one chunk",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ExportPoints", "survey/out/m.ply", {0})},
         "task 'ExportPoints': Invalid parameter \"path\": chunk \"b\" in task 'ExportModel' and "
         "chunk \"b\" in task 'ExportPoints' both write \"" +
             file + "\""},
        {"one name, a task between",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ExportPoints", "survey/out/p.ply", {2}),
          onChunks("ExportModel", "survey/out/m.ply", {1})},
         "task 'ExportModel': Invalid parameter \"path\": the chunks \"b\" and \"c\" both write "
         "\"" +
             file + "\""},
        {"an import of the file between",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ImportModel", "survey/out/m.ply", {2}),
          onChunks("ExportModel", "survey/out/m.ply", {1})},
         ""},
        {"an import of the file between, then two chunks writing it",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ImportModel", "survey/out/m.ply", {2}),
          onChunks("ExportModel", "survey/out/m.ply", {1}),
          onChunks("ExportModel", "survey/out/m.ply", {2})},
         "task 'ExportModel': Invalid parameter \"path\": the chunks \"c\" and \"d\" both write "
         "\"" +
             file + "\""},
        {"an import of another file between",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ImportModel", "survey/out/p.ply", {2}),
          onChunks("ExportModel", "survey/out/m.ply", {1})},
         "task 'ExportModel': Invalid parameter \"path\": the chunks \"b\" and \"c\" both write "
         "\"" +
             file + "\""},
        {"the same export of the same chunk again",
         {onChunks("ExportModel", "survey/out/m.ply", {0}),
          onChunks("ExportPoints", "survey/out/p.ply", {0}),
          onChunks("ExportModel", "survey/out/m.ply", {0})},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(batchOutputRefusal(root, "survey/p.orx", c.tasks), c.refusal);
    }
}

}  // namespace batch_outputs_test
}  // namespace orb
