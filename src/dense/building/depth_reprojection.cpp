#include "dense/building/depth_reprojection.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ORB_DRAW_AVX2 1
#endif

#include "dense/building/internal/reprojection_form.h"
#include "dense/building/transform_helpers.h"
#include "foundation/parallel_for.h"
#include "image/processing/camera_projection.h"

namespace orb {

std::mutex& TargetRowLocks::forRow(const void* target, std::int64_t row) {
    const std::size_t h =
        std::hash<const void*>()(target) ^ (std::size_t(row) * 0x9E3779B97F4A7C15ull);
    return stripes_[h % stripes_.size()];
}

namespace {

constexpr std::int64_t kB = kReprojectionBlockSize;

// Entries past a block's last vertex, which the AVX2 lanes of the last quads of a row read (and
// mask off) when they load the corners of four quads at once.
constexpr std::size_t kLanePad = 8;

struct BlockVertices {
    // Target position in pixel-centre coordinates (X, Y) = (u - 0.5, v - 0.5) of the vertex's
    // float (u, v), exact in double; their floors; depth e and weight (set for present vertices
    // only).
    std::array<double, kB * kB + kLanePad> x, y;
    std::array<std::int32_t, kB * kB + kLanePad> ix, iy;
    std::array<float, kB * kB + kLanePad> e;
    // The source point in source camera space as (x, y, z, 0), four plain floats a vertex (not
    // zeroed before every pass as an array of vector3 would be), so that the facing test loads
    // each corner at once.
    alignas(16) std::array<float, kB * kB * 4> source;
    std::array<float, kB * kB> weight;
    // Present vertices (e > 0) of each row, bit x - x0 for column x: the quad loop visits only
    // quads with three or four of them (the part of a neighbour that falls outside the target
    // or on its holes has none), and the depth of an absent vertex is never read.
    std::array<std::uint32_t, kB> rowPresent;

    const float* point(int i) const { return &source[std::size_t(i) * 4]; }
};

// Matrix3x3 * vector3 inline: the vertex pass runs it for every pixel of every neighbour drawn
// into every reference.
inline vector3<double> times(const Matrix3x3& a, const vector3<double>& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

// Carries source pixels into the target camera.
struct SourceToTarget {
    bool ideal = false;
    // Ideal pinholes: the source ray of a pixel is kInvS (x + 0.5, y + 0.5, 1); the target's
    // homogeneous pixel of the point at depth d on it is d H (x + 0.5, y + 0.5, 1) + k, with
    // H = K_t R_M K_s^-1 and k = K_t t_M, whose third coordinate is the target depth.
    Matrix3x3 kInvS, h;
    vector3<double> k;
    Matrix4x4 m;
    const Calibration& cs;
    const Calibration& ct;

    SourceToTarget(const DepthImage& s, const DepthImage& t)
        : cs(s.calibration), ct(t.calibration) {
        m = inverse(t.transform) * s.transform;
        ideal = cs.type == Calibration::ideal && ct.type == Calibration::ideal;
        if (ideal) {
            (void)inverse3x3(cameraMatrix(cs), kInvS);  // singular: all-zero, every point at 0
            const Matrix3x3 kT = cameraMatrix(ct);
            h = kT * (rotationPart(m) * kInvS);
            k = times(kT, vector3<double>(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3));
        }
    }

    // Source point P, target pixel (u, v) and depth e of source pixel (x, y) at depth d, for
    // calibrations other than two ideal pinholes.
    void general(double x, double y, double d, vector3<double>& p, double& u, double& v,
                 double& e) const {
        p = cs.unproject({x + 0.5, y + 0.5}) * d;
        const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
        const vector3<double> q = transformPoint(m, p) / w;
        const vector2<double> uv = ct.project(q);
        u = uv.x;
        v = uv.y;
        e = ct.type <= Calibration::equisolid_fisheye ? q.z : q.norm();
    }
};

inline std::int32_t least(std::int32_t a, std::int32_t b, std::int32_t c) {
    return std::min(a, std::min(b, c));
}
inline std::int32_t greatest(std::int32_t a, std::int32_t b, std::int32_t c) {
    return std::max(a, std::max(b, c));
}

// Whether a pixel centre lies in a triangle, by its three edge functions. With the corners
// relative to the centre, (x_k, y_k), the edge from corner j to corner k has the value
// E = x_j y_k - y_j x_k there: negative inside for the triangles drawn (negative signed area). A
// centre on an edge belongs to the triangle when that edge bounds the spans on the right or from
// below, as the rows Y_top < r <= Y_bottom and columns X_left < c <= X_right of a scan conversion
// give it. The relative coordinates are exact (a float less a half-integer), and so are their
// products in double wherever a coordinate has at most 26 significant bits, as for a triangle of
// a few pixels with no corner within the target's first pixel (float u >= 1): then the sign of
// each E is exact and which centres the triangle covers does not depend on rounding. Elsewhere
// only a centre within rounding of an edge can flip.
inline bool edgeHolds(double value, double xFrom, double yFrom, double xTo, double yTo) {
    const double dy = yTo - yFrom;
    const bool closed = (dy < 0.0) | ((dy == 0.0) & (xTo > xFrom));
    return (value < 0.0) | ((value == 0.0) & closed);
}

// Coverage of centre (c, r) by the triangle with corners i[3]; a[k] receives the value of the
// edge opposite corner k (a[k] / signed area is corner k's barycentric share).
inline bool covers(const BlockVertices& bv, const int i[3], double c, double r, double a[3]) {
    const double x0 = bv.x[i[0]] - c, y0 = bv.y[i[0]] - r;
    const double x1 = bv.x[i[1]] - c, y1 = bv.y[i[1]] - r;
    const double x2 = bv.x[i[2]] - c, y2 = bv.y[i[2]] - r;
    a[0] = x1 * y2 - y1 * x2;
    a[1] = x2 * y0 - y2 * x0;
    a[2] = x0 * y1 - y0 * x1;
    // The largest value decides unless it is zero: all negative, inside; one positive, outside
    // whatever the ties (the values are finite: the corners lie within the target).
    const double most = std::max(a[0], std::max(a[1], a[2]));
    if (most != 0.0) {
        return most < 0.0;
    }
    return edgeHolds(a[0], x1, y1, x2, y2) & edgeHolds(a[1], x2, y2, x0, y0) &
           edgeHolds(a[2], x0, y0, x1, y1);
}

// Coverage of the 2 x 2 centres (c0 + (q & 1), r0 + (q >> 1)), q = 0 .. 3, by the triangle with
// corners i[3]: bit q of the result, as covers() decides each, with a[k][q] the value there of
// the edge opposite corner k. The two centres of a row share one pair of lanes: the same
// operations on the same values as covers() takes one by one, so the same bits.
inline __attribute__((always_inline)) unsigned coversFour(const BlockVertices& bv, const int i[3],
                                                          std::int64_t c0, std::int64_t r0,
                                                          double a[3][4]) {
#if defined(__SSE2__)
    const __m128d cols = _mm_setr_pd(double(c0), double(c0 + 1));
    const __m128d x0 = _mm_sub_pd(_mm_set1_pd(bv.x[i[0]]), cols);
    const __m128d x1 = _mm_sub_pd(_mm_set1_pd(bv.x[i[1]]), cols);
    const __m128d x2 = _mm_sub_pd(_mm_set1_pd(bv.x[i[2]]), cols);
    unsigned inside = 0, zero = 0;
    for (int row = 0; row < 2; ++row) {
        const double r = double(r0 + row);
        const __m128d y0 = _mm_set1_pd(bv.y[i[0]] - r), y1 = _mm_set1_pd(bv.y[i[1]] - r),
                      y2 = _mm_set1_pd(bv.y[i[2]] - r);
        const __m128d a0 = _mm_sub_pd(_mm_mul_pd(x1, y2), _mm_mul_pd(y1, x2));
        const __m128d a1 = _mm_sub_pd(_mm_mul_pd(x2, y0), _mm_mul_pd(y2, x0));
        const __m128d a2 = _mm_sub_pd(_mm_mul_pd(x0, y1), _mm_mul_pd(y0, x1));
        _mm_storeu_pd(&a[0][2 * row], a0);
        _mm_storeu_pd(&a[1][2 * row], a1);
        _mm_storeu_pd(&a[2][2 * row], a2);
        const __m128d most = _mm_max_pd(a0, _mm_max_pd(a1, a2));
        inside |= unsigned(_mm_movemask_pd(_mm_cmplt_pd(most, _mm_setzero_pd()))) << (2 * row);
        zero |= unsigned(_mm_movemask_pd(_mm_cmpeq_pd(most, _mm_setzero_pd()))) << (2 * row);
    }
    // A largest value of exactly zero: the tie rule, one centre at a time.
    while (zero != 0) {
        const unsigned q = unsigned(__builtin_ctz(zero));
        zero &= zero - 1;
        double v[3];
        inside |= unsigned(covers(bv, i, double(c0 + (q & 1)), double(r0 + (q >> 1)), v)) << q;
    }
    return inside;
#else
    // Without SSE2: the four centres one by one.
    unsigned inside = 0;
    for (unsigned q = 0; q < 4; ++q) {
        double v[3];
        inside |= unsigned(covers(bv, i, double(c0 + (q & 1)), double(r0 + (q >> 1)), v)) << q;
        for (int k = 0; k < 3; ++k) {
            a[k][q] = v[k];
        }
    }
    return inside;
#endif
}

// Signed area (X1 - X0)(Y2 - Y0) - (Y1 - Y0)(X2 - X0) of a triangle in target coordinates.
inline double signedArea(const BlockVertices& bv, const int i[3]) {
    const double x0 = bv.x[i[0]], y0 = bv.y[i[0]];
    return (bv.x[i[1]] - x0) * (bv.y[i[2]] - y0) - (bv.y[i[1]] - y0) * (bv.x[i[2]] - x0);
}

// The drop tests of a triangle that covers a pixel centre, made only then, since most triangles
// of a similar view's grid cover none. Extent: at most a quarter of the target's width and
// height.
bool withinQuarter(const BlockVertices& bv, const int i[3], double tw, double th) {
    const double minX = std::min(bv.x[i[0]], std::min(bv.x[i[1]], bv.x[i[2]]));
    const double maxX = std::max(bv.x[i[0]], std::max(bv.x[i[1]], bv.x[i[2]]));
    const double minY = std::min(bv.y[i[0]], std::min(bv.y[i[1]], bv.y[i[2]]));
    const double maxY = std::max(bv.y[i[0]], std::max(bv.y[i[1]], bv.y[i[2]]));
    return !(maxX - minX > 0.25 * tw || maxY - minY > 0.25 * th);
}

// Facing in source camera space (single precision but the final products): cosine between its
// normal and the viewing direction at least 0.05. Each lane holds one coordinate and takes the
// operations of vector3's cross, sum and dot products in their order, so the decision is the
// same to the bit as with scalar floats.
inline bool facesSource(const BlockVertices& bv, const int i[3]) {
#if defined(__SSE2__)
    const __m128 p0 = _mm_load_ps(bv.point(i[0])), p1 = _mm_load_ps(bv.point(i[1])),
                 p2 = _mm_load_ps(bv.point(i[2]));
    const __m128 u = _mm_sub_ps(p1, p0), w = _mm_sub_ps(p2, p0);
    // n = u x w = (u_y w_z - u_z w_y, u_z w_x - u_x w_z, u_x w_y - u_y w_x).
    const __m128 n = _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 0, 2, 1)),
                                           _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 1, 0, 2))),
                                _mm_mul_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 0, 2)),
                                           _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 0, 2, 1))));
    const __m128 g = _mm_mul_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), _mm_set1_ps(0.33333334f));
    // The three sums x + y + z, left to right, of g n, g g and n n, side by side in lanes 0 .. 2.
    __m128 gn = _mm_mul_ps(g, n), gg = _mm_mul_ps(g, g), nn = _mm_mul_ps(n, n),
           zero = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(gn, gg, nn, zero);
    const __m128 sums = _mm_add_ps(_mm_add_ps(gn, gg), nn);
    alignas(16) float out[4];
    _mm_store_ps(out, sums);
    const float h = -out[0];
    return h >= 0.0f && 0.0025 * double(out[1]) * double(out[2]) <= double(h) * double(h);
