#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "tasks/editing_tasks.h"
#include "tasks/marker_coded.h"
#include "tasks/task_registry.h"
#include "tasks/testing/aborting_progress.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {
namespace marker_tasks_test {

using marker_scenes::PhotoStyle;
using marker_scenes::PlaneTarget;
using marker_scenes::TargetKind;
using testing::AbortingProgress;

// A chunk of `frames` frames and `cameras` cameras of w x h pixels (frame sensor, f = 500, no
// distortion).
struct Scene {
    Scene(int frames, int cameras, size_t w, size_t h) {
        auto sensor = chunk->addSensor();
        sensor->setSize(w, h, 0);
        Calibration c;
        c.type = Calibration::frame;
        c.width = w;
        c.height = h;
        c.f = 500;
        sensor->setCalibration(c, 0);
        for (int f = 0; f < frames; ++f) {
            chunk->addFrame();
        }
        for (int i = 0; i < cameras; ++i) {
            auto base = chunk->addCamera();
            base->setLabel("c" + std::to_string(i));
            base->setSensor(sensor);
        }
    }
    std::shared_ptr<Camera> camera(size_t frame, size_t i) const {
        return chunk->frameAt(frame)->cameraByKey(chunk->cameraAt(i)->key);
    }
    void setPhoto(size_t frame, size_t i, const typed_image<unsigned char>& image) const {
        auto photo = Photo::create();
        ASSERT_TRUE(photo->setImage(image));
        camera(frame, i)->setPhoto(photo, 0);
    }
    std::shared_ptr<Marker> markerLabelled(size_t frame, const std::string& label) const {
        for (const auto& marker : chunk->frameAt(frame)->markers()) {
            if (marker->base()->label() == label) {
                return marker;
            }
        }
        return nullptr;
    }
    // Every projection of every frame, for "nothing changed" checks.
    std::string state() const {
        std::string out = std::to_string(chunk->markerCount()) + ";";
        for (const auto& frame : chunk->frames()) {
            for (const auto& marker : frame->markers()) {
                for (const auto& [camera, plane] : marker->projectionMap()) {
                    const MarkerProjection p = marker->projectionByKey(camera, plane);
                    out += std::to_string(marker->key) + "/" + std::to_string(camera) + ":" +
                           std::to_string(p.coord.x) + "," + std::to_string(p.coord.y) +
                           (p.pinned ? "p " : "u ");
                }
            }
        }
        return out;
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
};

PhotoStyle styleOf(size_t w, size_t h) {
    PhotoStyle style;
    style.width = w;
    style.height = h;
    style.blurSigma = 0.7;
    style.noiseSigma = 2;
    return style;
}

PlaneTarget codedAt(double x, double y, uint32_t code, double angle) {
    PlaneTarget t;
    t.kind = TargetKind::coded;
    t.bits = 12;
    t.code = code;
    t.centre = {x, y};
    // The detector reads rings of this size under the photos' blur (about 0.8 pixel at 10).
    t.radius = 11;
    t.angle = angle;
    return t;
}

PlaneTarget discAt(double x, double y, double radius) {
    PlaneTarget t;
    t.kind = TargetKind::circle;
    t.centre = {x, y};
    t.radius = radius;
    return t;
}

// Two unaligned cameras: the first sees targets 3 and 10, the second target 3 elsewhere.
Scene codedScene(int frames) {
    Scene scene(frames, 2, 400, 300);
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    const auto code = [&](int number) { return static_cast<uint32_t>(codes[number - 1]); };
    for (int f = 0; f < frames; ++f) {
        const size_t frame = static_cast<size_t>(f);
        scene.setPhoto(frame, 0,
                       marker_scenes::drawTargets({codedAt(110.3, 150.6, code(3), 0.3),
                                                   codedAt(280.7, 140.2, code(10), 1.1)},
                                                  styleOf(400, 300)));
        scene.setPhoto(
            frame, 1,
            marker_scenes::drawTargets({codedAt(210.4, 150.8, code(3), 2.6)}, styleOf(400, 300)));
    }
    return scene;
}

void expectProjection(const std::shared_ptr<Marker>& marker, EntityKey camera, double x, double y,
                      bool pinned, double tolerance) {
    ASSERT_TRUE(marker);
    ASSERT_TRUE(marker->hasProjectionByKey(camera, 0)) << marker->base()->label();
    const MarkerProjection p = marker->projectionByKey(camera, 0);
    EXPECT_NEAR(p.coord.x, x, tolerance) << marker->base()->label();
    EXPECT_NEAR(p.coord.y, y, tolerance) << marker->base()->label();
    EXPECT_EQ(p.pinned, pinned) << marker->base()->label();
}

TEST(DetectMarkersTask, CodedTargetsBecomeNumberedMarkersWithPinnedProjections) {
    Scene scene = codedScene(1);
    const EntityKey c0 = scene.chunk->cameraAt(0)->key, c1 = scene.chunk->cameraAt(1)->key;
    const auto task = createTask("DetectMarkers");
    ASSERT_TRUE(task);
    ::orb::testing::LogCapture log;
    task->applyToChunk(scene.chunk, ProgressCallback());
    EXPECT_NE(log.out().find("c0: 2 markers"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("c1: 1 markers"), std::string::npos) << log.out();
    ASSERT_EQ(scene.chunk->markerCount(), 2u);
    const auto three = scene.markerLabelled(0, "target 3");
    const auto ten = scene.markerLabelled(0, "target 10");
    expectProjection(three, c0, 110.3, 150.6, true, 0.3);
    expectProjection(three, c1, 210.4, 150.8, true, 0.3);
    expectProjection(ten, c0, 280.7, 140.2, true, 0.3);
    EXPECT_FALSE(ten->hasProjectionByKey(c1, 0));
    // Natural label order: 3 before 10.
    EXPECT_EQ(scene.chunk->frameAt(0)->markerAt(0)->base()->label(), "target 3");

    // A second run adds every coded marker again beside the first.
    task->applyToChunk(scene.chunk, ProgressCallback());
    EXPECT_EQ(scene.chunk->markerCount(), 4u);
}

// Detection used to add each frame's markers as soon as that frame was searched, so a run
// stopped in a later frame left the earlier frames' markers behind: nothing is added now until
// every chosen frame was searched.
TEST(DetectMarkersTask, ACancelledOrFailedRunAddsNoMarker) {
    int completedAfter = -1;
    for (int after = 0; after < 40 && completedAfter < 0; ++after) {
        Scene scene = codedScene(2);
        TaskDetectMarkers task;
        try {
            task.applyToChunk(scene.chunk, AbortingProgress(after));
            completedAfter = after;
            EXPECT_EQ(scene.chunk->markerCount(), 4u);
        } catch (const aborted&) {
            EXPECT_EQ(scene.chunk->markerCount(), 0u) << "cancelled after " << after;
        }
    }
    EXPECT_GT(completedAfter, 4);

    // The second frame's second camera has no photo: the run fails, and the first frame's
    // targets are not added either.
    Scene scene = codedScene(2);
    scene.camera(1, 1)->removePhoto(0);
    TaskDetectMarkers task;
    EXPECT_THROW(task.applyToChunk(scene.chunk, ProgressCallback()), null_photo);
    EXPECT_EQ(scene.chunk->markerCount(), 0u);
}

// Camera i at (i, 0, 0) looking along +z; targets at depth 10 seen by both.
TEST(DetectMarkersTask, CirclesOfAlignedCamerasAreMatchedIntoMarkers) {
    Scene scene(1, 3, 640, 480);
    const std::vector<vector3<double>> points = {{-1.2, -0.9, 10}, {0.4, 0.35, 10}, {1.5, 1.1, 10}};
    std::vector<std::vector<vector2<double>>> truth(3);
    for (size_t i = 0; i < 3; ++i) {
        Matrix4x4 t = Matrix4x4::identity();
        t(0, 3) = static_cast<double>(i) * 0.8;
        if (i < 2) {
            scene.chunk->cameraAt(i)->setTransform(t);
        }
        std::vector<PlaneTarget> discs;
        for (const auto& p : points) {
            // Pinhole f = 500, principal point at the centre.
            const double x = 320 + 500 * (p.x - static_cast<double>(i) * 0.8) / p.z;
            const double y = 240 + 500 * p.y / p.z;
            truth[i].push_back({x, y});
            discs.push_back(discAt(x, y, 9));
        }
        scene.setPhoto(0, i, marker_scenes::drawTargets(discs, styleOf(640, 480)));
    }
    TaskDetectMarkers task;
    task.targetType = 9;
    ::orb::testing::LogCapture log;
    task.applyToFrame(scene.chunk->frameAt(0), ProgressCallback());
    // The third camera is not aligned: its photo is not searched.
    EXPECT_NE(log.out().find("created 3 markers (6 projections used, 0 projections discarded)"),
              std::string::npos)
        << log.out();
    ASSERT_EQ(scene.chunk->markerCount(), 3u);
    const EntityKey c0 = scene.chunk->cameraAt(0)->key, c1 = scene.chunk->cameraAt(1)->key;
    for (const auto& marker : scene.chunk->frameAt(0)->markers()) {
        ASSERT_TRUE(marker->hasProjectionByKey(c0, 0));
        const vector2<float> p = marker->projectionByKey(c0, 0).coord;
        size_t k = 0;
        while (k + 1 < 3 && std::hypot(truth[0][k].x - p.x, truth[0][k].y - p.y) > 2) {
            ++k;
        }
        expectProjection(marker, c0, truth[0][k].x, truth[0][k].y, true, 0.3);
        expectProjection(marker, c1, truth[1][k].x, truth[1][k].y, true, 0.3);
        EXPECT_FALSE(marker->hasProjectionByKey(scene.chunk->cameraAt(2)->key, 0));
    }
    // Again: every detection lies on a projection already there.
    ::orb::testing::LogCapture again;
    task.applyToFrame(scene.chunk->frameAt(0), ProgressCallback());
    EXPECT_NE(again.out().find("created 0 markers (0 projections used, 6 projections discarded)"),
              std::string::npos)
        << again.out();
    EXPECT_EQ(scene.chunk->markerCount(), 3u);
}

// --- Tracking ---

// A smooth random texture shifted by (dx, dy).
typed_image<unsigned char> wavyPhoto(size_t w, size_t h, double dx, double dy) {
    typed_image<unsigned char> image(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double px = x + 0.5 - dx, py = y + 0.5 - dy;
            double v = 128;
            for (int k = 0; k < 8; ++k) {
                const double angle = 0.7 * k + 0.3;
                const double period = 11.0 + 13.0 * k;
                v += 12 * std::sin((std::cos(angle) * px + std::sin(angle) * py) * 2 *
                                       std::numbers::pi / period +
                                   k);
            }
            image.at(x, y, 0) = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return image;
}

struct TrackScene {
    TrackScene() : scene(4, 1, 320, 240) {
        for (size_t f = 0; f < 4; ++f) {
            scene.setPhoto(f, 0, wavyPhoto(320, 240, drift[f][0], drift[f][1]));
        }
        camera = scene.chunk->cameraAt(0)->key;
        moving = scene.chunk->frameAt(0)->addMarker();
        moving->setProjectionByKey(camera, {{150.5f, 110.25f}, true}, 0);
        // Pinned by the user in frame 2: tracking keeps it.
        held = scene.chunk->frameAt(0)->addMarker();
        held->setProjectionByKey(camera, {{60.75f, 190.5f}, true}, 0);
        scene.chunk->frameAt(2)->markerByKey(held->key)->setProjectionByKey(
            camera, {{70.0f, 170.0f}, true}, 0);
    }
    const double drift[4][2] = {{0, 0}, {2.4, -1.3}, {5.1, -1.9}, {6.2, 0.8}};
    Scene scene;
    EntityKey camera = 0;
    std::shared_ptr<Marker> moving, held;
};

TEST(TrackMarkersTask, CarriesProjectionsThroughTheFramesUnpinnedAndKeepsPinnedOnes) {
    TrackScene t;
    const auto task = createTask("TrackMarkers");
    ASSERT_TRUE(task);
    task->loadParams({{"frame_start", Variant(0)}, {"frame_end", Variant(-1)}});
    task->applyToChunk(t.scene.chunk, ProgressCallback());
    for (size_t f = 1; f < 4; ++f) {
        expectProjection(t.scene.chunk->frameAt(f)->markerByKey(t.moving->key), t.camera,
                         150.5 + t.drift[f][0], 110.25 + t.drift[f][1], false, 0.15);
    }
    expectProjection(t.scene.chunk->frameAt(1)->markerByKey(t.held->key), t.camera,
                     60.75 + t.drift[1][0], 190.5 + t.drift[1][1], false, 0.15);
    expectProjection(t.scene.chunk->frameAt(2)->markerByKey(t.held->key), t.camera, 70, 170, true,
                     0);
    // From frame 2 on, the pinned position is the one carried on.
    expectProjection(t.scene.chunk->frameAt(3)->markerByKey(t.held->key), t.camera,
                     70 + t.drift[3][0] - t.drift[2][0], 170 + t.drift[3][1] - t.drift[2][1], false,
                     0.15);
    // The start frame never changes.
    expectProjection(t.scene.chunk->frameAt(0)->markerByKey(t.moving->key), t.camera, 150.5, 110.25,
                     true, 0);
}

TEST(TrackMarkersTask, WalksBackwardsAndStopsAtTheEndFrame) {
    TrackScene t;
    // Move the known position to frame 3 and walk 3 -> 1.
    t.scene.chunk->frameAt(3)
        ->markerByKey(t.moving->key)
        ->setProjectionByKey(t.camera, {{156.7f, 111.05f}, true}, 0);
    TaskTrackMarkers task;
    task.frameStart = 3;
    task.frameEnd = 1;
    task.applyToChunk(t.scene.chunk, ProgressCallback());
    expectProjection(t.scene.chunk->frameAt(1)->markerByKey(t.moving->key), t.camera,
                     156.7 - t.drift[3][0] + t.drift[1][0], 111.05 - t.drift[3][1] + t.drift[1][1],
                     false, 0.15);
    // Frame 0 lies beyond the end frame.
    expectProjection(t.scene.chunk->frameAt(0)->markerByKey(t.moving->key), t.camera, 150.5, 110.25,
                     true, 0);
}

// Every progress report, in order.
class RecordedProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

TEST(TrackMarkersTask, DefaultsTrackNothingAndProgressFollowsTheSteps) {
    TrackScene t;
    const std::string before = t.scene.state();
    TaskTrackMarkers task;
    RecordedProgress idle;
    task.applyToChunk(t.scene.chunk, idle);
    EXPECT_EQ(t.scene.state(), before);
    ASSERT_FALSE(idle.values.empty());
    EXPECT_EQ(idle.values.back(), 100);

    // 3 -> 2 -> 1 on the one camera: half-way after the first step.
    task.frameStart = 3;
    task.frameEnd = 1;
    RecordedProgress walk;
    task.applyToChunk(t.scene.chunk, walk);
    ASSERT_GE(walk.values.size(), 2u);
    EXPECT_EQ(walk.values[0], 50);
    EXPECT_TRUE(std::is_sorted(walk.values.begin(), walk.values.end()));
    EXPECT_EQ(walk.values.back(), 100);
}

// Tracking used to write each frame's projections as it went, so a run stopped half-way left
// some frames tracked: nothing is written until every camera's walk is done.
TEST(TrackMarkersTask, ACancelledOrFailedRunChangesNoProjection) {
    int completedAfter = -1;
    for (int after = 0; after < 30 && completedAfter < 0; ++after) {
        TrackScene t;
        const std::string before = t.scene.state();
        TaskTrackMarkers task;
        task.frameEnd = 3;
        try {
            task.applyToChunk(t.scene.chunk, AbortingProgress(after));
            completedAfter = after;
            EXPECT_NE(t.scene.state(), before);
        } catch (const aborted&) {
            EXPECT_EQ(t.scene.state(), before) << "cancelled after " << after;
        }
    }
    EXPECT_GT(completedAfter, 2);

    // Frame 3's photo holds no pixels: the walk fails at the last step, frames 1 and 2 stay.
    TrackScene t;
    auto empty = Photo::create();
    empty->setData("not an image");
    t.scene.camera(3, 0)->setPhoto(empty, 0);
    const std::string before = t.scene.state();
    TaskTrackMarkers task;
    task.frameEnd = 3;
    EXPECT_THROW(task.applyToChunk(t.scene.chunk, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(t.scene.state(), before);
}

// --- Refinement ---

struct RefineScene {
    RefineScene() : scene(2, 2, 300, 200) {
        for (size_t f = 0; f < 2; ++f) {
            for (size_t c = 0; c < 2; ++c) {
                scene.setPhoto(
                    f, c,
                    marker_scenes::drawTargets({discAt(60.3, 70.6, 6), discAt(200.75, 120.2, 10)},
                                               styleOf(300, 200)));
            }
        }
        frame = scene.chunk->frameAt(0);
        camera = scene.chunk->cameraAt(0)->key;
        // The second camera, and the second frame, see the selected marker on a disc too.
        const EntityKey second = scene.chunk->cameraAt(1)->key;
        // Selected, on a disc: snapped and pinned.
        onDisc = frame->addMarker();
        onDisc->setProjectionByKey(camera, {{62.0f, 72.5f}, false}, 0);
        onDisc->setProjectionByKey(camera, {{10.0f, 10.0f}, false}, 1);
        onDisc->base()->setSelected(true);
        onDisc->setProjectionByKey(second, {{199.0f, 121.0f}, false}, 0);
        scene.chunk->frameAt(1)
            ->markerByKey(onDisc->key)
            ->setProjectionByKey(camera, {{201.0f, 119.0f}, false}, 0);
        // Selected, off every disc: unpinned in place.
        offDisc = frame->addMarker();
        offDisc->setProjectionByKey(camera, {{150.0f, 40.0f}, true}, 0);
        offDisc->base()->setSelected(true);
        // Not selected: untouched.
        other = frame->addMarker();
        other->setProjectionByKey(camera, {{203.0f, 118.0f}, false}, 0);
    }
    Scene scene;
    std::shared_ptr<Frame> frame;
    EntityKey camera = 0;
    std::shared_ptr<Marker> onDisc, offDisc, other;
};

TEST(RefineMarkersTask, SnapsSelectedProjectionsOntoDiscCentres) {
    RefineScene r;
    const auto task = createTask("RefineMarkers");
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isApplicableToChunk(r.scene.chunk));
    task->applyToChunk(r.scene.chunk, ProgressCallback());
    expectProjection(r.onDisc, r.camera, 60.3, 70.6, true, 0.3);
    expectProjection(r.offDisc, r.camera, 150, 40, false, 0);
    expectProjection(r.other, r.camera, 203, 118, false, 0);
    // Other planes are left alone.
    EXPECT_EQ(r.onDisc->projectionByKey(r.camera, 1).coord.x, 10.0f);
}

// Refinement used to write each camera's projections (and each frame's) as it went, so a run
// stopped at a later camera or frame left a part snapped: nothing is written until every camera
// of every frame was searched.
TEST(RefineMarkersTask, ACancelledRunChangesNoProjection) {
    int completedAfter = -1;
    for (int after = 0; after < 20 && completedAfter < 0; ++after) {
        RefineScene r;
        const std::string before = r.scene.state();
        TaskRefineMarkers task;
        try {
            task.applyToChunk(r.scene.chunk, AbortingProgress(after));
            completedAfter = after;
        } catch (const aborted&) {
            EXPECT_EQ(r.scene.state(), before) << "cancelled after " << after;
        }
    }
    EXPECT_GT(completedAfter, 3);
    RefineScene r;
    TaskRefineMarkers task;
    task.applyToChunk(r.scene.chunk, ProgressCallback());
    expectProjection(r.onDisc, r.scene.chunk->cameraAt(1)->key, 200.75, 120.2, true, 0.3);
    expectProjection(r.scene.chunk->frameAt(1)->markerByKey(r.onDisc->key), r.camera, 200.75, 120.2,
                     true, 0.3);
}

// --- Parameters ---

// Values just outside each range, and values of the wrong kind, are refused naming the key and
// leave the task as it was; the values just inside are taken.
TEST(MarkerTaskParameters, BadValuesAreRefusedNamingTheKey) {
    struct Case {
        const char* task;
        const char* key;
        Variant value;
        bool taken;
    };
    const Case cases[] = {
        {"DetectMarkers", "target_type", Variant(1), true},
        {"DetectMarkers", "target_type", Variant(9), true},
        {"DetectMarkers", "target_type", Variant(0), false},
        {"DetectMarkers", "target_type", Variant(10), false},
        {"DetectMarkers", "tolerance", Variant(0), true},
        {"DetectMarkers", "tolerance", Variant(100), true},
        {"DetectMarkers", "tolerance", Variant(-1), false},
        {"DetectMarkers", "tolerance", Variant(101), false},
        {"DetectMarkers", "tolerance", Variant(50.5), false},
        {"DetectMarkers", "inverted", Variant("yes"), false},
        {"DetectMarkers", "frames", Variant(std::vector<double>{1.5}), false},
        {"TrackMarkers", "frame_start", Variant(-1), true},
        {"TrackMarkers", "frame_start", Variant("first"), false},
        {"TrackMarkers", "frame_end", Variant(std::vector<double>(2, 1.0)), false},
        {"UndistortPhotos", "fix_pixel_aspect", Variant(2.5), false},
        {"UndistortPhotos", "cameras", Variant("all"), false},
        {"UndistortPhotos", "path", Variant(std::vector<double>{1.0}), false},
    };
    for (const Case& c : cases) {
        const auto task = createTask(c.task);
        ASSERT_TRUE(task) << c.task;
        task->loadParams({{"tolerance", Variant(7)}, {"frame_end", Variant(2)}});
        ParamMap before;
        task->saveParams(before);
        try {
            task->loadParams({{c.key, c.value}});
            EXPECT_TRUE(c.taken) << c.task << " took " << c.key;
        } catch (const task_parameter_error& e) {
            EXPECT_FALSE(c.taken) << c.task << " refused " << c.key;
            EXPECT_EQ(e.key(), c.key);
            ParamMap after;
            task->saveParams(after);
            EXPECT_EQ(after.size(), before.size()) << c.task << " " << c.key;
            for (const auto& [key, value] : before) {
                EXPECT_TRUE(sameParamValue(value, after.at(key))) << c.task << " " << key;
            }
        }
    }
    // Fields set by code are checked when the task runs.
    Scene scene = codedScene(1);
    TaskDetectMarkers detect;
    detect.tolerance = 101;
    EXPECT_THROW(detect.applyToChunk(scene.chunk, ProgressCallback()), task_parameter_error);
    EXPECT_EQ(scene.chunk->markerCount(), 0u);
}

}  // namespace marker_tasks_test
}  // namespace orb
