// The model view as a person uses it, on a real X display (Xvfb) with Mesa: a processed chunk's
// model drawn from a saved viewpoint and checked at the pixels its outline projects to;
// navigation by mouse, wheel and keys; selection and edits undone; object rotation announced;
// capture, also when drawing fails; the stereo fallback; loader notifications racing a closing
// view.

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/testing/view_test_support.h"
#include "gui/models/scene.h"
#include "gui/renderer/view_geometry.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace model_view_test {

constexpr int kSize = 200;

// A red rectangle [x0, x1] x [y0, y1] at z = 0 facing +z: two faces.
std::shared_ptr<MeshModel> redRectangle(float x0, float x1, float y0, float y1) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(4);
    mesh->vertices[0].position = {x0, y0, 0};
    mesh->vertices[1].position = {x1, y0, 0};
    mesh->vertices[2].position = {x1, y1, 0};
    mesh->vertices[3].position = {x0, y1, 0};
    mesh->faces.resize(2);
    mesh->faces[0].v = {0, 1, 2};
    mesh->faces[1].v = {0, 2, 3};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setColor(0xff0000ffu);  // red, in the renderer's colour word
    return model;
}

// The rectangle textured with one page, a PNG of 3 x 3 grey pixels.
std::shared_ptr<MeshModel> texturedRectangle(float x0, float x1, float y0, float y1) {
    auto model = redRectangle(x0, x1, y0, y1);
    auto mesh = model->mesh();
    mesh->texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh->texFaces.resize(2);
    mesh->texFaces[0].t = {0, 1, 2};
    mesh->texFaces[1].t = {0, 2, 3};
    typed_image<unsigned char> image(3, 3, 3);
    image.clear();
    (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream png;
    if (!writeImageU8(png, ImageFormat::PNG, image, TagMap())) {
        throw std::runtime_error("the test texture cannot be encoded");
    }
    model->setTexture(0, Texture::fromData(png.str()));
    model->updateStatistics();
    return model;
}

// A chunk without a coordinate system, as alignment leaves it: the cameras stand on the -z side
// of the scene, and the region's third axis points towards them.
Region regionTowardsTheCameras() {
    Region r;
    r.center = {0, 0, 5};
    r.size = {4, 4, 1};
    r.rot = Matrix3x3::identity();
    r.rot(1, 1) = -1;
    r.rot(2, 2) = -1;
    return r;
}

// The surface the cameras saw: a 4 x 4 grid at z = 5 with bumps towards the cameras, every face
// turning its front (counter-clockwise corners) to them.
std::shared_ptr<MeshModel> surfaceFacingTheCameras() {
    constexpr int n = 24;
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -2 + 4.f * i / n, y = -2 + 4.f * j / n;
            const float bump =
                0.4f * std::exp(-4 * ((x - 0.7f) * (x - 0.7f) + y * y)) +
                0.3f * std::exp(-6 * ((x + 0.8f) * (x + 0.8f) + (y - 0.6f) * (y - 0.6f)));
            mesh->vertices[std::size_t(j * (n + 1) + i)].position = {x, y, 5 - bump};
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = std::uint32_t(j * (n + 1) + i), b = a + 1,
                                c = a + std::uint32_t(n + 1), d = c + 1;
            // (c - a) x (b - a) points to -z: seen from there the corners a, c, b run counter-
            // clockwise.
            Mesh::Face f1, f2;
            f1.v = {a, c, b};
            f2.v = {b, c, d};
            mesh->faces.push_back(f1);
            mesh->faces.push_back(f2);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Dense points of one colour every 0.02 units over the same surface (z = 5), their normals
// towards the cameras.
std::shared_ptr<DenseCloud> pointsFacingTheCameras(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<DensePoints::InputPoint> block;
    for (float y = -2; y <= 2; y += 0.02f) {
        for (float x = -2; x <= 2; x += 0.02f) {
            DensePoints::InputPoint p;
            p.position[0] = x;
            p.position[1] = y;
            p.position[2] = 5;
            p.normal[2] = -1;
            p.colour[0] = r;
            p.colour[1] = g;
            p.colour[2] = b;
            p.classByte = 1;
            block.push_back(p);
        }
    }
    auto points = std::make_shared<DensePoints>();
    points->init({-2, -2, 4.99, 2, 2, 5.01}, 0.01);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// Grey levels (0 to 255) of the pixels of `box` in a capture (Qt's rows, top down).
struct GreyStats {
    double mean = 0;
    double darkFraction = 0;  // darker than 10 % grey
    int spread = 0;           // brightest minus darkest
};
GreyStats greyStats(const QImage& image, const QRect& box) {
    GreyStats s;
    int n = 0, lo = 255, hi = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const int g = qGray(image.pixel(x, y));
            s.mean += g;
            s.darkFraction += g < 26 ? 1 : 0;
            lo = std::min(lo, g);
            hi = std::max(hi, g);
            ++n;
        }
    }
    s.mean /= std::max(1, n);
    s.darkFraction /= std::max(1, n);
    s.spread = hi - lo;
    return s;
}

// The mean colour of `box` in a capture.
QColor meanColor(const QImage& image, const QRect& box) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            r += qRed(c), g += qGreen(c), b += qBlue(c);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// The saved viewpoint: looking down -z at the origin, 100 pixels per unit at z = 0.
Viewpoint savedViewpoint() {
    Viewpoint v;
    v.width = v.height = kSize;
    v.coo = {0, 0, 0};
    v.rot = Matrix3x3::identity();
    v.mag = 0.01;
    v.fov = 30;
    return v;
}

bool isRed(QRgb c) {
    return qRed(c) > 100 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool isBackground(QRgb c) {
    return std::abs(qRed(c) - 128) <= 2 && std::abs(qGreen(c) - 128) <= 2 &&
           std::abs(qBlue(c) - 128) <= 2;
}

// Window point (y from the bottom) to the pixel of a grabbed image (rows from the top).
QRgb at(const QImage& image, int x, int yFromBottom) {
    return image.pixel(x, image.height() - 1 - yFromBottom);
}

class ModelViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::ensureViewApplication()) {
            GTEST_SKIP() << testing::displayReason();
        }
        testing::useScratchSettings();
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        frame = chunk->currentFrame();
        if (!frame) {
            frame = chunk->addFrame();
        }
        // The upper half of the square [-1, 1]^2: its outline tells up from down.
        model = redRectangle(-1, 1, 0, 1);
        frame->setModel(model);
        testing::drainEvents();
    }
    void TearDown() override {
        view.reset();
        testing::drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }

    // A shown view of kSize x kSize with the overlays that cover the data switched off.
    ModelView& makeView(int stereoMode = 0) {
        view = std::make_unique<ModelView>(nullptr, stereoMode);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kSize, kSize);
        view->showTrackball = view->showInfo = view->showRegion = false;
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setViewpoint(savedViewpoint());
        return *view;
    }

    // A window point to the widget position Qt's events take (y from the top).
    QPoint qt(double x, double yFromBottom) const {
        return QPoint(int(x), kSize - int(yFromBottom));
    }

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
    std::unique_ptr<ModelView> view;
};

