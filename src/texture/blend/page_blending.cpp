#include "texture/blend/page_blending.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <stdexcept>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"
#include "image/processing/box_filter.h"
#include "image/processing/separable_filter.h"
#include "mesh/kernels/bilinear_samplers.h"
#include "texture/blend/face_projector.h"
#include "texture/blend/internal/triangle_scan.h"

namespace orb {

namespace {

// Weight cap of samples hidden behind other surfaces when holes are filled.
constexpr float kHiddenWeightCap = 1e-5f;
// Texel depths are pulled this much towards the camera so that the surface that made the depth
// map passes its own visibility test.
constexpr float kDepthBias = 0.999f;
constexpr float kNoDepth = FLT_MAX;
constexpr int kErosionWindow = 25;
constexpr int kBlurTaps = 35;
// Gaussian blur of the mosaic weights: exp(-k^2 / kBlurDenominator), sigma = 8 pixels.
constexpr double kBlurDenominator = 128.0;
// The mosaic weight ramp reaches 1 at (W + H) / kRampDivisor pixels from the nearest edge.
constexpr double kRampDivisor = 20.0;
// Triangles are split until their image edges are below (W + H) times this, in pixels; this
// bounds the error of interpolating linearly in raster space.
constexpr double kSubdivisionFraction = 0.01 * 0.5;

double subdivisionLength(const Calibration& c) {
    return static_cast<double>(c.width + c.height) * kSubdivisionFraction;
}

std::shared_ptr<const Mesh> checkedMesh(const MeshModel* model) {
    if (model == nullptr) {
        throw null_model();
    }
    std::shared_ptr<const Mesh> mesh = model->mesh();
    if (!mesh) {
        throw null_mesh();
    }
    if (mesh->faces.size() != mesh->texFaces.size()) {
        throw std::runtime_error("Missing uv coordinates");
    }
    return mesh;
}

// Red, green, blue of an image at a normalised position; one- and two-channel images are grey.
template <class T>
void sampleColour(const typed_image<T>& image, double u, double v, float out[3]) {
    if constexpr (sizeof(T) == 1) {
        sampleImageBilinear8u(image, out, 3, u, v);
    } else {
        sampleImageBilinear(image, out, 3, u, v);
    }
    if (image.channels == 1 || image.channels == 2) {
        out[1] = out[2] = out[0];
    }
}

// The same at a position whose taps were worked out before.
template <class T>
void sampleColour(const typed_image<T>& image, const BilinearLookup& at, float out[3]) {
    if constexpr (sizeof(T) == 1) {
        sampleImageBilinear8u(image, out, 3, at);
    } else {
        sampleImageBilinear(image, out, 3, at);
    }
    if (image.channels == 1 || image.channels == 2) {
        out[1] = out[2] = out[0];
    }
}

float sampleScalar(const typed_image<float>& image, const BilinearLookup& at) {
    float value = 0;
    sampleImageBilinear(image, &value, 1, at);
    return value;
}

// What one texel sees of the view: visibility, quality and colour at its image position, and
// the lookup of that position in the view's maps and photo (all of the photo's size).
struct TexelSample {
    bool visible = false;
    float quality = 0;
    float colour[3] = {};
    BilinearLookup at;
};

TexelSample sampleTexel(const BlendView& view, double depth, double x, double y) {
    TexelSample s;
    s.at = bilinearLookup(view.viewDepth.width, view.viewDepth.height, x, y);
    s.visible = static_cast<float>(depth) < sampleScalar(view.viewDepth, s.at);
    s.quality = sampleScalar(view.viewQuality, s.at);
    if (!view.photoFloat.empty()) {
        sampleColour(view.photoFloat, s.at, s.colour);
    } else {
        sampleColour(view.photo8, s.at, s.colour);
    }
    return s;
}

// The weight of a sample by visibility and fillHoles; false when the sample does not count.
bool sampleWeight(bool visible, float value, bool fillHoles, float& weight) {
    if (visible) {
        weight = value;
        return true;
    }
    if (!fillHoles) {
        return false;
    }
    weight = std::min(value, kHiddenWeightCap);
    return true;
}

void blendTexelAverage(float* texel, const TexelSample& s, bool fillHoles) {
    float w = 0;
    if (!sampleWeight(s.visible, s.quality, fillHoles, w) || !(w > 0)) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        texel[k] += w * s.colour[k];
    }
    texel[3] += w;
}

void blendTexelExtreme(float* texel, const TexelSample& s, bool takeMin) {
    if (!s.visible || !(s.quality > 0)) {
        return;
    }
    const float stored = texel[0] + texel[1] + texel[2];
    const float offered = s.colour[0] + s.colour[1] + s.colour[2];
    const bool better = takeMin ? stored > offered : offered > stored;
    if (texel[3] == 0 || better) {
        texel[0] = s.colour[0];
        texel[1] = s.colour[1];
        texel[2] = s.colour[2];
        texel[3] = 1;
    }
}

void blendTexelDisabled(float* texel, const TexelSample& s, bool fillHoles) {
    float w = 0;
    if (!sampleWeight(s.visible, s.quality, fillHoles, w) || !(w > texel[3])) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        texel[k] = w * s.colour[k];
    }
    texel[3] = w;
}

