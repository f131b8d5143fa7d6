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
// point spacing and the peer under half of it (the scores say which is closer).
// Times: medians of alternating calls (fair_comparison.h). Memory: growth of the peak resident
// memory over the resident memory before the call, the same measure on both sides (ours: the peak
// is reset through /proc/self/clear_refs first).
//
// Environment: ORB_FB_VIEWS (default 16), ORB_FB_WIDTH (default 320; height 3/4 of it),
// ORB_FB_THREADS (default 4; run with 1 too), ORB_FB_ROUNDS (default 5). Skips with a message when
// Open3D is missing. For profiling and for comparing two builds of ours on a busy machine:
// ORB_FB_OURS_ONLY=n times n calls of ours alone (no peer, no scores) and prints their medians;
// ORB_FB_SCORE_ONLY=1 scores one call of ours and stops (no peer, no timing);
// ORB_FB_VERBOSE=1 lets the builder's console lines (stage times) through. ORB_FB_WORST=1 prints,
// for ours and each peer, where the farthest tenth of the points lies (printFarPoints) and which
// surface samples are left uncovered (printUncovered); set ORB_FB_ROUNDS=1 to skip most timing.

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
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
    std::printf("%-7s %8zu points  mean %.5f  p90 %.5f  outliers %.4f %%  completeness %.4f %%\n",
                who, s.points, s.meanDistance, s.p90Distance, 100 * s.outlierShare,
                100 * s.completeness);
}

// Where the far points of a cloud lie (ORB_FB_WORST=1): the points at or beyond the cloud's 90th
// percentile distance beside all its points, split by what the true surface near them is like, so
// that the cause of a long tail shows. Per point: the nearest surface point q (along the gradient
// of the distance), then
// - "crease": the surface within 2 spacings of q is not one plane (a box edge, a rim, the line
//   where an object meets the ground), tested by stepping 2 spacings along q's tangent plane;
// - "views": how many views see q (within a spacing of their true depth);
// - "grazing": the largest cosine between q's normal and the ray to a view that sees it;
// - "side": in front of the surface (outside the solids) or behind it.
struct FarSplit {
    const char* name;
    std::size_t far = 0, all = 0;
};