TEST_F(ModelViewTest, DrawsTheModelWhereTheViewpointProjectsIt) {
    ModelView& v = makeView();
    const QImage image = v.grabFramebuffer();
    ASSERT_EQ(image.width(), kSize);
    // World x = +-1 at the window's x = 100 +- 100 * 1; world y = 0 .. 1 at window y 100 .. 200.
    struct Case {
        int x, y;
        bool red;
    };
    const Case cases[] = {
        {100, 150, true}, {100, 103, true}, {100, 97, false}, {100, 50, false},
        {5, 150, true},   {195, 150, true}, {100, 196, true},
    };
    for (const auto& c : cases) {
        const QRgb p = at(image, c.x, c.y);
        EXPECT_EQ(isRed(p), c.red) << c.x << ", " << c.y << ": " << std::hex << p;
        if (!c.red) {
            EXPECT_TRUE(isBackground(p)) << c.x << ", " << c.y << ": " << std::hex << p;
        }
    }
    EXPECT_EQ(v.modelRendererCount(), 1u);
}

TEST_F(ModelViewTest, AlignedCamerasAreDrawnWhereTheyStandUnlessHidden) {
    // A camera (with a sensor, so that it has a frustum) half a unit above the bare lower half
    // of the window, looking down.
    auto sensor = chunk->addSensor();
    sensor->setSize(400, 300, 0);
    auto camera = frame->addCamera();
    camera->base()->setSensor(sensor);
    Matrix4x4 pose = Matrix4x4::identity();
    pose(1, 1) = -1, pose(2, 2) = -1;  // looking down -z
    pose(1, 3) = -0.5, pose(2, 3) = 0.5;
    camera->base()->setTransform(pose);
    testing::drainEvents();
    ModelView& v = makeView();
    auto differs = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < kSize; ++x) {
                n += isBackground(at(image, x, y)) ? 0 : 1;
            }
        }
        return n;
    };
    const int shown = differs(v.grabFramebuffer());
    v.showCameras = false;
    const int hidden = differs(v.grabFramebuffer());
    EXPECT_GT(shown, 20) << "the camera glyph below the rectangle";
    EXPECT_EQ(hidden, 0);
}

// The info lines, drawn after a textured model and the labels of a row of cameras, show the
// glyphs Qt paints for their strings: the view's pixels there equal Qt's own rendering of the
// same strings at the same places over the picture without them.
TEST_F(ModelViewTest, TheInfoLinesShowTheGlyphsQtPaintsForTheirText) {
    frame->setModel(texturedRectangle(0.6f, 1, 0.3f, 1));
    auto sensor = chunk->addSensor();
    sensor->setSize(400, 300, 0);
    for (int i = 0; i < 12; ++i) {
        auto camera = frame->addCamera();
        camera->base()->setSensor(sensor);
        char name[32];
        std::snprintf(name, sizeof name, "view_%03d.png", 30 + i);
        camera->base()->setLabel(name);
        Matrix4x4 pose = Matrix4x4::identity();
        pose(1, 1) = -1, pose(2, 2) = -1;  // looking down -z
        pose(0, 3) = -0.8 + 0.1 * (i % 6);
        pose(1, 3) = -0.4 + 0.4 * (i / 6);
        pose(2, 3) = 0.3;
        camera->base()->setTransform(pose);
    }
    testing::drainEvents();
    ModelView& v = makeView();
    v.showInfo = false;
    const QImage before = v.grabFramebuffer();
    v.showInfo = true;
    const QImage shown = v.grabFramebuffer();
    QImage expected = before.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        painter.setFont(QFont());
        painter.setPen(QColor(0, 0, 255));
        painter.drawText(QPointF(10, kSize - 10), QStringLiteral("faces: 2 vertices: 4"));
        painter.drawText(QPointF(10, 20), QString::fromUtf8("Perspective 30\u00b0"));
    }
    // The strips of the two lines, clear of the cameras and the axes indicator.
    int ink = 0, wrong = 0;
    for (const QRect strip : {QRect(0, kSize - 40, kSize, 40), QRect(0, 0, 120, 35)}) {
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                wrong += d > 2 ? 1 : 0;
                ink += a != before.pixel(x, y) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(ink, 200) << "the info lines left too few pixels";
    EXPECT_EQ(wrong, 0) << "pixels that differ from Qt's rendering of the info lines";
}

