// The depth maps' camera pairs of the main job (examples/process_photos.py on the sample scene),
// the inputs of the rules that choose them, and the dense cloud a selection gives, against the
// sample scene's truth. Not a comparison with a peer: the figures of the round that asked why
// the main job's selection doubled (bench/README.md, "The main job's depth map pairs").
//
// --main-job=OUTPUT reads the project the main job left in OUTPUT (project.orx and its
// project.files, opened as the interface opens it and never saved: nothing of this program's work
// is written to OUTPUT). Its chunk must hold the sample scene's photos (labels view_NNN.png; the
// views of the ring are the first 40, testing::sharedRingSpec), aligned; the similarity from the
// aligned camera centres to the true ones (testing::scorePoses) carries the chunk onto the
// scene's truth. Printed:
// - the alignment: the sensor's calibration, the valid tie points and their projections per
//   camera, each camera's position error after the similarity, the chunk's region in the world,
//   and the valid tie points the region leaves out (above it, towards the cameras, or beside
//   and below it);
// - the selection, made as the dense cloud task makes it with the main job's settings
//   (TaskBuildDenseCloud with downscale 4 and aggressive filtering: its configureDepthMapBuilder,
//   then DepthMapBuilder::selectCameraPairs): per camera the largest count c of tracks it shares
//   with another camera, the threshold t = max(c / 10, point threshold), how many cameras share at
//   least t tracks with it, and the pairs kept with their ring separation (views 9 degrees apart),
//   shared tracks and triangulation angle; the mean count of shared tracks by ring separation and
//   the share of camera pairs that reach the threshold; the pairs by ring separation; the pairs
//   that share tie points outside the region (RectifiedPair::beyondRegion), by how many; and the
//   samples (pixel x disparity) of the pair windows over their ranges and over the matcher's
//   searches (pairMatcherParams: a pair that sees beyond the region searches down to infinity).
// --pairs-of=OTHER keeps only the pairs (by their photos' labels) that the main job's project in
//   OTHER selects: another alignment's selection on this one.
// --raise-region=F raises the region's top by F times its height before anything is selected.
// --beyond=0 or 1 clears or sets every pair's beyond-region flag (default: as selected).
// --build=1 then builds the depth maps of the selection (DepthMapBuilder::reconstructDepth) and the
//   dense cloud (DenseCloudBuilder) as the task does, each timed on the clock and in processor
//   time, with the matcher's samples.
// Scored (mesh/generation/testing/pipeline_scores.h, as the photo chain's test scores its cloud):
// the project's own dense cloud, and the built one. The distance of the points to the true
// surface (median, 90th percentile) and the completeness (the share of the true surface samples,
// 0.05 apart, that two views see, with a point within 0.1, and within 0.05 and 0.2), inside the
// working box of the scene's objects (testing::sceneWorkingBox, 18 x 18 x 3.6) and inside the
// chunk's region; the completeness of the working box's surface that the main job's region
// (before --raise-region) leaves out; and the points farther than 0.5 from the surface.
//
// Threads: the builders' own (OMP_NUM_THREADS; run it under taskset as the main job's figures).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/depth/camera_pair_selection.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/pair_depth.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/components/projections_cache.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/progress.h"
#include "mesh/generation/testing/photo_pipeline.h"
#include "mesh/generation/testing/pipeline_scores.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace {

// The views of the sample scene's ring (the rest are the separate part and the blank photo).
const int kRingViews = testing::sharedRingSpec().photos;
// True surface samples this far apart, covered by a point this near (the photo chain's test).
constexpr double kSampleSpacing = 0.05;
constexpr double kCoverTolerance = 0.1;
// A point this far from the true surface is counted as misplaced.
constexpr double kFarFromSurface = 0.5;

double processorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec) +
           double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sample scene's view index of a photo label ("view_012.png": 12), or -1.
int viewIndex(const Camera& camera) {
    int v = -1;
    return std::sscanf(camera.base()->label().c_str(), "view_%d", &v) == 1 ? v : -1;
}

