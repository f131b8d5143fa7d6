#include "numeric/optimal_triangulation.h"

#include "numeric/epipolar.h"
#include "numeric/fundamental_refine.h"
#include "numeric/sturm_roots.h"
#include "numeric/triangulation.h"
#include "numeric/vector_kernels.h"

#include <cmath>
#include <limits>

namespace orb {

namespace {

// Cost of the epipolar line pair t (sum of squared distances of the two origins from the lines).
double pencilCost(double t, double f, double fp, double a, double b, double c, double d) {
    const double p = a * t + b;
    const double q = c * t + d;
    return t * t / (1 + f * f * t * t) + q * q / (p * p + fp * fp * q * q);
}

// Undoes the rotation (by the normalised epipole e) and the translation (to the measured point
// m) of a homogeneous point of a transformed image, then divides by w.
void toImage(const double* p, const double* e, const double* m, double* out) {
    const double w = p[2];
    out[0] = (e[0] * p[0] - e[1] * p[1] + m[0] * w) / w;
    out[1] = (e[1] * p[0] + e[0] * p[1] + m[1] * w) / w;
}

}  // namespace

bool correctToEpipolarConstraint(const double* Fin, const double* x1, const double* x2, double* c1,
                                 double* c2) {
    const double m1[2] = {x1[0], x1[1]};
    const double m2[2] = {x2[0], x2[1]};
    auto refuse = [&] {
        c1[0] = m1[0];
        c1[1] = m1[1];
        c2[0] = m2[0];
        c2[1] = m2[1];
        return false;
    };
    if (!allFinite(Fin, 9) || !allFinite(m1, 2) || !allFinite(m2, 2)) {
        return refuse();
    }

    // Move both measured points to the origins: F ← T2ᵀ·F·T1, T = [[1, 0, x], [0, 1, y], [0, 0,
    // 1]].
    double F[9];
    for (int r = 0; r < 3; ++r) {
        F[3 * r] = Fin[3 * r];
        F[3 * r + 1] = Fin[3 * r + 1];
        F[3 * r + 2] = Fin[3 * r] * m1[0] + Fin[3 * r + 1] * m1[1] + Fin[3 * r + 2];
    }
    for (int col = 0; col < 3; ++col) {
        F[6 + col] += m2[0] * F[col] + m2[1] * F[3 + col];
    }

    // Epipoles, scaled so that their first two components have unit length.
    double e[3], ep[3];
    fundamentalEpipoles(F, e, ep);
    const double n1 = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    const double n2 = std::sqrt(ep[0] * ep[0] + ep[1] * ep[1]);
    // A measured point on its epipole lies on every epipolar line of its image, so the pair
    // already satisfies the constraint (the rotation below would divide by zero).
    if (n1 == 0 || n2 == 0) {
        c1[0] = m1[0];
        c1[1] = m1[1];
        c2[0] = m2[0];
        c2[1] = m2[1];
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        e[i] /= n1;
        ep[i] /= n2;
    }

    // Rotate the epipoles onto the x axes: F ← R'·F·Rᵀ.
    const double R[9] = {e[0], e[1], 0, -e[1], e[0], 0, 0, 0, 1};
    const double Rp[9] = {ep[0], ep[1], 0, -ep[1], ep[0], 0, 0, 0, 1};
    double FRt[9], G[9];
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            FRt[3 * r + col] = F[3 * r] * R[3 * col] + F[3 * r + 1] * R[3 * col + 1] +
                               F[3 * r + 2] * R[3 * col + 2];
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            G[3 * r + col] =
                Rp[3 * r] * FRt[col] + Rp[3 * r + 1] * FRt[3 + col] + Rp[3 * r + 2] * FRt[6 + col];
        }
    }

    const double f = e[2], fp = ep[2];
    const double a = G[4], b = G[5], c = G[7], d = G[8];

    // Stationary points of the cost: the real roots of the sextic g(t).
    const double k = a * d - b * c;
    const double f2 = f * f, f4 = f2 * f2, fp2 = fp * fp;
    const double alpha = b * b + fp2 * d * d;
    const double beta = 2 * (a * b + fp2 * c * d);
    const double gamma = a * a + fp2 * c * c;
    const double sigma = b * d * k * f2;
    const double g[7] = {
        -b * d * k,
        alpha * alpha - (b * c + a * d) * k,
        2 * (beta * alpha - sigma) - a * c * k,
        beta * beta + 2 * (alpha * gamma - (b * c + a * d) * k * f2),
        2 * (beta * gamma - a * c * k * f2) - sigma * f2,
        gamma * gamma - (b * c + a * d) * k * f4,
        -a * c * k * f4,
    };
    double roots[kSturmMaxDegree];
    const int count = solvePolynomialSturm(g, 7, roots);

    double bestCost = std::numeric_limits<double>::max();
    double bestT = 0;
    bool haveRoot = false;
    for (int i = 0; i < count; ++i) {
        const double cost = pencilCost(roots[i], f, fp, a, b, c, d);
        if (cost < bestCost) {
            bestCost = cost;
            bestT = roots[i];
            haveRoot = true;
        }
    }
    const double infinityCost = 1 / f2 + c * c / (a * a + fp2 * c * c);

    // Closest points of the two epipolar lines to the origins: (−l1·l3, −l2·l3, l1² + l2²).
    double p1[3], p2[3];
    if (!haveRoot || bestCost > infinityCost) {
        p1[0] = f;
        p1[1] = 0;
        p1[2] = f2;
        p2[0] = fp * c * c;
        p2[1] = -a * c;
        p2[2] = fp2 * c * c + a * a;
    } else {
        const double t = bestT;
        const double p = a * t + b;
        const double q = c * t + d;
        p1[0] = t * t * f;
        p1[1] = t;
        p1[2] = 1 + t * t * f2;
        p2[0] = fp * q * q;
        p2[1] = -p * q;
        p2[2] = fp2 * q * q + p * p;
    }
    double r1[2], r2[2];
    toImage(p1, e, m1, r1);
    toImage(p2, ep, m2, r2);
    if (!allFinite(r1, 2) || !allFinite(r2, 2)) {
        return refuse();
    }
    c1[0] = r1[0];
    c1[1] = r1[1];
    c2[0] = r2[0];
    c2[1] = r2[1];
    return true;
}

bool triangulateOptimalTwoViews(double* point, const double* P1, const double* P2, const double* x1,
                                const double* x2) {
    double F[9];
    fundamentalFromProjections(F, P1, P2);
    double c1[2], c2[2];
    const bool corrected = correctToEpipolarConstraint(F, x1, x2, c1, c2);
    const double h1[3] = {c1[0], c1[1], 1};
    const double h2[3] = {c2[0], c2[1], 1};
    triangulateTwoViewsHomogeneous(point, P1, P2, h1, h2);
    return corrected;
}

}  // namespace orb
