// The model view's pointer tools as a person uses them, on a real X display (Xvfb) with Mesa:
// rectangle, circle and free-form selections of tie points and cameras, the ruler and the
// drawing tools on the model's surface, on a dense cloud's drawn points and on a tiled model,
// resizing the region by a corner, looking through a camera (checked in the grabbed image), the
// camera commands and files dropped on the view.

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/testing/view_test_support.h"
#include "gui/models/scene.h"
#include "gui/renderer/model_renderer.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace model_view_tools_test {

constexpr int kViewSize = 200;

// The square [-1, 1] x [0, 1] at z = 0, red, facing +z.
std::shared_ptr<MeshModel> upperHalfSquare() {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(4);
    mesh->vertices[0].position = {-1, 0, 0};
    mesh->vertices[1].position = {1, 0, 0};
    mesh->vertices[2].position = {1, 1, 0};
    mesh->vertices[3].position = {-1, 1, 0};
    mesh->faces.resize(2);
    mesh->faces[0].v = {0, 1, 2};
    mesh->faces[1].v = {0, 2, 3};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setColor(0xff0000ffu);
    return model;
}

// 5 x 5 tie points at x, y in {-0.8, -0.4, 0, 0.4, 0.8}, z = 0: window x, y in {20, 60, 100,
// 140, 180} under the top view of 100 pixels per unit. Point i is column i % 5, row i / 5.
std::shared_ptr<PointCloud> pointGrid() {
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(25);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(25);
    for (std::size_t i = 0; i < 25; ++i) {
        auto& p = points->elements[i];
        p.coord[0] = -0.8f + 0.4f * float(i % 5);
        p.coord[1] = -0.8f + 0.4f * float(i / 5);
        p.flags = PointCloud::Point::kValid;
        p.track_id = std::uint32_t(i);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

// Window positions (y from the bottom) of the selected grid points.
std::set<std::pair<int, int>> selectedWindowPoints(const PointCloud& cloud) {
    std::set<std::pair<int, int>> out;
    const auto& e = cloud.points()->elements;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i].selected()) {
            out.insert({20 + 40 * int(i % 5), 20 + 40 * int(i / 5)});
        }
    }
    return out;
}

bool reddish(QRgb c) {
    return qRed(c) > 100 && qGreen(c) < 60 && qBlue(c) < 60;
}

class ToolsViewTest : public ::testing::Test {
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
        model = upperHalfSquare();
        frame->setModel(model);
        testing::drainEvents();
    }
    void TearDown() override {
        view.reset();
        ModelView::setDropHandler({});
        ModelView::setQuestionHook({});
        ModelView::setProgressRunner({});
        ModelView::setErrorHook({});
        ModelView::setCommandHook({});
        testing::drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }

    // A shown view looking down -z at the origin, 100 pixels per unit at z = 0.
    ModelView& show() {
        view = std::make_unique<ModelView>(nullptr, 0);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kViewSize, kViewSize);
        view->showTrackball = view->showInfo = view->showRegion = false;
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        Viewpoint v;
        v.width = v.height = kViewSize;
        v.mag = 0.01;
        v.fov = 30;
        view->setViewpoint(v);
        return *view;
    }
    // Qt's widget position (y from the top) of a window point.
    static QPoint widgetAt(double x, double yFromBottom) {
        return QPoint(int(std::lround(x)), kViewSize - int(std::lround(yFromBottom)));
    }
    void click(double x, double y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Apart in time, so that no two clicks make a double click.
        QTest::mouseClick(view.get(), Qt::LeftButton, m, widgetAt(x, y), 300);
    }
    void drag(const std::vector<std::pair<double, double>>& path,
              Qt::KeyboardModifiers m = Qt::NoModifier) {
        testing::movePointer(*view, widgetAt(path[0].first, path[0].second));
        QTest::mousePress(view.get(), Qt::LeftButton, m, widgetAt(path[0].first, path[0].second));
        for (std::size_t i = 1; i < path.size(); ++i) {
            QTest::mouseMove(view.get(), widgetAt(path[i].first, path[i].second));
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, m,
                            widgetAt(path.back().first, path.back().second));
    }

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
    std::unique_ptr<ModelView> view;
};

