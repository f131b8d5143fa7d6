/*
 * Turns a triangle mesh into device buffers and draws it as runs of faces that share one state.
 * Each draw first decides whether the buffers still match the requested mode, the mesh's face
 * count and the device, and rebuilds them if not, with or without an index buffer depending on the
 * mode. It then splits the faces into runs from the mesh's current flags and issues a call for
 * each run that is not hidden. Faces keep the mesh's order in both buffer layouts, so a face
 * number converts directly to a device offset. Failed build steps return false and leave the
 * cleanup to buildBuffers.
 */
#include "gui/renderer/model_renderer.h"

#include <cmath>
#include <cstring>

#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/log.h"
#include "image/core/image.h"

namespace orb {

namespace {

// The cross product is left at its full length, twice the triangle's area. The corners (0,0,0),
// (1,0,0), (0,1,0) give (0,0,1), and doubling both edges gives (0,0,4). buildSmooth relies on this
// length as a weight.
vector3<float> faceCross(const vector3<float>& a, const vector3<float>& b,
                         const vector3<float>& c) {
    const vector3<float> u = b - a, v = c - a;
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// A triangle with no area has a zero cross product; returning zero for it avoids a division that
// would put NaN into the normals.
vector3<float> unit(const vector3<float>& v) {
    const float n = v.norm();
    return n < 1e-20f ? vector3<float>() : v / n;
}

// One vertex written in format 6, 7, 8 or 9.
void writeVertex(std::uint8_t* p, int format, const vector3<float>& position,
                 const vector3<float>& normal, const std::array<std::uint8_t, 3>& color, float u,
                 float v) {
    const float pos[3] = {position.x, position.y, position.z};
    const float nor[3] = {normal.x, normal.y, normal.z};
    switch (format) {
        case C4F_N3F_V3F: {
            // This layout takes 40 bytes: colour at 0, normal at 16, position at 28. Bytes become
            // floats from 0 to 1, so 255 is stored as 1.0.
            const float c[4] = {color[0] / 255.f, color[1] / 255.f, color[2] / 255.f, 1.f};
            std::memcpy(p, c, 16);
            std::memcpy(p + 16, nor, 12);
            std::memcpy(p + 28, pos, 12);
            break;
        }
        case V3F_N3F_C4UB: {
            // The byte colour is stored with the first and third components swapped, unlike the
            // float colour above, which keeps their order. The vertex takes 28 bytes.
            const std::uint8_t c[4] = {color[2], color[1], color[0], 255};
            std::memcpy(p, pos, 12);
            std::memcpy(p + 12, nor, 12);
            std::memcpy(p + 24, c, 4);
            break;
        }
        case T2F_N3F_V3F: {
            const float t[2] = {u, v};
            std::memcpy(p, t, 8);
            std::memcpy(p + 8, nor, 12);
            std::memcpy(p + 20, pos, 12);
            break;
        }
        case V3F_N3F_T2F: {
            const float t[2] = {u, v};
            std::memcpy(p, pos, 12);
            std::memcpy(p + 12, nor, 12);
            std::memcpy(p + 24, t, 8);
            break;
        }
        default:
            break;
    }
}

// The model's display colour word as an opaque Rgba8: red in the low byte, as every packed
// colour of the 3D view. The default word 0xFFB08080 is thus (128, 128, 176), a grey blue that
// the selection colour (176, 128, 128) stands out from; read as ARGB it would be the selection
// colour itself and selected faces of a solid model would not show.
Rgba8 displayColor(std::uint32_t word) {
    return Rgba8(static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                 static_cast<std::uint8_t>(word >> 16), 255);
}

// A model outside a chunk is drawn with its vertices taken as world coordinates.
Matrix4x4 chunkMatrix(const std::shared_ptr<Chunk>& chunk) {
    return chunk ? chunk->frameBase()->transform().matrix() : Matrix4x4::identity();
}

}  // namespace

// Creates no device resources; they come with the first draw. Because the model is held weakly,
// this object does not keep it alive, and a draw after the model has gone issues nothing.
ModelRenderer::ModelRenderer(Renderer* renderer, const std::shared_ptr<MeshModel>& model)
    : renderer_(renderer), model_(model) {}

ModelRenderer::~ModelRenderer() {
    releaseAll();
}

// Only marks the state as stale. The device resources stay until the next draw replaces them, so
// this makes no device calls.
void ModelRenderer::invalidate() {
    valid_ = false;
    runsValid_ = false;
}

// The buffers can stay because face flags are never written into them; they only decide how the
// faces are grouped and with which material they are drawn.
void ModelRenderer::invalidateSelection() {
    runsValid_ = false;
}

// Pointers and counts are reset along with the release, so calling this twice in a row, as draw
// can, does not release a resource twice. The failure flag is kept, otherwise a failing build
// would be logged again every frame.
void ModelRenderer::releaseAll() {
    renderer_->releaseVertexBuffer(vertexBuffer_);
    renderer_->releaseIndexBuffer(indexBuffer_);
    vertexBuffer_ = nullptr;
    indexBuffer_ = nullptr;
    for (Renderer::Texture* t : textures_) {
        renderer_->releaseTexture(t);
    }
    textures_.clear();
    vertexFormat_ = 0;
    faceCount_ = vertexCount_ = selectedFaces_ = hiddenFaces_ = 0;
    valid_ = runsValid_ = false;
}

// Shares each mesh vertex between its faces, with one averaged normal per vertex. A false return
// may leave buffers allocated, and buildBuffers releases them.
bool ModelRenderer::buildSmooth(const MeshModel& model, int format) {
    const auto mesh = model.mesh();
    const std::size_t nv = mesh->vertices.size(), nf = mesh->faces.size();
    if (nv == 0 || nf == 0) {
        return false;
    }
    vertexFormat_ = format;
    vertexBuffer_ = renderer_->createVertexBuffer(format, nv);
    indexBuffer_ = renderer_->createIndexBuffer(Index32, 3 * nf);
    if (vertexBuffer_ == nullptr || indexBuffer_ == nullptr) {
        return false;
    }
    std::vector<vector3<float>> normals(nv);
    // A corner number outside the vertex table is replaced by vertex 0. The normals and the index
    // buffer must both use this, so that neither reads past the table.
    auto corner = [nv](std::uint32_t i) { return i < nv ? i : 0u; };
    for (const Mesh::Face& f : mesh->faces) {
        const std::uint32_t a = corner(f.v[0]), b = corner(f.v[1]), c = corner(f.v[2]);
        const vector3<float> n = faceCross(mesh->vertices[a].position, mesh->vertices[b].position,
                                           mesh->vertices[c].position);
        // Adding unnormalised cross products weights each face by its area, so slivers barely tilt
        // the normal of a vertex they share with large faces. The sum is normalised when the
        // vertex is written.
        normals[a] += n;
        normals[b] += n;
        normals[c] += n;
    }
    auto* vertices = static_cast<std::uint8_t*>(renderer_->mapVertexBuffer(vertexBuffer_));
    if (vertices == nullptr) {
        return false;
    }
    const std::size_t size = vertexSize(format);
    for (std::size_t i = 0; i < nv; ++i) {
        writeVertex(vertices + i * size, format, mesh->vertices[i].position, unit(normals[i]),
                    mesh->vertices[i].color, 0, 0);
    }
    // False means the device lost what was written, so the buffer must not be drawn.
    if (!renderer_->unmapVertexBuffer(vertexBuffer_)) {
        return false;
    }
    auto* indices = static_cast<std::uint32_t*>(renderer_->mapIndexBuffer(indexBuffer_));
    if (indices == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < nf; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Corner k of face i sits at 3 * i + k: corner 1 of face 2 is index 7. draw depends on
            // this order for its offsets.
            indices[3 * i + static_cast<std::size_t>(k)] =
                corner(mesh->faces[i].v[static_cast<std::size_t>(k)]);
        }
    }
    if (!renderer_->unmapIndexBuffer(indexBuffer_)) {
        return false;
    }
    // The counts are set only after every step has succeeded, since draw compares faceCount_ with
    // the mesh to detect a stale build.
    faceCount_ = nf;
    vertexCount_ = nv;
    return true;
}

// Writes three separate vertices per face, because a face normal or a texture coordinate belongs
// to one face's corner and cannot be shared through the vertex. No index buffer is created, and
// draw takes its absence as the sign to draw unindexed.
bool ModelRenderer::buildUnindexed(const MeshModel& model, int format, bool textured) {
    const auto mesh = model.mesh();
    const std::size_t nv = mesh->vertices.size(), nf = mesh->faces.size();
    const std::size_t nt = mesh->texVertices.size();
    // Texture faces run parallel to the mesh faces, so a differing count would pair corners with
    // the wrong coordinates or read past the table.
    if (nv == 0 || nf == 0 || (textured && (nt == 0 || mesh->texFaces.size() != nf))) {
        return false;
    }
    vertexFormat_ = format;
    vertexBuffer_ = renderer_->createVertexBuffer(format, 3 * nf);
    if (vertexBuffer_ == nullptr) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(renderer_->mapVertexBuffer(vertexBuffer_));
    if (out == nullptr) {
        return false;
    }
    const std::size_t size = vertexSize(format);
    for (std::size_t i = 0; i < nf; ++i) {
        const Mesh::Face& f = mesh->faces[i];
        const Mesh::Vertex* v[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t index = f.v[static_cast<std::size_t>(k)];
            v[k] = &mesh->vertices[index < nv ? index : 0];
        }
        const vector3<float> n = unit(faceCross(v[0]->position, v[1]->position, v[2]->position));
        for (int k = 0; k < 3; ++k) {
            float tu = 0, tv = 0;
            if (textured) {
                const std::uint32_t t = mesh->texFaces[i].t[static_cast<std::size_t>(k)];
                // Texture coordinate numbers out of range fall back to entry 0, as vertex numbers
                // do.
                const Mesh::TexVertex& tex = mesh->texVertices[t < nt ? t : 0];
                tu = tex.u;
                tv = tex.v;
            }
            writeVertex(out + (3 * i + static_cast<std::size_t>(k)) * size, format, v[k]->position,
                        n, v[k]->color, tu, tv);
        }
    }
    if (!renderer_->unmapVertexBuffer(vertexBuffer_)) {
        return false;
    }
    faceCount_ = nf;
    vertexCount_ = 3 * nf;
    return true;
}

// Either leaves a complete set of buffers or none at all; the old ones are released before the
// format is chosen.
bool ModelRenderer::buildBuffers(const MeshModel& model) {
    renderer_->releaseVertexBuffer(vertexBuffer_);
    renderer_->releaseIndexBuffer(indexBuffer_);
    vertexBuffer_ = nullptr;
    indexBuffer_ = nullptr;
    const bool textured = mode == Textured;
    const int first = textured ? T2F_N3F_V3F : C4F_N3F_V3F;
    const int second = textured ? V3F_N3F_T2F : V3F_N3F_C4UB;
    int format = 0;
    // The second layout holds the same kinds of data in another order and is used only where the
    // device does not support the first.
    if (renderer_->isVertexFormatSupported(first)) {
        format = first;
    } else if (renderer_->isVertexFormatSupported(second)) {
        format = second;
    } else {
        return false;
    }
    const bool ok =
        mode == Smooth ? buildSmooth(model, format) : buildUnindexed(model, format, textured);
    if (!ok) {
        renderer_->releaseVertexBuffer(vertexBuffer_);
        renderer_->releaseIndexBuffer(indexBuffer_);
        vertexBuffer_ = nullptr;
        indexBuffer_ = nullptr;
        faceCount_ = vertexCount_ = 0;
    }
    return ok;
}

void ModelRenderer::loadTextures(const MeshModel& model) {
    for (Renderer::Texture* t : textures_) {
        renderer_->releaseTexture(t);
    }
    textures_.clear();
    const auto chunk = model.chunk();
    // The brightness goes into the decoding, so a changed value reaches the textures only when
    // they are loaded again.
    const double brightness = chunk ? chunk->frameBase()->imageBrightness() : 1.0;
    const std::set<std::uint64_t> ids = model.textureIds();
    // Page ids come from the project file: only pages the model holds get a slot, so a huge id
    // (up to the largest 64-bit value, where id + 1 wraps) cannot make a huge table or a short one.
    const std::uint64_t largest = ids.empty() ? 0 : *ids.rbegin();
    // With three pages the largest id accepted is 1027, which makes a table of 1028 slots.
    // Refusing leaves the table empty, and draw then treats the model as untextured.
    if (largest > ids.size() + 1024) {
        logOut() << "can't load texture: page ids up to " << largest << std::endl;
        return;
    }
    const std::uint64_t slots = largest + 1;
    // The page id is the index into the table. Ids the model lacks, and pages that cannot be
    // decoded or created, stay null and their faces are drawn without a texture.
    textures_.assign(slots, nullptr);
    for (const std::uint64_t id : ids) {
        const auto texture = model.textureById(id);
        if (!texture) {
            continue;
        }
        const typed_image<unsigned char> image = decodeImageForDisplay(
            texture->imageData, ChannelLayout(ChannelLayout::kRGBA), brightness);
        if (image.empty()) {
            continue;
        }
        textures_[id] = renderer_->createTexture(image);
        if (textures_[id] == nullptr) {
            logOut() << "can't load texture" << std::endl;
        }
    }
}

void ModelRenderer::countRuns(const MeshModel& model, bool textured) {
    runs_.clear();
    // Once a walk has found no selected or hidden face, untextured drawing needs just one run and
    // skips the walk until the next invalidation. Textured drawing cannot do this, as its runs
    // also depend on the page.
    if (!textured && runsValid_ && selectedFaces_ == 0 && hiddenFaces_ == 0) {
        runs_.push_back({0, faceCount_, 0, 0});
        return;
    }
    const auto mesh = model.mesh();
    const auto& faces = mesh->faces;
    const bool pages = mesh->texFaces.size() == faces.size();
    // Limits the walk to faces that are in the buffers.
    const std::uint64_t n = std::min<std::uint64_t>(faces.size(), faceCount_);
    selectedFaces_ = hiddenFaces_ = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t flags = faces[i].flags;
        const std::int32_t page = pages ? mesh->texFaces[i].page : 0;
        // Flags 0, 0, 1, 1, 0 on one page give the runs [0, 2), [2, 4) and [4, 5). Where the mesh
        // has a texture face per face, a page change also starts a run, even in untextured modes.
        if (runs_.empty() || runs_.back().flags != flags || (pages && runs_.back().page != page)) {
            runs_.push_back({i, i + 1, flags, page});
        } else {
            runs_.back().end = i + 1;
        }
    }
    for (const Run& r : runs_) {
        // A face both hidden and selected counts as hidden only, matching draw, which tests the
        // hidden bit first.
        if (r.flags & kHiddenFace) {
            hiddenFaces_ += r.end - r.first;
        } else if (r.flags & kSelectedFace) {
            selectedFaces_ += r.end - r.first;
        }
    }
    runsValid_ = true;
}