void printFarPoints(const char* who, const orb::testing::FusionViews& v,
                    const std::vector<V3>& points, double spacing) {
    const auto& scene = v.scene;
    const auto dist = [&](const V3& p) {
        const double x[3] = {p.x, p.y, p.z};
        return orb::testing::distanceToSurface(scene, x);
    };
    const auto inside = [&](const V3& p) {
        const double x[3] = {p.x, p.y, p.z};
        return orb::testing::insideScene(scene, x);
    };
    std::vector<V3> kept;
    std::vector<double> d;
    for (const V3& p : points) {
        if (v.box.contains(p)) {
            kept.push_back(p);
            d.push_back(dist(p));
        }
    }
    if (kept.empty()) {
        return;
    }
    std::vector<double> sorted = d;
    const auto at = sorted.begin() + std::ptrdiff_t(sorted.size() * 9 / 10);
    std::nth_element(sorted.begin(), at, sorted.end());
    const double p90 = *at;
    enum { crease, flat, views1to3, views4to7, views8up, grazing, oblique, facing, front, behind };
    FarSplit split[] = {{"near a crease"},
                        {"flat"},
                        {"seen by 1-3 views"},
                        {"seen by 4-7 views"},
                        {"seen by 8+"},
                        {"best cosine < 0.3"},
                        {"best cosine 0.3-0.7"},
                        {"best cosine > 0.7"},
                        {"in front"},
                        {"behind"}};
    double farMeanSigned = 0;
    // Signed distance (+ in front of the surface) summed by the surface's facing.
    double signedSum[3] = {0, 0, 0};
    std::size_t signedCount[3] = {0, 0, 0};
    const double h = 0.05 * spacing, step = 2 * spacing;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const V3& p = kept[i];
        const bool isFar = d[i] >= p90;
        V3 g(dist(p + V3(h, 0, 0)) - dist(p - V3(h, 0, 0)),
             dist(p + V3(0, h, 0)) - dist(p - V3(0, h, 0)),
             dist(p + V3(0, 0, h)) - dist(p - V3(0, 0, h)));
        const bool in = inside(p);
        // Outside, the distance grows away from the surface; inside, it grows toward the middle.
        V3 n = g.norm() > 0 ? g / g.norm() : V3(0, 0, 1);
        if (in) {
            n = -n;
        }
        const V3 q = p - n * (in ? -d[i] : d[i]);
        V3 t1 = std::abs(n.z) < 0.9 ? n.cross(V3(0, 0, 1)) : n.cross(V3(1, 0, 0));
        t1 = t1 / t1.norm();
        const V3 t2 = n.cross(t1);
        double off = 0;
        for (const V3& u : {t1, -t1, t2, -t2}) {
            off = std::max(off, dist(q + u * step));
        }
        int seen = 0;
        double best = 0;
        const double x[3] = {q.x, q.y, q.z};
        for (const auto& view : scene.views) {
            if (view.group == 0 && orb::testing::seenBy(scene, view, x, spacing)) {
                ++seen;
                const V3 c(view.centre[0], view.centre[1], view.centre[2]);
                best = std::max(best, n.dot((c - q) / (c - q).norm()));
            }
        }
        const int which[] = {off > 0.2 * step ? crease : flat,
                             seen <= 3   ? views1to3
                             : seen <= 7 ? views4to7
                                         : views8up,
                             best < 0.3   ? grazing
                             : best < 0.7 ? oblique
                                          : facing,
                             in ? behind : front};
        for (int k : which) {
            split[k].all += 1;
            split[k].far += isFar ? 1 : 0;
        }
        farMeanSigned += isFar ? (in ? -d[i] : d[i]) : 0;
        const int facingUp = n.z > 0.9 ? 0 : std::abs(n.z) < 0.3 ? 1 : 2;
        signedSum[facingUp] += in ? -d[i] : d[i];
        signedCount[facingUp] += 1;
    }
    const std::size_t farCount =
        std::size_t(std::count_if(d.begin(), d.end(), [&](double e) { return e >= p90; }));
    std::printf(
        "        %s: far points (distance >= p90 %.4f): %zu of %zu, mean signed %.4f "
        "(+ in front)\n",
        who, p90, farCount, kept.size(),
        farMeanSigned / double(std::max<std::size_t>(1, farCount)));
    std::printf(
        "          mean signed distance: facing up %.4f (%zu), upright %.4f (%zu), other %.4f "
        "(%zu)\n",
        signedSum[0] / double(std::max<std::size_t>(1, signedCount[0])), signedCount[0],
        signedSum[1] / double(std::max<std::size_t>(1, signedCount[1])), signedCount[1],
        signedSum[2] / double(std::max<std::size_t>(1, signedCount[2])), signedCount[2]);
    for (const FarSplit& s : split) {
        std::printf("          %-20s %5.1f %% of far points, %5.1f %% of all (%zu far of %zu)\n",
                    s.name, 100.0 * double(s.far) / double(farCount),
                    100.0 * double(s.all) / double(kept.size()), s.far, s.all);
    }
}

