// The renderer draws a known scene into an offscreen framebuffer (Mesa's software rasteriser):
// a model, a dense cloud, a tiled model and a camera, each where its points project.

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/entity_overlays.h"
#include "gui/renderer/model_renderer.h"
#include "gui/renderer/painter_text_renderer.h"
#include "gui/renderer/renderer_gl.h"
#include "gui/renderer/testing/offscreen_gl.h"
#include "gui/renderer/testing/recording_renderer.h"
#include "gui/renderer/tiled_model_renderer.h"
#include "gui/renderer/view_geometry.h"
#include "image/formats/image_io.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace scene_render_test {

constexpr int kSize = 200;
const Rgba8 kBackground(40, 40, 40, 255);

// The camera 10 units above the origin looking down -z, 60° field of view.
RenderView sceneView() {
    RenderView v;
    v.width = v.height = kSize;
    v.pose = Matrix4x4::identity();
    v.pose(2, 3) = 10;
    v.nearPlane = 0.5;
    v.farPlane = 100;
    v.top = v.nearPlane * std::tan(std::numbers::pi / 6);
    v.bottom = -v.top;
    v.right = v.top;
    v.left = -v.top;
    v.perspective = true;
    return v;
}

// A red rectangle [x0, x1] x [y0, y1] at z = 0, facing +z.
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
    model->setColor(Rgba8(255, 0, 0, 255).packed());
    return model;
}