TEST_F(ToolsViewTest, SelectionDragsSelectExactlyThePointsInside) {
    auto cloud = pointGrid();
    frame->setPointCloud(cloud);
    testing::drainEvents();
    ModelView& v = show();
    v.setDisplayMode(ModelView::DisplayPoints);
    using Points = std::set<std::pair<int, int>>;
    struct Case {
        const char* name;
        int tool;
        std::vector<std::pair<double, double>> path;
        Qt::KeyboardModifiers modifiers;
        Points selected;  // after this step, the steps run in order
    };
    const Case cases[] = {
        // Strictly inside 50 < x, y < 150: the 3 x 3 middle points.
        {"rectangle",
         ModelView::ToolSelectRect,
         {{50, 50}, {120, 120}, {150, 150}},
         Qt::NoModifier,
         {{60, 60},
          {100, 60},
          {140, 60},
          {60, 100},
          {100, 100},
          {140, 100},
          {60, 140},
          {100, 140},
          {140, 140}}},
        // The edge of a rectangle through a point's window position leaves it out.
        {"rectangle edge",
         ModelView::ToolSelectRect,
         {{60, 99}, {140, 101}},
         Qt::NoModifier,
         {{100, 100}}},
        // Ctrl adds the circle of radius 45 around the centre: its four neighbours at 40.
        {"circle added",
         ModelView::ToolSelectCircle,
         {{100, 100}, {145, 100}},
         Qt::ControlModifier,
         {{100, 100}, {60, 100}, {140, 100}, {100, 60}, {100, 140}}},
        // Shift (with Ctrl too) subtracts the row y = 100.
        {"rectangle subtracted",
         ModelView::ToolSelectRect,
         {{0, 90}, {200, 110}},
         Qt::ShiftModifier | Qt::ControlModifier,
         {{100, 60}, {100, 140}}},
        // The free-form triangle (30, 30), (170, 30), (100, 170) replaces the selection.
        {"free-form",
         ModelView::ToolSelectRegion,
         {{30, 30}, {100, 30}, {170, 30}, {135, 100}, {100, 170}, {65, 100}, {31, 31}},
         Qt::NoModifier,
         {{60, 60}, {100, 60}, {140, 60}, {100, 100}, {100, 140}}},
        // A click without movement in replace mode clears the tie point selection.
        {"click clears", ModelView::ToolSelectRect, {{5, 195}}, Qt::NoModifier, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.setToolMode(c.tool);
        drag(c.path, c.modifiers);
        EXPECT_EQ(selectedWindowPoints(*cloud), c.selected);
    }
}

TEST_F(ToolsViewTest, SelectionToolsSelectTheCamerasInside) {
    auto camera = frame->addCamera();
    Matrix4x4 pose = Matrix4x4::identity();
    pose(1, 1) = -1, pose(2, 2) = -1;
    pose(0, 3) = 0.5;  // above world (0.5, 0): window (150, 100) seen from straight above
    camera->base()->setTransform(pose);
    testing::drainEvents();
    ModelView& v = show();
    v.setToolMode(ModelView::ToolSelectRect);
    drag({{120, 80}, {190, 120}});
    EXPECT_TRUE(camera->base()->selected());
    drag({{10, 80}, {90, 120}});
    EXPECT_FALSE(camera->base()->selected()) << "replaced by a selection without it";
    drag({{120, 80}, {190, 120}});
    // The camera commands act on the selection.
    v.onContextCameraDisable();
    EXPECT_FALSE(camera->base()->enabled());
    v.onContextCameraEnable();
    EXPECT_TRUE(camera->base()->enabled());
    // Removal asks first; No keeps the camera.
    int asked = 0;
    bool answer = false;
    ModelView::setQuestionHook([&](const QString& text) {
        ++asked;
        EXPECT_EQ(text.toStdString(), "Remove 1 cameras?");
        return answer;
    });
    v.onContextCameraRemove();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(frame->cameras().size(), 1u);
    answer = true;
    v.onContextCameraRemove();
    EXPECT_EQ(frame->cameras().size(), 0u);
    // Nothing selected: no question.
    v.onContextCameraRemove();
    EXPECT_EQ(asked, 2);
}

TEST_F(ToolsViewTest, CameraAlignmentIsResetAfterTheQuestionThroughTheRunner) {
    auto camera = frame->addCamera()->base();
    camera->setTransform(Matrix4x4::identity());
    testing::drainEvents();
    ModelView& v = show();
    int jobs = 0;
    ModelView::setProgressRunner([&](const std::function<void(const ProgressCallback&)>& job) {
        ++jobs;
        job(ProgressCallback());
    });
    std::vector<std::string> questions;
    bool answer = false;
    ModelView::setQuestionHook([&](const QString& text) {
        questions.push_back(text.toStdString());
        return answer;
    });
    v.onContextCameraReset();
    EXPECT_TRUE(questions.empty()) << "nothing selected, nothing asked";
    camera->setSelected(true);
    v.onContextCameraReset();
    EXPECT_EQ(questions, (std::vector<std::string>{"Reset alignment for 1 cameras?"}));
    EXPECT_TRUE(camera->hasTransform(0)) << "No keeps the alignment";
    EXPECT_EQ(jobs, 0);
    answer = true;
    v.onContextCameraReset();
    EXPECT_EQ(jobs, 1);
    EXPECT_FALSE(camera->hasTransform(0));
}

TEST_F(ToolsViewTest, DialogAndPaneCommandsReachTheApplication) {
    ModelView& v = show();
    std::vector<ModelView::ViewCommandRequest> requests;
    ModelView::setCommandHook([&](ModelView& view, const ModelView::ViewCommandRequest& r) {
        EXPECT_EQ(&view, &v);
        requests.push_back(r);
    });
    auto trigger = [&](const char* text, QPoint at) {
        QMenu menu;
        v.fillContextMenu(menu, at);
        for (QAction* a : menu.actions()) {
            if (a->text() == text && a->isEnabled()) {
                a->trigger();
                return true;
            }
        }
        return false;
    };
    // The point filter picks the surface under the click; with the model shown it asks for
    // the occlusion test. A miss asks nothing.
    ASSERT_TRUE(trigger("Filter Photos by Point", widgetAt(150, 150)));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, ModelView::CommandFilterByPoint);
    EXPECT_NEAR(requests[0].point.x, 0.5, 1e-5);
    EXPECT_NEAR(requests[0].point.y, 0.5, 1e-5);
    EXPECT_TRUE(requests[0].occlusion);
    EXPECT_TRUE(trigger("Filter Photos by Point", widgetAt(150, 50)));
    EXPECT_EQ(requests.size(), 1u);
    // Without a selection the other filters are disabled; Capture View always goes.
    EXPECT_FALSE(trigger("Filter Photos by Selection", widgetAt(100, 100)));
    EXPECT_TRUE(trigger("Capture View", widgetAt(100, 100)));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].command, ModelView::CommandCaptureView);
    // Gradual selection for the shown model; measure needs one selected shape.
    v.onSelectionGradual();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].command, ModelView::CommandGradualSelection);
    EXPECT_EQ(requests[2].displayMode, ModelView::DisplayModel);
    v.onContextMeasure();
    EXPECT_EQ(requests.size(), 3u);
    v.createShape({{0, 0.5, 0}}, 0);
    v.selectShape(frame->shapes()->shapes()[0], false);
    EXPECT_TRUE(trigger("Measure...", widgetAt(100, 100)));
    QTest::keyClick(&v, Qt::Key_E);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].command, ModelView::CommandMeasureShape);
    EXPECT_EQ(requests[4].command, ModelView::CommandShapeProperties);
}

