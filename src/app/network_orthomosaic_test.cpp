// An orthomosaic of a project in local coordinates (no georeference: the orthomosaic lies on the
// plane of the chunk) built on its mesh over network processing: a server and two node
// processes of the built program on 127.0.0.1, the task as the script and the dialog give it
// (the planar projection, its plane the identity), sent whole to one node and distributed over
// the nodes. Each run ends with the orthomosaic of the local task on the same project.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "network/protocol/control_client.h"
#include "network/protocol/protocol_records.h"
#include "ortho/orthomosaic.h"
#include "ortho/testing/mesh_ortho_scene.h"
#include "project/loading/workspace.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {
namespace network_orthomosaic_test {

using testing::printedPort;
using testing::programPath;
using testing::RunningProgram;
using namespace std::chrono_literals;

const std::string kSecret = "local orthomosaic secret";

// The orthomosaic by content: its grid and pixels.
struct Mosaic {
    std::uint64_t width = 0, height = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    std::vector<int> pixels;  // -1 where the mosaic has no data
};

Mosaic contentOf(const Orthomosaic& mosaic) {
    Mosaic m{mosaic.width(), mosaic.height(), mosaic.left, mosaic.top,
             mosaic.right,   mosaic.bottom,   {}};
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<unsigned char> values(image);
    for (std::size_t r = 0; r < values.height; ++r) {
        for (std::size_t c = 0; c < values.width; ++c) {
            for (int ch = 0; ch < values.channels; ++ch) {
                m.pixels.push_back(mask.at(c, r, 0) != 0 ? values.at(c, r, ch) : -1);
            }
        }
    }
    return m;
}

// Gently rolling ground of 20 m x 14 m as a mesh, seen straight down by six aligned cameras from
// 30 m, the photos as TIFF files beside the project "<folder>/p.orx". The chunk has no
// coordinate system of its own: it is in local coordinates.
void saveProject(const std::string& folder) {
    testing::MeshOrthoScene scene(160, 120, 150);
    scene.addHeightField(-10, -7, 10, 7, 20, 14, [](double x, double y) {
        return 0.5 * std::sin(x / 4) * std::cos(y / 3);
    });
    scene.installModel(0.05);
    for (int i = 0; i < 6; ++i) {
        const auto camera = scene.addCamera({-6.0 + 6.0 * (i % 3), -3.0 + 6.0 * (i / 3), 30.0},
                                            testing::nadirRotation());
        const std::string path = folder + "/photo" + std::to_string(i) + ".tif";
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(writeImageU8(out, ImageFormat::TIFF, scene.renderPhoto(*camera), TagMap()));
        out.close();
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }
    ASSERT_TRUE(scene.chunk->frameBase()->crs().isLocal() ||
                !scene.chunk->frameBase()->crs().isValid());
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->insertChunk(scene.chunk));
    ASSERT_TRUE(document->saveAll(folder + "/p.orx", ProgressCallback()));
}

// The task as the script's buildOrthomosaic and the dialog's planar choice give it for a chunk
// in local coordinates: onto the plane of the chunk, on the mesh, at 10 cm pixels.
TaskBuildOrthomosaic localTask(bool distribute) {
    TaskBuildOrthomosaic task;
    task.projectionType = 1;
    task.planarProjection = Matrix4x4::identity();
    task.orthoSurface = 1;
    task.resolutionX = 0.1;
    task.resolutionY = 0.1;
    task.holeFillingDepth = 0;
    task.networkDistribute = distribute;
    return task;
}

std::shared_ptr<Frame> frameOf(const std::shared_ptr<Workspace>& document) {
    const auto chunk = document->chunkByKey(0);
    return chunk ? chunk->frameAt(0) : nullptr;
}

