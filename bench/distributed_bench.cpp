// Distributed processing against the local tasks, as an operator's cluster runs it. Two jobs
// (--job): "match", a 200-photo job (a camera moving along a textured wall, 400 x 300 pixels,
// generic preselection) matched and aligned; "dense", the dense cloud of the 46-view sample scene
// (alignment/sfm/testing/rendered_scene.h: sharedRingSpec, 640 x 480, from the test-data cache;
// matched and aligned once by the local tasks before the rounds, not timed) with the task's
// defaults but the depth-map downscale (--downscale, default 4 as the task's). Each is run by the
// local tasks in a process of their own, then by a batch of the built program's server and one,
// then two node processes. The local run and node 0 get the same cores (`--cpus`, pinned with
// sched_setaffinity, OMP_NUM_THREADS = their count); node 1 gets as many others, as a second
// machine would. Rounds run the three cases in turn (every other round in the reverse order) and
// print each round's figures: wall time from the batch's start to its completion, the job's two
// phases apart (matching and alignment; depth maps and the cloud), the processes' processor time
// and the cores they kept busy, and how far the products lie from the local ones (tie points,
// aligned cameras, camera centres; the dense cloud's point count), checked through
// fair_comparison.h before a round's ratios count. Per case also the share of the nodes' time spent
// on group files (their "saved in"/"loaded in" lines), the share without a work item (sampled
// through the control client), per node its work items by step with their seconds, and the steps
// in the order they ran with the node-seconds left idle inside each and the gaps between them (the
// items' spans as the 50 ms sampling sees them). After the rounds the ratios one node / local and
// one node / two nodes of every agreeing round, wall and processor time, as every program prints
// them. The program is found beside this one
// (../src/app/orbisculp) or through --program.
//
// Fails: a missing program, scene or batch that does not complete ends the case with
// SkipWithError.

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
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fair_comparison.h"

#include "app/testing/running_program.h"

#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "dense/storage/dense_cloud.h"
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
// The split dense cloud's point count may differ from the local one by this share (the kill
// tests' bound: the poses it starts from agree to 1e-6, not to the last bit).
constexpr double kDensePointTolerance = 0.01;
// Camera centres of the split alignment against the local ones, over the cameras' extent.
constexpr double kCentreTolerance = 1e-6;
std::string gProgram;
std::string gSelf;
std::string gJob = "match";  // "match" (matching and alignment) or "dense"
int gPhotos = 200;
int gDownscale = 4;  // the dense job's depth-map downscale
int gRounds = 2;
std::vector<std::string> gCpus;  // one processor list a node ("0-3"), node 0's for the local run
std::string gLogs;               // a folder that keeps every case's output, when given
int gRound = 0;                  // the round running, from 1

bool denseJob() {
    return gJob == "dense";
}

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

ParamMap matchParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"keypoint_limit", Variant(4000)},
            {"preselection", Variant(1)}};
}
ParamMap alignParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)}};
}
// The task's defaults but the downscale (--downscale; 4, the default, unless given).
ParamMap denseParams(bool distribute) {
    return {{"network_distribute", Variant(distribute ? 1 : 0)},
            {"downscale", Variant(gDownscale)}};
}

// The dense job's starting point: the sample scene matched and aligned once by the local tasks
// and saved as "p.orx" in a folder of its own, which every case copies. Empty with a message
// in `error` when the scene cannot be had.
const ScratchDirectory* alignedSampleScene(std::string& error) {
    static std::string failure;
    static ScratchDirectory* dir = []() -> ScratchDirectory* {
        const testing::RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
        if (!scene.ok()) {
            failure = "no sample scene: " + scene.error;
            return nullptr;
        }
        std::vector<std::size_t> views(scene.views.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            views[i] = i;
        }
        const testing::RenderedSceneChunk made = testing::renderedSceneChunk(scene, views, false);
        auto match = createTask("MatchPhotos");
        match->applyToFrame(made.frame, ProgressCallback());
        auto align = createTask("AlignCameras");
        align->applyToChunk(made.chunk, ProgressCallback());
        auto* d = new ScratchDirectory;
        auto document = std::make_shared<Workspace>();
        if (!document->insertChunk(made.chunk) ||
            !document->saveAll(*d / "p.orx", ProgressCallback())) {
            failure = "the aligned sample scene could not be saved";
            delete d;
            return nullptr;
        }
        std::printf("sample scene: %zu photos, %zu aligned\n", scene.views.size(),
                    made.chunk->alignedCameraCount());
        return d;
    }();
    error = failure;
    return dir;
}

