// Distributed matching and alignment against the local tasks, as an operator's cluster runs them:
// a 200-photo job (a camera moving along a textured wall, 400 x 300 pixels, generic
// preselection) matched and aligned by the local tasks in a process of its own, then by a batch
// of the built program's server and one, then two node processes. The local run and node 0 get
// the same cores (`--cpus`, pinned with sched_setaffinity, OMP_NUM_THREADS = their count); node 1
// gets as many others, as a second machine would. Rounds run the three cases in turn (every
// other round in the reverse order) and print each round's figures: wall time from the batch's
// start to its completion, matching and alignment apart, the processes' processor time, the ratios
// one node / local and one node / two nodes, and whether the products agree with the local ones
// (tie points, aligned cameras, camera centres). Per case also the share of the nodes' time spent
// on group files (their "saved in"/"loaded in" lines) and the share without a work item (sampled
// through the control client). The program is found beside this one (../src/app/orbisculp) or
// through --program.
//
// Fails: a missing program or a batch that does not complete ends the case with SkipWithError.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"

#define ORB_PROGRAM_PATH ""
#include "app/testing/program_runner.h"

#include "alignment/sfm/hierarchical_alignment.h"
#include "document/components/component_registry.h"
#include "document/components/image_codecs.h"
#include "document/components/point_cloud.h"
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
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/task_registry.h"

namespace orb {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kShift = 40;
std::string gProgram;
std::string gSelf;
int gPhotos = 200;
int gRounds = 2;
std::vector<std::string> gCpus;  // one processor list a node ("0-3"), node 0's for the local run

// Processors of a list such as "0-3,8".
std::vector<int> processorsOf(const std::string& list) {
    std::vector<int> out;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c) {
            out.push_back(c);
        }
    }
    return out;
}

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
    const double wall = kWidth + kShift * gPhotos;
    // Three blobs per column of the wall, however long it is.
    for (int i = 0; i < static_cast<int>(3 * wall); ++i) {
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
        for (int i = 0; i < gPhotos; ++i) {
            std::ofstream(*d / ("v" + std::to_string(i) + ".png"), std::ios::binary)
                << wallPhoto(kShift * i);
        }
        return d;
    }();
    return *dir;
}

std::shared_ptr<Chunk> makeChunk(const std::string& folder) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(kWidth, kHeight, 0);
    for (int i = 0; i < gPhotos; ++i) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel("v" + std::to_string(i));
        auto photo = Photo::create();
        photo->setPath(folder + "/v" + std::to_string(i) + ".png");
        frame->cameraByKey(base->key)->setPhoto(photo, 0);
    }
    return chunk;
}

void saveProject(const std::string& path) {
    auto document = std::make_shared<Workspace>();
    (void)document->insertChunk(makeChunk(photos().path()));
    (void)document->saveAll(path, ProgressCallback());
}

ParamMap matchParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"keypoint_limit", Variant(4000)},
            {"preselection", Variant(1)}};
}
ParamMap alignParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)}};
}

double sinceSeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double processorSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Processor seconds a running process has used so far (user and system).
double processorSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The local tasks in this process (started as a child, pinned like node 0): matches and aligns
// the project at `path`, saves it and prints the times.
int runLocalChild(const std::string& path) {
    auto document = std::make_shared<Workspace>();
    if (!document->openProject(path)) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return 1;
    }
    const std::shared_ptr<Chunk> chunk = document->chunkByKey(0);
    const auto start = std::chrono::steady_clock::now();
    auto match = createTask("MatchPhotos");
    match->loadParams(matchParams(false));
    match->applyToFrame(chunk->frameAt(0), ProgressCallback());
    const double matching = sinceSeconds(start);
    auto align = createTask("AlignCameras");
    align->loadParams(alignParams(false));
    align->applyToChunk(chunk, ProgressCallback());
    // Saved as the nodes save their products into the project: part of the work.
    if (!document->saveAll(path, ProgressCallback())) {
        std::fprintf(stderr, "can't save %s\n", path.c_str());
        return 1;
    }
    const double seconds = sinceSeconds(start);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("local: wall %.3f match %.3f cpu %.3f\n", seconds, matching,
                processorSeconds(usage));
    return 0;
}

