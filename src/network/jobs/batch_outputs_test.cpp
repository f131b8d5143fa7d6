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
#include "tasks/export/testing/export_scene.h"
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
// that differ and tasks that name no files are not. A project the server cannot read is refused
// too: its files could not be judged (it ran unjudged).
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
         "task 'UndistortPhotos': the server can't read the project survey/gone.orx below its "
         "root to check the files it would write"},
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

// A model exported as OBJ brings its material library: a batch exporting chunk "b" to z.obj,
// importing z.obj into "_b" and exporting "_b" to z.obj runs, the import passing on the files it
// reads with the model; a fourth task writing z.obj for "c" is refused, naming the third.
TEST(BatchOutputs, AnImportPassesOnTheModelsCompanionsWithTheModel) {
    registerDocumentComponents();
    installProjectXmlStorage();
    registerExportTasks();
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/survey");
    const std::string root = std::filesystem::canonical(dir / "root").string();
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"b", "_b", "c"}) {
            const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();  // with a model
            chunk->setLabel(label);
            ASSERT_TRUE(document->insertChunk(chunk));
        }
        ASSERT_TRUE(document->saveAll(root + "/survey/p.orx", ProgressCallback()));
    }
    const ScopedNetworkBasePath nodes(root);
    const std::vector<NetworkTask> passed = {onChunks("ExportModel", "survey/out/z.obj", {0}),
                                             onChunks("ImportModel", "survey/out/z.obj", {1}),
                                             onChunks("ExportModel", "survey/out/z.obj", {1})};
    EXPECT_EQ(batchOutputRefusal(root, "survey/p.orx", passed), "");
    std::vector<NetworkTask> further = passed;
    further.push_back(onChunks("ExportModel", "survey/out/z.obj", {2}));
    EXPECT_EQ(batchOutputRefusal(root, "survey/p.orx", further),
              "task 'ExportModel': Invalid parameter \"path\": the chunks \"_b\" and \"c\" both "
              "write \"" +
                  root + "/survey/out/z.obj\"");
}

// No batch that writes files from templates runs unjudged: a server without a root refuses it
// saying it needs one, whatever its names, as it does a batch whose project it cannot read; a
// batch that writes no such file runs. A client that cannot read the project does not judge it
// (it leaves that to the server); one that can judges it as the server does. Batches of exports
// on two chunks with one file, and of a model and then points to one ".ply", ran on a server
// without a root and completed with one file.
TEST(BatchOutputs, ABatchWhoseFilesCannotBeJudgedIsRefused) {
    registerDocumentComponents();
    installProjectXmlStorage();
    registerExportTasks();
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/survey");
    const std::string root = std::filesystem::canonical(dir / "root").string();
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"b", "_b"}) {
            document->addChunk()->setLabel(label);
        }
        ASSERT_TRUE(document->saveAll(root + "/survey/p.orx", ProgressCallback()));
    }
    const std::string needsRoot =
        "task 'ExportModel': the server needs --root (the nodes' root folder) to check the files "
        "it would write";
    struct Case {
        const char* named;
        std::vector<NetworkTask> tasks;
        std::string refusal;  // without a root
    };
    const Case cases[] = {
        {"one file for two chunks", {onChunks("ExportModel", "out/m.obj", {0, 1})}, needsRoot},
        {"names the chunks tell apart",
         {onChunks("ExportModel", "out/m{chunklabel}.obj", {0, 1})},
         needsRoot},
        {"a model, then points, in one file",
         {NetworkTask("BuildDem", {}), onChunks("ExportModel", "out/m.ply", {0}),
          onChunks("ExportPoints", "out/m.ply", {0})},
         needsRoot},
        {"an import alone", {onChunks("ImportModel", "out/m.obj", {0})}, ""},
        {"no file", {NetworkTask("BuildDem", {}), NetworkTask("BuildModel", {})}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(batchOutputRefusal("", "survey/p.orx", c.tasks), c.refusal);
        const BatchOutputJudgement unread = judgeBatchOutputs("", "survey/p.orx", c.tasks);
        EXPECT_EQ(unread.judged, c.refusal.empty());
        EXPECT_EQ(unread.refusal, "");
    }
    // Read below the root, the same batches are judged, and the client's judgement is the
    // server's, its network root set for the call and put back after it.
    EXPECT_EQ(judgeBatchOutputs(root, "survey/gone.orx", cases[0].tasks).judged, false);
    const BatchOutputJudgement shared = judgeBatchOutputs(root, "survey/p.orx", cases[2].tasks);
    EXPECT_TRUE(shared.judged);
    EXPECT_EQ(shared.refusal,
              "task 'ExportPoints': Invalid parameter \"path\": chunk \"b\" in task "
              "'ExportModel' and chunk \"b\" in task 'ExportPoints' both write \"" +
                  root + "/out/m.ply\"");
    EXPECT_EQ(shared.refusal, batchOutputRefusal(root, "survey/p.orx", cases[2].tasks));
    EXPECT_EQ(networkBasePath(), "");
    EXPECT_EQ(judgeBatchOutputs(root, "survey/p.orx", cases[1].tasks).refusal, "");
}

// A name no node may write is refused when the batch comes, naming the field: a field wider than
// a file name, and a name the fields make longer than one (a name of 255 bytes is not); the nodes
// failed such a task on every try until the batch aborted.
TEST(BatchOutputs, ANameNoNodeMayWriteIsRefusedNamingTheField) {
    registerDocumentComponents();
    installProjectXmlStorage();
    registerExportTasks();
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "root/survey");
    const std::string root = std::filesystem::canonical(dir / "root").string();
    {
        auto document = std::make_shared<Workspace>();
        document->addChunk()->setLabel("b");
        ASSERT_TRUE(document->saveAll(root + "/survey/p.orx", ProgressCallback()));
    }
    const ScopedNetworkBasePath nodes(root);
    struct Case {
        std::string path;
        std::string refusal;
    };
    const Case cases[] = {
        {"out/m{chunklabel:x>300}.obj",
         "task 'ExportModel': Invalid parameter \"path\": the field \"{chunklabel:x>300}\" is "
         "wider than a file name can be (255 bytes)"},
        {"out/{chunklabel:_>252}.obj",
         "task 'ExportModel': Invalid parameter \"path\": the name \"" + std::string(251, '_') +
             "b.obj\" that the field \"{chunklabel:_>252}\" makes is 256 bytes, longer than a "
             "file name can be (255 bytes)"},
        {"out/{chunklabel:_>251}.obj", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(batchOutputRefusal(root, "survey/p.orx", {onChunks("ExportModel", c.path, {0})}),
                  c.refusal);
    }
}

}  // namespace batch_outputs_test
}  // namespace orb
