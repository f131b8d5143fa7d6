#include "dense/building/depth_fusion.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ORB_FUSION_AVX2 1
#endif

#include "dense/building/internal/fusion_form.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

using V3 = vector3<double>;

// One view's proposal for a pixel: depth, weight and the view it came from. Its unit normal waits
// in the pixel's scratch (PendingNormal) until a test needs it.
struct DepthCandidate {
    float depth = 0;
    float weight = 0;
    std::uint32_t view = 0;
};

// A normal before its division by its length: most candidates only add their weight and depth,
// and only the reference, the candidates tried and the one kept need the unit normal, so even
// the square root waits.
struct PendingNormal {
    V3 cross;
    double norm2 = 0;  // cross.norm2(); the length is its square root
};

// What fusePixel keeps per thread: room for a candidate of every view, and the pending normals
// by view.
struct FusionScratch {
    std::vector<DepthCandidate> candidates;
    std::vector<PendingNormal> normals;
    // A candidate's point projected into every view at once (ViewLanes): depth, pixel, whether
    // it falls inside the view in front of its camera.
    std::vector<double> laneDepth;
    std::vector<std::int32_t> laneU, laneV;
    std::vector<std::uint8_t> laneInside;
    std::vector<V3> rays[3];  // the reference rays of the rows above, at and below a row
};

// The unit normal, rounded to float as the candidates hold it.
vector3<float> unitNormal(const PendingNormal& p) {
    const V3 n = p.cross / std::sqrt(p.norm2);
    return {float(n.x), float(n.y), float(n.z)};
}

// Rays of a pixel and its four direct neighbours (right, up, left, down) in the rotated frame.
struct PixelRays {
    V3 centre;
    V3 side[4];
};

PixelRays pixelRays(const Calibration& calibration, const Matrix3x3& rotation, std::uint64_t x,
                    std::uint64_t y) {
    const double cx = double(x) + 0.5;
    const double cy = double(y) + 0.5;
    PixelRays r;
    r.centre = rotation * calibration.unproject({cx, cy});
    r.side[0] = rotation * calibration.unproject({cx + 1, cy});
    r.side[1] = rotation * calibration.unproject({cx, cy - 1});
    r.side[2] = rotation * calibration.unproject({cx - 1, cy});
    r.side[3] = rotation * calibration.unproject({cx, cy + 1});
    return r;
}

// The rays of one view's pixel grid, equal bit for bit to pixelRays but without unprojecting each
// pixel anew. For an ideal pinhole without skew the unprojected direction is (lambda(x), phi(y),
// 1), so rotation * direction is (a(x) + b(y)) + c per axis with the products a and b taken once
// per column and row: the same operations in the same order as Matrix3x3 * vector3. Any other
// calibration unprojects per pixel.
class RayGrid {
  public:
    RayGrid(const Calibration& calibration, const Matrix3x3& rotation, std::uint64_t width,
            std::uint64_t height)
        : calibration_(&calibration), rotation_(&rotation), width_(width) {
        separable_ = calibration.type == Calibration::ideal && calibration.b2 == 0 &&
                     calibration.f != 0 && calibration.f + calibration.b1 != 0 &&
                     std::isfinite(calibration.f) && std::isfinite(calibration.b1) &&
                     std::isfinite(calibration.cx) && std::isfinite(calibration.cy);
        if (!separable_) {
            return;
        }
        const double* m = rotation.m;
        // Columns and rows -1 .. size, for the side rays of the border pixels.
        for (std::uint64_t i = 0; i < width + 2; ++i) {
            const double lambda = calibration.unproject({double(i) - 0.5, 0.5}).x;
            columns_.push_back({m[0] * lambda, m[3] * lambda, m[6] * lambda});
        }
        for (std::uint64_t i = 0; i < height + 2; ++i) {
            const double phi = calibration.unproject({0.5, double(i) - 0.5}).y;
            rows_.push_back({m[1] * phi, m[4] * phi, m[7] * phi});
        }
        constant_ = {m[2] * 1.0, m[5] * 1.0, m[8] * 1.0};
    }

    PixelRays rays(std::uint64_t x, std::uint64_t y) const {
        if (!separable_) {
            return pixelRays(*calibration_, *rotation_, x, y);
        }
        PixelRays r;
        r.centre = at(x + 1, y + 1);
        r.side[0] = at(x + 2, y + 1);
        r.side[1] = at(x + 1, y);
        r.side[2] = at(x, y + 1);
        r.side[3] = at(x + 1, y + 2);
        return r;
    }

    // The rays of pixel row j - 1 at columns -1 .. width, the same as those rays() gives: the
    // side rays of a pixel are the centre rays of its neighbours (x + 0.5 + 1 is exactly
    // (x + 1) + 0.5).
    void row(std::uint64_t j, std::vector<V3>& out) const {
        out.resize(width_ + 2);
        for (std::uint64_t i = 0; i < width_ + 2; ++i) {
            out[i] = separable_
                         ? at(i, j)
                         : *rotation_ * calibration_->unproject({double(i) - 0.5, double(j) - 0.5});
        }
    }

  private:
    // The ray of grid column i - 1 and row j - 1.
    V3 at(std::uint64_t i, std::uint64_t j) const {
        const V3& a = columns_[i];
        const V3& b = rows_[j];
        return {(a.x + b.x) + constant_.x, (a.y + b.y) + constant_.y, (a.z + b.z) + constant_.z};
    }

    const Calibration* calibration_;
    const Matrix3x3* rotation_;
    std::uint64_t width_;
    bool separable_ = false;
    std::vector<V3> columns_;
    std::vector<V3> rows_;
    V3 constant_;
};

// The normal of the interior pixel at `centre` of a packed depth grid `width` wide, from rays
// already computed for that pixel, before its division: false when it is (0, 0, 0) for a
// neighbour that is not greater than 0.
// The rays of three pixel rows, as RayGrid::row gives them: the one above, the one of the pixels,
// the one below.
struct RowRays {
    const V3* above;
    const V3* row;
    const V3* below;
};

[[gnu::always_inline]] inline bool pendingNormal(const float* centre, std::uint64_t width,
                                                 const V3& right, const V3& up, const V3& left,
                                                 const V3& down, PendingNormal& out) {
    const float d[4] = {centre[1], *(centre - width), centre[-1], centre[width]};
    if (!(d[0] > 0.0f && d[1] > 0.0f && d[2] > 0.0f && d[3] > 0.0f)) {
        return false;
    }
    const V3 a = right * double(d[0]) - left * double(d[2]);
    const V3 b = up * double(d[1]) - down * double(d[3]);
    out.cross = a.cross(b);
    out.norm2 = out.cross.norm2();
    return true;
}

// The same for the interior pixel x of a row of rays.
[[gnu::always_inline]] inline bool pendingNormal(const float* centre, std::uint64_t width,
                                                 const RowRays& rays, std::uint64_t x,
                                                 PendingNormal& out) {
    return pendingNormal(centre, width, rays.row[x + 2], rays.above[x + 1], rays.row[x],
                         rays.below[x + 1], out);
}

// Rows of pixels taken a few at a time, so that each row of rays serves the three pixel rows
// that read it: a block computes two rows of rays more than it has pixel rows.
constexpr std::uint64_t kRowsPerBlock = 4;