void blendTexelMosaic(float* texel, const BlendView& view, const TexelSample& s, double x, double y,
                      bool fillHoles) {
    float o = 0, v = 0;
    const float weight = sampleScalar(view.viewWeight, s.at);
    if (!sampleWeight(s.visible, s.quality, fillHoles, o)) {
        return;
    }
    sampleWeight(s.visible, weight, fillHoles, v);
    // The 1/8-resolution colour at the same pixel position of the reduced photo.
    const bool isFloat = !view.photoFloat.empty();
    const double W = static_cast<double>(view.viewCalibration.width);
    const double H = static_cast<double>(view.viewCalibration.height);
    const double lw = static_cast<double>(isFloat ? view.lowresFloat.width : view.lowres8.width);
    const double lh = static_cast<double>(isFloat ? view.lowresFloat.height : view.lowres8.height);
    const double lu = ((x * W - 0.5) / 8 + 0.5) / lw;
    const double lv = ((y * H - 0.5) / 8 + 0.5) / lh;
    float low[3] = {};
    if (isFloat) {
        sampleColour(view.lowresFloat, lu, lv, low);
    } else {
        sampleColour(view.lowres8, lu, lv, low);
    }
    if (o > texel[3]) {
        texel[3] = o;
        for (int k = 0; k < 3; ++k) {
            texel[k] = s.colour[k] - low[k];
        }
    }
    if (v > 0) {
        for (int k = 0; k < 3; ++k) {
            texel[4 + k] += v * low[k];
        }
        texel[7] += v;
    }
}

// Updates texels [c0, c1) of one page row under the row's lock.
template <class Attrs>
void blendSpan(const BlendView& view, PageAccumulator& page, const BlendSettings& settings,
               long row, long c0, long c1, const Attrs& attrs) {
    const std::lock_guard<std::mutex> lock(page.rowLock(static_cast<size_t>(row)));
    typed_image<float>& texels = page.texels;
    for (long c = c0; c < c1; ++c) {
        double a[3];
        attrs(c, a);
        float* texel = &texels.at(static_cast<size_t>(c), static_cast<size_t>(row), 0);
        const TexelSample s = sampleTexel(view, a[0], a[1], a[2]);
        switch (settings.mode) {
            case AverageBlending:
                blendTexelAverage(texel, s, settings.fillHoles);
                break;
            case MinBlending:
                blendTexelExtreme(texel, s, true);
                break;
            case MaxBlending:
                blendTexelExtreme(texel, s, false);
                break;
            case DisabledBlending:
                blendTexelDisabled(texel, s, settings.fillHoles);
                break;
            case MosaicBlending:
                blendTexelMosaic(texel, view, s, a[1], a[2], settings.fillHoles);
                break;
            default:
                break;
        }
    }
}

void invalidateBorderAndMask(BlendView& view) {
    typed_image<float>& q = view.viewQuality;
    const size_t W = q.width, H = q.height;
    if (W == 0 || H == 0) {
        return;
    }
    const bool useMask = !view.maskImage.empty() && view.maskImage.width == W &&
                         view.maskImage.height == H && view.maskImage.channels >= 1;
    for (size_t y = 0; y < H; ++y) {
        float* row = q.row(y);
        if (y == 0 || y == H - 1) {
            std::fill(row, row + W, -1.f);
            continue;
        }
        row[0] = row[W - 1] = -1.f;
        if (useMask) {
            for (size_t x = 0; x < W; ++x) {
                if (view.maskImage.at(x, y, 0) == 0) {
                    row[x] = -1.f;
                }
            }
        }
    }
}

