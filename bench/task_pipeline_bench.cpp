// The path a user runs, driven through the tasks, stage by stage: add photos, match (the library
// call until matching is a task), align cameras, build dense cloud, model, UV and texture, each
// task made by name from a parameter map with its defaults (texture size ORB_TP_TEXTURE, default
// 4096), on the shared rendered ring (every ORB_TP_STRIDE-th of its 40 views, default all).
// Each stage's wall time and peak resident set are printed (testing/photo_pipeline.h's
// measurement), then COLMAP 3.8's sparse stage (feature_extractor, exhaustive_matcher, mapper,
// all on the processor with ORB_TP_THREADS threads, default 4) on the same photos beside ours
// (matching and alignment). The two agree when both register every photo (fair_comparison.h's
// check: the photos left unregistered, none); only then is the ratio printed. Both run under the
// same glibc allocator settings (COLMAP's programs through the environment). Skips with a message
// when the scene cannot be rendered or colmap is missing.

#include "fair_comparison.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"

#include "alignment/features/match_photos.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/child_process.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/photo_pipeline.h"
#include "tasks/task_registry.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback, int lo, int hi) {
    const char* text = std::getenv(name);
    return std::clamp(text != nullptr ? std::atoi(text) : fallback, lo, hi);
}

const int kStride = envInt("ORB_TP_STRIDE", 1, 1, 20);
const int kTexture = envInt("ORB_TP_TEXTURE", 4096, 256, 16384);
const int kThreads = envInt("ORB_TP_THREADS", 4, 1, 64);

struct Side {
    bool ran = false;
    std::size_t registered = 0;
    double seconds = 0;
    std::string error;
};

Side gOurs, gPeer;
std::vector<testing::PipelineStep> gSteps;
std::vector<std::size_t> gViews;

const testing::RenderedScene& scene() {
    static const testing::RenderedScene s = testing::renderScene(testing::sharedRingSpec());
    return s;
}

void runTask(const char* name, const std::shared_ptr<Chunk>& chunk, const ParamMap& map,
             const PathRoot& root = {}) {
    const auto task = createTask(name);
    task->loadParams(map, root);
    task->applyToChunk(chunk, ProgressCallback());
}

void BM_Tasks(benchmark::State& state) {
    for (auto _ : state) {
        testing::LogCapture quiet;
        gSteps.clear();
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        std::string names;
        for (std::size_t v : gViews) {
            names += std::filesystem::path(scene().views[v].path).filename().string() + "\n";
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            testing::photo_pipeline_detail::measured(gSteps, "add photos", [&] {
                runTask("AddPhotos", chunk, {{"paths", Variant(names)}},
                        PathRoot{scene().directory});
            });
            // The true intrinsics, held fixed; COLMAP is given them too.
            const auto sensor = chunk->sensors().front();
            Calibration cal;
            cal.type = Calibration::frame;
            cal.width = static_cast<std::uint64_t>(scene().width);
            cal.height = static_cast<std::uint64_t>(scene().height);
            cal.f = scene().focal;
            cal.cx = scene().cx - 0.5 * scene().width;
            cal.cy = scene().cy - 0.5 * scene().height;
            sensor->setUserCalibration(cal, 0);
            sensor->setFixed(true, 0);
            testing::photo_pipeline_detail::measured(gSteps, "matching", [&] {
                auto cloud = std::make_shared<PointCloud>();
                (void)matchPhotos(MatchingParams(), frame->cameras(),
                                  testing::photo_pipeline_detail::ringPairs(
                                      static_cast<int>(gViews.size()), std::max(1, 8 / kStride)),
                                  *cloud, ProgressCallback());  // unreadable: unaligned
                frame->setPointCloud(cloud);
            });
            testing::photo_pipeline_detail::measured(gSteps, "align cameras",
                                                     [&] { runTask("AlignCameras", chunk, {}); });
            gOurs.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            gOurs.registered = chunk->alignedCameraCount();
            gOurs.ran = true;
            testing::photo_pipeline_detail::measured(
                gSteps, "dense cloud", [&] { runTask("BuildDenseCloud", chunk, {}); });
            testing::photo_pipeline_detail::measured(gSteps, "model",
                                                     [&] { runTask("BuildModel", chunk, {}); });
            testing::photo_pipeline_detail::measured(gSteps, "UV",
                                                     [&] { runTask("BuildUV", chunk, {}); });
            testing::photo_pipeline_detail::measured(gSteps, "texture", [&] {
                runTask("BuildTexture", chunk, {{"texture_size", Variant(kTexture)}});
            });
        } catch (const std::exception& e) {
            gOurs.error = e.what();
            state.SkipWithError(e.what());
        }
    }
}