// A tie point cloud of `valid` valid points (the first `selected` of them selected) and one
// removed point, all at (0, 0.5, 0), inside the red rectangle.
std::shared_ptr<PointCloud> tiePoints(std::size_t valid, std::size_t selected) {
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(valid + 1);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(valid + 1);
    for (std::size_t i = 0; i <= valid; ++i) {
        auto& p = points->elements[i];
        p.coord[1] = 0.5f;
        p.flags = i == valid ? 0 : PointCloud::Point::kValid;
        p.flags |= i < selected ? PointCloud::Point::kSelected : 0;
        p.track_id = std::uint32_t(i);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    cloud->updateSelection();
    return cloud;
}

// In a chunk of two frames the tie point line gives the current frame's points and selection,
// then the sums over both frames: the view's pixels at the bottom left equal Qt's rendering of
// that line over the picture without the info overlay.
TEST_F(ModelViewTest, TheTiePointLineOfSeveralFramesAddsTheTotalOfAllFrames) {
    frame->setPointCloud(tiePoints(3, 0));
    chunk->addFrame()->setPointCloud(tiePoints(5, 2));
    testing::drainEvents();
    ASSERT_EQ(chunk->frameCount(), 2u);
    ModelView& v = makeView();
    v.setDisplayMode(ModelView::DisplayPoints);
    struct Case {
        std::size_t frame;
        const char* line;
    };
    const Case cases[] = {
        {0, "3 points (8 points, 2 selected total)"},
        {1, "5 points, 2 selected (8 points, 2 selected total)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        chunk->setCurrentFrame(c.frame);
        testing::drainEvents();
        v.showInfo = false;
        const QImage before = v.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        v.showInfo = true;
        const QImage shown = v.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QImage expected = before;
        {
            QPainter painter(&expected);
            painter.setFont(QFont());
            painter.setPen(QColor(0, 0, 255));
            painter.drawText(QPointF(10, kSize - 10), QString::fromUtf8(c.line));
        }
        int ink = 0, wrong = 0;
        const QRect strip(0, kSize - 40, kSize, 40);
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                wrong += d > 2 ? 1 : 0;
                ink += a != before.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 200) << "the line left too few pixels";
        EXPECT_EQ(wrong, 0) << "pixels that differ from Qt's rendering of the line";
    }
}

// From the default view (Reset View) of a chunk without a coordinate system the model shows
// its relief lit and the dense points their own colours: the view looks at the side the
// cameras saw. From behind (Bottom) the same surface stays unlit: the lights shine from the
// eye's side.
TEST_F(ModelViewTest, FromTheDefaultViewAModelIsLitAndPointsShowTheirColours) {
    chunk->setRegion(regionTowardsTheCameras());
    frame->setModel(surfaceFacingTheCameras());
    testing::drainEvents();
    ModelView& v = makeView();
    v.onResetView();
    const QRect middle(kSize / 4, kSize / 4, kSize / 2, kSize / 2);
    const int hide = ModelView::CaptureHideItems;
    for (const int shading : {int(ModelView::ShadingSolid), int(ModelView::ShadingShaded)}) {
        const GreyStats lit =
            greyStats(v.captureView(kSize, kSize, hide, ModelView::DisplayModel, shading), middle);
        EXPECT_GT(lit.mean, 110) << "shading " << shading;
        EXPECT_LT(lit.darkFraction, 0.05) << "shading " << shading;
        EXPECT_GT(lit.spread, 20) << "the bumps show no relief, shading " << shading;
    }
    v.onViewBottom();
    const GreyStats behind = greyStats(
        v.captureView(kSize, kSize, hide, ModelView::DisplayModel, ModelView::ShadingSolid),
        middle);
    EXPECT_LT(behind.mean, 60);

    frame->setDenseCloud(pointsFacingTheCameras(162, 152, 151));
    testing::drainEvents();
    v.setDisplayMode(ModelView::DisplayDenseCloud);
    v.onResetView();
    // The cache loads the nodes on its own thread: capture until the picture settles.
    QColor points;
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // a cutoff
    for (int i = 0; std::chrono::steady_clock::now() < cutoff; ++i) {
        const QColor next =
            meanColor(v.captureView(kSize, kSize, hide, ModelView::DisplayDenseCloud, -1), middle);
        if (i > 0 && next == points && next.red() > 130) {
            break;
        }
        points = next;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testing::drainEvents();
    }
    // Lit from the front the colour is the point's own, up to the lights' sum (1.13 here).
    EXPECT_NEAR(points.red(), 162 * 1.13, 12);
    EXPECT_NEAR(points.green(), 152 * 1.13, 12);
    EXPECT_NEAR(points.blue(), 151 * 1.13, 12);
}

// A resize draws the new size at once and leaves no stale picture on the screen: what the
// screen shows after the window around the view grew is the scene at the new size, not the old
// frame in a corner of it.
TEST_F(ModelViewTest, AResizeRepaintsTheWholeNewSize) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* v = new ModelView(&window, 0);
    v->setAttribute(Qt::WA_DeleteOnClose, false);
    v->showTrackball = v->showInfo = v->showRegion = false;
    layout->addWidget(v);
    window.resize(kSize, kSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    v->setViewpoint(savedViewpoint());
    QTest::qWait(50);
    testing::drainEvents();
    window.resize(300, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->size() == QSize(300, 300); }, 60000));
    testing::drainEvents();
    EXPECT_EQ(v->viewpoint().width, 300);
    const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_EQ(screen.size(), QSize(300, 300));
    // The rectangle [-1, 1] x [0, 1] now spans window x 50 .. 250, y 150 .. 250 (from the
    // bottom); the old 200-pixel frame had it at x 0 .. 200, y 100 .. 200.
    auto red = [&](int x, int yFromBottom) { return isRed(screen.pixel(x, 299 - yFromBottom)); };
    EXPECT_TRUE(red(240, 200));
    EXPECT_TRUE(red(150, 240));
    EXPECT_FALSE(red(20, 150));
    EXPECT_FALSE(red(150, 120));
}

