#include "alignment/bundle/sparse_lm_solver.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/bundle/testing/thread_count.h"
#include "numeric/linear_algebra.h"

namespace orb {
namespace sparse_lm_solver_test {

// Errors-in-variables line fit: reduced blocks a (slope) and b (intercept), one eliminated block
// t_i per sample. Pair residuals of sample i: (t_i - u_i) and (a t_i + b - v_i); one plain
// residual w (a - a0) ties a to a prior. Optional faults make the solver's edge cases reachable.
class LineProblem : public SFM::Problem {
  public:
    LineProblem(int samples, unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, 0.05);
        for (int i = 0; i < samples; ++i) {
            const double t = 0.5 * i - 3;
            u.push_back(t + noise(rng));
            v.push_back(1.7 * t - 0.4 + noise(rng));
            this->t.push_back(u.back());
        }
    }

    std::size_t reducedBlockCount() const override { return 2 + extraReduced; }
    std::size_t eliminatedBlockCount() const override { return t.size() + extraEliminated; }
    std::size_t blockSize(std::size_t b) const override {
        if (b < 2 + extraReduced) {
            return 1;
        }
        b -= 2 + extraReduced;
        if (b < t.size()) {
            return 1;
        }
        return b - t.size() < extraEliminated ? eliminatedExtraSize : 0;
    }
    std::size_t residualSize(std::size_t r) const override { return r == 0 ? 1 : 0; }
    std::size_t pairResidualSize(std::size_t, std::size_t) const override { return 1; }
    std::size_t residualList(std::vector<std::size_t>& out) const override {
        out.assign(1, 0);
        return 1;
    }
    void residualsOfBlock(std::size_t e, std::vector<std::size_t>& out) const override {
        out.clear();
        if (e < t.size()) {
            out = {0, 1};
        }
    }
    void blocksOfResidual(std::size_t r, std::vector<std::size_t>& out) const override {
        out.clear();
        if (r == 0) {
            out.push_back(0);
        }
    }
    void blocksOfPairResidual(std::size_t e, std::size_t r,
                              std::vector<std::size_t>& out) const override {
        out.clear();
        if (r == 1 && e < t.size()) {
            out = {0, 1};
        }
        out.push_back(reducedBlockCount() + e);
    }
    void evaluateResidual(std::size_t, double* cost, double* values,
                          double* jacobian) const override {
        const double r = w * (a - a0);
        if (cost) {
            *cost = 0.5 * r * r;
        }
        if (values) {
            values[0] = -r;
        }
        if (jacobian) {
            jacobian[0] = w;
        }
    }
    void evaluateResidualPair(std::size_t e, std::size_t r, double* cost, double* values,
                              double* jacobian) const override {
        pair(e, r, a, b, t[e], cost, values, jacobian);
    }
    double trialCost(const double* step) const override {
        const double na = a + (step ? step[0] : 0), nb = b + (step ? step[1] : 0);
        const std::size_t R = reducedBlockCount();
        double total = 0.5 * w * w * (na - a0) * (na - a0);
        for (std::size_t e = 0; e < t.size(); ++e) {
            const double te = t[e] + (step ? step[R + e] : 0);
            for (std::size_t r = 0; r < 2; ++r) {
                double c;
                pair(e, r, na, nb, te, &c, nullptr, nullptr);
                total += c;
            }
        }
        if (step != nullptr && nanTrials) {
            return std::nan("");
        }
        if (step != nullptr && barelyLowerTrials) {
            return trialCost(nullptr) - 1e-12;
        }
        return total;
    }
    void applyUpdate(const double* step) override {
        ++updates;
        a += step[0];
        b += step[1];
        const std::size_t R = reducedBlockCount();
        for (std::size_t e = 0; e < t.size(); ++e) {
            t[e] += step[R + e];
        }
    }

    void pair(std::size_t e, std::size_t r, double pa, double pb, double te, double* cost,
              double* values, double* jacobian) const {
        const double res = r == 0 ? te - u[e] : pa * te + pb - v[e];
        if (cost) {
            *cost = 0.5 * res * res;
        }
        if (values) {
            values[0] = -res;
        }
        if (jacobian) {
            if (r == 0) {
                jacobian[0] = 1;
            } else {
                jacobian[0] = te;
                jacobian[1] = 1;
                jacobian[2] = pa;
            }
        }
    }