// Views apart along the ring, either way round.
int ringSeparation(int a, int b) {
    const int d = std::abs(a - b) % kRingViews;
    return std::min(d, kRingViews - d);
}

// A main job's project, opened where it is. Nothing is saved: every change stays in memory.
struct Project {
    std::shared_ptr<Workspace> document = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;

    explicit Project(const std::string& output) {
        std::string reason;
        if (!document->openProject(output + "/project.orx", &reason)) {
            bench::refuseArguments("cannot open the project in " + output + ": " + reason);
        }
        chunk = document->chunks().at(0);
        frame = chunk->frameAt(0);
    }

    std::shared_ptr<Camera> camera(int key) const { return frame->cameraByKey(key); }
};

// The task's depth map builder with the main job's settings, and its selection.
std::vector<CameraPairs> selectAsTheMainJob(const Project& p, DepthMapBuilder& builder) {
    TaskBuildDenseCloud task;
    task.downscale = 4;
    task.filterMode = AggressiveFiltering;
    task.configureDepthMapBuilder(p.frame, builder);
    std::vector<CameraPairs> pairs;
    builder.selectCameraPairs(p.frame, task.depthMapCameras(p.frame), pairs, ProgressCallback());
    return pairs;
}

// The selection's own inputs: its candidates, shared-track table and track points.
struct SelectionInputs {
    std::vector<std::shared_ptr<Camera>> candidates;
    SharedTrackTable table;
    std::vector<TrackPoint> tracks;
    std::unique_ptr<ProjectionsCache> cache;

    SelectionInputs(const Frame& frame, const DepthMapSettings& settings) {
        for (const std::shared_ptr<Camera>& c : frame.cameras()) {
            if (c->base()->enabled() && c->base()->hasTransform(c->masterPlane())) {
                candidates.push_back(c);
            }
        }
        candidates = camerasInRegion(settings, candidates);
        std::set<int> keys;
        for (const std::shared_ptr<Camera>& c : candidates) {
            keys.insert(int(c->key));
        }
        cache = std::make_unique<ProjectionsCache>(frame.pointCloud(), keys.size());
        countSharedTracks(settings, frame, keys, table, *cache);
        tracks = trackPoints(frame);
    }

    int shared(const Camera& a, const Camera& b) const {
        const auto it =
            table.find({std::min(int(a.key), int(b.key)), std::max(int(a.key), int(b.key))});
        return it == table.end() ? 0 : it->second;
    }
};

void printAlignment(const SelectionInputs& in, const DepthMapSettings& s) {
    const Calibration cal = in.candidates.at(0)->base()->calibration(0);
    std::printf(
        "calibration: f %.3f cx %.3f cy %.3f k1 %.3g k2 %.3g k3 %.3g p1 %.3g p2 %.3g "
        "b1 %.3g b2 %.3g\n",
        cal.f, cal.cx, cal.cy, cal.k1, cal.k2, cal.k3, cal.p1, cal.p2, cal.b1, cal.b2);
    std::size_t valid = 0, inside = 0;
    for (const TrackPoint& t : in.tracks) {
        valid += t.valid ? 1 : 0;
        inside += t.valid && s.region.contains({t.x, t.y, t.z}) ? 1 : 0;
    }
    std::size_t projections = 0;
    std::string perCamera;
    for (const std::shared_ptr<Camera>& c : in.candidates) {
        std::size_t own = 0;
        if (const auto list = in.cache->get(*c, c->masterPlane())) {
            for (const PointCloud::Projection& e : list->elements) {
                own += e.track_id < in.tracks.size() && in.tracks[e.track_id].valid ? 1 : 0;
            }
        }
        projections += own;
        perCamera += " " + std::to_string(viewIndex(*c)) + ":" + std::to_string(own);
    }
    std::printf(
        "tie points: %zu tracks, %zu valid, %zu of them in the region; %zu projections of "
        "valid tracks (%.2f a track), %zu cameras\n",
        in.tracks.size(), valid, inside, projections,
        valid ? double(projections) / double(valid) : 0.0, in.candidates.size());
    std::printf("valid projections per camera (view:count):%s\n", perCamera.c_str());
    std::printf("point threshold %d; region: size %.3f %.3f %.3f (chunk units)\n", s.pointThreshold,
                s.region.size.x, s.region.size.y, s.region.size.z);
}