template <class T, class Sum>
typed_image<T> reduceOnce(const typed_image<T>& in) {
    if (in.empty()) {
        return {};
    }
    static constexpr int taps[5] = {1, 4, 6, 4, 1};
    const long w = static_cast<long>(in.width), h = static_cast<long>(in.height);
    const int k = in.channels;
    typed_image<T> out(static_cast<size_t>((w + 3) / 2), static_cast<size_t>((h + 3) / 2), k);
    std::vector<Sum> sum(static_cast<size_t>(k));
    for (long j = 0; j < static_cast<long>(out.height); ++j) {
        for (long i = 0; i < static_cast<long>(out.width); ++i) {
            std::fill(sum.begin(), sum.end(), Sum{0});
            Sum weights = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                const long y = 2 * j + dy;
                if (y < 0 || y >= h) {
                    continue;
                }
                for (int dx = -2; dx <= 2; ++dx) {
                    const long x = 2 * i + dx;
                    if (x < 0 || x >= w) {
                        continue;
                    }
                    const int t = taps[dx + 2] * taps[dy + 2];
                    const T* p = &in.at(static_cast<size_t>(x), static_cast<size_t>(y), 0);
                    for (int c = 0; c < k; ++c) {
                        sum[c] += static_cast<Sum>(t) * static_cast<Sum>(p[c]);
                    }
                    weights += static_cast<Sum>(t);
                }
            }
            T* o = &out.at(static_cast<size_t>(i), static_cast<size_t>(j), 0);
            for (int c = 0; c < k; ++c) {
                o[c] = weights == 0 ? T{0} : static_cast<T>(sum[c] / weights);
            }
        }
    }
    return out;
}

template <class T>
typed_image<T> reduceThrice(const typed_image<T>& photo) {
    typed_image<T> low = photo;
    for (int i = 0; i < 3; ++i) {
        low = pyramidReduce(low);
    }
    if (low.channels == 3) {
        low.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    }
    return low;
}

// One triangle of a clipped face on page `page`.
struct PageTriangle {
    ClipVertex v[3];
    std::uint32_t page = 0;
};

// Candidate faces clipped at a time by blendView's parallel form: bounds the triangles it keeps.
constexpr size_t kFaceBatch = size_t{1} << 14;
// Fewest candidate faces whose clipping blendView spreads over threads: below this, waking the
// threads costs more than the faces, above all on a busy machine.
constexpr size_t kFacesPerParallelBlend = 4096;
// Fewest texels (the clipped triangles' area on their pages) that blendView blends on several
// threads when the faces are too few for that: a few large faces (a tile of a tiled model) can
// cover whole pages, and each texel costs far more than a face's clipping.
constexpr double kTexelsPerParallelBlend = 65536.0;
// Page rows of one band of blendView's parallel form; bands are blended in parallel.
constexpr long kBandRows = 16;

FaceProjector blendProjector(const std::shared_ptr<const Mesh>& mesh, const BlendView& view,
                             const std::array<float, 4>& uvRect) {
    FaceProjector projector(mesh, view.viewTransform, view.viewCalibration);
    projector.setSubdivisionLength(subdivisionLength(view.viewCalibration));
    projector.setBackFaceCulling(true);
    projector.setTextureRect(uvRect);
    return projector;
}

// A clipped vertex in the page raster: texel position, biased depth, normalised photo position.
internal::ScanVertex<3> pageVertex(const ClipVertex& cv, const typed_image<float>& texels,
                                   const Calibration& cal) {
    internal::ScanVertex<3> sv;
    sv.x = cv.s * static_cast<double>(texels.width) - 0.5;
    sv.y = cv.t * static_cast<double>(texels.height) - 0.5;
    sv.a[0] = cv.z * kDepthBias;
    sv.a[1] = cv.px / static_cast<double>(cal.width);
    sv.a[2] = cv.py / static_cast<double>(cal.height);
    return sv;
}

