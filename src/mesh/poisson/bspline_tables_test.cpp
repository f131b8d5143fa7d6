/*
 * Checks the spline tables from the bottom up: first the polynomial operations and unit-piece
 * integrals against values worked out by hand, then the unit-width B-spline, then the placed
 * functions of depths 0 to 2. The placed functions are compared with baseFunction, so the later
 * tests rely on the one that pins its values.
 */
#include "mesh/poisson/bspline_tables.h"

#include <gtest/gtest.h>

namespace orb {
namespace bspline_tables_test {

TEST(Polynomial, UnitPiecesAndTheirProductIntegrals) {
    const Polynomial<2> p1 = unitPiece<2>(1);
    EXPECT_DOUBLE_EQ(p1.coefficients[0], 0.5);
    EXPECT_DOUBLE_EQ(p1.coefficients[1], 1);
    EXPECT_DOUBLE_EQ(p1.coefficients[2], -1);
    const Polynomial<2> p2 = unitPiece<2>(2);
    EXPECT_DOUBLE_EQ(p2(0.25), 0.75 * 0.75 / 2);
    // The constructor alone fills the integrals, so build() is not needed here.
    BSplineTables t;
    EXPECT_DOUBLE_EQ(t.productIntegrals11[0][0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(t.productIntegrals11[0][1], 1.0 / 6);
    EXPECT_NEAR(t.productIntegrals22[0][0], 1.0 / 20, 1e-15);
    // The square of 1/2 + x - x² is 1/4 + x - 2x³ + x⁴, which integrates to 1/4 + 1/2 - 1/2 + 1/5
    // = 9/20.
    EXPECT_NEAR(t.productIntegrals22[1][1], 9.0 / 20, 1e-15);
    EXPECT_NEAR(t.productIntegrals22[2][2], 1.0 / 20, 1e-15);
    // ∫ (x²/2) · x = 1/8; ∫ (1 - x) (1 - x)²/2 = 1/8.
    EXPECT_DOUBLE_EQ(t.productIntegrals21[0][0], 1.0 / 8);
    EXPECT_DOUBLE_EQ(t.productIntegrals12[1][2], 1.0 / 8);
}

TEST(Polynomial, ShiftScaleAndIntegral) {
    Polynomial<2> p;
    p.coefficients[0] = 1;
    p.coefficients[1] = -2;
    p.coefficients[2] = 3;
    for (double x : {-1.5, 0.0, 0.75, 2.0}) {
        EXPECT_NEAR(p.shift(0.5)(x), p(x - 0.5), 1e-12);
        EXPECT_NEAR(p.scale(0.25)(x), p(x / 0.25), 1e-12);
    }
    // The antiderivative of 1 - 2x + 3x² is x - x² + x³, which is 6 at x = 2.
    EXPECT_NEAR(p.integral()(2.0), 2 - 4 + 8, 1e-12);
}

TEST(BSplineTables, BaseFunctionIsTheQuadraticBSpline) {
    BSplineTables t;
    t.build(2, 1);
    EXPECT_DOUBLE_EQ(t.baseFunction(0), 0.75);
    EXPECT_DOUBLE_EQ(t.baseFunction(1), 0.125);
    EXPECT_DOUBLE_EQ(t.baseFunction(-1), 0.125);
    EXPECT_NEAR(t.baseFunction(-1.6), 0, 1e-14);
    // Right of the support all pieces are still summed and have to cancel, so rounding may leave a
    // tiny remainder.
    EXPECT_NEAR(t.baseFunction(1.6), 0, 1e-14);
    for (int k = 0; k < 3; ++k) {
        // k - 1 is the middle of component k's cell.
        EXPECT_DOUBLE_EQ(t.baseComponents.components[k](k - 1.0), k == 1 ? 0.75 : 0.125);
    }
    // The components agree with the function on their cells, the derivative with its slope.
    for (double x = -1.45; x < 1.5; x += 0.1) {
        // The samples stay about 0.05 away from the knots at -0.5 and 0.5, so neither the cell
        // choice nor the difference quotient below straddles two polynomials.
        const int cell = x < -0.5 ? 0 : x < 0.5 ? 1 : 2;
        EXPECT_NEAR(t.baseComponents.components[cell](x), t.baseFunction(x), 1e-12);
        const double slope = (t.baseFunction(x + 1e-6) - t.baseFunction(x - 1e-6)) / 2e-6;
        EXPECT_NEAR(t.baseDerivative(x), slope, 1e-6);
    }
}

TEST(BSplineTables, FunctionIndicesAndBoundaryVariants) {
    BSplineTables t;
    t.build(2, 1);
    EXPECT_EQ(t.functionCount, 7u);
    EXPECT_EQ(t.sampleCount, 9u);
    struct Case {
        int index, depth, offset;
    };
    for (const Case c :
         {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 1, 1}, Case{3, 2, 0}, Case{6, 2, 3}}) {
        int d = -1;
        int o = -1;
        BSplineTables::functionDepthOffset(static_cast<uint64_t>(c.index), d, o);
        EXPECT_EQ(d, c.depth) << c.index;
        EXPECT_EQ(o, c.offset) << c.index;
    }
    // Depth 0, boundary +1: B(x) + B(x + 1) + B(x - 1) on the unit cell, the constant 1 there.
    for (double x : {0.01, 0.3, 0.5, 0.99}) {
        // At x = 0.5 the three terms are 0.75 + 0.125 + 0.125. The middle component must hold the
        // whole sum, as the unit cell is its cell.
        EXPECT_NEAR(t.functions[0](x), 1.0, 1e-12);
        EXPECT_NEAR(t.components[0].components[1](x), 1.0, 1e-12);
    }
    // Depth 2 (width 1/4): offset 0 is B(x) + B(x + 1) scaled (reflected at 0), offsets 1 and 2
    // the plain B-spline, offset 3 reflected at 1.
    auto b = [&](double u) { return t.baseFunction(u); };
    for (double x = 0.01; x < 1; x += 0.05) {
        // Undoes the placement: subtract the centre, then divide by the width 1/4.
        const double u0 = (x - 0.125) * 4;
        EXPECT_NEAR(t.functions[3](x), b(u0) + b(u0 + 1), 1e-12) << x;
        EXPECT_NEAR(t.functions[4](x), b((x - 0.375) * 4), 1e-12) << x;
        EXPECT_NEAR(t.functions[5](x), b((x - 0.625) * 4), 1e-12) << x;
        const double u3 = (x - 0.875) * 4;
        EXPECT_NEAR(t.functions[6](x), b(u3) + b(u3 - 1), 1e-12) << x;
        // Component k of function i is the function on cell offset - 1 + k.
        const int cell = static_cast<int>(x * 4);
        for (int i = 3; i <= 6; ++i) {
            // i - 3 is the offset at depth 2. For i = 4 and cell 2, k = 2 - 1 + 1 = 2, the
            // right-hand component; a k outside 0 to 2 means the cell is off the support.
            const int k = cell - (i - 3) + 1;
            if (k >= 0 && k < 3) {
                EXPECT_NEAR(t.components[static_cast<size_t>(i)].components[k](x),
                            t.functions[static_cast<size_t>(i)](x), 1e-12)
                    << i << " " << x;
            }
        }
    }
}

TEST(BSplineTables, WithoutBoundaryEveryFunctionIsPlain) {
    BSplineTables t;
    t.build(2, 0);
    for (double x = 0.01; x < 1; x += 0.05) {
        EXPECT_NEAR(t.functions[3](x), t.baseFunction((x - 0.125) * 4), 1e-12);
        // With no reflected neighbours added, the depth 0 function is a plain bump and not the
        // constant 1.
        EXPECT_NEAR(t.functions[0](x), t.baseFunction(x - 0.5), 1e-12);
    }
    // The boundary variants exist all the same (with t = 0 they equal B).
    EXPECT_NEAR(t.leftFunction(0.3), t.baseFunction(0.3), 1e-12);
}

}  // namespace bspline_tables_test
}  // namespace orb
