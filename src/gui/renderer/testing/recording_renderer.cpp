/*
 * Stands in for a drawing device: accepted draw calls become entries in `draws`, and buffers are
 * plain heap memory that callers can map and fill. State setters such as setMaterial() store a
 * value that record() copies into the next entry, so an entry keeps the state of its own moment.
 * Tests set the failure counters beforehand to steer creation and mapping into their error paths.
 */
#include "gui/renderer/testing/recording_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orb::testing {

RecordingRenderer::RecordingRenderer() {
    view.width = 100;
    view.height = 100;
    view.pose = Matrix4x4::identity();
    // A symmetric window 2 units wide on 100 pixels, so one unit at the near plane covers 50
    // pixels.
    view.left = view.bottom = -1;
    view.right = view.top = 1;
    view.nearPlane = 1;
    view.farPlane = 100;
    view.perspective = true;
}

bool RecordingRenderer::isVertexFormatSupported(int vformat) const {
    return std::find(supported.begin(), supported.end(), vformat) != supported.end();
}

// Appends the entry at the end of `draws`; drawArrays() relies on this when it adds the vertices
// through draws.back().
void RecordingRenderer::record(const std::string& call, int type, std::size_t count,
                               std::size_t offset, int format) {
    Draw d;
    d.call = call;
    d.type = type;
    d.count = count;
    d.offset = offset;
    d.format = format;
    d.material = material_;
    d.lighting = lighting;
    d.pointSize = pointSize;
    draws.push_back(std::move(d));
}

void RecordingRenderer::drawVertexBuffer(int type, std::size_t count, VertexBuffer* vbuffer,
                                         std::size_t offset) {
    // Such a draw leaves no entry, so a test counting `draws` sees nothing for it.
    if (vbuffer == nullptr || count == 0 || !vbuffer->hasStorage()) {
        return;
    }
    record("vertexBuffer", type, count, offset, vbuffer->format);
}

void RecordingRenderer::drawArrays(int type, std::size_t count, const void* vertices, int vformat,
                                   int offset) {
    record("arrays", type, count, static_cast<std::size_t>(offset), vformat);
    const auto* p = static_cast<const std::uint8_t*>(vertices);
    // Copied because the caller's array may be reused or gone by the time a test looks at the
    // entry.
    draws.back().vertices.assign(p, p + countElements(type, count) * vertexSize(vformat));
}

void RecordingRenderer::drawIndexed(int type, std::size_t count, VertexBuffer* vbuffer,
                                    IndexBuffer* ibuffer, std::size_t offset) {
    if (vbuffer == nullptr || ibuffer == nullptr || !vbuffer->hasStorage() ||
        !ibuffer->hasStorage()) {
        return;
    }
    record("indexed", type, count, offset, vbuffer->format);
}

void RecordingRenderer::drawElements(int type, std::size_t count, const void* vertices, int vformat,
                                     const void* indices, int, std::size_t offset) {
    if (vertices == nullptr || indices == nullptr) {
        return;
    }
    record("elements", type, count, offset, vformat);
}

Renderer::Texture* RecordingRenderer::createTexture(const Image& image) {
    // Only four-channel images are taken; the null return uses up no handle.
    if (image.empty() || image.channels != 4) {
        return nullptr;
    }
    auto t = std::make_shared<Texture>();
    t->handle = nextTexture_++;
    textures.push_back(t);
    return t.get();
}

Renderer::Texture* RecordingRenderer::createTexture2(const Image& image) {
    return createTexture(image);
}

Renderer::VertexBuffer* RecordingRenderer::createVertexBuffer(int vformat, std::size_t count) {
    // Vertex and index buffers share this counter: with failCreations at 2, one failed creation of
    // each kind uses it up and the third call succeeds.
    if (failCreations > 0) {
        --failCreations;
        return nullptr;
    }
    auto b = std::make_shared<VertexBuffer>();
    b->format = vformat;
    b->count = count;
    b->size = count * vertexSize(vformat);
    // At least one byte, since malloc(0) may return null and a null buffer would look like a
    // failed map.
    b->buffer = std::malloc(std::max<std::size_t>(b->size, 1));
    vertexBuffers.push_back(b);
    return b.get();
}

Renderer::IndexBuffer* RecordingRenderer::createIndexBuffer(int iformat, std::size_t count) {
    if (failCreations > 0) {
        --failCreations;
        return nullptr;
    }
    auto b = std::make_shared<IndexBuffer>();
    b->format = iformat;
    b->count = count;
    b->size = count * indexSize(iformat);
    b->buffer = std::malloc(std::max<std::size_t>(b->size, 1));
    indexBuffers.push_back(b);
    return b.get();
}

void* RecordingRenderer::mapVertexBuffer(VertexBuffer* vbuffer) {
    // Counts down for index buffers too, as mapIndexBuffer() comes through here.
    if (failMaps > 0) {
        --failMaps;
        return nullptr;
    }
    return vbuffer != nullptr ? vbuffer->buffer : nullptr;
}

void* RecordingRenderer::mapIndexBuffer(IndexBuffer* ibuffer) {
    return mapVertexBuffer(ibuffer);
}

}  // namespace orb::testing
