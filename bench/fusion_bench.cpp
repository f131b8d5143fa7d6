// Depth fusion of a rendered scene beside Open3D's scalable TSDF integration of the same depth
// maps and poses. The scene is the ring of views around textured solids of
// src/alignment/sfm/testing/rendered_scene.h; its depth maps are the true depth images by ray
// casting (src/alignment/sfm/testing/rendered_scene_truth.h), degraded by Gaussian noise of half a
// pixel footprint and 5 % holes in blobs, and cleared outside the working box (a 16 x 16 x 4.5
// box around the objects), so both sides get the same work
// (src/dense/building/testing/rendered_fusion.h). Making them is not timed.
//
// Ours: DenseCloudBuilder::build on a frame holding the views as cameras with their depth maps
// and one-colour photos (selection, tiling, filtering of every depth map against its overlapping
// neighbours, accumulation with colours, point extraction). Open3D 0.16 (python3-open3d), both of
// its integrators: the older ScalableTSDFVolume (RGB8 colour) and the tensor VoxelBlockGrid of its
// current reconstruction system (16^3-voxel blocks, float colour, extraction at its default weight
// threshold), each with voxel side = our builder's point spacing, truncation 5 voxels (Open3D's
// own examples use about 5), every view integrated, then the point cloud extracted. The faster of
// the two is the peer. Open3D runs in a child process (src/dense/building/testing/open3d_tsdf.h)
// that times integration and extraction itself, the interpreter's start and the loading of the
// maps left out; each child integrates kPeerRepetitions times, each into a new volume, and the
// middle repetition is the figure, so the peer is warm as ours is (ours is warmed up by untimed
// calls). The child inherits the allocator settings of fair_comparison.h through glibc's MALLOC_
// environment variables. Both sides run on the same number of threads (ours through OpenMP's
// count, Open3D's child through OMP_NUM_THREADS).
//
// Agreement: both clouds are scored against the scene's true surface (mean and 90th percentile
// distance, outliers beyond 3 point spacings, completeness within 1.5 spacings of the surface two
// views see); the ratio is printed only when ours has a mean distance under a quarter of the
// point spacing and the peer under half of it (VoxelBlockGrid's points lie about a third of a
// spacing off the surface here, ScalableTSDFVolume's a sixth; the scores say which is closer).
// Times: medians of alternating calls (fair_comparison.h). Memory: growth of the peak resident
// memory over the resident memory before the call, the same measure on both sides (ours: the peak
// is reset through /proc/self/clear_refs first).
//
// Environment: ORB_FB_VIEWS (default 16), ORB_FB_WIDTH (default 320; height 3/4 of it),
// ORB_FB_THREADS (default 4; run with 1 too), ORB_FB_ROUNDS (default 5). Skips with a message when
// Open3D is missing. For profiling and for comparing two builds of ours on a busy machine:
// ORB_FB_OURS_ONLY=n times n calls of ours alone (no peer, no scores) and prints their medians;
// ORB_FB_VERBOSE=1 lets the builder's console lines (stage times) through.

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dense/building/dense_cloud_builder.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/building/testing/synthetic_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "foundation/log.h"

namespace {

using V3 = orb::vector3<double>;

// Integrations per Open3D child; the middle one is timed (the first is cold).
constexpr int kPeerRepetitions = 3;

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Drops the builder's console lines; errors still reach standard error.
class QuietSink : public orb::LogSink {
  public:
    void write(orb::LogStream stream, std::string_view text) override {
        if (stream == orb::LogStream::err || std::getenv("ORB_FB_VERBOSE")) {
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }
};

// The resident memory of this process now (VmRSS), MB; -1 when unreadable.
double residentMB() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return -1;
}

// Resets the peak resident memory to the current one (Linux 4.0 and later).
bool resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

std::vector<V3> buildOurs(const orb::testing::FusionFrame& frame, const orb::Region& box,
                          double& resolution) {
    orb::DenseCloudBuilder builder;
    builder.region = box;
    auto cloud = std::make_shared<orb::DenseCloud>();
    builder.build(frame.frame, frame.depthMaps.get(), cloud.get(), orb::ProgressCallback());
    resolution = builder.resolution();
    return orb::testing::leafPositions(*cloud->firstTile()->points);
}

// Ours alone, for profiling and for comparing two builds of ours: medians of n calls.
void timeOursAlone(const orb::testing::FusionFrame& frame, const orb::Region& box, int n) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < n; ++i) {
        const auto t = orb::bench::timeCall([&] {
            double r = 0;
            (void)buildOurs(frame, box, r);
        });
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("ours alone, median of %zu calls: %.3f s wall, %.3f s processor\n", wall.size(),
                wall[wall.size() / 2], cpu[cpu.size() / 2]);
}

