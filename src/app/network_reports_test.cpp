// What an operator is told of a processing node's work, through a server and a node of the built
// program as separate processes on 127.0.0.1: an export that has nothing to write on a chunk
// fails its work item with the reason a local run of it gives, and its batch ends aborted with
// that reason, naming the task and the chunk (or frame) it failed on; a node of another build,
// refused each time it connects, is listed with why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "app/version.h"
#include "document/model/chunk.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/control_client.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/network_ports.h"
#include "network/protocol/protocol_records.h"
#include "project/loading/workspace.h"
#include "tasks/task.h"
#include "tasks/task_params.h"
#include "tasks/task_registry.h"

namespace orb {
namespace network_reports_test {

using ::testing::HasSubstr;
using testing::printedPort;
using testing::programPath;
using testing::ProgramResult;
using testing::RunningProgram;
using namespace std::chrono_literals;

const std::string kSecret = "reports test secret";

// A server of the built program with its root, a control client connected to it, and nodes of
// the built program started on request.
class NetworkReports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerProcessingLibraries(); }

    void SetUp() override {
        root_ = dir_ / "root";
        std::filesystem::create_directories(root_);
        const std::string secretFile = dir_.write("secret", kSecret + "\n");
        ::chmod(secretFile.c_str(), 0600);
        env_ = testing::privateHomeIn(dir_.path());
        env_.push_back("ORB_NETWORK_SECRET_FILE=" + secretFile);
        env_.push_back("OMP_NUM_THREADS=2");
        server_ = std::make_unique<RunningProgram>(
            programPath(),
            std::vector<std::string>{"--server", "--control", "127.0.0.1:0", "--dispatch",
                                     "127.0.0.1:0", "--root", root_},
            dir_.path(), env_, "server");
        ASSERT_TRUE(server_->waitForOutput("Dispatch server listening", 30s)) << server_->err();
        ASSERT_TRUE(server_->waitForOutput("Control server listening", 30s)) << server_->err();
        dispatch_ = "127.0.0.1:" + std::to_string(printedPort(server_->out(), "Dispatch"));
        client_.setSecret(kSecret);
        client_.setReplyTimeout(10000);
        controlPort_ = printedPort(server_->out(), "Control");
        ASSERT_TRUE(client_.connect("127.0.0.1:" + std::to_string(controlPort_), 5840));
    }

    // A node of the built program serving the root, registered with the server.
    std::unique_ptr<RunningProgram> startNode() {
        auto node = std::make_unique<RunningProgram>(
            programPath(),
            std::vector<std::string>{"--node", "--dispatch", dispatch_, "--root", root_},
            dir_.path(), env_, "node" + std::to_string(nodes_++));
        EXPECT_TRUE(node->waitForOutput("registration accepted", 60s))
            << node->out() << node->err();
        return node;
    }

    // Waits for the batch to end; its status.
    ControlClient::BatchStatus waitForEnd(int batch) {
        ControlClient::BatchStatus status;
        (void)testing::eventually(
            [&] {
                return client_.getBatchStatus(batch, status) &&
                       (status.status == Completed || status.status == Aborted);
            },
            120000);
        return status;
    }

    ScratchDirectory dir_;
    std::string root_;
    std::vector<std::string> env_;
    std::unique_ptr<RunningProgram> server_;
    std::string dispatch_;
    ControlClient client_;
    int nodes_ = 0;
    int controlPort_ = 0;
};

// The parameters an export is sent with: its file below `out`, under the template parameter and
// the name its format wants.
ParamMap exportParams(const std::string& name, const std::string& out) {
    struct File {
        const char* key;
        const char* name;
    };
    static const std::map<std::string, File> kFiles = {
        {"ExportCameras", {"path", "cameras.xml"}},
        {"ExportContours", {"path", "contours.shp"}},
        {"ExportDem", {"path", "dem.tif"}},
        {"ExportDepth", {"path_depth", "{filename}.tif"}},
        {"ExportMasks", {"path", "{filename}.png"}},
        {"ExportMatches", {"path", "matches.txt"}},
        {"ExportModel", {"path", "model.obj"}},
        {"ExportOrthomosaic", {"path", "ortho.tif"}},
        {"ExportOrthophotos", {"path", "{filename}.tif"}},
        {"ExportPanorama", {"path", "{group}.jpg"}},
        {"ExportPoints", {"path", "points.ply"}},
        {"ExportReport", {"path", "report.pdf"}},
        {"ExportShapes", {"path", "shapes.kml"}},
        {"ExportTexture", {"path", "texture.png"}},
        {"ExportTiledModel", {"path", "tiles.zip"}},
    };
    const auto file = kFiles.find(name);
    if (file == kFiles.end()) {
        ADD_FAILURE() << "no file for " << name << ": give the new export a row here";
        return {};
    }
    ParamMap params;
    if (name == "ExportShapes") {
        params["groups"] = Variant(std::vector<unsigned>{0});
    }
    params[file->second.key] = Variant(out + "/" + file->second.name);
    return params;
}

