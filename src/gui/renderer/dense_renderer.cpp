/*
 * Turns the octree nodes chosen for a view into batches of coloured points and answers picks
 * against that same choice. A draw runs the level-of-detail walk, keeps its result in last_ and
 * the cloud-to-window matrix in lastWindow_, sends the points and ends by asking the cache for the
 * nodes the walk wanted. A pick reads both, so it has nothing to answer from until a draw has run.
 * Opening a cloud or invalidating empties last_, because its nodes describe the points read
 * before. Both paths share the helpers for a node's selection and cube, which keeps picked
 * positions equal to drawn ones.
 */
#include "gui/renderer/dense_renderer.h"

#include <algorithm>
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
    // The device reads these fields in this order: 16 bytes of colour, 12 of normal and 12 of
    // position, 40 in all.
    float color[4];
    float normal[3];
    float position[3];
};
static_assert(sizeof(DenseVertex) == 40, "the dense batches hold C4F_N3F_V3F vertices");

// Indexed by class code. classColor repeats the length 19 in its range check, so the two must
// change together.
constexpr Rgba8 kClassColors[19] = {
    {192, 192, 192}, {96, 96, 96}, {89, 55, 36},    {0, 72, 0},    {0, 144, 0},
    {0, 255, 0},     {160, 0, 0},  {255, 0, 192},   {0, 255, 255}, {0, 0, 160},
    {128, 128, 128}, {64, 64, 64}, {255, 255, 0},   {72, 0, 0},    {144, 0, 0},
    {0, 0, 255},     {255, 0, 0},  {128, 128, 128}, {255, 0, 192}};

// The vertices are allocated once at full size and overwritten in place. Only the first `count` of
// them are filled, so setting count to 0 empties the batch and keeps its memory.
struct Batch {
    std::vector<DenseVertex> vertices = std::vector<DenseVertex>(DenseRenderer::kBatchSize);
    std::size_t count = 0;
};

// The cube a drawn node's points are restored in: the box the level-of-detail walk gave it.
DenseTree::NodeCursor drawnCube(const internal::LodNode& node, const DenseTree::NodeData& data) {
    // The cursor is copied so that the cached node stays as it is; only the corners are replaced.
    DenseTree::NodeCursor cube = data.cursor;
    for (int a = 0; a < 3; ++a) {
        cube.minimum[a] = node.lower[a];
        cube.maximum[a] = node.upper[a];
    }
    return cube;
}

// Whether the selection holds the whole node; else `flags` gets one flag per point (left empty
// when none is selected). The iterator only moves forward: nodes come in traversal order.
bool selectedInNode(const DenseCloudSelection* selection, DenseCloudSelection::Iterator* it,
                    const internal::LodNode& node, const DenseTree::NodeData& data,
                    std::vector<std::uint8_t>& flags) {
    // Callers reuse one vector for all nodes, so flags left from the node before would otherwise
    // mark points of this one.
    flags.clear();
    if (!selection || !it || !it->seek(node.path)) {
        return false;
    }
    // A leading 0 in the node's selection data stands for the whole node: the caller gets true and
    // no flags. Other data is spelled out point by point below.
    if (it->pos < it->size && it->data[it->pos] == 0) {
        return true;
    }
    selection->selectPoints(data, *it, flags);
    return false;
}

}  // namespace

Rgba8 DenseRenderer::classColor(int code) {
    return code >= 0 && code < 19 ? kClassColors[code] : kClassColors[0];
}

// A cloud that cannot be opened does not make construction fail: setDenseCloud catches the
// exception and leaves cache_ null, which the other methods check for.
DenseRenderer::DenseRenderer(Renderer* renderer, const std::shared_ptr<DenseCloud>& cloud)
    : renderer_(renderer) {
    setDenseCloud(cloud);
}

DenseRenderer::~DenseRenderer() = default;

