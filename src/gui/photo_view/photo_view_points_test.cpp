// The photo view's tie points and its reactions to document changes (Qt's offscreen platform, the
// Scene delivering the document's signals): a uniform grey photo of 400 x 200 pixels shown at
// zoom 1, tie point projections drawn at their pixels in the colour of their point's state,
// the view centred on selected tie points or markers, and the chunk's and camera's changes
// (brightness, current frame, orientation, mask) shown without the view being told directly.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/photo_view.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_view_points_test {

constexpr int kWidth = 400, kHeight = 200;
constexpr unsigned char kLevel = 100;  // the photo's grey

struct TiePoint {
    std::uint32_t track;
    float x, y;           // its projection on the camera
    std::uint32_t flags;  // of its point; kNoPoint: the track has no point
};
constexpr std::uint32_t kNoPoint = 0xffffffffu;
constexpr std::uint32_t kValid = PointCloud::Point::kValid;
constexpr std::uint32_t kSelected = PointCloud::Point::kSelected;

class PhotoViewPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerDocumentComponents();
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        base = chunk->addCamera();
        base->setSensor(sensor);
        camera = frame->cameraByKey(base->key);
        camera->setPhoto(greyPhoto(), 0);
        testing::drainEvents();
    }
    void TearDown() override {
        view.reset();
        testing::drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }

    // The photo as a PNG file of its own (a photo held in memory is shown as stored, without the
    // chunk's brightness).
    std::shared_ptr<Photo> greyPhoto(unsigned char level = kLevel) {
        typed_image<unsigned char> image(kWidth, kHeight, 3);
        for (std::size_t y = 0; y < std::size_t(kHeight); ++y) {
            for (std::size_t x = 0; x < std::size_t(kWidth); ++x) {
                for (int k = 0; k < 3; ++k) {
                    image.at(x, y, k) = level;
                }
            }
        }
        EXPECT_TRUE(dir.isValid());
        const std::string path =
            dir.filePath(QStringLiteral("grey-%1.png").arg(int(level))).toStdString();
        std::ofstream out(path, std::ios::binary);
        EXPECT_TRUE(writeImageU8(out, ImageFormat::PNG, image, TagMap()));
        out.close();
        auto photo = Photo::create();
        photo->setPath(path);
        return photo;
    }

    // The frame's tie point cloud with these points projected on the camera.
    void setTiePoints(const std::vector<TiePoint>& list) {
        auto cloud = std::make_shared<PointCloud>();
        auto points = std::make_shared<PointCloud::Points>();
        auto projections = std::make_shared<PointCloud::Projections>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        std::uint32_t n = 0;
        for (const TiePoint& t : list) {
            if (t.flags != kNoPoint) {
                PointCloud::Point p;
                p.track_id = t.track;
                p.flags = t.flags;
                points->elements.push_back(p);
            }
            PointCloud::Projection pr;
            pr.coord[0] = t.x;
            pr.coord[1] = t.y;
            pr.track_id = t.track;
            projections->elements.push_back(pr);
            n = std::max(n, t.track + 1);
        }
        tracks->elements.resize(n);
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        cloud->setProjectionsOfCamera(*camera, projections, 0);
        frame->setPointCloud(cloud);
    }

    PhotoView& show() {
        view = std::make_unique<PhotoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kWidth, kHeight);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setCamera(camera);
        EXPECT_FLOAT_EQ(view->zoom(), 1.0f);
        return *view;
    }

    // The probes of the tie point test on a fresh view.
    void showsTiePoints();

    QImage grabbed() {
        testing::drainEvents();
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The widget pixel of a photo point.
    QPoint pixelOf(float x, float y) const {
        const QPointF w = view->imageToWidget(QPointF(x, y));
        return {int(w.x()), int(w.y())};
    }

    QTemporaryDir dir;
    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<CameraBase> base;
    std::shared_ptr<Camera> camera;
    std::unique_ptr<PhotoView> view;
};

const QRgb kGrey = qRgb(kLevel, kLevel, kLevel);

TEST_F(PhotoViewPoints, TiePointsAreDrawnAtTheirProjectionsInTheColourOfTheirPoint) {
    std::vector<TiePoint> list{
        {0, 50, 50, kValid},  {1, 152, 50, kValid | kSelected},
        {2, 250, 50, 0},      {3, 350, 50, kNoPoint},
        {4, 148, 50, kValid}, {5, 50, 150, kSelected}};  // selected but not valid: grey
    // As stored (by track) and in reverse (the points matched by a table instead of a walk).
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "by track");
        if (reversed) {
            std::reverse(list.begin(), list.end());
        }
        setTiePoints(list);
        showsTiePoints();
    }
}

