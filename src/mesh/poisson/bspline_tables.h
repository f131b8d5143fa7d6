#pragma once

// One-dimensional quadratic B-splines of the Poisson solver: polynomials of degree 0 to 3, sums of
// polynomial pieces, the unit pieces everything is built from, and the tables of every depth's
// basis functions (with their reflected boundary variants) and of the product integrals of the
// unit pieces.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orb {

// c0 + c1 x + ... + cN x^N.
template <int N>
struct Polynomial {
    double coefficients[N + 1] = {};

    double operator()(double x) const {
        double v = coefficients[N];
        for (int k = N - 1; k >= 0; --k) {
            v = v * x + coefficients[k];
        }
        return v;
    }
    Polynomial operator+(const Polynomial& o) const {
        Polynomial r = *this;
        for (int k = 0; k <= N; ++k) {
            r.coefficients[k] += o.coefficients[k];
        }
        return r;
    }
    Polynomial operator-(const Polynomial& o) const { return *this + o * -1.0; }
    Polynomial operator*(double s) const {
        Polynomial r = *this;
        for (double& c : r.coefficients) {
            c *= s;
        }
        return r;
    }
    // p(x - t).
    Polynomial shift(double t) const {
        Polynomial r;
        for (int i = 0; i <= N; ++i) {
            double binomial = 1;  // C(i, j)
            double power = 1;     // (-t)^(i - j), built from j = i downwards
            for (int j = i; j >= 0; --j) {
                r.coefficients[j] += coefficients[i] * binomial * power;
                binomial = binomial * j / (i - j + 1);
                power *= -t;
            }
        }
        return r;
    }
    // p(x / s).
    Polynomial scale(double s) const {
        Polynomial r = *this;
        double f = 1;
        for (int k = 1; k <= N; ++k) {
            f *= s;
            r.coefficients[k] /= f;
        }
        return r;
    }
    // The integral with a zero constant.
    Polynomial<N + 1> integral() const {
        Polynomial<N + 1> r;
        for (int k = 0; k <= N; ++k) {
            r.coefficients[k + 1] = coefficients[k] / (k + 1);
        }
        return r;
    }
    Polynomial<(N > 0 ? N - 1 : 0)> derivative() const {
        Polynomial<(N > 0 ? N - 1 : 0)> r;
        for (int k = 1; k <= N; ++k) {
            r.coefficients[k - 1] = coefficients[k] * k;
        }
        return r;
    }
};

// The unit pieces on [0, 1]: degree 0 {1}; degree 1 {x, 1 - x}; degree 2 {x²/2, 1/2 + x - x²,
// (1 - x)²/2}. piece < N + 1.
template <int N>
Polynomial<N> unitPiece(int piece) {
    if constexpr (N == 0) {
        Polynomial<0> p;
        p.coefficients[0] = 1;
        return p;
    } else {
        Polynomial<N> p;
        if (piece > 0) {
            const Polynomial<N> before = unitPiece<N - 1>(piece - 1).integral();
            p = p - before;
            p.coefficients[0] += before(1.0);
        }
        if (piece < N) {
            p = p + unitPiece<N - 1>(piece).integral();
        }
        return p;
    }
}

// ∫_0^1 p q.
template <int N, int M>
double productIntegral(const Polynomial<N>& p, const Polynomial<M>& q) {
    double sum = 0;
    for (int i = 0; i <= N; ++i) {
        for (int j = 0; j <= M; ++j) {
            sum += p.coefficients[i] * q.coefficients[j] / (i + j + 1);
        }
    }
    return sum;
}

template <int N>
struct PolynomialPiece {
    Polynomial<N> polynomial;
    double start = 0;
};

// A sum of pieces: the value at x is the sum of the polynomials of every piece whose start is at
// most x (each piece holds the change from the previous interval).
template <int N>
class PiecewisePolynomial {
  public:
    const std::vector<PolynomialPiece<N>>& pieces() const { return pieces_; }