// This process's environment with Qt told to draw nowhere (COLMAP's tools load Qt).
std::vector<std::string> toolEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// Registered images of COLMAP's first model: the image lines of images.txt (two per image).
std::size_t colmapRegistered(const std::string& colmap, const std::string& folder,
                             const std::string& log) {
    const std::string model = folder + "/sparse/0";
    const std::string text = folder + "/text";
    std::filesystem::create_directories(text);
    const auto run = testing::runChildProcess({colmap, "model_converter", "--input_path", model,
                                               "--output_path", text, "--output_type", "TXT"},
                                              folder, log, true, toolEnvironment());
    if (!run.succeeded) {
        return 0;
    }
    std::ifstream images(text + "/images.txt");
    std::string line;
    std::size_t lines = 0;
    while (std::getline(images, line)) {
        if (!line.empty() && line[0] != '#') {
            ++lines;
        }
    }
    return (lines + 1) / 2;  // a last image without points may end without its second line
}

void BM_Colmap(benchmark::State& state, const std::string& colmap) {
    for (auto _ : state) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orb-task-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string folder = pattern;
        const std::string images = folder + "/images";
        std::filesystem::create_directories(images);
        std::filesystem::create_directories(folder + "/sparse");
        for (std::size_t v : gViews) {
            const std::filesystem::path p(scene().views[v].path);
            std::filesystem::create_symlink(p, images + "/" + p.filename().string());
        }
        const std::string db = folder + "/database.db";
        const std::string log = folder + "/colmap.log";
        const std::string threads = std::to_string(kThreads);
        char intrinsics[128];
        std::snprintf(intrinsics, sizeof intrinsics, "%.10g,%.10g,%.10g,%.10g", scene().focal,
                      scene().focal, scene().cx, scene().cy);
        const std::vector<std::vector<std::string>> steps = {
            {colmap, "feature_extractor", "--database_path", db, "--image_path", images,
             "--ImageReader.single_camera", "1", "--ImageReader.camera_model", "PINHOLE",
             "--ImageReader.camera_params", intrinsics, "--SiftExtraction.use_gpu", "0",
             "--SiftExtraction.num_threads", threads},
            {colmap, "exhaustive_matcher", "--database_path", db, "--SiftMatching.use_gpu", "0",
             "--SiftMatching.num_threads", threads},
            {colmap, "mapper", "--database_path", db, "--image_path", images, "--output_path",
             folder + "/sparse", "--Mapper.num_threads", threads, "--Mapper.ba_refine_focal_length",
             "0", "--Mapper.ba_refine_principal_point", "0", "--Mapper.ba_refine_extra_params",
             "0"},
        };
        const auto start = std::chrono::steady_clock::now();
        for (const auto& args : steps) {
            const auto run = testing::runChildProcess(args, folder, log, true, toolEnvironment());
            if (!run.succeeded) {
                gPeer.error = args[1] + " failed: " + testing::fileTail(log, 800);
                break;
            }
        }
        gPeer.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (gPeer.error.empty()) {
            gPeer.registered = colmapRegistered(colmap, folder, log);
            gPeer.ran = true;
        } else {
            state.SkipWithError(gPeer.error.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv);
    // COLMAP's programs are children: they get the same glibc settings through the environment.
    orb::bench::useSameAllocator();
    if (!scene().ok()) {
        std::printf("skipped: the rendered scene is not available: %s\n", scene().error.c_str());
        return 0;
    }
    // The ring's 40 views; the scene's extra photos (a separate part, a blank) stay out.
    const std::size_t ring = std::min<std::size_t>(40, scene().views.size());
    for (std::size_t k = 0; k < ring; k += static_cast<std::size_t>(kStride)) {
        gViews.push_back(k);
    }
    const std::string colmap = "/usr/bin/colmap";
    const bool haveColmap = ::access(colmap.c_str(), X_OK) == 0;
    benchmark::RegisterBenchmark("tasks/pipeline", BM_Tasks)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
    if (haveColmap) {
        benchmark::RegisterBenchmark("colmap/sparse", BM_Colmap, colmap)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    } else {
        std::printf("colmap is missing: ours alone\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%zu photos of %dx%d\n", gViews.size(), scene().width, scene().height);
    for (const testing::PipelineStep& s : gSteps) {
        std::printf("  %-14s %8.2f s  peak %8.1f MB\n", s.name.c_str(), s.seconds,
                    s.peakResidentMB);
    }
    std::printf("sparse stage: ours %.2f s, %zu of %zu registered%s%s\n", gOurs.seconds,
                gOurs.registered, gViews.size(), gOurs.error.empty() ? "" : "; ",
                gOurs.error.c_str());
    if (haveColmap) {
        std::printf("              COLMAP %.2f s, %zu of %zu registered%s%s\n", gPeer.seconds,
                    gPeer.registered, gViews.size(), gPeer.error.empty() ? "" : "; ",
                    gPeer.error.c_str());
        // Both sides must register every photo: the photos either side left out.
        const double missing =
            gOurs.ran && gPeer.ran
                ? static_cast<double>(2 * gViews.size() - gOurs.registered - gPeer.registered)
                : std::nan("");
        bench::recordAgreement("sparse stage", missing, 0, "photos left unregistered");
        if (bench::agreed("sparse stage")) {
            std::printf("  %-34s ours %10.4g  peer %10.4g  ratio %.2f\n", "sparse stage",
                        gOurs.seconds, gPeer.seconds, gOurs.seconds / gPeer.seconds);
        } else {
            std::printf("  no ratio: the sides did not both register every photo\n");
        }
    }
    return 0;
}
