// Alignment of rendered photos with known truth: a ring of views around a textured scene, rendered
// by POV-Ray (see testing/rendered_scene.h), matched and aligned end to end, then compared with
// the true poses after the similarity that an alignment without references leaves open.

#include "alignment/sfm/testing/block_accuracy.h"
#include "alignment/sfm/testing/rendered_scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/camera_graph.h"
#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/match_graph.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/program_cache.h"
#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace scene_alignment_test {

using testing::RenderedScene;
using testing::RenderedSceneSpec;
using testing::RenderedView;
using testing::ScopedEnv;

// The one scene every test here uses (and the texturing tests), so that a cold cache renders once.
RenderedSceneSpec sceneSpec() {
    return testing::sharedRingSpec();
}

const RenderedScene& renderedScene() {
    static const RenderedScene scene = testing::renderScene(sceneSpec());
    return scene;
}

// A longer ring of smaller photos for hierarchical alignment: 80 views, more than three partition
// groups of 24 cameras.
const RenderedScene& longRing() {
    static const RenderedScene scene = [] {
        RenderedSceneSpec spec;
        spec.photos = 80;
        spec.width = 400;
        spec.height = 300;
        spec.groundGrain = 1.6;
        spec.roll = 90;
        return testing::renderScene(spec);
    }();
    return scene;
}

// Skips when the renderer is not installed; fails when it is and rendering failed.
#define REQUIRE_SCENE(scene) ORB_REQUIRE_RENDERED_SCENE(scene)

// The views of the groups asked for, in scene order.
std::vector<const RenderedView*> viewsOf(const RenderedScene& scene, bool separate, bool blank) {
    std::vector<const RenderedView*> out;
    for (const RenderedView& v : scene.views) {
        if (v.group == 0 || (v.group == 1 && separate) || (v.group == -1 && blank)) {
            out.push_back(&v);
        }
    }
    return out;
}

// Focal length the sensor starts from: 8% off the truth, as a rough metadata value would be.
constexpr double kFocalGuess = 1.08;

// A chunk with one camera per view on one frame sensor, its photo the rendered file, labelled as
// the view.
struct PhotoChunk {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<const RenderedView*> views;

    PhotoChunk(const RenderedScene& scene, const std::vector<const RenderedView*>& list)
        : views(list) {
        sensor->setSize(static_cast<std::uint64_t>(scene.width),
                        static_cast<std::uint64_t>(scene.height), 0);
        Calibration calibration = sensor->initialCalibration(0);
        calibration.type = Calibration::frame;
        calibration.f = kFocalGuess * scene.focal;
        sensor->setCalibration(calibration, 0);
        for (const RenderedView* v : views) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel(v->label);
            auto camera = frame->cameraByKey(base->key);
            auto photo = Photo::create();
            photo->setPath(v->path);
            camera->setPhoto(photo, 0);
            cameras.push_back(camera);
        }
    }

    std::shared_ptr<CameraBase> base(std::size_t k) const { return cameras[k]->base(); }

    // Keys of the cameras of the ring.
    KeySet ringKeys() const {
        KeySet keys;
        for (std::size_t k = 0; k < views.size(); ++k) {
            if (views[k]->group == 0) {
                keys.insert(base(k)->key);
            }
        }
        return keys;
    }
};

// The pairs to match: ring neighbours up to kRingReach apart (every view overlaps them well), and
// each view outside the ring with the other such views and with every fifth ring view, so that
// the separate group and the blank photo meet the ring in matching and match nothing there.
constexpr int kRingReach = 4;

std::vector<ImagePair> pairsOf(const std::vector<const RenderedView*>& views) {
    std::vector<int> ring, others;
    for (std::size_t k = 0; k < views.size(); ++k) {
        (views[k]->group == 0 ? ring : others).push_back(static_cast<int>(k));
    }
    std::vector<ImagePair> pairs;
    auto add = [&](int a, int b) { pairs.push_back({std::min(a, b), std::max(a, b)}); };
    const int n = static_cast<int>(ring.size());
    for (int i = 0; i < n; ++i) {
        for (int d = 1; d <= kRingReach && d < n - d + (n % 2 == 0 ? 1 : 0); ++d) {
            add(ring[i], ring[(i + d) % n]);
        }
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        for (std::size_t j = i + 1; j < others.size(); ++j) {
            add(others[i], others[j]);
        }
        for (int r = 0; r < n; r += 5) {
            add(others[i], ring[r]);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const ImagePair& a, const ImagePair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const ImagePair& a, const ImagePair& b) {
                                return a.first == b.first && a.second == b.second;
                            }),
                pairs.end());
    return pairs;
}