// The accumulator of the candidate face at `index` of the view; null when the face is invalid
// or its page is not accumulated.
PageAccumulator* facePage(const Mesh& mesh, const BlendView& view, size_t index,
                          const PageAccumulators& accumulators) {
    const std::int32_t face = view.candidateFaces[index];
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size()) {
        return nullptr;
    }
    const auto pageNumber = static_cast<std::uint32_t>(mesh.texFaces[face].page);
    return pageNumber < accumulators.size() ? accumulators[pageNumber].get() : nullptr;
}

// blendView's serial form: each face clipped and drawn in turn.
void blendFacesInOrder(const std::shared_ptr<const Mesh>& mesh, const std::array<float, 4>& uvRect,
                       const BlendView& view, const BlendSettings& settings,
                       const PageAccumulators& accumulators) {
    FaceProjector projector = blendProjector(mesh, view, uvRect);
    ClippedFace clipped;
    for (size_t k = 0; k < view.candidateFaces.size(); ++k) {
        PageAccumulator* page = facePage(*mesh, view, k, accumulators);
        if (page == nullptr) {
            continue;
        }
        projector.clipFace(static_cast<std::uint32_t>(view.candidateFaces[k]), clipped);
        for (const auto& tri : clipped.triangles) {
            internal::ScanVertex<3> sv[3];
            for (int j = 0; j < 3; ++j) {
                sv[j] = pageVertex(clipped.vertices[tri[j]], page->texels, view.viewCalibration);
            }
            internal::scanTriangle<3>(sv[0], sv[1], sv[2], static_cast<long>(page->texels.width),
                                      static_cast<long>(page->texels.height),
                                      [&](long r, long c0, long c1, const auto& attrs) {
                                          blendSpan(view, *page, settings, r, c0, c1, attrs);
                                      });
        }
    }
}

// The page triangles of candidate faces [begin, end) that lie on accumulated pages, in face
// order, into `out` (replaced). Parts of the range are clipped on up to `threads` threads into
// `parts` (scratch) and joined in part order.
void clipFaces(const std::shared_ptr<const Mesh>& mesh, const BlendView& view,
               const std::array<float, 4>& uvRect, const PageAccumulators& accumulators,
               size_t begin, size_t end, int threads, std::vector<std::vector<PageTriangle>>& parts,
               std::vector<PageTriangle>& out) {
    parts.resize(static_cast<size_t>(std::max(1, threads)));
    internal::parallelParts(end - begin, threads, [&](size_t part, size_t first, size_t last) {
        std::vector<PageTriangle>& triangles = parts[part];
        triangles.clear();
        FaceProjector projector = blendProjector(mesh, view, uvRect);
        ClippedFace clipped;
        for (size_t k = begin + first; k < begin + last; ++k) {
            const PageAccumulator* page = facePage(*mesh, view, k, accumulators);
            if (page == nullptr) {
                continue;
            }
            projector.clipFace(static_cast<std::uint32_t>(view.candidateFaces[k]), clipped);
            for (const auto& tri : clipped.triangles) {
                PageTriangle& t = triangles.emplace_back();
                t.page = static_cast<std::uint32_t>(mesh->texFaces[view.candidateFaces[k]].page);
                for (int j = 0; j < 3; ++j) {
                    t.v[j] = clipped.vertices[tri[j]];
                }
            }
        }
    });
    out.clear();
    for (const std::vector<PageTriangle>& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
}

// The area of the triangles on their pages, in texels.
double pageArea(const std::vector<PageTriangle>& triangles, const PageAccumulators& accumulators) {
    double area = 0.0;
    for (const PageTriangle& t : triangles) {
        const typed_image<float>& texels = accumulators[t.page]->texels;
        const double w = static_cast<double>(texels.width);
        const double h = static_cast<double>(texels.height);
        const double ax = (t.v[1].s - t.v[0].s) * w, ay = (t.v[1].t - t.v[0].t) * h;
        const double bx = (t.v[2].s - t.v[0].s) * w, by = (t.v[2].t - t.v[0].t) * h;
        const double twice = std::fabs(ax * by - ay * bx);
        area += std::isfinite(twice) ? 0.5 * twice : 0.0;
    }
    return area;
}

// Draws the triangles in order on the calling thread: blendFacesInOrder for faces clipped
// beforehand.
void blendTrianglesInOrder(const std::vector<PageTriangle>& triangles, const BlendView& view,
                           const BlendSettings& settings, const PageAccumulators& accumulators) {
    for (const PageTriangle& tri : triangles) {
        PageAccumulator& page = *accumulators[tri.page];
        internal::ScanVertex<3> sv[3];
        for (int j = 0; j < 3; ++j) {
            sv[j] = pageVertex(tri.v[j], page.texels, view.viewCalibration);
        }
        internal::scanTriangle<3>(sv[0], sv[1], sv[2], static_cast<long>(page.texels.width),
                                  static_cast<long>(page.texels.height),
                                  [&](long r, long c0, long c1, const auto& attrs) {
                                      blendSpan(view, page, settings, r, c0, c1, attrs);
                                  });
    }
}

// Lists each triangle, in order, in every band of kBandRows page rows its rows may touch
// (replacing the lists; rows beyond the last band are left out).
void assignBands(const std::vector<PageTriangle>& triangles, const PageAccumulators& accumulators,
                 std::vector<std::vector<std::uint32_t>>& bands) {
    for (auto& band : bands) {
        band.clear();
    }
    const long last = static_cast<long>(bands.size()) - 1;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const PageTriangle& t = triangles[i];
        const double height = static_cast<double>(accumulators[t.page]->texels.height);
        const double top = std::min({t.v[0].t, t.v[1].t, t.v[2].t}) * height - 0.5;
        const double bottom = std::max({t.v[0].t, t.v[1].t, t.v[2].t}) * height - 0.5;
        if (!std::isfinite(top) || !std::isfinite(bottom)) {
            continue;  // the scan draws nothing of it
        }
        // Covered rows lie in [floor(top), floor(bottom)] (the scan rule's trunc(y + 1) bounds).
        const auto band = [](double y) {
            return static_cast<long>(std::clamp(std::floor(y), -1.0, 1e15)) / kBandRows;
        };
        for (long b = std::max(0L, band(top)); b <= std::min(last, band(bottom)); ++b) {
            bands[static_cast<size_t>(b)].push_back(static_cast<std::uint32_t>(i));
        }
    }
}

}  // namespace

