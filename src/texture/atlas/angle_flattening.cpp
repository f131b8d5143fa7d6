// Angle-based flattening: the planar angles of every corner first, then coordinates from them
// (uvFromAngles). Angle 3f + k is the corner of face f at its vertex v[k]; it is the own angle of
// v[k], the next angle of v[k - 1] and the previous angle of v[k + 1].
#include "texture/atlas/chart_flattening.h"
#include "texture/atlas/sparse_least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace orb::geom {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Border flags, corner counts and interior numbering of a chart's vertices.
struct AngleLayout {
    std::size_t faces = 0;
    std::vector<std::int64_t> interior;        // interior number of each vertex, -1 on the border
    std::vector<std::int64_t> interiorVertex;  // vertex of each interior number
    std::vector<std::int32_t> cornerCount;

    explicit AngleLayout(const Chart& chart)
        : faces(chart.faces.size()),
          interior(chart.vertices.size(), 0),
          cornerCount(chart.vertices.size(), 0) {
        for (const ChartFace& face : chart.faces) {
            for (int e = 0; e < 3; ++e) {
                ++cornerCount[face.v[e]];
                if (face.adj[e] < 0) {
                    interior[face.v[e]] = interior[face.v[(e + 1) % 3]] = -1;
                }
            }
        }
        for (std::size_t i = 0; i < interior.size(); ++i) {
            if (interior[i] == 0) {
                interior[i] = std::int64_t(interiorVertex.size());
                interiorVertex.push_back(std::int64_t(i));
            }
        }
    }
    std::size_t interiorCount() const { return interiorVertex.size(); }
    // The vertices whose own, next and previous angle corner i is.
    std::uint32_t own(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[i % 3];
    }
    std::uint32_t nextOf(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[(i + 2) % 3];
    }
    std::uint32_t previousOf(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[(i + 1) % 3];
    }
};

// The corner angles of the model; a corner with a vanishing edge gets 2 pi over its vertex's
// number of corners.
std::vector<double> modelAngles(const Chart& chart, const AngleLayout& layout) {
    std::vector<double> angles(3 * chart.faces.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const ChartFace& face = chart.faces[i / 3];
        const int k = int(i % 3);
        const vector3<float> p = position(chart.vertices[face.v[k]]);
        const vector3<double> a(position(chart.vertices[face.v[(k + 1) % 3]]) - p);
        const vector3<double> b(position(chart.vertices[face.v[(k + 2) % 3]]) - p);
        const double lengths = std::sqrt(a.norm2() * b.norm2());
        angles[i] = lengths > 1e-10 ? std::acos(std::clamp(a.dot(b) / lengths, -1.0, 1.0))
                                    : 2.0 * std::numbers::pi / layout.cornerCount[face.v[k]];
    }
    return angles;
}

// Scales the angles of every interior vertex to sum to 2 pi (a vertex whose angles sum to zero
// gets 2 pi over its corner count).
void scaleInteriorAngles(const Chart& chart, const AngleLayout& layout,
                         std::vector<double>& angles) {
    std::vector<double> sums(layout.interior.size(), 0.0);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        sums[layout.own(chart, i)] += angles[i];
    }
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const std::uint32_t vertex = layout.own(chart, i);
        if (layout.interior[vertex] >= 0) {
            angles[i] = sums[vertex] > 0.0 ? angles[i] * 2.0 * std::numbers::pi / sums[vertex]
                                           : 2.0 * std::numbers::pi / layout.cornerCount[vertex];
        }
    }
}

// Products of the sines of every interior vertex's next (plus) and previous (minus) angles.
void sineProducts(const Chart& chart, const AngleLayout& layout, const std::vector<double>& alpha,
                  std::vector<double>& plus, std::vector<double>& minus) {
    plus.assign(layout.interiorCount(), 1.0);
    minus.assign(layout.interiorCount(), 1.0);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const std::int64_t n = layout.interior[layout.nextOf(chart, i)];
        const std::int64_t p = layout.interior[layout.previousOf(chart, i)];
        if (n >= 0) {
            plus[n] *= std::sin(alpha[i]);
        }
        if (p >= 0) {
            minus[p] *= std::sin(alpha[i]);
        }
    }
}

