/*
 * Tests the one-dimensional spline integrals in three ways: against numerical integration of the
 * function tables, against exact fractions worked out for single rows, and against splineDot for
 * each offset pair the tables cover. The first test establishes splineDot independently; the
 * exhaustive one at the end then relies on it to check the class mapping. The fixture's tables
 * reach depth 5 with boundary type 1, so the expected end rows include same-sign reflections.
 */
#include "mesh/poisson/spline_integrals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace spline_integrals_test {

// ∫_0^1 f g by three-point Gauss-Legendre on every cell of depth `depth` (exact for the piecewise
// polynomials of degree ≤ 4 that products of these splines are, since their breaks lie on cells).
template <class F, class G>
double integrate(const F& f, const G& g, int depth) {
    const double nodes[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)};
    // The weights add up to 2, the length of the standard interval, hence the factor 0.5 * h when
    // a cell is mapped onto it.
    const double weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    const int cells = 1 << depth;
    const double h = 1.0 / cells;
    double sum = 0;
    for (int c = 0; c < cells; ++c) {
        for (int k = 0; k < 3; ++k) {
            const double x = (c + 0.5 + 0.5 * nodes[k]) * h;
            sum += weights[k] * 0.5 * h * f(x) * g(x);
        }
    }
    return sum;
}

// The per-function tables of BSplineTables, integrated directly, against splineDot's exact cells.
TEST(SplineDot, AgreesWithDirectIntegrationOfTheFunctionTables) {
    BSplineTables t;
    t.build(5, 1);
    struct Case {
        int d1, o1, d2, o2;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 1},   {1, 1, 0, 0},  {2, 0, 2, 0},  {2, 0, 2, 1},
                          {2, 3, 2, 2}, {3, 4, 3, 6},   {3, 0, 2, 0},  {3, 7, 2, 3},  {4, 5, 3, 2},
                          {5, 0, 5, 2}, {5, 31, 5, 30}, {5, 13, 4, 5}, {5, 16, 5, 17}};
    for (const Case& c : cases) {
        // Functions are stored depth by depth, with 2^d - 1 of them before depth d: depth 3,
        // offset 4 is entry 7 + 4 = 11.
        const auto& f = t.functions[(1u << c.d1) - 1 + static_cast<unsigned>(c.o1)];
        const auto& g = t.functions[(1u << c.d2) - 1 + static_cast<unsigned>(c.o2)];
        const auto df = f.derivative();
        const auto dg = g.derivative();
        // The finer depth, so that the breaks of both functions fall on cell borders and the
        // quadrature stays exact.
        const int h = std::max(c.d1, c.d2);
        auto v = [](const auto& p) { return [&p](double x) { return p(x); }; };
        // In kind order: bit 0 differentiates the first function and bit 1 the second, matching
        // the flags passed below.
        const double expected[4] = {integrate(v(f), v(g), h), integrate(v(df), v(g), h),
                                    integrate(v(f), v(dg), h), integrate(v(df), v(dg), h)};
        for (int kind = 0; kind < 4; ++kind) {
            const double got = splineDot(t, c.d1, c.o1, c.d2, c.o2, kind & 1, kind & 2);
            EXPECT_NEAR(got, expected[kind], 1e-12 * std::max(1.0, std::abs(expected[kind])))
                << c.d1 << "," << c.o1 << " " << c.d2 << "," << c.o2 << " kind " << kind;
        }
    }
}

TEST(SplineCells, BoundaryImagesAtTheEnds) {
    // With a single cell, the spline gives piece 1 and its reflections at -1 and 1 give pieces 2
    // and 0, which makes the constant function.
    const SplineCells one = SplineCells::fromBSpline(1, 0, 1);
    EXPECT_EQ(one.coefficients, (std::vector<int64_t>{1, 1, 1}));
    const SplineCells first = SplineCells::fromBSpline(4, 0, 1);
    EXPECT_EQ(first.coefficients[0], 0);
    EXPECT_EQ(first.coefficients[1], 1);
    EXPECT_EQ(first.coefficients[2], 1);  // the image reflected at 0
    // The reflection of offset 3 in four cells lies at 8 - 1 - 3 = 4 and reaches cell 3 with its
    // piece 0, at index 3 * 3 + 0 = 9, carrying the sign -1.
    const SplineCells last = SplineCells::fromBSpline(4, 3, -1);
    EXPECT_EQ(last.coefficients[9], -1);
    EXPECT_EQ(last.coefficients[10], 1);
    // Without images, one refinement doubles the cells and multiplies the denominator by 4.
    const SplineCells refined = SplineCells::refine(SplineCells::fromBSpline(2, 1, 0));
    EXPECT_EQ(refined.denominator, 4);
    EXPECT_EQ(refined.cellCount, 4);
}

class DotTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        splines.build(5, 1);
        tables = buildDotTables(splines);
    }
    BSplineTables splines;
    DotTables tables;
};

TEST_F(DotTablesTest, RootIsTheConstantOne) {
    // At depth 0 the three pieces add up to 1 across the whole interval, so the integral is 1 and
    // all derivative terms vanish.
    EXPECT_DOUBLE_EQ(dotLookup(tables, 0, 0, 0, false, false, false), 1.0);
    EXPECT_DOUBLE_EQ(dotLookup(tables, 0, 0, 0, true, true, false), 0.0);
    const int o[3] = {0, 0, 0};
    EXPECT_DOUBLE_EQ(laplacianEntry(tables, 0, o, o, false), 0.0);
}

TEST_F(DotTablesTest, InteriorRowsHaveTheirExactValues) {
    const int d = 4;
    const double w = 1.0 / 16;
    // Offset 7 of 16 is well inside, so no boundary image enters the row.
    const int o = 7;
    const double vv[5] = {1.0 / 120, 13.0 / 60, 11.0 / 20, 13.0 / 60, 1.0 / 120};
    const double dd[5] = {-1.0 / 6, -1.0 / 3, 1.0, -1.0 / 3, -1.0 / 6};
    const double dv[5] = {1.0 / 24, 5.0 / 12, 0, -5.0 / 12, -1.0 / 24};
    double rowSum = 0;
    for (int r = 0; r < 5; ++r) {
        // Plain products scale with the cell width, products of two derivatives with its inverse,
        // and mixed ones not at all.
        EXPECT_NEAR(dotLookup(tables, d, o, o + r - 2, false, false, false), vv[r] * w, 1e-15);
        EXPECT_NEAR(dotLookup(tables, d, o, o + r - 2, true, true, false), dd[r] / w, 1e-12);
        EXPECT_NEAR(dotLookup(tables, d, o, o + r - 2, true, false, false), dv[r], 1e-15);
        // Moving the derivative to the other function flips the sign, since the boundary term of
        // the integration by parts is zero here.
        EXPECT_NEAR(dotLookup(tables, d, o, o + r - 2, false, true, false), -dv[r], 1e-15);
        rowSum += dotLookup(tables, d, o, o + r - 2, true, true, false);
    }
    // The neighbours sum to a constant over the function's support, so their derivatives cancel:
    // -1/6 - 1/3 + 1 - 1/3 - 1/6 = 0.
    EXPECT_NEAR(rowSum, 0, 1e-12);
}

TEST_F(DotTablesTest, FirstOffsetCarriesItsReflection) {
    const int d = 3;
    const double w = 1.0 / 8;
    // Interior values plus the reflected neighbour's: offset 0 has its image one away, 11/20 +
    // 13/60 = 23/30; offset 1 has it two away, 13/60 + 1/120 = 9/40; the image of offset 2 is out
    // of reach, leaving 1/120.
    const double vv[3] = {23.0 / 30, 9.0 / 40, 1.0 / 120};
    // The same folding gives 1 - 1/3 = 2/3 and -1/3 - 1/6 = -1/2.
    const double dd[3] = {2.0 / 3, -1.0 / 2, -1.0 / 6};
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(dotLookup(tables, d, 0, r, false, false, false), vv[r] * w, 1e-15);
        EXPECT_NEAR(dotLookup(tables, d, 0, r, true, true, false), dd[r] / w, 1e-12);
    }
}