void printScore(const char* who, const orb::testing::FusionScore& s) {
    std::printf("%-7s %8zu points  mean %.4f  p90 %.4f  outliers %.4f %%  completeness %.4f %%\n",
                who, s.points, s.meanDistance, s.p90Distance, 100 * s.outlierShare,
                100 * s.completeness);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    orb::bench::useSameAllocator();
    const int views = envInt("ORB_FB_VIEWS", 16);
    const int width = envInt("ORB_FB_WIDTH", 320);
    const int threads = envInt("ORB_FB_THREADS", 4);
    const int rounds = envInt("ORB_FB_ROUNDS", 5);
    orb::bench::setThreads(threads);
    orb::installLogSink(std::make_shared<QuietSink>());

    orb::testing::RenderedSceneSpec spec;
    spec.photos = views;
    spec.width = width;
    spec.height = width * 3 / 4;
    orb::Region box;
    box.center = V3(0, 0, 2);
    box.size = V3(16, 16, 4.5);
    const auto scene = orb::testing::makeFusionViews(spec, box, orb::testing::DepthDegradation());
    if (!scene.scene.ok()) {
        std::printf("no scene: %s\n", scene.scene.error.c_str());
        return 1;
    }
    const orb::testing::FusionFrame frame(scene.depths);
    const auto tsdfViews = orb::testing::tsdfViews(scene.depths);
    std::printf("fusion of %d views of %d x %d, %d threads\n", views, spec.width, spec.height,
                threads);

    if (const int only = envInt("ORB_FB_OURS_ONLY", 0); only > 0) {
        timeOursAlone(frame, box, only);
        return 0;
    }

    // One call of ours for the figures of accuracy and memory.
    double resolution = 0;
    if (!resetPeak()) {
        std::printf("cannot reset the peak resident memory: ours is measured from the start\n");
    }
    const double before = residentMB();
    const auto ours = buildOurs(frame, box, resolution);
    const double oursPeakMB = orb::bench::peakResidentSelfMB() - before;
    orb::testing::TsdfSettings settings;
    settings.voxel = resolution;
    settings.truncation = 5 * resolution;
    settings.depthMax = 100;
    settings.threads = threads;
    settings.repetitions = kPeerRepetitions;
    const auto samples = orb::testing::seenSamples(scene, 0.1);
    const auto so =
        orb::testing::scoreAgainstScene(scene, samples, ours, 3 * resolution, 1.5 * resolution);
    std::printf("point spacing (voxel side) %.4f, %zu surface samples\n", resolution,
                samples.size());
    printScore("ours", so);
    std::printf("peak memory growth: ours %.1f MB\n", oursPeakMB);
    bool agree = so.meanDistance < 0.25 * resolution;

    // Both of Open3D's integrators, warm; the faster (middle repetition) is the peer.
    double fastest = INFINITY;
    orb::testing::TsdfIntegrator peerIntegrator = orb::testing::TsdfIntegrator::scalable;
    for (const auto integrator :
         {orb::testing::TsdfIntegrator::scalable, orb::testing::TsdfIntegrator::voxelBlockGrid}) {
        settings.integrator = integrator;
        const auto peer = orb::testing::open3dTsdfFusion(tsdfViews, settings);
        const char* name = orb::testing::integratorName(integrator);
        if (!peer.ok()) {
            std::printf("skipped %s: %s\n", name, peer.error.c_str());
            if (peer.unavailable) {
                return 0;
            }
            continue;
        }
        const auto sp = orb::testing::scoreAgainstScene(scene, samples, peer.points, 3 * resolution,
                                                        1.5 * resolution);
        std::printf("%s:\n", name);
        printScore("open3d", sp);
        const double middle = peer.seconds[peer.seconds.size() / 2];
        std::printf("        times of its %zu repetitions (s):", peer.seconds.size());
        for (double t : peer.seconds) {
            std::printf(" %.3f", t);
        }
        std::printf("; peak memory growth %.1f MB\n", peer.peakGrowthMB);
        // Looser than ours' gate: the faster integrator is the peer even where it is the less
        // accurate (its accuracy is printed beside), provided it did reconstruct the surface.
        if (sp.meanDistance >= 0.5 * resolution) {
            std::printf("        no surface within half a point spacing: not a peer\n");
            continue;
        }
        if (middle < fastest) {
            fastest = middle;
            peerIntegrator = integrator;
        }
    }
    agree = agree && std::isfinite(fastest);
    if (!agree) {
        std::printf("the clouds are not both accurate: no time ratio\n");
        return 1;
    }
    settings.integrator = peerIntegrator;
    std::printf("peer: Open3D's %s (the faster when warm)\n",
                orb::testing::integratorName(peerIntegrator));

    orb::bench::alternateCalls(
        "fusion", "open3d", 1, rounds,
        [&] {
            return orb::bench::timeCall([&] {
                double r = 0;
                (void)buildOurs(frame, box, r);
            });
        },
        [&] {
            const auto run = orb::testing::open3dTsdfFusion(tsdfViews, settings);
            orb::bench::CallTime t;
            const std::size_t middle = run.seconds.size() / 2;
            t.wall = run.ok() ? run.seconds[middle] : NAN;
            t.cpu = run.ok() && run.cpuSeconds.size() > middle ? run.cpuSeconds[middle] : -1;
            return t;
        });
    return 0;
}