TEST_F(ToolsViewTest, ABrightnessChangeRebuildsOnlyThatChunksModels) {
    ModelView& v = show();
    (void)v.grabFramebuffer();
    ASSERT_EQ(v.modelRendererCount(), 1u);
    ASSERT_TRUE(v.modelRenderer(0)->isBuilt());
    auto other = workspace->addChunk();
    v.onChunkModified(other.get(), 4096);
    EXPECT_TRUE(v.modelRenderer(0)->isBuilt()) << "another chunk's brightness";
    v.onChunkModified(chunk.get(), 4);
    EXPECT_TRUE(v.modelRenderer(0)->isBuilt()) << "not a brightness change";
    v.onChunkModified(chunk.get(), 4096);
    EXPECT_FALSE(v.modelRenderer(0)->isBuilt());
}

TEST_F(ToolsViewTest, ShapesOfAGeographicChunkHoldLongitudeLatitudeAndHeight) {
    // The chunk sits on the equator at longitude 0: chunk (x, y, z) is geocentric
    // (a + x, y, z), a the WGS 84 semi-major axis.
    constexpr double a = 6378137.0;
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    chunk->setCrs(wgs84);
    ChunkTransform t;
    t.translation_ = {a, 0, 0};
    t.hasTranslation = true;
    chunk->setTransform(t);
    testing::drainEvents();
    ModelView& v = show();
    Viewpoint vp = v.viewpoint();
    vp.coo = {a, 0, 0};
    v.setViewpoint(vp);
    v.setToolMode(ModelView::ToolDrawPoint);
    click(150, 150);  // chunk (0.5, 0.5, 0): geocentric (a + 0.5, 0.5, 0)
    ASSERT_TRUE(frame->shapes());
    EXPECT_TRUE(frame->shapes()->crs().isValid()) << "the new layer takes the chunk's system";
    const auto shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 1u);
    const vector3<double> vertex = shapes[0]->vertexList[0];
    const double lon = std::atan2(0.5, a + 0.5) * 180 / std::acos(-1.0);
    EXPECT_NEAR(vertex.x, lon, 1e-9);
    EXPECT_NEAR(vertex.y, 0, 1e-9);
    EXPECT_NEAR(vertex.z, std::hypot(a + 0.5, 0.5) - a, 1e-4);
    // And back to the world where it was picked.
    const vector3<double> world = v.shapeVertexToWorld(vertex, frame->shapes()->crs(), *chunk);
    EXPECT_NEAR(world.x, a + 0.5, 1e-4);
    EXPECT_NEAR(world.y, 0.5, 1e-4);
    EXPECT_NEAR(world.z, 0, 1e-4);
}

TEST_F(ToolsViewTest, RulerClicksMeasureAlongTheSurface) {
    ModelView& v = show();
    testing::LogCapture log;
    v.setToolMode(ModelView::ToolRuler);
    // World (-0.5, 0.5, 0) and (0.5, 0.5, 0): one unit apart.
    click(50, 150);
    click(150, 150);
    EXPECT_NEAR(v.rulerLength(), 1.0, 1e-5);
    // A click on the background misses and adds nothing; one on the same point adds nothing.
    click(100, 20);
    click(150, 150);
    EXPECT_EQ(v.drawPoints().size(), 2u);
    // On to (0.5, 0.9, 0): 0.4 further. A double click does not end the ruler.
    click(150, 190);
    EXPECT_NEAR(v.rulerLength(), 1.4, 1e-5);
    QTest::mouseDClick(&v, Qt::LeftButton, Qt::NoModifier, widgetAt(150, 190));
    EXPECT_EQ(v.drawPoints().size(), 3u);
    EXPECT_EQ(log.out(), "");
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_TRUE(v.drawPoints().empty());
    EXPECT_EQ(log.out(), "Measured length: 1.40 m\n");
    EXPECT_FALSE(frame->shapes()) << "the ruler creates no shape";
}