#else
    const auto at = [&](int k) {
        const float* p = bv.point(i[k]);
        return vector3<float>(p[0], p[1], p[2]);
    };
    const vector3<float> p0 = at(0), p1 = at(1), p2 = at(2);
    const vector3<float> n = (p1 - p0).cross(p2 - p0);
    const vector3<float> g = (p0 + p1 + p2) * 0.33333334f;
    const float h = -g.dot(n);
    return h >= 0.0f && 0.0025 * double(g.norm2()) * double(n.norm2()) <= double(h) * double(h);
#endif
}

bool keeps(const BlockVertices& bv, const int i[3], double tw, double th) {
    return withinQuarter(bv, i, tw, th) && facesSource(bv, i);
}

// Where to draw: the target images and their row locks.
struct DrawTarget {
    DepthImage& depth;
    typed_image<float>& weights;
    TargetRowLocks* locks;
    std::int64_t width, height;
    // A triangle whose corners' floors differ by at most 2 spans less than 3 pixels: within a
    // quarter of a target of at least 12 x 12.
    bool narrowWithinQuarter;
};

// One triangle of a quad: its corners in drawing order and its signed area.
struct Triangle {
    int i[3];
    double area;
};

// Depth and weight at a centre of triangle t with edge values a, barycentrically.
inline float depthAt(const BlockVertices& bv, const int i[3], const double a[3], double inv) {
    return float((a[0] * bv.e[i[0]] + a[1] * bv.e[i[1]] + a[2] * bv.e[i[2]]) * inv);
}
inline float weightAt(const BlockVertices& bv, const int i[3], const double a[3], double inv) {
    return float((a[0] * bv.weight[i[0]] + a[1] * bv.weight[i[1]] + a[2] * bv.weight[i[2]]) * inv);
}

// The rows r0..r1 and columns c0..c1 of the pixel centres inside the triangle's corners' box,
// limited to the target.
struct CentreBounds {
    std::int64_t r0, r1, c0, c1;
};
CentreBounds centreBounds(const BlockVertices& bv, const Triangle& t, const DrawTarget& to) {
    return {std::max<std::int64_t>(std::min({bv.iy[t.i[0]], bv.iy[t.i[1]], bv.iy[t.i[2]]}) + 1, 0),
            std::min<std::int64_t>(std::max({bv.iy[t.i[0]], bv.iy[t.i[1]], bv.iy[t.i[2]]}),
                                   to.height - 1),
            std::max<std::int64_t>(std::min({bv.ix[t.i[0]], bv.ix[t.i[1]], bv.ix[t.i[2]]}) + 1, 0),
            std::min<std::int64_t>(std::max({bv.ix[t.i[0]], bv.ix[t.i[1]], bv.ix[t.i[2]]}),
                                   to.width - 1)};
}

// Whether triangle t is drawn at all: negative signed area and the drop tests.
bool drawn(const BlockVertices& bv, const Triangle& t, const DrawTarget& to) {
    return t.area < 0.0 && keeps(bv, t.i, double(to.width), double(to.height));
}

// Draws a triangle whose corners' bounding box holds several pixel centres, row by row (a row of
// a triangle is one span), under the row locks when there are any.
void drawLarger(const BlockVertices& bv, const Triangle& t, const DrawTarget& to) {
    if (!drawn(bv, t, to)) {
        return;
    }
    const double inv = 1.0 / t.area;
    const auto [r0, r1, c0, c1] = centreBounds(bv, t, to);
    for (std::int64_t r = r0; r <= r1; ++r) {
        std::unique_lock<std::mutex> lock;
        if (to.locks != nullptr) {
            lock = std::unique_lock<std::mutex>(to.locks->forRow(&to.depth, r));
        }
        float* depthRow = to.depth.data + std::size_t(r) * std::size_t(to.width);
        float* weightRow = to.weights.data + std::size_t(r) * std::size_t(to.width);
        bool entered = false;
        for (std::int64_t c = c0; c <= c1; ++c) {
            double a[3];
            if (!covers(bv, t.i, double(c), double(r), a)) {
                if (entered) {
                    break;
                }
                continue;
            }
            entered = true;
            const float z = depthAt(bv, t.i, a, inv);
            if (depthRow[c] == 0.0f || depthRow[c] > z) {
                depthRow[c] = z;
                weightRow[c] = weightAt(bv, t.i, a, inv);
            }
        }
    }
}

