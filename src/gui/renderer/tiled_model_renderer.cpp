/*
 * Draws a tiled model at a level of detail that follows the view, and finds where a ray meets its
 * loaded tiles. Each draw() selects nodes from the index, draws their pages from the cache, drops
 * textures that went unused and then requests the tiles the selection lacked, so detail builds up
 * over successive draws. The frame counter ties these steps together by marking which textures the
 * current draw used. pick() walks the same index but loads nothing, so it finds nothing until a
 * draw() has loaded the index.
 */
#include "gui/renderer/tiled_model_renderer.h"

#include <cmath>
#include <limits>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/log.h"
#include "gui/renderer/view_geometry.h"
#include "numeric/vector_kernels.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"

namespace orb {

namespace {

// Intersects the ray's parameter ranges for the three axes; the box is hit if a range remains that
// is not wholly behind the origin. If x allows t from 2 to 4 and y from 5 to 6, tNear is 5 and
// tFar 4, a miss.
bool slabHit(const vector3<double>& o, const vector3<double>& d, const double lower[3],
             const double upper[3]) {
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        double t1 = (lower[a] - o[a]) / d[a];
        double t2 = (upper[a] - o[a]) / d[a];
        // 0 / 0 arises when the ray runs parallel to a face and starts in its plane; that axis
        // then sets no limit. Other parallel rays give infinities, which the comparisons handle.
        if (std::isnan(t1) || std::isnan(t2)) {
            continue;
        }
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
    }
    return !(tFar < 0 || tFar < tNear);
}

}  // namespace

TiledModelRenderer::TiledModelRenderer(Renderer* renderer, const std::shared_ptr<TiledModel>& model)
    : renderer_(renderer), model_(model) {
    // Only the first entry of `tiles` is used. Without one, data_ and cache_ both stay null, and
    // draw() and pick() return early.
    if (model && !model->tiles.empty()) {
        data_ = std::make_shared<TiledModelData>(model->tiles.front());
        cache_ = std::make_shared<TiledModelCache>(data_);
    }
}

TiledModelRenderer::~TiledModelRenderer() {
    // The textures belong to renderer_, which therefore has to outlive this object.
    for (auto& [page, entry] : textures_) {
        renderer_->releaseTexture(entry.texture);
    }
    cache_.reset();  // ends the loader before the data goes
    data_.reset();
}

// Looks the texture up by the page's address and stamps it with the current frame, which keeps it
// through releaseUnusedTextures(). The entry does not keep the page alive, so a matching address
// alone is no proof of the same page; the lock() comparison settles it.
Renderer::Texture* TiledModelRenderer::pageTexture(const std::shared_ptr<TilePage>& page) {
    auto it = textures_.find(page.get());
    if (it != textures_.end()) {
        if (it->second.page.lock() == page) {
            it->second.frame = frame_;
            return it->second.texture;
        }
        renderer_->releaseTexture(it->second.texture);  // a new page at a freed page's address
        textures_.erase(it);
    }
    Renderer::Texture* texture = renderer_->createTexture2(page->texture);
    // A failed creation is not stored, so the next draw of the page tries again.
    if (texture != nullptr) {
        textures_[page.get()] = PageTexture{page, texture, frame_};
    }
    return texture;
}