void PhotoViewPoints::showsTiePoints() {
    PhotoView& v = show();
    v.centerOn(200, 100);  // showing centred the selected point
    const QImage shot = grabbed();
    struct Probe {
        QPoint at;
        QRgb colour;
    };
    for (const Probe& p : {Probe{pixelOf(50, 50), PhotoView::kPointRgb},
                           Probe{pixelOf(152, 50), PhotoView::kSelectedPointRgb},
                           Probe{pixelOf(250, 50), PhotoView::kUnmatchedPointRgb},
                           Probe{pixelOf(350, 50), PhotoView::kUnmatchedPointRgb},
                           Probe{pixelOf(50, 150), PhotoView::kUnmatchedPointRgb},
                           // Between the valid dot at 148 and the selected one at 152: the
                           // selected one lies on top.
                           Probe{pixelOf(150, 50), PhotoView::kSelectedPointRgb},
                           Probe{pixelOf(50, 60), kGrey}, Probe{pixelOf(100, 50), kGrey}}) {
        EXPECT_EQ(shot.pixel(p.at), p.colour) << p.at.x() << ", " << p.at.y();
    }
    // The selected dot is the larger: 4 pixels above its centre it is still drawn (outline),
    // the valid one's at 4 pixels is already the photo.
    EXPECT_NE(shot.pixel(pixelOf(152, 50) + QPoint(0, -4)), kGrey);
    EXPECT_EQ(shot.pixel(pixelOf(50, 50) + QPoint(0, -4)), kGrey);
    v.showPoints = false;
    EXPECT_EQ(grabbed().pixel(pixelOf(50, 50)), kGrey);
}

TEST_F(PhotoViewPoints, ShowingACameraCentresOnTheSelectedTiePointsOrMarker) {
    setTiePoints({{0, 300, 150, kValid | kSelected},
                  {1, 340, 170, kValid | kSelected},
                  {2, 10, 10, kValid},
                  {3, 0, 0, kSelected}});
    PhotoView& v = show();
    // The mean of the two selected valid projections, (320, 160), at the widget centre.
    EXPECT_FLOAT_EQ(v.offsetX(), 1 - 2 * 320.0f / kWidth);
    EXPECT_FLOAT_EQ(v.offsetY(), 1 - 2 * 160.0f / kHeight);
    EXPECT_EQ(pixelOf(320, 160), QPoint(kWidth / 2, kHeight / 2));
    // A selected marker seen on the photo wins.
    auto marker = frame->addMarker();
    marker->setProjection(*camera, {{100, 40}, true}, 0);
    marker->base()->setSelected(true);
    v.setCamera(camera);
    EXPECT_EQ(pixelOf(100, 40), QPoint(kWidth / 2, kHeight / 2));
    // Without "View Points" and without a selected marker the offsets stay.
    marker->base()->setSelected(false);
    v.centerOn(200, 100);
    v.showPoints = false;
    v.setCamera(camera);
    EXPECT_FLOAT_EQ(v.offsetX(), 0);
    EXPECT_FLOAT_EQ(v.offsetY(), 0);
}

TEST_F(PhotoViewPoints, ANewCurrentFrameShowsTheSameCameraOfThatFrame) {
    PhotoView& v = show();
    auto second = chunk->addFrame();
    const auto other = second->cameraByKey(base->key);
    ASSERT_TRUE(other);
    ASSERT_NE(other, camera);
    chunk->setCurrentFrame(chunk->frameIndex(second->key));
    testing::drainEvents();
    EXPECT_EQ(v.camera(), other);
    // Another chunk's new current frame leaves the photo and its mask history alone.
    v.onResetMask();  // an edit to undo
    ASSERT_TRUE(v.canUndo());
    auto another = workspace->addChunk();
    another->addFrame();
    another->addFrame();
    another->setCurrentFrame(1);
    testing::drainEvents();
    EXPECT_EQ(v.camera(), other);
    EXPECT_TRUE(v.canUndo());
}