// What the products of a run are, for the check that every case agrees with the local run.
struct Products {
    std::size_t tiePoints = 0;
    std::size_t aligned = 0;
    std::vector<std::array<double, 3>> centres;  // by camera key; NaN when not aligned
};

Products productsOf(const std::string& path) {
    Products out;
    auto document = std::make_shared<Workspace>();
    if (!document->openProject(path)) {
        return out;
    }
    const auto chunk = document->chunkByKey(0);
    if (const auto cloud = chunk->frameAt(0)->pointCloud(); cloud && cloud->tracks()) {
        out.tiePoints = cloud->tracks()->elements.size();
    }
    for (const auto& camera : chunk->cameras()) {
        std::array<double, 3> c = {NAN, NAN, NAN};
        if (camera->hasTransform(0)) {
            const vector3<double> v = camera->center(0);
            c = {v.x, v.y, v.z};
            ++out.aligned;
        }
        out.centres.push_back(c);
    }
    return out;
}

// Largest camera centre difference over the extent of the local centres; infinite when the
// products differ in what they hold.
double disagreement(const Products& a, const Products& b) {
    if (a.tiePoints != b.tiePoints || a.aligned != b.aligned ||
        a.centres.size() != b.centres.size()) {
        return INFINITY;
    }
    double extent = 0, worst = 0;
    for (std::size_t i = 0; i < a.centres.size(); ++i) {
        for (std::size_t j = 0; j < a.centres.size(); ++j) {
            double d = 0;
            for (int k = 0; k < 3; ++k) {
                d += std::pow(a.centres[i][k] - a.centres[j][k], 2);
            }
            extent = std::isfinite(d) ? std::max(extent, std::sqrt(d)) : extent;
        }
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            d += std::pow(a.centres[i][k] - b.centres[i][k], 2);
        }
        const bool bothAbsent = std::isnan(a.centres[i][0]) && std::isnan(b.centres[i][0]);
        worst = bothAbsent ? worst : std::max(worst, std::isfinite(d) ? std::sqrt(d) : INFINITY);
    }
    return extent > 0 ? worst / extent : INFINITY;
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

// One case's figures.
struct CaseFigures {
    bool ok = false;
    std::string error;
    double wall = 0, matching = 0, processor = 0;
    double groupFiles = 0, idle = 0;
    Products products;
};

std::vector<std::string> commonEnvironment(const ScratchDirectory& dir, const std::string& secret) {
    return {"HOME=" + dir / "home",
            "XDG_CONFIG_HOME=" + dir / "home/.config",
            "XDG_DATA_HOME=" + dir / "home/.local/share",
            "ORB_NETWORK_SECRET=",
            "ORB_NETWORK_SECRET_FILE=" + secret,
            "OMP_WAIT_POLICY=passive",
            "QT_QPA_PLATFORM="};
}

std::vector<std::string> pinned(const std::string& cpus, const std::string& program,
                                std::vector<std::string> args, std::vector<std::string>* env) {
    env->push_back("OMP_NUM_THREADS=" + std::to_string(processorsOf(cpus).size()));
    args.insert(args.begin(), {"-c", cpus, program});
    return args;
}

