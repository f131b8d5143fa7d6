// The least-squares drivers beside Eigen 3's Levenberg-Marquardt (unsupported module): a dense
// exponential curve fit with analytic Jacobians, and the block driver on a problem of 2 shared
// parameters and np blocks of 3, whose cost must grow linearly with np. After the runs the time
// ratios (ours / Eigen for the curve fit, time per block of the large over the small block
// problem) are printed. The rules of fair_comparison.h apply: both fits get their observations
// made once beforehand, Eigen's solver object and functor are made before the loop and reused,
// warm-up calls precede timing, and the two fitted parameter sets are compared first.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <eigen3/Eigen/Dense>
#include <eigen3/unsupported/Eigen/LevenbergMarquardt>

#include "numeric/levenberg_marquardt.h"

namespace orb {

namespace {

constexpr int kSamples = 60;
constexpr double kTruth[3] = {2.5, -0.7, 0.3};
constexpr double kStart[3] = {1.0, -0.1, 0.0};

double abscissa(int i) {
    return 0.05 * i;
}

double sample(int i) {
    return kTruth[0] * std::exp(kTruth[1] * abscissa(i)) + kTruth[2];
}

int curveValues(const LMProblem&, const double* p, double* out) {
    for (int i = 0; i < kSamples; ++i) {
        out[i] = p[0] * std::exp(p[1] * abscissa(i)) + p[2];
    }
    return 0;
}

int curveJacobian(const LMProblem&, const double* p, double* out, int) {
    for (int i = 0; i < kSamples; ++i) {
        const double t = abscissa(i), e = std::exp(p[1] * t);
        out[3 * i] = e;
        out[3 * i + 1] = p[0] * t * e;
        out[3 * i + 2] = 1;
    }
    return 0;
}

const std::vector<double>& observations() {
    static const std::vector<double> y = [] {
        std::vector<double> v(kSamples);
        for (int i = 0; i < kSamples; ++i) {
            v[i] = sample(i);
        }
        return v;
    }();
    return y;
}

// Our fit from kStart; p receives the parameters.
int fitOurs(double p[3]) {
    p[0] = kStart[0];
    p[1] = kStart[1];
    p[2] = kStart[2];
    LMProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = kSamples;
    problem.jacobianByRows = 1;
    problem.parameters = p;
    problem.observations = observations().data();
    problem.residuals = &curveValues;
    problem.jacobian = &curveJacobian;
    problem.threshold = 1e-10;
    problem.maxIterations = 100;
    return levenbergMarquardt(problem);
}

void BM_CurveFitOurs(benchmark::State& state) {
    bench::timeCalls(state, [&] {
        double p[3];
        benchmark::DoNotOptimize(fitOurs(p));
        benchmark::DoNotOptimize(p);
    });
}

struct EigenCurve : Eigen::DenseFunctor<double> {
    EigenCurve() : Eigen::DenseFunctor<double>(3, kSamples) {}
    int operator()(const InputType& p, ValueType& f) const {
        for (int i = 0; i < kSamples; ++i) {
            f(i) = p(0) * std::exp(p(1) * abscissa(i)) + p(2) - y[i];
        }
        return 0;
    }
    const std::vector<double>& y = observations();
    int df(const InputType& p, JacobianType& J) const {
        for (int i = 0; i < kSamples; ++i) {
            const double t = abscissa(i), e = std::exp(p(1) * t);
            J(i, 0) = e;
            J(i, 1) = p(0) * t * e;
            J(i, 2) = 1;
        }
        return 0;
    }
};

// Eigen's fit from kStart with a solver made once; p receives the parameters.
struct EigenFit {
    EigenCurve functor;
    Eigen::LevenbergMarquardt<EigenCurve> lm{functor};
    Eigen::VectorXd p = Eigen::VectorXd(3);
    Eigen::LevenbergMarquardtSpace::Status run() {
        lm.setXtol(1e-10);
        p << kStart[0], kStart[1], kStart[2];
        return lm.minimize(p);
    }
};

void BM_CurveFitEigen(benchmark::State& state) {
    EigenFit fit;
    bench::timeCalls(state, [&] {
        benchmark::DoNotOptimize(fit.run());
        benchmark::DoNotOptimize(fit.p.data());
    });
}

// Block i holds p_i (3 values); values p_i, s |p_i|^2 + o p_i.x, exp(s) p_i.z + o sum(p_i).
int blockValues(const SparseLMProblem& problem, const double* a, const double* b, double* out) {
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* p = b + 3 * i;
        double* o = out + 5 * i;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = a[0] * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + a[1] * p[0];
        o[4] = std::exp(a[0]) * p[2] + a[1] * (p[0] + p[1] + p[2]);
    }
    return 0;
}

void BM_BlockProblem(benchmark::State& state) {
    const std::size_t np = static_cast<std::size_t>(state.range(0));
    std::vector<double> truth(3 * np), observations(5 * np), blocks(3 * np);
    for (std::size_t t = 0; t < truth.size(); ++t) {
        truth[t] = std::sin(1.0 + 0.37 * t);
    }
    double truthShared[2] = {0.4, -0.8};
    SparseLMProblem p{};
    p.sharedCount = 2;
    p.blockDof = 3;
    p.blockStride = 3;
    p.blockResidualCount = 5;
    p.blockCount = np;
    blockValues(p, truthShared, truth.data(), observations.data());
    std::vector<double> workspace;
    bench::timeCalls(state, [&] {
        double shared[2] = {0.1, 0.0};
        for (std::size_t t = 0; t < truth.size(); ++t) {
            blocks[t] = truth[t] + 0.05 * std::cos(t);
        }
        p.shared = shared;
        p.blocks = blocks.data();
        p.observations = observations.data();
        p.residuals = &blockValues;
        p.threshold = 1e-10;
        p.maxIterations = 20;
        benchmark::DoNotOptimize(levenbergMarquardtSparse(p));
    });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(np));
}

BENCHMARK(BM_CurveFitOurs);
BENCHMARK(BM_CurveFitEigen);
BENCHMARK(BM_BlockProblem)->Arg(1000)->Arg(10000);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    {
        double p[3];
        const bool ok = fitOurs(p) == 0;
        EigenFit fit;
        fit.run();
        bench::recordAgreement("curve fit",
                               ok ? bench::largestDifference(p, 3, fit.p.data(), 3) : std::nan(""),
                               1e-8, "in the fitted parameters");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    const auto ours = t.find("BM_CurveFitOurs"), eigen = t.find("BM_CurveFitEigen");
    if (ours != t.end() && eigen != t.end() && bench::agreed("curve fit")) {
        std::printf("\ncurve fit: ours / Eigen = %.2f\n", ours->second / eigen->second);
        bench::printComparison(reporter, "curve fit", ours->first, eigen->first);
    }
    const auto small = t.find("BM_BlockProblem/1000"), large = t.find("BM_BlockProblem/10000");
    if (small != t.end() && large != t.end()) {
        std::printf(
            "block driver: time per block at np = 10000 / at np = 1000 = %.2f (1 = linear)\n",
            (large->second / 10000) / (small->second / 1000));
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
