/*
 * Runs the dense and the block driver on small models whose answers are known beforehand, from
 * noise-free truth, from an Eigen solution or from exact callback counts and trace text. Each
 * model is a set of plain callbacks that the driver calls with the record; the ones that need data
 * or counters reach them through the record's context pointer. The drivers update parameters in
 * place, so a test that needs the start point copies it, or finishes its oracle, before the run.
 * Several checks rest on one relation: with an analytic Jacobian the residual callback runs once
 * at the start and once per attempt, so calls minus one is the number of attempts.
 */
#include "numeric/levenberg_marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "foundation/testing/log_capture.h"
#include "numeric/testing/eigen_oracle.h"

namespace orb {
namespace levenberg_marquardt_test {

// ---------------------------------------------------------------------------------------------
// Dense problems

// Rosenbrock as least squares: model values (10 (y - x^2), 1 - x), driven to zero.
int rosenbrockValues(const LMProblem&, const double* p, double* out) {
    // At the start (-1.2, 1) used below the two values are 10 * (1 - 1.44) = -4.4 and 2.2, an
    // error of 24.2; both reach zero together only at (1, 1).
    out[0] = 10 * (p[1] - p[0] * p[0]);
    out[1] = 1 - p[0];
    return 0;
}

// Honours both layouts from one derivative table. The table is not symmetric: by rows the 10 lands
// in out[1] and the -1 in out[2], by parameters they swap, so a driver that mixed up the layouts
// would compute a wrong gradient.
int rosenbrockJacobian(const LMProblem&, const double* p, double* out, int byRows) {
    const double d[2][2] = {{-20 * p[0], 10}, {-1, 0}};  // d[value][parameter]
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            (byRows ? out[i * 2 + j] : out[j * 2 + i]) = d[i][j];
        }
    }
    return 0;
}

// Runs the same start through forward differences and both analytic layouts; all three must reach
// the same minimum, which ties the layout flag to the way the driver reads the array.
TEST(LevenbergMarquardt, SolvesRosenbrockWithEveryJacobianSource) {
    struct Case {
        const char* name;
        LMJacobianFn jacobian;
        int byRows;
    };
    const Case kCases[] = {{"numeric", nullptr, 0},
                           {"analytic by rows", &rosenbrockJacobian, 1},
                           {"analytic by parameters", &rosenbrockJacobian, 0}};
    for (const Case& c : kCases) {
        // Declared inside the loop because the driver overwrites it with the solution; a shared
        // array would start the later cases at the answer.
        double x[2] = {-1.2, 1.0};
        LMProblem problem{};
        problem.parameterCount = 2;
        problem.residualCount = 2;
        problem.jacobianByRows = c.byRows;
        problem.parameters = x;
        problem.residuals = &rosenbrockValues;
        problem.jacobian = c.jacobian;
        problem.threshold = 1e-12;
        // Refused attempts count against this limit too, and reaching it still returns 0. The
        // checks on x are therefore what proves convergence, not the result value.
        problem.maxIterations = 500;
        EXPECT_EQ(levenbergMarquardt(problem), 0) << c.name;
        EXPECT_NEAR(x[0], 1.0, 1e-6) << c.name;
        EXPECT_NEAR(x[1], 1.0, 1e-6) << c.name;
    }
}

// y = a exp(b t) + c at fixed abscissae; parameters (a, b, c).
struct CurveData {
    std::vector<double> t;
};

// Writes one value per abscissa, so the record's residualCount must equal the length of t; the
// tests take it from y, which is filled in step with t.
int curveValues(const LMProblem& problem, const double* p, double* out) {
    const auto& data = *static_cast<const CurveData*>(problem.context);
    for (std::size_t i = 0; i < data.t.size(); ++i) {
        out[i] = p[0] * std::exp(p[1] * data.t[i]) + p[2];
    }
    return 0;
}

// Derivatives by a, b and c are e, a t e and 1, with e = exp(b t). Here the row length is 3 by
// rows and m by parameters, so unlike the square Rosenbrock case a swapped stride would show.
int curveJacobian(const LMProblem& problem, const double* p, double* out, int byRows) {
    const auto& data = *static_cast<const CurveData*>(problem.context);
    const std::size_t m = data.t.size();
    for (std::size_t i = 0; i < m; ++i) {
        const double e = std::exp(p[1] * data.t[i]);
        const double d[3] = {e, p[0] * data.t[i] * e, 1.0};
        for (std::size_t j = 0; j < 3; ++j) {
            (byRows ? out[i * 3 + j] : out[j * m + i]) = d[j];
        }
    }
    return 0;
}

TEST(LevenbergMarquardt, RecoversExponentialCurveFromNoiseFreeSamples) {
    CurveData data;
    std::vector<double> y;
    const double truth[3] = {2.5, -0.7, 0.3};
    for (int i = 0; i < 40; ++i) {
        data.t.push_back(0.1 * i);
        y.push_back(truth[0] * std::exp(truth[1] * data.t.back()) + truth[2]);
    }
    // The cast gives both list elements one type; a bare nullptr next to a function pointer would
    // leave the type of the braced list undeducible.
    for (LMJacobianFn jacobian : {static_cast<LMJacobianFn>(nullptr), &curveJacobian}) {
        double p[3] = {1.0, -0.1, 0.0};
        LMProblem problem{};
        problem.parameterCount = 3;
        problem.residualCount = y.size();
        problem.jacobianByRows = 1;
        problem.parameters = p;
        problem.observations = y.data();
        problem.residuals = &curveValues;
        problem.jacobian = jacobian;
        problem.context = &data;
        problem.threshold = 1e-14;
        problem.maxIterations = 200;
        ASSERT_EQ(levenbergMarquardt(problem), 0);
        for (int j = 0; j < 3; ++j) {
            // Samples hold no noise, so the true parameters give zero error and the tolerance can
            // be tight for both Jacobian sources.
            EXPECT_NEAR(p[j], truth[j], 1e-8)
                << "parameter " << j << (jacobian ? " analytic" : " numeric");
        }
    }
}

// A model linear in its parameters: LM must land on the ordinary least-squares solution, which
// Eigen computes independently by QR.
int polynomialValues(const LMProblem& problem, const double* p, double* out) {
    const auto& data = *static_cast<const CurveData*>(problem.context);
    for (std::size_t i = 0; i < data.t.size(); ++i) {
        const double t = data.t[i];
        out[i] = p[0] + p[1] * t + p[2] * t * t;
    }
    return 0;
}

