// The whole path a user runs, from photos to aligned cameras, beside COLMAP 3.8 on the same
// photos: a rendered sequence with known poses (src/alignment/sfm/testing/rendered_scene.h: a
// ring of views around textured objects, 640 x 480 pixels, rendered by POV-Ray into a cache
// outside the repository; rendering is not timed).
//
// Ours: the photos go into a chunk, `matchPhotos` detects keypoints and matches every pair (the
// match-photos task's defaults), `alignCameras` aligns (the alignment task's defaults, thresholds
// in units of the mean image size). COLMAP: `feature_extractor`, `exhaustive_matcher` and
// `mapper` on the CPU, started as child processes (posix_spawn, no shell) in a temporary folder;
// its result is read through `model_converter --output_type TXT` (not timed). Both sides get the
// known intrinsics, held fixed (ours: the sensor's user calibration, fixed; COLMAP: a single
// PINHOLE camera with the true parameters and its focal length and principal point not
// refined), or with ORB_AB_SELF_CALIBRATING=1 none (ours: the sensor's size only, calibration
// fitted; COLMAP: one SIMPLE_RADIAL camera from its own guess, refined as its mapper does by
// default), and the same thread count (ORB_AB_THREADS, default 4).
// Equal descriptor budgets by default: COLMAP's --SiftExtraction.max_num_features is set to the
// keypoints ours detected per photo (ours runs first) and --SiftExtraction.max_num_orientations
// to 1, so both describe and match about as many keypoints. COLMAP 3.8's CPU matcher is brute
// force (every descriptor of one photo against every one of the other), so its matching grows
// with the square of that count. ORB_AB_COLMAP_MAX_FEATURES=N sets COLMAP's limit to N with its
// own orientations instead (-1: its defaults, 8,192 keypoints with up to two orientations each).
// The table gives the keypoints each side detected per photo.
//
// For both sides the program prints the wall time of the whole path and of each stage
// (detection, matching, alignment), the photos aligned, the mean reprojection error over all
// observations of the valid tie points (pixels, Euclidean), and the error against the true poses
// after a similarity fit (rotation in degrees, position in percent of the scene size), then the
// ratio of the whole-path wall times. The ratio is printed only when both sides aligned at least
// 90% of the photos with every rotation within 1 degree of the truth. One measured run per side,
// no warm-up run: the path is long, and both read photos that rendering left in the page cache.
// COLMAP runs in its own processes, so the allocator settings of fair_comparison.h apply to ours
// only.
//
// Environment: ORB_AB_PHOTOS (default 40), ORB_AB_THREADS (default 4), ORB_AB_METHOD (1
// sequential, 2 hierarchical; default 2), ORB_AB_COLMAP_MAX_FEATURES (see above; COLMAP's defaults
// yield about 12,500 descriptors per photo here), ORB_AB_SELF_CALIBRATING, ORB_AB_KEEP=1 keeps the
// temporary folder of COLMAP.
// Skips with a message when povray or colmap is missing.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"
#include "sfm_bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/child_process.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

const int kPhotos = envInt("ORB_AB_PHOTOS", 40);
const int kThreads = envInt("ORB_AB_THREADS", 4);
const int kMethod = envInt("ORB_AB_METHOD", 2);
// COLMAP's keypoint limit per photo: 0 (the default) ours' count with one orientation per
// keypoint, -1 COLMAP's own defaults, N > 0 that limit with COLMAP's orientations.
const int kColmapMaxFeatures = envInt("ORB_AB_COLMAP_MAX_FEATURES", 0);
// Whether both sides start without the intrinsics and fit them.
const bool kSelfCalibrating = envInt("ORB_AB_SELF_CALIBRATING", 0) != 0;
// Keypoints ours detected per photo (its mean), set after its run for COLMAP's equal budget.
double gOursKeypoints = 0;
// Agreement: both sides align at least this share of the photos, each within this rotation error.
constexpr double kMinAlignedShare = 0.9;
constexpr double kMaxRotationDegrees = 1.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program's path on PATH; "" when there is none.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream list(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// What one side produced.
struct SideResult {
    bool ran = false;
    std::string error;                                             // why the side produced nothing
    double total = 0, detection = 0, matching = 0, alignment = 0;  // seconds
    std::size_t aligned = 0;
    double keypointsPerPhoto = 0;  // detected
    std::size_t tiePoints = 0;     // valid points of the result
    double meanReprojection = 0;   // pixels
    bench::PoseErrors errors;
};

