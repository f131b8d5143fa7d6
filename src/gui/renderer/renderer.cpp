/*
 * Holds the parts of a renderer that need no particular device: size arithmetic, the life of
 * buffers and textures, the view set-up and image preparation. Releasing a resource only lowers
 * its use count; flushDeleted later frees those at zero. Applying the view stores its matrices and
 * gives the device an identity modelview, since eyePoint already moves points into eye space on
 * the CPU.
 */
#include "gui/renderer/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/processing/resample_kernels.h"
#include "tiled/tile_record.h"

namespace orb {

TextRenderer::~TextRenderer() = default;

// Bytes per vertex. The table is indexed by the format number, with entry 0 unused, so it has to
// follow the numbering of the formats: format 6 takes 40 bytes. Numbers outside 1 to 9 give 0.
std::size_t vertexSize(int vformat) {
    static constexpr std::size_t kSizes[] = {0, 12, 24, 24, 16, 16, 40, 28, 32, 32};
    return vformat >= 1 && vformat <= 9 ? kSizes[vformat] : 0;
}

std::size_t indexSize(int iformat) {
    return iformat == Index16 ? 2 : iformat == Index32 ? 4 : 0;
}

// Turns a number of primitives into the number of vertices they use: 5 triangles need 15 vertices
// as a list but 7 as a strip. Unknown types give 0.
std::size_t countElements(int type, std::size_t count) {
    switch (type) {
        case Points:
            return count;
        case LineStrip:
            return count + 1;
        case Lines:
            return 2 * count;
        case TriangleStrip:
        case TriangleFan:
            return count + 2;
        case Triangles:
            return 3 * count;
        default:
            return 0;
    }
}

// Copies in storage order without transposing.
void toFloats(const Matrix4x4& m, float out[16]) {
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<float>(m[i]);
    }
}

Renderer::Renderer() {
    view.pose = Matrix4x4();
    view.left = view.right = view.bottom = view.top = 0;
    view.nearPlane = view.farPlane = 0;
    view.perspective = false;
}

// Frees the client memory whatever the use counts say; device handles are not touched here.
Renderer::~Renderer() {
    for (auto& b : vertexBuffers) {
        std::free(b->buffer);
    }
    for (auto& b : indexBuffers) {
        std::free(b->buffer);
    }
}

// Null is ignored and the count stops at zero, so it cannot wrap round. Once it is zero, the
// pointer must not be used after the next flushDeleted.
void Renderer::releaseVertexBuffer(VertexBuffer* vbuffer) {
    if (vbuffer != nullptr && vbuffer->useCount > 0) {
        --vbuffer->useCount;
    }
}

void Renderer::releaseIndexBuffer(IndexBuffer* ibuffer) {
    releaseVertexBuffer(ibuffer);
}

void Renderer::releaseTexture(Texture* texture) {
    releaseVertexBuffer(texture);
}

void Renderer::freeTexture(Texture& texture) {
    texture.handle = 0;
}

// Clears the pointer, so a second call frees null, which does nothing.
void Renderer::freeBuffer(VertexBuffer& buffer) {
    std::free(buffer.buffer);
    buffer.buffer = nullptr;
    buffer.handle = 0;
}

namespace {

// Frees unused records and closes the gaps, keeping the order. With use counts 1, 0, 2 the middle
// record is freed, the third moves to second place and the tail is erased.
template <class T, class Free>
void flushList(std::vector<std::shared_ptr<T>>& list, Free free) {
    auto kept = list.begin();
    for (auto& record : list) {
        if (record->useCount == 0) {
            free(*record);
        } else {
            *kept++ = std::move(record);
        }
    }
    list.erase(kept, list.end());
}

}  // namespace

void Renderer::flushDeleted() {
    flushList(textures, [this](Texture& t) { freeTexture(t); });
    flushList(vertexBuffers, [this](VertexBuffer& b) { freeBuffer(b); });
    flushList(indexBuffers, [this](IndexBuffer& b) { freeBuffer(b); });
}