// Finishes a triangle of at most 2 x 2 candidate centres, bit q of `covered` for the centre
// (c0 + (q & 1), r0 + (q >> 1)) it covers, edges[k][q * stride] the value there of the edge
// opposite corner k: the drop tests (`narrow`: the floors already prove the extent within a
// quarter), then depth and weight of each covered centre under the depth test.
template <int stride>
inline __attribute__((always_inline)) void drawCovered(const BlockVertices& bv, const int i[3],
                                                       std::int64_t r0, std::int64_t c0,
                                                       unsigned covered,
                                                       const double* const edges[3], bool narrow,
                                                       const DrawTarget& to) {
    const double area = signedArea(bv, i);
    if (!(area < 0.0) ||
        !(narrow ? facesSource(bv, i) : keeps(bv, i, double(to.width), double(to.height)))) {
        return;
    }
    const double inv = 1.0 / area;
    // Row by row, as the centres were drawn one by one.
    while (covered != 0) {
        const unsigned q = unsigned(__builtin_ctz(covered));
        covered &= covered - 1;
        const std::int64_t r = r0 + (q >> 1), c = c0 + (q & 1);
        const double a[3] = {edges[0][q * stride], edges[1][q * stride], edges[2][q * stride]};
        const float z = depthAt(bv, i, a, inv);
        const std::size_t at = std::size_t(r) * std::size_t(to.width) + std::size_t(c);
        std::unique_lock<std::mutex> lock;
        if (to.locks != nullptr) {
            lock = std::unique_lock<std::mutex>(to.locks->forRow(&to.depth, r));
        }
        if (to.depth.data[at] == 0.0f || to.depth.data[at] > z) {
            to.depth.data[at] = z;
            to.weights.data[at] = weightAt(bv, i, a, inv);
        }
    }
}

// Draws one triangle of a quad. The candidate centres are rows floor(Y_top) + 1 ...
// floor(Y_bottom) and columns likewise, within the target: most triangles of a similar view's
// grid have none, or one, which is tested alone; the drop tests are made only for a triangle
// that covers a centre.
inline __attribute__((always_inline)) void renderTriangle(const BlockVertices& bv, const int i[3],
                                                          const DrawTarget& to) {
    const int i0 = i[0], i1 = i[1], i2 = i[2];
    const std::int32_t loY = least(bv.iy[i0], bv.iy[i1], bv.iy[i2]);
    const std::int32_t hiY = greatest(bv.iy[i0], bv.iy[i1], bv.iy[i2]);
    const std::int64_t r0 = std::max<std::int64_t>(loY + 1, 0);
    const std::int64_t r1 = std::min<std::int64_t>(hiY, to.height - 1);
    if (r0 > r1) {
        return;
    }
    const std::int32_t loX = least(bv.ix[i0], bv.ix[i1], bv.ix[i2]);
    const std::int32_t hiX = greatest(bv.ix[i0], bv.ix[i1], bv.ix[i2]);
    const std::int64_t c0 = std::max<std::int64_t>(loX + 1, 0);
    const std::int64_t c1 = std::min<std::int64_t>(hiX, to.width - 1);
    if (c0 > c1) {
        return;
    }
    if (r1 - r0 > 1 || c1 - c0 > 1) {
        drawLarger(bv, Triangle{{i0, i1, i2}, signedArea(bv, i)}, to);
        return;
    }
    // At most 2 x 2 centres: all four tested at once into a mask of those covered, which one
    // branch then reads (a branch per centre, or per row and column of candidates, would be
    // mispredicted about every other time); candidates beyond the triangle's rows and columns
    // or the target are masked off.
    const unsigned valid = 1u | (unsigned(c1 > c0) << 1) | (unsigned(r1 > r0) << 2) |
                           (unsigned(c1 > c0 && r1 > r0) << 3);
    double edges[3][4];
    const unsigned covered = coversFour(bv, i, c0, r0, edges) & valid;
    if (covered == 0) {
        return;
    }
    const double* const values[3] = {edges[0], edges[1], edges[2]};
    drawCovered<1>(bv, i, r0, c0, covered, values,
                   to.narrowWithinQuarter && hiY - loY <= 2 && hiX - loX <= 2, to);
}

// The quads of row ry (relative to the block) whose corners are drawn: bit q of each mask for
// the quad at column q, whose corner a is vertex `base` + q.
struct QuadRow {
    std::uint32_t pb, pc, pd;  // corner b, c, d present
    std::uint32_t four;        // all four corners present
    std::uint32_t drawn;       // three or four present
    int base;
};

inline QuadRow quadRow(const BlockVertices& bv, std::int64_t ry, std::int64_t columns) {
    const std::uint32_t top = bv.rowPresent[std::size_t(ry)];
    const std::uint32_t bottom = bv.rowPresent[std::size_t(ry + 1)];
    const std::uint32_t pa = top, pb = top >> 1, pc = bottom, pd = bottom >> 1;
    const std::uint32_t last = (std::uint32_t(1) << (columns - 1)) - 1;  // quads of the row
    return {pb,
            pc,
            pd,
            pa & pb & pc & pd & last,
            ((pa & pb & (pc | pd)) | (pc & pd & (pa | pb))) & last,
            int(ry * kB)};
}

// The triangles of quad q, in drawing order; how many. Four corners: split along the diagonal
// whose depths differ less; three: the one triangle of them.
inline int quadTriangles(const BlockVertices& bv, const QuadRow& row, int q, int t[2][3]) {
    const int a = row.base + q, b = a + 1, c = a + int(kB), d = c + 1;
    if ((row.four >> q & 1u) != 0) {
        const bool ad = std::fabs(bv.e[a] - bv.e[d]) <= std::fabs(bv.e[b] - bv.e[c]);
        t[0][0] = a, t[0][1] = ad ? d : c, t[0][2] = b;
        t[1][0] = ad ? a : b, t[1][1] = c, t[1][2] = d;
        return 2;
    }
    if ((row.pd >> q & 1u) == 0) {
        t[0][0] = a, t[0][1] = c, t[0][2] = b;
    } else if ((row.pc >> q & 1u) == 0) {
        t[0][0] = a, t[0][1] = d, t[0][2] = b;
    } else if ((row.pb >> q & 1u) == 0) {
        t[0][0] = a, t[0][1] = c, t[0][2] = d;
    } else {
        t[0][0] = b, t[0][1] = c, t[0][2] = d;
    }
    return 1;
}

// Triangle pass of a block of `rows` x `columns` vertices, one triangle at a time.
void drawQuadsPlain(const BlockVertices& bv, std::int64_t rows, std::int64_t columns,
                    const DrawTarget& to) {
    for (std::int64_t ry = 0; ry + 1 < rows; ++ry) {
        const QuadRow row = quadRow(bv, ry, columns);
        std::uint32_t drawn = row.drawn;
        while (drawn != 0) {
            const int q = __builtin_ctz(drawn);
            drawn &= drawn - 1;
            int t[2][3];
            const int n = quadTriangles(bv, row, q, t);
            renderTriangle(bv, t[0], to);
            if (n == 2) {
                renderTriangle(bv, t[1], to);
            }
        }
    }
}