// Calls body(y, rays) for each interior row y (1 .. height - 2) of block `block`, with the rays
// of rows y - 1, y and y + 1 from `grid`; `buffers` hold them, each row of rays made once.
template <class Body>
void forInteriorRows(const RayGrid& grid, std::uint64_t height, std::uint64_t block,
                     std::vector<V3> (&buffers)[3], Body&& body) {
    const std::uint64_t begin = std::max<std::uint64_t>(1, block * kRowsPerBlock);
    const std::uint64_t end = std::min((block + 1) * kRowsPerBlock, height - 1);
    for (std::uint64_t y = begin; y < end; ++y) {
        if (y == begin) {
            for (int k = 0; k < 3; ++k) {
                grid.row(y + std::uint64_t(k), buffers[k]);
            }
        } else {
            std::swap(buffers[0], buffers[1]);
            std::swap(buffers[1], buffers[2]);
            grid.row(y + 2, buffers[2]);
        }
        body(y, RowRays{buffers[0].data(), buffers[1].data(), buffers[2].data()});
    }
}

// The same for pixel (x, y) of `image`, false outside its interior as well.
bool pendingNormal(const DepthImage& image, const PixelRays& rays, std::uint64_t x, std::uint64_t y,
                   PendingNormal& out) {
    if (x + 1 >= image.width || y < 1 || x < 1 || y + 1 >= image.height) {
        return false;
    }
    return pendingNormal(image.data + y * image.width + x, image.width, rays.side[0], rays.side[1],
                         rays.side[2], rays.side[3], out);
}

// The unit normal of `p`, or (0, 0, 0) when its length is below 1e-20 (or NaN).
V3 unitOrZero(const PendingNormal& p) {
    const double length = std::sqrt(p.norm2);
    if (!(length >= 1e-20)) {
        return {};
    }
    return p.cross / length;
}

// The normal of `image` at (x, y) from rays already computed for that pixel.
V3 normalFromRays(const DepthImage& image, const PixelRays& rays, std::uint64_t x,
                  std::uint64_t y) {
    PendingNormal p;
    if (!pendingNormal(image, rays, x, y, p)) {
        return {};
    }
    return unitOrZero(p);
}

// Whether the unit normal of `p` is other than (0, 0, 0), as normalFromRays decides it: a finite
// length of at least 1e-20 leaves a component of at least 0.57; an infinite one is divided out.
// The square root is taken only near those limits: a squared length from 4e-40 to the largest
// double has a finite root of at least 2e-20.
bool nonZeroNormal(const PendingNormal& p) {
    if (p.norm2 >= 4e-40 && p.norm2 <= std::numeric_limits<double>::max()) {
        return true;
    }
    const double length = std::sqrt(p.norm2);
    if (!(length >= 1e-20)) {
        return false;
    }
    if (std::isfinite(length)) {
        return true;
    }
    const V3 n = p.cross / length;
    return !(n.x == 0 && n.y == 0 && n.z == 0);
}

// depthGridNormal through a view's ray grid.
V3 gridNormal(const DepthImage& image, const RayGrid& grid, std::uint64_t x, std::uint64_t y) {
    if (x + 1 >= image.width || y < 1 || x < 1 || y + 1 >= image.height) {
        return {};
    }
    return normalFromRays(image, grid.rays(x, y), x, y);
}

// One view as the conflict test reads it, set up once per reference camera.
struct ConflictView {
    const DepthImage* image = nullptr;
    const typed_image<float>* weights = nullptr;
    const RayGrid* grid = nullptr;
    // depthNormalImage of the view (its depth and normal, four floats a pixel), read only for
    // normals, or null: then every normal is computed.
    const float* normals = nullptr;
    double a[9] = {};  // the transform's upper-left block, row major
    double t[3] = {};  // its first three elements of column 3
    // An ideal pinhole projects inline with the constants of Calibration::project, in its order
    // of operations; any other calibration calls it.
    bool ideal = false;
    double centreU = 0, centreV = 0, fb1 = 0, b2 = 0, f = 0;
    // The image's size, also as doubles for the bounds test, and its pixels and weights.
    std::uint64_t width = 0, height = 0;
    double widthD = 0, heightD = 0;
    const float* depth = nullptr;
    const float* weight = nullptr;
    std::uint64_t weightStride = 0;
};

ConflictView conflictView(const DepthImage& image, const typed_image<float>& weights,
                          const RayGrid& grid, const typed_image<float>* normals) {
    ConflictView v;
    v.image = &image;
    v.weights = &weights;
    v.grid = &grid;
    v.normals = normals != nullptr ? normals->data : nullptr;
    const Matrix4x4& m = image.transform;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            v.a[r * 3 + c] = m(std::size_t(r), std::size_t(c));
        }
        v.t[r] = m(std::size_t(r), 3);
    }
    const Calibration& k = image.calibration;
    v.ideal = k.type == Calibration::ideal;
    v.centreU = 0.5 * double(k.width) + k.cx;
    v.centreV = 0.5 * double(k.height) + k.cy;
    v.fb1 = k.f + k.b1;
    v.b2 = k.b2;
    v.f = k.f;
    v.width = image.width;
    v.height = image.height;
    v.widthD = double(image.width);
    v.heightD = double(image.height);
    v.depth = image.data;
    v.weight = weights.data;
    v.weightStride = weights.stride;
    return v;
}

// A view rendered into the reference camera, as the candidates are read from it.
struct ReprojectedView {
    const float* depth = nullptr;   // packed, the reference's width
    const float* weight = nullptr;  // rows `weightStride` apart
    std::uint64_t weightStride = 0;
};

// The views' projection constants in lanes of four views (padded with views that put every point
// at depth 0, outside), for projecting a candidate's point into all of them at once: used when
// every view is an ideal pinhole with its normal image and the processor has AVX2.
struct ViewLanes {
    bool used = false;
    std::size_t count = 0;  // views, padded to a multiple of 4
    std::vector<double> a[9], t[3], centreU, centreV, fb1, b2, f, widthD, heightD;
    std::vector<std::int32_t> lastU, lastV;  // width - 1, height - 1
};

// The ray grids of the reference and of each view in its own camera, the views as the conflict
// test reads them, and what lets that test stop early.
struct FusionGrids {
    RayGrid reference;
    std::vector<RayGrid> views;
    std::vector<ConflictView> conflict;
    std::vector<ReprojectedView> reprojected;
    // Whether every weight of every view's own weight image is finite and not negative: then the
    // conflict sum never falls and is bounded, and the test may stop once its outcome is sure.
    bool boundedWeights = false;
    // boundFrom[j]: the sum, in double, of the largest weight of each view j, j + 1, ...
    std::vector<double> boundFrom;
    // Covers the rounding of up to viewCount float additions in that bound: (1 + 2^-24)^n is at
    // most 1 + 2n 2^-24 for n below 2^23, and the double sums round by far less than 1e-12.
    double boundSlack = 1;
    ViewLanes lanes;
    // Whether a pixel's candidates are collected four views at once (fusion_avx2::collectAll).
    bool collectInLanes = false;
    // Whether candidates that views see through are removed (internal::seeThroughRemoval).
    bool seeThroughRemoval = true;
};

double cameraDepth(const Calibration& calibration, const V3& q) {
    return calibration.type <= Calibration::equisolid_fisheye ? q.z : q.norm();
}