// Reset View fits the region into the window, both ways: every corner of it inside, and the
// window's tighter side filled. Until the user navigates the view stays fitted through resizes.
TEST_F(ModelViewTest, ResetViewFitsTheRegionAndStaysFittedUntilTheUserNavigates) {
    chunk->setRegion(regionTowardsTheCameras());
    frame->setModel(surfaceFacingTheCameras());
    testing::drainEvents();
    ModelView& v = makeView();
    auto check = [&](int w, int h, const char* what) {
        const RenderView rv = v.renderView(0);
        ASSERT_EQ(rv.width, w) << what;
        Region region = regionTowardsTheCameras();
        double dx = 0, dy = 0;
        for (int k = 0; k < 8; ++k) {
            const vector3<double> c = rv.project(region.corner(k));
            EXPECT_GE(c.x, -0.5) << what << " corner " << k;
            EXPECT_LE(c.x, w + 0.5) << what << " corner " << k;
            EXPECT_GE(c.y, -0.5) << what << " corner " << k;
            EXPECT_LE(c.y, h + 0.5) << what << " corner " << k;
            dx = std::max(dx, std::abs(c.x - w / 2.0));
            dy = std::max(dy, std::abs(c.y - h / 2.0));
        }
        EXPECT_GT(std::max(dx / (w / 2.0), dy / (h / 2.0)), 0.97) << what << ": not filled";
    };
    v.resize(400, 200);
    testing::drainEvents();
    v.onResetView();
    EXPECT_TRUE(v.isFitted());
    check(400, 200, "wide");
    v.resize(200, 400);
    testing::drainEvents();
    check(200, 400, "tall");
    v.setViewpoint(v.viewpoint());  // orthographic too: the same fit without depth
    Viewpoint ortho = v.viewpoint();
    ortho.fov = 0;
    v.setViewpoint(ortho);
    v.onResetView();
    check(200, 400, "orthographic");
    // A wheel turn is the user's view: a resize keeps it.
    QWheelEvent wheel(QPointF(100, 100), v.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&v, &wheel);
    EXPECT_FALSE(v.isFitted());
    const double mag = v.viewpoint().mag;
    v.resize(300, 300);
    testing::drainEvents();
    EXPECT_DOUBLE_EQ(v.viewpoint().mag, mag);
}

// Reset View of a chunk without a geographic frame looks down the region's third axis (towards
// the cameras) and shows the scene as it is, never its mirror image: the window's right, up and
// towards-the-eye directions form a right-handed frame in the world, also for a region whose
// stored axes are mirrored (left-handed). The region's first two axes are kept where a proper
// frame allows it.
TEST_F(ModelViewTest, ResetViewShowsTheSceneWithItsTrueHandedness) {
    const auto fromRows = [](std::initializer_list<double> values) {
        Matrix3x3 m;
        int i = 0;
        for (const double value : values) {
            m(i / 3, i % 3) = value;
            ++i;
        }
        return m;
    };
    const Matrix3x3 turned = fromRows({0, -1, 0, 1, 0, 0, 0, 0, 1});
    struct Case {
        const char* what;
        Matrix3x3 rot;  // the region's axes as columns
    };
    const Case cases[] = {
        {"towards -z", fromRows({1, 0, 0, 0, -1, 0, 0, 0, -1})},
        {"mirrored, towards -z", fromRows({1, 0, 0, 0, 1, 0, 0, 0, -1})},
        {"mirrored, towards +z", fromRows({0, 1, 0, 1, 0, 0, 0, 0, 1})},
        {"turned", turned},
    };
    ModelView& v = makeView();
    for (const Case& c : cases) {
        Region region = regionTowardsTheCameras();
        region.rot = c.rot;
        chunk->setRegion(region);
        testing::drainEvents();
        v.onResetView();
        const RenderView rv = v.renderView(0);
        const vector3<double> o = rv.project(region.center);
        // The window image of a small step along each world axis: right, up, towards the eye.
        vector3<double> s[3];
        for (int k = 0; k < 3; ++k) {
            vector3<double> p = region.center;
            p[k] += 1e-3;
            const vector3<double> w = rv.project(p);
            s[k] = {w.x - o.x, w.y - o.y, -(w.z - o.z)};
        }
        const double handedness = s[0].cross(s[1]).dot(s[2]);
        EXPECT_GT(handedness, 0) << c.what << ": the view is a mirror image";
        // The region's third axis points at the eye.
        const vector3<double> third(c.rot(0, 2), c.rot(1, 2), c.rot(2, 2));
        vector3<double> p = region.center + third * 1e-3;
        const vector3<double> w = rv.project(p);
        EXPECT_LT(w.z - o.z, 0) << c.what << ": looked at from behind";
        EXPECT_NEAR(w.x, o.x, 1e-6) << c.what;
        EXPECT_NEAR(w.y, o.y, 1e-6) << c.what;
    }
}

