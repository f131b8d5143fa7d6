// The overlays against a recording device: what they draw, in which colours and order.

#include <gtest/gtest.h>

#include <cstring>

#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "gui/renderer/entity_overlays.h"
#include "gui/renderer/scene_overlays.h"
#include "gui/renderer/testing/recording_renderer.h"
#include "gui/renderer/view_style.h"

namespace orb {
namespace overlays_test {

// The colour of a world line drawn as C4F_N3F_V3F (the GL renderer's layout).
Rgba8 lineColor(const testing::RecordingRenderer::Draw& d) {
    float c[4];
    std::memcpy(c, d.vertices.data(), 16);
    auto byte = [](float v) { return static_cast<std::uint8_t>(v * 255 + 0.5f); };
    return {byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])};
}

// The eye-space position of vertex k of such a line.
vector3<float> linePoint(const testing::RecordingRenderer::Draw& d, int k) {
    float p[3];
    std::memcpy(p, d.vertices.data() + 40 * k + 28, 12);
    return {p[0], p[1], p[2]};
}

class Overlays : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = viewStyle();
        r.view.pose = Matrix4x4::identity();
        r.view.pose(2, 3) = 100;
        r.view.perspective = false;
        r.view.left = r.view.bottom = -50;
        r.view.right = r.view.top = 50;
        r.applyView();
    }
    void TearDown() override { viewStyle() = saved; }
    testing::RecordingRenderer r;
    ViewStyle saved;
};

TEST_F(Overlays, GridOfElevenCellsDrawsTwelveLinesEachWayWithMajorLinesEveryFifth) {
    viewStyle().gridLineCount = 11;
    viewStyle().gridCellInPixels = false;
    viewStyle().gridCellSize = 2;
    viewStyle().gridAlpha = 200;
    drawGrid(r, Matrix4x4::identity());
    ASSERT_EQ(r.draws.size(), 2 * 12 + 2u);
    for (int k = 0; k < 12; ++k) {
        const auto& d = r.draws[static_cast<std::size_t>(2 * k)];
        EXPECT_EQ(lineColor(d).a, k % 5 == 0 ? 255 : 200) << k;  // 2 * 200 capped at 255
        // The line along x at y = (k - 5.5) * 2, from -11 to 11.
        EXPECT_NEAR(linePoint(d, 0).y, (k - 5.5) * 2, 1e-5) << k;
        EXPECT_NEAR(linePoint(d, 0).x, -11, 1e-5) << k;
        EXPECT_NEAR(linePoint(d, 1).x, 11, 1e-5) << k;
    }
    EXPECT_FALSE(r.lighting == false);  // lighting back on
}

TEST_F(Overlays, PolylineIsDrawnFaintThenOpaque) {
    drawPolyline(r, {{0, 0, 0}}, Rgba8(1, 2, 3, 9), 4, true);
    EXPECT_TRUE(r.draws.empty());
    drawPolyline(r, {{0, 0, 0}, {1, 0, 0}}, Rgba8(10, 20, 30, 9), 4, true);
    ASSERT_EQ(r.draws.size(), 4u);
    EXPECT_EQ(lineColor(r.draws[0]), Rgba8(10, 20, 30, 127));
    EXPECT_EQ(lineColor(r.draws[1]), Rgba8(10, 20, 30, 127));
    EXPECT_EQ(lineColor(r.draws[2]), Rgba8(10, 20, 30, 255));
    EXPECT_EQ(r.lineWidth(), 1);
}

TEST_F(Overlays, EmptySelectionPolygonDrawsNothing) {
    drawSelectionPolygon(r, {});
    EXPECT_TRUE(r.draws.empty());
    drawSelectionRectangle(r, {1, 1}, {5, 5});
    EXPECT_EQ(r.draws.size(), 2u);
    EXPECT_TRUE(r.lighting);
}