void checkFusionInput(const FusionInput& in) {
    const std::size_t n = in.viewCount;
    bool ok = n >= 1 && in.depthImages.size() >= n && in.reprojectedDepths.size() >= n &&
              in.weightImages.size() >= n && in.reprojectedWeights.size() >= n &&
              in.viewRotations.size() >= n && in.output && in.output->width == in.width &&
              in.output->height == in.height && in.output->data != nullptr;
    for (std::size_t i = 0; ok && i < n; ++i) {
        const auto& d = in.depthImages[i];
        const auto& w = in.weightImages[i];
        const auto& rd = in.reprojectedDepths[i];
        const auto& rw = in.reprojectedWeights[i];
        ok = d && w && rd && rw && d->data && !w->empty() && rd->data && !rw->empty() &&
             w->width == d->width && w->height == d->height && rd->width == in.width &&
             rd->height == in.height && rw->width == in.width && rw->height == in.height;
    }
    if (!ok) {
        throw std::runtime_error("Invalid fusion input");
    }
}

// The normal image of view j when it was made for the view's image and rotation, else null.
const typed_image<float>* usableNormals(const FusionInput& in, std::size_t j) {
    if (j >= in.normalImages.size() || !in.normalImages[j]) {
        return nullptr;
    }
    const typed_image<float>& n = *in.normalImages[j];
    const DepthImage& d = *in.depthImages[j];
    const bool fits = n.data != nullptr && n.width == d.width && n.height == d.height &&
                      n.channels == 4 && n.stride == 4 * n.width &&
                      in.viewRotations[j] == rotationPart(d.transform);
    return fits ? &n : nullptr;
}

// The largest weight of each view's own weight image, for the early ends of the conflict sum:
// only when every weight of every view is finite and not negative. Such floats order as their
// bit patterns do, and every other one (negative, -0, infinite, NaN) has a pattern above the
// largest finite float's, so one integer maximum a view decides both.
void setConflictBounds(const FusionInput& in, FusionGrids& grids) {
    constexpr std::uint32_t largestFinite = 0x7F7FFFFFu;
    const std::size_t n = in.viewCount;
    std::vector<float> largest(n, 0.0f);
    for (std::size_t j = 0; j < n; ++j) {
        const typed_image<float>& w = *in.weightImages[j];
        // Eight lanes at a time, which the compiler turns into vector maxima.
        std::uint32_t lanes[8] = {};
        for (std::uint64_t y = 0; y < w.height; ++y) {
            const float* row = w.data + y * w.stride;
            std::uint64_t x = 0;
            for (; x + 8 <= w.width; x += 8) {
                std::uint32_t bits[8];
                std::memcpy(bits, row + x, sizeof bits);
                for (int k = 0; k < 8; ++k) {
                    lanes[k] = std::max(lanes[k], bits[k]);
                }
            }
            for (; x < w.width; ++x) {
                lanes[0] = std::max(lanes[0], std::bit_cast<std::uint32_t>(row[x]));
            }
        }
        const std::uint32_t top = *std::max_element(lanes, lanes + 8);
        if (top > largestFinite) {
            return;
        }
        largest[j] = std::bit_cast<float>(top);
    }
    grids.boundFrom.assign(n + 1, 0.0);
    for (std::size_t j = n; j-- > 0;) {
        grids.boundFrom[j] = grids.boundFrom[j + 1] + double(largest[j]);
    }
    grids.boundSlack = 1.0 + 2.0 * double(n) * 0x1p-24 + 1e-12;
    grids.boundedWeights = n < (std::size_t(1) << 23);
}

// A float normal differs from the double one it was rounded from by at most 2^-24 of each
// component, so its dot product with a unit normal differs by less than 1e-7: outside this band
// around the threshold the rounded normal decides as the exact one would.
constexpr double kRoundedNormalBand = 1e-6;

// Half the band of depths, in pixel footprints around the chosen one, that a fused depth averages.
constexpr double kAverageFootprints = 2.0;

// Whether view `v`'s normal at (iu, iv) agrees with `normal` (dot product above 0.9), from its
// normal image where that decides it for sure, else from its depth grid.
[[gnu::always_inline]] inline bool normalAgrees(const ConflictView& v, std::uint64_t iu,
                                                std::uint64_t iv, const V3& normal) {
    if (v.normals != nullptr) {
        const float* n = v.normals + 4 * (iv * v.width + iu) + 1;
        const double dot =
            double(n[0]) * normal.x + double(n[1]) * normal.y + double(n[2]) * normal.z;
        if (dot > 0.9 + kRoundedNormalBand) {
            return true;
        }
        if (dot < 0.9 - kRoundedNormalBand) {
            return false;
        }
    }
    return gridNormal(*v.image, *v.grid, iu, iv).dot(normal) > 0.9;
}

// What view `v` adds to the conflict for a point at depth e over its pixel (iu, iv): nothing where
// the view sees nothing there, where the point lies behind what it sees, or where the point lies
// on that surface with an agreeing normal; else the view's weight there. The depth comes from the
// view's own plane, 4 bytes a pixel: most checks end there, and the normal image (16 bytes a
// pixel) would spend four times the cache on them; the normal is read only for a point near the
// view's surface. Adding the nothing (+0) leaves a conflict sum as it was.
[[gnu::always_inline]] inline float conflictWeight(const ConflictView& v, std::uint64_t iu,
                                                   std::uint64_t iv, double e, float t2,
                                                   const V3& normal) {
    const float nd = v.depth[iv * v.width + iu];
    if (nd == 0.0f || e > double(nd)) {
        return 0.0f;
    }
    if (e > double(nd) - double(t2) && normalAgrees(v, iu, iv, normal)) {
        return 0.0f;
    }
    return v.weight[iv * v.weightStride + iu];
}

// A view's measurement sees through a point at depth e over its pixel (iu, iv) when it lies
// beyond (1 + kSeeThrough) e there and at the pixels within kSeeThroughReach of it (a 5 x 5
// window, within the image): a measurement away from holes and depth edges, which the point's
// projection missing the view's surface by a pixel cannot fake, and wider than the gaps between
// leaves or beside a wire through which one view sees what others do not; and when its weight
// there is at least kReliableWeight (not at the rim of a hole). Then the point lies in the view's
// free space. Such views weigh kSeeThroughVotes times their weight against the point's support
// (seenThrough): views that smooth the same wrong depth into a weakly textured band agree with
// each other and outvote the views that measured the surface behind it one for one, but not one
// for three; a crown that a few views see through in places keeps the support of the many that
// see it.
constexpr double kSeeThrough = 0.125;
constexpr float kReliableWeight = 0.5f;
constexpr std::uint64_t kSeeThroughReach = 2;
constexpr float kSeeThroughVotes = 3.0f;

[[gnu::always_inline]] inline bool seesThrough(const ConflictView& v, std::uint64_t iu,
                                               std::uint64_t iv, double e) {
    const double beyond = (1.0 + kSeeThrough) * e;
    if (!(double(v.depth[iv * v.width + iu]) > beyond) ||
        !(v.weight[iv * v.weightStride + iu] >= kReliableWeight)) {
        return false;
    }
    const std::uint64_t r = kSeeThroughReach;
    const std::uint64_t u0 = iu > r ? iu - r : 0, u1 = std::min(iu + r, v.width - 1);
    const std::uint64_t v0 = iv > r ? iv - r : 0, v1 = std::min(iv + r, v.height - 1);
    for (std::uint64_t y = v0; y <= v1; ++y) {
        for (std::uint64_t x = u0; x <= u1; ++x) {
            if (!(double(v.depth[y * v.width + x]) > beyond)) {
                return false;
            }
        }
    }
    return true;
}