#if defined(ORB_DRAW_AVX2)
// Each function of this group carries the AVX2 target itself: clang ignores GCC's target
// pragma.
#define ORB_DRAW_TARGET __attribute__((target("avx2")))
namespace draw_avx2 {

// What the lanes found for four triangles, one per quad of a group (lane j for quad j): lane
// bits of those with more than 2 x 2 candidates (drawn one at a time), of those whose floors prove
// the extent within a quarter, and of those that go on to the finishing (large, or a valid
// candidate covered or on an edge); for each lane, the bits q of its valid candidates covered
// (largest edge value negative) and on an edge (largest value zero, for the tie rule), the edge
// values at each candidate and the candidates' first row and column.
struct LaneCoverage {
    alignas(32) double edges[3][4][4];  // [corner k][candidate q][lane]
    alignas(32) std::int64_t covered[4], onEdge[4];
    alignas(16) std::int32_t r0[4], c0[4];
    unsigned large = 0, narrow = 0, work = 0;
};

ORB_DRAW_TARGET inline unsigned laneBits(__m128i m) {
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(m)));
}

// renderTriangle's bounds and coversFour's edge values, in lanes: the same operations on the
// same values (corners (x[k], y[k]) as doubles, floors (ix[k], iy[k])), so the same bits.
ORB_DRAW_TARGET inline __attribute__((always_inline)) void coverLanes(
    const __m256d x[3], const __m256d y[3], const __m128i ix[3], const __m128i iy[3],
    __m128i widthLast, __m128i heightLast, bool narrowTarget, unsigned lanes, LaneCoverage& out) {
    const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
    const __m128i loY = _mm_min_epi32(iy[0], _mm_min_epi32(iy[1], iy[2]));
    const __m128i hiY = _mm_max_epi32(iy[0], _mm_max_epi32(iy[1], iy[2]));
    const __m128i loX = _mm_min_epi32(ix[0], _mm_min_epi32(ix[1], ix[2]));
    const __m128i hiX = _mm_max_epi32(ix[0], _mm_max_epi32(ix[1], ix[2]));
    const __m128i r0 = _mm_max_epi32(_mm_add_epi32(loY, one), zero);
    const __m128i r1 = _mm_min_epi32(hiY, heightLast);
    const __m128i c0 = _mm_max_epi32(_mm_add_epi32(loX, one), zero);
    const __m128i c1 = _mm_min_epi32(hiX, widthLast);
    const unsigned empty = laneBits(_mm_or_si128(_mm_cmpgt_epi32(r0, r1), _mm_cmpgt_epi32(c0, c1)));
    const __m128i moreRows = _mm_cmpgt_epi32(r1, r0), moreCols = _mm_cmpgt_epi32(c1, c0);
    const unsigned wide = laneBits(_mm_or_si128(_mm_cmpgt_epi32(_mm_sub_epi32(r1, r0), one),
                                                _mm_cmpgt_epi32(_mm_sub_epi32(c1, c0), one)));
    lanes &= ~empty;
    out.large = lanes & wide;
    const unsigned small = lanes & ~wide;
    out.work = out.large;
    if (small == 0) {
        return;
    }
    const __m128i three = _mm_set1_epi32(3);
    out.narrow = narrowTarget
                     ? laneBits(_mm_and_si128(_mm_cmpgt_epi32(three, _mm_sub_epi32(hiY, loY)),
                                              _mm_cmpgt_epi32(three, _mm_sub_epi32(hiX, loX))))
                     : 0u;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.r0), r0);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.c0), c0);
    // Candidate q's bit in the lanes where it is valid: the first always, the second with a
    // second column, the third with a second row, the fourth with both.
    const __m256i cols64 = _mm256_cvtepi32_epi64(moreCols),
                  rows64 = _mm256_cvtepi32_epi64(moreRows);
    const __m256i valid[4] = {
        _mm256_set1_epi64x(1), _mm256_and_si256(cols64, _mm256_set1_epi64x(2)),
        _mm256_and_si256(rows64, _mm256_set1_epi64x(4)),
        _mm256_and_si256(_mm256_and_si256(cols64, rows64), _mm256_set1_epi64x(8))};
    const __m256d colD[2] = {_mm256_cvtepi32_pd(c0), _mm256_cvtepi32_pd(_mm_add_epi32(c0, one))};
    const __m256d rowD[2] = {_mm256_cvtepi32_pd(r0), _mm256_cvtepi32_pd(_mm_add_epi32(r0, one))};
    const __m256d zeroD = _mm256_setzero_pd();
    __m256i covered = _mm256_setzero_si256(), onEdge = _mm256_setzero_si256();
    // Unrolled: as a loop, the compiler kept colD, rowD and valid in memory and indexed them,
    // about a tenth of the quad loop's instructions.
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const __m256d cq = colD[q & 1], rq = rowD[q >> 1];
        const __m256d x0 = _mm256_sub_pd(x[0], cq), y0 = _mm256_sub_pd(y[0], rq);
        const __m256d x1 = _mm256_sub_pd(x[1], cq), y1 = _mm256_sub_pd(y[1], rq);
        const __m256d x2 = _mm256_sub_pd(x[2], cq), y2 = _mm256_sub_pd(y[2], rq);
        const __m256d a0 = _mm256_sub_pd(_mm256_mul_pd(x1, y2), _mm256_mul_pd(y1, x2));
        const __m256d a1 = _mm256_sub_pd(_mm256_mul_pd(x2, y0), _mm256_mul_pd(y2, x0));
        const __m256d a2 = _mm256_sub_pd(_mm256_mul_pd(x0, y1), _mm256_mul_pd(y0, x1));
        _mm256_store_pd(out.edges[0][q], a0);
        _mm256_store_pd(out.edges[1][q], a1);
        _mm256_store_pd(out.edges[2][q], a2);
        const __m256d most = _mm256_max_pd(a0, _mm256_max_pd(a1, a2));
        covered = _mm256_or_si256(
            covered, _mm256_and_si256(_mm256_castpd_si256(_mm256_cmp_pd(most, zeroD, _CMP_LT_OQ)),
                                      valid[q]));
        onEdge = _mm256_or_si256(
            onEdge, _mm256_and_si256(_mm256_castpd_si256(_mm256_cmp_pd(most, zeroD, _CMP_EQ_OQ)),
                                     valid[q]));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.covered), covered);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.onEdge), onEdge);
    const __m256i none =
        _mm256_cmpeq_epi64(_mm256_or_si256(covered, onEdge), _mm256_setzero_si256());
    out.work |= small & ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(none)));
}