// With noise the best fit is not the generating polynomial (0.5, -1.5, 2), so the comparison is
// with the independent least-squares solution of the same samples.
TEST(LevenbergMarquardt, MatchesLinearLeastSquaresOnNoisyData) {
    // A fixed seed keeps the samples the same from run to run.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 0.05);
    CurveData data;
    std::vector<double> y;
    for (int i = 0; i < 50; ++i) {
        const double t = -1.0 + 0.04 * i;
        data.t.push_back(t);
        y.push_back(0.5 - 1.5 * t + 2.0 * t * t + noise(rng));
    }
    // Columns 1, t and t * t are the derivatives of polynomialValues by its three parameters, so A
    // times p reproduces the model exactly.
    eigen_oracle::DenseMatrix A(y.size(), 3);
    eigen_oracle::DenseMatrix b(y.size(), 1);
    for (std::size_t i = 0; i < y.size(); ++i) {
        A(i, 0) = 1;
        A(i, 1) = data.t[i];
        A(i, 2) = data.t[i] * data.t[i];
        b(i, 0) = y[i];
    }
    const std::vector<double> expected = eigen_oracle::leastSquares(A, b).values;

    double p[3] = {0, 0, 0};
    LMProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = y.size();
    // No Jacobian is set, so this run also checks forward differences from all-zero parameters,
    // where the perturbation falls back to its absolute floor of 1e-6.
    problem.parameters = p;
    problem.observations = y.data();
    problem.residuals = &polynomialValues;
    problem.context = &data;
    problem.threshold = 1e-12;
    problem.maxIterations = 100;
    ASSERT_EQ(levenbergMarquardt(problem), 0);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j], expected[j], 1e-7) << "parameter " << j;
    }
}

// Counts the callbacks and can fail on a chosen call.
struct CountingContext {
    int residualCalls = 0;
    int jacobianCalls = 0;
    int updateCalls = 0;
    // The default -1 never matches, because the counters are raised before the comparison and so
    // start at 1.
    int failResidualCall = -1;  // 1-based call number that returns failResult
    int failJacobianCall = -1;
    // Returned by whichever callback is told to fail; it has to be non-zero for the driver to see
    // a failure.
    int failResult = 0;
    double target[2] = {1.0, 2.0};
};

// Three values, linear in two parameters, that all vanish at the target (1, 2). From (5, -3) they
// are 4, -5 and -1, a squared sum of 42, which the trace tests below use. A failing call is
// counted but returns before it writes out.
int countingValues(const LMProblem& problem, const double* p, double* out) {
    auto& ctx = *static_cast<CountingContext*>(problem.context);
    ++ctx.residualCalls;
    if (ctx.residualCalls == ctx.failResidualCall) {
        return ctx.failResult;
    }
    out[0] = p[0] - ctx.target[0];
    out[1] = p[1] - ctx.target[1];
    out[2] = p[0] + p[1] - ctx.target[0] - ctx.target[1];
    return 0;
}

// The derivatives of a linear model do not depend on the parameters, hence the unnamed argument.
// The layout argument is ignored as well, so the record must ask for rows, as countingProblem
// does.
int countingJacobian(const LMProblem& problem, const double*, double* out, int) {
    auto& ctx = *static_cast<CountingContext*>(problem.context);
    ++ctx.jacobianCalls;
    if (ctx.jacobianCalls == ctx.failJacobianCall) {
        return ctx.failResult;
    }
    const double J[6] = {1, 0, 0, 1, 1, 1};  // by rows: 3 values x 2 parameters
    std::memcpy(out, J, sizeof(J));
    return 0;
}

// Same sum as the driver's default rule, so a run with this callback takes the same steps and
// differs only in the count.
void countingUpdate(const LMProblem& problem, double* next, const double* p, const double* step) {
    auto& ctx = *static_cast<CountingContext*>(problem.context);
    ++ctx.updateCalls;
    next[0] = p[0] + step[0];
    next[1] = p[1] + step[1];
}

// The record keeps pointers to ctx and x, so both must outlive it. Observations stay null, which
// makes the driver push the three values towards zero.
LMProblem countingProblem(CountingContext& ctx, double* x) {
    LMProblem problem{};
    problem.parameterCount = 2;
    problem.residualCount = 3;
    problem.jacobianByRows = 1;
    problem.parameters = x;
    problem.residuals = &countingValues;
    problem.jacobian = &countingJacobian;
    problem.context = &ctx;
    problem.threshold = 1e-10;
    problem.maxIterations = 50;
    return problem;
}

// One attempt is enough to expose the damping: the parameters after the run must equal the start
// plus the oracle's step. The start lies close to the generating values (2, -0.5, 0.1), so the
// step lowers the error and is accepted; a refused step would leave p at the start and miss the
// comparison.
TEST(LevenbergMarquardt, FirstStepSolvesAdditivelyDampedNormalEquations) {
    // Oracle: (J^T J + 0.001 I) delta = J^T r by Eigen at the start of the exponential fit.
    CurveData data;
    std::vector<double> y;
    for (int i = 0; i < 30; ++i) {
        data.t.push_back(0.1 * i);
        y.push_back(2.0 * std::exp(-0.5 * data.t.back()) + 0.1);
    }
    const double start[3] = {1.9, -0.45, 0.12};
    const std::size_t m = y.size();
    std::vector<double> J(3 * m), values(m);
    LMProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = m;
    problem.jacobianByRows = 1;
    problem.observations = y.data();
    problem.residuals = &curveValues;
    problem.jacobian = &curveJacobian;
    problem.context = &data;
    problem.maxIterations = 1;
    // Called directly, before problem.parameters is set; that works because the callbacks take the
    // parameters as an argument and read just the context from the record.
    curveJacobian(problem, start, J.data(), 1);
    curveValues(problem, start, values.data());
    eigen_oracle::DenseMatrix A(m, 3);
    std::vector<double> r(m);
    for (std::size_t i = 0; i < m; ++i) {
        // Observation minus value, the driver's sign convention; with the opposite sign the
        // oracle's step would point the other way.
        r[i] = y[i] - values[i];
        for (int j = 0; j < 3; ++j) {
            A(i, j) = J[i * 3 + j];
        }
    }
    const std::vector<double> delta = eigen_oracle::additivelyDampedStep(A, r, 0.001);
    double p[3] = {start[0], start[1], start[2]};
    problem.parameters = p;
    ASSERT_EQ(levenbergMarquardt(problem), 0);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j], start[j] + delta[j], 1e-10) << j;
    }
}