// The tie points of every view of the scene, matched by this build of the program. Matching takes
// most of a test's time and CTest runs each test in a process of its own, so the first process
// keeps them in the program's cache folder (under a lock, which the others wait for) and the
// others read them back; camera keys are the same in every process, as PhotoChunk adds the cameras
// in scene order to a fresh chunk.
std::shared_ptr<PointCloud> matchOnce(const RenderedScene& scene, const PhotoChunk& photos) {
    auto match = [&] {
        auto cloud = std::make_shared<PointCloud>();
        testing::LogCapture capture;
        matchPhotos(MatchingParams(), photos.cameras, pairsOf(photos.views), *cloud,
                    ProgressCallback());
        return cloud;
    };
    const std::string folder = testing::programCacheFolder();
    if (folder.empty()) {
        return match();
    }
    const std::string path =
        folder + "/tie-points-" + std::filesystem::path(scene.directory).filename().string();
    const testing::FileLock lock(path + ".lock");
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        try {
            auto kept = std::make_shared<PointCloud>(path);
            if (kept->load(ProgressCallback())) {
                return kept->copyCloud();
            }
        } catch (const std::exception&) {
            // An unreadable copy is made again below.
        }
    }
    auto cloud = match();
    const std::string temp = path + ".partial-" + std::to_string(::getpid());
    if (cloud->saveCloud(temp)) {
        std::filesystem::rename(temp, path, ec);
    }
    std::filesystem::remove(temp, ec);
    return cloud;
}

// A chunk of every view of the scene with its tie points. The photos are matched once per build
// (see matchOnce); every chunk gets a copy of the tie points.
std::unique_ptr<PhotoChunk> matchedChunk(const RenderedScene& scene) {
    static std::map<const RenderedScene*, std::shared_ptr<PointCloud>> cache;
    std::shared_ptr<PointCloud>& matched = cache[&scene];
    auto photos = std::make_unique<PhotoChunk>(scene, viewsOf(scene, true, true));
    if (!matched) {
        matched = matchOnce(scene, *photos);
    }
    photos->frame->setPointCloud(matched->copyCloud());
    return photos;
}

// The accuracy of the aligned cameras of `photos` against their truth.
struct Accuracy {
    std::size_t aligned = 0;
    double maxRotationDegrees = 0;
    double maxPositionError = 0;  // truth units
    double focal = 0;             // the sensor's adjusted focal length, pixels
};

// A camera pose to compare with: world-to-camera rotation (row-major) and centre.
struct Pose {
    double rotation[9] = {};
    double centre[3] = {};
};

// The true poses of the chunk's views.
std::vector<Pose> truePoses(const PhotoChunk& photos) {
    std::vector<Pose> out(photos.views.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::copy(photos.views[k]->rotation, photos.views[k]->rotation + 9, out[k].rotation);
        std::copy(photos.views[k]->centre, photos.views[k]->centre + 3, out[k].centre);
    }
    return out;
}

// The poses of an aligned chunk's cameras in its own frame.
std::vector<Pose> alignedPoses(const PhotoChunk& photos) {
    std::vector<Pose> out(photos.views.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::array<double, 12> pose = photos.base(k)->pose(0);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                out[k].rotation[3 * r + c] = pose[4 * r + c];
            }
        }
        const vector3<double> c = photos.base(k)->center(0);
        out[k].centre[0] = c.x;
        out[k].centre[1] = c.y;
        out[k].centre[2] = c.z;
    }
    return out;
}

