#include "dialogs/settings/select_points_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "dialogs/settings/testing/gradual_selection_driver.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

// Gradual selection of tie points as a person uses it: the dialog shown over a chunk whose
// points have known errors, counts and sizes, the slider moved by keys, a level typed, OK and
// Cancel; the points' selected flags checked against the criterion computed here from the
// camera's own projection.

namespace orb {
namespace select_points_dialog_test {

constexpr double kFocal = 1000;

// One projection of a point: the camera (key), its pixel offset from the true projection, and
// the key point size.
struct Seen {
    EntityKey camera;
    double dx, dy;
    float size;
};
struct TiePoint {
    double x, y, z, w;
    std::vector<Seen> seen;
};

// A workspace with one chunk: cameras 0-2 aligned (0 at the origin, 1 and 2 moved sideways),
// camera 3 never aligned; frames as given, each a list of tie points (an empty list: a frame
// without a tie point cloud).
struct Scene3 {
    explicit Scene3(const std::vector<std::vector<TiePoint>>& frames) {
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        workspace->setActiveChunk(chunk);
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setSize(1000, 1000, 0);
        Calibration c;
        c.type = Calibration::frame;
        c.width = c.height = 1000;
        c.f = kFocal;
        sensor->setUserCalibration(c, 0);
        for (EntityKey key : {0u, 1u, 2u, 3u}) {
            auto camera = chunk->addCameraWithKey(key);
            camera->setSensor(sensor);
            if (key < 3) {
                Matrix4x4 t = Matrix4x4::identity();
                t(0, 3) = double(key);  // one unit sideways per camera
                camera->setTransform(t);
            }
        }
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // A new chunk may come with its first frame.
            const auto existing = chunk->frames();
            auto frame = f < existing.size() ? existing[f] : chunk->addFrame();
            if (!frame) {
                ADD_FAILURE() << "no frame";
                return;
            }
            if (frames[f].empty()) {
                continue;
            }
            auto cloud = std::make_shared<PointCloud>();
            auto tracks = std::make_shared<PointCloud::Tracks>();
            tracks->elements.resize(frames[f].size());
            auto points = std::make_shared<PointCloud::Points>();
            std::map<EntityKey, std::shared_ptr<PointCloud::Projections>> projections;
            for (std::size_t i = 0; i < frames[f].size(); ++i) {
                const TiePoint& t = frames[f][i];
                PointCloud::Point p;
                p.coord[0] = float(t.x);
                p.coord[1] = float(t.y);
                p.coord[2] = float(t.z);
                p.coord[3] = float(t.w);
                p.flags = PointCloud::Point::kValid;
                p.track_id = std::uint32_t(i);
                points->elements.push_back(p);
                for (const Seen& s : t.seen) {
                    vector2<double> pixel(500, 500);  // where an unaligned camera sees it
                    const auto camera = chunk->cameraByKey(s.camera);
                    if (camera->hasTransform(0) &&
                        !camera->project(vector4<double>(t.x, t.y, t.z, t.w), pixel, 0)) {
                        ADD_FAILURE() << "the test camera does not project the point";
                    }
                    PointCloud::Projection q;
                    q.coord[0] = float(pixel.x + s.dx);
                    q.coord[1] = float(pixel.y + s.dy);
                    q.size = s.size;
                    q.track_id = std::uint32_t(i);
                    auto& list = projections[s.camera];
                    if (!list) {
                        list = std::make_shared<PointCloud::Projections>();
                    }
                    list->elements.push_back(q);
                }
            }
            cloud->setTracks(tracks);
            cloud->setPoints(points);
            for (const auto& [key, list] : projections) {
                cloud->setProjections(key, list, 0);
            }
            frame->setPointCloud(cloud);
        }
    }
    ~Scene3() {
        Scene::setInstance(nullptr);
        scene.reset();
    }
    // Selected flags of every point, frames in order.
    std::vector<bool> selected() const {
        std::vector<bool> out;
        for (const auto& frame : chunk->frames()) {
            if (auto cloud = frame->pointCloud()) {
                for (const auto& p : cloud->points()->elements) {
                    out.push_back(p.selected());
                }
            }
        }
        return out;
    }
    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

// A point ten units in front of the cameras seen by camera 0 with an error of `e` pixels.
TiePoint withError(double e, float size = 0) {
    return {0.5, 0.25, 10, 1, {{0, e * 0.6, e * 0.8, size}}};
}

using Dialog = testing::GradualSelectionDriver<SelectPointsDialog>;

TEST(SelectPointsDialog, ReprojectionErrorSelectsExactlyThePointsAboveTheLevel) {
    testing::ShellScope shell;
    // Frame 1 has no tie points: indices of frame 2 must stay aligned.
    Scene3 s({{withError(1), withError(2), withError(4)}, {}, {withError(3, 2.0f)}});
    Dialog d(50);
    EXPECT_EQ(shell.shell->progressRuns, 1);
    const TiePointAnalysis& a = d.dialog->analysis();
    ASSERT_EQ(a.pointValues.size(), 4u);
    const std::vector<double> expected = {1, 2, 4, 1.5};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(a.pointValues[i], expected[i], 1e-3) << i;
    }
    EXPECT_NEAR(a.thresholdFrom, 4, 1e-3);
    EXPECT_EQ(a.thresholdTo, 0);
    EXPECT_EQ(d.child<QLabel>("labelMin")->text(), "4.0");
    EXPECT_EQ(d.child<QLabel>("labelMax")->text(), "0.0");

