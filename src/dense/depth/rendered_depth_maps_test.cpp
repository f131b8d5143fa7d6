// Depth maps of a POV-Ray scene with known geometry, built through the depth map builder as a
// quick user run would (medium quality: photos reduced 4 times, default filtering), scored per
// camera against the ray-cast truth: median depth error relative to depth, and completeness (the
// share of pixels whose ray meets the scene that got a depth within 1 %). Once with the true poses
// and calibration, once after our own matching and alignment of the same photos.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace rendered_depth_maps_test {

using testing::DepthScore;
using testing::RenderedDepthChunk;
using testing::RenderedScene;
using testing::RenderedView;
using testing::TruthPose;

// 12 views of the alignment tests' ring, 27 to 36 degrees apart (views 0, 3, 6, 10, 13, 16, ...).
const RenderedScene& ringScene() {
    static const RenderedScene scene = testing::renderedMainViews(
        testing::sharedRingSpec(), [](std::size_t k) { return k % 10 % 3 == 0 && k % 10 != 9; });
    return scene;
}

// A depth within 1 % of the truth counts towards completeness.
constexpr double kTolerance = 0.01;

// What every camera must reach. The first runs (2026-12-17, 12 views, medium quality) gave
// medians of 0.21-0.28 % and completeness 0.69-0.79 with the true poses, 0.18-0.29 % and
// 0.63-0.73 after alignment; the targets keep a margin below them.
struct Targets {
    double medianError;   // relative, at most
    double completeness;  // at least
};
constexpr Targets kTruePoseTargets{0.004, 0.60};
constexpr Targets kAlignedTargets{0.004, 0.55};

bool meets(const DepthScore& s, const Targets& t) {
    return s.medianRelativeError <= t.medianError && s.completeness() >= t.completeness;
}

// Depth map settings of a quick run: defaults, photos reduced 4 times.
DepthMapSettings quickSettings() {
    DepthMapSettings s;
    s.downscale = 4;
    return s;
}

// Builds the depth maps of every camera of `c` on the builder's workers (the processor alone
// unless a device is given) and scores each against the truth with the camera poses `poses`
// (truth world) and `depthScale`.
std::vector<DepthScore> buildAndScore(RenderedDepthChunk& c, const RenderedScene& scene,
                                      const std::vector<TruthPose>& poses, double depthScale,
                                      const testing::OclTestDevice* device = nullptr,
                                      std::size_t cameras = 0) {
    DepthMapBuilder builder;
    builder.settings = quickSettings();
    if (device) {
        builder.addDevice(device->platform, device->device, "test device");
    }
    std::set<int> keys;
    const std::size_t n = cameras ? std::min(cameras, c.cameras.size()) : c.cameras.size();
    for (std::size_t k = 0; k < n; ++k) {
        keys.insert(c.cameras[k]->key);
    }
    {
        testing::LogCapture capture;
        builder.initDevices();
        builder.buildDepthMaps(c.frame, keys, ProgressCallback());
    }
    std::vector<DepthScore> out;
    for (std::size_t k = 0; k < n; ++k) {
        const auto map = builder.depthMaps->depthMap(c.cameras[k]->key);
        if (!map) {
            out.push_back(DepthScore());
            continue;
        }
        out.push_back(testing::scoreDepth(scene, map->image(), map->calibration, poses[k],
                                          depthScale, kTolerance));
    }
    return out;
}

// Prints the figures of every camera and checks them against the targets.
void report(const char* what, const RenderedDepthChunk& c, const std::vector<DepthScore>& scores,
            const Targets& targets) {
    std::printf("%s: camera, median relative error, completeness, depth pixels / true pixels\n",
                what);
    for (std::size_t k = 0; k < scores.size(); ++k) {
        const DepthScore& s = scores[k];
        std::printf("  %s %.4f %.3f %zu/%zu\n", c.views[k]->label.c_str(), s.medianRelativeError,
                    s.completeness(), s.depthPixels, s.truthPixels);
        EXPECT_TRUE(meets(s, targets)) << c.views[k]->label << ": median " << s.medianRelativeError
                                       << ", completeness " << s.completeness();
        ::testing::Test::RecordProperty(
            std::string(what) + "." + c.views[k]->label,
            std::to_string(s.medianRelativeError) + " " + std::to_string(s.completeness()));
    }
}

