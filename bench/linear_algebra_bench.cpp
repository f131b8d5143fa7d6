// Dense solvers beside Eigen 3: svd, choleskySolve and solveLinearSystem on small systems (3 to 20)
// and on 200 x 200 normal equations. After the runs a table of time ratios (ours / Eigen) is
// printed per operation and size.

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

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
    for (auto _ : state) {
        a = A;
        svd(a.data(), n, n, n, w.data(), uT.data(), n, vT.data(), n, work.data());
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(uT.data());
    }
}

void BM_SvdEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 1);
    const RowMatrix m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    for (auto _ : state) {
        if (n > 20) {
            // Eigen's recommended solver for large matrices.
            Eigen::BDCSVD<Eigen::MatrixXd> s(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(s.singularValues().data());
        } else {
            Eigen::JacobiSVD<Eigen::MatrixXd> s(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(s.singularValues().data());
        }
    }
}

void BM_CholeskyOurs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 2), B = rightHandSide(n);
    std::vector<double> a(A.size()), b(n), x(n);
    for (auto _ : state) {
        a = A;
        b = B;
        benchmark::DoNotOptimize(choleskySolve(a.data(), b.data(), x.data(), n));
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_CholeskyEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 2), B = rightHandSide(n);
    const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(B.data(), n);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        Eigen::LLT<Eigen::MatrixXd> llt(m);
        x = llt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_GaussOurs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 3), B = rightHandSide(n);
    std::vector<double> a(A.size()), x(n);
    for (auto _ : state) {
        a = A;
        benchmark::DoNotOptimize(solveLinearSystem(a.data(), B.data(), x.data(), n));
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_GaussEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> A = normalMatrix(n, 3), B = rightHandSide(n);
    const Eigen::MatrixXd m = Eigen::Map<const RowMatrix>(A.data(), n, n);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(B.data(), n);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        Eigen::PartialPivLU<Eigen::MatrixXd> lu(m);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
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
    benchmark::Initialize(&argc, argv);
    // Our solvers run on one thread; so does Eigen here (OpenMP is enabled in this build).
    Eigen::setNbThreads(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-12s %6s %14s %14s %8s\n", "operation", "n", "ours (ns)", "Eigen (ns)",
                "ratio");
    for (const char* op : {"Svd", "Cholesky", "Gauss"}) {
        for (int n : {3, 4, 6, 10, 20, 200}) {
            const std::string suffix = "/" + std::to_string(n);
            const auto ours = reporter.times.find(std::string("BM_") + op + "Ours" + suffix);
            const auto eigen = reporter.times.find(std::string("BM_") + op + "Eigen" + suffix);
            if (ours == reporter.times.end() || eigen == reporter.times.end()) {
                continue;
            }
            std::printf("%-12s %6d %14.1f %14.1f %8.2f\n", op, n, ours->second, eigen->second,
                        ours->second / eigen->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