// The valid tie points the region leaves out: above its top (its third axis points towards the
// cameras) or beside or below it, and the most views one of them is seen in.
void printOutside(const SelectionInputs& in, const DepthMapSettings& s) {
    std::vector<int> views(in.tracks.size(), 0);
    for (const std::shared_ptr<Camera>& c : in.candidates) {
        if (const auto list = in.cache->get(*c, c->masterPlane())) {
            for (const PointCloud::Projection& e : list->elements) {
                if (e.track_id < views.size()) {
                    ++views[e.track_id];
                }
            }
        }
    }
    std::size_t above = 0, aside = 0;
    int mostAbove = 0, mostAside = 0;
    for (std::size_t t = 0; t < in.tracks.size(); ++t) {
        const TrackPoint& q = in.tracks[t];
        const vector3<double> point(q.x, q.y, q.z);
        if (!q.valid || s.region.contains(point)) {
            continue;
        }
        // The point along the region's axes, from its centre (the columns of rot).
        const vector3<double> d = point - s.region.center;
        double local[3];
        for (int axis = 0; axis < 3; ++axis) {
            local[axis] = s.region.rot(0, axis) * d.x + s.region.rot(1, axis) * d.y +
                          s.region.rot(2, axis) * d.z;
        }
        if (local[2] > 0.5 * s.region.size.z && std::abs(local[0]) <= 0.5 * s.region.size.x &&
            std::abs(local[1]) <= 0.5 * s.region.size.y) {
            ++above;
            mostAbove = std::max(mostAbove, views[t]);
        } else {
            ++aside;
            mostAside = std::max(mostAside, views[t]);
        }
    }
    std::printf(
        "valid tie points outside the region: %zu above its top (seen by up to %d views), "
        "%zu beside or below it (up to %d views)\n",
        above, mostAbove, aside, mostAside);
}

