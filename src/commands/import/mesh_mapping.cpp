/*
 * Shows how a mesh's texture layout uses each texture page, as colour, overlap and scaling images
 * plus ratios. analyze() validates the mesh and sorts its faces by page; renderPage() then draws
 * one page's faces at their UV positions, with mappingPixel called by the rasterizer to gather
 * colour, largest scaling and face count per pixel. The results are appended to parallel lists in
 * page order, so a page without faces must add its entries too.
 */
#include "commands/import/mesh_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "mesh/kernels/rasterizer.h"

namespace orb {

namespace {

// Marks both a pixel no face reached and a face too small to measure. Being below every real
// scaling, it loses each comparison in mappingPixel without a special case.
constexpr float kNoScaling = std::numeric_limits<float>::lowest();

// Keeps the largest scaling, paints the colour, counts the faces over the pixel.
void mappingPixel(const RasterVertex& e, const RasterContext& context, const RasterPixel& pixel) {
    // The depth buffer holds scaling here, not distance: faces of 0.2 and 0.5 over one pixel leave
    // 0.5 in either drawing order. The colour below is simply that of the last face drawn.
    if (e[2] > *pixel.depth) {
        *pixel.depth = e[2];
    }
    if (context.texture != nullptr) {
        sampleTexture8u(*context.texture, pixel.color8, 3, e[9] / e[11], e[10] / e[11]);
    } else {
        for (int k = 0; k < 3; ++k) {
            const float v = e[5 + k];
            // The limits keep the cast within a byte, as converting an out-of-range float is
            // undefined. The fraction is cut off: 0.5 gives 127.
            pixel.color8[k] = v < 0 ? 0 : v > 1 ? 255 : static_cast<std::uint8_t>(v * 255.0f);
        }
    }
    // Stops at 255, since one more step would wrap to 0 and make the pixel look uncovered.
    if (*pixel.mask < 255) {
        ++*pixel.mask;
    }
}

// Half the length of the cross product of two edges: edges (3, 0, 0) and (0, 4, 0) give (0, 0,
// 12), so an area of 6.
float triangleArea(const Mesh& mesh, const Mesh::Face& f) {
    const vector3<float> a = mesh.vertices[f.v[0]].position;
    const vector3<float> u = mesh.vertices[f.v[1]].position - a;
    const vector3<float> w = mesh.vertices[f.v[2]].position - a;
    const vector3<float> c{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    return 0.5f * std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
}

// Measured in UV units, where the whole page is 1. The absolute value lets mirrored faces count
// like the others.
float textureArea(const Mesh& mesh, const Mesh::TexFace& t) {
    const Mesh::TexVertex& a = mesh.texVertices[t.t[0]];
    const Mesh::TexVertex& b = mesh.texVertices[t.t[1]];
    const Mesh::TexVertex& c = mesh.texVertices[t.t[2]];
    const float du1 = b.u - a.u;
    const float dv1 = b.v - a.v;
    const float du2 = c.u - a.u;
    const float dv2 = c.v - a.v;
    return std::fabs(0.5f * (du1 * dv2 - dv1 * du2));
}

// The lowest byte lands first, which is red in Format_RGB888, so 0x0000FF is red and not blue.
void setPixel(QImage& image, int x, int y, std::uint32_t rgb) {
    std::uint8_t* p = image.scanLine(y) + 3 * x;
    p[0] = static_cast<std::uint8_t>(rgb & 0xFF);
    p[1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
}

// The ramp position of scaling c: 0 at `low`, 0.5 at the mean, 1 at `high`. A side of zero width
// (every value equal) puts its values at the mean instead of dividing 0 by 0.
double rampPosition(float c, float low, float mean, float high) {
    double f = 0.5;
    if (c < mean) {
        const float below = mean - low;
        if (below > 0) {
            f = static_cast<double>(c - low) * 0.5 / static_cast<double>(below);
        }
    } else {
        const float above = high - mean;
        if (above > 0) {
            f = static_cast<double>(c - mean) * 0.5 / static_cast<double>(above) + 0.5;
        }
    }
    // The result runs opposite to f: `low` gives 1 and `high` gives 0. With low 1, mean 2 and high
    // 4, a scaling of 3 has f = 0.75 and returns 0.25.
    const double x = 1.0 - f;
    // `low` and `high` are quantiles, so some pixels lie beyond them and need the clamp. A value
    // that is not finite takes the middle, as clamp would pass NaN through.
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.5;
}

}  // namespace

// A missing chunk, frame or model ends as a null pointer, which hasUV() answers with false. The
// local `m` holds the model during the test.
bool UIMeshMapping::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<MeshModel> m = frame ? frame->model() : nullptr;
    return UIMeshMapping(m.get()).hasUV();
}

bool UIMeshMapping::hasUV() const {
    return model != nullptr && model->hasUV();
}

void UIMeshMapping::analyze(const ProgressCallback& progress) {
    if (model == nullptr) {
        throw null_model();
    }
    const std::shared_ptr<Mesh> mesh = model->mesh();
    // Only a mesh without faces and vertices is refused here; vertices alone pass and yield one
    // blank page.
    if (!mesh || (mesh->faces.empty() && mesh->vertices.empty())) {
        throw std::runtime_error("Null mesh");
    }
    // Faces and texture faces are paired by index in the loop below, so their counts must agree.
    if (mesh->faces.size() != mesh->texFaces.size()) {
        throw std::runtime_error("No UV coordinates");
    }
    progress.setStatus("Analyzing mesh...");
    // The faces of each page, gathered once; a face naming what does not exist joins none.
    std::vector<std::vector<std::uint32_t>> byPage(1);
    countOfSkippedFaces = 0;
    const std::size_t vertexCount = mesh->vertices.size();
    const std::size_t texCount = mesh->texVertices.size();
    for (std::size_t i = 0; i < mesh->faces.size(); ++i) {
        const Mesh::Face& f = mesh->faces[i];
        const Mesh::TexFace& t = mesh->texFaces[i];
        const bool inRange = f.v[0] < vertexCount && f.v[1] < vertexCount && f.v[2] < vertexCount &&
                             t.t[0] < texCount && t.t[1] < texCount && t.t[2] < texCount &&
                             t.page >= 0;
        if (!inRange) {
            ++countOfSkippedFaces;
            continue;
        }
        const auto page = static_cast<std::uint32_t>(t.page);
        // Tested before the resize, so a stray page number cannot demand a huge list. The highest
        // page accepted is kMaxPages - 1.
        if (page >= kMaxPages) {
            throw std::runtime_error("Too many texture pages: " + std::to_string(page + 1ull));
        }
        // Page numbers passed over become empty entries: faces on pages 0 and 3 alone give four
        // pages, with 1 and 2 blank.
        if (page >= byPage.size()) {
            byPage.resize(page + 1);
        }
        byPage[page].push_back(static_cast<std::uint32_t>(i));
    }
    const auto n = static_cast<std::uint32_t>(byPage.size());
    QImage blank;  // the views of every page no face uses, shared by them
    for (std::uint32_t p = 0; p < n; ++p) {
        // Each page gets an equal share of the progress: of four pages, page 1 covers 25 to 50.
        const ProgressAdaptor slice(progress, p * 100.0 / n, (p + 1) * 100.0 / n, false);
        slice.checkAborted();
        if (!byPage[p].empty()) {
            renderPage(p, byPage[p]);
        } else {
            if (blank.isNull()) {
                blank = QImage(kPageSize, kPageSize, QImage::Format_RGB888);
                blank.fill(Qt::white);
            }
            // What drawing no face gives: nothing filled, 0 / 0 overlap, scalings over a 0 / 0
            // mean.
            const double none = std::numeric_limits<double>::quiet_NaN();
            colorPages.push_back(blank);
            scalingPages.push_back(blank);
            overlapPages.push_back(blank);
            fillRatios.push_back(0.0);
            overlapRatios.push_back(none);
            minScalings.push_back(none);
            maxScalings.push_back(none);
        }
        slice.setProgress(100);
    }
}

// The lists are appended to only at the end, so a failure while decoding or drawing adds nothing
// for this page.
void UIMeshMapping::renderPage(std::uint32_t page, const std::vector<std::uint32_t>& faces) {
    const std::shared_ptr<Chunk> chunk = model->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const Mesh& mesh = *model->mesh();
    typed_image<unsigned char> texture;
    if (const std::shared_ptr<Texture> source = model->textureById(page)) {
        texture = decodeImageForDisplay(source->imageData, ChannelLayout(ChannelLayout::kRGBA),
                                        chunk->frameBase()->imageBrightness());
    }
    TextureView view;
    if (!texture.empty()) {
        view.data8 = texture.data;
        view.width = texture.width;
        view.height = texture.height;
        view.channels = static_cast<std::uint32_t>(texture.channels);
        view.stride = texture.stride;
    }
    // With no texture, or one that decodes to nothing, the null pointer makes mappingPixel paint
    // vertex colours.
    const RasterContext context{texture.empty() ? nullptr : &view};

    constexpr std::size_t side = kPageSize;
    std::vector<std::uint8_t> colour(side * side * 3, 255);
    std::vector<float> scaling(side * side, kNoScaling);
    std::vector<std::uint8_t> coverage(side * side, 0);
    RasterTarget target;
    target.depth = scaling.data();
    target.mask = coverage.data();
    target.color8 = colour.data();
    target.width = side;
    target.height = side;
    target.channels = 3;

    float largest = 0;
    for (std::uint32_t i : faces) {
        largest = std::max(largest, triangleArea(mesh, mesh.faces[i]));
    }
    // The floor is relative to the page's largest face, hence the separate first pass. It keeps
    // near-zero areas from giving enormous ratios; if every area is 0, no face passes and nothing
    // is divided.
    const double threshold = static_cast<double>(largest) * kAreaFloor;
    double surfaceSum = 0;
    double textureSum = 0;
    for (std::uint32_t i : faces) {
        const Mesh::Face& f = mesh.faces[i];
        const Mesh::TexFace& t = mesh.texFaces[i];
        const double a = triangleArea(mesh, f);
        const double b = textureArea(mesh, t);
        const float s = a > threshold ? static_cast<float>(b / a) : kNoScaling;
        RasterVertex corners[3];
        for (int k = 0; k < 3; ++k) {
            const Mesh::TexVertex& uv = mesh.texVertices[t.t[k]];
            RasterVertex& r = corners[k];
            // Half a pixel is subtracted so that pixel centres fall on whole coordinates. v is
            // flipped because image rows run downwards.
            r[0] = static_cast<float>(kPageSize) * uv.u - 0.5f;
            r[1] = (1.0f - uv.v) * static_cast<float>(kPageSize) - 0.5f;
            r[2] = s;
            // The slots must match those mappingPixel reads: 9 to 11 for a texture, 5 to 7 for
            // colour.
            if (context.texture != nullptr) {
                r[9] = uv.u;
                r[10] = 1.0f - uv.v;
                r[11] = 1.0f;
            } else {
                const auto& rgb = mesh.vertices[f.v[k]].color;
                for (int c = 0; c < 3; ++c) {
                    r[5 + c] = static_cast<float>(rgb[static_cast<std::size_t>(c)]) * 0.003921569f;
                }
                r[8] = 1.0f;
            }
        }
        rasterizeTriangle(corners[0], corners[1], corners[2], context, target, &mappingPixel);
        surfaceSum += a;
        textureSum += b;
    }

    std::vector<float> values;
    values.reserve(side * side);
    for (float v : scaling) {
        if (v != kNoScaling) {
            values.push_back(v);
        }
    }
    float low = 0;
    float high = 1;
    if (!values.empty()) {
        // k counts in from both ends: were kQuantile 0.01, 1000 values would give indices 10 and
        // 989, cutting off outliers. nth_element settles only one position, so each end needs its
        // own call.
        const std::size_t k =
            static_cast<std::size_t>(static_cast<double>(values.size()) * kQuantile);
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k),
                         values.end());
        low = values[k];
        const std::size_t upper = values.size() - 1 - k;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(upper),
                         values.end());
        high = values[upper];
    }
    std::uint64_t once = 0;
    std::uint64_t multi = 0;
    for (std::uint8_t c : coverage) {
        // Pixels covered once and those covered repeatedly are counted apart, so the fill ratio
        // leaves overlapped pixels out.
        once += c == 1 ? 1 : 0;
        multi += c >= 2 ? 1 : 0;
    }
    // Weighted by surface area, not averaged over faces: surfaces 1 and 3 with texture areas of 1
    // each give 2 / 4 = 0.5. Faces under the area floor count here too.
    const float mean = static_cast<float>(textureSum) / static_cast<float>(surfaceSum);

    QImage colorImage(kPageSize, kPageSize, QImage::Format_RGB888);
    QImage overlapImage(kPageSize, kPageSize, QImage::Format_RGB888);
    QImage scalingImage(kPageSize, kPageSize, QImage::Format_RGB888);
    for (int y = 0; y < kPageSize; ++y) {
        // Copied row by row because QImage may pad its rows, while `colour` has no gaps.
        std::copy_n(colour.data() + static_cast<std::size_t>(y) * side * 3, side * 3,
                    colorImage.scanLine(y));
        for (int x = 0; x < kPageSize; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x);
            const std::uint8_t count = coverage[at];
            setPixel(overlapImage, x, y, count == 0 ? 0xFFFFFF : count == 1 ? 0x00FF00 : 0x0000FF);
            const float c = scaling[at];
            // White also marks covered pixels whose faces were all too small to measure.
            setPixel(
                scalingImage, x, y,
                c == kNoScaling ? 0xFFFFFFu : colorRamp(128, rampPosition(c, low, mean, high)));
        }
    }
    colorPages.push_back(colorImage);
    overlapPages.push_back(overlapImage);
    scalingPages.push_back(scalingImage);
    fillRatios.push_back(static_cast<double>(once) / static_cast<double>(side * side));
    // Relative to the pixels covered once, not to the page: 50 overlapped against 1000 single ones
    // give 0.05. With no single ones the floating-point division gives infinity or NaN.
    overlapRatios.push_back(static_cast<double>(multi) / static_cast<double>(once));
    // Stored relative to the page's mean, so 1 means average scaling and pages can be compared.
    minScalings.push_back(static_cast<double>(low) / static_cast<double>(mean));
    maxScalings.push_back(static_cast<double>(high) / static_cast<double>(mean));
}

}  // namespace orb
