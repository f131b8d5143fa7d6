// Distributed matching and alignment against the local tasks on one machine: a 40-photo scene
// (a camera moving along a textured wall, 400 x 300 pixels) matched and aligned by the tasks on
// all cores, then by a batch of the built program's server and 1, 2 and 4 node processes, each
// node given its share of the cores (OMP_NUM_THREADS). Printed per case: the wall time from the
// batch's start to its completion, and the share of the nodes' time spent outside the work
// itself: the group files saved and loaded (the "saved in"/"loaded in" lines of the nodes' logs)
// and the time a node was not working (wall time x nodes - the nodes' busy time, from their
// "processing job" reports timed by the server's status). The program is found beside this one
// (../src/app/orbisculp) or through --program.
//
// Fails: a missing program or a batch that does not complete ends the case with SkipWithError.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"

#define ORB_PROGRAM_PATH ""
#include "app/testing/program_runner.h"

#include "alignment/sfm/hierarchical_alignment.h"
#include "document/components/component_registry.h"
#include "document/components/image_codecs.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "network/protocol/control_client.h"
#include "project/loading/workspace.h"
#include "tasks/task_registry.h"

namespace orb {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kPhotos = 40;
constexpr int kShift = 40;
std::string gProgram;
int gCores = 1;

std::string wallPhoto(int shift) {
    typed_image<unsigned char> image(kWidth, kHeight, 1);
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / double(1u << 24);
    };
    struct Blob {
        double x, y, r, v;
    };
    std::vector<Blob> blobs;
    const double wall = kWidth + kShift * kPhotos;
    for (int i = 0; i < 6000; ++i) {
        blobs.push_back({next() * wall, next() * kHeight, 2 + 5 * next(), next()});
    }
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.x < b.x; });
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double value = 0.5;
            const double wx = x + shift;
            auto it = std::lower_bound(blobs.begin(), blobs.end(), wx - 30,
                                       [](const Blob& b, double v) { return b.x < v; });
            for (; it != blobs.end() && it->x < wx + 30; ++it) {
                const double dx = wx - it->x;
                const double dy = y - it->y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < 16 * it->r * it->r) {
                    value += (it->v - 0.5) * std::exp(-d2 / (2 * it->r * it->r));
                }
            }
            image.at(x, y, 0) =
                static_cast<unsigned char>(std::lround(255 * std::min(1.0, std::max(0.0, value))));
        }
    }
    std::string encoded;
    (void)encodeImage(encoded, Image(image), ImageFormat::PNG);
    return encoded;
}

ScratchDirectory& photos() {
    static ScratchDirectory* dir = [] {
        auto* d = new ScratchDirectory;
        for (int i = 0; i < kPhotos; ++i) {
            std::ofstream(*d / ("v" + std::to_string(i) + ".png"), std::ios::binary)
                << wallPhoto(kShift * i);
        }
        return d;
    }();
    return *dir;
}

std::shared_ptr<Chunk> makeChunk() {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(kWidth, kHeight, 0);
    for (int i = 0; i < kPhotos; ++i) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel("v" + std::to_string(i));
        auto photo = Photo::create();
        photo->setPath(photos() / ("v" + std::to_string(i) + ".png"));
        frame->cameraByKey(base->key)->setPhoto(photo, 0);
    }
    return chunk;
}

ParamMap matchParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"keypoint_limit", Variant(4000)},
            {"tiepoint_limit", Variant(0)}};
}
ParamMap alignParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"hierarchical_threshold", Variant(10)}};
}

double sinceSeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_LocalTasks(benchmark::State& state) {
    for (auto _ : state) {
        auto chunk = makeChunk();
        const auto start = std::chrono::steady_clock::now();
        auto match = createTask("MatchPhotos");
        match->loadParams(matchParams(false));
        match->applyToFrame(chunk->frameAt(0), ProgressCallback());
        const double matching = sinceSeconds(start);
        auto align = createTask("AlignCameras");
        align->loadParams(alignParams(false));
        align->applyToChunk(chunk, ProgressCallback());
        const double seconds = sinceSeconds(start);
        state.SetIterationTime(seconds);
        state.counters["match_s"] = matching;
        state.counters["align_s"] = seconds - matching;
        state.counters["aligned"] = static_cast<double>(chunk->alignedCameraCount());
    }
}

int printedPort(const std::string& out, const std::string& which) {
    std::smatch m;
    const std::regex pattern(which + " server listening on [^:\\n]*:([0-9]+)");
    return std::regex_search(out, m, pattern) ? std::stoi(m[1]) : 0;
}

// The seconds of the group file lines ("... saved in X sec", "... loaded in X sec") in `log`.
double groupFileSeconds(const std::string& log) {
    const std::regex line("(saved|loaded) in ([0-9.eE+-]+) sec");
    double total = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        total += std::stod((*it)[2]);
    }
    return total;
}