TEST(ModelViewRuler, LengthsInTheirUnits) {
    struct Case {
        double length;
        const char* text;
    };
    const Case cases[] = {{1234.5, "1.23 km (1234.50 m)"},
                          {1000, "1.00 km"},
                          {999.994, "999.99 m"},
                          {12.3, "12.30 m"},
                          {0, "0.00 m"},
                          {0.05, "5.00 cm"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ModelView::formatRulerLength(c.length), c.text) << c.length;
    }
}

TEST_F(ToolsViewTest, DrawingToolsCreateShapesOnTheSurface) {
    ModelView& v = show();
    // A polyline of one point creates nothing when the tool changes.
    v.setToolMode(ModelView::ToolDrawPolyline);
    click(50, 150);
    ASSERT_EQ(v.drawPoints().size(), 1u);
    v.setToolMode(ModelView::ToolDrawPolygon);
    EXPECT_TRUE(v.drawPoints().empty());
    EXPECT_FALSE(frame->shapes());
    // A polygon closes on a click within 5 pixels of its first vertex, from the fourth on; the
    // closing click adds no vertex.
    click(50, 110);
    click(52, 112);  // the second point may lie near the first: the polygon is not closed yet
    click(150, 110);
    click(150, 190);
    click(51, 111);
    ASSERT_TRUE(frame->shapes());
    auto shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]->type, Shape::Polygon);
    ASSERT_EQ(shapes[0]->vertexList.size(), 4u);
    EXPECT_NEAR(shapes[0]->vertexList[3].x, 0.5, 1e-5);
    EXPECT_NEAR(shapes[0]->vertexList[3].y, 0.9, 1e-5);
    EXPECT_NEAR(shapes[0]->vertexList[3].z, 0.0, 1e-5);
    EXPECT_TRUE(shapes[0]->has_z);
    EXPECT_TRUE(shapes[0]->selected) << "the new shape is the selected one";
    // The point tool creates its shape at once and selects it alone.
    v.setToolMode(ModelView::ToolDrawPoint);
    click(100, 150);
    shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[1]->type, Shape::Point);
    EXPECT_NEAR(shapes[1]->vertexList[0].y, 0.5, 1e-5);
    EXPECT_TRUE(shapes[1]->selected);
    EXPECT_FALSE(shapes[0]->selected);
    // A right click finishes a polyline.
    v.setToolMode(ModelView::ToolDrawPolyline);
    click(60, 150);
    click(140, 150);
    QTest::mouseClick(&v, Qt::RightButton, Qt::NoModifier, widgetAt(140, 150));
    shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[2]->type, Shape::Polyline);
    EXPECT_EQ(shapes[2]->vertexList.size(), 2u);
    // Shapes are drawn: the selected polyline's pixels differ from the red surface.
    const QImage image = v.grabFramebuffer();
    EXPECT_FALSE(reddish(image.pixel(100, kViewSize - 1 - 150)));
    EXPECT_TRUE(reddish(image.pixel(100, kViewSize - 1 - 130)));
}

