// Texturing a terrain mesh from 30 photos, as the texture-building task does it with a user's
// defaults: the generic UV atlas (AtlasBuilder::build, one page) and then the texture renderer
// (mosaic blending, no hole filling, full-resolution photos read and decoded from the cameras)
// into one page of --page=S texels a side (default 8192). The mesh is a height field of about
// --faces=N triangles (default 1,000,000) over a 100 x 100 square; 30 frame cameras of
// --photo-width=W x 2W/3 pixels (default 3000 x 2000) look straight at it from a 6 x 5 grid,
// with about a third of overlap. Their photos are rendered from the mesh itself (the mesh
// kernels' depth render, a procedural colour at each seen point) and stored as JPEG bytes in the
// photos, so the renderer reads them as it reads files. No peer: the figures are wall time and
// memory (peak heap and bytes allocated, counted in the same call, and the process's peak
// resident set). Each step runs once: its calls take seconds to minutes and a user pays the first
// touch of the pages too. The check compares the page at the centroids of sampled faces with the
// procedural colour.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/progress.h"
#include "image/formats/image_io.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/kernels/model_render.h"
#include "texture/blend/texture_renderer.h"
#include "texture/testing/color_scene.h"

namespace orb {

namespace {

constexpr int kCameraColumns = 6;
constexpr int kCameraRows = 5;
constexpr double kHalf = 50;       // the terrain covers [-50, 50]^2
constexpr double kGround = 100;    // at about this depth below the cameras
constexpr double kFootprint = 40;  // photo width on the ground, units

std::size_t gFaces = 1000000;
std::size_t gPage = 8192;
std::size_t gPhotoWidth = 3000;

// Depth of the terrain at (x, y): gentle hills and a finer ripple.
double terrainDepth(double x, double y) {
    return kGround + 3 * std::sin(0.08 * x) * std::cos(0.06 * y) +
           0.5 * std::sin(0.5 * x + 0.3 * y);
}

// Colour of the terrain at (x, y) in channel c, between 0.05 and 0.95, with detail at several
// scales so that the blend of neighbouring photos matters.
float albedo(double x, double y, int c) {
    return static_cast<float>(0.5 + 0.3 * std::sin(0.7 * x + c) * std::cos(0.5 * y - 0.8 * c) +
                              0.15 * std::sin(3.1 * x + 2.3 * y + c));
}

// The height field: an n x n grid of shared vertices, two faces per cell, wound to face the
// cameras (which look along +z).
std::shared_ptr<Mesh> terrainMesh(std::size_t faces) {
    const std::size_t n = std::max<std::size_t>(
        2, static_cast<std::size_t>(std::ceil(std::sqrt(double(faces) / 2))) + 1);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const double x = -kHalf + 2 * kHalf * double(i) / double(n - 1);
            const double y = -kHalf + 2 * kHalf * double(j) / double(n - 1);
            mesh->vertices[j * n + i].position = {float(x), float(y), float(terrainDepth(x, y))};
        }
    }
    for (std::size_t j = 0; j + 1 < n; ++j) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const auto a = std::uint32_t(j * n + i), b = a + 1, d = std::uint32_t(a + n), c = d + 1;
            Mesh::Face f0, f1;
            f0.v = {a, c, b};
            f1.v = {a, d, c};
            mesh->faces.push_back(f0);
            mesh->faces.push_back(f1);
        }
    }
    return mesh;
}

// The chunk, its 30 cameras with their photos, and the untextured model.
struct Scene {
    testing::ColorScene cameras;