TEST_F(PhotoViewPoints, TheShownCamerasOrientationAndMaskFollowTheDocument) {
    setTiePoints({{0, 180, 90, kValid}});
    PhotoView& v = show();
    base->rotateRight();  // 1 -> 6: a quarter turn clockwise on screen
    testing::drainEvents();
    EXPECT_EQ(v.orientation(), 6);
    // 20 photo pixels left and 10 up of the centre: 10 right and 20 up on the screen.
    EXPECT_EQ(pixelOf(180, 90), QPoint(210, 80));
    EXPECT_EQ(grabbed().pixel(210, 80), PhotoView::kPointRgb);
    // A mask set from elsewhere (a mask import) is traced again.
    EXPECT_TRUE(v.maskOutlines().empty());
    typed_image<unsigned char> raster(kWidth, kHeight, 1);
    for (std::size_t y = 0; y < std::size_t(kHeight); ++y) {
        for (std::size_t x = 0; x < std::size_t(kWidth); ++x) {
            raster.at(x, y, 0) = x < 100 ? 0 : 255;
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(raster);
    camera->setMask(mask, 0);
    testing::drainEvents();
    EXPECT_FALSE(v.maskOutlines().empty());
    // Another camera's change is not the shown one's.
    auto sensor = chunk->sensorAt(0);
    auto otherBase = chunk->addCamera();
    otherBase->setSensor(sensor);
    otherBase->rotateRight();
    testing::drainEvents();
    EXPECT_EQ(v.orientation(), 6);
}

TEST_F(PhotoViewPoints, RotatingTurnsTheCamerasCodeAQuarterAtATime) {
    PhotoView& v = show();
    struct Step {
        void (PhotoView::*slot)();
        int code;
    };
    for (const Step& s : {Step{&PhotoView::onRotateRight, 6}, Step{&PhotoView::onRotateRight, 3},
                          Step{&PhotoView::onRotateRight, 8}, Step{&PhotoView::onRotateRight, 1},
                          Step{&PhotoView::onRotateLeft, 8}, Step{&PhotoView::onRotateLeft, 3}}) {
        (v.*s.slot)();
        testing::drainEvents();
        EXPECT_EQ(base->orientation(), s.code);
        EXPECT_EQ(v.orientation(), s.code);
    }
    EXPECT_FLOAT_EQ(v.zoom(), 1.0f);
}

TEST_F(PhotoViewPoints, BrightnessStepsReadThePhotoAgainAtTheNewFactor) {
    PhotoView& v = show();
    v.onBrightnessIncrease();
    EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 1.2);
    EXPECT_EQ(grabbed().pixel(200, 100), qRgb(120, 120, 120));
    v.onBrightnessDecrease();
    v.onBrightnessDecrease();
    EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 0.83);
    EXPECT_EQ(grabbed().pixel(200, 100), qRgb(83, 83, 83));
    std::shared_ptr<Chunk> opened;
    v.brightnessDialog = [&](PhotoView&, const std::shared_ptr<Chunk>& c) { opened = c; };
    v.onBrightness();
    EXPECT_EQ(opened, chunk);
}

TEST_F(PhotoViewPoints, TheViewPointsActionShowsAndHidesTheTiePoints) {
    setTiePoints({{0, 200, 100, kValid}});
    PhotoView& v = show();
    QAction viewPoints("View Points");
    viewPoints.setCheckable(true);
    viewPoints.setChecked(true);
    QObject::connect(&viewPoints, &QAction::triggered, &v, &PhotoView::onShowPoints);
    viewPoints.trigger();  // unchecks
    EXPECT_FALSE(v.showPoints);
    EXPECT_EQ(grabbed().pixel(200, 100), kGrey);
    viewPoints.trigger();
    EXPECT_TRUE(v.showPoints);
    EXPECT_EQ(grabbed().pixel(200, 100), PhotoView::kPointRgb);
    // Called directly, the switch toggles.
    v.onShowPoints();
    EXPECT_FALSE(v.showPoints);
}