// Alignment of a new project installs tie points, then sets the region: the view leaves the
// old camera for the new scene and frames the region once it is there; a later region edit
// leaves the view alone.
TEST_F(ModelViewTest, NewTiePointsFrameTheSceneAndThenItsRegion) {
    frame->setModel(std::shared_ptr<MeshModel>());
    ModelView& v = makeView();
    Viewpoint old = savedViewpoint();
    old.coo = {50, 50, 50};
    v.setViewpoint(old);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(2);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(2);
    for (std::size_t i = 0; i < 2; ++i) {
        auto& p = points->elements[i];
        p.coord[0] = i == 0 ? 9.f : 11.f;
        p.coord[1] = -1;
        p.coord[2] = 5;
        p.flags = PointCloud::Point::kValid;
        p.track_id = std::uint32_t(i);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    testing::drainEvents();
    EXPECT_NEAR(v.viewpoint().coo.x, 10, 1e-9);
    EXPECT_NEAR(v.viewpoint().coo.y, -1, 1e-9);
    EXPECT_EQ(v.displayMode(), ModelView::DisplayPoints);
    chunk->setRegion(regionTowardsTheCameras());
    testing::drainEvents();
    EXPECT_NEAR(v.viewpoint().coo.x, 0, 1e-9);
    EXPECT_NEAR(v.viewpoint().coo.z, 5, 1e-9);
    // The view looks along the region's third axis, from the cameras' side.
    EXPECT_NEAR(v.viewpoint().center().z, 5 - v.viewpoint().distance(), 1e-9);
    Region moved = regionTowardsTheCameras();
    moved.center = {3, 3, 5};
    chunk->setRegion(moved);
    testing::drainEvents();
    EXPECT_NEAR(v.viewpoint().coo.x, 0, 1e-9);
}

// A product just built becomes what the view shows, whatever the user looked at before; a
// removal shows nothing new.
TEST_F(ModelViewTest, AProductJustBuiltIsShown) {
    frame->setModel(std::shared_ptr<MeshModel>());
    ModelView& v = makeView();
    v.setDisplayMode(ModelView::DisplayPoints);
    v.setModelShading(ModelView::ShadingSolid);
    frame->setDenseCloud(pointsFacingTheCameras(200, 20, 20));
    testing::drainEvents();
    EXPECT_EQ(v.displayMode(), ModelView::DisplayDenseCloud);
    frame->setModel(redRectangle(-1, 1, 0, 1));  // a mesh: the chosen shading stays
    testing::drainEvents();
    EXPECT_EQ(v.displayMode(), ModelView::DisplayModel);
    EXPECT_EQ(v.modelShading(), ModelView::ShadingSolid);
    frame->setModel(texturedRectangle(-1, 1, 0, 1));  // its texture built
    testing::drainEvents();
    EXPECT_EQ(v.displayMode(), ModelView::DisplayModel);
    EXPECT_EQ(v.modelShading(), ModelView::ShadingTextured);
    v.setDisplayMode(ModelView::DisplayPoints);
    frame->setDenseCloud(std::shared_ptr<DenseCloud>());
    testing::drainEvents();
    EXPECT_EQ(v.displayMode(), ModelView::DisplayPoints);
}

TEST_F(ModelViewTest, RedrawReusesTheRendererAndDisplayChangeReplacesIt) {
    ModelView& v = makeView();
    (void)v.grabFramebuffer();
    const ModelRenderer* first = v.modelRenderer(0);
    (void)v.grabFramebuffer();
    EXPECT_EQ(v.modelRenderer(0), first);
    v.setDisplayMode(ModelView::DisplayPoints);
    (void)v.grabFramebuffer();
    EXPECT_EQ(v.modelRendererCount(), 0u);
    v.setDisplayMode(ModelView::DisplayModel);
    (void)v.grabFramebuffer();
    EXPECT_EQ(v.modelRendererCount(), 1u);
}

TEST_F(ModelViewTest, CtrlDragPansTheSceneWithThePointer) {
    ModelView& v = makeView();
    QTest::mousePress(&v, Qt::LeftButton, Qt::ControlModifier, qt(100, 100));
    QTest::mouseMove(&v, qt(130, 60));
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::ControlModifier, qt(130, 60));
    EXPECT_NEAR(v.viewpoint().coo.x, -30 * 0.01, 1e-12);
    EXPECT_NEAR(v.viewpoint().coo.y, 40 * 0.01, 1e-12);
    // The rectangle's lower edge (world y = 0) now sits at window y 60, its right edge at 230.
    const QImage image = v.grabFramebuffer();
    EXPECT_TRUE(isRed(at(image, 180, 64)));
    EXPECT_TRUE(isBackground(at(image, 180, 56)));
    EXPECT_TRUE(isRed(at(image, 40, 100)));
}

TEST_F(ModelViewTest, CenterViewOrbitsTheSurfacePointUnderThePointer) {
    ModelView& v = makeView();
    // Widget (150, 50) is window (150, 150): world (0.5, 0.5) on the rectangle.
    v.setContextPoint(QPoint(150, 50));
    v.onContextCenterView();
    EXPECT_NEAR(v.viewpoint().coo.x, 0.5, 1e-4);
    EXPECT_NEAR(v.viewpoint().coo.y, 0.5, 1e-4);
    EXPECT_NEAR(v.viewpoint().coo.z, 0, 1e-4);
    EXPECT_EQ(v.viewpoint().mag, savedViewpoint().mag);
    // Below the rectangle there is nothing to orbit.
    const Viewpoint before = v.viewpoint();
    v.setContextPoint(QPoint(100, 190));  // world y = 0.5 - 0.9
    v.onContextCenterView();
    EXPECT_EQ(v.viewpoint(), before);
}

// Where the pick ray of a window point meets the ground z = 0.
vector3<double> groundUnder(const RenderView& rv, double x, double y) {
    const Matrix4x4 inv = inverse(modelviewProjection(rv));
    auto at = [&](double depth) { return transformProjective(inv, {x, y, depth * 2 - 1}); };
    const vector3<double> o = at(0), f = at(1);
    const double t = -o.z / (f.z - o.z);
    return {o.x + t * (f.x - o.x), o.y + t * (f.y - o.y), 0};
}

TEST_F(ModelViewTest, TerrainPanKeepsTheGroundPointUnderThePointer) {
    ModelView& v = makeView();
    v.setNavigationMode(ModelView::NavigationTerrain);
    // Tilted 45 degrees from straight down, looking north.
    Viewpoint tilted = savedViewpoint();
    const double c = std::sqrt(0.5);
    tilted.rot = Matrix3x3::identity();
    tilted.rot(1, 1) = c, tilted.rot(1, 2) = -c, tilted.rot(2, 1) = c, tilted.rot(2, 2) = c;
    v.setViewpoint(tilted);
    const vector3<double> grabbed = groundUnder(v.renderView(0), 120, 110);
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(120, 110));
    QTest::mouseMove(&v, qt(110, 90));
    const vector3<double> now = groundUnder(v.renderView(0), 110, 90);
    // Within a tenth of a pixel (0.01 world units): the damping of steep rays is tiny here.
    EXPECT_NEAR(now.x, grabbed.x, 1e-3);
    EXPECT_NEAR(now.y, grabbed.y, 1e-3);
    EXPECT_GT(std::abs(v.viewpoint().coo.y - 0), 0.05) << "the centre moved over the ground";
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(110, 90));
    // The orbit is re-centred on the surface under the window centre, the eye kept in place.
    EXPECT_NEAR(v.viewpoint().coo.z, 0, 1e-6);
}