// The surface samples a cloud leaves uncovered (no point within 1.5 spacings), split as the far
// points are, with the solid each lies on and its nearest point's distance (ORB_FB_WORST=1).
void printUncovered(const char* who, const orb::testing::FusionViews& v,
                    const std::vector<V3>& samples, const std::vector<V3>& points, double spacing) {
    const double tolerance = 1.5 * spacing;
    std::unordered_map<std::int64_t, std::vector<V3>> cells;
    const auto cellOf = [&](double x) { return std::int64_t(std::floor(x / tolerance)); };
    const auto key = [](std::int64_t i, std::int64_t j, std::int64_t k) {
        return ((i & 0xFFFFF) << 40) | ((j & 0xFFFFF) << 20) | (k & 0xFFFFF);
    };
    for (const V3& p : points) {
        cells[key(cellOf(p.x), cellOf(p.y), cellOf(p.z))].push_back(p);
    }
    const auto nearest = [&](const V3& s) {
        double best = INFINITY;
        for (int a = -2; a <= 2; ++a) {
            for (int b = -2; b <= 2; ++b) {
                for (int c = -2; c <= 2; ++c) {
                    const auto it =
                        cells.find(key(cellOf(s.x) + a, cellOf(s.y) + b, cellOf(s.z) + c));
                    if (it != cells.end()) {
                        for (const V3& p : it->second) {
                            best = std::min(best, (p - s).norm());
                        }
                    }
                }
            }
        }
        return best;
    };
    // The samples' normals and solids, as seenSamples took them.
    orb::testing::SurfaceRegion region;
    region.centreX = v.box.center.x;
    region.centreY = v.box.center.y;
    region.radius = 0.5 * std::hypot(v.box.size.x, v.box.size.y);
    std::unordered_map<std::int64_t, orb::testing::SurfaceSample> byCell;
    const auto fine = [&](double x) { return std::int64_t(std::floor(x / (0.01 * spacing))); };
    for (const auto& s : orb::testing::surfaceSamples(v.scene, 0.1, region)) {
        byCell[key(fine(s.point[0]), fine(s.point[1]), fine(s.point[2]))] = s;
    }
    std::size_t uncovered = 0, crease = 0, few = 0, grazing = 0, ground = 0;
    std::printf("        %s: uncovered surface samples (no point within %.4f):\n", who, tolerance);
    for (const V3& s : samples) {
        const double dn = nearest(s);
        if (dn <= tolerance) {
            continue;
        }
        ++uncovered;
        const auto it = byCell.find(key(fine(s.x), fine(s.y), fine(s.z)));
        const V3 n = it == byCell.end()
                         ? V3(0, 0, 1)
                         : V3(it->second.normal[0], it->second.normal[1], it->second.normal[2]);
        const int solid = it == byCell.end() ? -1 : it->second.solid;
        const bool isGround = solid >= 0 && std::size_t(solid) < v.scene.primitives.size() &&
                              v.scene.primitives[std::size_t(solid)].ground;
        V3 t1 = std::abs(n.z) < 0.9 ? n.cross(V3(0, 0, 1)) : n.cross(V3(1, 0, 0));
        t1 = t1 / t1.norm();
        const V3 t2 = n.cross(t1);
        double off = 0;
        for (const V3& u : {t1, -t1, t2, -t2}) {
            const V3 q = s + u * (2 * spacing);
            const double x[3] = {q.x, q.y, q.z};
            off = std::max(off, orb::testing::distanceToSurface(v.scene, x));
        }
        int seen = 0;
        double best = 0;
        const double x[3] = {s.x, s.y, s.z};
        for (const auto& view : v.scene.views) {
            if (view.group == 0 && orb::testing::seenBy(v.scene, view, x, spacing)) {
                ++seen;
                const V3 c(view.centre[0], view.centre[1], view.centre[2]);
                best = std::max(best, n.dot((c - s) / (c - s).norm()));
            }
        }
        crease += off > 0.4 * spacing;
        few += seen <= 3;
        grazing += best < 0.3;
        ground += isGround;
        if (uncovered <= 40) {
            std::printf(
                "          (%.3f %.3f %.3f) solid %d%s, normal (%.2f %.2f %.2f), %d views, "
                "best cosine %.2f, %s, nearest point %.4f\n",
                s.x, s.y, s.z, solid, isGround ? " (ground)" : "", n.x, n.y, n.z, seen, best,
                off > 0.4 * spacing ? "crease" : "flat", dn);
        }
    }
    std::printf(
        "          %zu uncovered of %zu: %zu near a crease, %zu seen by 1-3 views, %zu with "
        "best cosine < 0.3, %zu on the ground\n",
        uncovered, samples.size(), crease, few, grazing, ground);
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
    const bool worst = envInt("ORB_FB_WORST", 0) != 0;
    if (worst) {
        printFarPoints("ours", scene, ours, resolution);
        printUncovered("ours", scene, samples, ours, resolution);
    }
    std::printf("peak memory growth: ours %.1f MB\n", oursPeakMB);
    if (envInt("ORB_FB_SCORE_ONLY", 0) != 0) {
        return 0;
    }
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
        if (worst) {
            printFarPoints(name, scene, peer.points, resolution);
            printUncovered(name, scene, samples, peer.points, resolution);
        }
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