// The planarity rows then the wheel rows of the constraint Jacobian over the angles: 1 on own
// angles, plus[v] cot a on next angles and -minus[v] cot a on previous angles.
SparseMatrix constraintRows(const Chart& chart, const AngleLayout& layout,
                            const std::vector<double>& alpha, const std::vector<double>& plus,
                            const std::vector<double>& minus) {
    const std::size_t vint = layout.interiorCount();
    SparseMatrix J(2 * vint, alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const double cot = std::cos(alpha[i]) / std::sin(alpha[i]);
        const auto column = std::int32_t(i);
        if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
            J.add(std::int32_t(o), column, 1.0);
        }
        if (const std::int64_t n = layout.interior[layout.nextOf(chart, i)]; n >= 0) {
            J.add(std::int32_t(vint + n), column, plus[n] * cot);
        }
        if (const std::int64_t p = layout.interior[layout.previousOf(chart, i)]; p >= 0) {
            J.add(std::int32_t(vint + p), column, -minus[p] * cot);
        }
    }
    return J;
}

// M with every column j scaled by scale[j].
SparseMatrix scaledColumns(const SparseMatrix& M, const std::vector<double>& scale) {
    SparseMatrix out(M.rows(), M.columns());
    for (std::uint64_t r = 0; r < M.rows(); ++r) {
        SparseRow row = M.row(r);
        for (SparseEntry& entry : row) {
            entry.value *= scale[entry.column];
        }
        (void)out.setRow(r, row.data(), row.size());  // r lies within out
    }
    return out;
}

// M Mt of a matrix whose columns were scaled by square roots, that is M D Mt.
SparseMatrix gram(const SparseMatrix& M) {
    SparseMatrix Mt, P;
    transpose(M, Mt);
    multiplyByTranspose(M, Mt, P);
    return P;
}

// Newton state of the angle-based flattening.
struct AbfState {
    std::vector<double> beta, weight, alpha;
    std::vector<double> lambdaTriangle, lambdaRest;  // F, then 2 Vint (planarity, wheel)
};

// The negated gradient of the Lagrangian: bAlpha per angle, bLambda per constraint (triangles,
// then planarity and wheel rows).
void abfGradient(const Chart& chart, const AngleLayout& layout, const AbfState& s,
                 const std::vector<double>& plus, const std::vector<double>& minus,
                 std::vector<double>& bAlpha, std::vector<double>& bLambda) {
    const std::size_t vint = layout.interiorCount(), faces = layout.faces;
    bAlpha.assign(s.alpha.size(), 0.0);
    bLambda.assign(faces + 2 * vint, 0.0);
    for (std::size_t f = 0; f < faces; ++f) {
        bLambda[f] = std::numbers::pi - (s.alpha[3 * f] + s.alpha[3 * f + 1] + s.alpha[3 * f + 2]);
    }
    for (std::size_t v = 0; v < vint; ++v) {
        bLambda[faces + v] = 2.0 * std::numbers::pi;
        bLambda[faces + vint + v] = minus[v] - plus[v];
    }
    for (std::size_t i = 0; i < s.alpha.size(); ++i) {
        const double cot = std::cos(s.alpha[i]) / std::sin(s.alpha[i]);
        double g = -2.0 * s.weight[i] * (s.alpha[i] - s.beta[i]) - s.lambdaTriangle[i / 3];
        if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
            g -= s.lambdaRest[o];
            bLambda[faces + o] -= s.alpha[i];
        }
        if (const std::int64_t n = layout.interior[layout.nextOf(chart, i)]; n >= 0) {
            g -= s.lambdaRest[vint + n] * plus[n] * cot;
        }
        if (const std::int64_t p = layout.interior[layout.previousOf(chart, i)]; p >= 0) {
            g += s.lambdaRest[vint + p] * minus[p] * cot;
        }
        bAlpha[i] = g;
    }
}