TEST_F(ToolsViewTest, ShapeVerticesAreDraggedInsertedAndDeletedAndShapesDeleted) {
    ModelView& v = show();
    // The polyline from world (-0.5, 0.5) to (0.5, 0.5): window (50, 150) to (150, 150).
    auto shape = v.createShape({{-0.5, 0.5, 0}, {0.5, 0.5, 0}}, 1);
    ASSERT_TRUE(shape);
    auto shapes = frame->shapes();
    v.selectShape(nullptr, false);
    // A navigation click on the outline selects the shape; one beside it deselects.
    click(100, 153);
    EXPECT_TRUE(shape->selected);
    click(100, 170);
    EXPECT_FALSE(shape->selected);
    click(100, 147);
    ASSERT_TRUE(shape->selected);
    // A drag from the hovered vertex puts it on the surface under the release; the view stays.
    const Viewpoint before = v.viewpoint();
    drag({{150, 150}, {150, 170}, {150, 190}});
    EXPECT_EQ(v.viewpoint().rot, before.rot) << "a vertex drag does not navigate";
    ASSERT_EQ(shape->vertexList.size(), 2u);
    EXPECT_NEAR(shape->vertexList[1].x, 0.5, 1e-5);
    EXPECT_NEAR(shape->vertexList[1].y, 0.9, 1e-5);
    // Insert Vertex from the context menu: between the two vertices near the middle, before
    // the first beyond the start.
    auto trigger = [&](const QString& text, QPoint at) {
        QMenu menu;
        v.fillContextMenu(menu, at);
        for (QAction* a : menu.actions()) {
            if (a->text() == text) {
                ASSERT_TRUE(a->isEnabled()) << text.toStdString();
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no " << text.toStdString();
    };
    trigger("Insert Vertex", widgetAt(100, 170));  // on the segment (50,150)-(150,190)
    ASSERT_EQ(shape->vertexList.size(), 3u);
    EXPECT_NEAR(shape->vertexList[1].x, 0.0, 1e-5);
    EXPECT_NEAR(shape->vertexList[1].y, 0.7, 1e-5);
    trigger("Insert Vertex", widgetAt(20, 140));
    ASSERT_EQ(shape->vertexList.size(), 4u);
    EXPECT_NEAR(shape->vertexList[0].x, -0.8, 1e-5);
    // Delete on a hovered vertex removes it while more than two remain.
    const double cases[][2] = {{20, 140}, {50, 150}, {100, 170}};
    const std::size_t after[] = {3, 2, 2};
    for (int i = 0; i < 3; ++i) {
        testing::movePointer(v, widgetAt(cases[i][0], cases[i][1]));
        ASSERT_GE(v.hoverVertex(), 0) << i;
        QTest::keyClick(&v, Qt::Key_Delete);
        EXPECT_EQ(shape->vertexList.size(), after[i]) << i;
    }
    // Delete Shape asks; No keeps it, Yes removes it.
    bool answer = false;
    QString asked;
    ModelView::setQuestionHook([&](const QString& text) {
        asked = text;
        return answer;
    });
    testing::movePointer(v, widgetAt(100, 100));
    ASSERT_LT(v.hoverVertex(), 0);
    QTest::keyClick(&v, Qt::Key_Delete);
    EXPECT_EQ(asked.toStdString(), "Delete 1 shapes?");
    EXPECT_EQ(shapes->shapes().size(), 1u);
    answer = true;
    trigger("Delete Shape", widgetAt(100, 100));
    EXPECT_TRUE(shapes->shapes().empty());
}

TEST_F(ToolsViewTest, ContextMenuOffersWhatTheSelectionAllows) {
    ModelView& v = show();
    auto a = frame->addCamera();
    auto b = frame->addCamera();
    auto enabled = [&](QPoint at) {
        QMenu menu;
        v.fillContextMenu(menu, at);
        std::map<std::string, bool> out;
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator()) {
                out[action->text().toStdString()] = action->isEnabled();
            }
        }
        return out;
    };
    auto m = enabled(widgetAt(100, 150));
    EXPECT_TRUE(m.at("Center View"));
    EXPECT_TRUE(m.at("Create Marker"));
    EXPECT_FALSE(m.at("Enable Cameras"));
    EXPECT_FALSE(m.at("Create Scale Bar"));
    EXPECT_EQ(m.count("Delete Shape"), 0u) << "no shape selected";
    a->base()->setSelected(true);
    b->base()->setSelected(true);
    m = enabled(widgetAt(100, 150));
    EXPECT_TRUE(m.at("Remove Cameras"));
    EXPECT_TRUE(m.at("Create Scale Bar")) << "the cameras' one for two cameras";
    v.onContextCreateScalebar();
    EXPECT_EQ(frame->scalebars().size(), 1u);
    // Center View orbits the picked point; Create Marker places one there.
    QMenu menu;
    v.fillContextMenu(menu, widgetAt(150, 150));
    for (QAction* action : menu.actions()) {
        if (action->text() == "Center View" || action->text() == "Create Marker") {
            action->trigger();
        }
    }
    EXPECT_NEAR(v.viewpoint().coo.x, 0.5, 1e-5);
    EXPECT_NEAR(v.viewpoint().coo.y, 0.5, 1e-5);
    ASSERT_EQ(frame->markers().size(), 1u);
}

TEST_F(ToolsViewTest, InvertFlipsTheShownDataAndThePlacedCameras) {
    auto cloud = pointGrid();
    frame->setPointCloud(cloud);
    Matrix4x4 pose = Matrix4x4::identity();
    auto aligned0 = frame->addCamera()->base();
    auto aligned1 = frame->addCamera()->base();
    auto unplaced = frame->addCamera()->base();
    aligned0->setTransform(pose);
    aligned1->setTransform(pose);
    aligned0->setSelected(true);
    testing::drainEvents();
    ModelView& v = show();
    v.setDisplayMode(ModelView::DisplayPoints);
    cloud->points()->elements[3].flags |= PointCloud::Point::kSelected;
    v.onSelectionInvert();
    EXPECT_FALSE(aligned0->selected());
    EXPECT_TRUE(aligned1->selected());
    EXPECT_FALSE(unplaced->selected()) << "a camera the view does not show stays";
    EXPECT_EQ(cloud->selectedCount(), 24);
    EXPECT_FALSE(cloud->points()->elements[3].selected());
    v.showCameras = false;
    v.onSelectionInvert();
    EXPECT_TRUE(aligned1->selected()) << "hidden cameras are left alone";
    EXPECT_EQ(cloud->selectedCount(), 1);
}