    std::vector<double> u, v, t;
    double a = 1, b = 0, a0 = 1.6, w = 0.5;
    std::size_t extraReduced = 0;     // reduced blocks no residual touches (singular S)
    std::size_t extraEliminated = 0;  // eliminated blocks without residuals
    std::size_t eliminatedExtraSize = 1;
    bool nanTrials = false;
    bool barelyLowerTrials = false;
    int updates = 0;
};

struct RecordingProgress : SFM::Progress {
    void progress(double p) override { values.push_back(p); }
    void status(const char* text) override { texts.emplace_back(text); }
    std::vector<double> values;
    std::vector<std::string> texts;
};

void setUp(SFM::SparseLMSolver& s, SFM::Problem& p, int iterations, double tolerance = 1e-10) {
    s.problem = &p;
    s.verbosity = 0;
    s.maxIterations = iterations;
    s.tolerance = tolerance;
}

// Dense Gauss-Newton over all parameters (a, b, t...) of the line problem: the oracle.
void denseGaussNewton(LineProblem& p, int iterations) {
    const std::size_t n = 2 + p.t.size();
    for (int it = 0; it < iterations; ++it) {
        std::vector<double> JtJ(n * n, 0.0), Jte(n, 0.0);
        auto add = [&](const std::vector<std::pair<std::size_t, double>>& row, double e) {
            for (const auto& [i, ji] : row) {
                Jte[i] += ji * e;
                for (const auto& [j, jj] : row) {
                    JtJ[i * n + j] += ji * jj;
                }
            }
        };
        add({{0, p.w}}, -p.w * (p.a - p.a0));
        for (std::size_t e = 0; e < p.t.size(); ++e) {
            add({{2 + e, 1.0}}, -(p.t[e] - p.u[e]));
            add({{0, p.t[e]}, {1, 1.0}, {2 + e, p.a}}, -(p.a * p.t[e] + p.b - p.v[e]));
        }
        std::vector<double> d(n);
        ASSERT_TRUE(choleskySolve(JtJ.data(), Jte.data(), d.data(), static_cast<int>(n)));
        p.a += d[0];
        p.b += d[1];
        for (std::size_t e = 0; e < p.t.size(); ++e) {
            p.t[e] += d[2 + e];
        }
    }
}

TEST(BundleAdjust, MinimisesLikeADenseGaussNewton) {
    LineProblem p(40, 1), oracle(40, 1);
    SFM::SparseLMSolver s;
    setUp(s, p, 50);
    ASSERT_TRUE(bundle_adjust(s, nullptr));
    denseGaussNewton(oracle, 30);
    EXPECT_NEAR(p.a, oracle.a, 1e-9);
    EXPECT_NEAR(p.b, oracle.b, 1e-9);
    for (std::size_t e = 0; e < p.t.size(); ++e) {
        EXPECT_NEAR(p.t[e], oracle.t[e], 1e-9);
    }
    // 80 observations + 1 prior, 42 parameters.
    EXPECT_NEAR(s.sigma0(), std::sqrt(2 * p.trialCost(nullptr) / (81 - 42)), 1e-15);
    EXPECT_NEAR(p.a, 1.7, 0.05);
}

// Large enough for the parallel loops (3,000 eliminated blocks, so every thread sums several
// chunks of the reduced system): one thread and any team give the same parameters and cost, bit
// for bit, so that users on machines with different core counts get the same result.
TEST(BundleAdjust, ParallelAndSingleThreadedSolvesAgree) {
    struct Result {
        std::vector<double> values;  // a, b, every t, sigma0, the final cost
        bool ok = false;
    };
    const auto solve = [](int threads) {
        LineProblem p(3000, 11);
        SFM::SparseLMSolver s;
        setUp(s, p, 20);
        Result r;
        testing::withThreads(threads, [&] { r.ok = bundle_adjust(s, nullptr); });
        r.values = {p.a, p.b};
        r.values.insert(r.values.end(), p.t.begin(), p.t.end());
        r.values.push_back(s.sigma0());
        r.values.push_back(p.trialCost(nullptr));
        return r;
    };
    const Result single = solve(1);
    ASSERT_TRUE(single.ok);
    EXPECT_NEAR(single.values[0], 1.7, 0.05);
    for (const int threads : {2, 3, 4}) {
        const Result parallel = solve(threads);
        ASSERT_TRUE(parallel.ok) << threads << " threads";
        ASSERT_EQ(parallel.values.size(), single.values.size());
        std::size_t differing = 0;
        for (std::size_t k = 0; k < single.values.size(); ++k) {
            differing += std::bit_cast<std::uint64_t>(parallel.values[k]) !=
                                 std::bit_cast<std::uint64_t>(single.values[k])
                             ? 1
                             : 0;
        }
        // One line per thread count, not one per differing value.
        EXPECT_EQ(differing, 0u) << threads << " threads: a " << parallel.values[0] << " against "
                                 << single.values[0];
    }
}

TEST(BundleAdjust, EmptyProblemFailsWithoutEvaluating) {
    LineProblem p(0, 1);
    struct Empty : LineProblem {
        Empty() : LineProblem(0, 1) {}
        std::size_t reducedBlockCount() const override { return 0; }
    } empty;
    SFM::SparseLMSolver s;
    setUp(s, empty, 10);
    s.sigma0Value = 123;
    EXPECT_FALSE(bundle_adjust(s, nullptr));
    EXPECT_EQ(s.sigma0(), 123);
}

TEST(BundleAdjust, ZeroIterationsOnlyEvaluates) {
    LineProblem p(10, 2);
    const double f0 = p.trialCost(nullptr);
    RecordingProgress progress;
    SFM::SparseLMSolver s;
    setUp(s, p, 0);
    ASSERT_TRUE(bundle_adjust(s, &progress));
    EXPECT_EQ(p.updates, 0);
    EXPECT_EQ(progress.values, std::vector<double>{100.0});
    EXPECT_NEAR(s.sigma0(), std::sqrt(2 * f0 / (21 - 12)), 1e-15);
}

TEST(BundleAdjust, ProgressRunsFromZeroToHundred) {
    LineProblem p(10, 3);
    RecordingProgress progress;
    SFM::SparseLMSolver s;
    setUp(s, p, 4, 0.0);
    ASSERT_TRUE(bundle_adjust(s, &progress));
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.front(), 0.0);
    EXPECT_EQ(progress.values.back(), 100.0);
}

