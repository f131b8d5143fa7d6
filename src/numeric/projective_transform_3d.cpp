#include "numeric/projective_transform_3d.h"

#include "numeric/internal/dlt_normalisation.h"
#include "numeric/internal/point_mask.h"
#include "numeric/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

namespace {

constexpr int kUnknowns = 16;

// True when the selected points are coincident or lie in one plane: the width of their scatter
// across its thinnest direction compared with the widest, and the widest with the distance of
// the points from the origin. The thin width is summed along the direction the decomposition
// finds rather than read from its smallest eigenvalue, which carries rounding of the order of
// 2^-52 times the largest and would hide an exact plane.
bool pointsFlat(const double* p, std::size_t n, const unsigned char* mask) {
    double c[3] = {0, 0, 0}, mag = 0;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            for (int k = 0; k < 3; ++k) {
                c[k] += p[3 * i + k];
                mag += p[3 * i + k] * p[3 * i + k];
            }
            ++m;
        }
    }
    if (m == 0) {
        return true;
    }
    for (double& v : c) {
        v /= static_cast<double>(m);
    }
    double S[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            const double d[3] = {p[3 * i] - c[0], p[3 * i + 1] - c[1], p[3 * i + 2] - c[2]};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) {
                    S[3 * r + k] += d[r] * d[k];
                }
            }
        }
    }
    double w[3], vT[9];
    svd(S, 3, 3, 3, w, nullptr, 0, vT, 3, nullptr);
    const double* normal = vT + 6;
    double thin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (internal::selected(mask, i)) {
            double along = 0;
            for (int k = 0; k < 3; ++k) {
                along += (p[3 * i + k] - c[k]) * normal[k];
            }
            thin += along * along;
        }
    }
    const double r2 = kProjective3DDegenerateRatio * kProjective3DDegenerateRatio;
    return !(w[0] > r2 * mag) || !(thin > r2 * w[0]);
}

// True when a, b, c, d lie in one plane: the volume they span against the product of the edge
// lengths from a (zero for a repeated point).
bool fourCoplanar(const double* a, const double* b, const double* c, const double* d) {
    double u[3], v[3], t[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = b[k] - a[k];
        v[k] = c[k] - a[k];
        t[k] = d[k] - a[k];
    }
    const double volume =
        std::fabs(u[0] * (v[1] * t[2] - v[2] * t[1]) - u[1] * (v[0] * t[2] - v[2] * t[0]) +
                  u[2] * (v[0] * t[1] - v[1] * t[0]));
    const double lengths = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                           std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) *
                           std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    return !(volume > kProjective3DDegenerateRatio * lengths);
}

// For exactly five selected points: true when any four of them are coplanar.
bool anyFourCoplanar(const double* p, std::size_t n, const unsigned char* mask) {
    const double* q[kProjective3DMinPoints];
    int m = 0;
    for (std::size_t i = 0; i < n && m < kProjective3DMinPoints; ++i) {
        if (internal::selected(mask, i)) {
            q[m++] = p + 3 * i;
        }
    }
    for (int skip = 0; skip < kProjective3DMinPoints; ++skip) {
        const double* r[4];
        int k = 0;
        for (int j = 0; j < kProjective3DMinPoints; ++j) {
            if (j != skip) {
                r[k++] = q[j];
            }
        }
        if (fourCoplanar(r[0], r[1], r[2], r[3])) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool estimateProjective3D(double* T, const double* source, const double* target, std::size_t n,
                          const unsigned char* mask) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m += internal::selected(mask, i) ? 1 : 0;
    }
    if (m < kProjective3DMinPoints) {
        return false;
    }
    if (m == kProjective3DMinPoints) {
        if (anyFourCoplanar(source, n, mask) || anyFourCoplanar(target, n, mask)) {
            return false;
        }
    } else if (pointsFlat(source, n, mask) || pointsFlat(target, n, mask)) {
        return false;
    }

    double c[3], s[3];
    if (!centroidAndMeanDeviation<3>(target, n, mask, m, c, s)) {
        return false;
    }

    std::vector<double> A(m * 3 * kUnknowns, 0.0);
    double* row = A.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (!internal::selected(mask, i)) {
            continue;
        }
        const double X = source[3 * i], Y = source[3 * i + 1], Z = source[3 * i + 2];
        for (int k = 0; k < 3; ++k) {
            const double u = (target[3 * i + k] - c[k]) / s[k];
            double* r = row + k * kUnknowns;
            r[4 * k] = X;
            r[4 * k + 1] = Y;
            r[4 * k + 2] = Z;
            r[4 * k + 3] = 1;
            r[12] = -u * X;
            r[13] = -u * Y;
            r[14] = -u * Z;
            r[15] = -u;
        }
        row += 3 * kUnknowns;
    }

    double w[kUnknowns], vT[kUnknowns * kUnknowns];
    if (m == kProjective3DMinPoints) {
        svd(A.data(), kUnknowns, 15, kUnknowns, w, nullptr, 0, vT, kUnknowns, nullptr);
    } else {
        double N[kUnknowns * kUnknowns] = {};
        for (std::size_t r = 0; r < 3 * m; ++r) {
            const double* a = A.data() + r * kUnknowns;
            for (int i = 0; i < kUnknowns; ++i) {
                for (int j = i; j < kUnknowns; ++j) {
                    N[i * kUnknowns + j] += a[i] * a[j];
                }
            }
        }
        for (int i = 0; i < kUnknowns; ++i) {
            for (int j = 0; j < i; ++j) {
                N[i * kUnknowns + j] = N[j * kUnknowns + i];
            }
        }
        svd(N, kUnknowns, kUnknowns, kUnknowns, w, nullptr, 0, vT, kUnknowns, nullptr);
    }
    double h[kUnknowns];
    std::copy(vT + (kUnknowns - 1) * kUnknowns, vT + kUnknowns * kUnknowns, h);
    // A last entry of zero sends the origin to infinity and cannot be scaled to 1.
    if (h[15] == 0) {
        return false;
    }
    for (int k = 0; k < 15; ++k) {
        h[k] /= h[15];
    }
    h[15] = 1;
    double out[16];
    for (int k = 0; k < 4; ++k) {
        for (int r = 0; r < 3; ++r) {
            out[4 * r + k] = s[r] * h[4 * r + k] + c[r] * h[12 + k];
        }
        out[12 + k] = h[12 + k];
    }
    for (double v : out) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    std::copy(out, out + 16, T);
    return true;
}

}  // namespace orb