TEST_F(ModelViewTest, WheelAndShiftDragZoomAndCtrlWheelTurnsTheFieldOfView) {
    ModelView& v = makeView();
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(100, 100), v.mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
    };
    wheel(120, Qt::NoModifier);
    EXPECT_NEAR(v.viewpoint().mag, 0.01 * std::pow(1.001, -120), 1e-15);
    // Zoomed in, the rectangle's edges leave the window: x = 195 is now red further inside.
    Viewpoint vp = v.viewpoint();
    vp.fov = 172;
    v.setViewpoint(vp);
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(v.viewpoint().fov, 175);
    vp.fov = 3;
    v.setViewpoint(vp);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(v.viewpoint().fov, 0);

    v.setViewpoint(savedViewpoint());
    QTest::mousePress(&v, Qt::LeftButton, Qt::ShiftModifier, qt(100, 100));
    QTest::mouseMove(&v, qt(100, 120));
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::ShiftModifier, qt(100, 120));
    EXPECT_NEAR(v.viewpoint().mag, 0.01 * std::pow(1.005, -20), 1e-15);
}

TEST_F(ModelViewTest, ZoomStaysBoundedAndFinite) {
    ModelView& v = makeView();
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(100, 100), v.mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
    };
    // Each big notch multiplies mag by 1.001^-12000 (1e-6): 10 of them would reach 1e-62.
    for (int i = 0; i < 10; ++i) {
        wheel(12000);
    }
    EXPECT_EQ(v.viewpoint().mag, ModelView::kMinMag);
    wheel(-1);  // just inside again
    EXPECT_GT(v.viewpoint().mag, ModelView::kMinMag);
    for (int i = 0; i < 40; ++i) {
        wheel(-12000);
    }
    EXPECT_EQ(v.viewpoint().mag, ModelView::kMaxMag);
    const RenderView rv = v.renderView(0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(std::isfinite(rv.pose[i]));
    }
    EXPECT_TRUE(std::isfinite(rv.top) && std::isfinite(rv.right));
    // A viewpoint with NaN is refused whole.
    Viewpoint bad = savedViewpoint();
    bad.coo.x = std::nan("");
    v.setViewpoint(bad);
    EXPECT_TRUE(std::isfinite(v.viewpoint().coo.x));
}

TEST_F(ModelViewTest, RotateDragCarriesThePressedPointToThePointer) {
    ModelView& v = makeView();
    // Off every ring of the trackball (radius 30 pixels), so that the rotation is free.
    const double px = 110, py = 120, qx = 125, qy = 95;
    testing::movePointer(v, qt(px, py));
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(px, py));
    QTest::mouseMove(&v, qt(qx, qy));
    const Matrix3x3 r = v.viewpoint().rot;
    // The sphere point under the press (camera = world at the start) is seen under the pointer.
    const auto t0 = ModelView::trackballVector(px - 100, py - 100, 30);
    const auto t1 = ModelView::trackballVector(qx - 100, qy - 100, 30);
    vector3<double> seen{r(0, 0) * t0.x + r(1, 0) * t0.y + r(2, 0) * t0.z,
                         r(0, 1) * t0.x + r(1, 1) * t0.y + r(2, 1) * t0.z,
                         r(0, 2) * t0.x + r(1, 2) * t0.y + r(2, 2) * t0.z};
    EXPECT_NEAR(seen.x, t1.x, 1e-9);
    EXPECT_NEAR(seen.y, t1.y, 1e-9);
    EXPECT_NEAR(seen.z, t1.z, 1e-9);
    // Back at the press point the rotation is the initial one again.
    QTest::mouseMove(&v, qt(px, py));
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(px, py));
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(v.viewpoint().rot[i], Matrix3x3::identity()[i], 1e-12);
    }
}

TEST(ModelViewTrackball, VectorOnTheSphereInsideAndOnTheSheetOutside) {
    struct Case {
        double dx, dy, r;
        vector3<double> expected;
    };
    const Case cases[] = {
        {0, 0, 10, {0, 0, 1}},
        // d2 = 50 = r^2 / 2: still on the sphere, z = sqrt(50).
        {5, 5, 10, {0.5, 0.5, std::sqrt(0.5)}},
        // d2 = 100 > 50: on the sheet, z = r^2 / (2 sqrt(d2)) = 5.
        {6, 8, 10, {6 / std::sqrt(125.0), 8 / std::sqrt(125.0), 5 / std::sqrt(125.0)}},
    };
    for (const auto& c : cases) {
        const auto v = ModelView::trackballVector(c.dx, c.dy, c.r);
        EXPECT_NEAR(v.x, c.expected.x, 1e-12) << c.dx << ", " << c.dy;
        EXPECT_NEAR(v.y, c.expected.y, 1e-12) << c.dx << ", " << c.dy;
        EXPECT_NEAR(v.z, c.expected.z, 1e-12) << c.dx << ", " << c.dy;
    }
}

TEST_F(ModelViewTest, PresetsAndQuarterTurnsReachKnownViewpoints) {
    ModelView& v = makeView();
    v.onViewFront();
    // Front: screen up is +z, the viewer on -y.
    EXPECT_EQ(v.viewpoint().rot(2, 1), 1);
    EXPECT_EQ(v.viewpoint().rot(1, 2), -1);
    // Seen edge-on, the rectangle leaves the window's middle row empty but for its edge.
    const QImage edge = v.grabFramebuffer();
    EXPECT_TRUE(isBackground(at(edge, 100, 150)));
    v.onViewTop();
    for (int i = 0; i < 4; ++i) {
        v.onViewRotateLeft();
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(v.viewpoint().rot[i], Matrix3x3::identity()[i], 1e-15);
    }
    v.onViewRotateUp();
    v.onViewRotateDown();
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(v.viewpoint().rot[i], Matrix3x3::identity()[i], 1e-15);
    }
}

