// Dense solvers beside Eigen 3: svd, choleskySolve and solveLinearSystem on small systems (3 to 20)
// and on 200 x 200 normal equations, under the rules of fair_comparison.h: Eigen's decomposition
// objects are made before the loop and reused through compute(), as ours reuse buffers made
// beforehand; both copy their input matrix into a reused work matrix in every call (ours must, it
// works in place; Eigen copies it into its own storage); both run on one thread. The solutions
// (and singular values) are compared before timing. After the runs a table of time ratios
// (ours / Eigen) is printed per operation and size.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <eigen3/Eigen/Dense>

#include "numeric/linear_algebra.h"

namespace orb {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Normal equations J^T J of a random (2n x n) J: symmetric positive definite like the systems of
// the least-squares drivers.
std::vector<double> normalMatrix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    const int rows = 2 * n;
    std::vector<double> J(static_cast<std::size_t>(rows) * n);
    for (auto& v : J) {
        v = d(rng);
    }
    std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                A[i * n + j] += J[r * n + i] * J[r * n + j];
            }
        }
    }
    return A;
}

std::vector<double> rightHandSide(int n) {
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) {
        b[i] = 1.0 + 0.1 * i;
    }
    return b;
}

void BM_SvdOurs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 1);
    std::vector<double> a(A.size()), w(n), uT(A.size()), vT(A.size()), work(2 * n);
    bench::timeCalls(state, [&] {
        a = A;
        svd(a.data(), n, n, n, w.data(), uT.data(), n, vT.data(), n, work.data());
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(uT.data());
    });
}

void BM_SvdEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 1);
    const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    // Eigen's recommended solver for large matrices, Jacobi for small ones; made once, reused.
    Eigen::BDCSVD<Eigen::MatrixXd> bdc(n, n, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::JacobiSVD<Eigen::MatrixXd> jacobi(n, n, Eigen::ComputeFullU | Eigen::ComputeFullV);
    bench::timeCalls(state, [&] {
        if (n > 20) {
            bdc.compute(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(bdc.singularValues().data());
        } else {
            jacobi.compute(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(jacobi.singularValues().data());
        }
    });
}

void BM_CholeskyOurs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 2), B = rightHandSide(n);
    std::vector<double> a(A.size()), b(n), x(n);
    bench::timeCalls(state, [&] {
        a = A;
        b = B;
        benchmark::DoNotOptimize(choleskySolve(a.data(), b.data(), x.data(), n));
        benchmark::DoNotOptimize(x.data());
    });
}

void BM_CholeskyEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 2), B = rightHandSide(n);
    const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(B.data(), n);
    Eigen::VectorXd x(n);
    Eigen::LLT<Eigen::MatrixXd> llt(n);
    bench::timeCalls(state, [&] {
        llt.compute(m);
        x = llt.solve(b);
        benchmark::DoNotOptimize(x.data());
    });
}

void BM_GaussOurs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 3), B = rightHandSide(n);
    std::vector<double> a(A.size()), x(n);
    bench::timeCalls(state, [&] {
        a = A;
        benchmark::DoNotOptimize(solveLinearSystem(a.data(), B.data(), x.data(), n));
        benchmark::DoNotOptimize(x.data());
    });
}

void BM_GaussEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 3), B = rightHandSide(n);
    const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(B.data(), n);
    Eigen::VectorXd x(n);
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(n);
    bench::timeCalls(state, [&] {
        lu.compute(m);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    });
}

constexpr int kSizes[] = {3, 4, 6, 10, 20, 200};

// Compares each operation's result with Eigen's before any timing: solutions to 1e-9 relative to
// their largest component, singular values to 1e-9 relative to the largest.
void checkAgreement() {
    for (int n : kSizes) {
        const std::string size = "/" + std::to_string(n);
        {
            const std::vector<double> A = normalMatrix(n, 1);
            std::vector<double> a = A, w(n), uT(A.size()), vT(A.size()), work(2 * n);
            svd(a.data(), n, n, n, w.data(), uT.data(), n, vT.data(), n, work.data());
            std::sort(w.rbegin(), w.rend());
            const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
            const Eigen::VectorXd e = Eigen::BDCSVD<Eigen::MatrixXd>(m).singularValues();
            bench::recordAgreement(
                "Svd" + size,
                bench::largestDifference(w.data(), w.size(), e.data(), size_t(e.size())) / e(0),
                1e-9, "relative to the largest singular value");
        }
        for (const char* op : {"Cholesky", "Gauss"}) {
            const bool cholesky = std::string(op) == "Cholesky";
            const std::vector<double> A = normalMatrix(n, cholesky ? 2 : 3), B = rightHandSide(n);
            std::vector<double> a = A, b = B, x(n);
            const bool solved = cholesky ? choleskySolve(a.data(), b.data(), x.data(), n)
                                         : solveLinearSystem(a.data(), B.data(), x.data(), n);
            const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
            const Eigen::VectorXd e =
                m.partialPivLu().solve(Eigen::Map<const Eigen::VectorXd>(B.data(), n));
            const double d =
                solved ? bench::largestDifference(x.data(), x.size(), e.data(), size_t(e.size())) /
                             e.cwiseAbs().maxCoeff()
                       : std::nan("");
            bench::recordAgreement(op + size, d, 1e-9, "relative to the largest component");
        }
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {3, 4, 6, 10, 20, 200}) {
        b->Arg(n);
    }
}

BENCHMARK(BM_SvdOurs)->Apply(sizes);
BENCHMARK(BM_SvdEigen)->Apply(sizes);
BENCHMARK(BM_CholeskyOurs)->Apply(sizes);
BENCHMARK(BM_CholeskyEigen)->Apply(sizes);
BENCHMARK(BM_GaussOurs)->Apply(sizes);
BENCHMARK(BM_GaussEigen)->Apply(sizes);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    // Our solvers run on one thread; so does Eigen here (OpenMP is enabled in this build).
    Eigen::setNbThreads(1);
    checkAgreement();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\n%-12s %6s %14s %14s %8s   %9s %9s (peak heap bytes of a run, objects made\n"
        "%66s before the loop included)\n",
        "operation", "n", "ours (ns)", "Eigen (ns)", "ratio", "ours", "Eigen", "");
    for (const char* op : {"Svd", "Cholesky", "Gauss"}) {
        for (int n : kSizes) {
            const std::string suffix = "/" + std::to_string(n);
            const auto ours = reporter.times.find(std::string("BM_") + op + "Ours" + suffix);
            const auto eigen = reporter.times.find(std::string("BM_") + op + "Eigen" + suffix);
            if (ours == reporter.times.end() || eigen == reporter.times.end()) {
                continue;
            }
            if (!bench::agreed(op + suffix)) {
                std::printf("%-12s %6d %14.1f %14.1f  results differ: no ratio\n", op, n,
                            ours->second, eigen->second);
                continue;
            }
            std::printf("%-12s %6d %14.1f %14.1f %8.2f", op, n, ours->second, eigen->second,
                        ours->second / eigen->second);
            const auto po = reporter.peakBytes.find(ours->first);
            const auto pe = reporter.peakBytes.find(eigen->first);
            if (po != reporter.peakBytes.end() && pe != reporter.peakBytes.end()) {
                std::printf("   %9.0f %9.0f  %s", po->second, pe->second,
                            po->second > pe->second   ? "ours more"
                            : po->second < pe->second ? "Eigen more"
                                                      : "same");
            }
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