void printSelection(const Project& p, const SelectionInputs& in, const DepthMapSettings& s,
                    const std::vector<CameraPairs>& pairs) {
    std::map<int, const CameraPairs*> chosen;
    for (const CameraPairs& cp : pairs) {
        chosen[cp.cameraKey] = &cp;
    }
    std::printf(
        "per camera: view, c (most tracks shared with one camera), t = max(c / 10, %d), "
        "cameras sharing >= t, pairs kept; each pair as separation:shared,angle (deg)\n",
        s.pointThreshold);
    std::map<int, int> bySeparation;
    std::size_t total = 0;
    for (const std::shared_ptr<Camera>& a : in.candidates) {
        int best = 0;
        for (const std::shared_ptr<Camera>& b : in.candidates) {
            if (b != a) {
                best = std::max(best, in.shared(*a, *b));
            }
        }
        const int t = std::max(best / 10, s.pointThreshold);
        int reaching = 0;
        for (const std::shared_ptr<Camera>& b : in.candidates) {
            reaching += b != a && in.shared(*a, *b) >= t ? 1 : 0;
        }
        const auto found = chosen.find(int(a->key));
        const CameraPairs* cp = found == chosen.end() ? nullptr : found->second;
        std::printf("  %2d %4d %4d %3d %3zu ", viewIndex(*a), best, t, reaching,
                    cp ? cp->pairs.size() : 0);
        for (std::size_t k = 0; cp && k < cp->pairs.size(); ++k) {
            const RectifiedPair& rp = cp->pairs[k];
            const std::shared_ptr<Camera> b = p.camera(rp.neighbourKey);
            const int sep = ringSeparation(viewIndex(*a), viewIndex(*b));
            std::printf(" %d:%d,%.1f", sep, in.shared(*a, *b), rp.angle * 180 / M_PI);
            ++bySeparation[sep];
            ++total;
        }
        std::printf("\n");
    }
    std::printf("mean shared tracks by ring separation (share of camera pairs >= %d):",
                s.pointThreshold);
    std::map<int, std::pair<double, int>> mean;
    std::map<int, int> reach;
    for (const std::shared_ptr<Camera>& a : in.candidates) {
        for (const std::shared_ptr<Camera>& b : in.candidates) {
            if (a != b) {
                const int sep = ringSeparation(viewIndex(*a), viewIndex(*b));
                const int n = in.shared(*a, *b);
                mean[sep].first += n;
                ++mean[sep].second;
                reach[sep] += n >= s.pointThreshold ? 1 : 0;
            }
        }
    }
    for (const auto& [sep, m] : mean) {
        std::printf(" %d:%.0f(%.2f)", sep, m.first / m.second, double(reach[sep]) / m.second);
    }
    std::printf("\npairs %zu of %zu cameras; by ring separation:", total, pairs.size());
    for (const auto& [sep, n] : bySeparation) {
        std::printf(" %d:%d", sep, n);
    }
    std::size_t beyond = 0;
    double windowSamples = 0, searchSamples = 0;
    std::map<std::size_t, int> byOutside;
    for (const CameraPairs& cp : pairs) {
        for (const RectifiedPair& rp : cp.pairs) {
            beyond += rp.beyondRegion ? 1 : 0;
            const double area = double(rp.width) * double(rp.height);
            windowSamples += area * rp.disparityCount;
            searchSamples += area * pairMatcherParams(s, rp).disp_num;
            std::vector<vector3<float>> common;
            std::size_t outside = 0;
            commonTiePoints(p.camera(cp.cameraKey), p.camera(rp.neighbourKey), *in.cache, s,
                            in.tracks, common, &outside);
            ++byOutside[std::min<std::size_t>(outside, 10)];
        }
    }
    std::printf(
        "\npairs that see beyond the region %zu; by tie points shared outside it (10: 10 "
        "or more):",
        beyond);
    for (const auto& [n, k] : byOutside) {
        std::printf(" %zu:%d", n, k);
    }
    std::printf("\nsamples: windows x ranges %.0f M, windows x searches %.0f M\n",
                windowSamples / 1e6, searchSamples / 1e6);
}

// Only the pairs of `pairs` whose photos (reference, neighbour) `keep` holds, by view index.
std::vector<CameraPairs> onlyPairsOf(const Project& p, const std::vector<CameraPairs>& pairs,
                                     const std::set<std::pair<int, int>>& keep) {
    std::vector<CameraPairs> out;
    for (const CameraPairs& cp : pairs) {
        CameraPairs kept;
        kept.cameraKey = cp.cameraKey;
        const int a = viewIndex(*p.camera(cp.cameraKey));
        for (const RectifiedPair& rp : cp.pairs) {
            if (keep.count({a, viewIndex(*p.camera(rp.neighbourKey))}) != 0) {
                kept.pairs.push_back(rp);
            }
        }
        if (!kept.pairs.empty()) {
            out.push_back(std::move(kept));
        }
    }
    return out;
}

std::set<std::pair<int, int>> viewPairs(const Project& p, const std::vector<CameraPairs>& pairs) {
    std::set<std::pair<int, int>> out;
    for (const CameraPairs& cp : pairs) {
        for (const RectifiedPair& rp : cp.pairs) {
            out.insert({viewIndex(*p.camera(cp.cameraKey)), viewIndex(*p.camera(rp.neighbourKey))});
        }
    }
    return out;
}

// The chunk on the scene's truth, and the true surface a cloud is scored against.
struct Truth {
    testing::RenderedScene scene = testing::describeScene(testing::sharedRingSpec());
    testing::AlignedPhotos photos;          // the ring's aligned cameras and their views
    Region region;                          // the chunk's region in the world
    std::vector<vector3<double>> inBox;     // two views see it, in the working box
    std::vector<vector3<double>> inRegion;  // two views see it, in the region
    std::vector<vector3<double>> leftOut;   // of inBox, what the main job's region leaves out
};