// Must run after the frame's pages are drawn, when each texture in use carries the current frame_.
// A page left out of a single draw loses its texture and is uploaded again when it returns.
void TiledModelRenderer::releaseUnusedTextures() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (it->second.frame != frame_) {
            renderer_->releaseTexture(it->second.texture);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

Matrix4x4 TiledModelRenderer::worldMatrix(const TiledModel& model) const {
    const auto chunk = model.chunk();
    const Matrix4x4 c = chunk ? chunk->frameBase()->transform().matrix() : Matrix4x4::identity();
    // The model's own transform applies first, then the chunk's.
    return c * model.transform;
}

void TiledModelRenderer::drawPage(std::int32_t node, std::vector<float>& scratch) {
    const auto tile = cache_->findTile(node);
    if (!tile) {
        return;
    }
    for (const auto& page : tile->pages) {
        if (!page || page->faces.empty() || page->vertices.empty()) {
            continue;
        }
        // Uploaded once while the page stays drawn (every tile uploaded anew each frame was the
        // largest cost of drawing a tiled model).
        Renderer::Texture* texture = pageTexture(page);
        if (texture == nullptr) {
            continue;
        }
        Renderer::Material material;
        material.texture = texture;
        renderer_->setMaterial(material);
        const std::size_t n = page->vertices.size();
        // The caller passes the same vector for each page, so its capacity is reused across the
        // frame.
        scratch.resize(8 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // Eight floats a vertex in T2F_N3F_V3F order: texture coordinates, normal, position.
            // Vertex 2 starts at float 16 and its position at 21. The normal can be zero because
            // draw() turns lighting off.
            float* v = &scratch[8 * i];
            const vector2<float> uv =
                i < page->texCoords.size() ? page->texCoords[i] : vector2<float>();
            v[0] = uv.x;
            v[1] = uv.y;
            v[2] = v[3] = v[4] = 0;
            v[5] = page->vertices[i].x;
            v[6] = page->vertices[i].y;
            v[7] = page->vertices[i].z;
        }
        // The count is of triangles, not indices, as each face holds three.
        renderer_->drawElements(Triangles, page->faces.size(), scratch.data(), T2F_N3F_V3F,
                                page->faces.data(), Index32, 0);
    }
}

void TiledModelRenderer::draw() {
    const auto model = model_.lock();
    if (!model || !data_) {
        return;
    }
    if (!data_->loaded) {
        // A failed load leaves `loaded` false, so each later draw tries again; nothing in the
        // renderer has been changed yet at this return.
        if (!data_->loadIndex(&indexError_)) {
            return;
        }
        indexError_.clear();
    }
    const Matrix4x4 w = worldMatrix(*model);
    const Renderer::Material saved = renderer_->material();
    float f[16];
    // Multiplied before rounding to float, so that large offsets in the view and the model can
    // cancel first. Near 6,400,000 a float moves in steps of 0.5, which would make vertices jump.
    toFloats(renderer_->view.modelview() * w, f);
    renderer_->setModelview(f);
    renderer_->setLighting(false);
    renderer_->setPointSize(2.0);

    const TiledModelIndex& index = data_->index;
    internal::LodTree tree;
    tree.nodeCount = static_cast<std::int32_t>(index.nodes.size());
    for (int a = 0; a < 3; ++a) {
        tree.rootLower[a] = index.origin[a];
        tree.rootUpper[a] = index.origin[a] + index.size[a];
    }
    tree.flatLevels = index.flatLevels;
    // Captures the local `index` by reference, so the tree must not be kept beyond this call.
    tree.child = [&index](std::int32_t node, int slot) {
        return index.nodes[static_cast<std::size_t>(node)].children[static_cast<std::size_t>(slot)];
    };
    tree.loaded = [this](std::int32_t node) { return cache_->findTile(node) != nullptr; };
    last_ = internal::selectLevelOfDetail(tree, renderer_->view, w, kRefineArea);
    // Advanced before any page is drawn, so that textures stamped in earlier draws differ from
    // frame_ and can be told apart.
    ++frame_;
    std::vector<float> scratch;
    for (const internal::LodNode& node : last_.drawn) {
        drawPage(node.node, scratch);
    }
    releaseUnusedTextures();
    // Tiles requested here are of use to a later draw, which finds them through findTile().
    if (!last_.wanted.empty()) {
        cache_->requestTiles(last_.wanted);
    }
    renderer_->setMaterial(saved);
    // Leaves an identity modelview and the earlier material for whatever draws next.
    toFloats(Matrix4x4::identity(), f);
    renderer_->setModelview(f);
}

// Undoes only model->transform, not the chunk's matrix, so both points and `hit` are in the
// chunk's own coordinates. On false, `hit` is left untouched.
bool TiledModelRenderer::pick(const vector3<double>& nearPoint, const vector3<double>& farPoint,
                              vector3<double>& hit) {
    const auto model = model_.lock();
    if (!cache_ || !model || !data_ || !data_->loaded) {
        return false;
    }
    const TiledModelIndex& index = data_->index;
    const Matrix4x4 inv = inverse(model->transform);
    const vector3<double> a = transformProjective(inv, nearPoint);
    vector3<double> d = transformProjective(inv, farPoint) - a;
    const double len = d.norm();
    // With unit length, t is a distance in the model's coordinates. farPoint gives only the
    // direction, so hits beyond it count too.
    d = len < 1e-20 ? vector3<double>() : d / len;
    const vector3<float> af(a), df(d);

    struct Item {
        std::int32_t node;
        double lower[3], upper[3];
    };
    std::vector<Item> stack;
    // Each node is visited once at most, so an index whose children repeat or form a loop still
    // ends the walk.
    std::vector<char> seen(index.nodes.size(), 0);
    if (!index.nodes.empty()) {
        Item root{0, {}, {}};
        for (int k = 0; k < 3; ++k) {
            root.lower[k] = index.origin[k];
            root.upper[k] = index.origin[k] + index.size[k];
        }
        stack.push_back(root);
    }
    double best = std::numeric_limits<double>::infinity();
    vector3<double> bestPoint;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.node < 0 || static_cast<std::size_t>(item.node) >= index.nodes.size() ||
            seen[static_cast<std::size_t>(item.node)]) {
            continue;
        }
        seen[static_cast<std::size_t>(item.node)] = 1;
        if (!slabHit(a, d, item.lower, item.upper)) {
            continue;
        }
        const auto tile = cache_->findTile(item.node);
        // A node that is not loaded ends its branch, and nothing below it is tested.
        if (!tile) {
            continue;
        }
        const auto& children = index.nodes[static_cast<std::size_t>(item.node)].children;
        bool hasChild = false, allLoaded = true;
        for (const std::int32_t c : children) {
            if (c >= 0 && static_cast<std::size_t>(c) < index.nodes.size()) {
                hasChild = true;
                allLoaded = allLoaded && cache_->findTile(c) != nullptr;
            }
        }
        // Goes down only when every child is loaded; otherwise this coarser tile's own faces are
        // tested, so no part of it is left without a surface to hit.
        if (hasChild && allLoaded) {
            for (int s = 7; s >= 0; --s) {
                const std::int32_t c = children[static_cast<std::size_t>(s)];
                if (c < 0) {
                    continue;
                }
                Item child{c, {}, {}};
                for (int k = 0; k < 3; ++k) {
                    const double mid = (item.lower[k] + item.upper[k]) / 2;
                    // Bit k of the slot picks the upper half on axis k. Slot 5 (binary 101) of a
                    // box from 0 to 8 on each axis becomes x 4 to 8, y 0 to 4, z 4 to 8; with
                    // flatLevels z stays 0 to 8.
                    const bool high = (s >> k) & 1;
                    const bool flat = index.flatLevels && k == 2;
                    child.lower[k] = flat ? item.lower[k] : high ? mid : item.lower[k];
                    child.upper[k] = flat ? item.upper[k] : high ? item.upper[k] : mid;
                }
                stack.push_back(child);
            }
            continue;
        }
        for (const auto& page : tile->pages) {
            for (const auto& f : page->faces) {
                // A face that points past the vertex array is skipped, not read.
                if (f[0] >= page->vertices.size() || f[1] >= page->vertices.size() ||
                    f[2] >= page->vertices.size()) {
                    continue;
                }
                float t = 0, u = 0, v = 0;
                // Tiles are not visited in order of distance, so all candidates are compared and
                // the smallest t is kept; on a tie the first one found stays.
                if (intersectRayTriangle(af, df, page->vertices[f[0]], page->vertices[f[1]],
                                         page->vertices[f[2]], t, u, v) &&
                    t >= 0 && t < best) {
                    best = t;
                    bestPoint = a + d * static_cast<double>(t);
                }
            }
        }
    }
    // `best` is still infinite when no triangle was hit.
    if (!std::isfinite(best)) {
        return false;
    }
    hit = transformProjective(model->transform, bestPoint);
    return true;
}

}  // namespace orb