CaseFigures runLocal(const ScratchDirectory& dir) {
    CaseFigures out;
    const std::string folder = dir / "local";
    std::filesystem::create_directories(folder);
    saveProject(folder + "/p.orx");
    std::vector<std::string> env = commonEnvironment(dir, dir / "secret");
    const std::vector<std::string> args =
        pinned(gCpus.front(), gSelf, {"--local-child", folder + "/p.orx"}, &env);
    testing::RunningProgram child("/usr/bin/taskset", args, folder, env, "local");
    const testing::ProgramResult result = child.wait(std::chrono::hours(2));
    std::smatch m;
    const std::regex line("local: wall ([0-9.]+) match ([0-9.]+) cpu ([0-9.]+)");
    if (result.exitCode != 0 || !std::regex_search(result.out, m, line)) {
        out.error = "the local run failed: " + result.err;
        return out;
    }
    out.ok = true;
    out.wall = std::stod(m[1]);
    out.matching = std::stod(m[2]);
    out.processor = std::stod(m[3]);
    out.products = productsOf(folder + "/p.orx");
    return out;
}

CaseFigures runNodes(const ScratchDirectory& dir, int nodes) {
    CaseFigures out;
    const std::string root = dir / ("root" + std::to_string(nodes));
    std::filesystem::create_directories(root + "/p");
    saveProject(root + "/p/p.orx");
    const std::string secret = dir / "secret";
    std::vector<std::string> env = commonEnvironment(dir, secret);
    testing::RunningProgram server(
        gProgram, {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"}, root, env,
        "server");
    if (!server.waitForOutput("Control server listening", std::chrono::seconds(30)) ||
        !server.waitForOutput("Dispatch server listening", std::chrono::seconds(30))) {
        out.error = "the server did not start: " + server.err();
        return out;
    }
    const std::string dispatch =
        "127.0.0.1:" + std::to_string(printedPort(server.out(), "Dispatch"));
    std::vector<std::unique_ptr<testing::RunningProgram>> running;
    for (int i = 0; i < nodes; ++i) {
        std::vector<std::string> nodeEnv = env;
        const std::vector<std::string> args =
            pinned(gCpus.at(static_cast<std::size_t>(i)), gProgram,
                   {"--node", "--dispatch", dispatch, "--root", root}, &nodeEnv);
        running.push_back(std::make_unique<testing::RunningProgram>(
            "/usr/bin/taskset", args, root, nodeEnv, "node" + std::to_string(i)));
    }
    for (auto& n : running) {
        if (!n->waitForOutput("registration accepted", std::chrono::seconds(30))) {
            out.error = "a node did not register";
            return out;
        }
    }
    ControlClient control;
    control.setSecret("bench secret");
    control.setReplyTimeout(10000);
    if (!control.connect("127.0.0.1:" + std::to_string(printedPort(server.out(), "Control")),
                         5840)) {
        out.error = "no control connection";
        return out;
    }
    NetworkTask match("MatchPhotos", matchParams(true));
    match.frames = {{0, {0}}};
    NetworkTask align("AlignCameras", alignParams(true));
    align.chunks = {0};
    std::vector<double> before;
    for (auto& n : running) {
        before.push_back(processorSecondsOf(n->pid()));
    }
    const int batch = control.createBatch("p/p.orx", {match, align});
    const auto start = std::chrono::steady_clock::now();
    (void)control.resumeBatch(batch);
    ControlClient::BatchStatus status;
    double busy = 0;  // node-seconds with a work item, sampled
    auto last = start;
    while (sinceSeconds(start) < 7200) {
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
        if (out.matching == 0 && !status.tasks.empty() && status.tasks[0].status == Completed) {
            out.matching = sinceSeconds(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out.wall = sinceSeconds(start);
    if (status.status != Completed) {
        out.error = "the batch did not complete: " + status.errorMessage;
        return out;
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        out.processor += processorSecondsOf(running[i]->pid()) - before[i];
        out.groupFiles += groupFileSeconds(running[i]->out());
    }
    out.groupFiles /= out.wall * nodes;
    out.idle = std::max(0.0, 1.0 - busy / (out.wall * nodes));
    out.ok = true;
    out.products = productsOf(root + "/p/p.orx");
    return out;
}

void BM_Rounds(benchmark::State& state) {
    for (auto _ : state) {
        ScratchDirectory dir;
        std::filesystem::create_directories(dir / "home");
        const std::string secret = dir.write("secret", "bench secret\n");
        ::chmod(secret.c_str(), 0600);
        (void)photos();
        std::vector<double> oneOverLocal, oneOverTwo;
        for (int round = 0; round < gRounds; ++round) {
            // Every other round in the reverse order: on a machine whose load drifts, a case
            // that always ran last would always meet the later load.
            const bool reversed = round % 2 == 1;
            CaseFigures local, one, two;
            if (reversed && gCpus.size() >= 2) {
                two = runNodes(dir, 2);
            }
            if (!reversed) {
                local = runLocal(dir);
            }
            one = runNodes(dir, 1);
            if (reversed) {
                local = runLocal(dir);
            } else if (gCpus.size() >= 2) {
                two = runNodes(dir, 2);
            }
            for (const CaseFigures* c : {&local, &one}) {
                if (!c->ok) {
                    state.SkipWithError(c->error.c_str());
                    return;
                }
            }
            const auto row = [&](const char* name, const CaseFigures& c) {
                if (!c.ok) {
                    std::printf("round %d %-8s %s\n", round + 1, name, c.error.c_str());
                    return;
                }
                std::printf(
                    "round %d %-8s wall %7.2f s (match %7.2f, align %6.2f), cpu %8.1f s, "
                    "group files %4.1f %%, idle %4.1f %%, products differ from local by %.2g\n",
                    round + 1, name, c.wall, c.matching, c.wall - c.matching, c.processor,
                    100 * c.groupFiles, 100 * c.idle, disagreement(local.products, c.products));
            };
            row("local", local);
            row("1 node", one);
            row("2 nodes", two);
            oneOverLocal.push_back(one.wall / local.wall);
            std::printf("round %d ratios: 1 node / local %.3f", round + 1, oneOverLocal.back());
            if (two.ok) {
                oneOverTwo.push_back(one.wall / two.wall);
                std::printf(", 1 node / 2 nodes %.3f", oneOverTwo.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        std::sort(oneOverLocal.begin(), oneOverLocal.end());
        std::sort(oneOverTwo.begin(), oneOverTwo.end());
        state.counters["one_node_over_local_median"] = oneOverLocal[oneOverLocal.size() / 2];
        if (!oneOverTwo.empty()) {
            state.counters["one_node_over_two_median"] = oneOverTwo[oneOverTwo.size() / 2];
        }
    }
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    orb::bench::Options options(&argc, argv,
                                {"--program", "--cpus", "--photos", "--rounds", "--local-child"});
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    orb::gSelf = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
    const std::string here = std::filesystem::path(orb::gSelf).parent_path().string();
    orb::gProgram = options.text("--program", here + "/../src/app/orbisculp");
    orb::gPhotos = static_cast<int>(options.integer("--photos", 200, 4, 5000));
    orb::gRounds = static_cast<int>(options.integer("--rounds", 2, 1, 100));
    std::stringstream cpus(options.text("--cpus", "0-3:4-7"));
    for (std::string list; std::getline(cpus, list, ':');) {
        if (orb::processorsOf(list).empty()) {
            orb::bench::refuseArguments("--cpus takes processor lists split by ':' (0-3:4-7)");
        }
        orb::gCpus.push_back(list);
    }
    orb::registerDocumentComponents();
    orb::installProjectXmlStorage();
    orb::installHierarchicalAligner();
    if (options.given("--local-child")) {
        return orb::runLocalChild(options.text("--local-child", ""));
    }
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv,
                                    "--program PATH, --cpus LIST:LIST, --photos N, --rounds N");
    if (!std::filesystem::exists(orb::gProgram)) {
        std::fprintf(stderr, "no program at %s (build the orbisculp target or give --program)\n",
                     orb::gProgram.c_str());
        return 2;
    }
    benchmark::RegisterBenchmark("Distributed/rounds", orb::BM_Rounds)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