// The pixel of view `v` that point X falls on and X's depth in the view there, as the conflict
// test projects it; false when X lies behind the view or outside its image.
[[gnu::always_inline]] inline bool projectInto(const ConflictView& v, const V3& X, double& e,
                                               std::uint64_t& iu, std::uint64_t& iv) {
    const double* a = v.a;
    const V3 rel = X - V3(v.t[0], v.t[1], v.t[2]);
    const V3 q(a[0] * rel.x + a[3] * rel.y + a[6] * rel.z,
               a[1] * rel.x + a[4] * rel.y + a[7] * rel.z,
               a[2] * rel.x + a[5] * rel.y + a[8] * rel.z);
    e = v.ideal ? q.z : cameraDepth(v.image->calibration, q);
    if (!(e > 0)) {
        return false;
    }
    vector2<double> uv;
    if (v.ideal) {
        const double g = 1.0 / q.z;
        const double px = q.x * g, py = q.y * g;
        uv = {v.centreU + (v.fb1 * px + v.b2 * py), v.centreV + v.f * py};
    } else {
        uv = v.image->calibration.project(q);
    }
    if (!(uv.x >= 0 && uv.y >= 0 && uv.x <= v.widthD && uv.y <= v.heightD)) {
        return false;
    }
    iu = std::min<std::uint64_t>(std::uint64_t(std::int64_t(uv.x)), v.width - 1);
    iv = std::min<std::uint64_t>(std::uint64_t(std::int64_t(uv.y)), v.height - 1);
    return true;
}

// Whether the views whose reliable measurement sees through point X (seesThrough) remove a
// candidate there with `support`: the reference's own (view 0) always does, since the candidate
// could not agree with the reference's depth and the one behind it may; the others when
// kSeeThroughVotes times their weights there (summed in view order, in single precision) reach
// the support. A NaN support is removed by the reference alone.
[[gnu::always_inline]] inline bool seenThroughBy(const ConflictView& v, std::size_t j,
                                                 std::uint64_t iu, std::uint64_t iv, double e,
                                                 float support, float& seen) {
    if (!seesThrough(v, iu, iv, e)) {
        return false;
    }
    if (j == 0) {
        return true;
    }
    seen += v.weight[iv * v.weightStride + iu];
    return kSeeThroughVotes * seen >= support;
}

bool seenThrough(const FusionGrids& grids, const V3& X, float support) {
    float seen = 0.0f;
    for (std::size_t j = 0; j < grids.conflict.size(); ++j) {
        const ConflictView& v = grids.conflict[j];
        double e = 0;
        std::uint64_t iu = 0, iv = 0;
        if (projectInto(v, X, e, iu, iv) && seenThroughBy(v, j, iu, iv, e, support, seen)) {
            return true;
        }
    }
    return false;
}

bool hasFusionAvx2() {
#if defined(ORB_FUSION_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}

std::atomic<internal::FusionForm> chosenFusionForm{internal::FusionForm::lanes};
std::atomic<bool> removingSeenThrough{true};

#if defined(ORB_FUSION_AVX2)
// Each function of this group carries the AVX2 target itself: clang ignores GCC's target
// pragma.
#define ORB_FUSION_TARGET __attribute__((target("avx2")))
namespace fusion_avx2 {

// The conflict test's projection of X into views j .. j + 3, one in each lane, in the scalar
// form's operations and order (no fused multiply-adds), so the same bits: depth e = q.z, and
// where 0 < e and the projection lies within 0 .. size, the truncated pixel clamped to the last
// column and row; elsewhere inside[j] is 0 and the pixel 0.
// Views j .. j + 3 of a per-view column.
ORB_FUSION_TARGET inline __m256d perViewLanes(const std::vector<double>& v, std::size_t j) {
    return _mm256_loadu_pd(&v[j]);
}

// Row c of the views' rotations times (rx, ry, rz), in the scalar form's order.
ORB_FUSION_TARGET inline __m256d rotatedRow(const ViewLanes& l, std::size_t j, int c, __m256d rx,
                                            __m256d ry, __m256d rz) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(perViewLanes(l.a[c], j), rx),
                                       _mm256_mul_pd(perViewLanes(l.a[c + 3], j), ry)),
                         _mm256_mul_pd(perViewLanes(l.a[c + 6], j), rz));
}

ORB_FUSION_TARGET void projectAll(const ViewLanes& l, const V3& X, double* depth, std::int32_t* pu,
                                  std::int32_t* pv, std::uint8_t* inside) {
    const __m256d xx = _mm256_set1_pd(X.x), xy = _mm256_set1_pd(X.y), xz = _mm256_set1_pd(X.z);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    for (std::size_t j = 0; j < l.count; j += 4) {
        const __m256d rx = _mm256_sub_pd(xx, perViewLanes(l.t[0], j));
        const __m256d ry = _mm256_sub_pd(xy, perViewLanes(l.t[1], j));
        const __m256d rz = _mm256_sub_pd(xz, perViewLanes(l.t[2], j));
        const __m256d qx = rotatedRow(l, j, 0, rx, ry, rz), qy = rotatedRow(l, j, 1, rx, ry, rz),
                      qz = rotatedRow(l, j, 2, rx, ry, rz);
        const __m256d g = _mm256_div_pd(one, qz);
        const __m256d px = _mm256_mul_pd(qx, g), py = _mm256_mul_pd(qy, g);
        const __m256d u = _mm256_add_pd(perViewLanes(l.centreU, j),
                                        _mm256_add_pd(_mm256_mul_pd(perViewLanes(l.fb1, j), px),
                                                      _mm256_mul_pd(perViewLanes(l.b2, j), py)));
        const __m256d v =
            _mm256_add_pd(perViewLanes(l.centreV, j), _mm256_mul_pd(perViewLanes(l.f, j), py));
        __m256d ok = _mm256_cmp_pd(qz, zero, _CMP_GT_OQ);
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(u, zero, _CMP_GE_OQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(v, zero, _CMP_GE_OQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(u, perViewLanes(l.widthD, j), _CMP_LE_OQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(v, perViewLanes(l.heightD, j), _CMP_LE_OQ));
        // Within 0 .. size the 32-bit truncation is the 64-bit one.
        const __m128i iu =
            _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_and_pd(ok, u)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(&l.lastU[j])));
        const __m128i iv =
            _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_and_pd(ok, v)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(&l.lastV[j])));
        _mm256_storeu_pd(depth + j, qz);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pu + j), iu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pv + j), iv);
        const int bits = _mm256_movemask_pd(ok);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            inside[j + std::size_t(k)] = std::uint8_t(bits >> k & 1);
        }
    }
}

}  // namespace fusion_avx2
#undef ORB_FUSION_TARGET
#endif

void setViewLanes(FusionGrids& grids) {
    ViewLanes& l = grids.lanes;
    l.used = false;
    if (!hasFusionAvx2() || internal::fusionForm() != internal::FusionForm::lanes) {
        return;
    }
    for (const ConflictView& v : grids.conflict) {
        if (!v.ideal || v.normals == nullptr || v.width == 0 || v.height == 0 ||
            v.width > 0x40000000u || v.height > 0x40000000u) {
            return;
        }
    }
    const std::size_t n = grids.conflict.size();
    l.count = (n + 3) / 4 * 4;
    for (auto* c : {&l.centreU, &l.centreV, &l.fb1, &l.b2, &l.f, &l.widthD, &l.heightD}) {
        c->assign(l.count, 0.0);
    }
    for (auto& c : l.a) {
        c.assign(l.count, 0.0);
    }
    for (auto& c : l.t) {
        c.assign(l.count, 0.0);
    }
    l.lastU.assign(l.count, 0);
    l.lastV.assign(l.count, 0);
    for (std::size_t j = 0; j < n; ++j) {
        const ConflictView& v = grids.conflict[j];
        for (int c = 0; c < 9; ++c) {
            l.a[c][j] = v.a[c];
        }
        for (int c = 0; c < 3; ++c) {
            l.t[c][j] = v.t[c];
        }
        l.centreU[j] = v.centreU;
        l.centreV[j] = v.centreV;
        l.fb1[j] = v.fb1;
        l.b2[j] = v.b2;
        l.f[j] = v.f;
        l.widthD[j] = v.widthD;
        l.heightD[j] = v.heightD;
        l.lastU[j] = std::int32_t(v.width - 1);
        l.lastV[j] = std::int32_t(v.height - 1);
    }
    l.used = true;
}