// Dense points on the grid of pointGrid (window x, y in {20, 60, 100, 140, 180}), red, facing +z,
// all in one node 2.56 units (256 pixels) wide, drawn whole; its cells of 0.01 have their centres
// on the grid, so the points stay where they were given.
std::shared_ptr<DenseCloud> denseGrid() {
    std::vector<DensePoints::InputPoint> block;
    for (int i = 0; i < 25; ++i) {
        DensePoints::InputPoint p;
        p.position[0] = -0.8f + 0.4f * float(i % 5);
        p.position[1] = -0.8f + 0.4f * float(i / 5);
        p.normal[2] = 1;
        p.colour[0] = 230;
        p.classByte = 1;
        block.push_back(p);
    }
    auto points = std::make_shared<DensePoints>();
    points->init({-1.005, -1.005, -0.005, 1, 1, 0.005}, 0.01);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// On a dense cloud the tools pick the points the view draws, with a few pixels to spare: the
// ruler measures between two of them and a click in the gap between points adds nothing; a
// polygon takes its vertices on them; Filter Photos by Point asks for the point under the
// click, without the occlusion test of the model.
TEST_F(ToolsViewTest, ToolsAndThePointFilterPickTheDrawnPointsOfADenseCloud) {
    frame->setDenseCloud(denseGrid());
    testing::drainEvents();
    ModelView& v = show();
    v.setDisplayMode(ModelView::DisplayDenseCloud);
    ASSERT_EQ(v.effectiveDisplayMode(), ModelView::DisplayDenseCloud);
    // Drawn once the cache has loaded the nodes the view wants (on its own thread).
    bool drawn = false;
    for (int i = 0; i < 2000 && !drawn; ++i) {  // a minute at most, for a busy machine
        const QImage image = v.grabFramebuffer();
        drawn = true;
        for (const int x : {20, 100, 180}) {
            // A 2-pixel point at window (x, 100) covers the rows 99 and 100 up from the bottom.
            drawn = drawn && qRed(image.pixel(x, kViewSize - 100)) > 150;
        }
        if (!drawn) {
            QTest::qWait(30);
        }
    }
    ASSERT_TRUE(drawn) << "the dense cloud is not drawn";
    v.setToolMode(ModelView::ToolRuler);
    click(60, 100);  // world (-0.4, 0, 0)
    click(70, 100);  // 10 pixels beside it, between points: nothing
    click(141, 99);  // a pixel off (0.4, 0, 0)
    ASSERT_EQ(v.drawPoints().size(), 2u);
    // Each hit lies on its click's ray at the depth of the point: (-0.4, 0) and (0.41, -0.01).
    EXPECT_NEAR(v.rulerLength(), std::hypot(0.81, 0.01), 0.002);
    QTest::keyClick(&v, Qt::Key_Escape);

    v.setToolMode(ModelView::ToolDrawPolygon);
    for (const auto& [x, y] : {std::pair{20, 20}, {180, 20}, {100, 180}, {100, 100}}) {
        click(x, y);
    }
    click(20, 20);  // closes it on its first vertex
    ASSERT_TRUE(frame->shapes());
    const auto shapes = frame->shapes()->shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]->type, Shape::Polygon);
    ASSERT_EQ(shapes[0]->vertexList.size(), 4u);
    EXPECT_NEAR(shapes[0]->vertexList[1].x, 0.8, 0.01);
    EXPECT_NEAR(shapes[0]->vertexList[1].y, -0.8, 0.01);
    EXPECT_NEAR(shapes[0]->vertexList[2].y, 0.8, 0.01);
    EXPECT_NEAR(shapes[0]->vertexList[3].z, 0, 0.01);

    v.setToolMode(ModelView::ToolMove);
    std::vector<ModelView::ViewCommandRequest> requests;
    ModelView::setCommandHook(
        [&](ModelView&, const ModelView::ViewCommandRequest& r) { requests.push_back(r); });
    auto filterAt = [&](double x, double y) {
        QMenu menu;
        v.fillContextMenu(menu, widgetAt(x, y));
        for (QAction* a : menu.actions()) {
            if (a->text() == "Filter Photos by Point" && a->isEnabled()) {
                a->trigger();
            }
        }
    };
    filterAt(110, 100);  // between points: no request
    EXPECT_TRUE(requests.empty());
    filterAt(140, 140);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, ModelView::CommandFilterByPoint);
    EXPECT_EQ(requests[0].displayMode, ModelView::DisplayDenseCloud);
    EXPECT_NEAR(requests[0].point.x, 0.4, 0.01);
    EXPECT_NEAR(requests[0].point.y, 0.4, 0.01);
    EXPECT_FALSE(requests[0].occlusion);
}

// A tiled model file at `path` of one node: a blue square [-1, 1] x [-1, 1] at z = 0.
void writeBlueTiles(const std::string& path) {
    typed_image<unsigned char> image(8, 8, 3);
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            image.at(x, y, 0) = 0;
            image.at(x, y, 1) = 0;
            image.at(x, y, 2) = 255;
        }
    }
    (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream jpeg;
    ASSERT_TRUE(writeImageU8(jpeg, ImageFormat::JPEG, image, TagMap()));
    TileMeshPage page;
    page.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    page.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    page.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    page.jpeg = jpeg.str();
    testing::FileParts parts;
    parts.index.origin = {-1, -1, -1};
    parts.index.size = {2, 2, 2};
    parts.index.levelCount = 1;
    parts.index.transform = Matrix4x4::identity();
    parts.index.nodes.resize(1);
    parts.index.offsets.assign(1, 0);
    parts.index.sizes.assign(1, 0);
    std::string record;
    ASSERT_TRUE(encodeTileRecord({page}, record));
    parts.tileBytes = {record};
    std::ofstream(path, std::ios::binary) << testing::makeTiledFile(parts);
}

