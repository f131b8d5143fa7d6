// A whole tiled model build (TiledModelBuilder::build, as the task runs it) of a textured terrain
// of about --faces=N triangles (default 2,000,000): the tiled tests' synthetic scene (a gentle
// height field over 8 x 8 units, nine downward cameras whose photos are ray-cast from the true
// surface and written as PNG files) with its model grid made as fine as the face count asks.
// Tiles of --tile-size=T pixels (default 64) at --pixel-size=P units (default 0.002) and
// --face-size=F texture pixels a face (default 250) give about eight levels, the finest split
// into several batches.
//
// No peer: the figures are wall and processor time, the heap (peak bytes held and bytes
// allocated, counted by fair_comparison.h's allocation counters) and the peak resident set, for
// the whole build and for each of its steps: the preparation (grid and photo pyramids) and every
// level (its meshing, texturing and writing; the last one also writes the index and archive). A
// step starts when the builder logs "level <i>". The question they answer: does memory stay
// bounded by the level being built (its batch of cells), or grow with the whole mesh? Run at two
// sizes (say --faces=500000 and the default) and compare the per-level peaks: the source mesh
// itself is made before counting starts, so a level's heap peak that grows with --faces means
// the level copies or keeps what the whole mesh holds.
//
// The process runs under glibc's default allocator settings (not fair_comparison.h's retained
// heap): with freed blocks kept, each step's resident peak would carry the steps before it.
// The build runs once: it takes seconds to minutes and a user pays the first touch of pages too.
// The check counts the tiles written per level and the tile file's size.
//
// --decimation=1 first decimates the whole terrain to a thirty-second of its faces (as the
// coarse levels' chain does) twice: in pieces on the worker pool (decimateMeshInPieces, what the
// build does) and whole on the calling thread (decimateMesh), printing each one's wall and
// processor time, faces and how far the result lies from the true terrain (RMS and largest
// height difference at its vertices and face centres). --build=0 skips the build.

#include "fair_comparison.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/mesh_decimation.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

namespace {

std::size_t gFaces = 2000000;
bool gDecimation = false;  // --decimation=1
bool gBuild = true;        // --build=0 skips it
std::int32_t gTileSize = 64;
double gPixelSize = 0.002;
double gFaceSize = 250;

// Starts a new peak of the resident set (VmHWM) at the current size; false where the kernel
// does not allow it (the step's figure then includes the steps before).
bool resetResidentPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

double residentNowMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double mb = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            mb = static_cast<double>(kb) / 1024.0;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return mb;
}