void ModelRenderer::draw() {
    // A buffer object can outlive its storage, for instance when vertex buffers are switched, so
    // it is checked before each use.
    if ((vertexBuffer_ != nullptr && !vertexBuffer_->hasStorage()) ||
        (indexBuffer_ != nullptr && !indexBuffer_->hasStorage())) {
        valid_ = false;
    }
    // Done before the model is locked, so stale resources are freed even if the model no longer
    // exists.
    if (mode != builtMode_ || !valid_) {
        releaseAll();
    }
    const auto model = model_.lock();
    if (!model) {
        return;
    }
    const auto chunk = model->chunk();
    const auto mesh = model->mesh();
    // Catches a mesh whose size changed without a call to invalidate. Edits that keep the face
    // count are not noticed here and need that call.
    if (mesh->faces.size() != faceCount_) {
        valid_ = false;
    }
    if (builtMode_ != mode || !valid_) {
        releaseAll();
        renderer_->flushDeleted();
        const bool built = buildBuffers(*model);
        if (built && mode == Textured && model->textureCount() != 0) {
            loadTextures(*model);
        }
        builtMode_ = mode;
        // A failed build is not a built state: the next draw tries again (the device may have
        // memory again), and the failure is reported once rather than every frame.
        valid_ = built;
        if (!built && !reportedFailure_ && !mesh->faces.empty()) {
            logOut() << "can't build the model's buffers (" << mesh->faces.size() << " faces)"
                     << std::endl;
            reportedFailure_ = true;
        }
        if (built) {
            reportedFailure_ = false;
        }
    }
    if (vertexBuffer_ == nullptr) {
        return;
    }
    // Textured mode without a page table falls back to the untextured material and lighting.
    const bool textured = mode == Textured && !textures_.empty();
    countRuns(*model, textured);

    renderer_->setWireframe(wireframe);
    const Renderer::Material saved = renderer_->material();
    Renderer::Material selected;
    selected.colorMode = Renderer::ColorNone;
    selected.ambient = selected.diffuse = kSelectionColor;
    Renderer::Material other;
    if (!textured) {
        other.colorMode = colorMaterial ? Renderer::ColorAmbientAndDiffuse : Renderer::ColorNone;
        other.ambient = other.diffuse = displayColor(model->color());
    }
    float m[16];
    // The vertices are in the chunk's internal coordinates, so the chunk's transform is applied
    // first and the view after it.
    toFloats(renderer_->view.modelview() * chunkMatrix(chunk), m);
    renderer_->setModelview(m);
    for (const Run& run : runs_) {
        if (textured) {
            // A negative page or one beyond the table selects no texture instead of reading
            // outside it.
            other.texture = run.page >= 0 && static_cast<std::size_t>(run.page) < textures_.size()
                                ? textures_[static_cast<std::size_t>(run.page)]
                                : nullptr;
        }
        if (run.flags & kHiddenFace) {
            continue;
        }
        if (run.flags & kSelectedFace) {
            renderer_->setMaterial(selected);
            renderer_->setLighting(true);
        } else {
            renderer_->setMaterial(other);
            // Textured faces are drawn unlit, but selected faces are lit even in textured mode.
            renderer_->setLighting(!textured);
        }
        const std::uint64_t count = run.end - run.first;
        if (indexBuffer_ != nullptr) {
            // The offset counts indices, or vertices in the unindexed call, while the count is in
            // triangles: faces 10 to 12 give offset 30 and count 3.
            renderer_->drawIndexed(Triangles, count, vertexBuffer_, indexBuffer_, 3 * run.first);
        } else {
            renderer_->drawVertexBuffer(Triangles, count, vertexBuffer_, 3 * run.first);
        }
    }
    // Later drawing finds the modelview at identity, the earlier material back in place and
    // wireframe off.
    toFloats(Matrix4x4::identity(), m);
    renderer_->setModelview(m);
    renderer_->setMaterial(saved);
    renderer_->setWireframe(false);
}

}  // namespace orb