// Whether the conflict sum's outcome is sure before view j (see outweighsConflict): only with
// bounded weights.
inline bool conflictSumIsSure(const FusionGrids& grids, std::size_t j, float conflict,
                              float support, bool finiteSupport) {
    return grids.boundedWeights &&
           (conflict > support ||
            (finiteSupport &&
             (double(conflict) + grids.boundFrom[j]) * grids.boundSlack <= double(support)));
}

#if defined(ORB_FUSION_AVX2)
// The conflict test where every view's projection of X was made at once (projectAll): the same
// checks and sum as outweighsConflict's loop, whose chains after a mispredicted branch then hold
// only the reads of a view's pixel, not its projection.
bool outweighsConflictLanes(const FusionGrids& grids, const V3& normal, float t2, float support,
                            const FusionScratch& scratch) {
    const std::vector<ConflictView>& views = grids.conflict;
    const bool finiteSupport = support <= std::numeric_limits<float>::max();
    float conflict = 0.0f;
    for (std::size_t j = 0; j < views.size(); ++j) {
        if (conflictSumIsSure(grids, j, conflict, support, finiteSupport)) {
            return !(conflict > support);
        }
        if (scratch.laneInside[j] == 0) {
            continue;
        }
        const ConflictView& v = views[j];
        const double e = scratch.laneDepth[j];
        const std::uint64_t iu = std::uint64_t(scratch.laneU[j]);
        const std::uint64_t iv = std::uint64_t(scratch.laneV[j]);
        conflict += conflictWeight(v, iu, iv, e, t2, normal);
    }
    return support - conflict >= 0.0f;
}

// seenThrough where every view's projection of X was made at once (projectAll).
bool seenThroughLanes(const FusionGrids& grids, const FusionScratch& scratch, float support) {
    float seen = 0.0f;
    for (std::size_t j = 0; j < grids.conflict.size(); ++j) {
        if (scratch.laneInside[j] != 0 &&
            seenThroughBy(grids.conflict[j], j, std::uint64_t(scratch.laneU[j]),
                          std::uint64_t(scratch.laneV[j]), scratch.laneDepth[j], support, seen)) {
            return true;
        }
    }
    return false;
}
#endif

// Whether `support` outweighs the conflict at point X of a candidate with `normal`: the sum of
// the weights of the views that see through X (or disagree about the surface there), added in
// view order in single precision, with support - conflict >= 0 deciding. With bounded weights the
// sum stops as soon as the outcome is sure: adding a non-negative float never lowers a sum, so a
// conflict above the support (which is then finite) stays above it and leaves a negative
// difference; and when the conflict so far plus the largest weights of the views left stays
// within a finite support, so does the whole sum, which then leaves a difference of at least 0.
// A NaN support stops nothing early.
bool outweighsConflict(const FusionGrids& grids, const V3& X, const V3& normal, float t2,
                       float support) {
    const std::vector<ConflictView>& views = grids.conflict;
    const bool finiteSupport = support <= std::numeric_limits<float>::max();
    float conflict = 0.0f;
    for (std::size_t j = 0; j < views.size(); ++j) {
        if (conflictSumIsSure(grids, j, conflict, support, finiteSupport)) {
            return !(conflict > support);
        }
        const ConflictView& v = views[j];
        const DepthImage& view = *v.image;
        const double* a = v.a;
        const V3 rel = X - V3(v.t[0], v.t[1], v.t[2]);
        const V3 q(a[0] * rel.x + a[3] * rel.y + a[6] * rel.z,
                   a[1] * rel.x + a[4] * rel.y + a[7] * rel.z,
                   a[2] * rel.x + a[5] * rel.y + a[8] * rel.z);
        const double e = v.ideal ? q.z : cameraDepth(view.calibration, q);
        if (!(e > 0)) {
            continue;
        }
        vector2<double> uv;
        if (v.ideal) {
            const double g = 1.0 / q.z;
            const double px = q.x * g, py = q.y * g;
            uv = {v.centreU + (v.fb1 * px + v.b2 * py), v.centreV + v.f * py};
        } else {
            uv = view.calibration.project(q);
        }
        if (!(uv.x >= 0 && uv.y >= 0 && uv.x <= v.widthD && uv.y <= v.heightD)) {
            continue;
        }
        // Within 0 .. size the signed conversion truncates as the unsigned one would.
        const std::uint64_t iu =
            std::min<std::uint64_t>(std::uint64_t(std::int64_t(uv.x)), v.width - 1);
        const std::uint64_t iv =
            std::min<std::uint64_t>(std::uint64_t(std::int64_t(uv.y)), v.height - 1);
        conflict += conflictWeight(v, iu, iv, e, t2, normal);
    }
    return support - conflict >= 0.0f;
}

// Sorts by increasing depth exactly as std::sort does for up to 16 elements (libstdc++ sorts so
// few by plain insertion, moving an element to the front when it is less than the first), so
// that equal depths keep their order as before; more go to std::sort itself.
//
// Without a NaN depth that order is the stable one, so each candidate's place is its rank: the
// number of depths below its own plus the equal ones before it. Those are counted four depths at
// a time, with no branch on a comparison (insertion's branches go either way about as often on
// the depths of a pixel's views, and their mispredictions cost more than the counting).
bool sortByRank(DepthCandidate* c, std::size_t n) {
#if !defined(__SSE2__)
    (void)c, (void)n;
    return false;  // insertion then
#else
    alignas(16) float d[16];
    bool nan = false;
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = c[i].depth;
        nan |= std::isnan(d[i]);
    }
    if (nan) {
        return false;
    }
    for (std::size_t i = n; i < 16; ++i) {
        d[i] = std::numeric_limits<float>::infinity();  // after every depth and never before one
    }
    // The loops over the four registers unrolled, so that they stay registers: as loops, the
    // compiler kept them in memory and indexed them.
    __m128 depths[4];
    __m128i slots[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        depths[k] = _mm_load_ps(d + 4 * k);
        slots[k] = _mm_setr_epi32(4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3);
    }
    DepthCandidate sorted[16];
    for (std::size_t i = 0; i < n; ++i) {
        const __m128 own = _mm_set1_ps(d[i]);
        const __m128i at = _mm_set1_epi32(int(i));
        __m128i rank = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            // Each true comparison is -1 in its lane: subtracting counts it.
            const __m128i below = _mm_castps_si128(_mm_cmplt_ps(depths[k], own));
            const __m128i equalBefore = _mm_and_si128(
                _mm_castps_si128(_mm_cmpeq_ps(depths[k], own)), _mm_cmplt_epi32(slots[k], at));
            rank = _mm_sub_epi32(_mm_sub_epi32(rank, below), equalBefore);
        }
        rank = _mm_add_epi32(rank, _mm_shuffle_epi32(rank, _MM_SHUFFLE(1, 0, 3, 2)));
        rank = _mm_add_epi32(rank, _mm_shuffle_epi32(rank, _MM_SHUFFLE(2, 3, 0, 1)));
        sorted[_mm_cvtsi128_si32(rank)] = c[i];
    }
    std::copy(sorted, sorted + n, c);
    return true;