// At the solution the gradient is zero, so each trial equals the current point and its error, 0,
// is not strictly lower. Every attempt is refused, and a refusal changes the damping alone, so the
// first Jacobian serves all seven attempts.
TEST(LevenbergMarquardt, ZeroGradientStartRejectsEveryAttemptUntilTheLimit) {
    CountingContext ctx;
    double x[2] = {1.0, 2.0};  // already the solution: every residual is zero
    LMProblem problem = countingProblem(ctx, x);
    problem.maxIterations = 7;
    EXPECT_EQ(levenbergMarquardt(problem), 0);
    // Exact comparison is intended: refused trials must not touch the caller's parameters, not
    // even by rounding.
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(ctx.jacobianCalls, 1);
    EXPECT_EQ(ctx.residualCalls, 1 + 7);  // the start plus one per attempt
}

TEST(LevenbergMarquardt, ContinuesAfterFirstStepFromAllZeroParameters) {
    // From all-zero parameters the relative change is infinite and exceeds even a huge threshold,
    // so the run must linearise again instead of stopping after the first step.
    CountingContext ctx;
    double x[2] = {0.0, 0.0};
    LMProblem problem = countingProblem(ctx, x);
    problem.threshold = 1e300;
    EXPECT_EQ(levenbergMarquardt(problem), 0);
    // This count is the real check. The first step alone already brings x within the 1e-2
    // tolerance below, so the values could not tell one step from two.
    EXPECT_GE(ctx.jacobianCalls, 2);
    EXPECT_NEAR(x[0], 1.0, 1e-2);
    EXPECT_NEAR(x[1], 2.0, 1e-2);
}

TEST(LevenbergMarquardt, UsesUpdateCallbackForTrialParameters) {
    CountingContext ctx;
    double x[2] = {5.0, -3.0};
    LMProblem problem = countingProblem(ctx, x);
    problem.update = &countingUpdate;
    EXPECT_EQ(levenbergMarquardt(problem), 0);
    EXPECT_GT(ctx.updateCalls, 0);
    // Holds because the Jacobian is analytic; with forward differences the residual callback would
    // also run for each perturbed parameter.
    EXPECT_EQ(ctx.updateCalls, ctx.residualCalls - 1);  // one trial per attempt
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 2.0, 1e-8);
}

// Each failure point is tried with its own return value, one of them negative, to show that any
// non-zero value passes through unchanged. What x must hold afterwards depends on whether a step
// had been accepted by then.
TEST(LevenbergMarquardt, CallbackFailureEndsRunWithItsValueAndKeepsAcceptedParameters) {
    struct Case {
        int failResidualCall;
        int failJacobianCall;
        int result;
    };
    // Residual call 1 is the start, 2 the first trial (accepted on this linear problem); the
    // jacobian's first call happens before any step.
    const Case kCases[] = {{1, -1, 7}, {-1, 1, 9}, {3, -1, -4}};
    for (const Case& c : kCases) {
        CountingContext ctx;
        ctx.failResidualCall = c.failResidualCall;
        ctx.failJacobianCall = c.failJacobianCall;
        ctx.failResult = c.result;
        double x[2] = {5.0, -3.0};
        LMProblem problem = countingProblem(ctx, x);
        EXPECT_EQ(levenbergMarquardt(problem), c.result);
        if (c.failResidualCall == 3) {
            // The first trial was accepted before the failure.
            EXPECT_NE(x[0], 5.0);
            // Damping of 0.001 makes the first step fall slightly short: from (5, -3) it reaches
            // about (1.0043, 1.9953), so the tolerance is wider than for a finished run.
            EXPECT_NEAR(x[0], 1.0, 1e-2);
        } else {
            // A failure at the first evaluation or the first linearisation comes before any trial,
            // so the start values must survive bit for bit.
            EXPECT_EQ(x[0], 5.0);
            EXPECT_EQ(x[1], -3.0);
        }
    }
}

TEST(LevenbergMarquardt, NullObservationsDriveModelValuesToZero) {
    // Model (p0 - 3, p1 + 4): minimised towards zero without observations.
    auto values = [](const LMProblem&, const double* p, double* out) {
        out[0] = p[0] - 3;
        out[1] = p[1] + 4;
        return 0;
    };
    double x[2] = {0.5, 0.5};
    LMProblem problem{};
    problem.parameterCount = 2;
    problem.residualCount = 2;
    problem.parameters = x;
    // The lambda captures nothing, so it converts to the plain function pointer the record needs.
    // Observations are left at null by the value-initialisation above.
    problem.residuals = values;
    problem.threshold = 1e-12;
    problem.maxIterations = 50;
    EXPECT_EQ(levenbergMarquardt(problem), 0);
    EXPECT_NEAR(x[0], 3.0, 1e-9);
    EXPECT_NEAR(x[1], -4.0, 1e-9);
}

// A missing required callback has to be caught before the driver calls through it; the same result
// code 1 also stands for failed allocation.
TEST(LevenbergMarquardt, RefusesRecordWithoutResidualsCallback) {
    double x[1] = {0};
    LMProblem problem{};
    problem.parameterCount = 1;
    problem.residualCount = 1;
    problem.parameters = x;
    EXPECT_EQ(levenbergMarquardt(problem), 1);
}

TEST(LevenbergMarquardt, TracesOnlyWhenAsked) {
    struct Case {
        int verbosity;
        const char* expected;
    };
    // A zero-gradient start: three refused attempts, error 0 throughout.
    const Case kCases[] = {
        {0, ""},
        {1, "lm optimize: --- 0 -> 0\n"},
        {2,
         "LM start, error 0 per point\nLM skip, error 0 per point\nLM skip, error 0 per point\n"
         "LM skip, error 0 per point\n"},
    };
    for (const Case& c : kCases) {
        CountingContext ctx;
        double x[2] = {1.0, 2.0};
        LMProblem problem = countingProblem(ctx, x);
        // Three attempts from a zero-gradient start are all refused, which gives the three dashes
        // and the three skip lines expected above.
        problem.maxIterations = 3;
        problem.verbosity = c.verbosity;
        // Scoped to the loop body, so each verbosity is compared with the text of its own run.
        testing::LogCapture log;
        (void)levenbergMarquardt(problem);  // only the trace is checked here
        EXPECT_EQ(log.out(), c.expected) << c.verbosity;
    }
}