double processorSeconds() {
    std::timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The figures of one step of the build.
struct Step {
    std::string name;
    double wall = 0, cpu = 0;
    double heapAtStartMB = 0;  // held at the step's start, counted from the build's start
    double peakHeapMB = 0;     // most held during the step, same origin
    double allocatedMB = 0;    // allocated during the step
    double peakResidentMB = -1;
    // The largest peak heap of each phase of the step, by the builder's log line that opens it
    // (its first word; the stretch from "level <i>" to the first line is the batch's cut of the
    // source model), in order of first appearance.
    std::vector<std::pair<std::string, double>> phases;
};

// Cuts the build into steps at the builder's "level <i>" lines, and the steps into phases at
// every other line it logs (all passed on to the previous sink). The heap counters run from the
// build's start; each phase notes their peak and restarts it at the level now held, so a step's
// peak is the largest of its phases'.
class StepRecorder : public LogSink {
  public:
    explicit StepRecorder(std::shared_ptr<LogSink> next) : next_(std::move(next)) {}

    void begin(const std::string& name) {
        auto& c = bench::detail::counts();
        Step s;
        s.name = name;
        s.wall = wallSeconds();
        s.cpu = processorSeconds();
        s.heapAtStartMB = double(c.live.load()) / 1048576.0;
        allocatedAtStart_ = c.allocated.load();
        c.peak = c.live.load();
        residentReset_ = resetResidentPeak();
        steps.push_back(s);
        phase_ = name == "preparation" ? "preparation" : "cut";
    }

    // Closes the running phase and opens `next`.
    void switchPhase(const std::string& next) {
        if (steps.empty()) {
            return;
        }
        auto& c = bench::detail::counts();
        const double peak = double(c.peak.load()) / 1048576.0;
        auto& phases = steps.back().phases;
        auto it = std::find_if(phases.begin(), phases.end(),
                               [&](const auto& p) { return p.first == phase_; });
        if (it == phases.end()) {
            phases.emplace_back(phase_, peak);
        } else {
            it->second = std::max(it->second, peak);
        }
        steps.back().peakHeapMB = std::max(steps.back().peakHeapMB, peak);
        c.peak = c.live.load();
        phase_ = next;
    }

    void end() {
        if (steps.empty()) {
            return;
        }
        auto& c = bench::detail::counts();
        switchPhase(std::string());
        Step& s = steps.back();
        s.wall = wallSeconds() - s.wall;
        s.cpu = processorSeconds() - s.cpu;
        s.allocatedMB = double(c.allocated.load() - allocatedAtStart_) / 1048576.0;
        s.peakResidentMB = bench::peakResidentSelfMB();
        residentStepwise = residentStepwise && residentReset_;
    }

    void write(LogStream stream, std::string_view text) override {
        if (text.substr(0, 6) == "level " && text.find_first_of('\n') == text.size() - 1) {
            end();
            begin(std::string(text.substr(0, text.size() - 1)));
        } else if (!steps.empty() && !text.empty() &&
                   std::isalpha(static_cast<unsigned char>(text[0]))) {
            // Lines that do not start with a word (progress marks) continue the phase.
            // "done in ..." ends a timed phase: what follows until the next line is bookkeeping,
            // except after a batch's atlases, where the next batch's cut follows.
            const std::string_view word = text.substr(0, text.find_first_of(" .\n"));
            switchPhase(word != "done"               ? std::string(word)
                        : phase_ == "parameterizing" ? std::string("cut")
                                                     : std::string("other"));
        }
        if (next_) {
            next_->write(stream, text);
        } else {
            std::fwrite(text.data(), 1, text.size(), stream == LogStream::err ? stderr : stdout);
        }
    }

    std::vector<Step> steps;
    bool residentStepwise = true;

  private:
    std::shared_ptr<LogSink> next_;
    std::string phase_;
    std::int64_t allocatedAtStart_ = 0;
    bool residentReset_ = false;
};

// Reads --faces=N, --tile-size=T, --pixel-size=P and --face-size=F; refuses anything else. The
// tile count grows as the inverse square of the pixel: the pixel is kept to what a run can hold.
void readSizes(int argc, char** argv) {
    const bench::Options options(
        &argc, argv,
        {"--faces", "--tile-size", "--pixel-size", "--face-size", "--decimation", "--build"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    gFaces = static_cast<std::size_t>(
        options.integer("--faces", static_cast<long>(gFaces), 8, 1L << 30));
    gTileSize = static_cast<std::int32_t>(options.integer("--tile-size", gTileSize, 16, 4096));
    gPixelSize = options.real("--pixel-size", gPixelSize, 1e-4, 1);
    gFaceSize = options.real("--face-size", gFaceSize, 1, 1e6);
    gDecimation = options.integer("--decimation", 0, 0, 1) != 0;
    gBuild = options.integer("--build", 1, 0, 1) != 0;
}

// RMS and largest height difference from the true terrain at the mesh's vertices and face
// centres.
std::pair<double, double> terrainError(const Mesh& mesh) {
    double sum = 0, worst = 0;
    std::size_t count = 0;
    const auto add = [&](double x, double y, double z) {
        const double d = z - testing::TerrainScene::height(x, y);
        sum += d * d;
        worst = std::max(worst, std::abs(d));
        ++count;
    };
    for (const auto& v : mesh.vertices) {
        add(v.position.x, v.position.y, v.position.z);
    }
    for (const auto& f : mesh.faces) {
        vector3<double> c{};
        for (const auto k : f.v) {
            c = c + vector3<double>(mesh.vertices[k].position);
        }
        add(c.x / 3, c.y / 3, c.z / 3);
    }
    return {count == 0 ? 0 : std::sqrt(sum / double(count)), worst};
}

// The whole terrain decimated in pieces and whole, as --decimation=1 prints it.
void compareDecimations(MeshModel& model) {
    const std::uint64_t target = model.mesh()->faces.size() / 32;
    const auto run = [&](const char* name, bool pieces) {
        MeshModel reduced;
        const bench::CallTime t = bench::timeCall([&] {
            if (pieces) {
                decimateMeshInPieces(model, reduced, ProgressCallback(), target);
            } else {
                decimateMesh(model, reduced, ProgressCallback(), target);
            }
        });
        const auto [rms, worst] = terrainError(*reduced.mesh());
        std::printf(
            "decimation %-9s %zu -> %zu faces: wall %.2f s, processor %.2f s, height error RMS "
            "%.3g, largest %.3g\n",
            name, model.mesh()->faces.size(), reduced.mesh()->faces.size(), t.wall, t.cpu, rms,
            worst);
        return t;
    };
    const bench::CallTime pieces = run("in pieces", true);
    const bench::CallTime whole = run("whole", false);
    std::printf("decimation in pieces / whole: wall %.2f, processor %.2f\n",
                pieces.wall / whole.wall, pieces.cpu / whole.cpu);
}

}  // namespace

int runBuild(int argc, char** argv) {
    readSizes(argc, argv);
    ScratchDirectory dir;
    const double wall0 = wallSeconds();
    const auto cellsPerSide = static_cast<std::size_t>(std::ceil(std::sqrt(double(gFaces) / 2)));
    testing::TerrainScene scene(dir.path(), testing::TerrainScene::kSide / double(cellsPerSide));
    const std::shared_ptr<Mesh> mesh = scene.model->mesh();
    const double meshMB = double(mesh->faces.size() * sizeof(Mesh::Face) +
                                 mesh->vertices.size() * sizeof(Mesh::Vertex)) /
                          1048576.0;
    std::printf(
        "terrain of %zu faces (%.0f MB of faces and vertices), %zu photos of %zu x %zu pixels "
        "(made in %.1f s); tiles of %d pixels at %g units, %g pixels a face\n",
        mesh->faces.size(), meshMB, scene.cameras.size(), testing::TerrainScene::kWidth,
        testing::TerrainScene::kHeight, wallSeconds() - wall0, gTileSize, gPixelSize, gFaceSize);
    if (gDecimation) {
        compareDecimations(*scene.model);
    }
    if (!gBuild) {
        return 0;
    }
    std::printf("resident before the build: %.0f MB\n", residentNowMB());
    std::filesystem::create_directories(dir / "tiled");

    TiledModelBuilder builder;
    builder.settings.sourceData = DataSource::Model;
    builder.settings.tileSize = gTileSize;
    builder.settings.pixelSize = gPixelSize;
    builder.settings.faceSize = gFaceSize;
    const std::string archive = dir / "tiled/tiled_model.zip";

    auto recorder = std::make_shared<StepRecorder>(nullptr);
    auto previous = installLogSink(recorder);
    auto& c = bench::detail::counts();
    c.live = 0;
    c.peak = 0;
    c.allocated = 0;
    c.calls = 0;
    c.on = true;
    recorder->begin("preparation");
    std::string error;
    std::shared_ptr<TiledModel> built;  // installing it is the caller's part
    const bench::CallTime whole = bench::timeCall([&] {
        try {
            built = builder.build(scene.frame, archive, ProgressCallback());
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    recorder->end();
    c.on = false;
    const double wholePeakMB = [&] {
        double m = 0;
        for (const Step& s : recorder->steps) {
            m = std::max(m, s.peakHeapMB);
        }
        return m;
    }();
    const double wholeAllocatedMB = double(c.allocated.load()) / 1048576.0;
    installLogSink(previous);
    if (!error.empty()) {
        std::printf("the build failed: %s\n", error.c_str());
        return 1;
    }

    std::printf("\n%-12s %7s %9s %9s %11s %11s %13s %11s %8s\n", "step", "cells", "batches",
                "wall s", "processor s", "heap in MB", "peak heap MB", "allocated MB",
                "peak RSS MB");
    const std::uint64_t side = builder.levelTileCount();
    for (std::size_t k = 0; k < recorder->steps.size(); ++k) {
        const Step& s = recorder->steps[k];
        std::string cells = "-", batches = "-";
        if (k >= 1 && k - 1 < builder.levels.size()) {
            const auto& l = builder.levels[k - 1];
            cells = std::to_string(l.nx) + "x" + std::to_string(l.ny) + "x" + std::to_string(l.nz);
            batches = std::to_string(((l.nx + side - 1) / side) * ((l.ny + side - 1) / side) *
                                     ((l.nz + side - 1) / side));
        }
        std::printf("%-12s %7s %9s %9.2f %11.2f %11.1f %13.1f %11.1f %8.0f\n", s.name.c_str(),
                    cells.c_str(), batches.c_str(), s.wall, s.cpu, s.heapAtStartMB, s.peakHeapMB,
                    s.allocatedMB, s.peakResidentMB);
    }
    std::printf("\npeak heap MB of each phase (the largest over the level's batches):\n");
    for (const Step& s : recorder->steps) {
        std::printf("%-12s", s.name.c_str());
        for (const auto& [phase, peak] : s.phases) {
            std::printf(" %s %.1f", phase.c_str(), peak);
        }
        std::printf("\n");
    }
    if (!recorder->residentStepwise) {
        std::printf(
            "(the resident peak could not be restarted per step: each figure includes the "
            "steps before)\n");
    }
    std::printf(
        "whole build: wall %.2f s, processor %.2f s, peak heap %.1f MB, allocated %.1f MB, "
        "peak resident of the process %.0f MB\n",
        whole.wall, whole.cpu, wholePeakMB, wholeAllocatedMB, bench::peakResidentSelfMB());

    // The check: every level wrote tiles, and the file holds them.
    std::size_t tiles = 0;
    std::string perLevel;
    bool everyLevel = true;
    for (const auto& l : builder.levels) {
        std::size_t n = 0;
        for (const auto& cell : l.cells) {
            n += cell.size > 0 ? 1 : 0;
        }
        everyLevel = everyLevel && n > 0;
        tiles += n;
        perLevel += " " + std::to_string(n);
    }
    std::error_code ec;
    const auto fileBytes = std::filesystem::file_size(dir / "tiled/tiled_model.tls", ec);
    const bool ok = everyLevel && !ec && built != nullptr;
    std::printf("check %s: %zu tiles (per level, coarsest first:%s), tile file %.1f MB\n",
                ok ? "passed" : "FAILED", tiles, perLevel.c_str(),
                ec ? -1.0 : double(fileBytes) / 1048576.0);
    return ok ? 0 : 1;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBuild(argc, argv);
}