void BM_Distributed(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const int threads = std::max(1, gCores / nodes);
    for (auto _ : state) {
        ScratchDirectory dir;
        const std::string root = dir / "root";
        std::filesystem::create_directories(root + "/p");
        {
            auto document = std::make_shared<Workspace>();
            (void)document->insertChunk(makeChunk());
            (void)document->saveAll(root + "/p/p.orx", ProgressCallback());
        }
        const std::string secret = dir.write("secret", "bench secret\n");
        ::chmod(secret.c_str(), 0600);
        std::filesystem::create_directories(dir / "home");
        const std::vector<std::string> env = {"HOME=" + dir / "home",
                                              "XDG_CONFIG_HOME=" + dir / "home/.config",
                                              "XDG_DATA_HOME=" + dir / "home/.local/share",
                                              "ORB_NETWORK_SECRET=",
                                              "ORB_NETWORK_SECRET_FILE=" + secret,
                                              "OMP_NUM_THREADS=" + std::to_string(threads),
                                              "OMP_WAIT_POLICY=passive",
                                              "QT_QPA_PLATFORM="};
        testing::RunningProgram server(
            gProgram, {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"},
            dir.path(), env, "server");
        if (!server.waitForOutput("Control server listening", std::chrono::seconds(30)) ||
            !server.waitForOutput("Dispatch server listening", std::chrono::seconds(30))) {
            state.SkipWithError(("the server did not start: " + server.err()).c_str());
            return;
        }
        const std::string dispatch =
            "127.0.0.1:" + std::to_string(printedPort(server.out(), "Dispatch"));
        std::vector<std::unique_ptr<testing::RunningProgram>> running;
        for (int i = 0; i < nodes; ++i) {
            running.push_back(std::make_unique<testing::RunningProgram>(
                gProgram,
                std::vector<std::string>{"--node", "--dispatch", dispatch, "--root", root},
                dir.path(), env, "node" + std::to_string(i)));
        }
        for (auto& n : running) {
            if (!n->waitForOutput("registration accepted", std::chrono::seconds(30))) {
                state.SkipWithError("a node did not register");
                return;
            }
        }
        ControlClient control;
        control.setSecret("bench secret");
        control.setReplyTimeout(10000);
        if (!control.connect("127.0.0.1:" + std::to_string(printedPort(server.out(), "Control")),
                             5840)) {
            state.SkipWithError("no control connection");
            return;
        }
        NetworkTask match("MatchPhotos", matchParams(true));
        match.frames = {{0, {0}}};
        NetworkTask align("AlignCameras", alignParams(true));
        align.chunks = {0};
        const int batch = control.createBatch("p/p.orx", {match, align});
        const auto start = std::chrono::steady_clock::now();
        (void)control.resumeBatch(batch);
        ControlClient::BatchStatus status;
        double busy = 0;  // node-seconds with a work item, sampled
        auto last = start;
        double matchDone = 0;
        while (sinceSeconds(start) < 600) {
            if (!control.getBatchStatus(batch, status) || status.status == Completed ||
                status.status == Aborted) {
                break;
            }
            ControlClient::NodeList list;
            const auto now = std::chrono::steady_clock::now();
            const double step = std::chrono::duration<double>(now - last).count();
            last = now;
            if (control.listNodes(list)) {
                for (const auto& n : list) {
                    busy += n.batch_id >= 0 ? step : 0;
                }
            }
            if (matchDone == 0 && !status.tasks.empty() && status.tasks[0].status == Completed) {
                matchDone = sinceSeconds(start);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double seconds = sinceSeconds(start);
        if (status.status != Completed) {
            state.SkipWithError(("the batch did not complete: " + status.errorMessage).c_str());
            return;
        }
        double files = 0;
        for (auto& n : running) {
            files += groupFileSeconds(n->out());
        }
        state.SetIterationTime(seconds);
        state.counters["match_s"] = matchDone;
        state.counters["align_s"] = seconds - matchDone;
        state.counters["threads_per_node"] = threads;
        state.counters["group_files_share"] = files / (seconds * nodes);
        state.counters["idle_share"] = std::max(0.0, 1.0 - busy / (seconds * nodes));
        auto reopened = std::make_shared<Workspace>();
        if (reopened->openProject(root + "/p/p.orx")) {
            state.counters["aligned"] =
                static_cast<double>(reopened->chunkByKey(0)->alignedCameraCount());
        }
    }
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    orb::bench::Options options(&argc, argv, {"--program", "--cores"});
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string here =
        n > 0 ? std::filesystem::path(std::string(self, n)).parent_path().string()
              : std::string(".");
    orb::gProgram = options.text("--program", here + "/../src/app/orbisculp");
    orb::gCores = static_cast<int>(options.integer(
        "--cores", static_cast<long>(std::max(1u, std::thread::hardware_concurrency())), 1, 1024));
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv, "--program PATH, --cores N");
    if (!std::filesystem::exists(orb::gProgram)) {
        std::fprintf(stderr, "no program at %s (build the orbisculp target or give --program)\n",
                     orb::gProgram.c_str());
        return 2;
    }
    orb::registerDocumentComponents();
    orb::installHierarchicalAligner();
    benchmark::RegisterBenchmark("Local/all_cores", orb::BM_LocalTasks)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Distributed/nodes", orb::BM_Distributed)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