// Trial costs that are not numbers, or that fall short of the sufficient decrease, are never
// taken as the new cost: the iteration is a skip and nothing changes.
TEST(BundleAdjust, RejectedTrialsLeaveCostAndParametersUnchanged) {
    for (const bool nan : {true, false}) {
        LineProblem p(10, 4);
        p.nanTrials = nan;
        p.barelyLowerTrials = !nan;
        const double f0 = p.trialCost(nullptr);
        const double a = p.a;
        SFM::SparseLMSolver s;
        setUp(s, p, 10);
        ASSERT_TRUE(bundle_adjust(s, nullptr));
        EXPECT_EQ(p.updates, 0);
        EXPECT_EQ(p.a, a);
        EXPECT_EQ(s.sigma0(), std::sqrt(2 * f0 / (21 - 12))) << nan;
    }
}

// A reduced block that no residual touches makes S singular at every damping: no step can be
// taken, and the solve reports failure instead of success.
TEST(BundleAdjust, EveryFailedReducedSolveReturnsFalse) {
    LineProblem p(10, 5);
    p.extraReduced = 1;
    const double a = p.a;
    SFM::SparseLMSolver s;
    setUp(s, p, 3);
    EXPECT_FALSE(bundle_adjust(s, nullptr));
    EXPECT_EQ(p.updates, 0);
    EXPECT_EQ(p.a, a);
}

// An eliminated block without residuals has a singular V: it is held (zero step) and never used
// uninverted; the rest of the problem is solved as without it.
TEST(BundleAdjust, SingularEliminatedBlocksAreHeld) {
    LineProblem p(20, 6), reference(20, 6);
    p.extraEliminated = 3;
    p.eliminatedExtraSize = 2;
    SFM::SparseLMSolver s, r;
    setUp(s, p, 30);
    setUp(r, reference, 30);
    ASSERT_TRUE(bundle_adjust(s, nullptr));
    ASSERT_TRUE(bundle_adjust(r, nullptr));
    EXPECT_NEAR(p.a, reference.a, 1e-12);
    EXPECT_NEAR(p.b, reference.b, 1e-12);
    const std::size_t extraStart = s.step.offsets[s.reducedCount + p.t.size()];
    for (std::size_t k = extraStart; k < s.step.size; ++k) {
        EXPECT_EQ(s.step.values[k], 0.0);
    }
}

TEST(BundleAdjust, OversizedEliminatedBlockThrowsDimensionError) {
    LineProblem p(5, 7);
    p.extraEliminated = 1;
    p.eliminatedExtraSize = 5;
    SFM::SparseLMSolver s;
    setUp(s, p, 3);
    try {
        (void)bundle_adjust(s, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "matrix_invert: wrong dimensions");
    }
}

