// The object renderers against a recording device: which draws they issue, in which state.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

#include <limits>
#include <sstream>
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/model_renderer.h"
#include "gui/renderer/point_renderer.h"
#include "gui/renderer/testing/recording_renderer.h"
#include "gui/renderer/view_geometry.h"

namespace orb {
namespace object_renderers_test {

// A strip of `faces` triangles; face i gets flags[i].
std::shared_ptr<MeshModel> strip(const std::vector<std::uint32_t>& flags) {
    auto mesh = std::make_shared<Mesh>();
    const std::size_t n = flags.size();
    mesh->vertices.resize(n + 2);
    for (std::size_t i = 0; i < n + 2; ++i) {
        mesh->vertices[i].position = {static_cast<float>(i / 2), static_cast<float>(i % 2), 0};
    }
    mesh->faces.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        mesh->faces[i].v = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1),
                            static_cast<std::uint32_t>(i + 2)};
        mesh->faces[i].flags = flags[i];
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

std::vector<std::uint32_t> flagsOf(std::initializer_list<std::pair<int, std::uint32_t>> runs) {
    std::vector<std::uint32_t> f;
    for (const auto& [count, flag] : runs) {
        f.insert(f.end(), static_cast<std::size_t>(count), flag);
    }
    return f;
}

TEST(ModelRenderer, DrawsOneCallPerRunOfEqualFlags) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> flags;
        std::vector<std::pair<std::size_t, std::size_t>> calls;  // (offset, faces)
        std::vector<bool> selected;
    };
    const Case cases[] = {
        {"plain", flagsOf({{20, 0}}), {{0, 20}}, {false}},
        {"selected middle",
         flagsOf({{10, 0}, {3, 1}, {7, 0}}),
         {{0, 10}, {30, 3}, {39, 7}},
         {false, true, false}},
        {"hidden middle", flagsOf({{1, 0}, {1, 2}, {1, 0}}), {{0, 1}, {6, 1}}, {false, false}},
    };
    for (const Case& c : cases) {
        testing::RecordingRenderer r;
        const auto model = strip(c.flags);  // the renderer holds it weakly
        ModelRenderer renderer(&r, model);
        renderer.mode = ModelRenderer::Smooth;
        renderer.draw();
        ASSERT_EQ(r.draws.size(), c.calls.size()) << c.name;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const auto& d = r.draws[i];
            EXPECT_EQ(d.call, "indexed") << c.name;
            EXPECT_EQ(d.offset, c.calls[i].first) << c.name << " call " << i;
            EXPECT_EQ(d.count, c.calls[i].second) << c.name << " call " << i;
            EXPECT_EQ(d.material.ambient == kSelectionColor, c.selected[i])
                << c.name << " call " << i;
            EXPECT_TRUE(d.lighting);
        }
    }
}

TEST(ModelRenderer, SolidModeUsesTheModelColourAndRebuildsFlat) {
    testing::RecordingRenderer r;
    auto model = strip(flagsOf({{4, 0}}));
    ModelRenderer renderer(&r, model);
    renderer.mode = ModelRenderer::Flat;
    renderer.colorMaterial = false;
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].call, "vertexBuffer");
    EXPECT_EQ(r.draws[0].format, C4F_N3F_V3F);
    // The display colour word has red in its low byte: the default is a grey blue, apart from
    // the selection colour.
    EXPECT_EQ(r.draws[0].material.ambient, Rgba8(128, 128, 176, 255));
    EXPECT_EQ(r.draws[0].material.colorMode, Renderer::ColorNone);
    r.draws.clear();
    renderer.mode = ModelRenderer::Smooth;
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].call, "indexed");
}

// A build the device refused used to count as built: the model stayed invisible until it
// changed. Now the next draw tries again.
TEST(ModelRenderer, AFailedBuildIsTriedAgainAtTheNextDraw) {
    testing::RecordingRenderer r;
    const auto model = strip(flagsOf({{5, 0}}));
    ModelRenderer renderer(&r, model);
    r.failCreations = 1;
    renderer.draw();
    EXPECT_TRUE(r.draws.empty());
    EXPECT_FALSE(renderer.isBuilt());
    renderer.draw();
    EXPECT_TRUE(renderer.isBuilt());
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].count, 5u);
    // A failed map is a failed build too.
    testing::RecordingRenderer m;
    ModelRenderer mapped(&m, model);
    m.failMaps = 1;
    mapped.draw();
    EXPECT_TRUE(m.draws.empty());
    mapped.draw();
    EXPECT_EQ(m.draws.size(), 1u);
    // So is a mapping whose contents the device lost (glUnmapBuffer false): not drawn as garbage.
    testing::RecordingRenderer u;
    ModelRenderer lost(&u, model);
    u.loseUnmaps = 1;
    lost.draw();
    EXPECT_TRUE(u.draws.empty());
    lost.draw();
    EXPECT_EQ(u.draws.size(), 1u);
}