class NetworkOrthomosaic : public ::testing::Test {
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
                                     "127.0.0.1:0"},
            dir_.path(), env_, "server");
        ASSERT_TRUE(server_->waitForOutput("Dispatch server listening", 30s)) << server_->err();
        ASSERT_TRUE(server_->waitForOutput("Control server listening", 30s)) << server_->err();
        const std::string dispatch =
            "127.0.0.1:" + std::to_string(printedPort(server_->out(), "Dispatch"));
        for (int i = 0; i < 2; ++i) {
            nodes_.push_back(std::make_unique<RunningProgram>(
                programPath(),
                std::vector<std::string>{"--node", "--dispatch", dispatch, "--root", root_},
                dir_.path(), env_, "node" + std::to_string(i)));
        }
        for (auto& node : nodes_) {
            ASSERT_TRUE(node->waitForOutput("registration accepted", 30s)) << node->err();
        }
        control_.setSecret(kSecret);
        control_.setReplyTimeout(10000);
        ASSERT_TRUE(control_.connect(
            "127.0.0.1:" + std::to_string(printedPort(server_->out(), "Control")), 5840));
    }

    std::string nodeLogs() const {
        std::string text;
        for (int i = 0; i < 2; ++i) {
            text += "--- node " + std::to_string(i) + "\n" +
                    testing::readWholeFile(dir_ / ("node" + std::to_string(i) + ".err"));
        }
        return text;
    }

    ScratchDirectory dir_;
    std::string root_;
    std::vector<std::string> env_;
    std::unique_ptr<RunningProgram> server_;
    std::vector<std::unique_ptr<RunningProgram>> nodes_;
    ControlClient control_;
};

TEST_F(NetworkOrthomosaic, AProjectInLocalCoordinatesGetsTheLocalOrthomosaicWholeAndDistributed) {
    // The local task on the same project: the reference.
    ScratchDirectory localDir;
    saveProject(localDir.path());
    auto localDocument = std::make_shared<Workspace>();
    ASSERT_TRUE(localDocument->openProject(localDir / "p.orx"));
    TaskBuildOrthomosaic local = localTask(false);
    local.applyToFrame(frameOf(localDocument), ProgressCallback());
    ASSERT_TRUE(frameOf(localDocument)->orthomosaic());
    const Mosaic expected = contentOf(*frameOf(localDocument)->orthomosaic());
    ASSERT_GT(expected.width, 100u);
    ASSERT_GT(expected.height, 100u);

    for (const bool distribute : {false, true}) {
        SCOPED_TRACE(distribute ? "distributed" : "whole");
        const std::string name = distribute ? "distributed" : "whole";
        std::filesystem::create_directories(root_ + "/" + name);
        saveProject(root_ + "/" + name);
        // The parameters as the client saves them for the network, paths below the root.
        ParamMap params;
        localTask(distribute).saveParams(params, PathRoot{root_});
        NetworkTask task("BuildOrthomosaic", params);
        task.frames = {{0, {0}}};
        const int batch = control_.createBatch(name + "/p.orx", {task});
        ASSERT_GE(batch, 0);
        ASSERT_TRUE(control_.resumeBatch(batch));
        ControlClient::BatchStatus status;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(control_.getBatchStatus(batch, status));
            if (status.status == Completed || status.status == Aborted) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (status.status != Completed) {
            ADD_FAILURE() << "status " << status.status << ": " << status.errorMessage << "\n"
                          << nodeLogs();
            continue;
        }

        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->openProject(root_ + "/" + name + "/p.orx"));
        const auto mosaic = frameOf(document)->orthomosaic();
        ASSERT_TRUE(mosaic) << nodeLogs();
        ASSERT_TRUE(mosaic->load(ProgressCallback()));
        const Mosaic got = contentOf(*mosaic);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.left, expected.left);
        EXPECT_EQ(got.top, expected.top);
        EXPECT_EQ(got.right, expected.right);
        EXPECT_EQ(got.bottom, expected.bottom);
        ASSERT_EQ(got.pixels.size(), expected.pixels.size());
        EXPECT_TRUE(got.pixels == expected.pixels);
    }
}

}  // namespace network_orthomosaic_test
}  // namespace orb
