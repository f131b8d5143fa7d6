#pragma once

// The dense oracle of the covariance tests: J^T J of a filled BlockOptimizer's whole problem
// (every free parameter, reduced and eliminated alike) from central differences of its residual
// values, and blocks of sigma0^2 (J^T J)^-1, with sigma0^2 = 2 cost / (rows - parameters). Plain
// dense algebra, independent of the solver's Schur complement and sparse factorisation.

#include <cstddef>
#include <vector>

#include "alignment/bundle/block_optimizer.h"

namespace orb::testing {

struct DenseCovariance {
    std::vector<std::size_t> offsets;  // start of every solver block in the step, then the total
    std::size_t rows = 0;              // residual rows
    std::vector<double> factor;        // Cholesky factor of J^T J
    double sigma2 = 0;                 // sigma0^2

    // sigma0^2 (J^T J)^-1 over parameters [start, start + size), row-major size x size.
    std::vector<double> block(std::size_t start, std::size_t size) const;
};

// The largest difference between the entries of two n x n covariances (row-major), each divided
// by its scale sqrt(C_rr C_cc) taken from `expected`; not a number when any difference is not.
double largestScaledDifference(const std::vector<double>& actual,
                               const std::vector<double>& expected, std::size_t n);

// Builds the oracle at the optimiser's present parameters (steps of h per parameter, applied to
// copies). Fails: false when J^T J is not positive definite.
[[nodiscard]] bool denseCovariance(const SFM::BlockOptimizer& opt, double h, DenseCovariance& out);

}  // namespace orb::testing