// On a tiled model the ruler measures along its surface, through the renderer that draws it.
TEST_F(ToolsViewTest, RulerClicksMeasureOnATiledModel) {
    ScratchDirectory dir;
    const std::string path = dir / "square.tls";
    writeBlueTiles(path);
    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(path);
    frame->setTiledModel(tiled);
    testing::drainEvents();
    ModelView& v = show();
    v.setDisplayMode(ModelView::DisplayTiledModel);
    ASSERT_EQ(v.effectiveDisplayMode(), ModelView::DisplayTiledModel);
    // Drawn once the page cache has loaded the node (on its own thread).
    bool drawn = false;
    for (int i = 0; i < 2000 && !drawn; ++i) {  // a minute at most, for a busy machine
        const QRgb c = v.grabFramebuffer().pixel(100, 100);
        drawn = qBlue(c) > 150 && qRed(c) < 100;
        if (!drawn) {
            QTest::qWait(30);
        }
    }
    ASSERT_TRUE(drawn) << "the tiled model is not drawn";
    v.setToolMode(ModelView::ToolRuler);
    click(50, 150);
    click(150, 150);
    ASSERT_EQ(v.drawPoints().size(), 2u);
    EXPECT_NEAR(v.rulerLength(), 1.0, 1e-5);
    EXPECT_NEAR(v.drawPoints()[1].z, 0, 1e-5);
}

TEST_F(ToolsViewTest, DenseEditsRunThroughTheProgressRunnerAndShowTheirErrors) {
    frame->setDenseCloud(std::make_shared<DenseCloud>());
    testing::drainEvents();
    ModelView& v = show();
    v.setDisplayMode(ModelView::DisplayDenseCloud);
    ASSERT_EQ(v.effectiveDisplayMode(), ModelView::DisplayDenseCloud);
    int jobs = 0;
    ModelView::setProgressRunner([&](const std::function<void(const ProgressCallback&)>& job) {
        ++jobs;
        job(ProgressCallback());
    });
    std::vector<std::string> errors;
    ModelView::setErrorHook([&](const QString& m) { errors.push_back(m.toStdString()); });
    // Without a selection delete does nothing; crop runs and the cloud's refusal is shown.
    v.onEditDelete();
    EXPECT_EQ(jobs, 0);
    EXPECT_TRUE(errors.empty());
    v.onEditCrop();
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(errors, (std::vector<std::string>{"Null dense cloud selection"}));
    // Nothing to undo or redo: no job, no "Empty undo buffer".
    v.onEditUndo();
    v.onEditRedo();
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ToolsViewTest, RegionCornerDragResizesAndMirrorsAcrossTheOppositeFace) {
    Region region;
    region.center = {0, 0, 0};
    region.size = {1, 1, 1};
    chunk->setRegion(region);
    testing::drainEvents();
    ModelView& v = show();
    v.setToolMode(ModelView::ToolVolumeMove);
    const RenderView rv = v.renderView(0);
    auto onScreen = [&](vector3<double> world) {
        const vector3<double> w = rv.project(world);
        return std::pair<double, double>{w.x, w.y};
    };
    // Corner 7 (+x, +y, +z) at world (0.5, 0.5, 0.5); the drag moves it in the plane z = 0.5.
    const auto corner = onScreen({0.5, 0.5, 0.5});
    EXPECT_EQ(v.regionCornerAt({corner.first + 4, corner.second}, *chunk), 7);
    EXPECT_EQ(v.regionCornerAt({corner.first + 5, corner.second}, *chunk), -1);
    EXPECT_EQ(v.regionCornerAt({corner.first, corner.second - 4.9}, *chunk), 7);
    drag({corner, onScreen({0.7, 0.55, 0.5}), onScreen({0.8, 0.6, 0.5})});
    Region r = chunk->frameBase()->region();
    const double tolerance = 0.01;  // whole pixels at about 115 pixels per unit
    EXPECT_NEAR(r.size.x, 1.3, tolerance);
    EXPECT_NEAR(r.size.y, 1.1, tolerance);
    EXPECT_NEAR(r.size.z, 1.0, 1e-9);
    EXPECT_NEAR(r.center.x, 0.15, tolerance);
    EXPECT_NEAR(r.center.y, 0.05, tolerance);
    EXPECT_NEAR(r.center.z, 0.0, 1e-9);
    // Dragged past the -x face (x = -0.5) to x = -0.7: the box spans -0.7 .. -0.5 in x.
    const auto grabbed = onScreen({r.center.x + r.size.x / 2, r.center.y + r.size.y / 2, 0.5});
    drag({grabbed, onScreen({-0.7, 0.6, 0.5})});
    r = chunk->frameBase()->region();
    EXPECT_NEAR(r.size.x, 0.2, tolerance);
    EXPECT_NEAR(r.center.x, -0.6, tolerance);
    EXPECT_GT(r.size.x, 0);
}