// Fits the similarity from the aligned centres (main-group views only) to the reference ones and
// measures every aligned main-group camera through it.
Accuracy accuracyOf(const PhotoChunk& photos, const std::vector<Pose>& reference) {
    std::vector<double> centres, rotations, trueCentres, trueRotations;
    for (std::size_t k = 0; k < photos.cameras.size(); ++k) {
        const auto base = photos.base(k);
        if (photos.views[k]->group != 0 || !base->hasTransform(0)) {
            continue;
        }
        const vector3<double> c = base->center(0);
        centres.insert(centres.end(), {c.x, c.y, c.z});
        // pose rows: the chunk-to-camera rotation, compared with the true world-to-camera one
        const std::array<double, 12> pose = base->pose(0);
        for (int r = 0; r < 3; ++r) {
            rotations.insert(rotations.end(), pose.begin() + 4 * r, pose.begin() + 4 * r + 3);
        }
        trueCentres.insert(trueCentres.end(), reference[k].centre, reference[k].centre + 3);
        trueRotations.insert(trueRotations.end(), reference[k].rotation, reference[k].rotation + 9);
    }
    Accuracy out;
    out.aligned = centres.size() / 3;
    out.focal = photos.sensor->calibration(0).f;
    const testing::BlockAccuracy stations =
        out.aligned >= 3 ? testing::stationAccuracy(centres, rotations, trueCentres, trueRotations)
                         : testing::BlockAccuracy{};
    if (!stations.fitted) {
        out.maxRotationDegrees = out.maxPositionError = INFINITY;
        return out;
    }
    out.maxRotationDegrees = stations.maxRotationDegrees;
    out.maxPositionError = stations.maxPositionError;
    return out;
}

// Accuracy targets: rotations within 0.1 degree, centres within 0.5 % of the scene, focal length
// within 0.5 %.
constexpr double kMaxRotationDegrees = 0.1;
constexpr double kMaxPositionShare = 0.005;
constexpr double kMaxFocalShare = 0.005;

void expectAccurate(const Accuracy& a, const RenderedScene& scene, std::size_t expected) {
    EXPECT_EQ(a.aligned, expected);
    EXPECT_LT(a.maxRotationDegrees, kMaxRotationDegrees);
    EXPECT_LT(a.maxPositionError, kMaxPositionShare * scene.sceneSize)
        << "scene size " << scene.sceneSize;
    EXPECT_NEAR(a.focal, scene.focal, kMaxFocalShare * scene.focal);
}

// Pixel (x, y) of an RGB photo.
std::array<int, 3> pixel(const typed_image<unsigned char>& image, std::size_t x, std::size_t y) {
    const unsigned char* p = image.data + y * image.stride + x * 3;
    return {p[0], p[1], p[2]};
}

// The beacon, the only saturated green of the scene, is found where the truth projects its
// centre: the conversion from POV-Ray's left-handed y-up frame and the pixel convention hold.
TEST(RenderedScene, BeaconAppearsWhereTheTrueCameraProjectsIt) {
    const RenderedScene& scene = renderedScene();
    REQUIRE_SCENE(scene);
    int checked = 0;
    for (std::size_t k = 0; k < scene.views.size(); k += 7) {
        const RenderedView& view = scene.views[k];
        if (view.group != 0) {
            continue;
        }
        const typed_image<unsigned char> image(readImageFile(view.path, ImageFormat::None,
                                                             ChannelLayout(ChannelLayout::kRGB),
                                                             ImageDataType::U8, 0, TagMap()));
        ASSERT_EQ(image.width, static_cast<std::size_t>(scene.width)) << view.path;
        ASSERT_EQ(image.height, static_cast<std::size_t>(scene.height)) << view.path;
        double sx = 0, sy = 0, sw = 0;
        for (std::size_t y = 0; y < image.height; ++y) {
            for (std::size_t x = 0; x < image.width; ++x) {
                const auto [r, g, b] = pixel(image, x, y);
                const double w = std::max(0, g - std::max(r, b) - 60);
                sx += w * (static_cast<double>(x) + 0.5);
                sy += w * (static_cast<double>(y) + 0.5);
                sw += w;
            }
        }
        ASSERT_GT(sw, 0) << "no beacon in " << view.path;
        double u = 0, v = 0;
        ASSERT_TRUE(scene.project(view, scene.beacon, u, v));
        EXPECT_NEAR(sx / sw, u, 0.35) << view.label;
        EXPECT_NEAR(sy / sw, v, 0.35) << view.label;
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

// The blank view is one colour; the scene text does not depend on anything but the spec.
TEST(RenderedScene, BlankViewIsUniformAndTheSceneTextIsReproducible) {
    const RenderedScene& scene = renderedScene();
    REQUIRE_SCENE(scene);
    const auto blank = viewsOf(scene, false, true);
    ASSERT_EQ(blank.back()->group, -1);
    const typed_image<unsigned char> image(readImageFile(blank.back()->path, ImageFormat::None,
                                                         ChannelLayout(ChannelLayout::kRGB),
                                                         ImageDataType::U8, 0, TagMap()));
    ASSERT_GT(image.width, 0u);
    const auto first = pixel(image, 0, 0);
    std::size_t other = 0;
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            other += pixel(image, x, y) != first ? 1 : 0;
        }
    }
    EXPECT_EQ(other, 0u);

    EXPECT_EQ(testing::describeScene(sceneSpec()).sceneText, scene.sceneText);
    RenderedSceneSpec reseeded = sceneSpec();
    reseeded.seed = 2;
    EXPECT_NE(testing::describeScene(reseeded).sceneText, scene.sceneText);
}