TEST(LevenbergMarquardt, VerbosityOnePrintsOneLineWithOneCharacterPerAttempt) {
    CountingContext ctx;
    double x[2] = {5.0, -3.0};
    LMProblem problem = countingProblem(ctx, x);
    problem.verbosity = 1;
    testing::LogCapture log;
    ASSERT_EQ(levenbergMarquardt(problem), 0);
    // Kept in a named string because the match results hold iterators into it; regex_match does
    // not accept a temporary string together with a match object.
    const std::string out = log.out();
    std::smatch match;
    // regex_match must consume the whole text, so a second line or stray output would fail here.
    // The first group holds one character per attempt, the other two the start and end rms.
    ASSERT_TRUE(std::regex_match(out, match, std::regex("lm optimize: ([x-]+) (\\S+) -> (\\S+)\n")))
        << out;
    EXPECT_EQ(match[1].length(), static_cast<std::size_t>(ctx.residualCalls - 1));
    // Start rms: residuals (4, -5, -1) over 3 values.
    EXPECT_NEAR(std::stod(match[2]), std::sqrt(42.0 / 3.0), 1e-4);
    // The last number is the end rms; the linear model has an exact solution, so it must drop
    // almost to zero.
    EXPECT_LT(std::stod(match[3]), 1e-6);
}

TEST(LevenbergMarquardt, VerbosityTwoPrintsOneLinePerStep) {
    CountingContext ctx;
    double x[2] = {5.0, -3.0};
    LMProblem problem = countingProblem(ctx, x);
    problem.verbosity = 2;
    testing::LogCapture log;
    ASSERT_EQ(levenbergMarquardt(problem), 0);
    const std::string out = log.out();
    // rfind with position 0 can match at the very beginning only, so this is a prefix test. The
    // number is the mean squared residual, 42 / 3 = 14, whereas verbosity 1 prints its square
    // root.
    ASSERT_EQ(out.rfind("LM start, error 14 per point\n", 0), 0u) << out;
    const std::regex line(
        "LM (update, error \\S+ per point \\S+ change|skip, error \\S+ per point)");
    std::size_t lines = 0;
    // Skips the start line just checked; what remains must be one line per attempt, with no
    // closing line.
    std::size_t begin = out.find('\n') + 1;
    while (begin < out.size()) {
        const std::size_t end = out.find('\n', begin);
        // A last line without its newline would give npos here and stop the test before the
        // substring arithmetic uses it.
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(out.substr(begin, end - begin), line))
            << out.substr(begin, end - begin);
        ++lines;
        begin = end + 1;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(ctx.residualCalls - 1));
}

// ---------------------------------------------------------------------------------------------
// Block-sparse problems

// Block i holds p_i (nb values); shared (s, o). Model values of block i, mr = nb + 2:
// p_i[0..nb), s * |p_i|^2 + o * p_i[0], exp(s) * p_i[nb-1] + o * sum(p_i).
struct BlockModel {
    // Must equal the record's blockDof, since the callbacks take the block size from here;
    // BlockFixture sets both from one argument.
    std::size_t nb = 3;
    int residualCalls = 0;
};

// Reads blocks at the record's stride and writes nb + 2 values for each, so for nb = 3 block i
// fills out[5i] to out[5i + 4]. The first nb values are the block's own parameters; they put an
// identity into B_i, which keeps V_i = B_i^T B_i invertible for whatever s and o are.
int blockValues(const SparseLMProblem& problem, const double* a, const double* b, double* out) {
    auto& model = *static_cast<BlockModel*>(problem.context);
    ++model.residualCalls;
    const std::size_t nb = model.nb, mr = nb + 2;
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* p = b + i * problem.blockStride;
        double* o = out + i * mr;
        double sq = 0, sum = 0;
        for (std::size_t k = 0; k < nb; ++k) {
            o[k] = p[k];
            sq += p[k] * p[k];
            sum += p[k];
        }
        o[nb] = a[0] * sq + a[1] * p[0];
        o[nb + 1] = std::exp(a[0]) * p[nb - 1] + a[1] * sum;
    }
    return 0;
}

// Writes the block layout row by row: for each block two rows for s and o, then nb rows for its
// own parameters, each mr long. With nb = 3 a block takes 5 rows of 5 values, 25 in all.
int blockJacobian(const SparseLMProblem& problem, const double* a, const double* b, double* out) {
    auto& model = *static_cast<BlockModel*>(problem.context);
    const std::size_t nb = model.nb, mr = nb + 2, na = 2;
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* p = b + i * problem.blockStride;
        double* J = out + i * (na + nb) * mr;
        // Cleared first because the code below stores just the non-zero derivatives; the shared
        // rows, for example, have zeros in the first nb positions.
        std::fill(J, J + (na + nb) * mr, 0.0);
        double sq = 0, sum = 0;
        for (std::size_t k = 0; k < nb; ++k) {
            sq += p[k] * p[k];
            sum += p[k];
        }
        // by s
        J[0 * mr + nb] = sq;
        J[0 * mr + nb + 1] = std::exp(a[0]) * p[nb - 1];
        // by o
        J[1 * mr + nb] = p[0];
        J[1 * mr + nb + 1] = sum;
        for (std::size_t k = 0; k < nb; ++k) {
            double* row = J + (na + k) * mr;
            row[k] = 1;
            // The o * p[0] term contributes to the first parameter alone, and the exp(s) term on
            // the next line to the last alone. For nb = 1 both conditions hold for k = 0, as the
            // single parameter is first and last at once.
            row[nb] = 2 * a[0] * p[k] + (k == 0 ? a[1] : 0.0);
            row[nb + 1] = (k == nb - 1 ? std::exp(a[0]) : 0.0) + a[1];
        }
    }
    return 0;
}

// Builds a problem with a known exact solution: random block values plus fixed shared ones are run
// through the model, and the results become the observations. Records made by problem() point into
// this object's observations and model, so the fixture must outlive them.
struct BlockFixture {
    std::size_t nb, np;
    double truthShared[2] = {0.4, -0.8};
    std::vector<double> truthBlocks, observations;
    BlockModel model;

    BlockFixture(std::size_t nb_, std::size_t np_) : nb(nb_), np(np_) {
        model.nb = nb;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        truthBlocks.resize(np * nb);
        for (double& v : truthBlocks) {
            v = u(rng);
        }
        // Sized before problem() is called, since the record stores the data pointer and a later
        // resize could leave it dangling.
        observations.resize(np * (nb + 2));
        SparseLMProblem p = problem(truthShared, truthBlocks.data(), nullptr);
        blockValues(p, truthShared, truthBlocks.data(), observations.data());
        // Producing the observations used one model evaluation; without the reset it would be
        // included in the tests' counts.
        model.residualCalls = 0;
    }