// With as many parameters as observations the error per observation is undetermined: sigma0 is
// not a number rather than the result of a wrapped unsigned difference.
TEST(BundleAdjust, NoRedundancyGivesUndeterminedSigma) {
    LineProblem p(1, 8);  // 2 pair residuals + 1 prior, 3 parameters
    SFM::SparseLMSolver s;
    setUp(s, p, 5);
    ASSERT_TRUE(bundle_adjust(s, nullptr));
    EXPECT_TRUE(std::isnan(s.sigma0()));
    struct Under : LineProblem {
        Under() : LineProblem(1, 8) {}
        std::size_t residualList(std::vector<std::size_t>& out) const override {
            out.clear();
            return 0;
        }
    } under;  // 2 observations, 3 parameters
    SFM::SparseLMSolver u;
    setUp(u, under, 0);
    ASSERT_TRUE(bundle_adjust(u, nullptr));
    EXPECT_TRUE(std::isnan(u.sigma0()));
}

// Covariance of (a, b) equals sigma0^2 times the (a, b) block of the dense inverse normal matrix.
TEST(BundleAdjust, CovarianceMatchesTheDenseInverse) {
    LineProblem p(30, 9);
    SFM::SparseLMSolver s;
    setUp(s, p, 50);
    s.requestCovariance({{1, 0}, {0, 0}, {1, 1}, {0, 31}});
    ASSERT_TRUE(bundle_adjust(s, nullptr));
    const std::size_t n = 2 + p.t.size();
    std::vector<double> JtJ(n * n, 0.0);
    auto add = [&](const std::vector<std::pair<std::size_t, double>>& row) {
        for (const auto& [i, ji] : row) {
            for (const auto& [j, jj] : row) {
                JtJ[i * n + j] += ji * jj;
            }
        }
    };
    add({{0, p.w}});
    for (std::size_t e = 0; e < p.t.size(); ++e) {
        add({{2 + e, 1.0}});
        add({{0, p.t[e]}, {1, 1.0}, {2 + e, p.a}});
    }
    ASSERT_TRUE(choleskyDecompose(JtJ.data(), static_cast<int>(n), false));
    double inv[2][2];
    for (int c = 0; c < 2; ++c) {
        std::vector<double> e(n, 0.0), x(n);
        e[static_cast<std::size_t>(c)] = 1;
        ASSERT_TRUE(choleskySubstitute(JtJ.data(), e.data(), static_cast<int>(n), false, x.data()));
        inv[0][c] = x[0];
        inv[1][c] = x[1];
    }
    const double s2 = s.sigma0() * s.sigma0();
    const BlockRef aa = s.covarianceBlock(0, 0), ab = s.covarianceBlock(0, 1),
                   bb = s.covarianceBlock(1, 1);
    ASSERT_NE(aa.data, nullptr);
    ASSERT_NE(ab.data, nullptr);
    ASSERT_NE(bb.data, nullptr);
    EXPECT_EQ(s.covarianceBlock(1, 0).data, nullptr);  // stored as (0, 1)
    EXPECT_NEAR(aa.data[0], s2 * inv[0][0], 1e-12 * std::abs(s2 * inv[0][0]));
    EXPECT_NEAR(ab.data[0], s2 * inv[0][1], 1e-12 * std::abs(s2 * inv[0][0]));
    EXPECT_NEAR(bb.data[0], s2 * inv[1][1], 1e-12 * std::abs(s2 * inv[1][1]));
}

TEST(ProgressAdaptor, MapsIntoItsSliceOfTheParent) {
    RecordingProgress parent;
    SFM::ProgressAdaptor adaptor(&parent, 20, 40);
    for (const double p : {50.0, 0.0, 100.0}) {
        adaptor.progress(p);
    }
    adaptor.status("Aligning");
    EXPECT_EQ(parent.values, (std::vector<double>{30, 20, 40}));
    EXPECT_EQ(parent.texts, std::vector<std::string>{"Aligning"});
    // Nested adaptors map twice; without a parent everything is swallowed.
    SFM::ProgressAdaptor inner(&adaptor, 0, 50);
    inner.progress(100);
    EXPECT_EQ(parent.values.back(), 30);
    SFM::ProgressAdaptor orphan;
    orphan.progress(10);
    orphan.status("x");
}

}  // namespace sparse_lm_solver_test

}  // namespace orb