std::vector<TruthPose> truePoses(const RenderedDepthChunk& c) {
    std::vector<TruthPose> out;
    for (const RenderedView* v : c.views) {
        out.push_back(testing::viewPose(*v));
    }
    return out;
}

// The acceptance rules, just inside and just outside each of their two limits.
TEST(RenderedDepthMaps, AcceptanceRuleLimits) {
    const auto score = [](double median, double completeness) {
        DepthScore s;
        s.truthPixels = 100000;
        s.depthPixels = 100000;
        s.accuratePixels = static_cast<std::size_t>(std::lround(completeness * 100000));
        s.medianRelativeError = median;
        return s;
    };
    for (const Targets& t : {kTruePoseTargets, kAlignedTargets}) {
        const double m = t.medianError, c = t.completeness;
        EXPECT_TRUE(meets(score(m, c), t));
        EXPECT_TRUE(meets(score(m * 0.99, c + 0.01), t));
        EXPECT_FALSE(meets(score(m * 1.01, c + 0.01), t));
        EXPECT_FALSE(meets(score(m * 0.99, c - 0.01), t));
        EXPECT_FALSE(meets(score(std::nan(""), 1), t)) << "a map without depths fails";
    }
}

// The score itself: depths a hair inside and outside the tolerance, missing depths, depths on the
// sky and the scale of an alignment.
TEST(RenderedDepthMaps, ScoreCountsDepthsWithinTheTolerance) {
    const RenderedScene scene = testing::flatGroundScene(8, 6, 8, 3, 0.2);
    RenderedView view;
    const double centre[3] = {0, 0, 10}, target[3] = {0, 0, 0};
    testing::rendered_scene_detail::lookAt(view, centre, target);
    const std::vector<float> truth = testing::trueDepthImage(scene, view);
    Calibration calibration = testing::trueCalibration(scene);
    // Half of the view sees the disc of radius 3 from 10 above (2.4 to the image's side).
    typed_image<float> depth(8, 6, 1);
    std::size_t ground = 0, sky = 0;
    for (std::size_t y = 0; y < 6; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            const float t = truth[y * 8 + x];
            if (std::isnan(t)) {
                depth.at(x, y, 0) = 5;  // a depth on the sky
                ++sky;
                continue;
            }
            // Alternately a hair inside and outside 1 %, in map units of half the truth's.
            const double factor = (ground++ % 2 == 0) ? 1.0099 : 0.9899;
            depth.at(x, y, 0) = static_cast<float>(t * factor / 2);
        }
    }
    depth.at(3, 2, 0) = 0;  // a central pixel without depth
    ASSERT_GT(ground, 8u);
    ASSERT_GT(sky, 0u);
    const DepthScore s =
        testing::scoreDepth(scene, depth, calibration, testing::viewPose(view), 2, kTolerance);
    EXPECT_EQ(s.truthPixels, ground);
    EXPECT_EQ(s.depthPixels, ground - 1);
    EXPECT_EQ(s.spuriousPixels, sky);
    EXPECT_NEAR(static_cast<double>(s.accuratePixels), (ground - 1) / 2.0, 1.0);
    EXPECT_NEAR(s.medianRelativeError, 0.01, 0.0002);
}

// True poses, true calibration and tie points of the true surface: the depth maps alone.
TEST(RenderedDepthMaps, WithTruePosesOnTheProcessor) {
    const RenderedScene& scene = ringScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    auto c = testing::renderedDepthChunk(scene, testing::trueCalibration(scene));
    testing::placeAtTruth(*c, scene, 0.25, 20);
    const std::vector<DepthScore> scores = buildAndScore(*c, scene, truePoses(*c), 1);
    ASSERT_EQ(scores.size(), 12u);
    report("true poses, CPU", *c, scores, kTruePoseTargets);
}

// Ring neighbours up to 2 apart (up to about 60 degrees).
std::vector<ImagePair> ringPairs(std::size_t n) {
    std::vector<ImagePair> pairs;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t d = 1; d <= 2; ++d) {
            const auto a = static_cast<std::int32_t>(i);
            const auto b = static_cast<std::int32_t>((i + d) % n);
            pairs.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    return pairs;
}