TEST_F(ToolsViewTest, RegionRotationTurnsTheRegionAboutItsCentre) {
    Region region;
    region.size = {1, 1, 1};
    chunk->setRegion(region);
    testing::drainEvents();
    ModelView& v = show();
    v.setToolMode(ModelView::ToolVolumeRotate);
    QSignalSpy spy(scene.get(), &Scene::chunkModified);
    // Across the trackball of radius 20 around the region's centre at window (100, 100).
    drag({{104, 100}, {100, 104}, {96, 100}});
    testing::drainEvents();
    const Region r = chunk->frameBase()->region();
    EXPECT_EQ(r.center, region.center);
    EXPECT_EQ(r.size, region.size);
    EXPECT_NE(r.rot, Matrix3x3::identity());
    // Still a rotation: orthonormal columns.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) {
                dot += r.rot(k, i) * r.rot(k, j);
            }
            EXPECT_NEAR(dot, i == j ? 1 : 0, 1e-9);
        }
    }
    bool announced = false;
    for (const auto& call : spy) {
        announced = announced || (call.at(1).toInt() & 512) != 0;
    }
    EXPECT_TRUE(announced) << "the region change is announced";
}

TEST_F(ToolsViewTest, LookThroughShowsTheModelWhereTheCameraSeesIt) {
    // A camera 5 units above the origin looking down -z, image rows along -y.
    auto camera = frame->addCamera();
    Matrix4x4 pose = Matrix4x4::identity();
    pose(1, 1) = -1, pose(2, 2) = -1;
    pose(2, 3) = 5;
    camera->base()->setTransform(pose);
    testing::drainEvents();
    ModelView& v = show();
    v.showCameras = false;
    v.lookThroughCamera(camera->base());
    const Viewpoint vp = v.viewpoint();
    EXPECT_NEAR(vp.center().x, 0, 1e-9);
    EXPECT_NEAR(vp.center().y, 0, 1e-9);
    EXPECT_NEAR(vp.center().z, 5, 1e-9) << "the eye at the camera centre";
    // A pinhole at height 5 with a vertical field of 30 degrees: a world point (x, y, 0) lands
    // at window 100 + x * f / 5, f = 100 / tan 15 degrees.
    const double f = 100 / std::tan(15 * std::acos(-1.0) / 180);
    const double left = 100 - f / 5, right = 100 + f / 5, bottom = 100, top = 100 + f / 5;
    const QImage image = v.grabFramebuffer();
    auto pixel = [&](double x, double y) {
        return image.pixel(int(std::lround(x)), kViewSize - 1 - int(std::lround(y)));
    };
    struct Case {
        double x, y;
        bool red;
    };
    const Case cases[] = {
        {100, 140, true},         {left + 3, 140, true},   {left - 3, 140, false},
        {right - 3, 140, true},   {right + 3, 140, false}, {100, bottom + 3, true},
        {100, bottom - 3, false}, {100, top - 3, true},    {100, top + 3, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(reddish(pixel(c.x, c.y)), c.red) << c.x << ", " << c.y;
    }
    // Orientation 6 rolls the view a quarter turn: screen right becomes the camera's image down.
    camera->base()->setOrientation(6);
    v.lookThroughCamera(camera->base());
    const vector3<double> x = v.viewpoint().xAxis();
    EXPECT_NEAR(x.x, 0, 1e-9);
    EXPECT_NEAR(std::abs(x.y), 1, 1e-9);
    // An unaligned camera changes nothing.
    const Viewpoint before = v.viewpoint();
    camera->base()->resetTransform();
    v.lookThroughCamera(camera->base());
    EXPECT_EQ(v.viewpoint().rot, before.rot);
}

TEST_F(ToolsViewTest, DroppedFilesGoToTheImporterOfTheActiveChunk) {
    ModelView& v = show();
    std::vector<std::string> received;
    std::shared_ptr<Chunk> target;
    int calls = 0;
    ModelView::setDropHandler(
        [&](const std::vector<std::string>& paths, const std::shared_ptr<Chunk>& c) {
            ++calls;
            received = paths;
            target = c;
        });
    QMimeData withUrls;
    withUrls.setUrls({QUrl::fromLocalFile("/data/a.jpg"), QUrl("https://example.org/b.jpg"),
                      QUrl::fromLocalFile("/data/c.tif")});
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &withUrls, Qt::LeftButton, Qt::NoModifier);
    // Straight to the widget's handler: QTest has no drag and drop, and the application's own
    // dispatch needs a drag in progress.
    QObject* target0 = &v;
    target0->event(&drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, (std::vector<std::string>{"/data/a.jpg", "/data/c.tif"}));
    EXPECT_EQ(target, chunk);
    // Data without URLs imports nothing and is still accepted.
    QMimeData text;
    text.setText("not a file");
    QDropEvent plain(QPointF(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    target0->event(&plain);
    EXPECT_TRUE(plain.isAccepted());
    EXPECT_EQ(calls, 1);
    // Without a chunk, and with no local file, the importer is still asked: it makes the chunk,
    // or says why nothing came.
    workspace->removeChunk(chunk->key());
    testing::drainEvents();
    QMimeData remote;
    remote.setUrls({QUrl("https://example.org/b.jpg")});
    QDropEvent far(QPointF(50, 50), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    target0->event(&far);
    EXPECT_TRUE(far.isAccepted());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(target, nullptr);
}

}  // namespace model_view_tools_test
}  // namespace orb