int accumulatorChannels(std::int32_t mode) {
    return mode == MosaicBlending ? 8 : 4;
}

BlendView::BlendView() {
    viewCalibration.type = Calibration::frame;
}

PageAccumulator::PageAccumulator(std::size_t width, std::size_t height, int channels)
    : texels(width, height, channels) {
    texels.clear();
}

typed_image<unsigned char> pyramidReduce(const typed_image<unsigned char>& image) {
    return reduceOnce<unsigned char, std::int64_t>(image);
}

typed_image<float> pyramidReduce(const typed_image<float>& image) {
    return reduceOnce<float, float>(image);
}

void renderView(const MeshModel* model, BlendView& view, const std::array<float, 4>& uvRect,
                const BlendSettings& settings, const PageAccumulators& accumulators) {
    prepareView(model, view, settings);
    blendView(model, uvRect, view, settings, accumulators);
}

void prepareView(const MeshModel* model, BlendView& view, const BlendSettings& settings) {
    const Calibration& cal = view.viewCalibration;
    const auto matches = [&](size_t w, size_t h) { return w == cal.width && h == cal.height; };
    if ((!view.photo8.empty() && !matches(view.photo8.width, view.photo8.height)) ||
        (!view.photoFloat.empty() && !matches(view.photoFloat.width, view.photoFloat.height))) {
        throw std::runtime_error("Image size mismatch");
    }
    renderDepthQuality(model, view);
    invalidateBorderAndMask(view);
    if (settings.mode == MosaicBlending) {
        computeMosaicWeights(view);
        if (!view.photo8.empty()) {
            view.lowres8 = reduceThrice(view.photo8);
        }
        if (!view.photoFloat.empty()) {
            view.lowresFloat = reduceThrice(view.photoFloat);
        }
    }
}