// The poses of the aligned cameras in the truth's world through the similarity from their centres
// to the true ones, and its scale; false when fewer than 3 cameras are aligned.
bool posesInTruth(const RenderedDepthChunk& c, std::vector<TruthPose>& poses, double& scale) {
    std::vector<double> source, target;
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        const auto base = c.cameras[k]->base();
        if (!base->hasTransform(0)) {
            return false;
        }
        const vector3<double> centre = base->center(0);
        source.insert(source.end(), {centre.x, centre.y, centre.z});
        target.insert(target.end(), c.views[k]->centre, c.views[k]->centre + 3);
    }
    double T[16];
    if (!estimateSimilarity(T, source.data(), target.data(), c.cameras.size(), nullptr, true,
                            nullptr)) {
        return false;
    }
    scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    poses.assign(c.cameras.size(), TruthPose());
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        // The chunk-to-camera rotation R becomes R G^T in the truth's world (G the similarity's
        // rotation); the centre maps through the similarity.
        const std::array<double, 12> pose = c.cameras[k]->base()->pose(0);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                double v = 0;
                for (int l = 0; l < 3; ++l) {
                    v += pose[4 * a + l] * T[4 * b + l] / scale;
                }
                poses[k].rotation[3 * a + b] = v;
            }
            poses[k].centre[a] = T[4 * a] * source[3 * k] + T[4 * a + 1] * source[3 * k + 1] +
                                 T[4 * a + 2] * source[3 * k + 2] + T[4 * a + 3];
        }
    }
    return true;
}

// Our own matching and alignment of the same photos, the focal length starting 8 % off, then the
// depth maps in the aligned chunk, scored in the truth's world through the similarity.
// The processor worker matches several cameras at once, each with its share of the threads: the
// maps of eight cameras must come out byte for byte the same on one thread (one camera at a time)
// as on four (four lanes), whichever lane got which camera.
TEST(RenderedDepthMaps, TheSameBytesOnOneThreadAndOnFour) {
    const RenderedScene& scene = ringScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    auto c = testing::renderedDepthChunk(scene, testing::trueCalibration(scene));
    testing::placeAtTruth(*c, scene, 0.25, 20);
    std::set<int> keys;
    for (std::size_t k = 0; k < 8; ++k) {
        keys.insert(c->cameras[k]->key);
    }
    const int saved = omp_get_max_threads();
    std::vector<std::vector<unsigned char>> first;
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        DepthMapBuilder builder;
        builder.settings = quickSettings();
        {
            testing::LogCapture capture;
            builder.initDevices();
            builder.buildDepthMaps(c->frame, keys, ProgressCallback());
        }
        EXPECT_EQ(builder.processorThreads, threads);
        EXPECT_EQ(builder.lanes, threads) << "one camera per thread";
        std::vector<std::vector<unsigned char>> bytes;
        for (const int key : keys) {
            const auto map = builder.depthMaps->depthMap(key);
            ASSERT_TRUE(map) << key;
            const typed_image<float> image = map->image();
            ASSERT_EQ(image.stride, image.width);
            std::vector<unsigned char> b(image.width * image.height * sizeof(float));
            std::memcpy(b.data(), image.data, b.size());
            const Calibration& cal = map->calibration;
            for (const double v : {cal.f, cal.cx, cal.cy, double(cal.width), double(cal.height)}) {
                const auto* p = reinterpret_cast<const unsigned char*>(&v);
                b.insert(b.end(), p, p + sizeof v);
            }
            bytes.push_back(std::move(b));
        }
        // FNV-1a of every byte, printed so that a change of the maps themselves shows in the log.
        std::uint64_t h = 1469598103934665603ull;
        for (const auto& b : bytes) {
            for (const unsigned char v : b) {
                h = (h ^ v) * 1099511628211ull;
            }
        }
        std::printf("depth maps on %d threads: checksum %016llx\n", threads,
                    static_cast<unsigned long long>(h));
        if (first.empty()) {
            first = std::move(bytes);
            continue;
        }
        ASSERT_EQ(bytes.size(), first.size());
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            EXPECT_TRUE(bytes[k] == first[k])
                << "camera " << k << " differs on " << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

TEST(RenderedDepthMaps, AfterOurOwnAlignment) {
    const RenderedScene& scene = ringScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    Calibration guess = testing::trueCalibration(scene);
    guess.f *= 1.08;
    auto c = testing::renderedDepthChunk(scene, guess);
    {
        testing::LogCapture capture;
        auto cloud = std::make_shared<PointCloud>();
        matchPhotos(MatchingParams(), c->cameras, ringPairs(c->cameras.size()), *cloud,
                    ProgressCallback());
        c->frame->setPointCloud(cloud);
        KeySet keys;
        for (const auto& camera : c->cameras) {
            keys.insert(camera->key);
        }
        ASSERT_TRUE(alignCameras(testing::testAlignmentParams(AlignmentMethod::Sequential),
                                 c->chunk, keys, ProgressCallback()))
            << capture.out();
    }
    std::vector<TruthPose> poses;
    double scale = 0;
    ASSERT_TRUE(posesInTruth(*c, poses, scale)) << "not every camera aligned";
    const std::vector<DepthScore> scores = buildAndScore(*c, scene, poses, scale);
    ASSERT_EQ(scores.size(), 12u);
    report("after alignment, CPU", *c, scores, kAlignedTargets);
}

// Photos from a low arc in front of the objects, with a textured wall far behind them: the
// objects stand 7 to 21 from the cameras, the wall 54 to 62.
const RenderedScene& wallScene() {
    static const RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = 7;
        spec.path = testing::CameraPath::low;
        spec.backWall = 40;
        return testing::renderScene(spec);
    }();
    return scene;
}

