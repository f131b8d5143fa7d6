#include "numeric/planar_transform.h"

#include "numeric/fundamental_ransac.h"
#include "numeric/internal/dlt_normalisation.h"
#include "numeric/internal/point_mask.h"
#include "numeric/linear_algebra.h"
#include "numeric/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

namespace {

constexpr int kHomographyUnknowns = 9;

// Copies the 3x3 result to H when all of it is finite; otherwise H is left as it was.
bool storeIfFinite(double* H, const double* out) {
    if (!allFinite(out, 9)) {
        return false;
    }
    std::copy(out, out + 9, H);
    return true;
}

// Centroid of the selected points and the sum of their squared distances from the origin;
// false when none is selected.
bool selectedCentroid(const double* p, std::size_t n, const unsigned char* mask, double& cx,
                      double& cy, double& mag) {
    cx = 0, cy = 0, mag = 0;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            cx += p[2 * i];
            cy += p[2 * i + 1];
            mag += p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1];
            ++m;
        }
    }
    if (m == 0) {
        return false;
    }
    cx /= static_cast<double>(m);
    cy /= static_cast<double>(m);
    return true;
}

// True when the selected points are coincident or all on one line: the width of their scatter
// across its principal axis compared with the total, and the total with the distance of the
// points from the origin. The narrow width is summed along the normal of the axis rather than
// taken from the smaller eigenvalue, whose closed form cancels to rounding noise of the order of
// 2^-52 times the larger and would hide an exact line.
bool pointsCollinear(const double* p, std::size_t n, const unsigned char* mask) {
    double cx, cy, mag;
    if (!selectedCentroid(p, n, mask, cx, cy, mag)) {
        return true;
    }
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            const double dx = p[2 * i] - cx, dy = p[2 * i + 1] - cy;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
    }
    // Normal (nx, ny) of the principal axis at angle atan2(2·sxy, sxx − syy) / 2.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double nx = -std::sin(angle), ny = std::cos(angle);
    double narrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            const double along = (p[2 * i] - cx) * nx + (p[2 * i + 1] - cy) * ny;
            narrow += along * along;
        }
    }
    const double total = sxx + syy;
    const double r2 = kPlanarDegenerateRatio * kPlanarDegenerateRatio;
    return !(total > r2 * mag) || !(narrow > r2 * total);
}

// True when the selected points coincide (their scatter is negligible against their distance
// from the origin).
bool pointsCoincident(const double* p, std::size_t n, const unsigned char* mask) {
    double cx, cy, mag;
    if (!selectedCentroid(p, n, mask, cx, cy, mag)) {
        return true;
    }
    double spread = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            const double dx = p[2 * i] - cx, dy = p[2 * i + 1] - cy;
            spread += dx * dx + dy * dy;
        }
    }
    return !(spread > kPlanarDegenerateRatio * kPlanarDegenerateRatio * mag);
}

// True when a, b, c lie on one line: the sine of the angle at a is negligible (or an edge has no
// length).
bool threeCollinear(const double* a, const double* b, const double* c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1];
    const double vx = c[0] - a[0], vy = c[1] - a[1];
    const double cross = std::fabs(ux * vy - uy * vx);
    return !(cross > kPlanarDegenerateRatio * std::hypot(ux, uy) * std::hypot(vx, vy));
}

// For exactly four selected points: true when any three of them are collinear.
bool anyThreeCollinear(const double* p, std::size_t n, const unsigned char* mask) {
    const double* q[kHomographySampleSize];
    int m = 0;
    for (std::size_t i = 0; i < n && m < kHomographySampleSize; ++i) {
        if (internal::selected(mask, i)) {
            q[m++] = p + 2 * i;
        }
    }
    return threeCollinear(q[0], q[1], q[2]) || threeCollinear(q[0], q[1], q[3]) ||
           threeCollinear(q[0], q[2], q[3]) || threeCollinear(q[1], q[2], q[3]);
}

// c = Aᵀ·A (cols x cols) of the rows x cols matrix A.
void normalMatrix(const double* A, std::size_t rows, int cols, double* c) {
    std::fill(c, c + cols * cols, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        const double* a = A + r * cols;
        for (int i = 0; i < cols; ++i) {
            for (int j = i; j < cols; ++j) {
                c[i * cols + j] += a[i] * a[j];
            }
        }
    }
    for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < i; ++j) {
            c[i * cols + j] = c[j * cols + i];
        }
    }
}