    // Sorts by start and merges equal starts by summing.
    void set(std::vector<PolynomialPiece<N>> pieces) {
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        pieces_.clear();
        for (const auto& p : pieces) {
            if (!pieces_.empty() && pieces_.back().start == p.start) {
                pieces_.back().polynomial = pieces_.back().polynomial + p.polynomial;
            } else {
                pieces_.push_back(p);
            }
        }
        pieces_.shrink_to_fit();
    }
    double operator()(double x) const {
        double v = 0;
        for (const auto& p : pieces_) {
            if (p.start > x) {
                break;
            }
            v += p.polynomial(x);
        }
        return v;
    }
    PiecewisePolynomial shift(double t) const& { return PiecewisePolynomial(*this).shift(t); }
    PiecewisePolynomial shift(double t) && {
        for (auto& p : pieces_) {
            p.polynomial = p.polynomial.shift(t);
            p.start += t;
        }
        return std::move(*this);
    }
    PiecewisePolynomial scale(double s) const& { return PiecewisePolynomial(*this).scale(s); }
    PiecewisePolynomial scale(double s) && {
        for (auto& p : pieces_) {
            p.polynomial = p.polynomial.scale(s);
            p.start *= s;
        }
        return std::move(*this);
    }
    PiecewisePolynomial<(N > 0 ? N - 1 : 0)> derivative() const {
        std::vector<PolynomialPiece<(N > 0 ? N - 1 : 0)>> out;
        for (const auto& p : pieces_) {
            out.push_back({p.polynomial.derivative(), p.start});
        }
        PiecewisePolynomial<(N > 0 ? N - 1 : 0)> r;
        r.set(std::move(out));
        return r;
    }
    // Convolution with a box of width 2r, divided by 2r.
    PiecewisePolynomial<N + 1> movingAverage(double r) const {
        std::vector<PolynomialPiece<N + 1>> out;
        for (const auto& p : pieces_) {
            Polynomial<N + 1> q = p.polynomial.integral();
            q.coefficients[0] -= q(p.start);
            out.push_back({q.shift(-r), p.start - r});
            out.push_back({q.shift(r) * -1.0, p.start + r});
        }
        PiecewisePolynomial<N + 1> result;
        result.set(std::move(out));
        return result * (1.0 / (2 * r));
    }
    PiecewisePolynomial operator*(double s) const {
        PiecewisePolynomial r = *this;
        for (auto& p : r.pieces_) {
            p.polynomial = p.polynomial * s;
        }
        return r;
    }

    // 1 from -r, back to 0 from r.
    static PiecewisePolynomial<0> box(double r) {
        Polynomial<0> one;
        one.coefficients[0] = 1;
        PiecewisePolynomial<0> b;
        b.set({{one, -r}, {one * -1.0, r}});
        return b;
    }

  private:
    std::vector<PolynomialPiece<N>> pieces_;
};

// A B-spline on the three cells of its support, left to right.
struct SplineComponents {
    Polynomial<2> components[3];
};

// Every one-dimensional function the solver needs, for depths 0 to `depth`. Function i belongs to
// depth d = floor(log2(i + 1)) and offset o = i + 1 - 2^d; its cell has width 2^-d and centre
// (o + 0.5) 2^-d.
// Threads: built once by one thread, then read by any number.
class BSplineTables {
  public:
    BSplineTables();

    // Builds the tables for depths 0..depth; boundary type -1 (odd), 0 (none) or +1 (even
    // reflection at the interval's ends). Fails: bad_alloc.
    void build(int depth, int boundaryType);

    int boundaryType = 0;
    double productIntegrals22[3][3] = {};  // ∫ degree-2 piece j × degree-2 piece k
    double productIntegrals21[3][2] = {};
    double productIntegrals12[2][3] = {};
    double productIntegrals11[2][2] = {};
    int depth = 0;
    uint64_t functionCount = 0;  // 2^(depth+1) - 1
    uint64_t sampleCount = 0;    // 2^(depth+1) + 1
    // Unit-width functions centred at 0: the B-spline B, B(x) + t B(x + 1), B(x) + t B(x - 1) and
    // B(x) + t B(x + 1) + t B(x - 1), t the boundary type.
    PiecewisePolynomial<2> baseFunction, leftFunction, rightFunction, leftRightFunction;
    PiecewisePolynomial<1> baseDerivative, leftDerivative, rightDerivative, leftRightDerivative;
    // The same on [-1.5, -0.5], [-0.5, 0.5], [0.5, 1.5].
    SplineComponents baseComponents, leftComponents, rightComponents, leftRightComponents;
    std::vector<PiecewisePolynomial<2>> functions;  // per function index
    std::vector<SplineComponents> components;       // per function index

    // Depth and offset of function i.
    static void functionDepthOffset(uint64_t i, int& depth, int& offset);
};

}  // namespace orb