TEST(ModelRenderer, TexturedModeWithoutTextureFacesDrawsNothing) {
    testing::RecordingRenderer r;
    const auto model = strip(flagsOf({{3, 0}}));
    ModelRenderer renderer(&r, model);
    renderer.mode = ModelRenderer::Textured;
    renderer.draw();
    EXPECT_TRUE(r.draws.empty());
    auto empty = std::make_shared<MeshModel>();
    ModelRenderer none(&r, empty);
    none.draw();
    EXPECT_TRUE(r.draws.empty());
}

// A PNG of 2 x 2 grey pixels.
std::string pngBytes() {
    typed_image<unsigned char> image(2, 2, 3);
    image.clear();
    (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream out;
    if (!writeImageU8(out, ImageFormat::PNG, image, TagMap())) {
        throw std::runtime_error("the test texture cannot be encoded");
    }
    return out.str();
}

// Faces 0 and 1 on page `page0`, face 2 on page `page2`.
std::shared_ptr<MeshModel> texturedStrip(std::int32_t page0, std::int32_t page2) {
    auto model = strip(flagsOf({{3, 0}}));
    auto mesh = model->mesh();
    mesh->texVertices.resize(3);
    mesh->texFaces.resize(3);
    for (std::size_t i = 0; i < 3; ++i) {
        mesh->texFaces[i].t = {0, 1, 2};
        mesh->texFaces[i].page = i < 2 ? page0 : page2;
    }
    return model;
}

TEST(ModelRenderer, TexturedFacesTakeTheirPagesTexture) {
    testing::RecordingRenderer r;
    const auto model = texturedStrip(0, 1);
    model->setTexture(0, Texture::fromData(pngBytes()));
    ModelRenderer renderer(&r, model);
    renderer.mode = ModelRenderer::Textured;
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].format, T2F_N3F_V3F);
    EXPECT_EQ(r.draws[0].count, 2u);
    EXPECT_NE(r.draws[0].material.texture, nullptr);
    EXPECT_FALSE(r.draws[0].lighting);
    EXPECT_EQ(r.draws[1].material.texture, nullptr);  // page 1 has no texture
}

// A page id from a damaged project file near the largest 64-bit value used to size the slot
// table by id + 1, which wraps to 0; the texture is now refused and the faces drawn without.
TEST(ModelRenderer, AHugeTexturePageIdIsRefused) {
    testing::RecordingRenderer r;
    const auto model = texturedStrip(0, 0);
    model->setTexture(std::numeric_limits<std::uint64_t>::max(), Texture::fromData(pngBytes()));
    ModelRenderer renderer(&r, model);
    renderer.mode = ModelRenderer::Textured;
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].material.texture, nullptr);
    EXPECT_TRUE(r.textures.empty());
}

std::shared_ptr<PointCloud> tiePoints(std::size_t n, float w, std::size_t selectedFrom,
                                      std::size_t selectedTo, std::uint32_t trackOffset = 0) {
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(n);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& p = points->elements[i];
        p.coord[0] = static_cast<float>(i);
        p.coord[3] = w;
        p.flags = PointCloud::Point::kValid;
        if (i >= selectedFrom && i < selectedTo) {
            p.flags |= PointCloud::Point::kSelected;
        }
        p.track_id = static_cast<std::uint32_t>(i) + trackOffset;
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

TEST(PointRenderer, SelectionSplitsTheBufferIntoRuns) {
    testing::RecordingRenderer r;
    const auto cloud = tiePoints(100, 1, 40, 60);
    PointRenderer renderer(&r, cloud);
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 3u);
    const std::size_t first[] = {0, 40, 60}, count[] = {40, 20, 40};
    const double size[] = {2, 4, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.draws[static_cast<std::size_t>(i)].offset, first[i]);
        EXPECT_EQ(r.draws[static_cast<std::size_t>(i)].count, count[i]);
        EXPECT_EQ(r.draws[static_cast<std::size_t>(i)].pointSize, size[i]);
    }
    EXPECT_EQ(r.draws[1].material.emission, kSelectionColor);
}

// Directions only: their buffer losing its storage (vertex buffers switched) used to go
// unnoticed, so the cloud vanished; and a track index past the table is not read.
TEST(PointRenderer, DirectionsSurviveLostStorageAndBadTracks) {
    testing::RecordingRenderer r;
    const auto cloud = tiePoints(10, 0, 0, 0, 5);
    PointRenderer renderer(&r, cloud);
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].count, 10u);
    for (auto& b : r.vertexBuffers) {
        std::free(b->buffer);
        b->buffer = nullptr;  // what switching vertex buffers does
    }
    r.draws.clear();
    renderer.draw();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].count, 10u);
}