// The scene, rendered once.
const testing::RenderedScene& scene() {
    static const testing::RenderedScene s = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = kPhotos;
        spec.threads = 2 * kThreads;
        return testing::renderScene(spec);
    }();
    return s;
}

double meanImageSize(const testing::RenderedScene& s) {
    return 0.5 * (s.width + s.height);
}

// Truth of the views that a side aligned, by view index, beside its estimates.
bench::PoseErrors errorsOf(const std::map<std::size_t, bench::Pose>& estimated) {
    std::vector<bench::Pose> e, t;
    for (const auto& [view, pose] : estimated) {
        const testing::RenderedView& v = scene().views[view];
        bench::Pose truth;
        std::copy(v.rotation, v.rotation + 9, truth.rotation);
        std::copy(v.centre, v.centre + 3, truth.centre);
        e.push_back(pose);
        t.push_back(truth);
    }
    return bench::poseErrors(e, t, scene().sceneSize);
}

// --- ours ---

// Records when the stages of matching begin (each announces itself by its status text).
struct StageClock final : ProgressCallback {
    mutable std::map<std::string, Clock::time_point> started;
    void setStatus(const char* text) const override { started.try_emplace(text, Clock::now()); }
};

SideResult runOurs() {
    const testing::RenderedScene& s = scene();
    SideResult r;
    r.ran = true;
    const auto start = Clock::now();
    const bench::SceneChunk built = bench::sceneChunk(s, s.views.size(), !kSelfCalibrating);
    const auto& chunk = built.chunk;
    const auto& frame = built.frame;
    const auto& cameras = built.cameras;
    auto cloud = std::make_shared<PointCloud>();
    StageClock clock;
    const auto matchStart = Clock::now();
    matchPhotos(MatchingParams(), cameras, *cloud, clock);
    const auto matchEnd = Clock::now();
    frame->setPointCloud(cloud);
    const auto matching = clock.started.find("Matching points...");
    const auto split = matching != clock.started.end() ? matching->second : matchEnd;
    r.detection = std::chrono::duration<double>(split - matchStart).count();
    r.matching = std::chrono::duration<double>(matchEnd - split).count();
    const auto alignStart = Clock::now();
    const bool ok = alignCameras(
        bench::userAlignmentParams(meanImageSize(s), alignmentMethodFromNumber(kMethod)), chunk,
        chunk->cameraKeys(), ProgressCallback());
    r.alignment = secondsSince(alignStart);
    r.total = secondsSince(start);
    if (!ok) {
        r.error = "alignCameras returned false";
    }

    // Poses, and the reprojection error of the stored tie points.
    std::map<std::size_t, bench::Pose> poses;
    std::map<std::uint32_t, PointCloud::Point> points;
    if (const auto list = cloud->points()) {
        for (const PointCloud::Point& p : list->elements) {
            if (p.valid()) {
                points[p.track_id] = p;
            }
        }
        r.tiePoints = points.size();
    }
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const auto& base = cameras[k]->base();
        if (!base->hasTransform()) {
            continue;
        }
        const Matrix4x4 m = base->storedTransform();
        bench::Pose pose;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                pose.rotation[3 * i + j] = m(j, i);
            }
            pose.centre[i] = m(i, 3);
        }
        poses[k] = pose;
        const auto projections = cloud->projectionsOfCamera(*cameras[k], 0);
        if (!projections) {
            continue;
        }
        for (const PointCloud::Projection& pr : projections->elements) {
            const auto p = points.find(pr.track_id);
            if (p == points.end()) {
                continue;
            }
            const vector4<double> X(p->second.coord[0], p->second.coord[1], p->second.coord[2],
                                    p->second.coord[3]);
            vector2<double> pixel;
            if (base->project(X, pixel, 0)) {
                sum += std::hypot(pixel.x - pr.coord[0], pixel.y - pr.coord[1]);
                ++count;
            }
        }
    }
    r.aligned = poses.size();
    r.meanReprojection = count == 0 ? 0 : sum / static_cast<double>(count);
    r.errors = errorsOf(poses);
    return r;
}

// --- COLMAP ---

// Runs `args` (args[0] the program's path) in `dir`, output and errors into `log`, with
// QT_QPA_PLATFORM=offscreen added to the environment. Returns "" or why it failed.
std::string runTool(const std::vector<std::string>& args, const std::string& dir,
                    const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    const testing::ChildOutcome run = testing::runChildProcess(args, dir, log, true, env);
    if (!run.startError.empty()) {
        return run.startError;
    }
    if (!run.succeeded) {
        return args[1] + " failed (see " + log + "):\n" + testing::fileTail(log, 1500);
    }
    return "";
}