// The names listed after `head` up to the end of its line ("a, b, c"); empty when the log has no
// such line.
std::set<std::string> listedAfter(const std::string& log, const std::string& head) {
    std::set<std::string> out;
    const std::size_t at = log.find(head);
    if (at == std::string::npos) {
        return out;
    }
    std::size_t begin = at + head.size();
    const std::size_t end = log.find('\n', begin);
    while (begin < end) {
        std::size_t comma = log.find(", ", begin);
        if (comma == std::string::npos || comma > end) {
            comma = end;
        }
        out.insert(log.substr(begin, comma - begin));
        begin = comma + 2;
    }
    return out;
}

// The RGB pixels of a photo, row by row (the PNG files also hold the render date).
std::vector<unsigned char> pixelsOf(const std::string& path) {
    const typed_image<unsigned char> image(readImageFile(path, ImageFormat::None,
                                                         ChannelLayout(ChannelLayout::kRGB),
                                                         ImageDataType::U8, 0, TagMap()));
    std::vector<unsigned char> out;
    for (std::size_t y = 0; y < image.height; ++y) {
        out.insert(out.end(), image.data + y * image.stride,
                   image.data + y * image.stride + image.width * 3);
    }
    return out;
}

// A tiny scene rendered into a fresh cache: the views and the marker are there; a view removed
// from the cache is rendered again to the same pixels; a second call finds the cache complete.
TEST(RenderedScene, CacheIsCompletedAndRerendersAMissingViewIdentically) {
    ScratchDirectory cache;
    const ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    RenderedSceneSpec spec;
    spec.photos = 2;
    spec.width = 64;
    spec.height = 48;
    spec.objects = 3;
    const RenderedScene first = testing::renderScene(spec);
    REQUIRE_SCENE(first);
    ASSERT_EQ(first.views.size(), 2u);
    EXPECT_EQ(first.directory.rfind(cache.path() + "/rendered/", 0), 0u) << first.directory;
    EXPECT_TRUE(std::filesystem::exists(first.directory + "/complete"));
    EXPECT_EQ(slurp(first.directory + "/scene.pov"), first.sceneText);
    const std::vector<unsigned char> pixels = pixelsOf(first.views[1].path);
    ASSERT_EQ(pixels.size(), 64u * 48u * 3u);
    // Only the views, the scene and the marker: no partial file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(first.directory),
                            std::filesystem::directory_iterator()),
              4);

    ASSERT_TRUE(std::filesystem::remove(first.views[1].path));
    const RenderedScene second = testing::renderScene(spec);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.directory, first.directory);
    EXPECT_TRUE(pixelsOf(second.views[1].path) == pixels) << "the view rendered differently";

    // Complete now: no renderer needed.
    const ScopedEnv path("PATH", cache.path());
    EXPECT_TRUE(testing::renderScene(spec).ok());
}