// drawLarger with four centres of a row tested at once: their edge values in double lanes (the
// operations of covers() on the same values, so the same bits), the coverage decided by the
// largest value as covers() decides it (an exact zero by the tie rule, one centre at a time), and
// the centres drawn in column order until the first one not covered after a covered one, where
// the row ends as in drawLarger. Depth and weight of each covered centre are drawLarger's, under
// the same depth test. The per-centre branch on the coverage, which no predictor guesses, is gone.
ORB_DRAW_TARGET void drawLargerLanes(const BlockVertices& bv, const Triangle& t,
                                     const DrawTarget& to) {
    if (!drawn(bv, t, to)) {
        return;
    }
    const double inv = 1.0 / t.area;
    const auto [r0, r1, c0, c1] = centreBounds(bv, t, to);
    const __m256d X0 = _mm256_set1_pd(bv.x[t.i[0]]), X1 = _mm256_set1_pd(bv.x[t.i[1]]),
                  X2 = _mm256_set1_pd(bv.x[t.i[2]]);
    const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d E0 = _mm256_set1_pd(double(bv.e[t.i[0]])),
                  E1 = _mm256_set1_pd(double(bv.e[t.i[1]])),
                  E2 = _mm256_set1_pd(double(bv.e[t.i[2]]));
    const __m256d W0 = _mm256_set1_pd(double(bv.weight[t.i[0]])),
                  W1 = _mm256_set1_pd(double(bv.weight[t.i[1]])),
                  W2 = _mm256_set1_pd(double(bv.weight[t.i[2]]));
    const __m256d inverse = _mm256_set1_pd(inv);
    for (std::int64_t r = r0; r <= r1; ++r) {
        std::unique_lock<std::mutex> lock;
        if (to.locks != nullptr) {
            lock = std::unique_lock<std::mutex>(to.locks->forRow(&to.depth, r));
        }
        float* depthRow = to.depth.data + std::size_t(r) * std::size_t(to.width);
        float* weightRow = to.weights.data + std::size_t(r) * std::size_t(to.width);
        const double rd = double(r);
        const __m256d y0 = _mm256_set1_pd(bv.y[t.i[0]] - rd),
                      y1 = _mm256_set1_pd(bv.y[t.i[1]] - rd),
                      y2 = _mm256_set1_pd(bv.y[t.i[2]] - rd);
        bool entered = false;
        for (std::int64_t c = c0; c <= c1; c += 4) {
            // Column c + l is exact in double (columns are far below 2^53), as double(c + l) is.
            const __m256d cols = _mm256_add_pd(_mm256_set1_pd(double(c)), steps);
            const __m256d x0 = _mm256_sub_pd(X0, cols), x1 = _mm256_sub_pd(X1, cols),
                          x2 = _mm256_sub_pd(X2, cols);
            const __m256d a0 = _mm256_sub_pd(_mm256_mul_pd(x1, y2), _mm256_mul_pd(y1, x2));
            const __m256d a1 = _mm256_sub_pd(_mm256_mul_pd(x2, y0), _mm256_mul_pd(y2, x0));
            const __m256d a2 = _mm256_sub_pd(_mm256_mul_pd(x0, y1), _mm256_mul_pd(y0, x1));
            const __m256d most = _mm256_max_pd(a0, _mm256_max_pd(a1, a2));
            const unsigned valid = c1 - c >= 3 ? 15u : (1u << unsigned(c1 - c + 1)) - 1u;
            unsigned covered =
                unsigned(_mm256_movemask_pd(_mm256_cmp_pd(most, zero, _CMP_LT_OQ))) & valid;
            unsigned ties =
                unsigned(_mm256_movemask_pd(_mm256_cmp_pd(most, zero, _CMP_EQ_OQ))) & valid;
            while (ties != 0) {
                const unsigned l = unsigned(__builtin_ctz(ties));
                ties &= ties - 1;
                double v[3];
                covered |= unsigned(covers(bv, t.i, double(c + l), rd, v)) << l;
            }
            // The run of covered centres drawn here: from lane 0 once entered, else from the
            // first covered lane; it ends at the first lane not covered.
            unsigned first = 0;
            if (!entered) {
                if (covered == 0) {
                    continue;
                }
                first = unsigned(__builtin_ctz(covered));
                entered = true;
            }
            const unsigned end = first + unsigned(__builtin_ctz(~(covered >> first)));
            // Depth and weight of the run's centres in lanes (depthAt's and weightAt's
            // operations in their order, rounded to float as they are), and the depth test as a
            // lane mask: only the run's centres are read or written.
            const unsigned run = ((1u << end) - 1u) & ~((1u << first) - 1u);
            const __m128i lanes =
                _mm_cmpgt_epi32(_mm_and_si128(_mm_set1_epi32(int(run)), _mm_setr_epi32(1, 2, 4, 8)),
                                _mm_setzero_si128());
            const __m128 z = _mm256_cvtpd_ps(_mm256_mul_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a0, E0), _mm256_mul_pd(a1, E1)),
                              _mm256_mul_pd(a2, E2)),
                inverse));
            const __m128 w = _mm256_cvtpd_ps(_mm256_mul_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a0, W0), _mm256_mul_pd(a1, W1)),
                              _mm256_mul_pd(a2, W2)),
                inverse));
            if (c + 3 < to.width) {
                // Four centres within the row: the old values are written back where the test
                // fails (the row is this block's alone, or held under its lock), since this
                // processor family's masked stores are microcoded and slow.
                const __m128 old = _mm_loadu_ps(depthRow + c);
                const __m128 pass = _mm_and_ps(
                    _mm_castsi128_ps(lanes),
                    _mm_or_ps(_mm_cmpeq_ps(old, _mm_setzero_ps()), _mm_cmpgt_ps(old, z)));
                _mm_storeu_ps(depthRow + c, _mm_blendv_ps(old, z, pass));
                _mm_storeu_ps(weightRow + c, _mm_blendv_ps(_mm_loadu_ps(weightRow + c), w, pass));
            } else {
                const __m128 old = _mm_maskload_ps(depthRow + c, lanes);
                const __m128i pass = _mm_and_si128(
                    lanes, _mm_castps_si128(_mm_or_ps(_mm_cmpeq_ps(old, _mm_setzero_ps()),
                                                      _mm_cmpgt_ps(old, z))));
                _mm_maskstore_ps(depthRow + c, pass, z);
                _mm_maskstore_ps(weightRow + c, pass, w);
            }
            if (end < 4) {
                break;  // a centre not covered after covered ones (or the row's last column)
            }
        }
    }
}

// Finishes lane j's triangle (corners i) as renderTriangle does after its bounds and coverage.
ORB_DRAW_TARGET inline __attribute__((always_inline)) void finishLane(const BlockVertices& bv,
                                                                      const int i[3],
                                                                      const LaneCoverage& cov,
                                                                      int j, const DrawTarget& to) {
    if ((cov.large >> j & 1u) != 0) {
        drawLargerLanes(bv, Triangle{{i[0], i[1], i[2]}, signedArea(bv, i)}, to);
        return;
    }
    const std::int64_t r0 = cov.r0[j], c0 = cov.c0[j];
    unsigned covered = unsigned(cov.covered[j]);
    // A largest edge value of exactly zero: the tie rule.
    for (unsigned onEdge = unsigned(cov.onEdge[j]); onEdge != 0; onEdge &= onEdge - 1) {
        const unsigned q = unsigned(__builtin_ctz(onEdge));
        double v[3];
        covered |= unsigned(covers(bv, i, double(c0 + (q & 1)), double(r0 + (q >> 1)), v)) << q;
    }
    if (covered == 0) {
        return;
    }
    const double* const edges[3] = {&cov.edges[0][0][j], &cov.edges[1][0][j], &cov.edges[2][0][j]};
    drawCovered<4>(bv, i, r0, c0, covered, edges, (cov.narrow >> j & 1u) != 0, to);
}

// Corners of four quads from vertex `at` on: a, b, c, d in lanes, absent lanes zeroed.
struct LaneCorners {
    __m256d x[4], y[4];
    __m128i ix[4], iy[4];
    __m128 e[4];
};

ORB_DRAW_TARGET inline void loadCorners(const BlockVertices& bv, int at, __m128i laneMask,
                                        LaneCorners& lc) {
    const __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(laneMask));
    const int offset[4] = {0, 1, int(kB), int(kB) + 1};
    // Unrolled, so that the corners stay in registers (about 5 % of the quad loop's instructions).
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const std::size_t v = std::size_t(at + offset[k]);
        lc.x[k] = _mm256_and_pd(_mm256_loadu_pd(&bv.x[v]), mask);
        lc.y[k] = _mm256_and_pd(_mm256_loadu_pd(&bv.y[v]), mask);
        lc.ix[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bv.ix[v]));
        lc.iy[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bv.iy[v]));
        lc.e[k] = _mm_and_ps(_mm_loadu_ps(&bv.e[v]), _mm_castsi128_ps(laneMask));
    }
}

// Bits 0 .. 3 of m at the even bits 0, 2, 4, 6.
ORB_DRAW_TARGET inline unsigned spreadEven(unsigned m) {
    return (m & 1u) | (m & 2u) << 1 | (m & 4u) << 2 | (m & 8u) << 3;
}