TEST_F(ModelViewTest, ResetViewFitsTheModelAndADegenerateBoxGivesAFiniteView) {
    ModelView& v = makeView();
    Viewpoint far = savedViewpoint();
    far.coo = {50, 50, 50};
    v.setViewpoint(far);
    v.onResetView();
    // The box of the model: [-1, 1] x [0, 1] x [0, 0]; extent 2 over 200 pixels.
    EXPECT_NEAR(v.viewpoint().coo.x, 0, 1e-9);
    EXPECT_NEAR(v.viewpoint().coo.y, 0.5, 1e-9);
    EXPECT_NEAR(v.viewpoint().mag, 2.0 / kSize, 1e-12);
    // A single point: extent 4.
    frame->setModel(redRectangle(3, 3, 3, 3));
    v.onResetView();
    EXPECT_NEAR(v.viewpoint().mag, 4.0 / kSize, 1e-12);
    EXPECT_TRUE(std::isfinite(v.renderView(0).pose[0]));
}

TEST_F(ModelViewTest, SelectionEditsAreUndoneToTheFormerModel) {
    ModelView& v = makeView();
    const auto before = model->copy();
    auto sameAsBefore = [&] {
        return model->faceCount() == before->faceCount() &&
               model->vertexCount() == before->vertexCount() &&
               model->faceVertices(0) == before->faceVertices(0) &&
               model->faceVertices(1) == before->faceVertices(1);
    };
    struct Case {
        const char* name;
        void (ModelView::*edit)();
        std::size_t facesAfter;
    };
    // The rectangle around the vertex (1, 0) only (window 200, 100) selects the one face that
    // uses it.
    const Case cases[] = {{"delete", &ModelView::onEditDelete, 1},
                          {"crop", &ModelView::onEditCrop, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.setToolMode(ModelView::ToolSelectRect);
        QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(150, 90));
        QTest::mouseMove(&v, qt(210, 110));
        QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(210, 110));
        ASSERT_EQ(model->selectedCount(), 1u);
        (v.*c.edit)();
        EXPECT_EQ(model->faceCount(), c.facesAfter);
        v.onEditUndo();
        EXPECT_TRUE(sameAsBefore());
        v.onEditRedo();
        EXPECT_EQ(model->faceCount(), c.facesAfter);
        v.onEditUndo();
        EXPECT_TRUE(sameAsBefore());
        model->clearSelection();
    }
    // The Delete key deletes as the action does.
    v.setToolMode(ModelView::ToolSelectRect);
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(-5, 95));
    QTest::mouseMove(&v, qt(205, 105));
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(205, 105));
    EXPECT_EQ(model->selectedCount(), 2u);
    QTest::keyClick(&v, Qt::Key_Delete);
    EXPECT_EQ(model->faceCount(), 0u);
    v.onEditUndo();
    EXPECT_TRUE(sameAsBefore());
    // Undo with an empty stack changes nothing.
    v.onEditUndo();
    EXPECT_TRUE(sameAsBefore());
}

TEST_F(ModelViewTest, TiePointEditsAreUndoneToTheFormerPoints) {
    // Ten tie points along world y = -0.5 (window y 50), x = -0.9 .. 0.9.
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(10);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(10);
    for (std::size_t i = 0; i < 10; ++i) {
        auto& p = points->elements[i];
        p.coord[0] = -0.9f + 0.2f * float(i);
        p.coord[1] = -0.5f;
        p.flags = PointCloud::Point::kValid;
        p.track_id = std::uint32_t(i);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    testing::drainEvents();
    ModelView& v = makeView();
    v.setDisplayMode(ModelView::DisplayPoints);
    auto validFlags = [&] {
        std::vector<bool> valid;
        for (const auto& p : cloud->points()->elements) {
            valid.push_back(p.valid());
        }
        return valid;
    };
    const auto before = validFlags();
    struct Case {
        const char* name;
        void (ModelView::*edit)();
        std::int64_t validAfter;
    };
    // The rectangle over window x 100 .. 200 takes the five points with x > 0.
    const Case cases[] = {{"delete", &ModelView::onEditDelete, 5},
                          {"crop", &ModelView::onEditCrop, 5}};
    v.setToolMode(ModelView::ToolSelectRect);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(100, 40));
        QTest::mouseMove(&v, qt(199, 60));
        QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(199, 60));
        ASSERT_EQ(cloud->selectedCount(), 5);
        (v.*c.edit)();
        EXPECT_EQ(cloud->validPointCount(), c.validAfter);
        v.onEditUndo();
        EXPECT_EQ(validFlags(), before);
        v.onEditRedo();
        EXPECT_EQ(cloud->validPointCount(), c.validAfter);
        v.onEditUndo();
        EXPECT_EQ(validFlags(), before);
        cloud->clearSelection();
    }
}

TEST_F(ModelViewTest, RotateObjectAnnouncesTheNewTransformOnRelease) {
    ModelView& v = makeView();
    QSignalSpy spy(scene.get(), &Scene::chunkModified);
    v.setToolMode(ModelView::ToolObjectRotate);
    testing::movePointer(v, qt(105, 108));
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, qt(105, 108));
    QTest::mouseMove(&v, qt(118, 100));
    testing::drainEvents();
    EXPECT_EQ(spy.count(), 0) << "quiet while dragging";
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, qt(118, 100));
    testing::drainEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1024);
    EXPECT_TRUE(chunk->frameBase()->transform().hasRotation);
    EXPECT_NE(chunk->frameBase()->transform().rotation(), Matrix3x3::identity());
}

TEST_F(ModelViewTest, CaptureRendersAnySizeOfTheSameExtent) {
    ModelView& v = makeView();
    const QImage image = v.captureView(2 * kSize, 0, 0);
    ASSERT_EQ(image.width(), 2 * kSize);
    ASSERT_EQ(image.height(), 2 * kSize);
    // The same extent: the right edge (world x = 1) at the capture's right border.
    EXPECT_TRUE(isRed(at(image, 390, 300)));
    EXPECT_TRUE(isBackground(at(image, 200, 190)));
    EXPECT_EQ(v.viewpoint(), savedViewpoint());
    EXPECT_FALSE(v.capturing());

    const QImage clear = v.captureView(0, 100, ModelView::CaptureTransparent);
    ASSERT_EQ(clear.size(), QSize(100, 100));
    EXPECT_EQ(qAlpha(at(clear, 50, 20)), 0);
    EXPECT_EQ(qAlpha(at(clear, 50, 75)), 255);
    EXPECT_EQ(v.backgroundColor(), 0xff808080u);
}