void renderDepthQuality(const MeshModel* model, BlendView& view) {
    const std::shared_ptr<const Mesh> mesh = checkedMesh(model);
    const Calibration& cal = view.viewCalibration;
    FaceProjector projector(mesh, view.viewTransform, cal);
    projector.setSubdivisionLength(subdivisionLength(cal));
    const size_t W = cal.width, H = cal.height;
    view.viewDepth = typed_image<float>(W, H, 1);
    view.viewQuality = typed_image<float>(W, H, 1);
    if (view.viewDepth.empty()) {
        return;
    }
    std::fill(view.viewDepth.data, view.viewDepth.data + W * H, kNoDepth);
    std::fill(view.viewQuality.data, view.viewQuality.data + W * H, -1.f);
    ClippedFace clipped;
    for (const std::int32_t face : view.candidateFaces) {
        if (face < 0 || static_cast<size_t>(face) >= mesh->faces.size()) {
            continue;
        }
        const vector3<double> n = projector.cameraNormal(static_cast<std::uint32_t>(face));
        projector.clipFace(static_cast<std::uint32_t>(face), clipped);
        for (const auto& tri : clipped.triangles) {
            internal::ScanVertex<2> sv[3];
            for (int j = 0; j < 3; ++j) {
                const ClipVertex& cv = clipped.vertices[tri[j]];
                const vector3<double> q{cv.x, cv.y, cv.z};
                const double range = std::sqrt(q.dot(q));
                sv[j].x = cv.px - 0.5;
                sv[j].y = cv.py - 0.5;
                sv[j].a[0] = cv.z;
                sv[j].a[1] = range < kFaceTinyLength ? 0.0 : -cal.f * q.dot(n) / (range * cv.z);
            }
            internal::scanTriangle<2>(
                sv[0], sv[1], sv[2], static_cast<long>(W), static_cast<long>(H),
                [&](long r, long c0, long c1, const auto& attrs) {
                    float* depth = view.viewDepth.row(static_cast<size_t>(r));
                    float* quality = view.viewQuality.row(static_cast<size_t>(r));
                    for (long c = c0; c < c1; ++c) {
                        double a[2];
                        attrs(c, a);
                        if (static_cast<float>(a[0]) < depth[c]) {
                            depth[c] = static_cast<float>(a[0]);
                            quality[c] = static_cast<float>(a[1]);
                        }
                    }
                });
        }
    }
}

void computeMosaicWeights(BlendView& view) {
    typed_image<float>& q = view.viewQuality;
    const size_t W = q.width, H = q.height;
    view.viewWeight = typed_image<float>(W, H, 1);
    if (q.empty() || W == 0 || H == 0) {
        return;
    }
    std::vector<float> scratch(W * H);
    for (size_t i = 0; i < W * H; ++i) {
        scratch[i] = q.data[i] < 0 ? kNoDepth : q.data[i];
    }
    // Erode so that a pixel's weight never exceeds the worst quality around it; windows with no
    // valid pixel become 0, which the blur then spreads.
    minFilterFloat(scratch.data(), W, scratch.data(), W, W, H, 1, kErosionWindow, kErosionWindow);
    for (float& s : scratch) {
        if (s == kNoDepth) {
            s = 0;
        }
    }
    float kernel[kBlurTaps];
    double total = 0;
    for (int k = -kBlurTaps / 2; k <= kBlurTaps / 2; ++k) {
        total += std::exp(-static_cast<double>(k * k) / kBlurDenominator);
    }
    for (int k = -kBlurTaps / 2; k <= kBlurTaps / 2; ++k) {
        kernel[k + kBlurTaps / 2] =
            static_cast<float>(std::exp(-static_cast<double>(k * k) / kBlurDenominator) / total);
    }
    if (separableFilter(scratch.data(), W, scratch.data(), W, W, H, 1, kernel, kBlurTaps, kernel,
                        kBlurTaps, (cpuFeatures() & kCpuSse) != 0 ? 1 : 0) == 0) {
        throw std::bad_alloc();
    }
    const double ramp = kRampDivisor / static_cast<double>(W + H);
    for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
            float& quality = q.at(x, y, 0);
            if (quality < 0) {
                view.viewWeight.at(x, y, 0) = -1.f;
                continue;
            }
            quality = std::min(scratch[y * W + x], quality);
            const double d = static_cast<double>(std::min({x, y, W - 1 - x, H - 1 - y}));
            view.viewWeight.at(x, y, 0) = static_cast<float>(quality * std::min(1.0, d * ramp));
        }
    }
}

