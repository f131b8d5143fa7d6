#include "numeric/polynomial_roots.h"

#include <cmath>

namespace orb {

namespace {

// 1/9 and 1/54 as the double constants the cubic formula multiplies by.
constexpr double kOneNinth = 0.1111111111111111;
constexpr double kOneFiftyFourth = 0.018518518518518517;
constexpr double kOneThird = 0.3333333333333333;
// The exponent of the single-real-root branch: the decimal literal with twelve threes, not the
// double nearest to 1/3; roots depend on it in their last digits.
constexpr double kCubeRootExponent = 0.333333333333;
constexpr double kTwoPiOverThree = 2.0943951023931953;
constexpr double kFourPiOverThree = 4.1887902047863905;

// Roots of c2·x² + c1·x + c0 with c2 != 0, written into all three slots (the third is 0).
int solveDegenerateQuadratic(double c0, double c1, double c2, double* roots) {
    const double delta = c1 * c1 - 4.0 * c2 * c0;
    if (delta < 0) {
        roots[0] = roots[1] = roots[2] = 0;
        return 0;
    }
    const double s = std::sqrt(delta);
    // The cancellation-free pair: q carries the sign of −c1, so c1 and s never cancel, and the
    // roots are c0/q and q/c2. They are written in the order (c0/q, q/c2), the order of the
    // textbook pair ((s − c1)/2c2 first for c1 >= 0, (−s − c1)/2c2 first otherwise); x² + x then
    // gives −1 and 0 instead of 0 and 0/0.
    const double q = c1 >= 0 ? (-c1 - s) * 0.5 : (s - c1) * 0.5;
    if (q == 0) {
        // c1 = 0 and c0 = 0: the double root 0.
        roots[0] = roots[1] = 0;
    } else {
        roots[0] = c0 / q;
        roots[1] = q / c2;
    }
    roots[2] = 0;
    return s > 0 ? 2 : 1;
}

}  // namespace

int solveQuadratic(double* roots, double a, double b) {
    const double h = 0.5 * a;
    const double d = h * h - b;
    if (d > 0) {
        const double s = std::sqrt(d);
        roots[0] = s - h;
        roots[1] = -h - s;
        return 2;
    }
    if (d == 0) {
        roots[0] = -h;
        return 1;
    }
    return 0;
}

int solveCubic(const double* coefficients, int count, double* roots) {
    if (!coefficients || !roots || (count != 3 && count != 4)) {
        return 0;
    }
    const double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2];
    double e = 1.0;
    if (count == 4) {
        const double c3 = coefficients[3];
        if (c3 == 0) {
            if (c2 != 0) {
                return solveDegenerateQuadratic(c0, c1, c2, roots);
            }
            if (c1 != 0) {
                roots[0] = -c0 / c1;
                roots[1] = roots[2] = 0;
                return 1;
            }
            roots[0] = roots[1] = roots[2] = 0;
            return c0 != 0 ? 0 : -1;
        }
        e = 1.0 / c3;
    }
    const double a2 = c2 * e, a1 = c1 * e, a0 = c0 * e;
    const double q = (a2 * a2 - 3.0 * a1) * kOneNinth;
    const double r = (2.0 * a2 * a2 * a2 - 9.0 * a2 * a1 + 27.0 * a0) * kOneFiftyFourth;
    const double q3 = q * q * q;
    const double shift = a2 * kOneThird;
    if (q3 - r * r >= 0) {
        // Three real roots. The cosine argument is clamped: rounding can push |r|/sqrt(q³) just
        // past 1, and a triple root has q = r = 0; either would otherwise give acos(NaN).
        double c = q3 > 0 ? r / std::sqrt(q3) : 0.0;
        c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
        const double theta = std::acos(c);
        const double m = -2.0 * std::sqrt(q);
        roots[0] = m * std::cos(theta * kOneThird) - shift;
        roots[1] = m * std::cos(theta * kOneThird + kTwoPiOverThree) - shift;
        roots[2] = m * std::cos(theta * kOneThird + kFourPiOverThree) - shift;
        return 3;
    }
    double a = std::pow(std::fabs(r) + std::sqrt(r * r - q3), kCubeRootExponent);
    if (r > 0) {
        a = -a;
    }
    roots[0] = q / a + a - shift;
    roots[1] = roots[2] = 0;
    return 1;
}

int solvePolynomialRoots(const double* coefficients, int count, double* roots) {
    if (!coefficients || !roots || (count != 4 && count != 5)) {
        return 0;
    }
    double f = 1.0;
    if (count == 5) {
        f = coefficients[4];
        if (f == 0) {
            return solveCubic(coefficients, 4, roots);
        }
    }
    const double b3 = coefficients[3] / f, b2 = coefficients[2] / f;
    const double b1 = coefficients[1] / f, b0 = coefficients[0] / f;

    // Depressed quartic y⁴ + p·y² + q·y + r with x = y − g.
    const double g = 0.25 * b3;
    const double p = b2 - 6.0 * g * g;
    const double q = (8.0 * g * g - 2.0 * b2) * g + b1;
    const double r = ((b2 - 3.0 * g * g) * g - b1) * g + b0;

    if (q == 0) {
        // Biquadratic: a quadratic in y².
        const double delta = p * p - 4.0 * r;
        if (delta < 0) {
            return 0;
        }
        const double s = std::sqrt(delta);
        const double u = (s - p) * 0.5;
        if (!(u >= 0)) {
            return 0;
        }
        const double t = std::sqrt(u);
        roots[0] = t - g;
        roots[1] = -t - g;
        const double v = (-p - s) * 0.5;
        if (s > 0 && v >= 0) {
            const double w = std::sqrt(v);
            roots[2] = w - g;
            roots[3] = -w - g;
            return 4;
        }
        return 2;
    }

    if (r == 0) {
        // y·(y³ + p·y + q) = 0.
        const double cubic[4] = {q, p, 0.0, 1.0};
        int k = solveCubic(cubic, 4, roots);
        if (k < 0) {
            k = 0;
        }
        for (int i = 0; i < k; ++i) {
            roots[i] -= g;
        }
        roots[k] = -g;
        return k + 1;
    }

    // Ferrari: one root z of the resolvent cubic splits the quartic into two quadratics.
    const double resolvent[4] = {0.5 * r * p - 0.125 * q * q, -r, -0.5 * p, 1.0};
    double zs[3] = {0, 0, 0};
    const int nz = solveCubic(resolvent, 4, zs);
    const double z = nz == -1 ? 0.0 : zs[0];
    double u = z * z - r;
    double v = 2.0 * z - p;
    if (u < 0 || v < 0) {
        return 0;
    }
    u = std::sqrt(u);
    v = std::sqrt(v);
    const double k = q < 0 ? -v : v;
    int n = solveQuadratic(roots, k, z - u);
    if (n < 0) {
        n = 0;
    }
    int m = solveQuadratic(roots + n, -k, z + u);
    if (m < 0) {
        m = 0;
    }
    n += m;
    for (int i = 0; i < n; ++i) {
        roots[i] -= g;
    }
    return n;
}

}  // namespace orb
