#include "gui/renderer/dense_renderer.h"

#include <cmath>
#include <limits>
#include <vector>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/log.h"
#include "gui/renderer/view_geometry.h"

namespace orb {

namespace {

// A C4F_N3F_V3F vertex.
struct DenseVertex {
    float color[4];
    float normal[3];
    float position[3];
};
static_assert(sizeof(DenseVertex) == 40, "the dense batches hold C4F_N3F_V3F vertices");

constexpr Rgba8 kClassColors[19] = {
    {192, 192, 192}, {96, 96, 96}, {89, 55, 36},    {0, 72, 0},    {0, 144, 0},
    {0, 255, 0},     {160, 0, 0},  {255, 0, 192},   {0, 255, 255}, {0, 0, 160},
    {128, 128, 128}, {64, 64, 64}, {255, 255, 0},   {72, 0, 0},    {144, 0, 0},
    {0, 0, 255},     {255, 0, 0},  {128, 128, 128}, {255, 0, 192}};

struct Batch {
    std::vector<DenseVertex> vertices = std::vector<DenseVertex>(DenseRenderer::kBatchSize);
    std::size_t count = 0;
};

}  // namespace

Rgba8 DenseRenderer::classColor(int code) {
    return code >= 0 && code < 19 ? kClassColors[code] : kClassColors[0];
}

DenseRenderer::DenseRenderer(Renderer* renderer, const std::shared_ptr<DenseCloud>& cloud)
    : renderer_(renderer) {
    setDenseCloud(cloud);
}

DenseRenderer::~DenseRenderer() = default;

void DenseRenderer::setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) {
    cloud_ = cloud;
    cache_.reset();
    try {
        auto reader = std::make_shared<DenseReader>();
        reader->open(cloud);
        cache_ = std::make_shared<DenseCache>(reader);
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        cache_.reset();
    }
}

void DenseRenderer::invalidate() {
    if (!cache_) {
        return;
    }
    const std::shared_ptr<DenseReader> reader = cache_->reader();
    if (reader && !reader->readsCurrentForm()) {
        // An edit moved the points elsewhere (its first write makes the working copy, a save
        // takes it back): a reader of the old form would go on drawing the points as they were.
        if (const std::shared_ptr<DenseCloud> cloud = cloud_.lock()) {
            setDenseCloud(cloud);
            return;
        }
    }
    cache_->clear();
}

void DenseRenderer::draw() {
    const auto cloud = cloud_.lock();
    if (!cloud || !cache_) {
        return;
    }
    const auto reader = cache_->reader();
    if (!reader) {
        return;
    }
    const auto selection = cache_->selection();
    const auto chunk = cloud->chunk();
    const Matrix4x4 m =
        chunk ? chunk->frameBase()->transform().matrix() * cloud->transform() : cloud->transform();
    const Renderer::Material saved = renderer_->material();
    float f[16];
    toFloats(renderer_->view.modelview() * m, f);
    renderer_->setModelview(f);
    renderer_->setLighting(false);
    renderer_->setPointSize(2);
    pointsDrawn = 0;

    const DenseTree::Index& index = reader->index();
    internal::LodTree tree;
    tree.nodeCount = static_cast<std::int32_t>(index.nodes.size());
    for (int a = 0; a < 3; ++a) {
        tree.rootLower[a] = index.rootOrigin[a];
        tree.rootUpper[a] = index.rootOrigin[a] + index.rootSize[a];
    }
    tree.child = [&index](std::int32_t node, int slot) {
        return index.nodes[static_cast<std::size_t>(node)].child[slot];
    };
    tree.loaded = [this](std::int32_t node) { return cache_->findNode(node) != nullptr; };
    last_ = internal::selectLevelOfDetail(tree, renderer_->view, m, kRefineArea);

    Batch selected, unselected;
    auto flush = [this](Batch& batch, bool isSelected) {
        if (batch.count == 0) {
            return;
        }
        Renderer::Material material;
        if (isSelected) {
            material.colorMode = Renderer::ColorNone;
            material.emission = kSelectionColor;
            renderer_->setMaterial(material);
            renderer_->setPointSize(4);
            renderer_->setLighting(true);
        } else {
            material.colorMode =
                colorMaterial ? Renderer::ColorAmbientAndDiffuse : Renderer::ColorNone;
            renderer_->setMaterial(material);
            renderer_->setPointSize(2);
            renderer_->setLighting(lighting);
        }
        renderer_->drawArrays(Points, batch.count, batch.vertices.data(), C4F_N3F_V3F, 0);
        batch.count = 0;
    };

    std::unique_ptr<DenseCloudSelection::Iterator> it;
    if (selection) {
        it = std::make_unique<DenseCloudSelection::Iterator>(*selection);
    }
    std::vector<std::uint8_t> flags;
    for (const internal::LodNode& node : last_.drawn) {
        const auto data = cache_->findNode(node.node);
        if (!data) {
            continue;  // evicted since the choice
        }
        bool whole = false;
        flags.clear();
        if (it && it->seek(node.path)) {
            if (it->pos < it->size && it->data[it->pos] == 0) {
                whole = true;
            } else {
                selection->selectPoints(*data, *it, flags);
            }
        }
        DenseTree::NodeCursor cube = data->cursor;
        for (int a = 0; a < 3; ++a) {
            cube.minimum[a] = node.lower[a];
            cube.maximum[a] = node.upper[a];
        }
        for (std::uint64_t i = 0; i < data->count; ++i) {
            const DenseTree::Point& p = data->points[i];
            if (p.isRemoved()) {
                continue;
            }
            const bool isSelected = whole || (i < flags.size() && flags[i] != 0);
            Batch& batch = isSelected ? selected : unselected;
            DenseVertex& v = batch.vertices[batch.count++];
            const vector3<double> pos = DenseTree::pointPosition(cube, p);
            v.position[0] = static_cast<float>(pos.x);
            v.position[1] = static_cast<float>(pos.y);
            v.position[2] = static_cast<float>(pos.z);
            for (int a = 0; a < 3; ++a) {
                v.normal[a] = p.normal[a] / 127.f;
            }
            if (colorScheme == 1) {
                const Rgba8 c = classColor(p.pointClass());
                v.color[0] = c.r / 255.f;
                v.color[1] = c.g / 255.f;
                v.color[2] = c.b / 255.f;
            } else {
                v.color[0] = p.colour[0] / 255.f;
                v.color[1] = p.colour[1] / 255.f;
                v.color[2] = p.colour[2] / 255.f;
            }
            v.color[3] = 1;
            ++pointsDrawn;
            if (selected.count == kBatchSize) {
                flush(selected, true);
            }
            if (unselected.count == kBatchSize) {
                flush(unselected, false);
            }
        }
    }
    flush(selected, true);
    flush(unselected, false);
    if (!last_.wanted.empty()) {
        cache_->request(last_.wanted);
    }
    renderer_->setMaterial(saved);
    toFloats(Matrix4x4::identity(), f);
    renderer_->setModelview(f);
}