// Every export task the program makes by name, sent as a batch on a chunk that holds nothing but
// an empty frame, given as a chunk and as its frame: the node's item fails with the reason the
// local run of the same task on the same chunk gives (where a panorama or mask export used to
// count its item done, writing nothing), nothing is written, and the batch ends aborted with
// that reason, naming the task and the chunk or frame.
TEST_F(NetworkReports, AnExportWithNothingToWriteFailsItsBatchNamingTheTaskAndWhy) {
    std::vector<std::string> exports;
    for (const std::string& name : creatableTaskNames()) {
        if (name.rfind("Export", 0) == 0) {
            exports.push_back(name);
        }
    }
    ASSERT_FALSE(exports.empty()) << "the program makes no export task by name";
    {
        auto document = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        chunk->addFrame();
        chunk->setLabel("bare");
        ASSERT_TRUE(document->insertChunk(chunk));
        std::filesystem::create_directories(root_ + "/bare");
        ASSERT_TRUE(document->saveAll(root_ + "/bare/p.orx", ProgressCallback()));
    }
    auto node = startNode();
    for (const std::string& name : exports) {
        for (const bool byFrame : {false, true}) {
            SCOPED_TRACE(name + (byFrame ? " on frame 0" : " on chunk 0"));
            const std::string out = root_ + "/out/" + name + (byFrame ? "-frame" : "-chunk");
            std::filesystem::create_directories(out);
            const ParamMap params = exportParams(name, out);
            // The local run's reason, on the project as the node reads it.
            std::string local;
            {
                auto document = std::make_shared<Workspace>();
                ASSERT_TRUE(document->openProject(root_ + "/bare/p.orx"));
                const std::shared_ptr<AbstractTask> task = createTask(name);
                ASSERT_TRUE(task);
                try {
                    task->loadParams(params, PathRoot{root_});
                    task->applyToChunk(document->chunkByKey(0), ProgressCallback());
                } catch (const std::exception& e) {
                    local = e.what();
                }
            }
            ASSERT_FALSE(local.empty()) << "the local run wrote nothing and succeeded";
            NetworkTask task(name, params);
            if (byFrame) {
                task.frames = {{0, {0}}};
            } else {
                task.chunks = {0};
            }
            const int batch = client_.createBatch("bare/p.orx", {task});
            ASSERT_GE(batch, 0) << client_.refusal();
            ASSERT_TRUE(client_.resumeBatch(batch));
            const ControlClient::BatchStatus status = waitForEnd(batch);
            EXPECT_EQ(status.status, Aborted) << status.errorMessage;
            EXPECT_EQ(status.errorMessage, local) << node->out();
            EXPECT_EQ(status.errorTask, name);
            EXPECT_EQ(status.errorChunk, 0);
            EXPECT_EQ(status.errorFrame, byFrame ? 0 : -1);
            EXPECT_TRUE(std::filesystem::is_empty(out)) << "files written for nothing";
        }
    }
}

// A node of another build than the registered node's is refused "Version mismatch" each time it
// connects, as before, and is no longer shown nowhere: the server lists it, once for all its
// refusals, with its address, its version, the reason and the registered nodes' version, to the
// control client and to a script's NetworkClient.refusedNodeList.
TEST_F(NetworkReports, ANodeOfAnotherBuildIsListedAsRefusedWithWhy) {
    auto node = startNode();
    DispatchClient other;
    other.setSecret(kSecret);
    other.setVersion(kProgramVersion.major, kProgramVersion.minor, kProgramVersion.patch,
                     kProgramVersion.build + 1);
    const std::string otherVersion =
        std::to_string(kProgramVersion.major) + "." + std::to_string(kProgramVersion.minor) + "." +
        std::to_string(kProgramVersion.patch) + "." + std::to_string(kProgramVersion.build + 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(other.connect(dispatch_, kDefaultDispatchPort));
    }
    EXPECT_TRUE(server_->waitForOutput("registration failed: version mismatch", 10s));
    ControlClient::RefusedNodeList refused;
    ASSERT_TRUE(client_.listRefusedNodes(refused)) << client_.refusal();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].address, "127.0.0.1");
    EXPECT_EQ(refused[0].version, otherVersion);
    EXPECT_EQ(refused[0].reason, "Version mismatch");
    EXPECT_EQ(refused[0].nodesVersion, fullVersionText());
    EXPECT_EQ(refused[0].count, 3u);
    EXPECT_LE(refused[0].firstTime, refused[0].lastTime);
    ControlClient::NodeList nodes;
    ASSERT_TRUE(client_.listNodes(nodes));
    EXPECT_EQ(nodes.size(), 1u) << "the refused node was registered";

    const ProgramResult script = testing::runProgram({"--script", dir_.write("refused.py", R"(
import Orbisculp as O, sys
client = O.NetworkClient()
assert client.connect("127.0.0.1", int(sys.argv[1]))
for n in client.refusedNodeList():
    print("refused", n["address"], n["version"], n["reason"], n["nodes_version"], n["count"])
)"),
                                                      std::to_string(controlPort_)},
                                                     dir_.path(), env_, 60s);
    EXPECT_EQ(script.exitCode, 0) << script.err;
    EXPECT_THAT(script.out, HasSubstr("refused 127.0.0.1 " + otherVersion + " Version mismatch " +
                                      fullVersionText() + " 3\n"));
}

}  // namespace network_reports_test
}  // namespace orb