void blendView(const MeshModel* model, const std::array<float, 4>& uvRect, BlendView& view,
               const BlendSettings& settings, const PageAccumulators& accumulators) {
    const std::shared_ptr<const Mesh> mesh = checkedMesh(model);
    if (settings.mode < AverageBlending || settings.mode > DisabledBlending) {
        return;
    }
    const int channels = accumulatorChannels(settings.mode);
    long rows = 0;
    for (const auto& page : accumulators) {
        if (page && page->texels.channels != channels) {
            throw std::runtime_error("Wrong buffer size");
        }
        if (page) {
            rows = std::max(rows, static_cast<long>(page->texels.height));
        }
    }
    const size_t faces = view.candidateFaces.size();
    const int threads = internal::loopThreads();
    if (threads <= 1) {
        blendFacesInOrder(mesh, uvRect, view, settings, accumulators);
        return;
    }
    // Bands hold disjoint texels and each takes its triangles in face order, so every texel
    // sees the same updates in the same order as in the serial form, whichever thread blends it.
    // Too few faces to clip on several threads are clipped on this one, and blended in bands
    // only when they cover enough texels.
    const int clipThreads = faces < kFacesPerParallelBlend ? 1 : threads;
    std::vector<std::vector<PageTriangle>> parts;
    std::vector<PageTriangle> triangles;
    std::vector<std::vector<std::uint32_t>> bands(
        static_cast<size_t>((rows + kBandRows - 1) / kBandRows));
    for (size_t begin = 0; begin < faces; begin += kFaceBatch) {
        clipFaces(mesh, view, uvRect, accumulators, begin, std::min(faces, begin + kFaceBatch),
                  clipThreads, parts, triangles);
        if (clipThreads <= 1 && pageArea(triangles, accumulators) < kTexelsPerParallelBlend) {
            blendTrianglesInOrder(triangles, view, settings, accumulators);
            continue;
        }
        assignBands(triangles, accumulators, bands);
        internal::parallelFor(bands.size(), 1, threads, [&](size_t band) {
            const long first = static_cast<long>(band) * kBandRows;
            for (const std::uint32_t i : bands[band]) {
                const PageTriangle& tri = triangles[i];
                PageAccumulator& page = *accumulators[tri.page];
                internal::ScanVertex<3> sv[3];
                for (int j = 0; j < 3; ++j) {
                    sv[j] = pageVertex(tri.v[j], page.texels, view.viewCalibration);
                }
                internal::scanTriangleRows<3>(
                    sv[0], sv[1], sv[2], static_cast<long>(page.texels.width), first,
                    std::min(static_cast<long>(page.texels.height), first + kBandRows),
                    [&](long r, long c0, long c1, const auto& attrs) {
                        blendSpan(view, page, settings, r, c0, c1, attrs);
                    });
            }
        });
    }
}

void resolvePageRows(const typed_image<float>& accumulator, typed_image<float>& page,
                     std::size_t rowBegin, std::size_t rowEnd) {
    if ((accumulator.channels != 4 && accumulator.channels != 8) || page.channels < 4) {
        return;  // not an accumulator and a page: nothing to divide
    }
    const bool mosaic = accumulator.channels == 8;
    const size_t rows = std::min({rowEnd, accumulator.height, page.height});
    const size_t cols = std::min(accumulator.width, page.width);
    for (size_t y = rowBegin; y < rows; ++y) {
        for (size_t x = 0; x < cols; ++x) {
            const float* a = &accumulator.at(x, y, 0);
            float* out = &page.at(x, y, 0);
            const float weight = mosaic ? a[7] : a[3];
            if (weight == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                out[k] = mosaic ? a[4 + k] / weight + a[k] : a[k] / weight;
            }
            out[3] = 1;
        }
    }
}

typed_image<float> resolvePage(const typed_image<float>& accumulator) {
    typed_image<float> page(accumulator.width, accumulator.height, 4);
    page.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    if (page.empty() || (accumulator.channels != 4 && accumulator.channels != 8)) {
        page.clear();
        return page;
    }
    const size_t rows = accumulator.height;
    const int threads = std::max(1, internal::loopThreads());
    const size_t block = (rows + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    internal::parallelFor(static_cast<size_t>(threads), 1, threads, [&](size_t t) {
        resolvePageRows(accumulator, page, t * block, std::min(rows, (t + 1) * block));
    });
    return page;
}

}  // namespace orb