#endif
}

void sortByDepth(DepthCandidate* c, std::size_t n) {
    if (n <= 16 && sortByRank(c, n)) {
        return;
    }
    if (n > 16) {
        std::sort(c, c + n, [](const DepthCandidate& a, const DepthCandidate& b) {
            return a.depth < b.depth;
        });
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const DepthCandidate value = c[i];
        std::size_t j = i;
        if (value.depth < c[0].depth) {
            for (; j > 0; --j) {
                c[j] = c[j - 1];
            }
        } else {
            for (; value.depth < c[j - 1].depth; --j) {
                c[j] = c[j - 1];
            }
        }
        c[j] = value;
    }
}

// Asks for the lines of every view's rendering that pixel (x, y) and those after it in its row
// read next, `kRenderingLead` pixels ahead: the row below (rows y - 1 and y were read for the rows
// before) and the weights of row y. Each view's rendering is a stream of its own, and the
// candidates of a pixel read all of them: more streams than the processor's own prefetcher
// follows, so without this most of those lines arrive only when a candidate waits for them.
// Addresses stay inside each image; a hint changes no result.
constexpr std::uint64_t kRenderingLead = 32;

// Asks for the cache line holding `p`. GCC takes __builtin_prefetch for an operation without side
// effects and, since a C++ loop must end or act (-ffinite-loops, on from -O2), deletes a loop
// whose body holds nothing else: the loop below was compiled to nothing. Volatile assembly is an
// effect it keeps.
inline void requestLine(const float* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
}

inline void prefetchRenderings(const FusionGrids& grids, std::uint64_t width, std::uint64_t x,
                               std::uint64_t y) {
    const std::uint64_t ahead = std::min(x + kRenderingLead, width - 1);
    for (const ReprojectedView& r : grids.reprojected) {
        requestLine(r.depth + (y + 1) * width + ahead);
        requestLine(r.weight + y * r.weightStride + ahead);
    }
}

#if defined(ORB_FUSION_AVX2)
// Each function of this group carries the AVX2 target itself: clang ignores GCC's target
// pragma.
#define ORB_FUSION_TARGET __attribute__((target("avx2")))
namespace fusion_avx2 {

static_assert(sizeof(PendingNormal) == 4 * sizeof(double) && offsetof(PendingNormal, norm2) == 24,
              "four doubles a pending normal, stored from one register");

// The candidates of the interior pixel `pixel` (column x, row y) from every view's rendering,
// four views a register: what fusePixel's loop over the views collects, in view order, with the
// same pending normals (the scalar operations in their order, no fused multiply-adds), all of
// them stored into `normals` (padded to a multiple of four views), those of views without a
// candidate unread later. Its branches on each view's depths went either way often enough that
// their mispredictions cost more than the lanes. Returns the count, or 0 when the reference
// itself gives none (its candidate is always first otherwise).
ORB_FUSION_TARGET std::size_t collectAll(const std::vector<ReprojectedView>& views,
                                         std::uint64_t width, std::uint64_t x, std::uint64_t y,
                                         const V3& right, const V3& up, const V3& left,
                                         const V3& down, PendingNormal* normals,
                                         DepthCandidate* candidates) {
    const std::uint64_t pixel = y * width + x;
    const std::size_t n = views.size();
    const __m256d rx = _mm256_set1_pd(right.x), ry = _mm256_set1_pd(right.y),
                  rz = _mm256_set1_pd(right.z);
    const __m256d ux = _mm256_set1_pd(up.x), uy = _mm256_set1_pd(up.y), uz = _mm256_set1_pd(up.z);
    const __m256d lx = _mm256_set1_pd(left.x), ly = _mm256_set1_pd(left.y),
                  lz = _mm256_set1_pd(left.z);
    const __m256d dx = _mm256_set1_pd(down.x), dy = _mm256_set1_pd(down.y),
                  dz = _mm256_set1_pd(down.z);
    const __m128 zero = _mm_setzero_ps();
    std::size_t count = 0;
    for (std::size_t g = 0; g < n; g += 4) {
        // Built in registers: four scalar stores read back as one vector would miss the store
        // forwarding.
        const float* p[4];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            // Lanes past the last view read the reference's pixels and are never kept.
            p[k] = views[g + k < n ? g + k : 0].depth + pixel;
        }
        const auto lanes = [&](std::ptrdiff_t at) {
            return _mm_setr_ps(p[0][at], p[1][at], p[2][at], p[3][at]);
        };
        const std::ptrdiff_t w = std::ptrdiff_t(width);
        const __m128 centre = lanes(0), f0 = lanes(1), f1 = lanes(-w), f2 = lanes(-1),
                     f3 = lanes(w);
        const unsigned present = n - g >= 4 ? 0xFu : (1u << (n - g)) - 1u;
        __m128 ok = _mm_cmp_ps(centre, zero, _CMP_NEQ_UQ);
        ok = _mm_and_ps(ok, _mm_cmp_ps(f0, zero, _CMP_GT_OQ));
        ok = _mm_and_ps(ok, _mm_cmp_ps(f1, zero, _CMP_GT_OQ));
        ok = _mm_and_ps(ok, _mm_cmp_ps(f2, zero, _CMP_GT_OQ));
        ok = _mm_and_ps(ok, _mm_cmp_ps(f3, zero, _CMP_GT_OQ));
        const unsigned depthsOk = unsigned(_mm_movemask_ps(ok)) & present;
        const __m256d e0 = _mm256_cvtps_pd(f0), e1 = _mm256_cvtps_pd(f1), e2 = _mm256_cvtps_pd(f2),
                      e3 = _mm256_cvtps_pd(f3);
        // a = right d0 - left d2, b = up d1 - down d3, the cross product a x b and its norm2.
        const __m256d ax = _mm256_sub_pd(_mm256_mul_pd(rx, e0), _mm256_mul_pd(lx, e2));
        const __m256d ay = _mm256_sub_pd(_mm256_mul_pd(ry, e0), _mm256_mul_pd(ly, e2));
        const __m256d az = _mm256_sub_pd(_mm256_mul_pd(rz, e0), _mm256_mul_pd(lz, e2));
        const __m256d bx = _mm256_sub_pd(_mm256_mul_pd(ux, e1), _mm256_mul_pd(dx, e3));
        const __m256d by = _mm256_sub_pd(_mm256_mul_pd(uy, e1), _mm256_mul_pd(dy, e3));
        const __m256d bz = _mm256_sub_pd(_mm256_mul_pd(uz, e1), _mm256_mul_pd(dz, e3));
        const __m256d cx = _mm256_sub_pd(_mm256_mul_pd(ay, bz), _mm256_mul_pd(az, by));
        const __m256d cy = _mm256_sub_pd(_mm256_mul_pd(az, bx), _mm256_mul_pd(ax, bz));
        const __m256d cz = _mm256_sub_pd(_mm256_mul_pd(ax, by), _mm256_mul_pd(ay, bx));
        const __m256d n2 = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(cx, cx), _mm256_mul_pd(cy, cy)), _mm256_mul_pd(cz, cz));
        // nonZeroNormal's quick range: the rest (rare) goes through it.
        const __m256d sure = _mm256_and_pd(
            _mm256_cmp_pd(n2, _mm256_set1_pd(4e-40), _CMP_GE_OQ),
            _mm256_cmp_pd(n2, _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ));
        const __m256d t0 = _mm256_unpacklo_pd(cx, cy), t1 = _mm256_unpackhi_pd(cx, cy);
        const __m256d t2 = _mm256_unpacklo_pd(cz, n2), t3 = _mm256_unpackhi_pd(cz, n2);
        double* out = reinterpret_cast<double*>(normals + g);
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(out + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
        unsigned kept = depthsOk & unsigned(_mm256_movemask_pd(sure));
        for (unsigned rest = depthsOk & ~kept; rest != 0; rest &= rest - 1) {
            const unsigned k = unsigned(std::countr_zero(rest));
            kept |= nonZeroNormal(normals[g + k]) ? 1u << k : 0u;
        }
        if (g == 0 && (kept & 1u) == 0) {
            return 0;
        }
        // Every lane written, the count moved by the kept ones only: no branch a view. A weight
        // is read before its lane's verdict is known (kept only where a depth was drawn, which
        // wrote it).
        alignas(16) float depths[4];
        _mm_store_ps(depths, centre);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            const ReprojectedView& r = views[g + k < n ? g + k : 0];
            candidates[count] = {depths[k], r.weight[y * r.weightStride + x], std::uint32_t(g + k)};
            count += kept >> k & 1u;
        }
    }
    return count;
}

}  // namespace fusion_avx2
#undef ORB_FUSION_TARGET
#endif