// One Newton step by the Schur complement: the triangle block is diagonal and inverted directly,
// only the 2 Vint x 2 Vint matrix N is factorised. N = J* L*^-1 J*t - J2 L^-1 J2t is negative
// definite, so the equivalent system -N dl2 = -r is the one handed to the Cholesky solve.
bool abfStep(const AngleLayout& layout, const AbfState& s, const SparseMatrix& J2,
             const std::vector<double>& bAlpha, const std::vector<double>& bLambda,
             std::vector<double>& dAlpha, std::vector<double>& dTriangle,
             std::vector<double>& dRest) {
    const std::size_t faces = layout.faces, rest = J2.rows();
    std::vector<double> inverse(s.alpha.size()), root(s.alpha.size());  // 1 / 2w and its root
    for (std::size_t i = 0; i < inverse.size(); ++i) {
        inverse[i] = 1.0 / (2.0 * s.weight[i]);
        root[i] = std::sqrt(inverse[i]);
    }
    std::vector<double> lambdaStar(faces, 0.0), b1(faces, 0.0), b2(rest, 0.0);
    SparseMatrix Jstar(rest, faces);
    for (std::size_t f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            lambdaStar[f] += inverse[3 * f + k];
            b1[f] += inverse[3 * f + k] * bAlpha[3 * f + k];
        }
        b1[f] -= bLambda[f];
    }
    for (std::uint64_t r = 0; r < rest; ++r) {
        for (const SparseEntry& e : J2.row(r)) {
            Jstar.add(std::int32_t(r), std::int32_t(e.column / 3), e.value * inverse[e.column]);
            b2[r] += e.value * inverse[e.column] * bAlpha[e.column];
        }
        b2[r] -= bLambda[faces + r];
    }
    dRest.assign(rest, 0.0);
    if (rest > 0) {
        std::vector<double> starRoot(faces), starInverse(faces);
        for (std::size_t f = 0; f < faces; ++f) {
            starInverse[f] = 1.0 / lambdaStar[f];
            starRoot[f] = std::sqrt(starInverse[f]);
        }
        const SparseMatrix P1 = gram(scaledColumns(Jstar, starRoot));
        const SparseMatrix P2 = gram(scaledColumns(J2, root));
        SparseMatrix negN(rest, rest);
        std::vector<double> negR(rest, 0.0);
        for (std::uint64_t r = 0; r < rest; ++r) {
            SparseRow row = P2.row(r);
            for (const SparseEntry& e : P1.row(r)) {
                row.push_back({-e.value, e.column});
            }
            (void)negN.setRow(r, row.data(), row.size());  // r lies within negN
            for (const SparseEntry& e : Jstar.row(r)) {
                negR[r] -= e.value * starInverse[e.column] * b1[e.column];
            }
            negR[r] += b2[r];
        }
        if (!solveCholesky(negN, dRest, negR, false)) {
            return false;
        }
    }
    dTriangle.assign(faces, 0.0);
    for (std::size_t f = 0; f < faces; ++f) {
        dTriangle[f] = b1[f];
    }
    for (std::uint64_t r = 0; r < rest; ++r) {
        for (const SparseEntry& e : Jstar.row(r)) {
            dTriangle[e.column] -= e.value * dRest[r];
        }
    }
    for (std::size_t f = 0; f < faces; ++f) {
        dTriangle[f] /= lambdaStar[f];
    }
    dAlpha = bAlpha;
    for (std::size_t i = 0; i < dAlpha.size(); ++i) {
        dAlpha[i] -= dTriangle[i / 3];
    }
    for (std::uint64_t r = 0; r < rest; ++r) {
        for (const SparseEntry& e : J2.row(r)) {
            dAlpha[e.column] -= e.value * dRest[r];
        }
    }
    for (std::size_t i = 0; i < dAlpha.size(); ++i) {
        dAlpha[i] *= inverse[i];
    }
    return true;
}

double sumAbs(const std::vector<double>& values, double scale = 1.0) {
    double sum = 0.0;
    for (double v : values) {
        sum += std::fabs(scale * v);
    }
    return sum;
}

// Target angles: model angles of at least 1 degree, interior vertices scaled to 2 pi, all clamped
// to [3, 175] degrees.
std::vector<double> abfTargets(const Chart& chart, const AngleLayout& layout) {
    std::vector<double> beta = modelAngles(chart, layout);
    for (double& angle : beta) {
        angle = std::max(angle, kDegree);
    }
    scaleInteriorAngles(chart, layout, beta);
    for (double& angle : beta) {
        angle = std::clamp(angle, 3.0 * kDegree, 175.0 * kDegree);
    }
    return beta;
}

}  // namespace