TEST_F(DotTablesTest, ChildAgainstCoarserInterior) {
    const int d = 5;
    const double w = 1.0 / 32;
    const int q = 7;
    // The last entry is zero although the offsets are just two apart: child 14 covers fine cells
    // 13 to 15, and coarse offset 9 starts at fine cell 16.
    const double vv[5] = {1.0 / 480, 49.0 / 160, 101.0 / 160, 29.0 / 480, 0};
    const double dd[5] = {-1.0 / 24, -1.0 / 8, 3.0 / 8, -5.0 / 24, 0};
    for (int r = 0; r < 5; ++r) {
        EXPECT_NEAR(dotLookup(tables, d, 2 * q, q + r - 2, false, false, true), vv[r] * w, 1e-15);
        EXPECT_NEAR(dotLookup(tables, d, 2 * q, q + r - 2, true, true, true), dd[r] / w, 1e-12);
        // Child bit 1 gives the rows reversed.
        EXPECT_NEAR(dotLookup(tables, d, 2 * q + 1, q + 2 - r, false, false, true), vv[r] * w,
                    1e-15);
        // Child 15 is the mirror image of child 14 about the centre of coarse cell 7, so the
        // column runs the other way.
        EXPECT_NEAR(dotLookup(tables, d, 2 * q + 1, q + 2 - r, true, true, true), dd[r] / w, 1e-12);
    }
}

TEST_F(DotTablesTest, LookupsOutsideTheTablesAreZero) {
    EXPECT_NE(dotLookup(tables, 3, 3, 5, false, false, false), 0.0);  // two apart
    EXPECT_EQ(dotLookup(tables, 3, 3, 6, false, false, false), 0.0);  // three apart
    // Fine offset 6 has parent 3, and the distance is counted from there: 3 - 1 = 2 here and 3 - 0
    // = 3 on the next line.
    EXPECT_NE(dotLookup(tables, 3, 6, 1, false, false, true), 0.0);   // coarser two apart
    EXPECT_EQ(dotLookup(tables, 3, 6, 0, false, false, true), 0.0);   // coarser three apart
    EXPECT_EQ(dotLookup(tables, 0, 0, 0, false, false, true), 0.0);   // no coarser depth
    EXPECT_EQ(dotLookup(tables, 6, 0, 0, false, false, false), 0.0);  // beyond the tables
    EXPECT_EQ(dotLookup(tables, -1, 0, 0, false, false, false), 0.0);
    EXPECT_EQ(dotLookup(tables, 2, 4, 3, false, false, false), 0.0);  // offset beyond the depth
    EXPECT_EQ(dotLookup(tables, 2, -1, 0, false, false, false), 0.0);
}

// Every table entry that lookups read, against splineDot for the actual offsets (the class
// representatives stand for every offset of their class).
TEST_F(DotTablesTest, EveryOffsetMatchesItsClassRepresentative) {
    // Starts at depth 0 so that the resolutions 1, 2 and 4, which have no interior class, are
    // covered as well.
    for (int d = 0; d <= 5; ++d) {
        const int resolution = 1 << d;
        for (int o1 = 0; o1 < resolution; ++o1) {
            for (int o2 = o1 - 2; o2 <= o1 + 2; ++o2) {
                if (o2 < 0 || o2 >= resolution) {
                    continue;
                }
                for (int kind = 0; kind < 4; ++kind) {
                    EXPECT_NEAR(dotLookup(tables, d, o1, o2, kind & 1, kind & 2, false),
                                splineDot(splines, d, o1, d, o2, kind & 1, kind & 2), 1e-12)
                        << d << " " << o1 << " " << o2;
                }
            }
            if (d == 0) {
                continue;
            }
            const int q = o1 / 2;
            // The window is centred on the parent offset q, as in the child rows of the table.
            for (int o2 = q - 2; o2 <= q + 2; ++o2) {
                if (o2 < 0 || o2 >= resolution / 2) {
                    continue;
                }
                for (int kind = 0; kind < 4; ++kind) {
                    EXPECT_NEAR(dotLookup(tables, d, o1, o2, kind & 1, kind & 2, true),
                                splineDot(splines, d, o1, d - 1, o2, kind & 1, kind & 2), 1e-12)
                        << d << " " << o1 << " " << o2;
                }
            }
        }
    }
}

}  // namespace spline_integrals_test
}  // namespace orb