// Triangle pass of a block in groups of up to four neighbouring quads of a row: the bounds and
// candidate coverage of their four-cornered quads' triangles in lanes, then, in the plain form's
// order (quad by quad, a quad's two triangles in turn), the finishing of the triangles that need
// it and the three-cornered quads one at a time.
ORB_DRAW_TARGET void drawQuads(const BlockVertices& bv, std::int64_t rows, std::int64_t columns,
                               const DrawTarget& to) {
    const __m128i widthLast = _mm_set1_epi32(std::int32_t(to.width - 1));
    const __m128i heightLast = _mm_set1_epi32(std::int32_t(to.height - 1));
    const __m128i laneBit = _mm_setr_epi32(1, 2, 4, 8);
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (std::int64_t ry = 0; ry + 1 < rows; ++ry) {
        const QuadRow row = quadRow(bv, ry, columns);
        std::uint32_t drawn = row.drawn;
        while (drawn != 0) {
            const int q = __builtin_ctz(drawn);
            const unsigned group = (drawn >> q) & 0xFu;
            const unsigned four = (row.four >> q) & 0xFu;
            drawn &= ~(std::uint32_t(0xF) << q);
            LaneCoverage cov[2];
            unsigned ad = 0;
            if (four != 0) {
                const __m128i laneMask =
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(four)), laneBit), laneBit);
                LaneCorners lc;
                loadCorners(bv, row.base + q, laneMask, lc);
                // a, b, c, d = 0, 1, 2, 3; the diagonal a-d where |e_a - e_d| <= |e_b - e_c|.
                const __m128 adMask =
                    _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(lc.e[0], lc.e[3]), signless),
                                 _mm_and_ps(_mm_sub_ps(lc.e[1], lc.e[2]), signless));
                ad = unsigned(_mm_movemask_ps(adMask));
                const __m128i adI = _mm_castps_si128(adMask);
                const __m256d adD = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(adI));
                // (a, ad ? d : c, b) and (ad ? a : b, c, d).
                const __m256d x0[3] = {lc.x[0], _mm256_blendv_pd(lc.x[2], lc.x[3], adD), lc.x[1]};
                const __m256d y0[3] = {lc.y[0], _mm256_blendv_pd(lc.y[2], lc.y[3], adD), lc.y[1]};
                const __m128i ix0[3] = {lc.ix[0], _mm_blendv_epi8(lc.ix[2], lc.ix[3], adI),
                                        lc.ix[1]};
                const __m128i iy0[3] = {lc.iy[0], _mm_blendv_epi8(lc.iy[2], lc.iy[3], adI),
                                        lc.iy[1]};
                const __m256d x1[3] = {_mm256_blendv_pd(lc.x[1], lc.x[0], adD), lc.x[2], lc.x[3]};
                const __m256d y1[3] = {_mm256_blendv_pd(lc.y[1], lc.y[0], adD), lc.y[2], lc.y[3]};
                const __m128i ix1[3] = {_mm_blendv_epi8(lc.ix[1], lc.ix[0], adI), lc.ix[2],
                                        lc.ix[3]};
                const __m128i iy1[3] = {_mm_blendv_epi8(lc.iy[1], lc.iy[0], adI), lc.iy[2],
                                        lc.iy[3]};
                coverLanes(x0, y0, ix0, iy0, widthLast, heightLast, to.narrowWithinQuarter, four,
                           cov[0]);
                coverLanes(x1, y1, ix1, iy1, widthLast, heightLast, to.narrowWithinQuarter, four,
                           cov[1]);
            }
            // Bit 2j + t: triangle t of quad j, in drawing order.
            unsigned todo =
                spreadEven(cov[0].work) | spreadEven(cov[1].work) << 1 | spreadEven(group & ~four);
            while (todo != 0) {
                const int bit = __builtin_ctz(todo);
                todo &= todo - 1;
                const int j = bit >> 1;
                if ((four >> j & 1u) == 0) {
                    int t[2][3];
                    (void)quadTriangles(bv, row, q + j, t);
                    renderTriangle(bv, t[0], to);
                    continue;
                }
                const int a = row.base + q + j, b = a + 1, c = a + int(kB), d = c + 1;
                const bool diagonal = (ad >> j & 1u) != 0;
                if ((bit & 1) == 0) {
                    const int t[3] = {a, diagonal ? d : c, b};
                    finishLane(bv, t, cov[0], j, to);
                } else {
                    const int t[3] = {diagonal ? a : b, c, d};
                    finishLane(bv, t, cov[1], j, to);
                }
            }
        }
    }
}

}  // namespace draw_avx2
#undef ORB_DRAW_TARGET
#endif

// Stores an accepted vertex.
inline void storeVertex(BlockVertices& bv, std::size_t i, double u, double v, double e,
                        const vector3<double>& p, float weight) {
    bv.x[i] = double(float(u)) - 0.5;
    bv.y[i] = double(float(v)) - 0.5;
    // floor(X) of X >= -0.5: truncation of X + 1 (exact: the float u plus one half), less one.
    bv.ix[i] = std::int32_t(double(float(u)) + 0.5) - 1;
    bv.iy[i] = std::int32_t(double(float(v)) + 0.5) - 1;
    bv.e[i] = float(e);
    bv.source[i * 4] = float(p.x);
    bv.source[i * 4 + 1] = float(p.y);
    bv.source[i * 4 + 2] = float(p.z);
    bv.source[i * 4 + 3] = 0.0f;
    bv.weight[i] = weight;
}

#if defined(__SSE2__)
// Two neighbouring pixels x, x + 1 of row y of an ideal pinhole's vertex pass, one in each lane
// of the same operations as the scalar pass takes (so the same bits): both vertices are stored,
// and the result's bits 0 and 1 say which are present. An absent vertex's entries are never read.
inline unsigned carryIdealPair(const float* depthRow, const float* weightRow, std::int64_t x,
                               const SourceToTarget& carry, const vector3<double>& rayRow,
                               const vector3<double>& hRow, double tw, double th, std::size_t i,
                               BlockVertices& bv) {
    const Matrix3x3& a = carry.kInvS;
    const Matrix3x3& hm = carry.h;
    const __m128d d = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(depthRow + x))));  // two floats, as doubles
    const __m128d px = _mm_setr_pd(double(x) + 0.5, double(x + 1) + 0.5);
    const auto lane = [&](double m, double row) {
        return _mm_add_pd(_mm_mul_pd(_mm_set1_pd(m), px), _mm_set1_pd(row));
    };
    const __m128d sx = _mm_mul_pd(lane(a.m[0], rayRow.x), d);
    const __m128d sy = _mm_mul_pd(lane(a.m[3], rayRow.y), d);
    const __m128d sz = _mm_mul_pd(lane(a.m[6], rayRow.z), d);
    const __m128d e = _mm_add_pd(_mm_mul_pd(d, lane(hm.m[6], hRow.z)), _mm_set1_pd(carry.k.z));
    const __m128d inv = _mm_div_pd(_mm_set1_pd(1.0), e);
    const __m128d u =
        _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d, lane(hm.m[0], hRow.x)), _mm_set1_pd(carry.k.x)), inv);
    const __m128d v =
        _mm_mul_pd(_mm_add_pd(_mm_mul_pd(d, lane(hm.m[3], hRow.y)), _mm_set1_pd(carry.k.y)), inv);
    const __m128d zero = _mm_setzero_pd();
    __m128d ok = _mm_and_pd(_mm_cmpneq_pd(d, zero), _mm_cmpgt_pd(e, zero));
    ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(u, zero), _mm_cmple_pd(u, _mm_set1_pd(tw))));
    ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmple_pd(v, _mm_set1_pd(th))));
    // Rounded to float as the vertices hold them, and back.
    const __m128d uf = _mm_cvtps_pd(_mm_cvtpd_ps(u)), vf = _mm_cvtps_pd(_mm_cvtpd_ps(v));
    const __m128d half = _mm_set1_pd(0.5);
    // floor(X) of X >= -0.5 as storeVertex takes it: truncation of the float u plus one half.
    _mm_storeu_pd(&bv.x[i], _mm_sub_pd(uf, half));
    _mm_storeu_pd(&bv.y[i], _mm_sub_pd(vf, half));
    const __m128i ones = _mm_set1_epi32(1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bv.ix[i]),
                     _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(uf, half)), ones));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bv.iy[i]),
                     _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(vf, half)), ones));
    const __m128 ef = _mm_cvtpd_ps(e);
    _mm_storel_pi(reinterpret_cast<__m64*>(&bv.e[i]), ef);
    bv.weight[i] = weightRow[x];
    bv.weight[i + 1] = weightRow[x + 1];
    // (x, y, z, 0) of each: lanes 0 and 1 of the three rounded coordinates.
    const __m128 fx = _mm_cvtpd_ps(sx), fy = _mm_cvtpd_ps(sy), fz = _mm_cvtpd_ps(sz);
    const __m128 xy = _mm_unpacklo_ps(fx, fy);                     // x0 y0 x1 y1
    const __m128 z0 = _mm_unpacklo_ps(fz, _mm_setzero_ps());       // z0 0 z1 0
    _mm_store_ps(&bv.source[i * 4], _mm_movelh_ps(xy, z0));        // x0 y0 z0 0
    _mm_store_ps(&bv.source[(i + 1) * 4], _mm_movehl_ps(z0, xy));  // x1 y1 z1 0
    const __m128 positive = _mm_cmpgt_ps(ef, _mm_setzero_ps());
    return unsigned(_mm_movemask_pd(ok)) & unsigned(_mm_movemask_ps(positive));
}
#endif