    // Stride equals the degrees of freedom, so no update callback is needed. Callers pass their
    // own start arrays, which the run overwrites, and adjust single fields of the returned copy.
    SparseLMProblem problem(double* shared, double* blocks, SparseLMJacobianFn jacobian) {
        SparseLMProblem p{};
        p.sharedCount = 2;
        p.blockDof = nb;
        p.blockStride = nb;
        p.blockResidualCount = nb + 2;
        p.blockCount = np;
        p.shared = shared;
        p.blocks = blocks;
        p.observations = observations.data();
        p.residuals = &blockValues;
        p.jacobian = jacobian;
        p.context = &model;
        p.threshold = 1e-14;
        p.maxIterations = 200;
        return p;
    }
};

TEST(LevenbergMarquardtSparse, RecoversSharedAndBlockParametersForEveryBlockSize) {
    // Sizes 3 and 4 go through the closed-form block inverses, while 1, 2 and 5 go through the
    // pseudo-inverse, so every inversion path has to reach the same accuracy.
    for (std::size_t nb : {1u, 2u, 3u, 4u, 5u}) {
        for (SparseLMJacobianFn jacobian :
             {static_cast<SparseLMJacobianFn>(nullptr), &blockJacobian}) {
            BlockFixture f(nb, 12);
            double shared[2] = {0.1, 0.0};
            std::vector<double> blocks = f.truthBlocks;
            for (std::size_t t = 0; t < blocks.size(); ++t) {
                // A deterministic offset of at most 0.1 moves the blocks off the solution, so that
                // shared and block parameters have to converge together.
                blocks[t] += 0.1 * std::sin(3.0 * t);
            }
            SparseLMProblem p = f.problem(shared, blocks.data(), jacobian);
            ASSERT_EQ(levenbergMarquardtSparse(p), 0) << "nb " << nb;
            const char* how = jacobian ? "analytic" : "numeric";
            EXPECT_NEAR(shared[0], f.truthShared[0], 1e-7) << "nb " << nb << " " << how;
            EXPECT_NEAR(shared[1], f.truthShared[1], 1e-7) << "nb " << nb << " " << how;
            for (std::size_t t = 0; t < blocks.size(); ++t) {
                EXPECT_NEAR(blocks[t], f.truthBlocks[t], 1e-7) << "nb " << nb << " " << how;
            }
        }
    }
}

TEST(LevenbergMarquardtSparse, NumericJacobianCostsOnePlusSharedPlusBlockEvaluations) {
    // Block i's values depend on block i alone, so one evaluation serves a column of every block:
    // per linearisation 1 + na + nb evaluations whatever the number of blocks.
    BlockFixture f(3, 40);
    double shared[2] = {f.truthShared[0], f.truthShared[1]};
    std::vector<double> blocks = f.truthBlocks;  // at the solution: every attempt is refused
    SparseLMProblem p = f.problem(shared, blocks.data(), nullptr);
    p.maxIterations = 4;
    ASSERT_EQ(levenbergMarquardtSparse(p), 0);
    // One evaluation at the start, six for the single linearisation (1 + 2 + 3) and four trials
    // make 11. Refused attempts reuse the linearisation, so it is paid for once, and the 40 blocks
    // do not appear in the sum.
    EXPECT_EQ(f.model.residualCalls, 1 + (1 + 2 + 3) + 4);
}

// Uses the block-inverse identity: the shared corner of the inverse of the full normal matrix
// equals the inverse of the reduced matrix left after eliminating the blocks. The driver's
// elimination is thus compared with a computation that eliminates nothing.
TEST(LevenbergMarquardtSparse, CovarianceIsInverseOfReducedNormalMatrix) {
    // Independent oracle: the shared block of (J^T J)^-1 over the full problem, by Eigen.
    BlockFixture f(3, 6);
    double shared[2] = {0.3, -0.5};
    std::vector<double> blocks = f.truthBlocks;
    for (double& v : blocks) {
        v *= 1.1;
    }
    double covariance[4] = {};
    SparseLMProblem p = f.problem(shared, blocks.data(), &blockJacobian);
    p.sharedCovariance = covariance;
    p.maxIterations = 1;  // one accepted step: the covariance then belongs to the start point
    // Copied before the run, which moves shared and blocks; the oracle must linearise at the same
    // point as the driver.
    double start[2] = {shared[0], shared[1]};
    std::vector<double> startBlocks = blocks;
    ASSERT_EQ(levenbergMarquardtSparse(p), 0);

    const std::size_t nb = 3, mr = 5, n = 2 + nb * f.np;
    std::vector<double> J(f.np * (2 + nb) * mr);
    SparseLMProblem q = f.problem(start, startBlocks.data(), &blockJacobian);
    blockJacobian(q, start, startBlocks.data(), J.data());
    eigen_oracle::DenseMatrix full(f.np * mr, n);
    for (std::size_t i = 0; i < f.np; ++i) {
        const double* Ji = J.data() + i * (2 + nb) * mr;
        for (std::size_t t = 0; t < mr; ++t) {
            // Turns the layout round: the callback stores one row per parameter, while the full
            // matrix wants one row per residual. Residual t of block i goes to row 5i + t, and the
            // block's own parameters to columns 2 + 3i onwards, 20 columns for six blocks.
            full(i * mr + t, 0) = Ji[0 * mr + t];
            full(i * mr + t, 1) = Ji[1 * mr + t];
            for (std::size_t k = 0; k < nb; ++k) {
                full(i * mr + t, 2 + i * nb + k) = Ji[(2 + k) * mr + t];
            }
        }
    }
    const eigen_oracle::DenseMatrix inverse = eigen_oracle::inverseNormalMatrix(full);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // The tolerance is relative to the size of each entry, with a small absolute part for
            // entries near zero.
            EXPECT_NEAR(covariance[r * 2 + c], inverse(r, c),
                        1e-8 * std::fabs(inverse(r, c)) + 1e-12)
                << r << "," << c;
        }
    }
}

