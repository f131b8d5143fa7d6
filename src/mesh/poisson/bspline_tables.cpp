/*
 * Fills the spline tables in two stages. The constructor computes the product integrals, which
 * depend on neither depth nor boundary type. build() then prepares unit-width functions centred at
 * 0 and, for each index, scales and shifts a copy of the one that fits its position. A second
 * build() replaces the results of the first.
 */
#include "mesh/poisson/bspline_tables.h"

namespace orb {

namespace {

// Interval polynomials of a five- or six-piece function turned into pieces that hold the change
// from the previous interval, starting at `firstStart`.
PiecewisePolynomial<2> fromIntervals(const std::vector<Polynomial<2>>& intervals,
                                     double firstStart) {
    std::vector<PolynomialPiece<2>> pieces;
    Polynomial<2> previous;
    for (size_t e = 0; e < intervals.size(); ++e) {
        // Evaluation sums every piece that has started, so differences telescope to the current
        // interval: intervals p, q become pieces p and q - p. The last interval has no end, so a
        // function that must vanish beyond it needs a final zero polynomial.
        pieces.push_back({intervals[e] - previous, firstStart + static_cast<double>(e)});
        previous = intervals[e];
    }
    PiecewisePolynomial<2> f;
    f.set(std::move(pieces));
    return f;
}

// Components scaled to width w (coefficient k divided by w^k) and shifted to centre c.
SplineComponents placed(const SplineComponents& base, double w, double c) {
    SplineComponents out;
    for (int k = 0; k < 3; ++k) {
        // Scaling works about 0 and has to come first; after the shift it would move the centre to
        // w * c.
        out.components[k] = base.components[k].scale(w).shift(c);
    }
    return out;
}

}  // namespace

BSplineTables::BSplineTables() {
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
            productIntegrals22[j][k] = productIntegral(unitPiece<2>(j), unitPiece<2>(k));
        }
        for (int k = 0; k < 2; ++k) {
            productIntegrals21[j][k] = productIntegral(unitPiece<2>(j), unitPiece<1>(k));
            productIntegrals12[k][j] = productIntegral(unitPiece<1>(k), unitPiece<2>(j));
        }
    }
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 2; ++k) {
            productIntegrals11[j][k] = productIntegral(unitPiece<1>(j), unitPiece<1>(k));
        }
    }
    // The same integral either way round, to the bit.
    for (int j = 0; j < 3; ++j) {
        // Summing the same terms in another order can round differently, so the lower triangle is
        // copied from the upper.
        for (int k = 0; k < j; ++k) {
            productIntegrals22[j][k] = productIntegrals22[k][j];
            if (j < 2) {
                productIntegrals11[j][k] = productIntegrals11[k][j];
            }
        }
    }
}

void BSplineTables::functionDepthOffset(uint64_t i, int& d, int& o) {
    d = 0;
    // Finds the largest d with 2^d <= i + 1. For i = 5, 4 <= 6 < 8 gives d = 2 and o = 6 - 4 = 2.
    while ((uint64_t{2} << d) <= i + 1) {
        ++d;
    }
    o = static_cast<int>(i + 1 - (uint64_t{1} << d));
}

void BSplineTables::build(int maxDepth, int boundary) {
    boundaryType = boundary;
    depth = maxDepth;
    functionCount = (uint64_t{1} << (maxDepth + 1)) - 1;
    sampleCount = (uint64_t{1} << (maxDepth + 1)) + 1;
    functions.assign(functionCount, {});
    components.assign(functionCount, {});

    // Each average widens the support by 0.5 per side, from [-0.5, 0.5] to [-1.5, 1.5]. The starts
    // are multiples of 0.5, exact in binary, so set() can merge equal ones by plain comparison.
    baseFunction = PiecewisePolynomial<0>::box(0.5).movingAverage(0.5).movingAverage(0.5);
    for (int k = 0; k < 3; ++k) {
        baseComponents.components[k] = unitPiece<2>(k).shift(k - 1.5);
    }
    baseDerivative = baseFunction.derivative();

    const double t = boundary;
    const Polynomial<2>* c = baseComponents.components;
    // The last entry of each list stays zero and brings the running sum back to 0 after the
    // support.
    std::vector<Polynomial<2>> left(5);
    std::vector<Polynomial<2>> right(5);
    std::vector<Polynomial<2>> leftRight(6);
    for (int e = 0; e < 6; ++e) {
        if (e <= 2) {
            leftRight[e] = leftRight[e] + c[e].shift(-1) * t;
            left[e] = left[e] + c[e].shift(-1) * t;
            right[e] = right[e] + c[e];
        }
        if (e >= 1 && e <= 3) {
            leftRight[e] = leftRight[e] + c[e - 1];
            left[e] = left[e] + c[e - 1];
            right[e] = right[e] + c[e - 1].shift(1) * t;
        }
        if (e >= 2 && e <= 4) {
            leftRight[e] = leftRight[e] + c[e - 2].shift(1) * t;
        }
    }
    leftFunction = fromIntervals(left, -2.5);
    rightFunction = fromIntervals(right, -1.5);
    leftRightFunction = fromIntervals(leftRight, -2.5);
    leftDerivative = leftFunction.derivative();
    rightDerivative = rightFunction.derivative();
    leftRightDerivative = leftRightFunction.derivative();

    leftComponents = baseComponents;
    leftComponents.components[1] = c[1] + c[2].shift(-1);
    leftComponents.components[0] = {};
    rightComponents = baseComponents;
    rightComponents.components[1] = c[1] + c[0].shift(1);
    rightComponents.components[2] = {};
    leftRightComponents = baseComponents;
    leftRightComponents.components[1] = c[1] + c[2].shift(-1) + c[0].shift(1);
    leftRightComponents.components[0] = {};
    leftRightComponents.components[2] = {};

    for (uint64_t i = 0; i < functionCount; ++i) {
        int d = 0;
        int o = 0;
        functionDepthOffset(i, d, o);
        const double w = 1.0 / static_cast<double>(uint64_t{1} << d);
        const double centre = (o + 0.5) * w;
        const PiecewisePolynomial<2>* f = &baseFunction;
        const SplineComponents* comp = &baseComponents;
        if (boundary != 0) {
            // Depth 0 must be tested first: its only function touches both ends, and o == 0 alone
            // would select the left variant.
            if (o == 0 && d == 0) {
                f = &leftRightFunction;
                comp = &leftRightComponents;
            } else if (o == 0) {
                f = &leftFunction;
                comp = &leftComponents;
            } else if (o == (1 << d) - 1) {
                f = &rightFunction;
                comp = &rightComponents;
            }
        }
        // scale() works on a copy, so the shared unit-width function stays intact. Index 4 has d =
        // 2 and o = 1, hence w = 0.25 and centre 0.375.
        functions[i] = f->scale(w).shift(centre);
        components[i] = placed(*comp, w, centre);
    }
}

}  // namespace orb