TEST_F(ModelViewTest, ACaptureBeyondTheDeviceLimitIsRefused) {
    ModelView& v = makeView();
    GLint maxSize = 0;
    v.makeCurrent();
    v.context()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    v.doneCurrent();
    ASSERT_GT(maxSize, 0);
    EXPECT_TRUE(v.captureView(maxSize + 1, 10, 0).isNull());
    EXPECT_EQ(v.viewpoint(), savedViewpoint());
    EXPECT_EQ(v.captureView(kSize / 2, kSize / 2, 0).size(), QSize(kSize / 2, kSize / 2));
}

// A view whose overlays fail while armed: the frame ends with an exception mid-capture.
class FailingView : public ModelView {
  public:
    using ModelView::ModelView;
    bool fail = false;

  protected:
    void drawOverlays(Renderer* renderer, const RenderView& rv) override {
        if (fail) {
            throw std::runtime_error("overlay failed");
        }
        ModelView::drawOverlays(renderer, rv);
    }
};

TEST_F(ModelViewTest, AFailedCaptureLeavesTheViewWorking) {
    auto owned = std::make_unique<FailingView>(nullptr, 0);
    FailingView& v = *owned;
    v.setAttribute(Qt::WA_DeleteOnClose, false);
    v.resize(kSize, kSize);
    v.showTrackball = v.showRegion = false;
    v.showInfo = true;
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.setViewpoint(savedViewpoint());
    v.fail = true;
    const QImage failed = v.captureView(
        3 * kSize, 3 * kSize, ModelView::CaptureHideItems | ModelView::CaptureTransparent);
    EXPECT_TRUE(failed.isNull());
    EXPECT_EQ(v.viewpoint(), savedViewpoint());
    EXPECT_FALSE(v.capturing());
    EXPECT_TRUE(v.showInfo);
    EXPECT_EQ(v.backgroundColor(), 0xff808080u);
    // The next frames draw on screen, opaque, and a later capture works.
    v.fail = false;
    v.showInfo = false;
    const QImage image = v.grabFramebuffer();
    EXPECT_TRUE(isRed(at(image, 100, 150)));
    EXPECT_TRUE(isBackground(at(image, 100, 50)));
    EXPECT_EQ(v.captureView(kSize, kSize, 0).size(), QSize(kSize, kSize));
}

// Counts the eye passes of each repaint.
class EyeCounter : public ModelWidgetGL {
  public:
    using ModelWidgetGL::ModelWidgetGL;
    std::vector<int> eyes;
    bool maskRestored = true;

  protected:
    void drawScene(Renderer* r, int eye) override {
        eyes.push_back(eye);
        GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
        context()->functions()->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        if (eye == 0) {
            maskRestored = mask[0] && mask[1] && mask[2] && mask[3];
        }
        r->clear(0xff808080u);
    }
};

TEST_F(ModelViewTest, QuadBufferFallsBackToAnaglyphOnce) {
    QStringList told;
    ModelWidgetGL::setInformationHook([&](const QString& text) { told << text; });
    QSettings().setValue("main/stereo_mode", 1);
    EyeCounter w(nullptr, ModelWidgetGL::StereoQuadBuffer);
    w.resize(64, 64);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    (void)w.grabFramebuffer();
    ModelWidgetGL::setInformationHook(nullptr);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], "Stereo mode is not supported. Please check your hardware configuration.");
    EXPECT_EQ(QSettings().value("main/stereo_mode").toInt(), 0);
    EXPECT_EQ(w.stereoMode(), ModelWidgetGL::StereoAnaglyph);
    EXPECT_FALSE(w.setStereoMode(ModelWidgetGL::StereoQuadBuffer));
    EXPECT_TRUE(w.setStereoMode(5));
    EXPECT_EQ(w.stereoMode(), 0);

    w.eyes.clear();
    (void)w.grabFramebuffer();
    EXPECT_EQ(w.eyes, std::vector<int>({0}));
    w.setStereoEnabled(true);
    w.eyes.clear();
    (void)w.grabFramebuffer();
    EXPECT_EQ(w.eyes, std::vector<int>({1, 2}));
    w.setStereoEnabled(false);
    (void)w.grabFramebuffer();
    EXPECT_TRUE(w.maskRestored);
}

TEST_F(ModelViewTest, DefaultsWithoutStoredSettings) {
    ModelView v(nullptr, 0);
    EXPECT_TRUE(v.showInfo && v.showTrackball && v.showCameras && v.showMarkers && v.showShapes &&
                v.showRegion);
    EXPECT_FALSE(v.showGrid);
    EXPECT_EQ(v.displayMode(), ModelView::DisplayModel);
    EXPECT_EQ(v.modelShading(), ModelView::ShadingTextured);
    EXPECT_EQ(v.navigationMode(), ModelView::NavigationObject);
    EXPECT_FALSE(v.vboEnabled());
    EXPECT_EQ(v.stereoBase(), 1.0);
    EXPECT_EQ(v.backgroundColor(), 0xff808080u);
    EXPECT_EQ(v.viewpoint().fov, 30);
    QSettings().setValue("main/background_color", 0x00332211u);
    QSettings().setValue("main/enable_vbo", 7);
    ModelView w(nullptr, 0);
    EXPECT_EQ(w.backgroundColor(), 0xff332211u);
    EXPECT_TRUE(w.vboEnabled());
}

TEST_F(ModelViewTest, LoaderNotificationsNeverReachAClosedView) {
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        while (!stop) {
            denseCacheLoaded();
            tiledModelTileLoaded().emit();
        }
    });
    for (int i = 0; i < 30; ++i) {
        auto v = std::make_unique<ModelView>(nullptr, 0);
        QCoreApplication::processEvents();
        v.reset();
    }
    stop = true;
    loader.join();
    testing::drainEvents();
    SUCCEED();
}

}  // namespace model_view_test
}  // namespace orb