// Without the renderer the scene is unavailable (tests skip) with a message that says what to
// install; a spec out of range is an error of its own.
TEST(RenderedScene, MissingRendererAndBadSpecsAreReported) {
    ScratchDirectory cache;
    const ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    const ScopedEnv path("PATH", cache.path());
    RenderedSceneSpec spec;
    spec.photos = 2;
    spec.width = 64;
    spec.height = 48;
    const RenderedScene missing = testing::renderScene(spec);
    EXPECT_TRUE(missing.unavailable);
    EXPECT_NE(missing.error.find("povray"), std::string::npos) << missing.error;
    EXPECT_TRUE(missing.views.empty());

    using Edit = void (*)(RenderedSceneSpec&);
    const Edit kBad[] = {[](RenderedSceneSpec& s) { s.width = 8; },
                         [](RenderedSceneSpec& s) { s.photos = -1; },
                         [](RenderedSceneSpec& s) { s.fieldOfView = 180; },
                         [](RenderedSceneSpec& s) { s.groundGrain = 0; }};
    for (const Edit bad : kBad) {
        RenderedSceneSpec wrong = spec;
        bad(wrong);
        const RenderedScene r = testing::renderScene(wrong);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.unavailable) << r.error;
        EXPECT_TRUE(r.views.empty());
    }
}

// Aligns `keys` of the chunk with `params`; the log of the run in `log`.
bool align(const PhotoChunk& photos, const AlignmentParams& params, const KeySet& keys,
           std::string& log) {
    installHierarchicalAligner();
    testing::LogCapture capture;
    const bool ok = alignCameras(params, photos.chunk, keys, ProgressCallback());
    log = capture.out();
    setHierarchicalAligner({});
    return ok;
}

void record(const Accuracy& a) {
    ::testing::Test::RecordProperty("maxRotationDegrees", std::to_string(a.maxRotationDegrees));
    ::testing::Test::RecordProperty("maxPositionError", std::to_string(a.maxPositionError));
    ::testing::Test::RecordProperty("focal", std::to_string(a.focal));
}

// Sequential alignment of the ring aligns every photo at its true pose and finds the focal length.
TEST(SceneAlignment, SequentialAlignmentRecoversTheTruePoses) {
    const RenderedScene& scene = renderedScene();
    REQUIRE_SCENE(scene);
    const auto photos = matchedChunk(scene);
    const KeySet ring = photos->ringKeys();
    std::string log;
    ASSERT_TRUE(
        align(*photos, testing::testAlignmentParams(AlignmentMethod::Sequential), ring, log))
        << log;
    const Accuracy a = accuracyOf(*photos, truePoses(*photos));
    record(a);
    expectAccurate(a, scene, ring.size());
}

// Hierarchical alignment of the long ring splits it into blocks, aligns them one by one and merges
// them; the merged block holds the same cameras as one sequential alignment of the same photos.
// (The partition merges groups until they average more than 24 cameras, so 80 cameras make two or
// three blocks.) The small photos determine rotations to about 0.2 degree against the truth, so
// the truth is compared only with the position target here; rotations are compared between the
// two alignments.
TEST(SceneAlignment, HierarchicalAlignmentMergesBlocksIntoTheSequentialResult) {
    const RenderedScene& scene = longRing();
    REQUIRE_SCENE(scene);
    AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Hierarchical);
    // Fitted adaptively (the alignment task's default): these small photos hold too few tie
    // points for the full distortion model.
    params.adaptiveFitting = true;
    const auto hierarchical = matchedChunk(scene);
    const KeySet ring = hierarchical->ringKeys();
    {
        MatchGraph graph;
        std::vector<KeySet> groups;
        testing::LogCapture capture;
        buildMatchGraph(params, *hierarchical->chunk, ring, graph);
        partitionCameraGraph(params, *hierarchical->chunk, ring, graph, groups);
        ASSERT_GE(groups.size(), 2u) << "the ring no longer splits into blocks";
    }
    std::string log;
    ASSERT_TRUE(align(*hierarchical, params, ring, log)) << log;
    EXPECT_NE(log.find("scheduled 1 merging groups"), std::string::npos) << log;
    EXPECT_EQ(log.find("merging failed"), std::string::npos) << log;
    EXPECT_NE(log.find("final block size: " + std::to_string(ring.size())), std::string::npos)
        << log;

    const auto sequential = matchedChunk(scene);
    params.method = AlignmentMethod::Sequential;
    ASSERT_TRUE(align(*sequential, params, ring, log)) << log;

    const Accuracy same = accuracyOf(*hierarchical, alignedPoses(*sequential));
    record(same);
    EXPECT_EQ(same.aligned, ring.size());
    EXPECT_LT(same.maxRotationDegrees, kMaxRotationDegrees);
    EXPECT_LT(same.maxPositionError, kMaxPositionShare * scene.sceneSize);
    EXPECT_NEAR(same.focal, sequential->sensor->calibration(0).f, kMaxFocalShare * scene.focal);
    const Accuracy truth = accuracyOf(*hierarchical, truePoses(*hierarchical));
    EXPECT_LT(truth.maxPositionError, kMaxPositionShare * scene.sceneSize);
    EXPECT_NEAR(truth.focal, scene.focal, kMaxFocalShare * scene.focal);
}