// The job's project saved as `folder`/p.orx; false with a message in `error`.
bool saveProject(const std::string& folder, std::string& error) {
    std::filesystem::create_directories(folder);
    if (denseJob()) {
        const ScratchDirectory* aligned = alignedSampleScene(error);
        if (aligned == nullptr) {
            return false;
        }
        // Opened and saved again rather than copied: the project keeps its photos' paths
        // relative to its own folder.
        auto document = std::make_shared<Workspace>();
        if (!document->openProject(*aligned / "p.orx") ||
            !document->saveAll(folder + "/p.orx", ProgressCallback())) {
            error = "the aligned sample scene could not be saved in " + folder;
            return false;
        }
        return true;
    }
    auto document = std::make_shared<Workspace>();
    (void)document->insertChunk(makeChunk(photos().path()));
    if (!document->saveAll(folder + "/p.orx", ProgressCallback())) {
        error = "the project could not be saved";
        return false;
    }
    return true;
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

// Notes when the local dense cloud task leaves its depth-map phase (its progress range moves on
// from the first 60 %).
class PhaseClock : public ProgressCallback {
  public:
    explicit PhaseClock(std::chrono::steady_clock::time_point start) : start_(start) {}
    void setSubrange(double from, double) const override {
        if (from >= 60 && phase_ == 0) {
            phase_ = sinceSeconds(start_);
        }
    }
    double phase() const { return phase_; }

  private:
    std::chrono::steady_clock::time_point start_;
    mutable double phase_ = 0;
};

// The local tasks in this process (started as a child, pinned like node 0): the job's tasks on
// the project at `path`, saved, the times printed ("first" is the first phase).
int runLocalChild(const std::string& path) {
    auto document = std::make_shared<Workspace>();
    if (!document->openProject(path)) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return 1;
    }
    const std::shared_ptr<Chunk> chunk = document->chunkByKey(0);
    const auto start = std::chrono::steady_clock::now();
    double first = 0;
    if (denseJob()) {
        auto dense = createTask("BuildDenseCloud");
        dense->loadParams(denseParams(false));
        const PhaseClock clock(start);
        dense->applyToFrame(chunk->frameAt(0), clock);
        first = clock.phase();
    } else {
        auto match = createTask("MatchPhotos");
        match->loadParams(matchParams(false));
        match->applyToFrame(chunk->frameAt(0), ProgressCallback());
        first = sinceSeconds(start);
        auto align = createTask("AlignCameras");
        align->loadParams(alignParams(false));
        align->applyToChunk(chunk, ProgressCallback());
    }
    // Saved as the nodes save their products into the project: part of the work.
    if (!document->saveAll(path, ProgressCallback())) {
        std::fprintf(stderr, "can't save %s\n", path.c_str());
        return 1;
    }
    const double seconds = sinceSeconds(start);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("local: wall %.3f first %.3f cpu %.3f\n", seconds, first, processorSeconds(usage));
    return 0;
}