bool flattenABF(Chart& chart, std::int32_t a, std::int32_t b) {
    constexpr int kMaxSteps = 10;
    constexpr double kMaxGradient = 1e18, kMaxStep = 1e15, kMinAngle = 1e-4;
    const AngleLayout layout(chart);
    AbfState s;
    s.beta = abfTargets(chart, layout);
    s.alpha = s.beta;
    s.weight.resize(s.beta.size());
    for (std::size_t i = 0; i < s.beta.size(); ++i) {
        s.weight[i] = 1.0 / (s.beta[i] * s.beta[i]);
    }
    s.lambdaTriangle.assign(layout.faces, 0.0);
    s.lambdaRest.assign(2 * layout.interiorCount(), 0.0);
    std::vector<double> plus, minus, bAlpha, bLambda, dAlpha, dTriangle, dRest;
    for (int step = 0; step < kMaxSteps; ++step) {
        sineProducts(chart, layout, s.alpha, plus, minus);
        abfGradient(chart, layout, s, plus, minus, bAlpha, bLambda);
        const double g = sumAbs(bAlpha) + sumAbs(bLambda);
        if (!std::isfinite(g) || g > kMaxGradient) {
            return false;
        }
        if (g <= 1.0) {
            break;
        }
        const SparseMatrix J2 = constraintRows(chart, layout, s.alpha, plus, minus);
        if (!abfStep(layout, s, J2, bAlpha, bLambda, dAlpha, dTriangle, dRest)) {
            return false;
        }
        double length = 1.0;
        for (std::size_t i = 0; i < s.alpha.size(); ++i) {
            if (s.alpha[i] + dAlpha[i] < kMinAngle) {
                s.weight[i] *= 1.2;
                length = std::min(length, -0.5 * (s.alpha[i] - kMinAngle) / dAlpha[i]);
            } else if (s.alpha[i] + dAlpha[i] > std::numbers::pi - kMinAngle) {
                s.weight[i] *= 1.2;
            }
        }
        for (std::size_t i = 0; i < s.alpha.size(); ++i) {
            s.alpha[i] += length * dAlpha[i];
        }
        for (std::size_t f = 0; f < dTriangle.size(); ++f) {
            s.lambdaTriangle[f] += length * dTriangle[f];
        }
        for (std::size_t r = 0; r < dRest.size(); ++r) {
            s.lambdaRest[r] += length * dRest[r];
        }
        const double total =
            sumAbs(dAlpha, length) + sumAbs(dTriangle, length) + sumAbs(dRest, length);
        if (!std::isfinite(total) || total > kMaxStep) {
            return false;
        }
        if (total <= 1.0) {
            break;
        }
    }
    return uvFromAngles(chart, a, b, s.alpha);
}

bool flattenLinearABF(Chart& chart, std::int32_t a, std::int32_t b) {
    const AngleLayout layout(chart);
    std::vector<double> alpha = modelAngles(chart, layout);
    if (chart.faces.empty()) {
        return uvFromAngles(chart, a, b, alpha);
    }
    scaleInteriorAngles(chart, layout, alpha);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (layout.interior[layout.own(chart, i)] >= 0) {
            alpha[i] = std::clamp(alpha[i], 2.0 * kDegree, 178.0 * kDegree);
        }
    }
    // Rows: planarity, triangle, wheel.
    const std::size_t vint = layout.interiorCount(), faces = layout.faces;
    SparseMatrix G(2 * vint + faces, alpha.size());
    std::vector<double> rhs(2 * vint + faces, 0.0);
    for (std::size_t v = 0; v < vint; ++v) {
        rhs[v] = 2.0 * std::numbers::pi;
    }
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const auto column = std::int32_t(i);
        const double cot = std::cos(alpha[i]) / std::sin(alpha[i]);
        const double logSin = std::log(std::sin(alpha[i]));
        if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
            G.add(std::int32_t(o), column, 1.0);
            rhs[o] -= alpha[i];
        }
        G.add(std::int32_t(vint + i / 3), column, 1.0);
        if (const std::int64_t n = layout.interior[layout.nextOf(chart, i)]; n >= 0) {
            G.add(std::int32_t(vint + faces + n), column, cot);
            rhs[vint + faces + n] -= logSin;
        }
        if (const std::int64_t p = layout.interior[layout.previousOf(chart, i)]; p >= 0) {
            G.add(std::int32_t(vint + faces + p), column, -cot);
            rhs[vint + faces + p] += logSin;
        }
    }
    for (std::size_t f = 0; f < faces; ++f) {
        rhs[vint + f] = std::numbers::pi - (alpha[3 * f] + alpha[3 * f + 1] + alpha[3 * f + 2]);
    }
    // A = G diag(alpha): the least-norm x of A x = rhs is the correction of least relative size.
    SparseMatrix A = scaledColumns(G, alpha);
    A.sortRows();
    SparseMatrix At, AAt;
    transpose(A, At);
    multiplyByTranspose(A, At, AAt);
    std::vector<double> y(rhs.size(), 0.0), x;
    if (!solveCholesky(AAt, y, rhs, false)) {
        return false;
    }
    At.multiply(y, x);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (!std::isfinite(x[i])) {
            return false;
        }
        alpha[i] *= 1.0 + x[i];
    }
    return uvFromAngles(chart, a, b, alpha);
}

}  // namespace orb::geom