double squaredHomographyTransferError(const double* H, const double* p, const double* q) {
    const double x = p[0], y = p[1];
    const double w = H[6] * x + H[7] * y + H[8];
    const double ex = (H[0] * x + H[1] * y + H[2]) / w - q[0];
    const double ey = (H[3] * x + H[4] * y + H[5]) / w - q[1];
    return ex * ex + ey * ey;
}

// Random sampling over minimal samples of K pairs, each fitted by estimate (an estimator of
// this file) and scored by the transfer error; the common body of the ransac* members.
template <int K, class Estimate>
std::size_t ransacPlanar(double* H, const double* source, const double* target, std::size_t n,
                         unsigned char* mask, double threshold, double confidence,
                         SampleGenerator& rng, Estimate estimate) {
    if (n < K) {
        return 0;
    }
    const double t2 = threshold * threshold;
    auto inlier = [&](const double* G, std::size_t i) {
        return t2 > squaredHomographyTransferError(G, source + 2 * i, target + 2 * i);
    };
    auto solve = [&](const std::uint64_t* sample, double* candidates) {
        double s[2 * K], t[2 * K];
        gatherSample(s, source, sample, K, 2);
        gatherSample(t, target, sample, K, 2);
        return estimate(candidates, s, t, K, nullptr) ? 1 : 0;
    };
    const std::size_t best = runSampleConsensus(H, 9, n, K, 1, kPlanarRansacMaxIterations,
                                                confidence, rng, solve, inlier);
    if (best > 0 && mask) {
        rewriteInlierMask(mask, n, [&](std::size_t i) { return inlier(H, i); });
    }
    return best;
}

}  // namespace

bool estimateHomography(double* H, const double* source, const double* target, std::size_t n,
                        const unsigned char* mask) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m += internal::selected(mask, i) ? 1 : 0;
    }
    if (m < kHomographySampleSize) {
        return false;
    }
    if (m == kHomographySampleSize) {
        if (anyThreeCollinear(source, n, mask) || anyThreeCollinear(target, n, mask)) {
            return false;
        }
    } else if (pointsCollinear(source, n, mask) || pointsCollinear(target, n, mask)) {
        return false;
    }

    double c[2], s[2];
    if (!centroidAndMeanDeviation<2>(target, n, mask, m, c, s)) {
        return false;
    }
    const double cx = c[0], cy = c[1], sx = s[0], sy = s[1];

    std::vector<double> A(m * 2 * kHomographyUnknowns);
    double* row = A.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        const double x = source[2 * i], y = source[2 * i + 1];
        const double u = (target[2 * i] - cx) / sx, v = (target[2 * i + 1] - cy) / sy;
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, -u};
        const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, -v};
        std::copy(r0, r0 + 9, row);
        std::copy(r1, r1 + 9, row + 9);
        row += 18;
    }
    double w[9], vT[81];
    if (m == kHomographySampleSize) {
        svd(A.data(), 9, 8, 9, w, nullptr, 0, vT, 9, nullptr);
    } else {
        double N[81];
        normalMatrix(A.data(), 2 * m, 9, N);
        svd(N, 9, 9, 9, w, nullptr, 0, vT, 9, nullptr);
    }
    double h[9];
    std::copy(vT + 72, vT + 81, h);
    // A last entry of zero maps the origin to infinity and cannot be scaled to 1.
    if (h[8] == 0) {
        return false;
    }
    for (int k = 0; k < 8; ++k) {
        h[k] /= h[8];
    }
    h[8] = 1;
    double out[9];
    for (int k = 0; k < 3; ++k) {
        out[k] = sx * h[k] + cx * h[6 + k];
        out[3 + k] = sy * h[3 + k] + cy * h[6 + k];
        out[6 + k] = h[6 + k];
    }
    return storeIfFinite(H, out);
}

std::size_t ransacHomography(double* H, const double* source, const double* target, std::size_t n,
                             unsigned char* mask, double threshold, double confidence,
                             SampleGenerator& rng) {
    return ransacPlanar<kHomographySampleSize>(H, source, target, n, mask, threshold, confidence,
                                               rng, estimateHomography);
}

std::size_t ransacHomography(double* H, const double* source, const double* target, std::size_t n,
                             unsigned char* mask, double threshold, double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacHomography(H, source, target, n, mask, threshold, confidence, rng);
}

