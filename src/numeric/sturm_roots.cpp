#include "numeric/sturm_roots.h"

#include <cmath>

namespace orb {

namespace {

// Relative accuracy that ends the root refinement.
constexpr double kRelativeError = 1.0e-14;
// Step limit of the regula falsi and of every bisection.
constexpr int kMaxIterations = 800;
// Tenfold bracket growths before roots outside the bracket are given up (up to 1e32).
constexpr int kMaxBracketPowers = 32;
// Remainder coefficients below this magnitude count as zero.
constexpr double kSmallEnough = 1.0e-12;

bool validSequenceEnd(int np) {
    return np >= 0 && np < kSturmSequenceSize;
}

// Remainder of u divided by v (whose leading coefficient is ±1) into r; returns r's degree.
int remainder(const SturmPolynomial& u, const SturmPolynomial& v, SturmPolynomial& r) {
    const int du = u.degree, dv = v.degree;
    for (int i = 0; i <= du; ++i) {
        r.coefficients[i] = u.coefficients[i];
    }
    if (v.coefficients[dv] < 0.0) {
        for (int k = du - dv - 1; k >= 0; k -= 2) {
            r.coefficients[k] = -r.coefficients[k];
        }
        for (int j = du - dv; j >= 0; --j) {
            for (int i = dv + j - 1; i >= j; --i) {
                r.coefficients[i] =
                    -r.coefficients[i] - r.coefficients[dv + j] * v.coefficients[i - j];
            }
        }
    } else {
        for (int j = du - dv; j >= 0; --j) {
            for (int i = dv + j - 1; i >= j; --i) {
                r.coefficients[i] -= r.coefficients[dv + j] * v.coefficients[i - j];
            }
        }
    }
    int i = dv - 1;
    while (i >= 0 && std::fabs(r.coefficients[i]) < kSmallEnough) {
        r.coefficients[i] = 0.0;
        --i;
    }
    r.degree = i < 0 ? 0 : i;
    return r.degree;
}

}  // namespace

double evaluatePolynomial(int degree, const double* coefficients, double x) {
    double f = coefficients[degree];
    for (int i = degree - 1; i >= 0; --i) {
        f = x * f + coefficients[i];
    }
    return f;
}

int buildSturmSequence(int degree, SturmPolynomial* sequence) {
    if (degree < 1 || degree > kSturmMaxDegree) {
        return -1;
    }
    sequence[0].degree = degree;
    sequence[1].degree = degree - 1;
    const double f = std::fabs(sequence[0].coefficients[degree] * degree);
    for (int i = 1; i <= degree; ++i) {
        sequence[1].coefficients[i - 1] = sequence[0].coefficients[i] * i / f;
    }
    int k = 2;
    // The member degrees strictly decrease after member 1, so k stays below
    // kSturmSequenceSize for every accepted degree.
    while (remainder(sequence[k - 2], sequence[k - 1], sequence[k]) != 0) {
        SturmPolynomial& s = sequence[k];
        const double lead = -std::fabs(s.coefficients[s.degree]);
        for (int i = s.degree; i >= 0; --i) {
            s.coefficients[i] /= lead;
        }
        ++k;
    }
    sequence[k].coefficients[0] = -sequence[k].coefficients[0];
    return k;
}

int countSignChanges(int np, const SturmPolynomial* sequence, double x) {
    if (!validSequenceEnd(np)) {
        return 0;
    }
    int changes = 0;
    double lf = evaluatePolynomial(sequence[0].degree, sequence[0].coefficients, x);
    for (int k = 1; k <= np; ++k) {
        const double f = evaluatePolynomial(sequence[k].degree, sequence[k].coefficients, x);
        if (lf == 0.0 || lf * f < 0) {
            ++changes;
        }
        lf = f;
    }
    return changes;
}

int countRealRoots(int np, const SturmPolynomial* sequence, int* changesAtMinusInfinity,
                   int* changesAtPlusInfinity) {
    if (!validSequenceEnd(np)) {
        *changesAtMinusInfinity = *changesAtPlusInfinity = 0;
        return 0;
    }
    int atPlus = 0, atMinus = 0;
    double lf = sequence[0].coefficients[sequence[0].degree];
    for (int k = 1; k <= np; ++k) {
        const double f = sequence[k].coefficients[sequence[k].degree];
        if (lf == 0.0 || lf * f < 0) {
            ++atPlus;
        }
        lf = f;
    }
    auto leadAtMinus = [&](int k) {
        const double c = sequence[k].coefficients[sequence[k].degree];
        return (sequence[k].degree & 1) ? -c : c;
    };
    lf = leadAtMinus(0);
    for (int k = 1; k <= np; ++k) {
        const double f = leadAtMinus(k);
        if (lf == 0.0 || lf * f < 0) {
            ++atMinus;
        }
        lf = f;
    }
    *changesAtMinusInfinity = atMinus;
    *changesAtPlusInfinity = atPlus;
    return atMinus - atPlus;
}

bool regulaFalsiRoot(int degree, const double* coefficients, double a, double b, double* root) {
    double fa = evaluatePolynomial(degree, coefficients, a);
    double fb = evaluatePolynomial(degree, coefficients, b);
    if (fa * fb > 0.0) {
        return false;
    }
    if (std::fabs(fa) < kRelativeError) {
        *root = a;
        return true;
    }
    if (std::fabs(fb) < kRelativeError) {
        *root = b;
        return true;
    }
    double lf = fa;
    for (int it = 0; it < kMaxIterations; ++it) {
        const double x = (fb * a - fa * b) / (fb - fa);
        const double fx = evaluatePolynomial(degree, coefficients, x);
        if (std::fabs(x) > kRelativeError) {
            if (std::fabs(fx / x) < kRelativeError) {
                *root = x;
                return true;
            }
        } else if (std::fabs(fx) < kRelativeError) {
            *root = x;
            return true;
        }
        if (fa * fx < 0) {
            b = x;
            fb = fx;
            if (lf * fx > 0) {
                fa /= 2;
            }
        } else {
            a = x;
            fa = fx;
            if (lf * fx > 0) {
                fb /= 2;
            }
        }
        lf = fx;
    }
    return false;
}

void bisectRoots(int np, const SturmPolynomial* sequence, double lower, double upper,
                 int changesAtLower, int changesAtUpper, double* roots) {
    if (!validSequenceEnd(np)) {
        return;
    }
    // Several roots: split the interval until each part holds fewer; the lower part recurses,
    // the upper part continues in this loop.
    while (changesAtLower - changesAtUpper > 1) {
        bool split = false;
        double mid = lower;
        for (int it = 0; it < kMaxIterations; ++it) {
            mid = (lower + upper) * 0.5;
            const int atMid = countSignChanges(np, sequence, mid);
            // With exact arithmetic the counts fall monotonically, so "strictly between" is the
            // same as "differs from both ends"; requiring it keeps every split inside the
            // caller's slots even when rounding in the sequence breaks monotonicity.
            if (atMid < changesAtLower && atMid > changesAtUpper) {
                bisectRoots(np, sequence, lower, mid, changesAtLower, atMid, roots);
                roots += changesAtLower - atMid;
                lower = mid;
                changesAtLower = atMid;
                split = true;
                break;
            }
            if (atMid == changesAtLower) {
                lower = mid;
            } else {
                upper = mid;
            }
        }
        if (!split) {
            // The roots lie closer together than bisection can separate.
            for (int i = 0; i < changesAtLower - changesAtUpper; ++i) {
                roots[i] = mid;
            }
            return;
        }
    }
    if (changesAtLower - changesAtUpper != 1) {
        return;
    }
    // The sign-change count at a root equals the count just left of it, so the counts describe
    // the half-open interval [lower, upper). When upper is itself a root (a bisection midpoint
    // can land exactly on one), it belongs to the next interval: the regula falsi would return
    // it through its end-point shortcut, so that answer is refused and bisection decides.
    double candidate = 0.0;
    if (regulaFalsiRoot(sequence[0].degree, sequence[0].coefficients, lower, upper, &candidate) &&
        candidate != upper) {
        roots[0] = candidate;
        return;
    }
    double mid = (lower + upper) * 0.5;
    for (int it = 0; it < kMaxIterations; ++it) {
        mid = (lower + upper) * 0.5;
        const int atMid = countSignChanges(np, sequence, mid);
        if (std::fabs(mid) > kRelativeError) {
            if (std::fabs((upper - lower) / mid) < kRelativeError) {
                break;
            }
        } else if (std::fabs(upper - lower) < kRelativeError) {
            break;
        }
        if (atMid == changesAtLower) {
            lower = mid;
        } else {
            upper = mid;
        }
    }
    roots[0] = mid;
}

int solvePolynomialSturm(const double* coefficients, int count, double* roots) {
    if (count <= 0 || !coefficients || !roots) {
        return 0;
    }
    int degree = count - 1;
    while (degree >= 0 && coefficients[degree] == 0.0) {
        --degree;
    }
    if (degree <= 0) {
        return 0;
    }
    if (degree > kSturmMaxDegree) {
        return 0;
    }

    SturmPolynomial sequence[kSturmSequenceSize];
    sequence[0].degree = degree;
    for (int i = 0; i <= degree; ++i) {
        sequence[0].coefficients[i] = coefficients[i];
    }
    const int np = buildSturmSequence(degree, sequence);

    int atMinus = 0, atPlus = 0;
    if (countRealRoots(np, sequence, &atMinus, &atPlus) <= 0) {
        return 0;
    }

    double lower = -1.0;
    int changes = countSignChanges(np, sequence, lower);
    for (int i = 0; changes != atMinus && i < kMaxBracketPowers; ++i) {
        lower *= 10.0;
        changes = countSignChanges(np, sequence, lower);
    }
    if (changes != atMinus) {
        atMinus = changes;
    }

    double upper = 1.0;
    changes = countSignChanges(np, sequence, upper);
    for (int i = 0; changes != atPlus && i < kMaxBracketPowers; ++i) {
        upper *= 10.0;
        changes = countSignChanges(np, sequence, upper);
    }
    if (changes != atPlus) {
        atPlus = changes;
    }

    // Never more roots than the degree, whatever a non-finite coefficient does to the counts:
    // the caller's array has room for the degree only.
    const int found = atMinus - atPlus;
    if (found <= 0) {
        return 0;
    }
    double local[kSturmSequenceSize + 1];
    bisectRoots(np, sequence, lower, upper, atMinus, atPlus, local);
    const int n = found < degree ? found : degree;
    for (int i = 0; i < n; ++i) {
        roots[i] = local[i];
    }
    return n;
}

}  // namespace orb
