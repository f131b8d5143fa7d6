// The 3D renderer on Mesa's software rasteriser, offscreen (run under xvfb-run: Qt reaches GL
// through an X display): the frame time of 1,000,000 tie points and of a model of 1,000,000
// faces, each beside its peer, the same vertices drawn straight from one device buffer with one
// glDrawArrays (the floor any renderer of this data stands on: what the ratio shows is what our
// layers, runs and state changes cost on top); and the time to the first complete frame of a
// dense cloud of 4,000,000 points (from the renderer's creation until every node its level of
// detail wants has arrived from the cache's loader and is drawn). The rasteriser's threads are
// Mesa's own (LP_NUM_THREADS), the same for both sides.
//
//   xvfb-run -a build/bench/renderer_bench [--points=1000000] [--faces=1000000]

#include <benchmark/benchmark.h>

#include "bench_options.h"
#include "fair_comparison.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLVersionFunctionsFactory>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <set>
#include <thread>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/model_renderer.h"
#include "gui/renderer/point_renderer.h"
#include "gui/renderer/renderer_gl.h"

namespace orb {

namespace {

// Side in pixels of both the framebuffer and the view. frameView relies on the two being the same
// square.
constexpr int kWindow = 1024;
// Defaults only: runBenchmarks overwrites both counts from the command line before the first
// benchmark runs, and both sides of a pair read the same value.
std::int64_t gPoints = 1000000;
std::int64_t gFaces = 1000000;
constexpr std::int64_t kDensePoints = 4000000;

// One context for the whole program, with a framebuffer the size of a typical view.
struct Device {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    QOpenGLFunctions_2_0* gl = nullptr;
    RendererGL renderer;
    // Stays false when any step of the set-up fails. Each benchmark tests it before touching the
    // other members, since gl and fbo may then be null.
    bool ok = false;
};

// Built on the first call, which must come after the QGuiApplication exists, and kept on the heap
// without ever being deleted, so no GL object is destroyed at exit after the application has gone.
Device& device() {
    static Device* d = [] {
        auto* dev = new Device;
        QSurfaceFormat format;
        // The peers call glInterleavedArrays, a fixed-function entry that a core profile does not
        // have.
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setVersion(2, 1);
        format.setDepthBufferSize(24);
        dev->surface.setFormat(format);
        dev->surface.create();
        dev->context.setFormat(format);
        if (!dev->context.create() || !dev->context.makeCurrent(&dev->surface)) {
            return dev;
        }
        QOpenGLFramebufferObjectFormat f;
        f.setAttachment(QOpenGLFramebufferObject::Depth);
        dev->fbo = std::make_unique<QOpenGLFramebufferObject>(kWindow, kWindow, f);
        dev->gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_0>(&dev->context);
        // The order matters: the framebuffer is bound first, and the renderer is initialised only
        // with a current context and resolved functions. The binding is left in place, so the
        // frames land in this framebuffer.
        dev->ok = dev->fbo->bind() && dev->gl != nullptr && dev->renderer.initializeGL();
        return dev;
    }();
    return *d;
}

// Looking down at the square [-1, 1]^2 from 3 units, 60° field of view.
RenderView frameView() {
    RenderView v;
    v.width = v.height = kWindow;
    v.pose = Matrix4x4::identity();
    // At distance 3 the view reaches 3 * tan(30°) = 1.73 units to each side, so the square [-1, 1]
    // covers about 591 of the 1024 pixels.
    v.pose(2, 3) = 3;
    v.nearPlane = 0.1;
    v.farPlane = 100;
    // Half of the 60° angle is pi / 6, which puts the upper edge at 0.1 * 0.577 = 0.0577 on the
    // near plane. The right edge equals it only because the window is square.
    v.top = v.nearPlane * std::tan(std::numbers::pi / 6);
    v.bottom = -v.top;
    v.right = v.top;
    v.left = -v.top;
    v.perspective = true;
    return v;
}

// Both sides of each pair start their frames here, so clearing and view set-up weigh equally on
// both times. The view has to be assigned before applyView uses it.
void beginFrame(Renderer& r) {
    r.view = frameView();
    r.clear(0xFF202020u);
    r.applyView();
    r.setUseVertexBuffers(true);
    r.flushDeleted();
}

// Points of a golden-angle spiral over the unit disc.
vector3<float> spiral(std::int64_t i, std::int64_t n) {
    // The square root spreads the points evenly by area instead of crowding them at the centre.
    // With n = 4 the radii run from sqrt(0.125) = 0.35 to sqrt(0.875) = 0.94. The half keeps the
    // first point off the centre and the last inside the unit circle.
    const double rho = std::sqrt((i + 0.5) / double(n));
    const double a = i * 2.399963229728653;
    return {float(rho * std::cos(a)), float(rho * std::sin(a)), float(0.1 * std::sin(7 * a))};
}

// Makes one track per point, with track_id equal to the point's own index, so the two arrays must
// keep the same length and order.
std::shared_ptr<PointCloud> tiePoints(std::int64_t n) {
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    tracks->elements.resize(static_cast<std::size_t>(n));
    points->elements.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        auto& p = points->elements[static_cast<std::size_t>(i)];
        const vector3<float> q = spiral(i, n);
        p.coord[0] = q.x;
        p.coord[1] = q.y;
        p.coord[2] = q.z;
        p.flags = PointCloud::Point::kValid;
        p.track_id = static_cast<std::uint32_t>(i);
        // The same green that BM_TiePointsFramePeer writes into its vertices; change both
        // together.
        tracks->elements[static_cast<std::size_t>(i)].color[1] = 200;
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

// A grid of about `faces` triangles over [-1, 1]^2, gently waved.
std::shared_ptr<MeshModel> gridModel(std::int64_t faces) {
    // Rounds down to a whole grid: 1,000,000 faces give side 707 and 2 * 707 * 707 = 999,698
    // triangles. Fewer than 2 faces would give side 0 and a division by zero below, hence the
    // lower bound of 2 on --faces.
    const int side = static_cast<int>(std::sqrt(faces / 2.0));
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(static_cast<std::size_t>((side + 1) * (side + 1)));
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            const float u = -1 + 2.f * x / side, v = -1 + 2.f * y / side;
            mesh->vertices[static_cast<std::size_t>(y * (side + 1) + x)].position = {
                u, v, 0.05f * std::sin(6 * u) * std::cos(5 * v)};
        }
    }
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::uint32_t a = static_cast<std::uint32_t>(y * (side + 1) + x);
            // The corners of one cell, a and b on its lower row, c and d above them. With side 1
            // the faces are (0, 1, 3) and (0, 3, 2), both counter-clockwise seen from the camera.
            const std::uint32_t b = a + 1, c = a + static_cast<std::uint32_t>(side + 1), d = c + 1;
            Mesh::Face f1, f2;
            f1.v = {a, b, d};
            f2.v = {a, d, c};
            mesh->faces.push_back(f1);
            mesh->faces.push_back(f2);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Blocks until the rasteriser has completed the frame. Without it a timed call could end while
// drawing was still queued.
void finish(Device& d) {
    d.gl->glFinish();
}

// Marks the run as failed, and RatioReporter keeps no figures for such a run. The caller must
// return at once, before any timed call.
void skipWithoutDevice(benchmark::State& state) {
    state.SkipWithError("no OpenGL context (run under xvfb-run -a)");
}

void BM_TiePointsFrame(benchmark::State& state) {
    Device& d = device();
    if (!d.ok) {
        return skipWithoutDevice(state);
    }
    // The cloud and the renderer are built once, outside the timed lambda, so generating the
    // points is not part of the frame time.
    const auto cloud = tiePoints(gPoints);
    PointRenderer renderer(&d.renderer, cloud);
    bench::timeCalls(state, [&] {
        beginFrame(d.renderer);
        renderer.draw();
        finish(d);
    });
    state.counters["points"] = double(gPoints);
}

// The peer: the same C4UB_V3F vertices from one device buffer, one call.
void BM_TiePointsFramePeer(benchmark::State& state) {
    Device& d = device();
    if (!d.ok) {
        return skipWithoutDevice(state);
    }
    // 16 bytes per vertex: 4 of colour, then three floats of position at offset 4, the packing
    // GL_C4UB_V3F expects. A million points take 16 MB.
    std::vector<std::uint8_t> vertices(static_cast<std::size_t>(gPoints) * 16);
    for (std::int64_t i = 0; i < gPoints; ++i) {
        std::uint8_t* v = &vertices[static_cast<std::size_t>(i) * 16];
        const std::uint8_t c[4] = {0, 200, 0, 255};
        const vector3<float> q = spiral(i, gPoints);
        const float p[3] = {q.x, q.y, q.z};
        std::memcpy(v, c, 4);
        std::memcpy(v + 4, p, 12);
    }
    GLuint buffer = 0;
    d.gl->glGenBuffers(1, &buffer);
    d.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    d.gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(),
                       GL_STATIC_DRAW);
    d.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    bench::timeCalls(state, [&] {
        beginFrame(d.renderer);
        float m[16];
        toFloats(d.renderer.view.modelview(), m);
        d.renderer.setModelview(m);
        // These vertices carry no normals, so their colours have to be drawn unlit.
        d.renderer.setLighting(false);
        d.gl->glPointSize(2);
        d.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Must follow the bind: with a buffer bound, the null pointer means offset 0 inside it,
        // and stride 0 means tightly packed vertices.
        d.gl->glInterleavedArrays(GL_C4UB_V3F, 0, nullptr);
        d.gl->glDrawArrays(GL_POINTS, 0, GLsizei(gPoints));
        d.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        finish(d);
    });
    // The library may call this function several times while it settles the iteration count, and
    // the context outlives them all, so buffers not deleted here would pile up.
    d.gl->glDeleteBuffers(1, &buffer);
    state.counters["points"] = double(gPoints);
}

void BM_ModelFrame(benchmark::State& state) {
    Device& d = device();
    if (!d.ok) {
        return skipWithoutDevice(state);
    }
    const auto model = gridModel(gFaces);
    ModelRenderer renderer(&d.renderer, model);
    renderer.mode = ModelRenderer::Smooth;
    bench::timeCalls(state, [&] {
        beginFrame(d.renderer);
        renderer.draw();
        finish(d);
    });
    // Reports the faces really built, which gridModel may have rounded down from the number asked
    // for.
    state.counters["faces"] = double(model->mesh()->faces.size());
}

// The peer: the model's triangles as C4F_N3F_V3F vertices in one device buffer, one call.
void BM_ModelFramePeer(benchmark::State& state) {
    Device& d = device();
    if (!d.ok) {
        return skipWithoutDevice(state);
    }
    const auto model = gridModel(gFaces);
    const auto mesh = model->mesh();
    std::vector<float> vertices;
    // Three corners of ten floats each: 4 of colour, 3 of normal, 3 of position. That is 120 bytes
    // per face, about 120 MB for the default model.
    vertices.reserve(mesh->faces.size() * 3 * 10);
    for (const auto& f : mesh->faces) {
        for (const std::uint32_t i : f.v) {
            const auto& p = mesh->vertices[i].position;
            // Vertices shared by neighbouring faces are written out again for each, because
            // glDrawArrays takes no indices. Every normal is simply +z, not the slope of the wave.
            vertices.insert(vertices.end(), {0.5f, 0.5f, 0.7f, 1.f, 0.f, 0.f, 1.f, p.x, p.y, p.z});
        }
    }
    GLuint buffer = 0;
    d.gl->glGenBuffers(1, &buffer);
    d.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    d.gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)),
                       vertices.data(), GL_STATIC_DRAW);
    d.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    bench::timeCalls(state, [&] {
        beginFrame(d.renderer);
        float m[16];
        toFloats(d.renderer.view.modelview(), m);
        d.renderer.setModelview(m);
        d.renderer.setLighting(true);
        d.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        d.gl->glInterleavedArrays(GL_C4F_N3F_V3F, 0, nullptr);
        // The count is in vertices, not triangles: 999,698 faces make 2,999,094.
        d.gl->glDrawArrays(GL_TRIANGLES, 0, GLsizei(mesh->faces.size() * 3));
        d.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        finish(d);
    });
    d.gl->glDeleteBuffers(1, &buffer);
    state.counters["faces"] = double(mesh->faces.size());
}