// What the products of a run are, for the check that every case agrees with the local run.
struct Products {
    std::size_t tiePoints = 0;
    std::size_t aligned = 0;
    std::vector<std::array<double, 3>> centres;  // by camera key; NaN when not aligned
    double densePoints = -1;                     // -1 without a dense cloud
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
    if (const auto dense = chunk->frameAt(0)->denseCloud()) {
        out.densePoints = static_cast<double>(dense->pointCount());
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
double centreDisagreement(const Products& a, const Products& b) {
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

// Records through fair_comparison.h how far `got` lies from the local products; true when
// within the job's tolerance.
bool checkProducts(const std::string& caseName, const Products& local, const Products& got) {
    if (denseJob()) {
        const double d = local.densePoints > 0 && got.densePoints >= 0
                             ? std::fabs(got.densePoints - local.densePoints) / local.densePoints
                             : std::nan("");
        bench::recordAgreement(caseName, d, kDensePointTolerance,
                               "of the local dense points (" +
                                   std::to_string(std::llround(got.densePoints)) + " against " +
                                   std::to_string(std::llround(local.densePoints)) + ")");
    } else {
        bench::recordAgreement(caseName, centreDisagreement(local, got), kCentreTolerance,
                               "of the cameras' extent (camera centres; tie points " +
                                   std::to_string(got.tiePoints) + " against " +
                                   std::to_string(local.tiePoints) + ")");
    }
    return bench::agreed(caseName);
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

// The step a node's work item ran, told by the task name it printed and the lines that follow
// (a matching item that matched pairs before the job's selection is told apart afterwards, in
// printTimeline).
std::string stepOf(const std::string& item) {
    const std::string start = "processing job: ";
    const std::size_t end = item.find('\n');
    const std::string task = item.compare(0, start.size(), start) == 0
                                 ? item.substr(start.size(), end - start.size())
                                 : std::string();
    static const std::pair<const char*, const char*> kDenseMarks[] = {
        {"depth map groups", "initializeDepthMaps"}, {"depth maps generated", "buildDepthMaps"},
        {"initializing...", "initializeDenseCloud"}, {"filtering depth maps", "filterDepthMaps"},
        {"points extracted", "buildDenseCloud"},     {"joining", "finalizeDenseCloud"},
    };
    // First match wins: the selection also schedules matching groups.
    static const std::pair<const char*, const char*> kMatchMarks[] = {
        {"keypoint detection groups", "initialize"},
        {"pairs selected", "select"},
        {"keypoints saved", "detect"},
        {"pairs matched", "match"},
        {"tie points", "finalize"},
    };
    static const std::pair<const char*, const char*> kAlignMarks[] = {
        {"alignment groups", "initialize"},
        {"merging groups", "update"},
        {"final block size", "finalize"},
    };
    const auto mark = [&item](const auto& marks) -> std::string {
        for (const auto& [text, step] : marks) {
            if (item.find(text) != std::string::npos) {
                return step;
            }
        }
        return "other";
    };
    if (denseJob()) {
        return mark(kDenseMarks);  // other: the first item, finalizeDepthMaps, the cleanups
    }
    if (task == "MatchPhotos") {
        return "match." + mark(kMatchMarks);  // other: the cleanup
    }
    if (task == "AlignCameras") {
        return "align." + mark(kAlignMarks);  // other: a group's or a merge's alignment, cleanup
    }
    return "item";
}

// What one node did in a case: its work items by step, with the seconds it held them.
struct StepFigures {
    int items = 0;
    double seconds = 0;
};
using NodeSteps = std::map<std::string, StepFigures>;

// One work item on one node: its step, when it began and when the node was last seen holding it
// (seconds since the batch began, at the sampling's 50 ms).
struct ItemSpan {
    std::string step;
    double from = 0, to = 0;
    int node = 0;
};

// Follows one node's work items from its output and the control client's node list.
class ItemWatch {
  public:
    // `text`: the node's whole output so far; `busy`: whether it holds an item now; `step`:
    // seconds since the last call; `now`: seconds since the batch began.
    void update(const std::string& text, bool busy, double step, double now) {
        const std::string start = "processing job:";
        for (std::size_t at = text.find(start, scanned_); at != std::string::npos;
             at = text.find(start, at + start.size())) {
            if (open_) {
                close(text.substr(itemStart_, at - itemStart_));
            }
            open_ = true;
            itemStart_ = at;
            itemTime_ = now;
            held_ = 0;
        }
        scanned_ = text.size() >= start.size() ? text.size() - start.size() + 1 : 0;
        scanned_ = std::max(scanned_, itemStart_ + 1);
        if (busy) {
            held_ += step;
            lastBusy_ = now;
        }
    }
    NodeSteps finish(const std::string& text, double now) {
        update(text, false, 0, now);
        if (open_) {
            close(text.substr(itemStart_));
        }
        open_ = false;
        return steps_;
    }
    // When the first item of `step` was seen to start (seconds since the batch began; -1: none).
    double firstStart(const std::string& step) const {
        const auto found = firstStarts_.find(step);
        return found == firstStarts_.end() ? -1 : found->second;
    }
    // The items closed so far, in the order they began (their node left to the caller).
    const std::vector<ItemSpan>& spans() const { return spans_; }

  private:
    void close(const std::string& item) {
        const std::string step = stepOf(item);
        StepFigures& f = steps_[step];
        ++f.items;
        f.seconds += held_;
        firstStarts_.emplace(step, itemTime_);
        spans_.push_back({step, itemTime_, std::max(itemTime_, lastBusy_), 0});
    }

    std::size_t scanned_ = 0;
    std::size_t itemStart_ = 0;
    bool open_ = false;
    double held_ = 0;
    double itemTime_ = 0;
    NodeSteps steps_;
    std::map<std::string, double> firstStarts_;
    double lastBusy_ = 0;
    std::vector<ItemSpan> spans_;
};

// One case's figures.
struct CaseFigures {
    bool ok = false;
    std::string error;
    double wall = 0, first = 0, processor = 0;
    double groupFiles = 0, idle = 0;
    std::vector<NodeSteps> nodeSteps;
    std::vector<ItemSpan> timeline;  // every node's items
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
    std::filesystem::remove_all(folder);
    if (!saveProject(folder, out.error)) {
        return out;
    }
    std::vector<std::string> env = commonEnvironment(dir, dir / "secret");
    const std::vector<std::string> args =
        pinned(gCpus.front(), gSelf,
               {"--job", gJob, "--downscale", std::to_string(gDownscale), "--local-child",
                folder + "/p.orx"},
               &env);
    testing::RunningProgram child("/usr/bin/taskset", args, folder, env, "local");
    const testing::ProgramResult result = child.wait(std::chrono::hours(2));
    std::smatch m;
    const std::regex line("local: wall ([0-9.]+) first ([0-9.]+) cpu ([0-9.]+)");
    if (result.exitCode != 0 || !std::regex_search(result.out, m, line)) {
        out.error = "the local run failed: " + result.err;
        return out;
    }
    if (!gLogs.empty()) {
        std::ofstream(gLogs + "/round" + std::to_string(gRound) + "-local.out") << result.out;
    }
    out.ok = true;
    out.wall = std::stod(m[1]);
    out.first = std::stod(m[2]);
    out.processor = std::stod(m[3]);
    out.products = productsOf(folder + "/p.orx");
    return out;
}

std::vector<NetworkTask> batchTasks() {
    if (denseJob()) {
        NetworkTask dense("BuildDenseCloud", denseParams(true));
        dense.frames = {{0, {0}}};
        return {dense};
    }
    NetworkTask match("MatchPhotos", matchParams(true));
    match.frames = {{0, {0}}};
    NetworkTask align("AlignCameras", alignParams(true));
    align.chunks = {0};
    return {match, align};
}

CaseFigures runNodes(const ScratchDirectory& dir, int nodes) {
    CaseFigures out;
    const std::string root = dir / ("root" + std::to_string(nodes));
    std::filesystem::remove_all(root);
    if (!saveProject(root + "/p", out.error)) {
        return out;
    }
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
    // Started one after the other, each registered before the next, so that the server's node
    // ids follow this list.
    std::vector<std::unique_ptr<testing::RunningProgram>> running;
    for (int i = 0; i < nodes; ++i) {
        std::vector<std::string> nodeEnv = env;
        const std::vector<std::string> args =
            pinned(gCpus.at(static_cast<std::size_t>(i)), gProgram,
                   {"--node", "--dispatch", dispatch, "--root", root}, &nodeEnv);
        running.push_back(std::make_unique<testing::RunningProgram>(
            "/usr/bin/taskset", args, root, nodeEnv, "node" + std::to_string(i)));
        if (!running.back()->waitForOutput("registration accepted", std::chrono::seconds(30))) {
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
    std::vector<double> before;
    for (auto& n : running) {
        before.push_back(processorSecondsOf(n->pid()));
    }
    std::vector<ItemWatch> watches(running.size());
    const int batch = control.createBatch("p/p.orx", batchTasks());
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
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a.node_id < b.node_id; });
            for (std::size_t i = 0; i < list.size(); ++i) {
                const bool holds = list[i].batch_id >= 0;
                busy += holds ? step : 0;
                if (i < running.size()) {
                    watches[i].update(running[i]->out(), holds, step, sinceSeconds(start));
                }
            }
        }
        if (!denseJob() && out.first == 0 && !status.tasks.empty() &&
            status.tasks[0].status == Completed) {
            out.first = sinceSeconds(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out.wall = sinceSeconds(start);
    if (status.status != Completed) {
        out.error = "the batch did not complete: " + status.errorMessage;
        return out;
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        const std::string text = running[i]->out();
        out.processor += processorSecondsOf(running[i]->pid()) - before[i];
        out.groupFiles += groupFileSeconds(text);
        out.nodeSteps.push_back(watches[i].finish(text, out.wall));
        for (ItemSpan span : watches[i].spans()) {
            span.node = static_cast<int>(i);
            out.timeline.push_back(span);
        }
        // The dense job's cloud phase begins with its first cloud step.
        const double cloud = watches[i].firstStart("initializeDenseCloud");
        if (denseJob() && cloud >= 0) {
            out.first = cloud;
        }
        if (!gLogs.empty()) {
            std::ofstream(gLogs + "/round" + std::to_string(gRound) + "-" + std::to_string(nodes) +
                          "nodes-node" + std::to_string(i) + ".out")
                << text;
        }
    }
    out.groupFiles /= out.wall * nodes;
    out.idle = std::max(0.0, 1.0 - busy / (out.wall * nodes));
    out.ok = true;
    out.products = productsOf(root + "/p/p.orx");
    return out;
}

const char* phaseNames() {
    return denseJob() ? "depth maps %7.2f, cloud %6.2f" : "match %7.2f, align %6.2f";
}

void printCase(int round, const char* name, const CaseFigures& c) {
    if (!c.ok) {
        std::printf("round %d %-8s %s\n", round, name, c.error.c_str());
        return;
    }
    std::printf("round %d %-8s wall %7.2f s (", round, name, c.wall);
    std::printf(phaseNames(), c.first, c.wall - c.first);
    std::printf("), cpu %8.1f s (%.2f cores busy), group files %4.1f %%, idle %4.1f %%\n",
                c.processor, c.processor / c.wall, 100 * c.groupFiles, 100 * c.idle);
    for (std::size_t i = 0; i < c.nodeSteps.size(); ++i) {
        std::printf("round %d %-8s   node %zu:", round, name, i);
        for (const auto& [step, f] : c.nodeSteps[i]) {
            std::printf(" %s %d items %.1f s;", step.c_str(), f.items, f.seconds);
        }
        std::printf("\n");
    }
}

// The case's steps in the order they ran, a row per run of items of one step: its span from the
// first item's start to the last one's end, each node's items and the seconds it held them, the
// node-seconds no node held an item of it inside the span (a node with nothing of the step while
// another finishes its share), and the gap from the row before (the server's hand-over between
// steps and the nodes' start of an item).
void printTimeline(int round, const char* name, const CaseFigures& c) {
    std::vector<ItemSpan> items = c.timeline;
    double select = -1;
    for (const ItemSpan& s : items) {
        if (s.step == "match.select") {
            select = s.from;
        }
    }
    for (ItemSpan& s : items) {
        if (s.step == "match.match" && select >= 0 && s.from < select) {
            s.step = "match.prematch";
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const ItemSpan& a, const ItemSpan& b) { return a.from < b.from; });
    struct Row {
        std::string step;
        double from = 0, to = 0;
        std::map<int, std::pair<int, double>> nodes;  // items, seconds
    };
    std::vector<Row> rows;
    for (const ItemSpan& s : items) {
        if (rows.empty() || rows.back().step != s.step) {
            rows.push_back({s.step, s.from, s.to, {}});
        }
        Row& row = rows.back();
        row.to = std::max(row.to, s.to);
        auto& [count, seconds] = row.nodes[s.node];
        ++count;
        seconds += s.to - s.from;
    }
    const int nodes = static_cast<int>(c.nodeSteps.size());
    double idleTotal = 0, gapTotal = 0, last = 0;
    for (const Row& row : rows) {
        double held = 0;
        std::printf("round %d %-8s   %-24s %7.2f to %7.2f s:", round, name, row.step.c_str(),
                    row.from, row.to);
        for (const auto& [node, f] : row.nodes) {
            std::printf(" node %d %d items %.2f s;", node, f.first, f.second);
            held += f.second;
        }
        const double idle = std::max(0.0, nodes * (row.to - row.from) - held);
        const double gap = std::max(0.0, row.from - last);
        std::printf(" idle %.2f node-s, gap before %.2f s\n", idle, gap);
        idleTotal += idle;
        gapTotal += gap;
        last = row.to;
    }
    if (!rows.empty()) {
        std::printf("round %d %-8s   steps' idle %.2f node-s, gaps %.2f s, after the last %.2f s\n",
                    round, name, idleTotal, gapTotal, std::max(0.0, c.wall - last));
    }
}

bench::CallTime callTime(const CaseFigures& c) {
    return {c.wall, c.processor};
}

void BM_Rounds(benchmark::State& state) {
    for (auto _ : state) {
        ScratchDirectory dir;
        std::filesystem::create_directories(dir / "home");
        const std::string secret = dir.write("secret", "bench secret\n");
        ::chmod(secret.c_str(), 0600);
        std::string error;
        if (!denseJob()) {
            (void)photos();
        } else if (alignedSampleScene(error) == nullptr) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Per agreeing round: one node beside local, and two nodes beside one.
        std::vector<bench::CallTime> oneBesideLocal, local1, oneBesideTwo, two1;
        for (int round = 0; round < gRounds; ++round) {
            // Every other round in the reverse order: on a machine whose load drifts, a case
            // that always ran last would always meet the later load.
            const bool reversed = round % 2 == 1;
            gRound = round + 1;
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
            const int r = round + 1;
            printCase(r, "local", local);
            printCase(r, "1 node", one);
            printCase(r, "2 nodes", two);
            if (one.ok) {
                printTimeline(r, "1 node", one);
            }
            if (two.ok) {
                printTimeline(r, "2 nodes", two);
            }
            const std::string tag = "round " + std::to_string(r) + ", ";
            const bool oneAgrees = checkProducts(tag + "1 node", local.products, one.products);
            const bool twoAgrees =
                two.ok && checkProducts(tag + "2 nodes", local.products, two.products);
            if (oneAgrees) {
                oneBesideLocal.push_back(callTime(one));
                local1.push_back(callTime(local));
                std::printf("round %d ratios: 1 node / local %.3f (processor time %.3f)", r,
                            one.wall / local.wall, one.processor / local.processor);
            } else {
                std::printf("round %d: no ratio beside local, the products differ", r);
            }
            if (oneAgrees && twoAgrees) {
                oneBesideTwo.push_back(callTime(one));
                two1.push_back(callTime(two));
                std::printf(", 1 node / 2 nodes %.3f (processor time %.3f)", one.wall / two.wall,
                            one.processor / two.processor);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        if (!oneBesideLocal.empty()) {
            const bench::Alternation a =
                bench::summarizeRounds("1 node", "local", oneBesideLocal, local1, "round");
            state.counters["one_node_over_local_median"] = a.ratioMedian;
        }
        if (!oneBesideTwo.empty()) {
            const bench::Alternation a =
                bench::summarizeRounds("1 node", "2 nodes", oneBesideTwo, two1, "round");
            state.counters["one_node_over_two_median"] = a.ratioMedian;
        }
    }
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    orb::bench::Options options(&argc, argv,
                                {"--program", "--cpus", "--photos", "--rounds", "--job",
                                 "--downscale", "--logs", "--local-child"});
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    orb::gSelf = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
    const std::string here = std::filesystem::path(orb::gSelf).parent_path().string();
    orb::gProgram = options.text("--program", here + "/../src/app/orbisculp");
    orb::gPhotos = static_cast<int>(options.integer("--photos", 200, 4, 5000));
    orb::gRounds = static_cast<int>(options.integer("--rounds", 2, 1, 100));
    orb::gDownscale = static_cast<int>(options.integer("--downscale", 4, 1, 64));
    orb::gJob = options.text("--job", "match");
    orb::gLogs = options.text("--logs", "");
    if (orb::gJob != "match" && orb::gJob != "dense") {
        orb::bench::refuseArguments("--job takes match or dense");
    }
    std::stringstream cpus(options.text("--cpus", "0-3:4-7"));
    for (std::string list; std::getline(cpus, list, ':');) {
        if (orb::processorsOf(list).empty()) {
            orb::bench::refuseArguments("--cpus takes processor lists split by ':' (0-3:4-7)");
        }
        orb::gCpus.push_back(list);
    }
    orb::registerDocumentComponents();
    orb::registerDenseCloudComponent();
    orb::installProjectXmlStorage();
    orb::installHierarchicalAligner();
    if (options.given("--local-child")) {
        return orb::runLocalChild(options.text("--local-child", ""));
    }
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv,
                                    "--program PATH, --cpus LIST:LIST, --photos N, --rounds N, "
                                    "--job match|dense, --downscale N, "
                                    "--logs DIR");
    // The local child, the server and the nodes inherit the same allocator settings. No memory
    // pass: it would run every round again.
    orb::bench::useSameAllocator();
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