// Eliminating the blocks is an exact rearrangement of the full system, so one step of the driver
// must match the full solve. The sizes cover the pseudo-inverse (2) and both closed forms (3 and
// 4).
TEST(LevenbergMarquardtSparse, FirstStepSolvesFullyDampedNormalEquations) {
    // Oracle: the same step from the full (J^T J + lambda diag(J^T J)) delta = J^T r by Eigen,
    // lambda = 0.001; the block elimination must reproduce it exactly up to rounding.
    for (std::size_t nb : {2u, 3u, 4u}) {
        BlockFixture f(nb, 5);
        double shared[2] = {0.35, -0.7};
        std::vector<double> blocks = f.truthBlocks;
        for (std::size_t t = 0; t < blocks.size(); ++t) {
            blocks[t] += 0.01 * std::sin(1.0 + t);
        }
        const double start[2] = {shared[0], shared[1]};
        const std::vector<double> startBlocks = blocks;

        const std::size_t mr = nb + 2, n = 2 + nb * f.np;
        std::vector<double> J(f.np * (2 + nb) * mr), values(f.np * mr);
        SparseLMProblem q = f.problem(shared, blocks.data(), &blockJacobian);
        // The oracle is evaluated on the arrays the driver will later update, so this and the
        // following line have to come before the run.
        blockJacobian(q, shared, blocks.data(), J.data());
        blockValues(q, shared, blocks.data(), values.data());
        eigen_oracle::DenseMatrix full(f.np * mr, n);
        std::vector<double> r(f.np * mr);
        for (std::size_t i = 0; i < f.np; ++i) {
            const double* Ji = J.data() + i * (2 + nb) * mr;
            for (std::size_t t = 0; t < mr; ++t) {
                r[i * mr + t] = f.observations[i * mr + t] - values[i * mr + t];
                full(i * mr + t, 0) = Ji[0 * mr + t];
                full(i * mr + t, 1) = Ji[1 * mr + t];
                for (std::size_t k = 0; k < nb; ++k) {
                    full(i * mr + t, 2 + i * nb + k) = Ji[(2 + k) * mr + t];
                }
            }
        }
        // The factor 1.001 is 1 + lambda on the diagonal. This scales each diagonal entry, in
        // contrast to the dense driver, which adds lambda to it.
        const std::vector<double> delta = eigen_oracle::diagonallyDampedStep(full, r, 1.001);

        SparseLMProblem p = f.problem(shared, blocks.data(), &blockJacobian);
        p.maxIterations = 1;
        ASSERT_EQ(levenbergMarquardtSparse(p), 0);
        EXPECT_NEAR(shared[0], start[0] + delta[0], 1e-10) << "nb " << nb;
        EXPECT_NEAR(shared[1], start[1] + delta[1], 1e-10) << "nb " << nb;
        for (std::size_t t = 0; t < blocks.size(); ++t) {
            // The oracle orders its unknowns as the two shared values, then block after block. As
            // the stride equals nb, position t in the block array matches entry 2 + t.
            EXPECT_NEAR(blocks[t], startBlocks[t] + delta[2 + t], 1e-10) << "nb " << nb;
        }
    }
}

// Block model whose block parameters do not affect its residuals: V_i = 0 for the middle block.
int deadBlockJacobian(const SparseLMProblem& problem, const double* a, const double* b,
                      double* out) {
    // Fills the regular Jacobian first, then wipes what must be dead; in the other order the call
    // would write the values back.
    blockJacobian(problem, a, b, out);
    const std::size_t na = 2, nb = 3, mr = 5;
    // Offsets are fixed for nb = 3: block 1 starts at out[25], its two shared rows stay, and
    // out[35] to out[49] are cleared. It needs a fixture of that block size with at least two
    // blocks.
    double* J = out + 1 * (na + nb) * mr;
    std::fill(J + na * mr, J + (na + nb) * mr, 0.0);
    return 0;
}

// Multiplicative damping cannot rescue a zero matrix, since 0 * (1 + lambda) stays 0, so raising
// lambda never makes V_1 invertible. All five attempts are refused for that reason, and the last
// one decides the result 2.
TEST(LevenbergMarquardtSparse, SingularBlockEndsAtLimitWithResultTwo) {
    BlockFixture f(3, 3);
    double shared[2] = {0.1, 0.0};
    std::vector<double> blocks = f.truthBlocks;
    SparseLMProblem p = f.problem(shared, blocks.data(), &deadBlockJacobian);
    p.maxIterations = 5;
    p.verbosity = 1;
    testing::LogCapture log;
    EXPECT_EQ(levenbergMarquardtSparse(p), 2);
    const std::string out = log.out();
    // The prefix is 11 characters of opening text, five exclamation marks and a space, 17 in all;
    // the rms values after it are left unchecked.
    EXPECT_EQ(out.substr(0, 17), "LM sparse: !!!!! ") << out;
    EXPECT_EQ(shared[0], 0.1);
    EXPECT_EQ(shared[1], 0.0);
    // No attempt got as far as being accepted, so the blocks must equal their start exactly.
    EXPECT_EQ(blocks, f.truthBlocks);
}

TEST(LevenbergMarquardtSparse, TracesOnlyWhenAsked) {
    struct Case {
        int verbosity;
        const char* expected;
    };
    const Case kCases[] = {
        {0, ""},
        {1, "LM sparse: -- 0 -> 0\n"},
        {2,
         "LM start, error 0 per point\nLM skip\nLM skip\nLM end, error 0 per point\n"
         "LM sparse: 0 -> 0\n"},
    };
    for (const Case& c : kCases) {
        BlockFixture f(3, 4);
        // Starting at the exact solution makes every residual zero, which fixes both the refusals
        // and the printed numbers. Unlike the dense trace, level 2 here ends with an end line and
        // a summary line.
        double shared[2] = {f.truthShared[0], f.truthShared[1]};
        std::vector<double> blocks = f.truthBlocks;
        SparseLMProblem p = f.problem(shared, blocks.data(), &blockJacobian);
        p.maxIterations = 2;
        p.verbosity = c.verbosity;
        testing::LogCapture log;
        EXPECT_EQ(levenbergMarquardtSparse(p), 0);
        EXPECT_EQ(log.out(), c.expected) << c.verbosity;
    }
}