#if defined(ORB_DRAW_AVX2)
// Each function of this group carries the AVX2 target itself: clang ignores GCC's target
// pragma.
#define ORB_DRAW_TARGET __attribute__((target("avx2")))
namespace vertex_avx2 {

// m px + row in every lane.
ORB_DRAW_TARGET inline __m256d affineLanes(double m, __m256d px, double row) {
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(m), px), _mm256_set1_pd(row));
}

// carryIdealPair's operations on four neighbouring pixels x .. x + 3 at a time, one in each lane
// (so the same bits): all four vertices are stored, and bits 0 .. 3 of the result say which are
// present.
ORB_DRAW_TARGET inline __attribute__((always_inline)) unsigned carryIdealFour(
    const float* depthRow, const float* weightRow, std::int64_t x, const SourceToTarget& carry,
    const vector3<double>& rayRow, const vector3<double>& hRow, double tw, double th, std::size_t i,
    BlockVertices& bv) {
    const Matrix3x3& a = carry.kInvS;
    const Matrix3x3& hm = carry.h;
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(depthRow + x));
    const __m256d px =
        _mm256_add_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(std::int32_t(x)),
                                                       _mm_setr_epi32(0, 1, 2, 3))),
                      _mm256_set1_pd(0.5));
    const __m256d sx = _mm256_mul_pd(affineLanes(a.m[0], px, rayRow.x), d);
    const __m256d sy = _mm256_mul_pd(affineLanes(a.m[3], px, rayRow.y), d);
    const __m256d sz = _mm256_mul_pd(affineLanes(a.m[6], px, rayRow.z), d);
    const __m256d e = _mm256_add_pd(_mm256_mul_pd(d, affineLanes(hm.m[6], px, hRow.z)),
                                    _mm256_set1_pd(carry.k.z));
    const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), e);
    const __m256d u =
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(d, affineLanes(hm.m[0], px, hRow.x)),
                                    _mm256_set1_pd(carry.k.x)),
                      inv);
    const __m256d v =
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(d, affineLanes(hm.m[3], px, hRow.y)),
                                    _mm256_set1_pd(carry.k.y)),
                      inv);
    const __m256d zero = _mm256_setzero_pd();
    __m256d ok =
        _mm256_and_pd(_mm256_cmp_pd(d, zero, _CMP_NEQ_UQ), _mm256_cmp_pd(e, zero, _CMP_GT_OS));
    ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OS),
                                         _mm256_cmp_pd(u, _mm256_set1_pd(tw), _CMP_LE_OS)));
    ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OS),
                                         _mm256_cmp_pd(v, _mm256_set1_pd(th), _CMP_LE_OS)));
    const __m256d uf = _mm256_cvtps_pd(_mm256_cvtpd_ps(u)),
                  vf = _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
    const __m256d half = _mm256_set1_pd(0.5);
    _mm256_storeu_pd(&bv.x[i], _mm256_sub_pd(uf, half));
    _mm256_storeu_pd(&bv.y[i], _mm256_sub_pd(vf, half));
    const __m128i ones = _mm_set1_epi32(1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&bv.ix[i]),
                     _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(uf, half)), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&bv.iy[i]),
                     _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(vf, half)), ones));
    const __m128 ef = _mm256_cvtpd_ps(e);
    _mm_storeu_ps(&bv.e[i], ef);
    _mm_storeu_ps(&bv.weight[i], _mm_loadu_ps(weightRow + x));
    // (x, y, z, 0) of each: the four rounded coordinates transposed.
    __m128 fx = _mm256_cvtpd_ps(sx), fy = _mm256_cvtpd_ps(sy), fz = _mm256_cvtpd_ps(sz),
           fw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(fx, fy, fz, fw);
    _mm_store_ps(&bv.source[i * 4], fx);
    _mm_store_ps(&bv.source[(i + 1) * 4], fy);
    _mm_store_ps(&bv.source[(i + 2) * 4], fz);
    _mm_store_ps(&bv.source[(i + 3) * 4], fw);
    const __m128 positive = _mm_cmpgt_ps(ef, _mm_setzero_ps());
    return unsigned(_mm256_movemask_pd(ok)) & unsigned(_mm_movemask_ps(positive));
}

// The ideal pinhole vertex pass of row y from column x on, four pixels at a time while four
// remain: the present bits (bit x - x0) are or-ed into `present`; returns the first column left.
ORB_DRAW_TARGET std::int64_t carryIdealFours(
    const float* depthRow, const float* weightRow, std::int64_t x, std::int64_t x0, std::int64_t x1,
    std::int64_t y, std::int64_t y0, const SourceToTarget& carry, const vector3<double>& rayRow,
    const vector3<double>& hRow, double tw, double th, std::uint32_t& present, BlockVertices& bv) {
    for (; x + 3 < x1; x += 4) {
        // Four zero depths carry no vertex: nothing is stored for them, as the one-pixel form
        // stores nothing for a zero depth (no later step reads a vertex that is not present).
        // A grid is zero in long runs outside the working region, about two fifths of the
        // source pixels drawn in the benchmark's scene.
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(depthRow + x), _mm_setzero_ps())) == 0) {
            continue;
        }
        const std::size_t i = std::size_t((y - y0) * kB + (x - x0));
        present |= std::uint32_t(
                       carryIdealFour(depthRow, weightRow, x, carry, rayRow, hRow, tw, th, i, bv))
                   << (x - x0);
    }
    return x;
}

}  // namespace vertex_avx2
#undef ORB_DRAW_TARGET
#endif

// Vertex pass of one block: carries every valid source pixel into the target (`fours`: four
// pinhole pixels at a time in AVX2 lanes, where the processor has them).
void carryVertices(const DepthImage& source, const typed_image<float>& sourceWeights,
                   const SourceToTarget& carry, double tw, double th, std::int64_t x0,
                   std::int64_t y0, std::int64_t x1, std::int64_t y1, bool fours,
                   BlockVertices& bv) {
    (void)fours;  // only x86-64 has the four-pixel form
    for (std::int64_t y = y0; y < y1; ++y) {
        const float* depthRow = source.data + std::size_t(y) * source.width;
        const float* weightRow = sourceWeights.data + std::size_t(y) * source.width;
        const double py = double(y) + 0.5;
        // Row-constant parts of the source ray and of the target's homogeneous pixel.
        const Matrix3x3& a = carry.kInvS;
        const Matrix3x3& hm = carry.h;
        const vector3<double> rayRow(a.m[1] * py + a.m[2], a.m[4] * py + a.m[5],
                                     a.m[7] * py + a.m[8]);
        const vector3<double> hRow(hm.m[1] * py + hm.m[2], hm.m[4] * py + hm.m[5],
                                   hm.m[7] * py + hm.m[8]);
        std::uint32_t present = 0;
        std::int64_t x = x0;
#if defined(ORB_DRAW_AVX2)
        if (carry.ideal && fours) {
            x = vertex_avx2::carryIdealFours(depthRow, weightRow, x, x0, x1, y, y0, carry, rayRow,
                                             hRow, tw, th, present, bv);
        }
#endif
#if defined(__SSE2__)
        if (carry.ideal) {
            for (; x + 1 < x1; x += 2) {
                const std::size_t i = std::size_t((y - y0) * kB + (x - x0));
                present |= std::uint32_t(carryIdealPair(depthRow, weightRow, x, carry, rayRow, hRow,
                                                        tw, th, i, bv))
                           << (x - x0);
            }
        }
#endif
        for (; x < x1; ++x) {
            const std::size_t i = std::size_t((y - y0) * kB + (x - x0));
            const double d = depthRow[x];
            if (d == 0.0) {
                continue;
            }
            vector3<double> p;
            double u, v, e;
            if (carry.ideal) {
                const double px = double(x) + 0.5;
                p = vector3<double>(a.m[0] * px + rayRow.x, a.m[3] * px + rayRow.y,
                                    a.m[6] * px + rayRow.z) *
                    d;
                e = d * (hm.m[6] * px + hRow.z) + carry.k.z;
                const double inv = 1.0 / e;
                u = (d * (hm.m[0] * px + hRow.x) + carry.k.x) * inv;
                v = (d * (hm.m[3] * px + hRow.y) + carry.k.y) * inv;
            } else {
                carry.general(double(x), double(y), d, p, u, v, e);
            }
            if (!(e > 0.0 && u >= 0.0 && u <= tw && v >= 0.0 && v <= th)) {
                continue;
            }
            storeVertex(bv, i, u, v, e, p, weightRow[x]);
            present |= std::uint32_t(bv.e[i] > 0.0f) << (x - x0);
        }
        bv.rowPresent[std::size_t(y - y0)] = present;
    }
}