std::shared_ptr<DenseCloud> denseCloud(std::int64_t n) {
    std::vector<DensePoints::InputPoint> block(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const vector3<float> q = spiral(i, n);
        auto& p = block[static_cast<std::size_t>(i)];
        p.position[0] = q.x;
        p.position[1] = q.y;
        p.position[2] = q.z;
        p.normal[2] = 1;
        p.colour[0] = 220;
        p.classByte = 2;
    }
    auto points = std::make_shared<DensePoints>();
    // The box must enclose the points: spiral stays within the unit disc and within 0.1 of z = 0.
    // It is set before build takes the points.
    points->init({-1, -1, -0.2, 1, 1, 0.2}, 0.0005);
    points->build(block, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

// From a new renderer to the first frame that draws everything its level of detail wants.
void BM_DenseFirstCompleteFrame(benchmark::State& state) {
    Device& d = device();
    if (!d.ok) {
        return skipWithoutDevice(state);
    }
    const auto cloud = denseCloud(kDensePoints);
    // Both outlive the loop so the counters can report them, and they hold the figures of the last
    // iteration only.
    std::uint64_t drawn = 0, frames = 0;
    for (auto _ : state) {
        // Created inside the loop, so its construction and destruction are part of each measured
        // iteration.
        DenseRenderer renderer(&d.renderer, cloud);
        // Complete: a frame whose wanted nodes were all in memory when it was drawn (the next
        // frame wants the same ones).
        bool complete = false;
        std::set<std::int32_t> wanted;
        frames = 0;
        while (!complete) {
            beginFrame(d.renderer);
            renderer.draw();
            finish(d);
            ++frames;
            // Compared before wanted is replaced below. The set starts empty, so the first frame
            // can never count as complete and at least two are drawn.
            complete = renderer.lastSelection().wanted == wanted && !wanted.empty();
            wanted = renderer.lastSelection().wanted;
            for (const std::int32_t n : wanted) {
                // One wanted node still absent from the cache is enough to ask for another frame.
                complete = complete && renderer.cache()->findNode(n) != nullptr;
            }
            if (!complete) {
                // Leaves the loader time to work between frames. The pause is part of the measured
                // time.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The cache was checked after the last draw, so a node may have arrived too late to be in
        // it. This further frame draws with all of them present; it is timed but not counted in
        // frames.
        beginFrame(d.renderer);
        renderer.draw();
        finish(d);
        drawn = renderer.pointsDrawn;
    }
    state.counters["points_drawn"] = double(drawn);
    state.counters["frames"] = double(frames);
}

// Wall time is what counts, as the rasteriser works on threads of its own. UseRealTime also adds
// the "/real_time" suffix to the names that runBenchmarks looks up.
BENCHMARK(BM_TiePointsFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiePointsFramePeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelFramePeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseFirstCompleteFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::Options options(&argc, argv, {"--points", "--faces"});
    gPoints = options.integer("--points", gPoints, 1, 100000000);
    gFaces = options.integer("--faces", gFaces, 2, 100000000);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        // Has to happen before the QGuiApplication is constructed, which is when Qt picks its
        // platform. A value set by the user is kept.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // QGuiApplication keeps references to its argc and argv, so they must outlive it. Giving it
    // separate ones keeps Qt away from the benchmark's own arguments.
    static int qtArgc = 1;
    static char name[] = "renderer_bench";
    static char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    // Each pair takes its geometry from the same function, spiral or gridModel, so the difference
    // is entered as 0 without comparing images.
    bench::recordAgreement("tie points", 0, 0, "the same vertices");
    bench::recordAgreement("model", 0, 0, "the same triangles");
    bench::startFairRuns(&argc, argv, "--points --faces");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions with their suffix, so renaming a benchmark
    // means changing them here too.
    bench::printComparison(reporter, "tie points", "BM_TiePointsFrame/real_time",
                           "BM_TiePointsFramePeer/real_time");
    bench::printComparison(reporter, "model", "BM_ModelFrame/real_time",
                           "BM_ModelFramePeer/real_time");
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