    Scene()
        : cameras(Calibration::frame, gPhotoWidth, gPhotoWidth * 2 / 3,
                  double(gPhotoWidth) * kGround / kFootprint) {
        auto model = std::make_shared<MeshModel>();
        const std::shared_ptr<Mesh> mesh = terrainMesh(gFaces);
        model->setMesh(mesh);
        model->meta()->setValue("model/resolution", std::to_string(mesh->resolution()));
        model->meta()->setValue("model/depth_downscale", "1");
        cameras.frame->setModel(model);
        for (int r = 0; r < kCameraRows; ++r) {
            for (int k = 0; k < kCameraColumns; ++k) {
                const double x = -kHalf + (k + 0.5) * 2 * kHalf / kCameraColumns;
                const double y = -kHalf + (r + 0.5) * 2 * kHalf / kCameraRows;
                auto camera = cameras.addCamera(x, y, 0);
                setPhoto(*camera);
            }
        }
    }

    // Renders what the camera sees of the mesh, coloured by the albedo, as JPEG bytes.
    void setPhoto(Camera& camera) const {
        const Calibration c = camera.base()->calibration(0);
        const Matrix4x4 pose = camera.base()->transform(0);
        typed_image<float> depth(c.width, c.height, 1);
        renderModelDepth(cameras.frame->model().get(), depth, pose, c);
        typed_image<unsigned char> photo(c.width, c.height, 3);
        (void)photo.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        for (std::size_t r = 0; r < c.height; ++r) {
            for (std::size_t k = 0; k < c.width; ++k) {
                const float z = depth.at(k, r, 0);
                const vector3<double> d = c.unproject({k + 0.5, r + 0.5});
                const double x = pose.m[3] + z * d.x / d.z, y = pose.m[7] + z * d.y / d.z;
                for (int ch = 0; ch < 3; ++ch) {
                    const float v = z > 0 ? albedo(x, y, ch) : 0.0f;
                    photo.at(k, r, ch) = static_cast<unsigned char>(v * 255 + 0.5f);
                }
            }
        }
        std::ostringstream bytes;
        if (!writeTypedImage(bytes, ImageFormat::JPEG, photo, TagMap())) {
            std::fprintf(stderr, "cannot encode a photo\n");
            std::abort();
        }
        auto file = Photo::create();
        file->setPath("memory/" + std::to_string(camera.base()->key) + ".jpg");
        file->setData(bytes.str());
        camera.setPhoto(file, 0);
    }

    const MeshModel* model() const { return cameras.frame->model().get(); }
    MeshModel& editableModel() { return *cameras.frame->model(); }
    std::shared_ptr<Mesh> mesh() const { return model()->mesh(); }

    std::vector<const Camera*> cameraList() const {
        std::vector<const Camera*> list;
        for (const auto& camera : cameras.cameras) {
            list.push_back(camera.get());
        }
        return list;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// Heap figures of one call, from the allocation counters of fair_comparison.h.
struct HeapFigures {
    double peakMB = 0;
    double allocatedMB = 0;
};

template <class Call>
HeapFigures countHeap(Call&& call) {
    auto& c = bench::detail::counts();
    c.live = 0;
    c.peak = 0;
    c.allocated = 0;
    c.calls = 0;
    c.on = true;
    call();
    c.on = false;
    return {double(c.peak.load()) / 1048576.0, double(c.allocated.load()) / 1048576.0};
}

void setCounters(benchmark::State& state, const HeapFigures& heap) {
    state.counters["peak_heap_MB"] = heap.peakMB;
    state.counters["allocated_MB"] = heap.allocatedMB;
    state.counters["faces"] = double(scene().mesh()->faces.size());
}

// Runs the generic atlas on the scene's mesh (a fresh copy without texture coordinates each
// time); the last result stays in the scene's model.
void atlas(benchmark::State& state) {
    Scene& s = scene();
    HeapFigures heap;
    for (auto _ : state) {
        state.PauseTiming();
        const std::shared_ptr<Mesh> mesh = s.mesh();
        mesh->texVertices.clear();
        mesh->texFaces.clear();
        state.ResumeTiming();
        heap = countHeap([&] {
            const bool built = AtlasBuilder().build(s.editableModel(), ProgressCallback());
            if (!built) {
                state.SkipWithError("the atlas failed");
            }
        });
    }
    setCounters(state, heap);
    state.counters["pages"] = double(s.mesh()->textureCount());
}

// The largest and mean difference between the page and the albedo at the centroids of every
// 997th face, over the texels that were filled; the share of sampled texels filled.
void checkPage(const typed_image<float>& page, std::int32_t pageNumber) {
    const Mesh& mesh = *scene().mesh();
    double worst = 0, sum = 0;
    std::size_t sampled = 0, filled = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); f += 997) {
        if (mesh.texFaces[f].page != pageNumber) {
            continue;
        }
        double x = 0, y = 0, u = 0, v = 0;
        for (int j = 0; j < 3; ++j) {
            x += mesh.vertices[mesh.faces[f].v[j]].position.x / 3.0;
            y += mesh.vertices[mesh.faces[f].v[j]].position.y / 3.0;
            u += mesh.texVertices[mesh.texFaces[f].t[j]].u / 3.0;
            v += mesh.texVertices[mesh.texFaces[f].t[j]].v / 3.0;
        }
        const auto col = std::min(page.width - 1, std::size_t(u * double(page.width)));
        const auto row = std::min(page.height - 1, std::size_t((1 - v) * double(page.height)));
        ++sampled;
        if (page.at(col, row, 3) != 1.0f) {
            continue;
        }
        ++filled;
        for (int ch = 0; ch < 3; ++ch) {
            const double e = std::abs(page.at(col, row, ch) - albedo(x, y, ch));
            worst = std::max(worst, e);
            sum += e / 3;
        }
    }
    std::printf(
        "check page %d: %zu of %zu sampled face centres filled; colour error mean %.4f, "
        "largest %.4f\n",
        pageNumber, filled, sampled, filled > 0 ? sum / double(filled) : 0.0, worst);
}