void checkWeights(const DepthImage& d, const typed_image<float>& w) {
    if (w.width != d.width || w.height != d.height || w.channels != 1 || w.stride != w.width ||
        (d.pixelCount() > 0 && w.data == nullptr)) {
        throw std::runtime_error("Depth and weight image sizes differ");
    }
}

}  // namespace

namespace {

bool hasAvx2() {
#if defined(ORB_DRAW_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}

void drawQuadsIn(internal::DrawForm form, const BlockVertices& bv, std::int64_t rows,
                 std::int64_t columns, const DrawTarget& to) {
#if defined(ORB_DRAW_AVX2)
    if (form == internal::DrawForm::avx2 && hasAvx2()) {
        draw_avx2::drawQuads(bv, rows, columns, to);
        return;
    }
#endif
    (void)form;
    drawQuadsPlain(bv, rows, columns, to);
}

}  // namespace

namespace internal {

DrawForm preferredDrawForm() {
    return hasAvx2() ? DrawForm::avx2 : DrawForm::plain;
}

void reprojectDepthBlockAs(DrawForm form, const DepthImage& source,
                           const typed_image<float>& sourceWeights, DepthImage& target,
                           typed_image<float>& targetWeights, std::int64_t x0, std::int64_t y0,
                           std::int64_t x1, std::int64_t y1, TargetRowLocks* locks) {
    if (x0 < 0 || y0 < 0 || y1 > std::int64_t(source.height) || x1 > std::int64_t(source.width) ||
        x1 > x0 + kB || y1 > y0 + kB) {
        throw std::runtime_error("Out of bounds block size");
    }
    checkWeights(source, sourceWeights);
    checkWeights(target, targetWeights);
    if (x1 <= x0 || y1 <= y0 || target.pixelCount() == 0) {
        return;
    }
    const SourceToTarget carry(source, target);
    BlockVertices bv;
    carryVertices(source, sourceWeights, carry, double(target.width), double(target.height), x0, y0,
                  x1, y1, form == DrawForm::avx2 && hasAvx2(), bv);
    const DrawTarget to{target,
                        targetWeights,
                        locks,
                        std::int64_t(target.width),
                        std::int64_t(target.height),
                        0.25 * double(target.width) >= 3.0 && 0.25 * double(target.height) >= 3.0};
    drawQuadsIn(form, bv, y1 - y0, x1 - x0, to);
}

}  // namespace internal

void reprojectDepthBlock(const DepthImage& source, const typed_image<float>& sourceWeights,
                         DepthImage& target, typed_image<float>& targetWeights, std::int64_t x0,
                         std::int64_t y0, std::int64_t x1, std::int64_t y1, TargetRowLocks* locks) {
    static const internal::DrawForm form = internal::preferredDrawForm();
    internal::reprojectDepthBlockAs(form, source, sourceWeights, target, targetWeights, x0, y0, x1,
                                    y1, locks);
}

namespace {

// Checks one block's view against the lists and draws it.
void drawListedBlock(const ReprojectionBlock& b,
                     const std::vector<std::shared_ptr<DepthImage>>& depthImages,
                     const std::vector<std::shared_ptr<typed_image<float>>>& weightImages,
                     const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths,
                     const std::vector<std::shared_ptr<typed_image<float>>>& reprojectedWeights,
                     TargetRowLocks* locks) {
    const auto i = std::size_t(b.view);
    if (b.view < 0 || i >= depthImages.size() || i >= weightImages.size() ||
        i >= reprojectedDepths.size() || i >= reprojectedWeights.size()) {
        throw std::runtime_error("Out of bounds depth map index");
    }
    if (!depthImages[i] || !weightImages[i] || !reprojectedDepths[i] || !reprojectedWeights[i]) {
        throw std::runtime_error("Null depth image");
    }
    reprojectDepthBlock(*depthImages[i], *weightImages[i], *reprojectedDepths[i],
                        *reprojectedWeights[i], b.x0, b.y0, b.x1, b.y1, locks);
}

// The blocks grouped by the target they draw into (a view index out of range or without a
// target forms a group of its own, to fail when drawn), groups in order of first appearance and
// each group's blocks in list order.
std::vector<std::vector<std::size_t>> blocksByTarget(
    const std::vector<ReprojectionBlock>& blocks,
    const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<const DepthImage*> targets;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto i = std::size_t(blocks[k].view);
        const DepthImage* target = blocks[k].view >= 0 && i < reprojectedDepths.size()
                                       ? reprojectedDepths[i].get()
                                       : nullptr;
        const auto found =
            target ? std::find(targets.begin(), targets.end(), target) : targets.end();
        if (found == targets.end()) {
            targets.push_back(target);
            groups.emplace_back();
            groups.back().push_back(k);
        } else {
            groups[std::size_t(found - targets.begin())].push_back(k);
        }
    }
    return groups;
}

}  // namespace

void reprojectDepthBlocks(
    const std::vector<ReprojectionBlock>& blocks,
    const std::vector<std::shared_ptr<DepthImage>>& depthImages,
    const std::vector<std::shared_ptr<typed_image<float>>>& weightImages,
    const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths,
    const std::vector<std::shared_ptr<typed_image<float>>>& reprojectedWeights,
    ExceptionHolder& errors, bool clearTargets) {
    const int threads = internal::loopThreads();
    const auto groups = blocksByTarget(blocks, reprojectedDepths);
    // Cleared as late as possible: a target cleared long before it is drawn (all of a reference's
    // renderings at once) has left the caches by then, and the drawing's depth test reads every
    // line of it again.
    const auto clear = [&](const std::vector<std::size_t>& group) {
        const auto i = std::size_t(blocks[group.front()].view);
        if (clearTargets && blocks[group.front()].view >= 0 && i < reprojectedDepths.size() &&
            reprojectedDepths[i] && reprojectedDepths[i]->data != nullptr) {
            DepthImage& t = *reprojectedDepths[i];
            std::fill(t.data, t.data + t.pixelCount(), 0.0f);
        }
    };
    if (groups.size() >= std::size_t(std::max(1, threads))) {
        // Enough targets to keep every thread busy: each target is drawn by one thread, its
        // blocks in order, without locks.
        internal::parallelFor(groups.size(), 1, threads, [&](std::size_t g) {
            runCapturing(errors, [&] {
                clear(groups[g]);
                for (const std::size_t k : groups[g]) {
                    if (errors.failed()) {
                        return;
                    }
                    drawListedBlock(blocks[k], depthImages, weightImages, reprojectedDepths,
                                    reprojectedWeights, nullptr);
                }
            });
        });
        return;
    }
    for (const auto& group : groups) {
        clear(group);
    }
    TargetRowLocks locks;
    internal::parallelFor(blocks.size(), 1, threads, [&](std::size_t k) {
        runCapturing(errors, [&] {
            drawListedBlock(blocks[k], depthImages, weightImages, reprojectedDepths,
                            reprojectedWeights, &locks);
        });
    });
}

}  // namespace orb