TEST_F(Overlays, RegionHandlesShowTheActiveOneOpaque) {
    auto chunk = Chunk::create();
    Region region;
    region.size = {2, 4, 6};
    chunk->setRegion(region);
    drawRegion(r, chunk.get(), false, true, 2);
    std::vector<Rgba8> handles;
    for (const auto& d : r.draws) {
        if (d.call == "elements") {
            handles.push_back(d.material.ambient);
        }
    }
    ASSERT_EQ(handles.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(handles[i].a, i == 2 ? 255 : 128) << i;
    }
    drawRegion(r, nullptr, true, true, 0);  // no chunk: nothing
}

TEST_F(Overlays, TrackballRingsOfTheActiveAxisAreOpaque) {
    for (const int active : {1, 3, -1}) {
        r.draws.clear();
        drawTrackball(r, {50, 50}, Matrix3x3::identity(), active, 20);
        std::vector<int> alphas;
        for (const auto& d : r.draws) {
            if (d.call == "arrays" && d.type == LineStrip) {
                alphas.push_back(d.vertices[3]);  // C4UB_V3F: alpha is the fourth byte
            }
        }
        ASSERT_EQ(alphas.size(), 3u) << active;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(alphas[static_cast<std::size_t>(k)], k == active ? 255 : 64) << active;
        }
    }
}

std::size_t countLines(const std::vector<testing::RecordingRenderer::Draw>& draws, int format) {
    std::size_t n = 0;
    for (const auto& d : draws) {
        n += d.type == Lines && d.format == format ? 1 : 0;
    }
    return n;
}

// Editing vertex 0 of a triangle: the edge 1-2 (two passes), rubber bands from vertices 1 and 2
// to the mouse, the closing edge not drawn.
TEST_F(Overlays, EditingTheFirstVertexOfATriangle) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    shape->type = Shape::Polygon;
    shape->setVertices(std::vector<vector3<double>>{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    frame->setShapes(shapes);
    ASSERT_TRUE(shapes->chunk());
    drawShapeEditing(r, shapes.get(), shape.get(), 0, {3, 4});
    EXPECT_EQ(countLines(r.draws, C4F_N3F_V3F), 2u);  // world edge 1-2, faint and opaque
    EXPECT_EQ(countLines(r.draws, C4UB_V3F), 2u);     // the two rubber bands
    r.draws.clear();
    drawShape(r, shapes.get(), shape.get(), true, true, 1);
    EXPECT_EQ(countLines(r.draws, C4F_N3F_V3F), 6u);  // three closed edges, two passes
    EXPECT_EQ(lineColor(r.draws[0]), viewStyle().selectedShapeColor.withAlpha(127));
    drawShape(r, shapes.get(), nullptr, true, true, 1);
}

// Camera glyphs by projection type and state: a rectangle in front of a frame camera (fisheyes
// too), a translucent ball for a spherical one, a cylinder for a cylindrical one.
TEST_F(Overlays, CameraGlyphsFollowTheProjectionType) {
    struct Case {
        Calibration::Type type;
        std::string call;  // the glyph's draw
        int type2;         // its primitive
    };
    const Case cases[] = {{Calibration::frame, "arrays", Triangles},
                          {Calibration::fisheye, "arrays", Triangles},
                          {Calibration::spherical, "elements", Triangles},
                          {Calibration::cylindrical, "elements", Triangles}};
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setType(c.type, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(Matrix4x4::identity());
        base->setEnabled(false);
        base->setSelected(true);
        r.draws.clear();
        drawCamera(r, frame->cameraByKey(base->key).get(), false);
        ASSERT_FALSE(r.draws.empty()) << c.type;
        EXPECT_EQ(r.draws[0].call, c.call) << c.type;
        EXPECT_EQ(r.draws[0].type, c.type2) << c.type;
        if (c.call == "arrays") {
            // Selected wins over disabled: pink.
            EXPECT_EQ(r.draws[0].format, C4F_N3F_V3F);
            EXPECT_EQ(lineColor(r.draws[0]), kCameraSelectedColor) << c.type;
        } else {
            EXPECT_EQ(r.draws[0].material.ambient, kCameraSelectedColor.withAlpha(128)) << c.type;
        }
    }
    drawCamera(r, nullptr, true);
}

}  // namespace overlays_test
}  // namespace orb