// Points every `spacing` over a square at z = 0, under a view from above.
std::shared_ptr<DenseCloud> denseSquare(int side, float spacing) {
    std::vector<DensePoints::InputPoint> block;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            DensePoints::InputPoint p;
            p.position[0] = x * spacing;
            p.position[1] = y * spacing;
            p.colour[0] = 200;
            block.push_back(p);
        }
    }
    auto points = std::make_shared<DensePoints>();
    const double extent = side * spacing;
    points->init({0, 0, -0.01, extent, extent, 0.01}, spacing / 2);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// Every point of a small cloud seen whole: batches of 40960, then the rest.
TEST(DenseRenderer, SendsPointsInBatchesOf40960) {
    testing::RecordingRenderer r;
    r.view.width = r.view.height = 100;  // the root is small on screen: drawn alone
    r.view.pose(0, 3) = 5;
    r.view.pose(1, 3) = 5;
    r.view.pose(2, 3) = 1000;
    r.view.nearPlane = 1;
    r.view.farPlane = 2000;
    const auto cloud = denseSquare(317, 0.03f);  // 100489 points
    DenseRenderer renderer(&r, cloud);
    ASSERT_TRUE(renderer.cache());
    for (int i = 0; i < 6000 && renderer.pointsDrawn == 0; ++i) {  // a minute at least
        r.draws.clear();
        renderer.draw();
        if (renderer.pointsDrawn == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GT(renderer.pointsDrawn, 0u) << "the cache delivered nothing within a minute";
    ASSERT_EQ(renderer.lastSelection().drawn.size(), 1u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < r.draws.size(); ++i) {
        const bool last = i + 1 == r.draws.size();
        if (!last) {
            EXPECT_EQ(r.draws[i].count, DenseRenderer::kBatchSize);
        }
        EXPECT_EQ(r.draws[i].format, C4F_N3F_V3F);
        EXPECT_EQ(r.draws[i].pointSize, 2);
        total += r.draws[i].count;
    }
    EXPECT_EQ(total, renderer.pointsDrawn);
    EXPECT_EQ(DenseRenderer::classColor(25), DenseRenderer::classColor(0));
    EXPECT_EQ(DenseRenderer::classColor(2), Rgba8(89, 55, 36));
}

// A selection over the whole window marks every point: drawn at size 4 in the selection colour.
TEST(DenseRenderer, SelectedPointsTakeTheSelectionMaterial) {
    testing::RecordingRenderer r;
    r.view.width = r.view.height = 100;
    r.view.pose(0, 3) = 1.5;
    r.view.pose(1, 3) = 1.5;
    r.view.pose(2, 3) = 1000;
    r.view.nearPlane = 1;
    r.view.farPlane = 2000;
    const auto cloud = denseSquare(100, 0.03f);
    DenseRenderer renderer(&r, cloud);
    ASSERT_TRUE(renderer.cache());
    for (int i = 0; i < 6000 && renderer.pointsDrawn == 0; ++i) {  // a minute at least
        renderer.draw();
        if (renderer.pointsDrawn == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GT(renderer.pointsDrawn, 0u);
    renderer.cache()->selectRectangle(r.view, {-10, -10}, {110, 110}, 0);
    ASSERT_TRUE(renderer.cache()->selection());
    r.draws.clear();
    renderer.draw();
    ASSERT_FALSE(r.draws.empty());
    std::size_t selected = 0;
    for (const auto& d : r.draws) {
        EXPECT_EQ(d.pointSize, 4);
        EXPECT_EQ(d.material.emission, kSelectionColor);
        EXPECT_TRUE(d.lighting);
        selected += d.count;
    }
    EXPECT_EQ(selected, renderer.pointsDrawn);
}

// The points a draw hands the device: (selected, unselected), once the cache has loaded what
// the view wants.
std::pair<std::size_t, std::size_t> drawnPoints(DenseRenderer& renderer,
                                                testing::RecordingRenderer& r) {
    std::size_t before = std::numeric_limits<std::size_t>::max();
    for (int i = 0; i < 6000; ++i) {  // a minute at least: a cutoff
        r.draws.clear();
        renderer.draw();
        // Settled: something is drawn and nothing more is wanted than what is loaded.
        if (renderer.pointsDrawn != 0 && renderer.pointsDrawn == before &&
            renderer.cache()->queuedCount() == 0) {
            break;
        }
        before = renderer.pointsDrawn;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::pair<std::size_t, std::size_t> counts{0, 0};
    for (const auto& d : r.draws) {
        (d.pointSize == 4 ? counts.first : counts.second) += d.count;
    }
    return counts;
}

// A cloud in the cube [-1, 1]^3 of one level: every point lies in the root, which is drawn whole.
// With the leaf step halved, a cloud of two levels: the root and its children of side 1, which
// hold the points as given (the root only coarse ones).
// A point is x, y, z and its class byte (bit 7: removed).
struct CloudPoint {
    float x, y, z;
    std::uint8_t classByte = 1;
};
constexpr double kOneLevelStep = 2.0 / DenseTree::kCellsPerAxis;
constexpr double kTwoLevelStep = 1.0 / DenseTree::kCellsPerAxis;
std::shared_ptr<DenseCloud> denseOf(const std::vector<CloudPoint>& given,
                                    double step = kOneLevelStep) {
    std::vector<DensePoints::InputPoint> block;
    for (const CloudPoint& c : given) {
        DensePoints::InputPoint p;
        p.position[0] = c.x;
        p.position[1] = c.y;
        p.position[2] = c.z;
        p.normal[2] = 1;
        p.colour[0] = 200;
        p.classByte = c.classByte;
        block.push_back(p);
    }
    auto points = std::make_shared<DensePoints>();
    points->init({-1, -1, -1, 1, 1, 1}, step);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// The positions of the points the recorded draws handed the device (C4F_N3F_V3F vertices).
std::vector<vector3<double>> drawnPositions(const testing::RecordingRenderer& r) {
    std::vector<vector3<double>> out;
    for (const auto& d : r.draws) {
        for (std::size_t v = 0; v < d.count; ++v) {
            float xyz[3];
            std::memcpy(xyz, d.vertices.data() + v * 40 + 28, sizeof xyz);
            out.emplace_back(xyz[0], xyz[1], xyz[2]);
        }
    }
    return out;
}

// Looking down -z from z = 10, 100 pixels per unit at z = 0, 200 x 200 pixels.
RenderView viewFromAbove() {
    RenderView v;
    v.width = v.height = 200;
    v.pose(2, 3) = 10;
    v.left = v.bottom = -0.1;
    v.right = v.top = 0.1;
    v.nearPlane = 1;
    v.farPlane = 100;
    return v;
}

// A click at a window point of the view: the ray from depth 0 to depth 1, as the 3D view casts.
bool pickAt(DenseRenderer& renderer, const RenderView& view, vector2<double> at,
            vector3<double>& hit) {
    return renderer.pick(unproject(view, {at.x, at.y, 0}), unproject(view, {at.x, at.y, 1}), hit);
}

// A click hits the nearest drawn point whose square, of its drawn size, reaches within the pick
// tolerance of the ray; the hit is the foot of that point's perpendicular on the ray.
TEST(DenseRenderer, APickHitsTheNearestDrawnPointWithinItsSizeAndTheTolerance) {
    // Half a 2-pixel point plus the tolerance, and half a 4-pixel (selected) one plus it.
    const double reach = DenseRenderer::kPointSize / 2 + DenseRenderer::kPickTolerance;
    const double selectedReach =
        DenseRenderer::kSelectedPointSize / 2 + DenseRenderer::kPickTolerance;
    ASSERT_EQ(reach, 3.0);
    ASSERT_EQ(selectedReach, 4.0);
    struct Case {
        const char* name;
        std::vector<CloudPoint> points;
        bool selectAll;       // the whole window selected before the click
        vector2<double> off;  // the click's offset in pixels from the first drawn point
        bool hits;
        std::size_t expected;  // the drawn point hit (index among the drawn)
    };
    const Case cases[] = {
        {"on the point", {{0.2f, 0.1f, 0}}, false, {0, 0}, true, 0},
        {"just inside in x", {{0.2f, 0.1f, 0}}, false, {reach - 0.05, 0}, true, 0},
        {"just outside in x", {{0.2f, 0.1f, 0}}, false, {reach + 0.05, 0}, false, 0},
        {"just inside on both axes",
         {{0.2f, 0.1f, 0}},
         false,
         {-reach + 0.05, reach - 0.05},
         true,
         0},
        {"just outside in y", {{0.2f, 0.1f, 0}}, false, {0, -reach - 0.05}, false, 0},
        {"selected: just inside its size",
         {{0.2f, 0.1f, 0}},
         true,
         {selectedReach - 0.05, 0},
         true,
         0},
        {"selected: just outside its size",
         {{0.2f, 0.1f, 0}},
         true,
         {0, selectedReach + 0.05},
         false,
         0},
        // Below and above one another: the one nearer the eye is the one seen.
        {"nearest of two along the ray",
         {{0.2f, 0.1f, -0.5f}, {0.2f, 0.1f, 0.5f}},
         false,
         {0, 0},
         true,
         1},
        {"nearest of two, off the ray within reach",
         {{0.2f, 0.1f, -0.5f}, {0.21f, 0.1f, 0.5f}},
         false,
         {0, 0},
         true,
         1},
        // A removed point is neither drawn nor picked: the one below it is.
        {"a removed point is passed over",
         {{0.2f, 0.1f, -0.5f}, {0.2f, 0.1f, 0.5f, 0x81}},
         false,
         {0, 0},
         true,
         0},
        {"a removed point alone",
         {{0.5f, 0.5f, 0}, {0.2f, 0.1f, 0.5f, 0x81}},
         false,
         {-30, -40},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingRenderer r;
        r.view = viewFromAbove();
        const auto cloud = denseOf(c.points);
        DenseRenderer renderer(&r, cloud);
        ASSERT_TRUE(renderer.cache());
        vector3<double> hit(7, 7, 7);
        EXPECT_FALSE(pickAt(renderer, r.view, {100, 100}, hit)) << "nothing drawn yet";
        std::size_t shown = 0;
        for (const CloudPoint& p : c.points) {
            shown += (p.classByte & 0x80) == 0 ? 1 : 0;
        }
        ASSERT_EQ(drawnPoints(renderer, r).second, shown);
        if (c.selectAll) {
            renderer.cache()->selectRectangle(r.view, {0, 0}, {200, 200}, 0);
            ASSERT_EQ(drawnPoints(renderer, r).first, shown);
        }
        const std::vector<vector3<double>> drawn = drawnPositions(r);
        ASSERT_EQ(drawn.size(), shown);
        // Drawn in storage order: the first given point not removed comes first.
        const vector3<double> w = r.view.project(drawn[0]);
        const vector2<double> at(w.x + c.off.x, w.y + c.off.y);
        hit = {7, 7, 7};
        const bool hits = pickAt(renderer, r.view, at, hit);
        EXPECT_EQ(hits, c.hits);
        if (!hits) {
            EXPECT_EQ(hit, vector3<double>(7, 7, 7)) << "a miss leaves the point alone";
            continue;
        }
        // On the ray, at the depth of the point hit.
        const vector3<double>& p = drawn[c.expected];
        const vector3<double> onWindow = r.view.project(hit);
        EXPECT_NEAR(onWindow.x, at.x, 1e-6);
        EXPECT_NEAR(onWindow.y, at.y, 1e-6);
        EXPECT_NEAR(hit.z, p.z, 1e-3);
    }
}

// Counts the dense cache's loaded-node signals, so that a test waits for a load, not for the
// clock. The count lives apart from the counter: a signal under way on the loader thread may
// still reach it while the counter goes.
class DenseLoadCounter {
  public:
    DenseLoadCounter() : state_(std::make_shared<State>()) {
        std::function<void()> counted = [state = state_] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                ++state->count;
            }
            state->changed.notify_all();
        };
        denseCacheLoaded.connect(this, std::move(counted));
    }
    ~DenseLoadCounter() { denseCacheLoaded.disconnect(this); }
    DenseLoadCounter(const DenseLoadCounter&) = delete;
    DenseLoadCounter& operator=(const DenseLoadCounter&) = delete;
    std::uint64_t count() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->count;
    }
    // Returns when a load beyond `seen` was signalled, or after `limit`.
    void waitPast(std::uint64_t seen, std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->count > seen; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t count = 0;
    };
    std::shared_ptr<State> state_;
};

// Draws until a frame draws its final choice of nodes: every node it wants was in memory before
// it drew, and it wants what the frame before it wanted. `r` then holds that frame's draws.
bool drawSettled(DenseRenderer& renderer, testing::RecordingRenderer& r,
                 const DenseLoadCounter& loads) {
    auto loaded = [&](const std::set<std::int32_t>& nodes) {
        for (const std::int32_t n : nodes) {
            if (!renderer.cache()->findNode(n)) {
                return false;
            }
        }
        return true;
    };
    std::set<std::int32_t> before;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t seen = loads.count();
        const bool ready = !before.empty() && loaded(before);
        r.draws.clear();
        renderer.draw();
        const std::set<std::int32_t>& wanted = renderer.lastSelection().wanted;
        if (ready && wanted == before) {
            return true;
        }
        before = wanted;
        if (!loaded(wanted)) {
            loads.waitPast(seen, std::chrono::seconds(2));
        }
    }
    return false;
}

// A point at the edge of a drawn node's box is hit by a click beside it outside the box, as far
// as the point's own reach, on every side of the box in the window: only a node whose window box
// stays out of every point's reach of the click is passed over. The nearest point still wins
// across two nodes. A cloud of two levels, its children of side 1 drawn, 100 pixels per unit.
TEST(DenseRenderer, APickReachesAPointAtItsNodesEdgeFromOutsideTheBox) {
    const double reach = DenseRenderer::kPointSize / 2 + DenseRenderer::kPickTolerance;
    const double selectedReach =
        DenseRenderer::kSelectedPointSize / 2 + DenseRenderer::kPickTolerance;
    // A point stored at the edge of its leaf lies half a cell, 100 / 512 pixels, inside it.
    const double inside = reach - 0.05, outside = reach + 0.05;
    // Points at the edge of their child's box: on each side, by a corner, and two either side of
    // the plane x = 0 between two children, the first or the second higher.
    const std::vector<CloudPoint> plusX = {{0.999f, 0.5f, 0.5f}}, minusX = {{-0.999f, 0.5f, 0.5f}};
    const std::vector<CloudPoint> plusY = {{0.5f, 0.999f, 0.5f}}, minusY = {{0.5f, -0.999f, 0.5f}};
    const std::vector<CloudPoint> plusZ = {{0.5f, 0.5f, 0.999f}}, minusZ = {{0.5f, 0.5f, -0.999f}};
    const std::vector<CloudPoint> corner = {{0.999f, 0.999f, 0.5f}};
    const std::vector<CloudPoint> firstHigher = {{-0.001f, 0.5f, 0.5f}, {0.001f, 0.5f, -0.5f}};
    const std::vector<CloudPoint> secondHigher = {{-0.001f, 0.5f, -0.5f}, {0.001f, 0.5f, 0.5f}};
    struct Case {
        const char* name;
        bool fromSide;  // looking along +y, window y up the z axis; else down -z, window y up y
        const std::vector<CloudPoint>& points;
        bool selectAll;       // the whole window selected before the click
        vector2<double> off;  // the click's offset in pixels from the first point as drawn
        int expected;         // the given point hit, -1 for none
    };
    const Case cases[] = {
        {"+x side, just inside the reach", false, plusX, false, {inside, 0}, 0},
        {"+x side, just outside the reach", false, plusX, false, {outside, 0}, -1},
        {"-x side, just inside the reach", false, minusX, false, {-inside, 0}, 0},
        {"-x side, just outside the reach", false, minusX, false, {-outside, 0}, -1},
        {"+y side, just inside the reach", false, plusY, false, {0, inside}, 0},
        {"+y side, just outside the reach", false, plusY, false, {0, outside}, -1},
        {"-y side, just inside the reach", false, minusY, false, {0, -inside}, 0},
        {"-y side, just outside the reach", false, minusY, false, {0, -outside}, -1},
        {"beyond a corner on both axes", false, corner, false, {inside, inside}, 0},
        {"+z side from the side, just inside", true, plusZ, false, {0, inside}, 0},
        {"-z side from the side, just inside", true, minusZ, false, {0, -inside}, 0},
        {"-z side from the side, just outside", true, minusZ, false, {0, -outside}, -1},
        // A selected point is drawn larger and reaches further.
        {"selected, just inside its reach", false, plusX, true, {selectedReach - 0.05, 0}, 0},
        {"selected, just outside its reach", false, plusX, true, {selectedReach + 0.05, 0}, -1},
        {"the nearer at its box's edge, clicked across it", false, firstHigher, false, {1.5, 0}, 0},
        {"beyond the nearer's reach: the one across", false, firstHigher, false, {outside, 0}, 1},
        {"the nearer across the edge", false, secondHigher, false, {1.5, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingRenderer r;
        // 300 pixels over 3 units, the cube [-1, 1]^3 in the middle.
        r.view.width = r.view.height = 300;
        r.view.left = r.view.bottom = -1.5;
        r.view.right = r.view.top = 1.5;
        r.view.perspective = false;
        r.view.nearPlane = 1;
        r.view.farPlane = 100;
        if (c.fromSide) {
            // Camera x along x, its y along z, looking along +y from y = -10.
            r.view.pose(1, 1) = 0;
            r.view.pose(1, 2) = -1;
            r.view.pose(2, 1) = 1;
            r.view.pose(2, 2) = 0;
            r.view.pose(1, 3) = -10;
        } else {
            r.view.pose(2, 3) = 10;
        }
        DenseLoadCounter loads;
        const auto cloud = denseOf(c.points, kTwoLevelStep);
        DenseRenderer renderer(&r, cloud);
        ASSERT_TRUE(renderer.cache());
        ASSERT_TRUE(drawSettled(renderer, r, loads)) << "the cache did not deliver";
        for (const internal::LodNode& n : renderer.lastSelection().drawn) {
            ASSERT_EQ(n.upper[0] - n.lower[0], 1.0) << "a child of the root drawn, not the root";
        }
        if (c.selectAll) {
            renderer.cache()->selectRectangle(r.view, {0, 0}, {300, 300}, 0);
            r.draws.clear();
            renderer.draw();
            for (const auto& d : r.draws) {
                ASSERT_EQ(d.pointSize, DenseRenderer::kSelectedPointSize);
            }
        }
        // The drawn place of each given point: the drawn point nearest to it.
        const std::vector<vector3<double>> drawn = drawnPositions(r);
        ASSERT_EQ(drawn.size(), c.points.size());
        auto drawnOf = [&](std::size_t given) {
            const CloudPoint& g = c.points[given];
            const vector3<double> p(g.x, g.y, g.z);
            vector3<double> best = drawn[0];
            for (const vector3<double>& d : drawn) {
                if ((d - p).norm() < (best - p).norm()) {
                    best = d;
                }
            }
            return best;
        };
        const vector3<double> w = r.view.project(drawnOf(0));
        const vector2<double> at(w.x + c.off.x, w.y + c.off.y);
        vector3<double> hit(7, 7, 7);
        const bool hits = pickAt(renderer, r.view, at, hit);
        EXPECT_EQ(hits, c.expected >= 0);
        if (!hits) {
            EXPECT_EQ(hit, vector3<double>(7, 7, 7)) << "a miss leaves the point alone";
            continue;
        }
        if (c.expected < 0) {
            continue;
        }
        // On the ray, at the depth of the point hit.
        const vector3<double> onWindow = r.view.project(hit);
        EXPECT_NEAR(onWindow.x, at.x, 1e-6);
        EXPECT_NEAR(onWindow.y, at.y, 1e-6);
        const vector3<double> expected =
            r.view.project(drawnOf(static_cast<std::size_t>(c.expected)));
        EXPECT_NEAR(onWindow.z, expected.z, 1e-6);
    }
}

// A camera pose at `eye` looking at `target`, the window's y axis towards `up`.
Matrix4x4 poseLookingAt(const vector3<double>& eye, const vector3<double>& target,
                        const vector3<double>& up) {
    const vector3<double> f = (target - eye) / (target - eye).norm();
    vector3<double> x = f.cross(up);
    x = x / x.norm();
    const vector3<double> y = x.cross(f);
    Matrix4x4 pose = Matrix4x4::identity();
    for (int a = 0; a < 3; ++a) {
        pose(a, 0) = x[a];
        pose(a, 1) = y[a];
        pose(a, 2) = -f[a];
        pose(a, 3) = eye[a];
    }
    return pose;
}

// In a view turned about its axis, or looking at the cloud across a corner, a node's window box
// is a box around its eight corners as drawn, not around one diagonal: the corner of the node
// that points down or aside on the screen, far outside the box of its diagonal from (lower x,
// lower y) to (upper x, upper y), holds a point that a click beside it within its reach picks.
// A cloud of two levels, its children of side 1 drawn; the point in the child [0, 1] x [-1, 0] x
// [0, 1] at its corner of upper x and lower y.
TEST(DenseRenderer, APickReachesAPointAtItsNodesCornerInATurnedView) {
    const double reach = DenseRenderer::kPointSize / 2 + DenseRenderer::kPickTolerance;
    const double inside = reach - 0.05, outside = reach + 0.05;
    const double s = std::sqrt(0.5);
    struct View {
        const char* name;
        bool perspective;
        vector3<double> eye, target, up;
        vector3<float> point;
        vector2<double> outward;  // the window direction from the point away from its node
    };
    const View views[] = {
        // The node's diagonal lies across the window and its corner at the bottom.
        {"from above, turned 45°",
         false,
         {0, 0, 10},
         {0, 0, 0},
         {-s, s, 0},
         {0.999f, -0.999f, 0.5f},
         {0, -1}},
        // The diagonal lies up the window and the corner at the right.
        {"from above, turned -45°",
         false,
         {0, 0, 10},
         {0, 0, 0},
         {s, s, 0},
         {0.999f, -0.999f, 0.5f},
         {1, 0}},
        {"from above in perspective, turned 45°",
         true,
         {0, 0, 10},
         {0, 0, 0},
         {-s, s, 0},
         {0.999f, -0.999f, 0.5f},
         {0, -1}},
        // Across the corner from above: its lower end the lowest point of the node on screen.
        {"across the corner in perspective",
         true,
         {4, -4, 4},
         {0, 0, 0},
         {0, 0, 1},
         {0.999f, -0.999f, 0.001f},
         {0, -1}},
    };
    for (const View& v : views) {
        for (const bool within : {true, false}) {
            SCOPED_TRACE(std::string(v.name) +
                         (within ? ", just inside the reach" : ", just outside"));
            testing::RecordingRenderer r;
            r.view.width = r.view.height = 300;
            r.view.perspective = v.perspective;
            // 100 pixels per unit at the target.
            const double half = v.perspective ? 1.5 / (v.target - v.eye).norm() : 1.5;
            r.view.left = r.view.bottom = -half;
            r.view.right = r.view.top = half;
            r.view.nearPlane = 1;
            r.view.farPlane = 100;
            r.view.pose = poseLookingAt(v.eye, v.target, v.up);
            DenseLoadCounter loads;
            const auto cloud = denseOf({{v.point.x, v.point.y, v.point.z}}, kTwoLevelStep);
            DenseRenderer renderer(&r, cloud);
            ASSERT_TRUE(renderer.cache());
            ASSERT_TRUE(drawSettled(renderer, r, loads)) << "the cache did not deliver";
            for (const internal::LodNode& n : renderer.lastSelection().drawn) {
                ASSERT_EQ(n.upper[0] - n.lower[0], 1.0)
                    << "a child of the root drawn, not the root";
            }
            const std::vector<vector3<double>> drawn = drawnPositions(r);
            ASSERT_EQ(drawn.size(), 1u);
            const vector3<double> w = r.view.project(drawn[0]);
            ASSERT_TRUE(w.x > 0 && w.x < 300 && w.y > 0 && w.y < 300) << "the point not in view";
            const double off = within ? inside : outside;
            const vector2<double> at(w.x + v.outward.x * off, w.y + v.outward.y * off);
            vector3<double> hit(7, 7, 7);
            const bool hits = pickAt(renderer, r.view, at, hit);
            EXPECT_EQ(hits, within);
            if (!hits) {
                EXPECT_EQ(hit, vector3<double>(7, 7, 7)) << "a miss leaves the point alone";
                continue;
            }
            // The foot of the point's perpendicular on the ray.
            const vector3<double> o = unproject(r.view, {at.x, at.y, 0});
            vector3<double> d = unproject(r.view, {at.x, at.y, 1}) - o;
            d = d / d.norm();
            const vector3<double> foot = o + d * (drawn[0] - o).dot(d);
            EXPECT_LT((hit - foot).norm(), 1e-6);
        }
    }
}

// No point to pick: a cloud without points, one removed, and after an edit until it is drawn.
TEST(DenseRenderer, APickFindsNothingWhereNothingIsDrawn) {
    testing::RecordingRenderer r;
    r.view = viewFromAbove();
    vector3<double> hit;
    {
        DenseRenderer renderer(&r, denseOf({}));
        for (int i = 0; i < 3; ++i) {
            renderer.draw();
        }
        EXPECT_EQ(renderer.pointsDrawn, 0u);
        EXPECT_FALSE(pickAt(renderer, r.view, {100, 100}, hit));
    }
    {
        DenseRenderer renderer(&r, denseOf({{0, 0, 0}}));
        ASSERT_EQ(drawnPoints(renderer, r).second, 1u);
        ASSERT_TRUE(pickAt(renderer, r.view, {100, 100}, hit));
        renderer.invalidate();
        EXPECT_FALSE(pickAt(renderer, r.view, {100, 100}, hit)) << "the changed cloud not drawn";
        ASSERT_EQ(drawnPoints(renderer, r).second, 1u);
        EXPECT_TRUE(pickAt(renderer, r.view, {100, 100}, hit));
    }
}

// A cloud opened from its saved archive (its tile a node file, as after opening a project):
// the first edit moves the tile to a working copy, and every edit, its undo and its redo are
// drawn once the view invalidates the renderer, without making a new one.
TEST(DenseRenderer, EditsOfASavedCloudAreDrawnOnceInvalidated) {
    // From above, the square filling the window.
    testing::RecordingRenderer r;
    r.view.width = r.view.height = 100;
    r.view.pose(0, 3) = 1.5;
    r.view.pose(1, 3) = 1.5;
    r.view.pose(2, 3) = 10;
    r.view.left = r.view.bottom = -1.5;
    r.view.right = r.view.top = 1.5;
    r.view.perspective = false;
    ScratchDirectory dir;
    const std::string archive = dir / "dense_cloud.zip";
    ASSERT_TRUE(denseSquare(100, 0.03f)->save(archive));
    struct Case {
        const char* edit;
        bool crop;  // crop the selection, else delete it
    };
    for (const Case c : {Case{"crop", true}, Case{"delete", false}}) {
        SCOPED_TRACE(c.edit);
        auto cloud = std::make_shared<DenseCloud>(archive);
        ASSERT_TRUE(cloud->load());
        ASSERT_FALSE(cloud->firstTile()->path.empty());
        DenseRenderer renderer(&r, cloud);
        ASSERT_TRUE(renderer.cache());
        const auto whole = drawnPoints(renderer, r);
        ASSERT_GT(whole.second, 0u);
        // The left part of the window.
        renderer.cache()->selectRectangle(r.view, {-10, -10}, {40, 110}, 0);
        ASSERT_TRUE(cloud->selection());
        const auto marked = drawnPoints(renderer, r);
        ASSERT_GT(marked.first, 0u);
        ASSERT_GT(marked.second, 0u);
        ASSERT_EQ(marked.first + marked.second, whole.second);
        const std::size_t kept = c.crop ? marked.first : marked.second;
        const std::size_t removed = whole.second - kept;
        if (c.crop) {
            cloud->cropSelectedPoints({}, ProgressCallback());
        } else {
            cloud->removeSelectedPoints({}, ProgressCallback());
        }
        ASSERT_FALSE(cloud->firstTile()->workingPath.empty());
        struct Step {
            const char* named;
            std::function<void()> act;
            std::size_t drawn;
        };
        const Step steps[] = {
            {"edited", [] {}, kept},
            {"undone", [&] { cloud->undo(ProgressCallback()); }, kept + removed},
            {"redone", [&] { cloud->redo(ProgressCallback()); }, kept},
        };
        for (const Step& s : steps) {
            s.act();
            renderer.invalidate();
            const auto now = drawnPoints(renderer, r);
            EXPECT_EQ(now.first + now.second, s.drawn) << s.named;
        }
    }
}

}  // namespace object_renderers_test
}  // namespace orb