// The fused depth of the interior pixel (x, y), 0 when nothing survives.
float fusePixel(const FusionInput& in, const FusionGrids& grids, const RowRays& rays,
                std::uint64_t x, std::uint64_t y, FusionScratch& scratch) {
    DepthCandidate* candidates = scratch.candidates.data();
    std::size_t count = 0;
    const std::uint64_t pixel = y * in.width + x;
    const V3 right = rays.row[x + 2], up = rays.above[x + 1], left = rays.row[x],
             down = rays.below[x + 1];
#if defined(ORB_FUSION_AVX2)
    if (grids.collectInLanes) {
        // Half the pixels of a reference lie in holes, mostly in long runs: those end here, on a
        // well predicted branch, before any view is read.
        if (grids.reprojected[0].depth[pixel] == 0.0f) {
            return 0.0f;
        }
        count = fusion_avx2::collectAll(grids.reprojected, in.width, x, y, right, up, left, down,
                                        scratch.normals.data(), candidates);
        if (count == 0) {
            return 0.0f;
        }
    }
#endif
    for (std::size_t i = count > 0 ? grids.reprojected.size() : 0; i < grids.reprojected.size();
         ++i) {
        const ReprojectedView& r = grids.reprojected[i];
        const float depth = r.depth[pixel];
        PendingNormal& n = scratch.normals[i];
        if (depth == 0.0f || !pendingNormal(r.depth + pixel, in.width, right, up, left, down, n) ||
            !nonZeroNormal(n)) {
            if (i == 0) {
                return 0.0f;
            }
            continue;
        }
        candidates[count++] = {depth, r.weight[y * r.weightStride + x], std::uint32_t(i)};
    }
    const DepthCandidate reference = candidates[0];
    const vector3<float> referenceNormal = unitNormal(scratch.normals[0]);
    sortByDepth(candidates, count);
    const double s = in.pixelScale;
    std::size_t chosen = count;
    // The support of a candidate is summed from the nearest on while depths lie below its limit;
    // limits only grow along the sorted list, so each sum goes on from where the last one stopped
    // (the same additions in the same order), unless a limit is less or NaN.
    float support = 0.0f;
    float lastLimit = 0.0f;
    std::size_t summed = 0;
    for (std::size_t k = 0; k < count && chosen == count; ++k) {
        const float dk = candidates[k].depth;
        const float t2 = float(2.0 * s * dk);
        const float limit = dk + t2;
        if (k == 0 || !(limit >= lastLimit)) {
            support = 0.0f;
            summed = 0;
        }
        lastLimit = limit;
        for (; summed < count && candidates[summed].depth < limit; ++summed) {
            support += candidates[summed].weight;
        }
        const V3 normal(unitNormal(scratch.normals[candidates[k].view]));
        const V3 X = in.centre + rays.row[x + 1] * double(dk);
#if defined(ORB_FUSION_AVX2)
        if (grids.lanes.used) {
            fusion_avx2::projectAll(grids.lanes, X, scratch.laneDepth.data(), scratch.laneU.data(),
                                    scratch.laneV.data(), scratch.laneInside.data());
            if (outweighsConflictLanes(grids, normal, t2, support, scratch) &&
                (!grids.seeThroughRemoval || !seenThroughLanes(grids, scratch, support))) {
                chosen = k;
            }
            continue;
        }
#endif
        if (outweighsConflict(grids, X, normal, t2, support) &&
            (!grids.seeThroughRemoval || !seenThrough(grids, X, support))) {
            chosen = k;
        }
    }
    if (chosen == count) {
        return 0.0f;
    }
    const DepthCandidate& c = candidates[chosen];
    const vector3<float> cn = unitNormal(scratch.normals[c.view]);
    const double nDot = double(referenceNormal.x) * cn.x + double(referenceNormal.y) * cn.y +
                        double(referenceNormal.z) * cn.z;
    if (std::fabs(double(reference.depth) - double(c.depth)) > 10.0 * s * reference.depth ||
        nDot < 0.9) {
        return 0.0f;
    }
    // Only the depths within two footprints, the band whose weights supported the choice, are
    // averaged: a wider band reaches across depth steps (an object's side in front of the ground
    // beside it) and pulls the average toward the nearer surface.
    const double band = kAverageFootprints * s * c.depth;
    const double lower = c.depth - band;
    const double upper = c.depth + band;
    std::size_t lo = chosen;
    std::size_t hi = chosen;
    while (lo > 0 && candidates[lo - 1].depth > lower) {
        --lo;
    }
    while (hi + 1 < count && candidates[hi + 1].depth < upper) {
        ++hi;
    }
    double weighted = 0;
    double weights = 0;
    for (std::size_t m = lo; m <= hi; ++m) {
        weighted += double(candidates[m].weight * candidates[m].depth);
        weights += double(candidates[m].weight);
    }
    return weights == 0 ? c.depth : float(weighted / weights);
}

// Cameras merge their contributions into the grid in camera order, whatever order they finish
// in, so that ties between equal weights and the order of float sums are the same at every thread
// count. The loop deals cameras out in increasing order and a dealt camera runs at once, so the
// camera whose turn it is is always running: nobody waits forever. A camera that fails gives up
// every waiter's turn (its exception ends the build).
class MergeTurns {
  public:
    class Turn {
      public:
        Turn(MergeTurns& turns, std::size_t index)
            : turns_(turns), index_(index), exceptions_(std::uncaught_exceptions()) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // Waits for this camera's turn; false when another camera failed meanwhile.
        bool await() {
            std::unique_lock lock(turns_.mutex_);
            turns_.changed_.wait(lock, [&] { return turns_.next_ == index_ || turns_.failed_; });
            return !turns_.failed_;
        }
        // Passes the turn on, after waiting for it, or gives every turn up on failure.
        ~Turn() {
            std::unique_lock lock(turns_.mutex_);
            if (std::uncaught_exceptions() > exceptions_) {
                turns_.failed_ = true;
            } else {
                turns_.changed_.wait(lock,
                                     [&] { return turns_.next_ == index_ || turns_.failed_; });
                turns_.next_ += turns_.failed_ ? 0 : 1;
            }
            lock.unlock();
            turns_.changed_.notify_all();
        }

