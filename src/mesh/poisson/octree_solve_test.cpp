/*
 * Checks the depth-by-depth solver and its parts on octrees built from sampled spheres, and on
 * small matrices written by hand. A shared helper builds the tree, samples and constraints; tests
 * then solve, or build one depth's matrix themselves and feed it to the solvers. Results are
 * judged against slow direct computations: sums over nodes, plain matrix products and a plain
 * relaxation pass. Several tests demand bit-equal results across thread counts or parallel runs,
 * so a change in the order of float operations can fail them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_map>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb {
namespace octree_solve_test {

// A tree of a sphere's points with its constraints, as the driver prepares it.
struct Reconstruction {
    Octree tree;
    PointSampleSet samples;
    NormalField normals;
    std::vector<float> density;
    std::vector<float> lengths;
    std::vector<float> constraints;
    std::vector<float> solution;

    // Order matters: the thread count is set before the build, and the constraints are computed
    // from the normals the build fills in. A constraintWeight of 0 gives the unscreened problem.
    // The splat depth is two below the tree's, so depth should be at least 2.
    Reconstruction(int depth, float constraintWeight, int threads = 1, int points = 6000) {
        orb::testing::VectorPointStream stream(
            orb::testing::spherePoints(points, 0.5f, 0.5f, 0.5f, 0.3f));
        TreeBuildOptions o;
        o.maxDepth = depth;
        o.splatDepth = depth - 2;
        o.constraintWeight = constraintWeight;
        tree.threads = threads;
        (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr);
        tree.BuildLaplacianConstraints(normals, constraints);
    }
    // A cgDepth of 0 leaves conjugate gradients to the coarsest depth and sends the others through
    // Gauss-Seidel; a maxSolveDepth of 100 lies beyond these trees, so every depth gets its
    // iterations.
    void solve(int iterations = 8) {
        tree.SolveLinearSystem(samples, constraints, solution, iterations, 0.001, 100, 0, nullptr);
    }
    // Σ solution[N] F_N(p) over every node.
    double value(double x, double y, double z) const {
        // Visits every node without asking where its function reaches, so it is slow but shares no
        // neighbour search with the solver.
        double sum = 0;
        const BSplineTables& s = tree.splines;
        for (int i = 0; i < tree.levelIndex.nodeCount(); ++i) {
            const OctNode* n = tree.levelIndex.nodes[static_cast<size_t>(i)];
            int o[3];
            n->offsets(o[0], o[1], o[2]);
            // Depth k has 2^k functions, stored after those of all coarser depths: a node of depth
            // 2 at offset 3 uses function 3 + 3 = 6.
            const size_t base = (size_t{1} << n->depth()) - 1;
            sum += solution[static_cast<size_t>(i)] *
                   s.functions[base + static_cast<size_t>(o[0])](x) *
                   s.functions[base + static_cast<size_t>(o[1])](y) *
                   s.functions[base + static_cast<size_t>(o[2])](z);
        }
        return sum;
    }
};

// Directions spread over the sphere for probing inside and outside.
std::vector<std::array<double, 3>> probeDirections() {
    std::vector<std::array<double, 3>> out;
    for (const auto& p : orb::testing::spherePoints(24, 0, 0, 0, 1)) {
        out.push_back({p.normal[0], p.normal[1], p.normal[2]});
    }
    return out;
}

class SphereSolve : public ::testing::TestWithParam<float> {};

TEST_P(SphereSolve, SignSeparatesInsideFromOutside) {
    ::orb::testing::LogCapture log;
    Reconstruction r(6, GetParam());
    r.solve();
    EXPECT_NE(log.out().find("Depth[6/6]: "), std::string::npos);
    EXPECT_NE(log.out().find("\tEvaluated / Got / Solved in: "), std::string::npos);
    // The iso-value: the mean of the function at the input points.
    double iso = 0;
    const auto points = orb::testing::spherePoints(200, 0.5f, 0.5f, 0.5f, 0.3f);
    for (const auto& p : points) {
        iso += r.value(p.position[0], p.position[1], p.position[2]);
    }
    iso /= static_cast<double>(points.size());
    const double inside = r.value(0.5, 0.5, 0.5) - iso;
    // The sign inside is left open: later checks multiply by it, so they hold whether the function
    // is higher inside or outside.
    ASSERT_NE(inside, 0.0);
    // The surface passes through the points: the function hardly varies over them.
    double spread = 0;
    for (const auto& p : points) {
        spread =
            std::max(spread, std::abs(r.value(p.position[0], p.position[1], p.position[2]) - iso));
    }
    EXPECT_LT(spread, 0.05 * std::abs(inside));
    // The solution approximates an indicator function, whose jump across the surface is 1 (here
    // about 0.7, smoothed by the splines of depth 6).
    EXPECT_GT(std::abs(inside), 0.3);
    EXPECT_LT(std::abs(inside), 2.0);
    for (const auto& d : probeDirections()) {
        // The sphere has radius 0.3, so these radii lie inside and the next pair outside; 0.5 +
        // 0.42 = 0.92 still falls in the unit cube. The gap around 0.3 leaves room for the
        // smoothed jump.
        for (double radius : {0.2, 0.25}) {
            const double v =
                r.value(0.5 + radius * d[0], 0.5 + radius * d[1], 0.5 + radius * d[2]) - iso;
            EXPECT_GT(v * inside, 0) << "inside at radius " << radius;
        }
        for (double radius : {0.35, 0.42}) {
            const double v =
                r.value(0.5 + radius * d[0], 0.5 + radius * d[1], 0.5 + radius * d[2]) - iso;
            EXPECT_LT(v * inside, 0) << "outside at radius " << radius;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ScreenedAndPlain, SphereSolve, ::testing::Values(4.0f, 0.0f));

TEST(SystemMatrix, FullRowsAreSymmetric) {
    for (float weight : {0.0f, 4.0f}) {
        Reconstruction r(5, weight);
        const int d = 5;
        const int first = r.tree.levelIndex.levelStart[d];
        const int end = r.tree.levelIndex.levelStart[d + 1];
        SparseRowMatrix m;
        std::vector<float> accumulated(static_cast<size_t>(first), 0.0f);
        const DotTables tables = buildDotTables(r.tree.splines);
        // Passing the whole depth as one slice gives full rows whose columns count from the
        // depth's first node. The coarser values are all 0 and cover the nodes of every depth
        // before this one.
        r.tree.BuildSliceMatrix(r.samples, m, r.constraints, tables, d, accumulated, first, end);
        ASSERT_EQ(m.rowCount(), end - first);
        // Per row its (column, value) entries sorted by column.
        std::vector<std::vector<std::pair<int, float>>> rows(static_cast<size_t>(m.rowCount()));
        for (int i = 0; i < m.rowCount(); ++i) {
            // The diagonal must come first: the plain relaxation pass further down takes entry 0
            // of a row as its divisor.
            ASSERT_EQ(m.rows[static_cast<size_t>(i)][0].column, i);
            for (int e = 0; e < m.rowSizes[static_cast<size_t>(i)]; ++e) {
                const RowEntry& entry = m.rows[static_cast<size_t>(i)][static_cast<size_t>(e)];
                rows[static_cast<size_t>(i)].emplace_back(entry.column, entry.value);
            }
            std::sort(rows[static_cast<size_t>(i)].begin(), rows[static_cast<size_t>(i)].end());
        }
        int checked = 0;
        for (int i = 0; i < m.rowCount(); ++i) {
            for (const auto& [j, v] : rows[static_cast<size_t>(i)]) {
                const auto& other = rows[static_cast<size_t>(j)];
                // Pairs compare by column and then by value, so a value below any expected here
                // makes the search stop at the first entry of column i.
                const auto it =
                    std::lower_bound(other.begin(), other.end(), std::make_pair(i, -1e30f));
                ASSERT_TRUE(it != other.end() && it->first == i) << i << " " << j;
                if (weight == 0) {
                    EXPECT_EQ(it->second, v) << i << " " << j;
                } else {
                    // Screening terms are float sums taken in each row's own order.
                    EXPECT_NEAR(it->second, v, 1e-6f * std::max(1.0f, std::abs(v)))
                        << i << " " << j;
                }
                ++checked;
            }
        }
        // Guards against a matrix of nearly empty rows, for which the loop above would pass
        // without comparing much.
        EXPECT_GT(checked, 100000);
    }
}

TEST(SystemMatrix, HalfStoredProductEqualsFullRows) {
    Reconstruction r(5, 4.0f);
    const int d = 4;
    const int first = r.tree.levelIndex.levelStart[d];
    const int end = r.tree.levelIndex.levelStart[d + 1];
    const DotTables tables = buildDotTables(r.tree.splines);
    std::vector<float> accumulated(static_cast<size_t>(first), 0.0f);
    // Each build gets its own copy because it takes the constraints by non-const reference.
    std::vector<float> c1 = r.constraints;
    std::vector<float> c2 = r.constraints;
    SparseRowMatrix half;
    SparseRowMatrix full;
    r.tree.BuildDepthMatrix(r.samples, half, c1, tables, d, accumulated);
    r.tree.BuildSliceMatrix(r.samples, full, c2, tables, d, accumulated, first, end);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(static_cast<size_t>(end - first));
    for (float& v : x) {
        v = u(rng);
    }
    std::vector<float> out;
    // The half form stores each symmetric pair once and half of each diagonal entry, so the
    // product must add a stored entry to both of its rows; the full rows give the reference.
    half.multiplySymmetric(x, out, 3, 2, false);
    for (int i = 0; i < full.rowCount(); ++i) {
        double expected = 0;
        for (int e = 0; e < full.rowSizes[static_cast<size_t>(i)]; ++e) {
            const RowEntry& entry = full.rows[static_cast<size_t>(i)][static_cast<size_t>(e)];
            expected += entry.value * x[static_cast<size_t>(entry.column)];
        }
        EXPECT_NEAR(out[static_cast<size_t>(i)], expected, 1e-4 * (1 + std::abs(expected))) << i;
    }
}

// Residual of full rows: ‖b − M x‖.
double residual(const SparseRowMatrix& m, const std::vector<float>& b,
                const std::vector<float>& x) {
    // Needs rows that hold every entry, as BuildSliceMatrix yields: on a half-stored matrix it
    // would miss the second use of each pair. Columns must index x directly.
    double sum = 0;
    for (int i = 0; i < m.rowCount(); ++i) {
        double r = b[static_cast<size_t>(i)];
        for (int e = 0; e < m.rowSizes[static_cast<size_t>(i)]; ++e) {
            const RowEntry& entry = m.rows[static_cast<size_t>(i)][static_cast<size_t>(e)];
            r -= entry.value * x[static_cast<size_t>(entry.column)];
        }
        sum += r * r;
    }
    return std::sqrt(sum);
}

TEST(Multigrid, GaussSeidelAndConjugateGradientsLowerTheResidual) {
    Reconstruction r(5, 4.0f);
    const int d = 5;
    const int first = r.tree.levelIndex.levelStart[d];
    const int end = r.tree.levelIndex.levelStart[d + 1];
    const DotTables tables = buildDotTables(r.tree.splines);
    std::vector<float> accumulated(static_cast<size_t>(first), 0.0f);
    SparseRowMatrix full;
    SparseRowMatrix half;
    std::vector<float> c = r.constraints;
    r.tree.BuildSliceMatrix(r.samples, full, c, tables, d, accumulated, first, end);
    r.tree.BuildDepthMatrix(r.samples, half, c, tables, d, accumulated);
    std::vector<float> b(r.constraints.begin() + first, r.constraints.begin() + end);
    ColourGroups groups;
    // Colours the whole depth at once, so rows count from first and the row offset passed below is
    // 0.
    r.tree.ColourSlice(first, end, groups);
    std::vector<float> x(b.size(), 0.0f);
    const double start = residual(full, b, x);
    ASSERT_GT(start, 0);
    for (int pass = 0; pass < 8; ++pass) {
        EXPECT_EQ(gaussSeidelGroups(groups, full, b, x, 0, 2), end - first);
    }
    const double afterGaussSeidel = residual(full, b, x);
    EXPECT_LT(afterGaussSeidel, 0.5 * start);
    // Both solvers start from 0 and are measured with the same full matrix, although the conjugate
    // gradients run on the half-stored one, so a disagreement between the two forms would show up
    // here.
    std::vector<float> y(b.size(), 0.0f);
    const int done = solveConjugateGradients(half, b, 200, y, 1e-3f, false, 2);
    EXPECT_GT(done, 0);
    EXPECT_LT(residual(full, b, y), 1e-2 * start);
}

TEST(Multigrid, ConjugateGradientsWithZeroResidualDoNothing) {
    SparseRowMatrix m;
    m.resize(2);
    m.setRowSize(0, 1);
    m.setRowSize(1, 1);
    m.rows[0][0] = {0, 1.0f};  // half of a diagonal 2
    m.rows[1][0] = {1, 1.5f};
    std::vector<float> x{0.5f, 2.0f};
    // b is exactly M x: the full diagonals are 2 and 3, so b = {1, 6}, all exact in float. The
    // residual is then 0 and a step would divide 0 by 0, so even a tolerance of 0 must end with no
    // iterations.
    const std::vector<float> b{2.0f * 0.5f, 3.0f * 2.0f};
    EXPECT_EQ(solveConjugateGradients(m, b, 10, x, 0.0f, false, 1), 0);
    EXPECT_EQ(x, (std::vector<float>{0.5f, 2.0f}));
    x = {0, 0};
    // From 0 the same system needs real steps; with two distinct diagonal values, two suffice in
    // exact arithmetic.
    EXPECT_GE(solveConjugateGradients(m, b, 10, x, 0.0f, false, 1), 1);
    EXPECT_NEAR(x[0], 0.5f, 1e-6);
    EXPECT_NEAR(x[1], 2.0f, 1e-6);
}

TEST(Multigrid, ConjugateGradientsStopOnADirectionWithoutCurvature) {
    // A zero matrix (a root whose screening weight is 0) with a right-hand side: the first step
    // would divide by p·Mp = 0 and fill the solution with infinities.
    SparseRowMatrix m;
    m.resize(1);
    m.setRowSize(0, 1);
    m.rows[0][0] = {0, 0.0f};
    std::vector<float> x{0.0f};
    EXPECT_EQ(solveConjugateGradients(m, {1.0f}, 1, x, 0.0f, false, 1), 0);
    EXPECT_EQ(x[0], 0.0f);
}

// A Gauss-Seidel pass relaxes the rows of a colour group several at a time; every row must get
// the bits a plain pass gives it: rows of unequal length, one of the diagonal alone, one with a
// zero diagonal (kept), group sizes that are and are not a multiple of the rows taken at once, at
// one and at several threads.
TEST(Multigrid, GaussSeidelGroupsMatchAPlainPassBitForBit) {
    const int rows = 13;
    const int offset = 3;  // the slice's first row in b and x; 8 more values follow the slice
    // Two groups of 9 and 4 members. As colouring makes them, members of one group read no value
    // their group writes: columns lie outside the slice, or (group 0, relaxed last) on group 1.
    const ColourGroups groups = {{0, 2, 4, 6, 8, 10, 12, 1, 3}, {5, 7, 9, 11}};
    // Columns 0 to 2 lie before the slice and 16 to 23 after it, values no row of this matrix
    // writes.
    std::vector<int> outside = {0, 1, 2};
    for (int i = 0; i < 8; ++i) {
        outside.push_back(offset + rows + i);
    }
    std::vector<int> fromGroup1 = outside;
    for (const int r : groups[1]) {
        fromGroup1.push_back(offset + r);
    }
    SparseRowMatrix m;
    m.resize(rows);
    for (int r = 0; r < rows; ++r) {
        const bool inGroup1 = r == 5 || r == 7 || r == 9 || r == 11;
        const std::vector<int>& pool = inGroup1 ? outside : fromGroup1;
        // Apart from row 5, sizes run from 2 to 9: row 1 gets 2 + 7 = 9, row 4 gets 2 + 28 % 9 =
        // 3.
        const int size = r == 5 ? 1 : 2 + (r * 7) % 9;
        m.setRowSize(r, size);
        m.rows[r][0] = {r, r == 8 ? 0.0f : 2.0f + 0.37f * static_cast<float>(r)};
        for (int e = 1; e < size; ++e) {
            // In the pool of 15 columns a stride of 3 repeats after 5 entries, so long rows such
            // as row 1 name a column twice; both entries then count.
            m.rows[r][e] = {pool[static_cast<size_t>(r * 5 + e * 3) % pool.size()],
                            0.11f * static_cast<float>((r + 2 * e) % 7) - 0.31f};
        }
    }
    std::vector<float> b(offset + rows + 8);
    std::vector<float> start(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = 0.7f * std::sin(static_cast<float>(i));
        start[i] = 0.3f * std::cos(static_cast<float>(i));
    }
    std::vector<float> expected = start;
    // Highest group first, the order gaussSeidelGroups must follow for group 0 to read the new
    // values of group 1.
    for (int g = 1; g >= 0; --g) {
        for (const int r : groups[static_cast<size_t>(g)]) {
            const auto& row = m.rows[static_cast<size_t>(r)];
            // Row 8 has a zero diagonal; dividing by it would give an infinity or NaN, so its
            // value stays. It still counts among the 13 rows the solver reports.
            if (row[0].value == 0) {
                continue;
            }
            // Bit equality needs the solver to match this arithmetic: start from b, subtract the
            // products in entry order, divide once at the end.
            float v = b[static_cast<size_t>(offset + r)];
            for (int e = 1; e < m.rowSizes[static_cast<size_t>(r)]; ++e) {
                v -= row[static_cast<size_t>(e)].value *
                     expected[static_cast<size_t>(row[static_cast<size_t>(e)].column)];
            }
            expected[static_cast<size_t>(offset + r)] = v / row[0].value;
        }
    }
    for (const int threads : {1, 3}) {
        std::vector<float> x = start;
        EXPECT_EQ(gaussSeidelGroups(groups, m, b, x, offset, threads), rows);
        for (size_t i = 0; i < x.size(); ++i) {
            // Comparing bytes tells 0 from -0, which == would take as equal.
            EXPECT_EQ(std::memcmp(&x[i], &expected[i], sizeof(float)), 0)
                << "entry " << i << ", " << threads << " threads";
        }
    }
    EXPECT_EQ(m.rowSizes[5], 1);
}

TEST(Multigrid, ProlongOfAConstantIsThatConstant) {
    Reconstruction r(5, 0.0f);
    for (int d = 1; d <= 5; ++d) {
        const LevelIndex& index = r.tree.levelIndex;
        const int coarse = index.levelStart[d] - index.levelStart[d - 1];
        const int fine = index.levelStart[d + 1] - index.levelStart[d];
        std::vector<float> c(static_cast<size_t>(coarse), 2.5f);
        std::vector<float> f(static_cast<size_t>(fine), 0.0f);
        r.tree.Prolong(d, c.data(), f.data());
        for (int i = 0; i < fine; ++i) {
            // Must hold at the border too, where fewer coarse neighbours exist: the weights along
            // each axis have to add up to 1 there as well.
            EXPECT_FLOAT_EQ(f[static_cast<size_t>(i)], 2.5f) << d << " " << i;
        }
        // Restrict is Prolong's transpose: <P c, f> = <c, R f>.
        std::mt19937 rng(static_cast<unsigned>(d));
        std::uniform_real_distribution<float> u(-1, 1);
        for (float& v : c) {
            v = u(rng);
        }
        std::vector<float> g(static_cast<size_t>(fine));
        for (float& v : g) {
            v = u(rng);
        }
        std::vector<float> pc(static_cast<size_t>(fine), 0.0f);
        std::vector<float> rg(static_cast<size_t>(coarse), 0.0f);
        r.tree.Prolong(d, c.data(), pc.data());
        r.tree.Restrict(d, g.data(), rg.data());
        double left = 0;
        double right = 0;
        for (int i = 0; i < fine; ++i) {
            left += double(pc[static_cast<size_t>(i)]) * g[static_cast<size_t>(i)];
        }
        for (int i = 0; i < coarse; ++i) {
            right += double(c[static_cast<size_t>(i)]) * rg[static_cast<size_t>(i)];
        }
        // The two sides weigh the same pairs but round and sum in different orders, hence a
        // tolerance.
        EXPECT_NEAR(left, right, 1e-3 * (1 + std::abs(left))) << d;
    }
}

TEST(Multigrid, ResultsDoNotDependOnTheThreadCount) {
    Reconstruction one(5, 4.0f, 1, 3000);
    Reconstruction four(5, 4.0f, 4, 3000);
    // Constraints are compared before solving, so that a difference born in the build is not
    // blamed on the solver.
    EXPECT_EQ(one.constraints, four.constraints);
    one.solve();
    four.solve();
    EXPECT_EQ(one.solution, four.solution);
}

// The implicit function at p from the nodes whose support can contain it, found by offsets.
class FunctionProbe {
  public:
    // Indexes every node by depth and offsets. The probe keeps a reference, so the reconstruction
    // must outlive it, and evaluation reads the solution at call time: solve first.
    explicit FunctionProbe(const Reconstruction& r) : r_(r) {
        for (int i = 0; i < r.tree.levelIndex.nodeCount(); ++i) {
            const OctNode* n = r.tree.levelIndex.nodes[static_cast<size_t>(i)];
            int o[3];
            n->offsets(o[0], o[1], o[2]);
            byKey_[key(n->depth(), o[0], o[1], o[2])] = i;
        }
    }
    double operator()(double x, double y, double z) const {
        return evaluate(x, y, z, r_.tree.levelIndex.levels - 1, nullptr);
    }
    // The function of the depths up to maxDepth, and its gradient when `gradient` is given.
    double evaluate(double x, double y, double z, int maxDepth, double* gradient) const {
        double sum = 0;
        const BSplineTables& s = r_.tree.splines;
        if (gradient != nullptr) {
            gradient[0] = gradient[1] = gradient[2] = 0;
        }
        for (int d = 0; d <= maxDepth; ++d) {
            const int cells = 1 << d;
            // Truncation gives the cell holding the point; x = 1 gives cells, one past the last,
            // and look-ups there simply miss.
            const int c[3] = {static_cast<int>(x * cells), static_cast<int>(y * cells),
                              static_cast<int>(z * cells)};
            // Two cells either way cover every function that can reach the point, also when it
            // lies on a cell face; functions that do not reach it add 0.
            for (int a = -2; a <= 2; ++a) {
                for (int b = -2; b <= 2; ++b) {
                    for (int e = -2; e <= 2; ++e) {
                        const auto it = byKey_.find(key(d, c[0] + a, c[1] + b, c[2] + e));
                        if (it == byKey_.end()) {
                            continue;
                        }
                        const size_t base = static_cast<size_t>(cells - 1);
                        const size_t f[3] = {base + static_cast<size_t>(c[0] + a),
                                             base + static_cast<size_t>(c[1] + b),
                                             base + static_cast<size_t>(c[2] + e)};
                        const double coefficient = r_.solution[static_cast<size_t>(it->second)];
                        const double v[3] = {s.functions[f[0]](x), s.functions[f[1]](y),
                                             s.functions[f[2]](z)};
                        sum += coefficient * v[0] * v[1] * v[2];
                        if (gradient != nullptr) {
                            const double dv[3] = {derivative(f[0], x), derivative(f[1], y),
                                                  derivative(f[2], z)};
                            gradient[0] += coefficient * dv[0] * v[1] * v[2];
                            gradient[1] += coefficient * v[0] * dv[1] * v[2];
                            gradient[2] += coefficient * v[0] * v[1] * dv[2];
                        }
                    }
                }
            }
        }
        return sum;
    }

  private:
    double derivative(size_t f, double x) const {
        // The derivatives are built on the first gradient request and keep the index of their
        // function. This write inside a const method means a probe should be used by one thread at
        // a time.
        if (derivatives_.empty()) {
            for (const auto& fn : r_.tree.splines.functions) {
                derivatives_.push_back(fn.derivative());
            }
        }
        return derivatives_[f](x);
    }
    static int64_t key(int d, int x, int y, int z) {
        // Negative offsets map to -1, which no stored key equals.
        if (x < 0 || y < 0 || z < 0) {
            return -1;
        }
        // x takes bits 0 to 19, y 20 to 39, z 40 to 59 and the depth those above, which keeps keys
        // positive up to depth 7. An offset past the grid, such as 32 at depth 5, forms a key of
        // its own and is not found.
        return int64_t{d} << 60 | int64_t{x} | int64_t{y} << 20 | int64_t{z} << 40;
    }
    const Reconstruction& r_;
    std::unordered_map<int64_t, int> byKey_;
    mutable std::vector<PiecewisePolynomial<1>> derivatives_;
};

TEST(IsoValue, IsTheWeightedMeanOfTheFunctionAtNodeCentres) {
    Reconstruction r(5, 4.0f, 2, 3000);
    r.solve();
    const float iso = r.tree.ComputeIsoValue(r.solution, r.lengths);
    const FunctionProbe f(r);
    const LevelIndex& index = r.tree.levelIndex;
    std::vector<double> values(static_cast<size_t>(index.nodeCount()), 0.0);
    double weights = 0;
    double weighted = 0;
    for (int i = index.nodeCount() - 1; i >= 0; --i) {  // children before parents
        const OctNode* n = index.nodes[static_cast<size_t>(i)];
        double v = 0;
        if (n->children != nullptr) {
            for (int c = 0; c < 8; ++c) {
                // A parent takes the mean of its eight children instead of the function at its own
                // centre. Walking down the indices works because children belong to a deeper level
                // and so have higher ones.
                v += values[static_cast<size_t>(n->children[c].index)] / 8;
            }
        } else {
            float centre[3];
            float w = 0;
            n->cellCenter(centre, w);
            v = f(centre[0], centre[1], centre[2]);
        }
        values[static_cast<size_t>(i)] = v;
        weights += r.lengths[static_cast<size_t>(i)];
        weighted += r.lengths[static_cast<size_t>(i)] * v;
    }
    ASSERT_GT(weights, 0);
    EXPECT_NEAR(iso, weighted / weights, 1e-4 * std::abs(weighted / weights));
    // The same at another thread count, to the bit.
    r.tree.threads = 5;
    // Summing floats in an order that depended on the thread count would break this equality.
    EXPECT_EQ(r.tree.ComputeIsoValue(r.solution, r.lengths), iso);
}

TEST(CornerValues, EqualTheFunctionOfTheSameAndCoarserDepths) {
    Reconstruction r(5, 4.0f, 1, 3000);
    r.solve();
    const Octree& tree = r.tree;
    const std::vector<float> accumulated = tree.AccumulateCoarserSolution(r.solution);
    CornerValueTables tables;
    tree.BuildCornerValueTables(tables);
    std::vector<CornerStencils> stencils(6);
    for (int d = 0; d <= 5; ++d) {
        tree.FillCornerStencils(d, tables, stencils[static_cast<size_t>(d)]);
    }
    const FunctionProbe f(r);
    ReadOnlyNeighbourKey key;
    key.setDepth(5);
    int interiorChecked = 0;
    int boundaryChecked = 0;
    for (int i = 0; i < tree.levelIndex.nodeCount(); i += 7) {
        const OctNode& n = *tree.levelIndex.nodes[static_cast<size_t>(i)];
        if (n.children != nullptr) {
            continue;
        }
        const int d = n.depth();
        int o[3];
        n.offsets(o[0], o[1], o[2]);
        // Interior means at least two cells away from every face: offsets 2 to 29 at depth 5, and
        // none at depth 2 or less, where hi is at most 2.
        const int hi = (1 << d) - 2;
        const bool interior =
            o[0] >= 2 && o[1] >= 2 && o[2] >= 2 && o[0] < hi && o[1] < hi && o[2] < hi;
        float centre[3];
        float w = 0;
        n.cellCenter(centre, w);
        for (int corner = 0; corner < 8; ++corner) {
            double expected[3];
            // Bits 0, 1 and 2 of the corner number select the upper side along x, y and z: corner
            // 5, binary 101, lies at +w/2, -w/2, +w/2 from the centre.
            const double x = centre[0] + ((corner & 1) - 0.5) * w;
            const double y = centre[1] + (((corner >> 1) & 1) - 0.5) * w;
            const double z = centre[2] + (((corner >> 2) & 1) - 0.5) * w;
            // Stopping at the leaf's depth is needed because functions of finer neighbours can
            // also reach the corner, and the routine under test leaves them out.
            const double value = f.evaluate(x, y, z, d, expected);
            // The stencils where the cell is interior, and the look-ups everywhere.
            for (bool useStencil : {false, true}) {
                if (useStencil && !interior) {
                    continue;
                }
                float v = 0;
                vector3<float> g;
                tree.GetCornerValueAndGradient(n, corner, key, r.solution, accumulated, tables,
                                               stencils[static_cast<size_t>(d)], useStencil, v, g);
                const double scale = 1e-4 * (1 + std::abs(value));
                EXPECT_NEAR(v, value, scale) << i << " corner " << corner;
                for (int a = 0; a < 3; ++a) {
                    EXPECT_NEAR(g[a], expected[a], 1e-3 * (1 + std::abs(expected[a])))
                        << i << " corner " << corner << " axis " << a;
                }
                (useStencil ? interiorChecked : boundaryChecked) += 1;
            }
        }
    }
    // The second counter takes in the look-ups for all sampled leaves, interior ones included;
    // together the two show that both paths were exercised.
    EXPECT_GT(interiorChecked, 100);
    EXPECT_GT(boundaryChecked, 100);
}

TEST(Reconstruction, ParallelReconstructionsEqualOneAtATime) {
    // Each reconstruction numbers and allocates its own nodes: running several at once must give
    // each the result it has alone.
    ::orb::testing::LogCapture log;  // one sink for every thread's depth lines
    auto run = [](std::vector<float>& out) {
        // Everything a run builds is local to it, and each run itself uses two threads, so
        // parallel loops of different runs can overlap.
        Reconstruction r(5, 4.0f, 2, 2500);
        r.solve();
        out = r.solution;
        out.push_back(r.tree.ComputeIsoValue(r.solution, r.lengths));
    };
    std::vector<float> alone;
    run(alone);
    // Sized before any thread starts: each thread writes its own element, and growing the vector
    // would move them.
    std::vector<std::vector<float>> together(3);
    std::vector<std::thread> threads;
    for (auto& t : together) {
        threads.emplace_back([&run, &t] { run(t); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& t : together) {
        EXPECT_EQ(t, alone);
    }
}

}  // namespace octree_solve_test
}  // namespace orb