TEST_F(PhotoViewPoints, AMarkerOnOneOtherPhotoIsDrawnAsItsRay) {
    // Two aligned pinhole cameras looking along +z, the other one 1 unit to the east. The marker
    // is placed at the centre of the other photo only: its ray runs straight ahead from there,
    // which this photo sees as the horizontal line from its right edge to its centre (the ray's
    // vanishing point), 200 px right of which the other camera's centre lies.
    Calibration pinhole;
    pinhole.type = Calibration::frame;
    pinhole.width = kWidth;
    pinhole.height = kHeight;
    pinhole.f = 200;
    auto sensor = chunk->sensorAt(0);
    sensor->setCalibration(pinhole, 0);
    base->setTransform(Matrix4x4::identity());
    auto otherBase = chunk->addCamera();
    otherBase->setSensor(sensor);
    Matrix4x4 east = Matrix4x4::identity();
    east(0, 3) = 1;
    otherBase->setTransform(east);
    const auto other = frame->cameraByKey(otherBase->key);
    auto marker = frame->addMarker();
    marker->base()->setLabel("ray");
    marker->setProjection(*other, {{200, 100}, true}, 0);
    ASSERT_TRUE(marker->hasSingleView());
    ASSERT_FALSE(marker->hasPosition());
    show();
    view->centerOn(200, 100);
    const QImage shot = grabbed();
    const auto onLine = [&](int x) {
        const QRgb c = shot.pixel(x, 100);
        return c == qRgb(255, 255, 255) || c == qRgb(255, 0, 0);
    };
    for (const int x : {210, 250, 300, 350}) {
        EXPECT_TRUE(onLine(x)) << x;
        EXPECT_EQ(shot.pixel(x, 90), kGrey) << x;
    }
    EXPECT_FALSE(onLine(150));  // beyond the vanishing point
    int dashes = 0;
    for (int x = 210; x < 350; ++x) {
        dashes += shot.pixel(x, 100) == qRgb(255, 0, 0);
    }
    EXPECT_GT(dashes, 60);  // 18 of every 24 pixels red
    // The label is boxed where the line leaves the photo, at the right edge, its box moved left
    // off the widget's edge.
    int fill = 0;
    for (int y = 98; y < 130; ++y) {
        for (int x = 340; x < 398; ++x) {
            fill += shot.pixel(x, y) == qRgb(255, 255, 220);
        }
        if (y > 101) {
            EXPECT_EQ(shot.pixel(399, y), kGrey) << y;  // the outline ends at 398
        }
    }
    EXPECT_GT(fill, 20);
    // Placed on this photo as well, it is a placed marker here: no ray.
    marker->setProjection(*camera, {{100, 150}, true}, 0);
    EXPECT_EQ(grabbed().pixel(300, 100), kGrey);
}

TEST_F(PhotoViewPoints, NextAndPreviousPhotoAskTheListAndShowItsAnswer) {
    // A list of three photos, grey 100, 160 and 220, that wraps round as the Photos pane's does.
    std::vector<std::shared_ptr<Camera>> list{camera};
    for (const unsigned char level : {160, 220}) {
        auto other = frame->cameraByKey(chunk->addCamera()->key);
        other->base()->setSensor(base->sensor());
        other->setPhoto(greyPhoto(level), 0);
        list.push_back(other);
    }
    PhotoView& v = show();
    std::vector<std::uint32_t> asked;
    const auto step = [&](int by) {
        return [&, by](std::uint32_t key) {
            asked.push_back(key);
            std::size_t at = 0;
            while (at < list.size() && list[at]->key != key) {
                ++at;
            }
            v.setCamera(list[(at + list.size() + std::size_t(by)) % list.size()]);
        };
    };
    // Unset, the commands do nothing.
    v.onOpenNext();
    EXPECT_EQ(v.camera(), camera);
    v.openNextPhoto = step(1);
    v.openPreviousPhoto = step(-1);
    const QPoint middle(kWidth / 2, kHeight / 2);
    struct Case {
        bool next;
        std::size_t shown;
    };
    for (const Case& c : {Case{true, 1}, Case{true, 2}, Case{true, 0}, Case{false, 2}}) {
        const std::uint32_t before = v.camera()->key;
        QAction action(c.next ? "Open Next Photo" : "Open Previous Photo");
        QObject::connect(&action, &QAction::triggered, &v,
                         c.next ? &PhotoView::onOpenNext : &PhotoView::onOpenPrev);
        action.trigger();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), before);
        EXPECT_EQ(v.camera(), list[c.shown]);
        const int level = c.shown == 0 ? kLevel : c.shown == 1 ? 160 : 220;
        EXPECT_EQ(grabbed().pixel(middle), qRgb(level, level, level)) << c.shown;
    }
    // Without a camera shown nothing is asked.
    asked.clear();
    v.setCamera(nullptr);
    v.onOpenNext();
    v.onOpenPrev();
    EXPECT_TRUE(asked.empty());
}

}  // namespace photo_view_points_test
}  // namespace orb