// What the depth maps of the wall scene give on the wall and on the objects inside the region.
struct WallScore {
    std::size_t wall = 0;            // pixels whose ray meets the wall first
    std::size_t invented = 0;        // of those, depths more than 10 % in front of the wall
    std::size_t wallRight = 0;       // of those, depths within 5 % of the wall
    std::size_t regionTruth = 0;     // pixels whose ray meets an object inside the region first
    std::size_t regionAccurate = 0;  // of those, depths within 1 %
};

WallScore scoreWall(const RenderedScene& scene, const RenderedDepthChunk& c,
                    const DepthMapBuilder& builder) {
    WallScore out;
    const int wall = static_cast<int>(scene.primitives.size()) - 1;
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        const auto map = builder.depthMaps->depthMap(c.cameras[k]->key);
        if (!map) {
            continue;
        }
        const typed_image<float>& depth = map->image();
        const TruthPose pose = testing::viewPose(*c.views[k]);
        for (std::size_t y = 0; y < depth.height; ++y) {
            for (std::size_t x = 0; x < depth.width; ++x) {
                const vector3<double> d = map->calibration.unproject({x + 0.5, y + 0.5});
                double w[3] = {0, 0, 0};
                for (int j = 0; j < 3; ++j) {
                    for (int i = 0; i < 3; ++i) {
                        w[j] += pose.rotation[3 * i + j] * d[i];
                    }
                }
                const testing::SceneHit hit = testing::firstHit(scene, pose.centre, w);
                const float value = depth.at(x, y, 0);
                const bool has = value > 0 && std::isfinite(value);
                const double truth = hit.t * d.z;
                const double error = has ? std::abs(value - truth) / truth : 1.0;
                if (hit.solid == wall) {
                    ++out.wall;
                    out.invented += has && value < 0.9 * truth ? 1 : 0;
                    out.wallRight += error <= 0.05 ? 1 : 0;
                    continue;
                }
                const vector3<double> point(pose.centre[0] + hit.t * w[0],
                                            pose.centre[1] + hit.t * w[1],
                                            pose.centre[2] + hit.t * w[2]);
                if (hit.solid > 0 && builder.settings.region.contains(point)) {
                    ++out.regionTruth;
                    out.regionAccurate += error <= kTolerance ? 1 : 0;
                }
            }
        }
    }
    return out;
}