// Green points every 0.02 units over [x0, x1] x [y0, y1] at z = 0.
std::shared_ptr<DenseCloud> greenPoints(float x0, float x1, float y0, float y1) {
    std::vector<DensePoints::InputPoint> block;
    for (float y = y0; y <= y1; y += 0.02f) {
        for (float x = x0; x <= x1; x += 0.02f) {
            DensePoints::InputPoint p;
            p.position[0] = x;
            p.position[1] = y;
            p.position[2] = 0;
            p.normal[2] = 1;
            p.colour[1] = 255;
            p.classByte = 2;
            block.push_back(p);
        }
    }
    auto points = std::make_shared<DensePoints>();
    points->init({x0, y0, -0.01, x1, y1, 0.01}, 0.01);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// A tiled model file of one node: a blue rectangle [x0, x1] x [y0, y1] at z = 0.
std::string blueTiles(const std::filesystem::path& folder, float x0, float x1, float y0, float y1) {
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
    if (!writeImageU8(jpeg, ImageFormat::JPEG, image, TagMap())) {
        throw std::runtime_error("the test texture cannot be encoded");
    }
    TileMeshPage page;
    page.vertices = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    page.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    page.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    page.jpeg = jpeg.str();
    testing::FileParts parts;
    parts.index.origin = {x0, y0, -1};
    parts.index.size = {x1 - x0, y1 - y0, 2};
    parts.index.levelCount = 1;
    parts.index.transform = Matrix4x4::identity();
    parts.index.nodes.resize(1);
    parts.index.offsets.assign(1, 0);
    parts.index.sizes.assign(1, 0);
    std::string record;
    if (!encodeTileRecord({page}, record)) {
        throw std::runtime_error("the test tile cannot be encoded");
    }
    parts.tileBytes = {record};
    const std::filesystem::path path = folder / "model.tls";
    std::ofstream(path, std::ios::binary) << testing::makeTiledFile(parts);
    return path.string();
}

// An 8 x 8 black JPEG, the texture of the test tiles whose colour nothing looks at.
std::string blackJpeg() {
    typed_image<unsigned char> image(8, 8, 3);
    image.clear();
    (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream jpeg;
    if (!writeImageU8(jpeg, ImageFormat::JPEG, image, TagMap())) {
        throw std::runtime_error("the test texture cannot be encoded");
    }
    return jpeg.str();
}

// The tile record of one textured square [x0, x0 + side] x [y0, y0 + side] at height z.
std::string squareRecord(float x0, float y0, float side, float z, const std::string& jpeg) {
    TileMeshPage page;
    page.vertices = {
        {x0, y0, z}, {x0 + side, y0, z}, {x0 + side, y0 + side, z}, {x0, y0 + side, z}};
    page.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    page.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    page.jpeg = jpeg;
    std::string record;
    if (!encodeTileRecord({page}, record)) {
        throw std::runtime_error("the test tile cannot be encoded");
    }
    return record;
}

// A tiled model of a root cube [-4, 4]^3 and its eight children, every node a textured square
// across its box at the box's middle height.
std::string octreeTiles(const std::filesystem::path& folder) {
    const std::string jpeg = blackJpeg();
    testing::FileParts parts;
    parts.index.origin = {-4, -4, -4};
    parts.index.size = {8, 8, 8};
    parts.index.levelCount = 2;
    parts.index.transform = Matrix4x4::identity();
    parts.index.nodes.resize(9);
    parts.index.offsets.assign(9, 0);
    parts.index.sizes.assign(9, 0);
    for (int slot = 0; slot < 8; ++slot) {
        parts.index.nodes[0].children[static_cast<std::size_t>(slot)] = 1 + slot;
        parts.index.nodes[static_cast<std::size_t>(1 + slot)].parent = 0;
    }
    for (int node = 0; node < 9; ++node) {
        float lo[3] = {-4, -4, -4}, side = 8;
        if (node > 0) {
            side = 4;
            for (int a = 0; a < 3; ++a) {
                lo[a] = ((node - 1) >> a) & 1 ? 0.f : -4.f;
            }
        }
        parts.tileBytes.push_back(squareRecord(lo[0], lo[1], side, lo[2] + side / 2, jpeg));
    }
    const std::filesystem::path path = folder / "octree.tls";
    std::ofstream(path, std::ios::binary) << testing::makeTiledFile(parts);
    return path.string();
}

// A tiled model of three levels in the root cube [-4, 4]^3, each node a square across its box
// at the height given (seen from below, the eye under the model looking up +z):
//   node 0, the root: at z = -3.5, a coarse surface no pick answers once its children are loaded;
//   node 1, child 0 ([-4, 0]^2 x [-4, 0]): at z = -2, in front of node 3;
//   node 2, child 1 ([0, 4] x [-4, 0] x [-4, 0]): at z = -1;
//   node 3, child 4 ([-4, 0]^2 x [0, 4]): at z = 2, the surface behind child 0;
//   node 4, child 7, the last ([0, 4]^3): at z = 0.5, coarse over its own children:
//     node 5, its child 0 ([0, 2]^3): at z = 1, in front of node 6;
//     node 6, its child 4 ([0, 2]^2 x [2, 4]): at z = 3, the surface behind its child 0;
//     node 7, its child 7, the last ([2, 4]^3): at z = 2.5.
// Node ids are in pre-order (children in slot order), as the index reads them back.
std::string threeLevelTiles(const std::filesystem::path& folder) {
    struct Node {
        std::int32_t parent;
        int slot;
        float x0, y0, side, z;
    };
    const Node nodes[] = {
        {-1, 0, -4, -4, 8, -3.5f}, {0, 0, -4, -4, 4, -2}, {0, 1, 0, -4, 4, -1},
        {0, 4, -4, -4, 4, 2},      {0, 7, 0, 0, 4, 0.5f}, {4, 0, 0, 0, 2, 1},
        {4, 4, 0, 0, 2, 3},        {4, 7, 2, 2, 2, 2.5f},
    };
    const std::string jpeg = blackJpeg();
    testing::FileParts parts;
    parts.index.origin = {-4, -4, -4};
    parts.index.size = {8, 8, 8};
    parts.index.levelCount = 3;
    parts.index.transform = Matrix4x4::identity();
    parts.index.nodes.resize(std::size(nodes));
    parts.index.offsets.assign(std::size(nodes), 0);
    parts.index.sizes.assign(std::size(nodes), 0);
    for (std::size_t id = 0; id < std::size(nodes); ++id) {
        const Node& n = nodes[id];
        if (n.parent >= 0) {
            parts.index.nodes[static_cast<std::size_t>(n.parent)]
                .children[static_cast<std::size_t>(n.slot)] = static_cast<std::int32_t>(id);
            parts.index.nodes[id].parent = n.parent;
        }
        parts.tileBytes.push_back(squareRecord(n.x0, n.y0, n.side, n.z, jpeg));
    }
    const std::filesystem::path path = folder / "three_levels.tls";
    std::ofstream(path, std::ios::binary) << testing::makeTiledFile(parts);
    return path.string();
}

class SceneRender : public ::testing::Test {
  protected:
    void SetUp() override {
        gl = std::make_unique<testing::OffscreenGL>(kSize, kSize);
        if (!gl->ok()) {
            GTEST_SKIP() << gl->reason();
        }
        ASSERT_TRUE(renderer.initializeGL()) << "no OpenGL 2.0 compatibility functions";
        folder = std::filesystem::temp_directory_path() /
                 ("orb_scene_render_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void beginFrame() {
        renderer.view = sceneView();
        renderer.clear(kBackground.packed());
        renderer.applyView();
        renderer.setUseVertexBuffers(true);
        renderer.flushDeleted();
    }
    Rgba8 at(const vector3<double>& world, int dx = 0, int dy = 0) {
        const vector3<double> w = renderer.view.project(world);
        return gl->pixel(static_cast<int>(w.x) + dx, static_cast<int>(w.y) + dy);
    }

    std::unique_ptr<testing::OffscreenGL> gl;
    RendererGL renderer;
    std::filesystem::path folder;
};

TEST_F(SceneRender, KnownPointsShowTheirObjectsColours) {
    const auto model = redRectangle(-5, -1, -1, 1);
    ModelRenderer modelRenderer(&renderer, model);
    modelRenderer.mode = ModelRenderer::Flat;
    modelRenderer.colorMaterial = false;

    const auto cloud = greenPoints(1, 5, -1, 1);
    DenseRenderer denseRenderer(&renderer, cloud);
    ASSERT_TRUE(denseRenderer.cache());

    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(blueTiles(folder, -2, 2, 2, 4.5f));
    TiledModelRenderer tiledRenderer(&renderer, tiled);

    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto base = chunk->addCamera();
    Matrix4x4 pose = Matrix4x4::identity();
    pose(1, 3) = -3.5;  // looking along +z, up at the view
    base->setTransform(pose);
    const auto camera = frame->cameraByKey(base->key);
    ASSERT_TRUE(camera);

    auto drawFrame = [&] {
        beginFrame();
        modelRenderer.draw();
        denseRenderer.draw();
        tiledRenderer.draw();
        drawCamera(renderer, camera.get(), false);
    };
    // The caches load on their own threads: draw until a frame finds every node it wants in
    // memory and wants no other than the frame before.
    bool settled = false;
    std::set<std::int32_t> denseWanted, tiledWanted;
    for (int i = 0; i < 6000 && !settled; ++i) {  // a minute at least: a cutoff
        drawFrame();
        settled = !denseWanted.empty() && !tiledWanted.empty() &&
                  denseRenderer.lastSelection().wanted == denseWanted &&
                  tiledRenderer.lastSelection().wanted == tiledWanted;
        denseWanted = denseRenderer.lastSelection().wanted;
        tiledWanted = tiledRenderer.lastSelection().wanted;
        for (const std::int32_t n : denseWanted) {
            settled = settled && denseRenderer.cache()->findNode(n) != nullptr;
        }
        for (const std::int32_t n : tiledWanted) {
            settled = settled && tiledRenderer.cache()->findTile(n) != nullptr;
        }
        if (!settled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(settled) << "the dense and tiled caches did not deliver within a minute; "
                         << tiledRenderer.indexError();
    drawFrame();
    gl->grab();

    EXPECT_TRUE(modelRenderer.isBuilt());
    EXPECT_GT(denseRenderer.pointsDrawn, 0u);
    EXPECT_EQ(gl->pixel(3, 3), kBackground);
    EXPECT_TRUE(testing::near(at({-3, 0, 0}), Rgba8(255, 0, 0), 2)) << at({-3, 0, 0});
    EXPECT_TRUE(testing::near(at({-1.5, 0.5, 0}), Rgba8(255, 0, 0), 2)) << at({-1.5, 0.5, 0});
    EXPECT_TRUE(testing::near(at({3, 0, 0}), Rgba8(0, 255, 0), 2)) << at({3, 0, 0});
    EXPECT_TRUE(testing::near(at({4.5, -0.7, 0}), Rgba8(0, 255, 0), 2)) << at({4.5, -0.7, 0});
    EXPECT_TRUE(testing::near(at({0, 3.2, 0}), Rgba8(0, 0, 255), 8)) << at({0, 3.2, 0});
    // The camera's rectangle, 50 pixels in front of it, 80 x 60 pixels: beside its centre line.
    const vector3<double> centre(0, -3.5, 0);
    const double u = 50 * pixelSize(renderer.view, centre);
    const vector3<double> front = centre + vector3<double>(0, 0, u);
    EXPECT_TRUE(testing::near(at(front, 20, 12), kCameraColor, 2)) << at(front, 20, 12);
    EXPECT_TRUE(testing::near(at(front, -20, -12), kCameraColor, 2)) << at(front, -20, -12);
    // Between the objects the background shows.
    EXPECT_EQ(at({0, 0, 0}), kBackground);

    // The pick rays of the view find the dense points and the tiles where they were drawn.
    vector3<double> hit;
    const vector3<double> w = renderer.view.project({3, 0, 0});
    ASSERT_TRUE(denseRenderer.pick(unproject(renderer.view, {w.x, w.y, 0}),
                                   unproject(renderer.view, {w.x, w.y, 1}), hit));
    // The foot on the ray at the depth of the nearest drawn point under the click.
    EXPECT_NEAR(hit.z, 0, 0.15);
    EXPECT_NEAR(hit.x, 3, 0.05);
    const vector3<double> t = renderer.view.project({0, 3, 0});
    ASSERT_TRUE(tiledRenderer.pick(unproject(renderer.view, {t.x, t.y, 0}),
                                   unproject(renderer.view, {t.x, t.y, 1}), hit));
    EXPECT_NEAR(hit.z, 0, 1e-4);
    EXPECT_NEAR(hit.y, 3, 1e-3);
}

// Selected faces show the selection colour, hidden faces the background.
TEST_F(SceneRender, SelectedAndHiddenFacesOfAModel) {
    const auto model = redRectangle(-3, 3, -2, 2);
    model->mesh()->faces[0].flags = ModelRenderer::kSelectedFace;
    model->mesh()->faces[1].flags = ModelRenderer::kHiddenFace;
    ModelRenderer modelRenderer(&renderer, model);
    modelRenderer.mode = ModelRenderer::Flat;
    beginFrame();
    renderer.setLighting(false);
    modelRenderer.draw();
    gl->grab();
    // Face 0 is the lower right triangle (0, 1, 2), face 1 the upper left (0, 2, 3).
    const Rgba8 selected = at({2, -1.5, 0});
    EXPECT_GT(selected.r, selected.g) << selected;
    EXPECT_NEAR(selected.g, selected.b, 2) << selected;
    EXPECT_EQ(at({-2, 1.5, 0}), kBackground);
    EXPECT_EQ(modelRenderer.selectedFaces(), 1u);
    EXPECT_EQ(modelRenderer.hiddenFaces(), 1u);
}

// Labels are painted with QPainter over the surface, in the colour the renderer set, and the
// fixed-function drawing after them is as before.
TEST_F(SceneRender, TextIsPaintedOverTheSurfaceAndLeavesTheStateAlone) {
    PainterTextRenderer text;
    QFont font;
    font.setPixelSize(20);
    text.setFont(font);
    renderer.setTextRenderer(&text);
    const auto model = redRectangle(-5, -1, -1, 1);
    ModelRenderer modelRenderer(&renderer, model);
    modelRenderer.mode = ModelRenderer::Flat;
    modelRenderer.colorMaterial = false;
    beginFrame();
    const double at2[2] = {120, 150};
    renderer.drawText2D(at2, "HELLO", Rgba8(255, 255, 0, 255));
    modelRenderer.draw();
    gl->grab();
    int yellow = 0;
    for (int y = 140; y < 175; ++y) {
        for (int x = 115; x < 200; ++x) {
            yellow += testing::near(gl->pixel(x, y), Rgba8(255, 255, 0), 40) ? 1 : 0;
        }
    }
    EXPECT_GT(yellow, 20) << "no text where it was drawn";
    EXPECT_TRUE(testing::near(at({-3, 0, 0}), Rgba8(255, 0, 0), 2)) << at({-3, 0, 0});
    EXPECT_EQ(gl->pixel(5, 5), kBackground);
    renderer.setTextRenderer(nullptr);
}

// The framebuffer of the last grab as a picture, Qt's rows top down.
QImage grabbed(const testing::OffscreenGL& gl) {
    QImage image(gl.width(), gl.height(), QImage::Format_RGB32);
    for (int y = 0; y < gl.height(); ++y) {
        for (int x = 0; x < gl.width(); ++x) {
            const Rgba8 c = gl.pixel(x, gl.height() - 1 - y);
            image.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    }
    return image;
}

// Labels (camera names, the info lines, 3D text) show the glyphs Qt paints for their strings:
// the framebuffer after the texts equals, pixel for pixel, Qt's own rendering of the same
// strings at the same places over the picture drawn before them, also after a texture upload
// (which leaves the unpack alignment at 1) and when the same texts come again.
TEST_F(SceneRender, LabelsShowTheGlyphsQtPaintsForTheirText) {
    PainterTextRenderer text;
    QFont font;
    font.setPixelSize(13);
    text.setFont(font);
    renderer.setTextRenderer(&text);
    const auto model = redRectangle(-5, -3, -1, 1);
    ModelRenderer modelRenderer(&renderer, model);
    modelRenderer.mode = ModelRenderer::Flat;
    modelRenderer.colorMaterial = false;
    beginFrame();
    modelRenderer.draw();
    gl->grab();
    QImage expected = grabbed(*gl);
    Renderer::Image page(3, 3, 4);
    page.clear();
    renderer.releaseTexture(renderer.createTexture(page));
    struct Label {
        double x, y;  // window point, origin lower left
        std::string text;
        Rgba8 color;
    };
    std::vector<Label> labels;
    for (int i = 0; i < 9; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "view_%03d.png", 30 + 7 * i);
        labels.push_back({8.0 + (i % 2) * 96, 22.0 + 17 * i, name, Rgba8(0, 0, 0, 255)});
    }
    labels.push_back({10, 5, "faces: 35,050 vertices: 17,640", Rgba8(0, 0, 255, 255)});
    labels.push_back({150, 180, "Perspective 30\u00b0", Rgba8(0, 0, 255, 255)});
    labels.push_back({-20, 100, "clipped at the left", Rgba8(255, 255, 0, 255)});
    // Twice over: the second round reuses what the first painted.
    for (int round = 0; round < 2; ++round) {
        beginFrame();
        modelRenderer.draw();
        for (const Label& l : labels) {
            const double at2[2] = {l.x, l.y};
            renderer.drawText2D(at2, l.text, l.color);
        }
        const double world[3] = {-4, 0, 0};
        renderer.drawText3D(world, "view_030.png", Rgba8(255, 255, 255, 255));
        gl->grab();
    }
    const QImage before = expected;
    {
        QPainter painter(&expected);
        painter.setFont(font);
        for (const Label& l : labels) {
            painter.setPen(QColor(l.color.r, l.color.g, l.color.b));
            painter.drawText(QPointF(l.x, kSize - l.y), QString::fromStdString(l.text));
        }
        const vector3<double> w = renderer.view.project({-4, 0, 0});
        painter.setPen(Qt::white);
        painter.drawText(QPointF(int(w.x), kSize - int(w.y)), QStringLiteral("view_030.png"));
    }
    const QImage shown = grabbed(*gl);
    int ink = 0, wrong = 0;
    QPoint firstWrong;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > 2 && wrong++ == 0) {
                firstWrong = QPoint(x, y);
            }
            ink += a != before.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 1500) << "the texts left too few pixels";
    EXPECT_EQ(wrong, 0) << "pixels that differ from Qt's rendering of the same strings, the "
                           "first at ("
                        << firstWrong.x() << ", " << firstWrong.y() << ") from the top left";
    renderer.setTextRenderer(nullptr);
}

// The vertex icons are drawn as pixel blocks centred on their window point.
TEST_F(SceneRender, VertexDotsAreCentredOnTheirPoint) {
    beginFrame();
    drawVertexMarker2D(renderer, {50, 60}, false);
    drawVertexMarker2D(renderer, {150, 60}, true);
    drawVertexMarker(renderer, {0, -3, 0}, false);
    gl->grab();
    EXPECT_EQ(gl->pixel(50, 60), Rgba8(255, 255, 255, 255));
    EXPECT_EQ(gl->pixel(150, 60), Rgba8(255, 0, 0, 255));
    EXPECT_EQ(at({0, -3, 0}), Rgba8(255, 255, 255, 255));
    EXPECT_EQ(gl->pixel(50, 75), kBackground);  // the icon is 16 pixels high
}

// Counts the tile cache's "tile stored" signals, so a test waits for a load instead of sleeping.
class TileLoadCounter {
  public:
    TileLoadCounter() {
        token_ = tiledModelTileLoaded().connect([this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        });
    }
    ~TileLoadCounter() { tiledModelTileLoaded().disconnect(token_); }
    std::uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    // Returns when a load beyond `seen` was signalled, or after `limit`.
    void waitPast(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return count_ > seen; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    TileLoadedSignal::Token token_ = 0;
};

bool allCached(TiledModelRenderer& renderer, const std::set<std::int32_t>& nodes) {
    for (const std::int32_t n : nodes) {
        if (renderer.cache()->findTile(n) == nullptr) {
            return false;
        }
    }
    return true;
}

// The tiled model renderer picks its nodes by their screen size, the eye far away, near, and
// inside the model: a 400-pixel window with 60° of view, the model's root cube of side 8 centred
// `distance` ahead. The root's near face covers 4096 px² 43.30 units away (its centre 47.30), a
// child's 21.65.
TEST_F(SceneRender, TiledModelNodesFollowTheirScreenSize) {
    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(octreeTiles(folder));
    TileLoadCounter loads;
    TiledModelRenderer tiledRenderer(&renderer, tiled);
    struct Case {
        double distance;
        std::set<std::int32_t> drawn;
    };
    const Case cases[] = {
        {100, {0}},                        // small on screen: the root
        {47.4, {0}},                       // just beyond the root's limit: 4077 px²
        {47.2, {1, 2, 3, 4, 5, 6, 7, 8}},  // just inside it: 4115 px²
        {30, {1, 2, 3, 4, 5, 6, 7, 8}},    // the root too large, its children small enough
        {0, {1, 2, 3, 4}},                 // inside: the children ahead; those behind are not drawn
    };
    for (const Case& c : cases) {
        RenderView view = sceneView();
        view.width = view.height = 400;
        view.pose(2, 3) = c.distance;
        view.nearPlane = 0.1;
        view.top = view.right = view.nearPlane * std::tan(std::numbers::pi / 6);
        view.bottom = view.left = -view.top;
        // A frame's selection is final once every node it wants was in the cache before it was
        // drawn and it wants what the frame before it wanted; between frames the test waits for
        // the loader's signal, not for the clock.
        std::set<std::int32_t> drawn, wantedBefore;
        bool settled = false;
        for (int i = 0; i < 200 && !settled; ++i) {
            const std::uint64_t loadsBefore = loads.count();
            const bool ready = !wantedBefore.empty() && allCached(tiledRenderer, wantedBefore);
            renderer.view = view;
            renderer.applyView();
            renderer.flushDeleted();
            tiledRenderer.draw();
            const auto& s = tiledRenderer.lastSelection();
            drawn.clear();
            for (const auto& n : s.drawn) {
                drawn.insert(n.node);
            }
            settled = ready && s.wanted == wantedBefore;
            wantedBefore = s.wanted;
            if (!settled && !allCached(tiledRenderer, s.wanted)) {
                loads.waitPast(loadsBefore, std::chrono::seconds(2));
            }
        }
        ASSERT_TRUE(settled) << c.distance << ": " << tiledRenderer.indexError();
        EXPECT_EQ(drawn, c.drawn) << "distance " << c.distance;
    }
}

// A page's texture is uploaded once while the page is drawn and released once it is not.
TEST(TiledModelRenderer, KeepsATextureWhileItsPageIsDrawn) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("orb_tiled_textures_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    testing::RecordingRenderer r;
    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(octreeTiles(folder));
    TileLoadCounter loads;
    {
        TiledModelRenderer renderer(&r, tiled);
        r.view = sceneView();
        r.view.pose(2, 3) = 100;  // the root alone
        // The page is uploaded by the first frame after its tile arrived: between frames the test
        // waits for the loader's signal, not for the clock.
        for (int i = 0; i < 200 && renderer.textureCount() == 0; ++i) {
            const std::uint64_t seen = loads.count();
            renderer.draw();
            if (renderer.textureCount() == 0) {
                loads.waitPast(seen, std::chrono::seconds(2));
            }
        }
        ASSERT_EQ(renderer.textureCount(), 1u);
        const std::size_t created = r.textures.size();
        for (int i = 0; i < 3; ++i) {
            renderer.draw();
        }
        EXPECT_EQ(r.textures.size(), created) << "the root's texture was uploaded again";
        // Out of view: nothing drawn, the texture released.
        r.view.pose(0, 3) = 1000;
        renderer.draw();
        EXPECT_EQ(renderer.textureCount(), 0u);
        r.flushDeleted();
        EXPECT_TRUE(r.textures.empty());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A click finds the nearest surface of the finest loaded tiles under it, through every child of
// every level: child 0 and the last, at the root and a level below, on either side of the edge
// between two children. A child passed over would let the click land on the surface behind it.
TEST(TiledModelRenderer, APickSearchesEveryChildOfEveryLevel) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orb_tiled_pick_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(threeLevelTiles(folder));
    TileLoadCounter loads;
    testing::RecordingRenderer r;
    // The eye 10 units under the model looking up +z: child 0 of each node is in front.
    r.view = sceneView();
    r.view.pose(1, 1) = r.view.pose(2, 2) = -1;
    r.view.pose(2, 3) = -10;
    {
        TiledModelRenderer renderer(&r, tiled);
        // Drawn until a frame draws what it wants with every wanted tile in memory; the view is
        // near enough that it wants every node. Between frames the test waits for the loader.
        std::set<std::int32_t> wantedBefore;
        bool settled = false;
        for (int i = 0; i < 200 && !settled; ++i) {
            const std::uint64_t loadsBefore = loads.count();
            const bool ready = !wantedBefore.empty() && allCached(renderer, wantedBefore);
            renderer.draw();
            const auto& s = renderer.lastSelection();
            settled = ready && s.wanted == wantedBefore;
            wantedBefore = s.wanted;
            if (!settled && !allCached(renderer, s.wanted)) {
                loads.waitPast(loadsBefore, std::chrono::seconds(2));
            }
        }
        ASSERT_TRUE(settled) << renderer.indexError();
        ASSERT_TRUE(allCached(renderer, {0, 1, 2, 3, 4, 5, 6, 7})) << "not every tile loaded";

        struct Case {
            const char* name;
            vector3<double> surface;  // the point clicked, on the surface it must hit
        };
        const Case cases[] = {
            {"child 0, in front of child 4", {-2, -2, -2}},
            {"child 0 just inside its edge with child 1", {-0.05, -2, -2}},
            {"child 1 just inside its edge with child 0", {0.05, -2, -1}},
            {"child 1", {2, -3, -1}},
            {"child 0 of the last child, in front of its child 4", {1, 1, 1}},
            {"the last child of the last child", {3, 3, 2.5}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const vector3<double> w = r.view.project(c.surface);
            vector3<double> hit(7, 7, 7);
            const bool hits = renderer.pick(unproject(r.view, {w.x, w.y, 0}),
                                            unproject(r.view, {w.x, w.y, 1}), hit);
            EXPECT_TRUE(hits);
            if (!hits) {
                continue;
            }
            EXPECT_NEAR(hit.x, c.surface.x, 1e-3);
            EXPECT_NEAR(hit.y, c.surface.y, 1e-3);
            EXPECT_NEAR(hit.z, c.surface.z, 1e-3);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// While a node's children are only partly in memory the view draws the node's own coarse tile,
// and a click lands on that tile's surface: not on a loaded child behind or in front of it, and
// not through it where the children are missing. Once every child is in, the children answer.
// The octree model seen from above: the root [-4, 4]^3 a square at z = 0, its lower children
// (nodes 1 to 4) at z = -2, its upper ones (5 to 8) at z = 2. The cache holds the root and the
// children given, as a frame finds it while the loads it asked for are under way.
TEST(TiledModelRenderer, APickWhileChildrenLoadLandsOnTheDrawnCoarseTile) {
    ScratchDirectory folder;
    auto tiled = std::make_shared<TiledModel>();
    tiled->addTile(octreeTiles(folder.path()));
    struct Case {
        const char* name;
        std::set<std::int32_t> children;  // the children loaded
        vector3<double> surface;          // the point clicked, on the surface it must hit
        bool coarse;                      // the root drawn, not its children
    };
    const Case cases[] = {
        {"child 0 alone, clicked over it: the root, not child 0 behind", {1}, {-2, -2, 0}, true},
        {"child 0 alone, clicked where no child is: the root", {1}, {2, 2, 0}, true},
        {"all but child 0, clicked over it: the root, not child 4 in front",
         {2, 3, 4, 5, 6, 7, 8},
         {-2, -2, 0},
         true},
        {"all but the last, clicked over it: the root, not child 3 behind",
         {1, 2, 3, 4, 5, 6, 7},
         {2, 2, 0},
         true},
        {"every child: the last child", {1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileLoadCounter loads;
        testing::RecordingRenderer r;
        r.view = sceneView();
        TiledModelRenderer renderer(&r, tiled);
        // The first frame reads the index and wants the root alone, having nothing to refine.
        renderer.draw();
        ASSERT_EQ(renderer.lastSelection().wanted, std::set<std::int32_t>{0})
            << renderer.indexError();
        std::set<std::int32_t> held = c.children;
        held.insert(0);
        renderer.cache()->requestTiles(held);
        // Only what was asked for is loaded; the test waits for the loader's signal.
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t seen = loads.count();
            if (allCached(renderer, held)) {
                break;
            }
            loads.waitPast(seen, std::chrono::seconds(2));
        }
        ASSERT_TRUE(allCached(renderer, held)) << "the cache did not deliver";

        const vector3<double> w = r.view.project(c.surface);
        vector3<double> hit(7, 7, 7);
        const bool hits =
            renderer.pick(unproject(r.view, {w.x, w.y, 0}), unproject(r.view, {w.x, w.y, 1}), hit);
        EXPECT_TRUE(hits);
        if (hits) {
            EXPECT_NEAR(hit.x, c.surface.x, 1e-3);
            EXPECT_NEAR(hit.y, c.surface.y, 1e-3);
            EXPECT_NEAR(hit.z, c.surface.z, 1e-3);
        }
        // What the click met is what a frame with this cache draws.
        renderer.draw();
        std::set<std::int32_t> drawn;
        for (const auto& n : renderer.lastSelection().drawn) {
            drawn.insert(n.node);
        }
        if (c.coarse) {
            EXPECT_EQ(drawn, std::set<std::int32_t>{0});
        } else {
            EXPECT_EQ(drawn.count(0), 0u) << "the root drawn over its loaded children";
            EXPECT_EQ(drawn.count(8), 1u);
        }
    }
}

}  // namespace scene_render_test
}  // namespace orb