// `ownRegion`: the region the main job left (before --raise-region), in the chunk.
bool fitTruth(const Project& p, const Region& ownRegion, Truth& truth) {
    testing::AlignedPhotos& photos = truth.photos;
    for (const std::shared_ptr<Camera>& c : p.frame->cameras()) {
        const int v = viewIndex(*c);
        if (v >= 0 && v < kRingViews && c->base()->hasTransform(0)) {
            photos.cameras.push_back(c);
            photos.views.push_back(&truth.scene.views.at(std::size_t(v)));
        }
    }
    if (!testing::scorePoses(photos)) {
        std::printf("too few cameras of the sample scene's ring are aligned to score anything\n");
        return false;
    }
    std::printf("position error per camera after the similarity (view:error):");
    for (std::size_t k = 0; k < photos.cameras.size(); ++k) {
        const vector3<double> c =
            transformPoint(photos.toTruth, photos.cameras[k]->base()->center(0));
        const double* t = photos.views[k]->centre;
        std::printf(" %d:%.3f", viewIndex(*photos.cameras[k]),
                    std::hypot(c.x - t[0], c.y - t[1], c.z - t[2]));
    }
    const testing::PoseAccuracy& a = photos.accuracy;
    std::printf(
        "\nposes: %zu aligned, rotation error mean %.4f max %.4f deg, position rms %.4f "
        "max %.4f (the ring is %.1f across)\n",
        a.aligned, a.rotationMeanDegrees, a.rotationMaxDegrees, a.positionRms, a.positionMax,
        truth.scene.sceneSize);
    truth.region = p.chunk->frameBase()->region();
    truth.region.applyTransform(photos.toTruth);
    const Region& r = truth.region;
    std::printf("region in the world: centre %.2f %.2f %.2f, size %.2f %.2f %.2f\n", r.center.x,
                r.center.y, r.center.z, r.size.x, r.size.y, r.size.z);
    const Region box = testing::sceneWorkingBox();
    truth.inBox = testing::reconstructibleSurface(truth.scene, photos.views, kSampleSpacing, box);
    truth.inRegion =
        testing::reconstructibleSurface(truth.scene, photos.views, kSampleSpacing, truth.region);
    Region own = ownRegion;
    own.applyTransform(photos.toTruth);
    for (const vector3<double>& s : truth.inBox) {
        if (!own.contains(s)) {
            truth.leftOut.push_back(s);
        }
    }
    return true;
}

void printScore(const Truth& truth, const std::shared_ptr<DenseCloud>& cloud, const char* what) {
    const std::vector<vector3<double>> points =
        testing::densePointsInWorld(cloud, truth.photos.toTruth);
    const auto line = [&](const char* where, const std::vector<vector3<double>>& surface,
                          const Region& box) {
        const testing::SurfaceScore s =
            testing::scoreSurface(points, truth.scene, surface, box, kCoverTolerance, {0.05, 0.2});
        std::printf(
            "  %s: %zu points, distance median %.4f p90 %.4f; completeness %.3f (within "
            "0.05 %.3f, 0.2 %.3f) of %zu samples\n",
            where, s.points, s.median, s.p90, s.completeness, s.completenessAt[0],
            s.completenessAt[1], surface.size());
    };
    std::size_t far = 0;
    for (const vector3<double>& q : points) {
        const double x[3] = {q.x, q.y, q.z};
        far += testing::distanceToSurface(truth.scene, x) > kFarFromSurface ? 1 : 0;
    }
    std::printf("%s: %zu points, %zu farther than %.1f from the true surface\n", what,
                points.size(), far, kFarFromSurface);
    line("in the working box", truth.inBox, testing::sceneWorkingBox());
    line("in the region", truth.inRegion, truth.region);
    const testing::SurfaceScore out = testing::scoreSurface(
        points, truth.scene, truth.leftOut, testing::sceneWorkingBox(), kCoverTolerance, {0.2});
    std::printf(
        "  the working box's surface outside the main job's region: completeness %.3f (within 0.2 "
        "%.3f) of %zu samples\n",
        out.completeness, out.completenessAt[0], truth.leftOut.size());
}