      private:
        MergeTurns& turns_;
        std::size_t index_;
        int exceptions_;
    };

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    bool failed_ = false;
};

bool withoutMovingDistortion(const Calibration& c) {
    return c.k1 == 0 && c.k2 == 0 && c.k3 == 0 && c.k4 == 0 && c.p1 == 0 && c.p2 == 0 &&
           c.s1 == 0 && c.s2 == 0;
}

}  // namespace

namespace internal {

FusionForm fusionForm() {
    return chosenFusionForm.load(std::memory_order_relaxed);
}

void setFusionForm(FusionForm form) {
    chosenFusionForm.store(form, std::memory_order_relaxed);
}

bool seeThroughRemoval() {
    return removingSeenThrough.load(std::memory_order_relaxed);
}

void setSeeThroughRemoval(bool on) {
    removingSeenThrough.store(on, std::memory_order_relaxed);
}

}  // namespace internal

vector3<double> depthGridNormal(const DepthImage& image, const Calibration& calibration,
                                const Matrix3x3& rotation, std::uint64_t x, std::uint64_t y) {
    if (x + 1 >= image.width || y < 1 || x < 1 || y + 1 >= image.height) {
        return {};
    }
    return normalFromRays(image, pixelRays(calibration, rotation, x, y), x, y);
}

std::shared_ptr<typed_image<float>> depthNormalImage(const DepthImage& image) {
    if (image.data == nullptr || image.width == 0 || image.height == 0) {
        return nullptr;
    }
    auto normals = std::make_shared<typed_image<float>>(image.width, image.height, 4);
    const Matrix3x3 rotation = rotationPart(image.transform);
    const RayGrid grid(image.calibration, rotation, image.width, image.height);
    const std::uint64_t blocks = (image.height + kRowsPerBlock - 1) / kRowsPerBlock;
    internal::parallelForEach(blocks, [&](std::size_t block) {
        const std::uint64_t y0 = block * kRowsPerBlock;
        for (std::uint64_t y = y0; y < std::min(y0 + kRowsPerBlock, image.height); ++y) {
            float* row = normals->data + y * normals->stride;
            for (std::uint64_t x = 0; x < image.width; ++x) {
                row[4 * x] = image.data[y * image.width + x];
                row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = 0.0f;
            }
        }
        if (image.width < 3) {
            return;
        }
        // The border pixels' normals stay 0: they lack a neighbour.
        std::vector<V3> rays[3];
        forInteriorRows(grid, image.height, block, rays, [&](std::uint64_t y, const RowRays& r) {
            float* row = normals->data + y * normals->stride;
            const float* depth = image.data + y * image.width;
            for (std::uint64_t x = 1; x + 1 < image.width; ++x) {
                PendingNormal p;
                if (!pendingNormal(depth + x, image.width, r, x, p)) {
                    continue;
                }
                const V3 n = unitOrZero(p);
                row[4 * x + 1] = float(n.x);
                row[4 * x + 2] = float(n.y);
                row[4 * x + 3] = float(n.z);
            }
        });
    });
    return normals;
}

void fuseDepthImages(const FusionInput& input) {
    checkFusionInput(input);
    const std::size_t n = input.viewCount;
    FusionGrids grids{RayGrid(input.calibration, input.rotation, input.width, input.height),
                      {},
                      {},
                      {},
                      false,
                      {},
                      1.0,
                      {},
                      false,
                      internal::seeThroughRemoval()};
    grids.views.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        const DepthImage& view = *input.depthImages[j];
        grids.views.emplace_back(view.calibration, input.viewRotations[j], view.width, view.height);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const DepthImage& view = *input.depthImages[j];
        grids.conflict.push_back(
            conflictView(view, *input.weightImages[j], grids.views[j], usableNormals(input, j)));
        const typed_image<float>& w = *input.reprojectedWeights[j];
        grids.reprojected.push_back({input.reprojectedDepths[j]->data, w.data, w.stride});
    }
    setConflictBounds(input, grids);
    setViewLanes(grids);
    grids.collectInLanes = hasFusionAvx2() && internal::fusionForm() == internal::FusionForm::lanes;
    const int threads = internal::loopThreads();
    std::vector<FusionScratch> scratch(std::size_t(std::max(1, threads)));
    for (auto& s : scratch) {
        // Room for every lane of the last group of four views as well.
        s.candidates.resize((n + 3) / 4 * 4);
        s.normals.resize((n + 3) / 4 * 4);
        s.laneDepth.resize(grids.lanes.count);
        s.laneU.resize(grids.lanes.count);
        s.laneV.resize(grids.lanes.count);
        s.laneInside.resize(grids.lanes.count);
    }
    // The border rows and columns stay 0: the reference normal needs all four neighbours.
    const std::uint64_t blocks = (input.height + kRowsPerBlock - 1) / kRowsPerBlock;
    internal::parallelForSlots(blocks, 1, threads, [&](std::size_t block, int slot) {
        const std::uint64_t y0 = block * kRowsPerBlock;
        const std::uint64_t y1 = std::min(y0 + kRowsPerBlock, input.height);
        std::fill(input.output->data + y0 * input.width, input.output->data + y1 * input.width,
                  0.0f);
        if (input.width < 3) {
            return;
        }
        FusionScratch& s = scratch[std::size_t(slot)];
        forInteriorRows(grids.reference, input.height, block, s.rays,
                        [&](std::uint64_t y, const RowRays& rays) {
                            float* out = input.output->data + y * input.width;
                            for (std::uint64_t x = 1; x + 1 < input.width; ++x) {
                                // One request a view per 16 pixels: a line of 16 floats.
                                if (x % 16 == 1) {
                                    prefetchRenderings(grids, input.width, x, y);
                                }
                                out[x] = fusePixel(input, grids, rays, x, y, s);
                            }
                        });
    });
}

void accumulateDepthImages(const AccumulationInput& input) {
    const std::size_t n = input.transforms.size();
    if (!input.grid || input.depthImages.size() != n || input.colourImages.size() != n ||
        input.calibrations.size() != n) {
        throw std::runtime_error("Invalid accumulation input");
    }
    MergeTurns turns;
    std::size_t processed = 0;
    const typed_image<std::uint8_t> noColour;
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        MergeTurns::Turn turn(turns, i);
        const std::shared_ptr<DepthImage>& depth = input.depthImages[i];
        if (!depth || depth->data == nullptr) {
            return;
        }
        Calibration calibration = input.calibrations[i];
        calibration.width = depth->width;
        calibration.height = depth->height;
        if (calibration.type == Calibration::frame && withoutMovingDistortion(calibration)) {
            calibration.type = Calibration::ideal;
        }
        typed_image<float> view;
        view.width = depth->width;
        view.height = depth->height;
        view.channels = 1;
        view.stride = depth->width;
        view.data = depth->data;
        const typed_image<std::uint8_t>& colour =
            input.colourImages[i] ? *input.colourImages[i] : noColour;
        {
            auto lists = std::make_unique<AccumulationGrid::PointLists>();
            // A colour image of the wrong size adds nothing, like a missing depth image.
            (void)input.grid->addDepthImage(view, colour, input.transforms[i], calibration, *lists);
            if (!turn.await()) {
                return;
            }
            input.grid->mergeLists(*lists);
        }
        ++processed;
        if (input.progress) {
            input.progress->setProgress(double(processed) * 100.0 / double(n));
        }
    });
}

}  // namespace orb