    // Level 50: threshold 2 (up to the error's float rounding), strictly greater selected.
    const double atFifty = thresholdAtLevel(a, 50);
    EXPECT_EQ(s.selected(), (std::vector<bool>{false, a.pointValues[1] > atFifty, true, false}));
    d.key(Qt::Key_Right);  // 51: threshold 1.96, the point of error 2 is just inside
    EXPECT_EQ(s.selected(), (std::vector<bool>{false, true, true, false}));
    d.key(Qt::Key_Home);  // 0: nothing is above the largest value
    EXPECT_EQ(s.selected(), (std::vector<bool>(4, false)));
    d.key(Qt::Key_End);  // 100: every point with a value above 0
    EXPECT_EQ(s.selected(), (std::vector<bool>(4, true)));
    EXPECT_EQ(d.child<QLineEdit>("editLevel")->text(), "0");
}

TEST(SelectPointsDialog, ATypedValueMovesTheSliderToItsLevel) {
    testing::ShellScope shell;
    Scene3 s({{withError(1), withError(2), withError(4)}});
    Dialog d(30);
    const double top = d.dialog->analysis().thresholdFrom;
    struct Case {
        QString text;
        int level;
    };
    const Case cases[] = {
        {QString::number(top * 0.75, 'g', 8), 25},
        {QString::number(top + 1), 0},  // above the largest value
        {"-1", 100},
        {"", 100},   // counts as 0
        {"-", 100},  // unfinished number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        d.typeLevel(c.text);
        EXPECT_EQ(d.level(), c.level);
        EXPECT_EQ(d.child<QLineEdit>("editLevel")->text(), c.text);  // not rewritten
    }
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, true}));  // level 100
}

TEST(SelectPointsDialog, ImageCountRunsFromTwoAndSelectsAtMostTheLevel) {
    testing::ShellScope shell;
    const TiePoint once{0.5, 0.5, 10, 1, {{0, 0, 0, 1}}};
    const TiePoint twice{0.5, 0.5, 10, 1, {{0, 0, 0, 1}, {1, 0, 0, 1}}};
    // Camera 3 has no transform: its projection counts for nothing.
    const TiePoint thrice{0.5, 0.5, 10, 1, {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}}};
    const TiePoint unaligned{0.5, 0.5, 10, 1, {{3, 0, 0, 1}}};
    Scene3 s({{once, twice, thrice, unaligned}});
    Dialog d(30);
    d.choose(2);
    EXPECT_EQ(d.dialog->analysis().pointImageCounts, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(d.child<QSlider>("sliderLevel")->minimum(), 2);
    EXPECT_EQ(d.child<QSlider>("sliderLevel")->maximum(), 3);
    EXPECT_EQ(d.child<QLabel>("labelMax")->text(), "3");
    EXPECT_EQ(d.level(), 3);  // the stored 30, clamped by the range
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, true, true}));
    d.key(Qt::Key_Left);  // 2: the point seen three times is just outside
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, false, true}));
    d.typeLevel("0");  // raised to 2
    EXPECT_EQ(d.level(), 2);
    d.press(QDialogButtonBox::Ok);
    EXPECT_EQ(SelectPointsDialog::kLevel.value(), 2);
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, false, true}));  // kept
}