// First compares the size function with the documented formula, then shows that this size is
// enough: a run in caller memory must neither differ from a self-allocated run nor write beyond
// the end.
TEST(LevenbergMarquardtSparse, WorkspaceSizeFollowsFormulaAndCallerWorkspaceGivesSameResult) {
    struct Case {
        std::size_t na, nb, ns, mr, np;
        bool jacobian;
    };
    const Case kCases[] = {{2, 3, 3, 5, 7, true},
                           {2, 3, 3, 5, 7, false},
                           {6, 2, 4, 3, 10, true},
                           {0, 4, 4, 2, 3, false}};
    for (const Case& c : kCases) {
        SparseLMProblem p{};
        p.sharedCount = c.na;
        p.blockDof = c.nb;
        p.blockStride = c.ns;
        p.blockResidualCount = c.mr;
        p.blockCount = c.np;
        // Only whether the pointer is set matters here, because the function is not called for
        // these records; its hard-wired sizes need not fit them.
        p.jacobian = c.jacobian ? &blockJacobian : nullptr;
        const std::size_t M = std::max(c.na, c.nb);
        // For the first case the terms are 280 + 27 + 35 + 8 + 42 + 3 + 134 = 529 doubles, or 4232
        // bytes. Without a Jacobian callback 7 + 70 more doubles are needed, which gives 606, or
        // 4848 bytes.
        std::size_t expected = c.np * (c.mr * (c.na + c.nb) + 2 * c.na * c.nb + c.ns) +
                               M * (2 * M + 3) + c.np * c.mr + 4 * c.na + 2 * c.nb * c.np + M +
                               2 * (c.na * c.na + c.nb * c.nb * c.np);
        if (!c.jacobian) {
            expected += c.np + 2 * c.np * c.mr;
        }
        EXPECT_EQ(levenbergMarquardtSparseWorkspaceSize(p), 8 * expected);
    }

    BlockFixture f(3, 9);
    double sharedOwn[2] = {0.1, 0.0}, sharedCaller[2] = {0.1, 0.0};
    std::vector<double> blocksOwn = f.truthBlocks, blocksCaller = f.truthBlocks;
    for (std::size_t t = 0; t < blocksOwn.size(); ++t) {
        blocksOwn[t] = blocksCaller[t] = f.truthBlocks[t] + 0.05 * std::cos(t);
    }
    SparseLMProblem own = f.problem(sharedOwn, blocksOwn.data(), nullptr);
    SparseLMProblem caller = f.problem(sharedCaller, blocksCaller.data(), nullptr);
    const std::size_t size = levenbergMarquardtSparseWorkspaceSize(caller);
    constexpr std::size_t kGuard = 64;
    // The size is in bytes, hence the division by 8, and a vector of doubles also provides the
    // required alignment. The 64 extra values act as a guard, and the scratch part starts with the
    // same non-zero filler, so the run is not handed zeroed memory.
    std::vector<double> workspace(size / 8 + kGuard, 12345.0);
    caller.workspace = workspace.data();
    ASSERT_EQ(levenbergMarquardtSparse(own), 0);
    ASSERT_EQ(levenbergMarquardtSparse(caller), 0);
    // Compared for exact equality: where the scratch memory lives must not change the arithmetic.
    EXPECT_EQ(sharedOwn[0], sharedCaller[0]);
    EXPECT_EQ(sharedOwn[1], sharedCaller[1]);
    EXPECT_EQ(blocksOwn, blocksCaller);
    for (std::size_t g = 0; g < kGuard; ++g) {
        EXPECT_EQ(workspace[size / 8 + g], 12345.0) << "written past the workspace";
    }
}

// Blocks stored as unit vectors (ns = 3) moved by 2 tangent degrees of freedom (nb = 2); one
// shared scale k. Model values k * u_i.
void tangentBasis(const double* u, double* e1, double* e2) {
    // Picks the x axis unless u nearly lies along it, then the y axis, so that the cross product
    // cannot vanish. With |u[0]| < 0.9 its length is above sqrt(1 - 0.81), about 0.43, and the
    // division below is well conditioned. For u = (0, 0, 1) this gives e1 = (0, -1, 0) and e2 =
    // (1, 0, 0).
    const double helper[3] = {std::fabs(u[0]) < 0.9 ? 1.0 : 0.0, std::fabs(u[0]) < 0.9 ? 0.0 : 1.0,
                              0.0};
    // e1 = normalize(helper x u), e2 = u x e1
    e1[0] = helper[1] * u[2] - helper[2] * u[1];
    e1[1] = helper[2] * u[0] - helper[0] * u[2];
    e1[2] = helper[0] * u[1] - helper[1] * u[0];
    const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (int k = 0; k < 3; ++k) {
        e1[k] /= l;
    }
    // Needs no normalising: u and e1 are perpendicular unit vectors, so their cross product
    // already has length 1.
    e2[0] = u[1] * e1[2] - u[2] * e1[1];
    e2[1] = u[2] * e1[0] - u[0] * e1[2];
    e2[2] = u[0] * e1[1] - u[1] * e1[0];
}

int unitValues(const SparseLMProblem& problem, const double* a, const double* b, double* out) {
    for (std::size_t i = 0; i < problem.blockCount * 3; ++i) {
        out[i] = a[0] * b[i];
    }
    return 0;
}

// Row 0 holds the derivatives by the scale, which are u itself; rows 1 and 2 hold k * e1 and k *
// e2. They are the derivatives of unitUpdate's result at a zero step: e1 and e2 are perpendicular
// to u, so the normalisation there has no first-order effect.
int unitJacobian(const SparseLMProblem& problem, const double* a, const double* b, double* out) {
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* u = b + 3 * i;
        double e1[3], e2[3];
        tangentBasis(u, e1, e2);
        double* J = out + i * 3 * 3;  // (na + nb) x mr = 3 x 3
        for (int t = 0; t < 3; ++t) {
            J[t] = u[t];
            J[3 + t] = a[0] * e1[t];
            J[6 + t] = a[0] * e2[t];
        }
    }
    return 0;
}

// Moves each unit vector within its tangent plane and scales it back to length 1. It must use the
// same basis as unitJacobian, otherwise the two step values would refer to other directions than
// the solved ones. Steps are read at stride 2, vectors at stride 3.
void unitUpdate(const SparseLMProblem& problem, double* newShared, double* newBlocks,
                const double* shared, const double* blocks, const double* sharedStep,
                const double* blockSteps) {
    newShared[0] = shared[0] + sharedStep[0];
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* u = blocks + 3 * i;
        double e1[3], e2[3];
        tangentBasis(u, e1, e2);
        double v[3], l = 0;
        for (int t = 0; t < 3; ++t) {
            v[t] = u[t] + blockSteps[2 * i] * e1[t] + blockSteps[2 * i + 1] * e2[t];
            // For a unit u the sum is 1 plus the squared step, so the square root below cannot be
            // zero; a step of (0.3, 0.4) gives 1.25.
            l += v[t] * v[t];
        }
        for (int t = 0; t < 3; ++t) {
            newBlocks[3 * i + t] = v[t] / std::sqrt(l);
        }
    }
}