// The region holds the objects near the centre; the wall lies far outside it. Seen from the low
// arc, much of the wall behind the objects is hidden from the neighbouring photos, and the
// matcher's smoothing gives those pixels the objects' disparities: depth at the objects'
// distance where the photos show the wall. Checked against the neighbour's own disparities,
// such pixels are left without depth; but where the wall lies beyond the pair's range in the
// neighbour's photo too, the neighbour's disparities there are invented as well and confirm
// them. Pairs that share tie points outside the region (the ground around it) therefore search
// every disparity out to that of infinity, and a little past the near end, keeping only their
// range: the wall is matched where it is and left without depth; where its match lies past the
// neighbour's window, a second matching widened to it finds it there; and where one pair finds
// it, the camera's other pairs give no depth in front of it. The objects inside the region keep
// their depth.
TEST(RenderedDepthMaps, WallBehindTheRegionGetsNoInventedDepth) {
    const RenderedScene& scene = wallScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    enum Run { unchecked, checkedAlone, checkedAndSearched };
    WallScore scores[3];
    for (const Run run : {unchecked, checkedAlone, checkedAndSearched}) {
        auto c = testing::renderedDepthChunk(scene, testing::trueCalibration(scene));
        testing::placeAtTruth(*c, scene, 0.15, 12);
        DepthMapBuilder builder;
        builder.settings.downscale = 2;
        builder.settings.region.center = {0, 0, 1.5};
        builder.settings.region.size = {6, 6, 5};
        builder.settings.leftRightCheck = run != unchecked;
        std::size_t pairs = 0, marked = 0;
        {
            testing::LogCapture capture;
            builder.initDevices();
            std::vector<CameraPairs> work;
            builder.selectCameraPairs(c->frame, c->keys(), work, ProgressCallback());
            for (CameraPairs& job : work) {
                for (RectifiedPair& pair : job.pairs) {
                    ++pairs;
                    marked += pair.beyondRegion ? 1 : 0;
                    // The former behaviour: every pair searches its range alone.
                    pair.beyondRegion = pair.beyondRegion && run == checkedAndSearched;
                }
            }
            builder.reconstructDepth(c->frame, work, ProgressCallback());
        }
        EXPECT_EQ(marked, pairs) << "every pair sees the ground around the region";
        scores[run] = scoreWall(scene, *c, builder);
        const WallScore& s = scores[run];
        std::int64_t samples = 0;
        for (const DepthWorkerContext& w : builder.workers) {
            samples += w.totalSamples;
        }
        std::printf(
            "run %d: wall %zu pixels, %zu invented, %zu within 5 %%; objects in the region %zu "
            "pixels, %zu within 1 %%; %lld matcher samples\n",
            static_cast<int>(run), s.wall, s.invented, s.wallRight, s.regionTruth, s.regionAccurate,
            static_cast<long long>(samples));
    }
    const WallScore &off = scores[unchecked], &checked = scores[checkedAlone],
                    &on = scores[checkedAndSearched];
    ASSERT_GT(on.wall, 100000u);
    ASSERT_GT(on.regionTruth, 3000u);
    // The first runs (2026-12-18): 2883 invented and 1856 accurate in the region unchecked;
    // 770 and 1573 checked alone. Judged by each pixel's own evidence 16 disparities past the
    // range (the former probe) 670 and 1531; searched out to infinity (2026-12-19) 455 and 1516;
    // with the second matching widened to the far matches past the neighbour's window, where
    // both the optimiser and the pixel's own costs put the surface beyond the range, 362 and
    // 1516; with the small patches amid such far matches cleared too, 321 and 1516. Much of what
    // was left is wall hidden from a pair's neighbour by the objects, which the smoothing fills
    // from the objects in both photos alike (so the check confirms it), and whose cost there is
    // the pixel's best: no evidence of that pair tells it apart, but another pair of the same
    // camera, whose neighbour sees the wall there, matches it beyond its range: with such far
    // patches clearing the depths in front of them in every pair of the camera, 246 and 1516;
    // with the rim the resampling takes off each patch given back (a pixel), 193 and 1516; with
    // the check's mirrored matching on the 8 straight paths, 160 and 1534 (checked alone 676 and
    // 1563); with the widened matching on the 8 straight paths too, the same; with the spread
    // past near outlines cleared where the photo shows the far surface, 156 and 1513 (checked
    // alone 654 and 1546). What is left lies
    // where no other pair of the camera sees the wall (the arc's end cameras, and bands that both
    // other pairs' windows miss).
    EXPECT_GT(off.invented, 2000u) << "the scene no longer shows the fault";
    EXPECT_LE(checked.invented, off.invented * 35 / 100);
    EXPECT_LE(on.invented, checked.invented * 24 / 100);
    // The wall seen by the neighbours keeps its true depth, the objects nearly all of theirs.
    EXPECT_GE(checked.wallRight, off.wallRight * 80 / 100);
    EXPECT_GE(checked.regionAccurate, off.regionAccurate * 80 / 100);
    EXPECT_GE(on.wallRight, checked.wallRight * 97 / 100);
    EXPECT_GE(on.regionAccurate, checked.regionAccurate * 96 / 100);
}

}  // namespace rendered_depth_maps_test
}  // namespace orb