TEST(SelectPointsDialog, ProjectionAccuracyIsTheMeanKeyPointSize) {
    testing::ShellScope shell;
    const TiePoint a{0.5, 0.5, 10, 1, {{0, 0, 0, 2}, {1, 0, 0, 4}}};
    const TiePoint b{0.5, 0.5, 10, 1, {{0, 0, 0, 1}, {3, 0, 0, 50}}};
    Scene3 s({{a, b}});
    Dialog d(30);
    d.choose(3);
    EXPECT_EQ(d.dialog->analysis().pointValues, (std::vector<double>{3, 1}));
    EXPECT_EQ(d.child<QLabel>("labelMin")->text(), "3.0");
}

TEST(SelectPointsDialog, ReconstructionUncertaintyOfOneViewAPointAtInfinityAndNoView) {
    testing::ShellScope shell;
    const TiePoint oneView{0.5, 0.5, 10, 1, {{0, 0, 0, 1}}};
    const TiePoint atInfinity{0, 0, 1, 0, {{0, 0, 0, 1}, {1, 0, 0, 1}}};
    const TiePoint threeViews{0.5, 0.5, 10, 1, {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}}};
    const TiePoint noView{0.5, 0.5, 10, 1, {{3, 0, 0, 1}}};
    Scene3 s({{oneView, atInfinity, threeViews, noView}});
    Dialog d(30);
    d.choose(1);
    const std::vector<double>& v = d.dialog->analysis().pointValues;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ(v[1], 1);
    // Baseline 2 at depth 10: depth is far less certain than the sideways position.
    EXPECT_GT(v[2], 1.5);
    EXPECT_LT(v[2], 1000);
    EXPECT_TRUE(std::isnan(v[3]));
    d.key(Qt::Key_End);
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, true, false}));
}

TEST(SelectPointsDialog, CancelClearsTheWholeSelectionOkKeepsIt) {
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        testing::ShellScope shell;
        Scene3 s({{withError(1), withError(4)}, {withError(2)}});
        Dialog d(100);
        EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, true}));
        d.press(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        EXPECT_EQ(s.selected(), (std::vector<bool>(3, ok)));
        EXPECT_EQ(SelectPointsDialog::kLevel.isStored(QSettings()), true);
        EXPECT_EQ(SelectPointsDialog::kLevel.value(), 100);
    }
}

TEST(SelectPointsDialog, ACancelledAnalysisKeepsItsEndsOrderedAndFinishedFrames) {
    testing::ShellScope shell;
    shell.shell->abortAfterChecks = 1;  // the first frame's one camera pair, then cancel
    Scene3 s({{withError(1), withError(4)}, {withError(9)}});
    Dialog d(100);
    EXPECT_EQ(shell.shell->errors, std::vector<std::string>{"Aborted by user"});
    const TiePointAnalysis& a = d.dialog->analysis();
    EXPECT_EQ(a.pointValues.size(), 2u);
    EXPECT_NEAR(a.thresholdFrom, 4, 1e-3);  // the largest value finished, at level 0
    EXPECT_EQ(a.thresholdTo, 0);
    EXPECT_EQ(d.child<QLabel>("labelMin")->text(), "4.0");
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, false}));
    d.key(Qt::Key_Home);
    EXPECT_EQ(s.selected(), (std::vector<bool>{false, false, false}));
}

TEST(SelectPointsDialog, WithoutAChunkNothingIsAnalysedOrSelected) {
    testing::ShellScope shell;
    Dialog d(40);
    EXPECT_TRUE(d.dialog->analysis().pointValues.empty());
    EXPECT_EQ(d.level(), 40);
    d.key(Qt::Key_Right);
    d.press(QDialogButtonBox::Cancel);
    EXPECT_TRUE(shell.shell->errors.empty());
}

}  // namespace select_points_dialog_test
}  // namespace orb