TEST(LevenbergMarquardtSparse, MapsBlockStepsOntoLargerStorageThroughUpdate) {
    const double k = 2.5;
    const std::size_t np = 8;
    std::vector<double> truth(3 * np), observations(3 * np), blocks(3 * np);
    for (std::size_t i = 0; i < np; ++i) {
        const double th = 0.3 + 0.7 * i, ph = 0.2 + 0.4 * i;
        const double u[3] = {std::cos(th) * std::cos(ph), std::sin(th) * std::cos(ph),
                             std::sin(ph)};
        // The start direction is a shifted copy of the true one, normalised below, because the
        // tangent basis assumes unit vectors.
        const double w[3] = {u[0] + 0.1, u[1] - 0.05, u[2] + 0.08};
        const double l = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int t = 0; t < 3; ++t) {
            truth[3 * i + t] = u[t];
            observations[3 * i + t] = k * u[t];
            blocks[3 * i + t] = w[t] / l;
        }
    }
    // The model cannot tell (k, u) from (-k, -u). A positive start scale with directions near the
    // truth leads the run to the solution compared below.
    double shared[1] = {1.0};
    SparseLMProblem p{};
    p.sharedCount = 1;
    p.blockDof = 2;
    p.blockStride = 3;
    p.blockResidualCount = 3;
    p.blockCount = np;
    p.shared = shared;
    p.blocks = blocks.data();
    p.observations = observations.data();
    p.residuals = &unitValues;
    p.jacobian = &unitJacobian;
    p.update = &unitUpdate;
    p.threshold = 1e-14;
    p.maxIterations = 100;
    ASSERT_EQ(levenbergMarquardtSparse(p), 0);
    EXPECT_NEAR(shared[0], k, 1e-9);
    for (std::size_t t = 0; t < truth.size(); ++t) {
        EXPECT_NEAR(blocks[t], truth[t], 1e-9);
    }
}

TEST(LevenbergMarquardtSparse, RefusesRecordsThatWouldIndexOutsideTheArrays) {
    BlockFixture f(3, 4);
    double shared[2] = {0.1, 0.0};
    std::vector<double> blocks = f.truthBlocks;
    SparseLMProblem p = f.problem(shared, blocks.data(), &blockJacobian);
    p.blockStride = 2;  // smaller storage than degrees of freedom, no update callback
    EXPECT_EQ(levenbergMarquardtSparse(p), 1);
    // Rebuilt from the fixture so that the stride is valid again and the missing callback is the
    // sole reason for the second refusal.
    p = f.problem(shared, blocks.data(), &blockJacobian);
    p.residuals = nullptr;
    EXPECT_EQ(levenbergMarquardtSparse(p), 1);
    // A refused record must leave the caller's arrays as they were.
    EXPECT_EQ(shared[0], 0.1);
    EXPECT_EQ(blocks, f.truthBlocks);
}

TEST(LevenbergMarquardtSparse, WithoutBlocksSolvesOnlyTheSharedSystem) {
    // np = 0: there are no residuals, so nothing can improve; the run must end cleanly at the
    // limit without touching anything.
    auto values = [](const SparseLMProblem&, const double*, const double*, double*) { return 0; };
    // Blocks and observations stay null in this record, since with no blocks there is nothing to
    // read from them.
    double shared[2] = {1.0, 2.0};
    SparseLMProblem p{};
    p.sharedCount = 2;
    p.blockDof = 3;
    p.blockStride = 3;
    p.blockResidualCount = 2;
    p.blockCount = 0;
    p.shared = shared;
    p.residuals = values;
    // Three attempts, all refused because an error of 0 cannot become strictly lower; reaching the
    // limit this way still counts as a normal end.
    p.maxIterations = 3;
    EXPECT_EQ(levenbergMarquardtSparse(p), 0);
    EXPECT_EQ(shared[0], 1.0);
    EXPECT_EQ(shared[1], 2.0);
}

TEST(LevenbergMarquardtSparse, WithoutSharedParametersSolvesEveryBlockAlone) {
    // na = 0: the reduced system is empty; the blocks must still move to their solutions.
    auto values = [](const SparseLMProblem& problem, const double*, const double* b, double* out) {
        for (std::size_t i = 0; i < problem.blockCount; ++i) {
            const double* p = b + 2 * i;
            out[3 * i] = p[0] * p[0];
            out[3 * i + 1] = p[0] * p[1] + p[1];
            out[3 * i + 2] = p[0] - p[1];
        }
        return 0;
    };
    const std::size_t np = 5;
    std::vector<double> truth(2 * np), observations(3 * np), blocks(2 * np);
    for (std::size_t t = 0; t < truth.size(); ++t) {
        // True values lie between 0.7 and 1.3, and the start is 0.1 above them, close enough for
        // each block to reach its own solution.
        truth[t] = 1.0 + 0.3 * std::sin(2.0 * t);
        blocks[t] = truth[t] + 0.1;
    }
    // The shared count and pointer keep their defaults, 0 and null, so the driver must accept a
    // null shared array when nothing is shared.
    SparseLMProblem p{};
    p.blockDof = 2;
    p.blockStride = 2;
    p.blockResidualCount = 3;
    p.blockCount = np;
    p.blocks = blocks.data();
    p.observations = observations.data();
    p.residuals = values;
    // Produces the observations from the truth with the model itself. It runs after blockCount is
    // set because the lambda reads it from the record, and it passes null for the shared values,
    // which the model ignores.
    values(p, nullptr, truth.data(), observations.data());
    p.threshold = 1e-14;
    p.maxIterations = 100;
    ASSERT_EQ(levenbergMarquardtSparse(p), 0);
    for (std::size_t t = 0; t < truth.size(); ++t) {
        EXPECT_NEAR(blocks[t], truth[t], 1e-9) << t;
    }
}

TEST(LevenbergMarquardtSparse, CallbackFailureEndsRunWithItsValue) {
    auto failing = [](const SparseLMProblem&, const double*, const double*, double*) { return 42; };
    BlockFixture f(3, 4);
    double shared[2] = {0.1, 0.0};
    std::vector<double> blocks = f.truthBlocks;
    // The residual callback works and the Jacobian fails, so the run stops in its first
    // linearisation, before any trial, and both arrays must come back unchanged.
    SparseLMProblem p = f.problem(shared, blocks.data(), failing);
    EXPECT_EQ(levenbergMarquardtSparse(p), 42);
    EXPECT_EQ(shared[0], 0.1);
    EXPECT_EQ(blocks, f.truthBlocks);
}

}  // namespace levenberg_marquardt_test

}  // namespace orb