std::size_t countHomographyInliers(const double* H, const double* source, const double* target,
                                   std::size_t n, unsigned char* mask, double threshold) {
    const double t2 = threshold * threshold;
    return rewriteInlierMask(mask, n, [&](std::size_t i) {
        return t2 > squaredHomographyTransferError(H, source + 2 * i, target + 2 * i);
    });
}

bool estimateSimilarity2D(double* H, const double* source, const double* target, std::size_t n,
                          const unsigned char* mask) {
    std::size_t m = 0;
    double Sx = 0, Sy = 0, Sxp = 0, Syp = 0, S2 = 0, P = 0, Q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        ++m;
        const double x = source[2 * i], y = source[2 * i + 1];
        const double xp = target[2 * i], yp = target[2 * i + 1];
        Sx += x;
        Sy += y;
        Sxp += xp;
        Syp += yp;
        S2 += x * x + y * y;
        P += x * xp + y * yp;
        Q += x * yp - y * xp;
    }
    if (m < kSimilarity2DSampleSize || S2 == 0) {
        return false;
    }
    const double md = static_cast<double>(m);
    const double den = md * S2 - Sx * Sx - Sy * Sy;
    if (den == 0) {
        return false;
    }
    // The sums above cancel for coincident points, leaving a tiny non-zero den (a huge scale);
    // coincident targets would give a zero scale and no rotation.
    if (pointsCoincident(source, n, mask) || pointsCoincident(target, n, mask)) {
        return false;
    }
    const double tx = (Sxp * S2 - Sx * P + Sy * Q) / den;
    const double ty = (Syp * S2 - Sy * P - Sx * Q) / den;
    const double a = (P - Sx * tx - Sy * ty) / S2;
    const double b = (Q + Sy * tx - Sx * ty) / S2;
    const double out[9] = {a, -b, tx, b, a, ty, 0, 0, 1};
    return storeIfFinite(H, out);
}

std::size_t ransacSimilarity2D(double* H, const double* source, const double* target, std::size_t n,
                               unsigned char* mask, double threshold, double confidence,
                               SampleGenerator& rng) {
    return ransacPlanar<kSimilarity2DSampleSize>(H, source, target, n, mask, threshold, confidence,
                                                 rng, estimateSimilarity2D);
}

std::size_t ransacSimilarity2D(double* H, const double* source, const double* target, std::size_t n,
                               unsigned char* mask, double threshold, double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacSimilarity2D(H, source, target, n, mask, threshold, confidence, rng);
}

bool estimateAffine2D(double* H, const double* source, const double* target, std::size_t n,
                      const unsigned char* mask) {
    std::size_t m = 0;
    double sx = 0, sy = 0, sxp = 0, syp = 0, sxx = 0, syy = 0, sxy = 0;
    double sxxp = 0, syxp = 0, sxyp = 0, syyp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        ++m;
        const double x = source[2 * i], y = source[2 * i + 1];
        const double xp = target[2 * i], yp = target[2 * i + 1];
        sx += x;
        sy += y;
        sxp += xp;
        syp += yp;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sxxp += x * xp;
        syxp += y * xp;
        sxyp += x * yp;
        syyp += y * yp;
    }
    if (m == 0) {
        return false;
    }
    const double md = static_cast<double>(m);
    const double Sxx = sxx - sx * sx / md;
    const double Syy = syy - sy * sy / md;
    const double Sxy = sxy - sx * sy / md;
    const double Sxxp = sxxp - sx * sxp / md;
    const double Syxp = syxp - sy * sxp / md;
    const double Sxyp = sxyp - sx * syp / md;
    const double Syyp = syyp - sy * syp / md;
    const double det = Syy * Sxx - Sxy * Sxy;
    if (det == 0) {
        return false;
    }
    // Collinear sources leave det as rounding noise rather than an exact zero.
    if (pointsCollinear(source, n, mask)) {
        return false;
    }
    const double h00 = (Sxxp * Syy - Syxp * Sxy) / det;
    const double h01 = (Syxp * Sxx - Sxxp * Sxy) / det;
    const double h10 = (Syy * Sxyp - Syyp * Sxy) / det;
    const double h11 = (Sxx * Syyp - Sxy * Sxyp) / det;
    const double h02 = (sxp - h00 * sx - h01 * sy) / md;
    const double h12 = (syp - h10 * sx - h11 * sy) / md;
    const double out[9] = {h00, h01, h02, h10, h11, h12, 0, 0, 1};
    return storeIfFinite(H, out);
}

}  // namespace orb