std::shared_ptr<DenseCloud> buildSelection(const Project& p, DepthMapBuilder& builder,
                                           const std::vector<CameraPairs>& pairs) {
    builder.initDevices();
    const auto depthStart = std::chrono::steady_clock::now();
    const double depthProcessor = processorSeconds();
    builder.reconstructDepth(p.frame, pairs, ProgressCallback());
    const double depthWall = secondsSince(depthStart);
    const double depthCpu = processorSeconds() - depthProcessor;
    std::int64_t samples = 0;
    for (const DepthWorkerContext& w : builder.workers) {
        samples += w.totalSamples;
    }
    const auto fusionStart = std::chrono::steady_clock::now();
    const double fusionProcessor = processorSeconds();
    DenseCloudBuilder dense;
    dense.region = p.chunk->frameBase()->region();
    auto cloud = std::make_shared<DenseCloud>();
    dense.build(p.frame, builder.depthMaps.get(), cloud.get(), ProgressCallback());
    std::printf(
        "built: depth maps %.1f s (processor %.1f s), matcher samples %.0f M; dense cloud "
        "%.1f s (processor %.1f s)\n",
        depthWall, depthCpu, double(samples) / 1e6, secondsSince(fusionStart),
        processorSeconds() - fusionProcessor);
    return cloud;
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::Options options(&argc, argv,
                           {"--main-job", "--pairs-of", "--raise-region", "--beyond", "--build"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    const std::string output = options.text("--main-job", "");
    if (output.empty()) {
        bench::refuseArguments("--main-job=OUTPUT names the folder the main job left");
    }
    const std::string other = options.text("--pairs-of", "");
    const double raise = options.real("--raise-region", 0, 0, 10);
    const long beyond = options.integer("--beyond", -1, -1, 1);
    const bool build = options.integer("--build", 0, 0, 1) != 0;

    registerDocumentComponents();
    registerDenseCloudComponent();
    installProjectXmlStorage();
    const Project project(output);
    const Region ownRegion = project.chunk->frameBase()->region();
    if (raise > 0) {
        Region r = project.chunk->frameBase()->region();
        const double added = raise * r.size.z;
        r.size.z += added;
        r.center = r.center + r.rot * vector3<double>(0, 0, 0.5 * added);
        project.chunk->setRegion(r);
    }
    DepthMapBuilder builder;
    std::vector<CameraPairs> pairs = selectAsTheMainJob(project, builder);
    const DepthMapSettings& settings = builder.settings;
    const SelectionInputs inputs(*project.frame, settings);
    printAlignment(inputs, settings);
    printOutside(inputs, settings);
    printSelection(project, inputs, settings, pairs);
    if (!other.empty()) {
        const Project theirs(other);
        DepthMapBuilder theirBuilder;
        pairs = onlyPairsOf(project, pairs,
                            viewPairs(theirs, selectAsTheMainJob(theirs, theirBuilder)));
        std::printf("only the pairs that the project in %s selects:\n", other.c_str());
        printSelection(project, inputs, settings, pairs);
    }
    if (beyond >= 0) {
        for (CameraPairs& cp : pairs) {
            for (RectifiedPair& rp : cp.pairs) {
                rp.beyondRegion = beyond != 0;
            }
        }
        std::printf("every pair's beyond-region flag %s\n", beyond != 0 ? "set" : "cleared");
    }
    Truth truth;
    if (!fitTruth(project, ownRegion, truth)) {
        return 1;
    }
    if (const std::shared_ptr<DenseCloud> own = project.frame->denseCloud()) {
        printScore(truth, own, "the project's dense cloud");
    }
    if (build) {
        printScore(truth, buildSelection(project, builder, pairs), "the built dense cloud");
    }
    return 0;
}