namespace {

bool rayHitsBox(const vector3<double>& o, const vector3<double>& d, const double lower[3],
                const double upper[3]) {
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        double t1 = (lower[a] - o[a]) / d[a];
        double t2 = (upper[a] - o[a]) / d[a];
        if (std::isnan(t1) || std::isnan(t2)) {
            // A ray lying in a slab face (0 / 0): inside that slab.
            continue;
        }
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
    }
    return !(tFar < 0 || tNear > tFar);
}

}  // namespace

bool DenseRenderer::pick(const vector3<double>& nearPoint, const vector3<double>& farPoint,
                         vector3<double>& hit) {
    const auto cloud = cloud_.lock();
    if (!cloud || !cache_ || !cache_->reader()) {
        return false;
    }
    const DenseTree::Index& index = cache_->reader()->index();
    const Matrix4x4 inv = inverse(cloud->transform());
    const vector3<double> o = transformProjective(inv, nearPoint);
    vector3<double> d = transformProjective(inv, farPoint) - o;
    const double len = d.norm();
    d = len < 1e-20 ? vector3<double>() : d / len;

    double best = std::numeric_limits<double>::max();
    vector3<double> bestPoint;
    struct Item {
        DenseTree::NodeCursor cube;
    };
    std::vector<Item> stack;
    if (!index.nodes.empty()) {
        Item root;
        root.cube = DenseTree::nodeCube(index, 0);
        stack.push_back(root);
    }
    std::vector<char> seen(index.nodes.size(), 0);
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const std::int32_t n = item.cube.node;
        if (n < 0 || static_cast<std::size_t>(n) >= index.nodes.size() ||
            seen[static_cast<std::size_t>(n)]) {
            continue;
        }
        seen[static_cast<std::size_t>(n)] = 1;
        if (!rayHitsBox(o, d, item.cube.minimum, item.cube.maximum)) {
            continue;
        }
        const auto data = cache_->findNode(n);
        if (!data) {
            continue;
        }
        bool hasChild = false, allLoaded = true;
        for (int s = 0; s < 8; ++s) {
            const std::int32_t c = index.nodes[static_cast<std::size_t>(n)].child[s];
            if (c >= 0) {
                hasChild = true;
                allLoaded = allLoaded && cache_->findNode(c) != nullptr;
            }
        }
        if (hasChild && allLoaded) {
            for (int s = 7; s >= 0; --s) {
                if (index.nodes[static_cast<std::size_t>(n)].child[s] >= 0) {
                    stack.push_back({DenseTree::childCursor(index, item.cube, s)});
                }
            }
            continue;
        }
        double diag2 = 0;
        for (int a = 0; a < 3; ++a) {
            const double e = item.cube.maximum[a] - item.cube.minimum[a];
            diag2 += e * e;
        }
        const double tolerance2 = diag2 / (32.0 * 32.0);
        for (std::uint64_t i = 0; i < data->count; ++i) {
            const DenseTree::Point& p = data->points[i];
            if (p.isRemoved()) {
                continue;
            }
            const vector3<double> pos = DenseTree::pointPosition(item.cube, p);
            const double t = (pos - o).dot(d);
            if (t < 0) {
                continue;
            }
            const vector3<double> foot = o + d * t;
            if ((foot - pos).norm2() > tolerance2) {
                continue;
            }
            if (t < best) {
                best = t;
                bestPoint = foot;
            }
        }
    }
    if (best == std::numeric_limits<double>::max()) {
        return false;
    }
    hit = transformProjective(cloud->transform(), bestPoint);
    return true;
}

}  // namespace orb