// Has to be called after each change to view; until then eyePoint works with the matrices of the
// earlier one.
void Renderer::applyView() {
    currentModelview = view.modelview();
    currentProjection = view.projection();
    setViewport(0, 0, view.width, view.height);
    float m[16];
    toFloats(currentProjection, m);
    setProjection(m);
    toFloats(Matrix4x4::identity(), m);
    setModelview(m);
    setDepthTest(true);
}

// Makes vertex coordinates window pixels, origin lower left. The stored modelview stays, so
// eyePoint still answers for the 3D view.
void Renderer::applyWindowView() {
    setViewport(0, 0, view.width, view.height);
    const float w = static_cast<float>(view.width);
    const float h = static_cast<float>(view.height);
    // With w = 800, x = 0 maps to -1, 400 to 0 and 800 to 1. Width and height must not be zero, as
    // both are divisors.
    const float projection[16] = {2 / w, 0, 0, -1, 0, 2 / h, 0, -1, 0, 0, -2, -1, 0, 0, 0, 1};
    setProjection(projection);
    float m[16];
    toFloats(Matrix4x4::identity(), m);
    setModelview(m);
    setDepthTest(false);
    setLighting(false);
}

// Computes in double and narrows last: near 5,000,000 neighbouring floats are 0.5 apart, too
// coarse for large world coordinates.
vector3<float> Renderer::eyePoint(const vector3<double>& p) const {
    const Matrix4x4& m = currentModelview;
    double e[4];
    for (int r = 0; r < 4; ++r) {
        e[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
    return {static_cast<float>(e[0] / e[3]), static_cast<float>(e[1] / e[3]),
            static_cast<float>(e[2] / e[3])};
}

vector3<float> Renderer::eyePoint(const double p[3]) const {
    return eyePoint(vector3<double>(p[0], p[1], p[2]));
}

// Overwrites lights 0 to 2 and the ambient light; other lights keep their settings. The directions
// are not of unit length.
void Renderer::setDefaultLights() {
    const Rgba8 grey(128, 128, 128, 255);
    const float directions[3][3] = {{0, 50, -50}, {50, -50, -50}, {-50, -50, -50}};
    for (int i = 0; i < 3; ++i) {
        Light light;
        light.type = 2;
        std::copy(directions[i], directions[i] + 3, light.direction);
        light.diffuse = grey;
        setLight(i, light);
    }
    setAmbientLight(Rgba8(51, 51, 51, 255));
}

// The base version yields no triangles, but empties out so that a caller does not draw earlier
// ones.
void Renderer::triangulatePolygon(const std::vector<vector2<double>>&,
                                  std::vector<vector2<double>>& out) {
    out.clear();
}

// Returns an empty image for input without four channels, and also on failure, so callers test the
// result instead of catching.
Renderer::Image Renderer::fitTextureImage(const Image& image, std::size_t width,
                                          std::size_t height) {
    if (image.empty() || image.channels != 4) {
        return {};
    }
    try {
        Image out(width, height, 4);
        if (out.empty()) {
            return {};
        }
        resizeBicubicKernel(image.data, image.stride, image.width, image.height, out.data,
                            out.stride, width, height, 4);
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

Renderer::Image Renderer::flipImageRows(const Image& image) {
    if (image.empty()) {
        return {};
    }
    try {
        Image out(image.width, image.height, image.channels);
        // Only the pixel bytes of a row are copied, as the two images may pad their rows
        // differently. Of three rows, output row 0 comes from source row 2.
        const std::size_t row = image.width * static_cast<std::size_t>(image.channels);
        for (std::size_t y = 0; y < image.height; ++y) {
            std::memcpy(out.data + y * out.stride,
                        image.data + (image.height - 1 - y) * image.stride, row);
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Works in place; an image without four channels is left as it is.
void Renderer::dilateAlpha(Image& image) {
    if (image.empty() || image.channels != 4) {
        return;
    }
    // The tile records prepare their textures the same way.
    orb::dilateAlpha(image);
}

}  // namespace orb