void DenseRenderer::setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) {
    cloud_ = cloud;
    // The old cache goes before the new reader is opened, so a failed open cannot leave the former
    // cloud's points in use.
    cache_.reset();
    last_ = {};  // node numbers of another reader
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
    // Reached when the reader still fits the cloud's form, or when the cloud is gone. The reader
    // stays and only the nodes it has read are dropped, to be requested again by later draws.
    cache_->clear();
    last_ = {};  // nothing drawn from the changed cloud yet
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
    // The cloud's own transform is applied first and the chunk's second; without a chunk the first
    // stands alone.
    const Matrix4x4 m =
        chunk ? chunk->frameBase()->transform().matrix() * cloud->transform() : cloud->transform();
    // flush sets a material for each batch, so the caller's is kept here and put back at the end.
    const Renderer::Material saved = renderer_->material();
    float f[16];
    toFloats(renderer_->view.modelview() * m, f);
    renderer_->setModelview(f);
    renderer_->setLighting(false);
    renderer_->setPointSize(kPointSize);
    pointsDrawn = 0;

    // This refers into the reader, which the local shared pointer keeps alive for the whole draw.
    const DenseTree::Index& index = reader->index();
    internal::LodTree tree;
    tree.nodeCount = static_cast<std::int32_t>(index.nodes.size());
    for (int a = 0; a < 3; ++a) {
        // The walk takes two corners while the index stores origin and size: origin 10 and size 4
        // give 10 and 14.
        tree.rootLower[a] = index.rootOrigin[a];
        tree.rootUpper[a] = index.rootOrigin[a] + index.rootSize[a];
    }
    tree.child = [&index](std::int32_t node, int slot) {
        return index.nodes[static_cast<std::size_t>(node)].child[slot];
    };
    tree.loaded = [this](std::int32_t node) { return cache_->findNode(node) != nullptr; };
    last_ = internal::selectLevelOfDetail(tree, renderer_->view, m, kRefineArea);
    // Built with the same m as the walk, so that a pick can project the cloud's points into this
    // draw's window even after the view has moved.
    lastWindow_ = modelviewProjection(renderer_->view) * m;

    // Selected and unselected points differ in material, size and lighting, so each kind gathers
    // in its own batch and the state changes once per device call, not per point.
    Batch selected, unselected;
    auto flush = [this](Batch& batch, bool isSelected) {
        if (batch.count == 0) {
            return;
        }
        Renderer::Material material;
        if (isSelected) {
            // The selection colour comes from the material's emission and not from the vertices,
            // so lighting is turned on here whatever the `lighting` field says.
            material.colorMode = Renderer::ColorNone;
            material.emission = kSelectionColor;
            renderer_->setMaterial(material);
            renderer_->setPointSize(kSelectedPointSize);
            renderer_->setLighting(true);
        } else {
            material.colorMode =
                colorMaterial ? Renderer::ColorAmbientAndDiffuse : Renderer::ColorNone;
            renderer_->setMaterial(material);
            renderer_->setPointSize(kPointSize);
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
        const bool whole = selectedInNode(selection.get(), it.get(), node, *data, flags);
        const DenseTree::NodeCursor cube = drawnCube(node, *data);
        for (std::uint64_t i = 0; i < data->count; ++i) {
            const DenseTree::Point& p = data->points[i];
            if (p.isRemoved()) {
                continue;
            }
            // `flags` may be empty or shorter than the node; points past its end count as
            // unselected.
            const bool isSelected = whole || (i < flags.size() && flags[i] != 0);
            Batch& batch = isSelected ? selected : unselected;
            // There is always a free slot here, because a batch that becomes full is flushed at
            // the end of the same pass through the loop.
            DenseVertex& v = batch.vertices[batch.count++];
            const vector3<double> pos = DenseTree::pointPosition(cube, p);
            v.position[0] = static_cast<float>(pos.x);
            v.position[1] = static_cast<float>(pos.y);
            v.position[2] = static_cast<float>(pos.z);
            for (int a = 0; a < 3; ++a) {
                // Scales a stored 127 to 1.0; 64 becomes about 0.504.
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
    // Sends what is left in the partly filled batches; flush skips an empty one.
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

// Whether the window box of a drawn node, widened by `reach` pixels, holds the window point of
// the ray o + t d (t >= 0) where it passes the box. A box reaching to or behind the eye has no
// window box and is kept.
bool boxReachesRay(const Matrix4x4& window, const internal::LodNode& node, const vector3<double>& o,
                   const vector3<double>& d, double reach) {
    // The box starts inverted, from plus to minus infinity, so that the first corner sets both
    // ends.
    double lower[2] = {std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::infinity()};
    double upper[2] = {-lower[0], -lower[1]};
    // Bits 0, 1 and 2 of k pick the upper side in x, y and z: k = 5 is upper x, lower y, upper z.
    for (int k = 0; k < 8; ++k) {
        const vector3<double> corner((k & 1) ? node.upper[0] : node.lower[0],
                                     (k & 2) ? node.upper[1] : node.lower[1],
                                     (k & 4) ? node.upper[2] : node.lower[2]);
        double h[4];
        transformHomogeneous(window, corner, h);
        if (!(h[3] > 0)) {
            return true;
        }
        for (int a = 0; a < 2; ++a) {
            lower[a] = std::min(lower[a], h[a] / h[3]);
            upper[a] = std::max(upper[a], h[a] / h[3]);
        }
    }
    const vector3<double> centre((node.lower[0] + node.upper[0]) / 2,
                                 (node.lower[1] + node.upper[1]) / 2,
                                 (node.lower[2] + node.upper[2]) / 2);
    // The ray is sampled where it passes closest to the box's centre, but not before its start.
    // The dot product is a distance only because d has unit length; a zero d gives o itself.
    const vector3<double> q = o + d * std::max(0.0, (centre - o).dot(d));
    double h[4];
    transformHomogeneous(window, q, h);
    if (!(h[3] > 0)) {
        return true;
    }
    for (int a = 0; a < 2; ++a) {
        const double c = h[a] / h[3];
        // With a reach of 4, a box from 100 to 120 keeps ray points from 96 to 124 on this axis.
        if (c < lower[a] - reach || c > upper[a] + reach) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool DenseRenderer::pick(const vector3<double>& nearPoint, const vector3<double>& farPoint,
                         vector3<double>& hit) {
    const auto cloud = cloud_.lock();
    if (!cloud || !cache_ || !cache_->reader() || last_.drawn.empty()) {
        return false;
    }
    // The ray is moved into the cloud's coordinates, so that the points and boxes can be tested as
    // they are stored.
    const Matrix4x4 inv = inverse(cloud->transform());
    const vector3<double> o = transformProjective(inv, nearPoint);
    vector3<double> d = transformProjective(inv, farPoint) - o;
    const double len = d.norm();
    // Unit length makes t below a distance along the ray. When the two points coincide d is zero,
    // t is 0 for each point, and the first one to pass the tests wins.
    d = len < 1e-20 ? vector3<double>() : d / len;

    const auto selection = cache_->selection();
    std::unique_ptr<DenseCloudSelection::Iterator> it;
    if (selection) {
        it = std::make_unique<DenseCloudSelection::Iterator>(*selection);
    }
    double best = std::numeric_limits<double>::infinity();
    vector3<double> bestFoot;
    std::vector<std::uint8_t> flags;
    for (const internal::LodNode& node : last_.drawn) {
        // Which points are selected is not known yet, so the node is tested with the larger reach:
        // 4 / 2 + 2 = 4 pixels.
        if (!boxReachesRay(lastWindow_, node, o, d, kSelectedPointSize / 2 + kPickTolerance)) {
            continue;
        }
        const auto data = cache_->findNode(node.node);
        if (!data) {
            continue;  // evicted since the draw
        }
        const bool whole = selectedInNode(selection.get(), it.get(), node, *data, flags);
        const DenseTree::NodeCursor cube = drawnCube(node, *data);
        for (std::uint64_t i = 0; i < data->count; ++i) {
            const DenseTree::Point& p = data->points[i];
            if (p.isRemoved()) {
                continue;
            }
            const vector3<double> pos = DenseTree::pointPosition(cube, p);
            const double t = (pos - o).dot(d);
            if (t < 0 || !(t < best)) {
                continue;  // behind the near point, or no nearer than the best
            }
            double w[4];
            transformHomogeneous(lastWindow_, pos, w);
            if (!(w[3] > 0) || w[2] < -w[3] || w[2] > w[3]) {
                continue;  // outside the depth range: clipped when drawn
            }
            // The point and its foot on the ray are compared in the window, not in space, so the
            // tolerance is the same number of pixels at any depth.
            const vector3<double> foot = o + d * t;
            double f[4];
            transformHomogeneous(lastWindow_, foot, f);
            if (!(f[3] > 0)) {
                continue;
            }
            const bool isSelected = whole || (i < flags.size() && flags[i] != 0);
            // An unselected point reaches 2 / 2 + 2 = 3 pixels and a selected one 4. Testing each
            // axis by itself gives a square target, like the square drawn.
            const double reach =
                (isSelected ? kSelectedPointSize : kPointSize) / 2 + kPickTolerance;
            if (std::abs(w[0] / w[3] - f[0] / f[3]) > reach ||
                std::abs(w[1] / w[3] - f[1] / f[3]) > reach) {
                continue;
            }
            best = t;
            bestFoot = foot;
        }
    }
    if (best == std::numeric_limits<double>::infinity()) {
        return false;
    }
    // Back to chunk coordinates, the ones nearPoint was given in.
    hit = transformProjective(cloud->transform(), bestFoot);
    return true;
}

}  // namespace orb