// A temporary folder, removed on destruction unless ORB_AB_KEEP=1.
struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orb-align-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TempFolder() {
        if (!path.empty() && envInt("ORB_AB_KEEP", 0) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

// Mean of the numbers that follow `word` on the lines of a log where it begins a line's text
// (leading blanks skipped); 0 without any.
double meanOfNumbersAfter(const std::string& path, const std::string& word) {
    std::ifstream f(path);
    std::string line;
    double sum = 0, count = 0;
    while (std::getline(f, line)) {
        const std::size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, word.size(), word) != 0) {
            continue;
        }
        std::istringstream in(line.substr(at + word.size()));
        double v = 0;
        if (in >> v) {
            sum += v;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

// Mean keypoint count of our log's lines "photo <n>: <count> points".
double meanDetectedOfOurs(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    double sum = 0, count = 0;
    while (std::getline(f, line)) {
        double v = 0;
        if (std::sscanf(line.c_str(), "photo %*d: %lf points", &v) == 1) {
            sum += v;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

// World-to-camera rotation of a unit quaternion (w, x, y, z).
void quaternionToRotation(double w, double x, double y, double z, double* R) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    R[0] = 1 - 2 * (y * y + z * z);
    R[1] = 2 * (x * y - w * z);
    R[2] = 2 * (x * z + w * y);
    R[3] = 2 * (x * y + w * z);
    R[4] = 1 - 2 * (x * x + z * z);
    R[5] = 2 * (y * z - w * x);
    R[6] = 2 * (x * z - w * y);
    R[7] = 2 * (y * z + w * x);
    R[8] = 1 - 2 * (x * x + y * y);
}

// Lines of a COLMAP text file without its comments.
std::vector<std::string> dataLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// Poses of a TXT model by view index (views are named "<label>.png"); the mean reprojection
// error over all observations from points3D.txt.
void readColmapModel(const std::string& dir, std::map<std::size_t, bench::Pose>& poses,
                     double& meanReprojection, std::size_t& points) {
    std::map<std::string, std::size_t> viewOf;
    for (std::size_t k = 0; k < scene().views.size(); ++k) {
        viewOf[scene().views[k].label + ".png"] = k;
    }
    const std::vector<std::string> images = dataLines(dir + "/images.txt");
    // Two lines per image: the pose, then its 2D points (possibly an empty line).
    for (std::size_t i = 0; i < images.size(); i += 2) {
        std::istringstream in(images[i]);
        long id = 0, cameraId = 0;
        double q[4], t[3];
        std::string name;
        if (!(in >> id >> q[0] >> q[1] >> q[2] >> q[3] >> t[0] >> t[1] >> t[2] >> cameraId >>
              name)) {
            continue;
        }
        const auto view = viewOf.find(name);
        if (view == viewOf.end()) {
            continue;
        }
        bench::Pose pose;
        quaternionToRotation(q[0], q[1], q[2], q[3], pose.rotation);
        // x_camera = R X + t, so the centre is -R^T t.
        for (int j = 0; j < 3; ++j) {
            pose.centre[j] = -(pose.rotation[j] * t[0] + pose.rotation[3 + j] * t[1] +
                               pose.rotation[6 + j] * t[2]);
        }
        poses[view->second] = pose;
    }
    double sum = 0, observations = 0;
    points = 0;
    for (const std::string& line : dataLines(dir + "/points3D.txt")) {
        std::istringstream in(line);
        long id = 0;
        double x, y, z, error;
        int r, g, b;
        if (!(in >> id >> x >> y >> z >> r >> g >> b >> error)) {
            continue;
        }
        long image = 0, index = 0;
        double length = 0;
        while (in >> image >> index) {
            ++length;
        }
        sum += error * length;
        observations += length;
        ++points;
    }
    meanReprojection = observations == 0 ? 0 : sum / observations;
}

SideResult runColmap(const std::string& colmap) {
    const testing::RenderedScene& s = scene();
    SideResult r;
    r.ran = true;
    TempFolder temp;
    if (temp.path.empty()) {
        r.error = "cannot make a temporary folder";
        return r;
    }
    const std::string images = temp.path + "/images";
    std::filesystem::create_directories(images);
    std::filesystem::create_directories(temp.path + "/sparse");
    for (const testing::RenderedView& v : s.views) {
        std::filesystem::create_symlink(v.path, images + "/" + v.label + ".png");
    }
    const std::string database = temp.path + "/database.db";
    const std::string log = temp.path + "/colmap.log";
    const std::string threads = std::to_string(kThreads);
    char params[128];
    std::snprintf(params, sizeof params, "%.10g,%.10g,%.10g,%.10g", s.focal, s.focal, s.cx, s.cy);
    const auto start = Clock::now();
    std::vector<std::string> extract = {colmap,
                                        "feature_extractor",
                                        "--database_path",
                                        database,
                                        "--image_path",
                                        images,
                                        "--ImageReader.single_camera",
                                        "1",
                                        "--SiftExtraction.use_gpu",
                                        "0",
                                        "--SiftExtraction.num_threads",
                                        threads};
    if (kSelfCalibrating) {
        extract.insert(extract.end(), {"--ImageReader.camera_model", "SIMPLE_RADIAL"});
    } else {
        extract.insert(extract.end(), {"--ImageReader.camera_model", "PINHOLE",
                                       "--ImageReader.camera_params", params});
    }
    if (kColmapMaxFeatures == 0 && gOursKeypoints > 0) {
        extract.insert(extract.end(),
                       {"--SiftExtraction.max_num_features",
                        std::to_string(static_cast<long>(std::lround(gOursKeypoints))),
                        "--SiftExtraction.max_num_orientations", "1"});
    } else if (kColmapMaxFeatures > 0) {
        extract.push_back("--SiftExtraction.max_num_features");
        extract.push_back(std::to_string(kColmapMaxFeatures));
    }
    std::string e = runTool(extract, temp.path, log);
    r.detection = secondsSince(start);
    if (e.empty()) {
        const auto matchStart = Clock::now();
        e = runTool({colmap, "exhaustive_matcher", "--database_path", database,
                     "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", threads},
                    temp.path, log);
        r.matching = secondsSince(matchStart);
    }
    if (e.empty()) {
        const auto mapStart = Clock::now();
        std::vector<std::string> map = {colmap,
                                        "mapper",
                                        "--database_path",
                                        database,
                                        "--image_path",
                                        images,
                                        "--output_path",
                                        temp.path + "/sparse",
                                        "--Mapper.num_threads",
                                        threads};
        if (!kSelfCalibrating) {
            map.insert(map.end(), {"--Mapper.ba_refine_focal_length", "0",
                                   "--Mapper.ba_refine_principal_point", "0",
                                   "--Mapper.ba_refine_extra_params", "0"});
        }
        e = runTool(map, temp.path, log);
        r.alignment = secondsSince(mapStart);
    }
    r.total = secondsSince(start);
    r.keypointsPerPhoto = meanOfNumbersAfter(log, "Features:");
    if (!e.empty()) {
        r.error = e;
        return r;
    }
    // The mapper may leave several models (sparse/0, sparse/1, ...): the largest is its result.
    std::map<std::size_t, bench::Pose> best;
    double bestReprojection = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path + "/sparse")) {
        if (!entry.is_directory()) {
            continue;
        }
        const std::string text = temp.path + "/text-" + entry.path().filename().string();
        std::filesystem::create_directories(text);
        e = runTool({colmap, "model_converter", "--input_path", entry.path().string(),
                     "--output_path", text, "--output_type", "TXT"},
                    temp.path, log);
        if (!e.empty()) {
            r.error = e;
            return r;
        }
        std::map<std::size_t, bench::Pose> poses;
        double reprojection = 0;
        std::size_t points = 0;
        readColmapModel(text, poses, reprojection, points);
        if (poses.size() > best.size()) {
            best = std::move(poses);
            bestReprojection = reprojection;
            r.tiePoints = points;
        }
    }
    if (best.empty()) {
        r.error = "the mapper made no model";
    }
    r.aligned = best.size();
    r.meanReprojection = bestReprojection;
    r.errors = errorsOf(best);
    return r;
}

// --- the runs ---

std::string gColmap;
SideResult gOurs, gPeer;

void BM_Ours(benchmark::State& state) {
    for (auto _ : state) {
        gOurs = runOurs();
    }
}

void BM_Colmap(benchmark::State& state) {
    for (auto _ : state) {
        gPeer = runColmap(gColmap);
    }
}

void printSide(const char* name, const SideResult& r) {
    if (!r.ran) {
        std::printf("  %-7s did not run\n", name);
        return;
    }
    std::printf(
        "  %-7s %8.2f %8.2f %8.2f %8.2f %8.0f %8zu   %3zu/%-3zu %8.3f   %7.3f / %-7.3f  %7.3f / "
        "%-7.3f\n",
        name, r.total, r.detection, r.matching, r.alignment, r.keypointsPerPhoto, r.tiePoints,
        r.aligned, scene().views.size(), r.meanReprojection, r.errors.rotationMeanDegrees,
        r.errors.rotationMaxDegrees, r.errors.positionRmsPercent, r.errors.positionMaxPercent);
    if (!r.error.empty()) {
        std::printf("    %s: %s\n", name, r.error.c_str());
    }
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    }
}

// Whether a side aligned enough photos, each close to the truth; the difference recorded is the
// larger of the two worst rotation errors (NaN when a side fell short).
double agreementOf(const SideResult& a, const SideResult& b) {
    const double need = kMinAlignedShare * static_cast<double>(scene().views.size());
    for (const SideResult* r : {&a, &b}) {
        if (!r->error.empty() || !r->errors.fitted || static_cast<double>(r->aligned) < need) {
            return std::nan("");
        }
    }
    return std::max(a.errors.rotationMaxDegrees, b.errors.rotationMaxDegrees);
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    // Each side is one long run: the memory pass of fair_comparison.h would repeat it.
    setenv("ORB_BENCH_NO_MEMORY", "1", 0);
    bench::startFairRuns(&argc, argv);
    bench::setThreads(kThreads);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    gColmap = findOnPath("colmap");
    if (gColmap.empty()) {
        std::printf("align_bench skipped: colmap not found on PATH (Debian package colmap)\n");
        return 0;
    }
    const testing::RenderedScene& s = scene();
    if (!s.ok()) {
        std::printf("align_bench skipped: %s\n", s.error.c_str());
        return 0;
    }
    if (kMethod == 2) {
        installHierarchicalAligner();
    }
    std::printf(
        "%zu rendered photos of %d x %d pixels (%s), scene size %.3g; %s on both sides; %d "
        "threads; %s alignment; one measured run per side; COLMAP's keypoints: %s\n",
        s.views.size(), s.width, s.height, s.directory.c_str(), s.sceneSize,
        kSelfCalibrating ? "self-calibrating (no intrinsics given)" : "known intrinsics held fixed",
        kThreads, kMethod == 1 ? "sequential" : "hierarchical",
        kColmapMaxFeatures == 0
            ? "as many as ours detected, one orientation each (equal budgets)"
            : (kColmapMaxFeatures < 0 ? "its defaults" : "the limit set, its orientations"));
    printLoad("before");
    const std::string caseName = "align_" + std::to_string(s.views.size());
    const std::string ourLog = (std::filesystem::temp_directory_path() / "align_bench_ours.log");
    std::ofstream(ourLog, std::ios::trunc).close();
    benchmark::RegisterBenchmark(("ours/" + caseName).c_str(),
                                 [&](benchmark::State& state) {
                                     {
                                         bench::LogTo log(ourLog);
                                         BM_Ours(state);
                                     }
                                     gOursKeypoints = meanDetectedOfOurs(ourLog);
                                 })
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("colmap/" + caseName).c_str(), BM_Colmap)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printLoad("after");

    gOurs.keypointsPerPhoto = gOursKeypoints;
    std::printf("\n  %-7s %8s %8s %8s %8s %8s %8s   %7s %8s   %-17s  %-17s\n", "side", "total s",
                "detect", "match", "align", "keypts", "tie pts", "aligned", "reproj",
                "rotation deg", "position %");
    std::printf("  %-7s %8s %8s %8s %8s %8s %8s   %7s %8s   %-17s  %-17s\n", "", "", "", "", "",
                "/photo", "", "", "px", "mean / max", "rms / max");
    printSide("ours", gOurs);
    printSide("colmap", gPeer);
    std::printf("  (ours' log: %s; COLMAP's CPU matcher is brute force)\n", ourLog.c_str());
    if (gOurs.ran && gPeer.ran) {
        bench::recordAgreement(caseName, agreementOf(gOurs, gPeer), kMaxRotationDegrees,
                               "degrees, worst rotation error of either side");
        std::printf("whole-path wall time (s), ours / COLMAP:\n");
        bench::printComparison(reporter, caseName, "ours/" + caseName + "/iterations:1/real_time",
                               "colmap/" + caseName + "/iterations:1/real_time");
        if (gPeer.total > 0) {
            std::printf("  stages, ours / COLMAP: detection %.2f, matching %.2f, alignment %.2f\n",
                        gOurs.detection / gPeer.detection, gOurs.matching / gPeer.matching,
                        gOurs.alignment / gPeer.alignment);
        }
    }
    return 0;
}
