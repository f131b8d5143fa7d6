/*
 * Computes integrals of B-spline products from exact integer coefficients and turns to floating
 * point only when the summed products meet the product integrals. splineDot brings two functions
 * to a common depth and integrates them; buildDotTables calls it for one representative offset per
 * class; dotLookup maps actual offsets back to those entries, and laplacianEntry combines six
 * lookups. The class mapping, the kind numbering and the entry layout are each used by both the
 * builder and the lookup, so they must change together.
 */
#include "mesh/poisson/spline_integrals.h"

#include <algorithm>
#include <cstdlib>

namespace orb {

namespace {

// Adds `s` to the B-spline pieces centred on cell q; true when any cell lay in range.
bool addImage(SplineCells& f, int q, int64_t s) {
    bool touched = false;
    // A spline spans three cells: piece 0 on the cell before its centre, piece 1 on the centre and
    // piece 2 after it. Cells outside the range are dropped, and += lets images overlap the spline
    // itself.
    const int cells[3] = {q - 1, q, q + 1};
    for (int piece = 0; piece < 3; ++piece) {
        if (cells[piece] >= 0 && cells[piece] < f.cellCount) {
            f.coefficients[static_cast<size_t>(3 * cells[piece] + piece)] += s;
            touched = true;
        }
    }
    return touched;
}

int piecesPerCell(const SplineCells& f) {
    return f.derivativeForm ? 2 : 3;
}

// First and one-past-last cell with a non-zero coefficient; first == end when none.
void support(const SplineCells& f, int& first, int& end) {
    const int n = piecesPerCell(f);
    first = f.cellCount;
    end = 0;
    for (int cell = 0; cell < f.cellCount; ++cell) {
        for (int j = 0; j < n; ++j) {
            if (f.coefficients[static_cast<size_t>(n * cell + j)] != 0) {
                first = std::min(first, cell);
                end = cell + 1;
            }
        }
    }
    // All coefficients are zero: report the empty range 0, 0 instead of cellCount, 0.
    if (end <= first) {
        first = end = 0;
    }
}

}  // namespace

// The images lie at shifts of 2R and at the reflections -1 - o and 2R - 1 - o. With R = 4, o = 0
// and s = 1, the image at -1 reaches cell 0 with its piece 2, so that cell holds 0, 1, 1. With s =
// 0 the spline is simply cut off at the ends.
SplineCells SplineCells::fromBSpline(int cellCount, int offset, int s) {
    SplineCells f;
    f.cellCount = cellCount;
    f.coefficients.assign(3 * static_cast<size_t>(cellCount), 0);
    addImage(f, offset, 1);
    if (s != 0) {
        const int period = 2 * cellCount;
        const int starts[4] = {offset - period, offset + period, -1 - offset, period - 1 - offset};
        const int steps[4] = {-period, period, -period, period};
        for (int series = 0; series < 4; ++series) {
            // A series moves away from the cells, so it can end at the first image that touches
            // none.
            for (int q = starts[series]; addImage(f, q, s); q += steps[series]) {
            }
        }
    }
    return f;
}

SplineCells SplineCells::refine(const SplineCells& f) {
    SplineCells r;
    r.cellCount = 2 * f.cellCount;
    r.denominator = 4 * f.denominator;
    r.coefficients.assign(3 * static_cast<size_t>(r.cellCount), 0);
    for (int k = 0; k < f.cellCount; ++k) {
        const int64_t* s = &f.coefficients[3 * static_cast<size_t>(k)];
        int64_t* a = &r.coefficients[3 * static_cast<size_t>(2 * k)];
        int64_t* b = a + 3;
        // A coarse spline is the sum of four fine ones with weights 1, 3, 3, 1 over 4; the 4 goes
        // into the denominator to keep integers. Both halves need just their own coarse cell. The
        // constant 1, 1, 1 becomes 4, 4, 4 over 4 in each half.
        a[0] += s[0] + 3 * s[1];
        a[1] += 3 * s[1] + s[2];
        a[2] += s[1] + 3 * s[2];
        b[0] += 3 * s[0] + s[1];
        b[1] += s[0] + 3 * s[1];
        b[2] += 3 * s[1] + s[2];
    }
    return r;
}

SplineCells SplineCells::derivative(const SplineCells& f) {
    SplineCells r;
    r.cellCount = f.cellCount;
    r.denominator = f.denominator;
    r.derivativeForm = true;
    r.coefficients.assign(2 * static_cast<size_t>(f.cellCount), 0);
    for (int k = 0; k < f.cellCount; ++k) {
        const int64_t* s = &f.coefficients[3 * static_cast<size_t>(k)];
        // Entry 0 weights the piece rising across the cell and entry 1 the falling one. A constant
        // 1, 1, 1 gives 0, 0.
        r.coefficients[2 * static_cast<size_t>(k)] = s[0] - s[1];
        r.coefficients[2 * static_cast<size_t>(k) + 1] = s[1] - s[2];
    }
    return r;
}

double splineDot(const BSplineTables& tables, int d1, int o1, int d2, int o2, bool a, bool b) {
    SplineCells f1 = SplineCells::fromBSpline(1 << d1, o1, tables.boundaryType);
    SplineCells f2 = SplineCells::fromBSpline(1 << d2, o2, tables.boundaryType);
    // Products are formed cell by cell, so the coarser function is refined to the finer depth
    // first. This has to precede derivative, because refine reads three coefficients per cell.
    const int h = std::max(d1, d2);
    for (int i = d1; i < h; ++i) {
        f1 = SplineCells::refine(f1);
    }
    for (int i = d2; i < h; ++i) {
        f2 = SplineCells::refine(f2);
    }
    int first1 = 0;
    int end1 = 0;
    int first2 = 0;
    int end2 = 0;
    // Taken before differentiating: a cell with three zero coefficients has a zero derivative too,
    // so the range stays valid.
    support(f1, first1, end1);
    support(f2, first2, end2);
    const int first = std::max(first1, first2);
    const int end = std::min(end1, end2);
    if (end1 == first1 || end2 == first2 || first >= end) {
        return 0;
    }
    if (a) {
        f1 = SplineCells::derivative(f1);
    }
    if (b) {
        f2 = SplineCells::derivative(f2);
    }
    const int n1 = piecesPerCell(f1);
    const int n2 = piecesPerCell(f2);
    // Summed as integers, so the order of the cells cannot affect the result.
    int64_t q[3][3] = {};
    for (int cell = first; cell < end; ++cell) {
        for (int j = 0; j < n1; ++j) {
            for (int k = 0; k < n2; ++k) {
                q[j][k] += f1.coefficients[static_cast<size_t>(n1 * cell + j)] *
                           f2.coefficients[static_cast<size_t>(n2 * cell + k)];
            }
        }
    }
    const auto product = [&](int j, int k) {
        const double p = !a && !b  ? tables.productIntegrals22[j][k]
                         : !a && b ? tables.productIntegrals21[j][k]
                         : a && !b ? tables.productIntegrals12[j][k]
                                   : tables.productIntegrals11[j][k];
        return static_cast<double>(q[j][k]) * p;
    };
    // Diagonal terms first, then each mirrored pair added as one sum: with symmetric product
    // integrals, swapping the two functions gives the same bits, so same-depth matrices come out
    // exactly symmetric.
    double sum = 0;
    for (int j = 0; j < std::min(n1, n2); ++j) {
        sum += product(j, j);
    }
    for (int j = 0; j < 3; ++j) {
        for (int k = j + 1; k < 3; ++k) {
            // With one function differentiated the table is 2 by 3 or 3 by 2, so one of a mirrored
            // pair may not exist and counts as zero.
            const double upper = j < n1 && k < n2 ? product(j, k) : 0.0;
            const double lower = k < n1 && j < n2 ? product(k, j) : 0.0;
            sum += upper + lower;
        }
    }
    double result = sum / static_cast<double>(f1.denominator) / static_cast<double>(f2.denominator);
    // The product integrals are per unit cell. The cell width contributes a factor 1/R and each
    // derivative a factor R: R for two derivatives, 1/R for none, and no factor for one.
    const double scale = static_cast<double>(uint64_t{1} << h);
    if (a && b) {
        result *= scale;
    } else if (!a && !b) {
        result /= scale;
    }
    return result;
}

// At resolution 8 the offsets 0 to 7 map to 0, 1, 2, 2, 2, 2, 3, 4. At resolution 4 there is no
// interior: they map to 0, 1, 3, 4.
int offsetClass(int o, int resolution) {
    if (o < 2) {
        return o;
    }
    if (o < resolution - 2) {
        return 2;
    }
    return o - resolution + 5;
}

namespace {

// Inverse of offsetClass: at resolution 8, classes 3 and 4 give offsets 6 and 7.
int representative(int cls, int resolution) {
    return cls < 3 ? cls : resolution + cls - 5;
}

// Indexed by kind, and must stay the inverse of kindOf: bit 0 is the first derivative flag, bit 1
// the second.
constexpr bool kFirstDerivative[4] = {false, true, false, true};
constexpr bool kSecondDerivative[4] = {false, false, true, true};

int kindOf(bool a, bool b) {
    return (a ? 1 : 0) + (b ? 2 : 0);
}

}  // namespace

DotTables buildDotTables(const BSplineTables& tables) {
    DotTables out(static_cast<size_t>(tables.depth) + 1);
    for (int d = 0; d <= tables.depth; ++d) {
        DotTable& t = out[static_cast<size_t>(d)];
        const int resolution = 1 << d;
        for (int kind = 0; kind < 4; ++kind) {
            const bool a = kFirstDerivative[kind];
            const bool b = kSecondDerivative[kind];
            for (int k = 0; k < 5; ++k) {
                // At small depths a representative or its neighbour may fall outside the depth.
                // Such entries are filled as well, but dotLookup rejects those offsets before
                // reading.
                const int o = representative(k, resolution);
                for (int r = 0; r < 5; ++r) {
                    t.entries[75 * kind + 5 * k + r] = splineDot(tables, d, o, d, o + r - 2, a, b);
                }
            }
            // Depth 0 has no coarser depth, so its child entries keep their initial zeros.
            if (d == 0) {
                continue;
            }
            for (int k = 0; k < 5; ++k) {
                const int q = representative(k, resolution / 2);
                for (int bit = 0; bit < 2; ++bit) {
                    for (int r = 0; r < 5; ++r) {
                        t.entries[75 * kind + 25 + 5 * (2 * k + bit) + r] =
                            splineDot(tables, d, 2 * q + bit, d - 1, q + r - 2, a, b);
                    }
                }
            }
        }
    }
    return out;
}

double dotLookup(const DotTables& tables, int d, int o1, int o2, bool a, bool b, bool child) {
    if (d < 0 || d >= static_cast<int>(tables.size())) {
        return 0;
    }
    const double* e = tables[static_cast<size_t>(d)].entries + 75 * kindOf(a, b);
    if (!child) {
        const int resolution = 1 << d;
        // Splines three or more offsets apart share no cell, and the row has room for differences
        // -2 to 2 alone.
        if (o1 < 0 || o1 >= resolution || o2 < 0 || o2 >= resolution || std::abs(o2 - o1) > 2) {
            return 0;
        }
        return e[5 * offsetClass(o1, resolution) + (o2 - o1 + 2)];
    }
    // Negative offsets must be refused before halving, since -1 / 2 is 0 in C++ and would pass for
    // a valid parent.
    if (d < 1 || o1 < 0) {
        return 0;
    }
    const int q = o1 / 2;
    const int resolution = 1 << (d - 1);
    if (q >= resolution || o2 < 0 || o2 >= resolution || std::abs(o2 - q) > 2) {
        return 0;
    }
    // For d = 3, o1 = 6, o2 = 1: q = 3 is class 4 at resolution 4, the child bit is 0 and the
    // column 0, so the index is 25 + 40 + 0 = 65 within the kind.
    return e[25 + 5 * (2 * offsetClass(q, resolution) + o1 % 2) + (o2 - q + 2)];
}

double laplacianEntry(const DotTables& tables, int d, const int o1[3], const int o2[3],
                      bool child) {
    double vv[3];
    double dd[3];
    for (int a = 0; a < 3; ++a) {
        vv[a] = dotLookup(tables, d, o1[a], o2[a], false, false, child);
        dd[a] = dotLookup(tables, d, o1[a], o2[a], true, true, child);
    }
    // The integral separates by axis, so each term differentiates both functions along one axis
    // and multiplies by the plain products along the other two.
    return dd[0] * vv[1] * vv[2] + vv[0] * dd[1] * vv[2] + vv[0] * vv[1] * dd[2];
}

}  // namespace orb