// With a group of photos of a part far away and a blank photo in the selection, the ring is still
// aligned accurately; the others are reported and left unaligned, and nothing is lost.
TEST(SceneAlignment, DisconnectedAndBlankPhotosAreReportedAndLeftUnaligned) {
    const RenderedScene& scene = renderedScene();
    REQUIRE_SCENE(scene);
    for (const AlignmentMethod method :
         {AlignmentMethod::Sequential, AlignmentMethod::Hierarchical}) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)));
        const auto photos = matchedChunk(scene);
        const std::vector<const RenderedView*>& views = photos->views;
        const auto cloud = photos->frame->pointCloud();
        std::vector<EntityKey> apart;
        for (std::size_t k = 0; k < views.size(); ++k) {
            if (views[k]->group == 1) {
                apart.push_back(photos->base(k)->key);
                EXPECT_TRUE(cloud->hasProjections(apart.back(), 0)) << views[k]->label;
            }
        }
        const KeySet all = photos->chunk->cameraKeys();
        std::string log;
        ASSERT_TRUE(align(*photos, testing::testAlignmentParams(method), all, log)) << log;

        const std::size_t ring = photos->ringKeys().size();
        expectAccurate(accuracyOf(*photos, truePoses(*photos)), scene, ring);
        ASSERT_EQ(photos->chunk->cameraKeys().size(), views.size());
        // Sequential alignment lists the cameras it left by key, the ones without any tie point
        // apart; hierarchical alignment lists them all by label.
        std::set<std::string> expected;
        for (std::size_t k = 0; k < views.size(); ++k) {
            const auto base = photos->base(k);
            EXPECT_EQ(base->label(), views[k]->label);
            EXPECT_EQ(base->hasTransform(0), views[k]->group == 0) << views[k]->label;
            if (views[k]->group != 0) {
                expected.insert(method == AlignmentMethod::Sequential ? std::to_string(base->key)
                                                                      : views[k]->label);
            }
        }
        const std::size_t unaligned = views.size() - ring;
        ASSERT_EQ(expected.size(), unaligned);
        std::set<std::string> reported;
        if (method == AlignmentMethod::Sequential) {
            reported = listedAfter(log, std::to_string(unaligned - 1) + " cameras not aligned: ");
            const auto blank = listedAfter(log, "1 cameras without tie points: ");
            EXPECT_EQ(blank.size(), 1u) << log;
            reported.insert(blank.begin(), blank.end());
        } else {
            reported = listedAfter(log, std::to_string(unaligned) + " cameras left unaligned: ");
        }
        EXPECT_EQ(reported, expected) << log;
        // The separate group's tie points stay for a later alignment.
        const auto after = photos->frame->pointCloud();
        ASSERT_TRUE(after);
        for (const EntityKey key : apart) {
            EXPECT_TRUE(after->hasProjections(key, 0)) << "camera " << key;
        }
    }
}

}  // namespace scene_alignment_test
}  // namespace orb