// Blends the 30 photos into the pages of the atlas that `atlas` made (made here when it has not
// run).
void blend(benchmark::State& state) {
    Scene& s = scene();
    if (s.mesh()->texFaces.size() != s.mesh()->faces.size() &&
        !AtlasBuilder().build(s.editableModel(), ProgressCallback())) {
        state.SkipWithError("the atlas failed");
        return;
    }
    std::set<std::int32_t> pages;
    for (std::uint32_t p = 0; p < s.mesh()->textureCount(); ++p) {
        pages.insert(std::int32_t(p));
    }
    HeapFigures heap;
    TextureRenderer renderer;
    for (auto _ : state) {
        heap = countHeap([&] {
            renderer.blend(s.model(), s.cameraList(), pages, gPage, gPage, {0, 0, 1, 1},
                           ProgressCallback());
        });
    }
    setCounters(state, heap);
    state.counters["pages"] = double(pages.size());
    for (std::int32_t p : pages) {
        if (renderer.page(std::uint32_t(p)) != nullptr) {
            checkPage(*renderer.page(std::uint32_t(p)), p);
        }
    }
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--faces", "--page", "--photo-width"});
    gFaces = static_cast<std::size_t>(
        options.integer("--faces", static_cast<long>(gFaces), 2, 1L << 32));
    gPage =
        static_cast<std::size_t>(options.integer("--page", static_cast<long>(gPage), 16, 1L << 16));
    gPhotoWidth = static_cast<std::size_t>(
        options.integer("--photo-width", static_cast<long>(gPhotoWidth), 60, 1L << 16));
    benchmark::Initialize(&argc, argv);
    bench::refuseLeftArguments(argc, argv, options.list());
    bench::useSameAllocator();
    const auto start = std::chrono::steady_clock::now();
    const Scene& s = scene();
    std::printf(
        "terrain of %zu faces, %zu photos of %zu x %zu pixels (made in %.1f s), "
        "pages of %zu x %zu texels\n",
        s.mesh()->faces.size(), s.cameras.cameras.size(), gPhotoWidth, gPhotoWidth * 2 / 3,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), gPage,
        gPage);
    benchmark::RegisterBenchmark("ours/atlas", atlas)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("ours/blend", blend)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peak resident set of the process: %.0f MB\n", bench::peakResidentSelfMB());
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
