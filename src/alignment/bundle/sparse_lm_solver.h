#pragma once

// The sparse Levenberg-Marquardt solver behind bundle adjustment and colour optimisation:
// Gauss-Newton steps on the Schur complement of the eliminated blocks, solved by sparse Cholesky,
// with an Armijo backtracking line search; damping (Marquardt's multiplicative form, diagonal times
// 1 + lambda) is used only after a factorisation failed. Optionally the covariance of chosen
// reduced blocks at the final parameters.
//
// Log (logOut(), stream's default number format), by verbosity: 0 nothing; 1 "adjusting: "
// then one character per iteration ("x" update, "-" skip, "!" singular reduced system) and
// " E0 -> E"; 2 one line per iteration ("LM start, variance factor", "LM update, f=", "LM skip,
// f=", "LM singular S", "LM end, error ... per point", "bundle_adjust: "); 3 also "time: " lines.
// E(x) = sqrt(2 x / redundancy) is the error per observation of a cost x, redundancy =
// observations - free parameters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "alignment/bundle/block_sparse.h"
#include "alignment/bundle/problem.h"

namespace orb {

class SparseCholesky;

namespace SFM {

// State of one solve. Construct empty, set problem, verbosity, maxIterations and tolerance,
// optionally requestCovariance, call bundle_adjust once, then read sigma0() and covarianceBlock.
// Global block order: reduced blocks 0 .. nr-1, then eliminated block e as nr + e; vectors over all
// blocks (gradient, step) hold each block's values contiguously in that order.
// Borrows: problem (must outlive the solve; only changed through applyUpdate).
// Threads: one caller; bundle_adjust runs OpenMP loops inside. Their sums are partitioned by the
// problem's size alone (never by the thread count or timing) and combined in a fixed order, so any
// number of threads gives the same bits, provided the problem's trialCost does too (and, above
// 2,000 reduced unknowns, the BLAS under CHOLMOD: a threaded one may not).
struct SparseLMSolver {
    SparseLMSolver();
    ~SparseLMSolver();
    SparseLMSolver(const SparseLMSolver&) = delete;
    SparseLMSolver& operator=(const SparseLMSolver&) = delete;

    // Asks for the covariance blocks (i, j) of reduced blocks; stored at (min, max) in the upper
    // triangle; pairs naming an eliminated block are ignored. Reads the problem's sizes, so the
    // problem must be set first.
    void requestCovariance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs);
    // After a successful solve: sigma0^2 times block (i, j) of the inverse undamped reduced normal
    // matrix at the final parameters (rows, cols, row-major data). data is null when the block was
    // not requested in that orientation (a request (j, i) with j > i is served as (i, j)).
    BlockRef covarianceBlock(std::uint64_t i, std::uint64_t j);
    // Error per observation after the solve, E(final cost); not a number when the problem has no
    // redundancy (no more observations than free parameters).
    double sigma0() const { return sigma0Value; }

    Problem* problem = nullptr;
    std::uint64_t blockCount = 0;
    std::uint64_t reducedCount = 0;
    std::uint64_t eliminatedCount = 0;
    std::vector<std::uint64_t> blockSizes;
    std::vector<std::uint64_t> reducedSizes;
    BlockVector reducedRhs;
    BlockSparseMatrix schur;       // damped reduced normal matrix S, upper block triangle
    BlockSparseMatrix covariance;  // requested covariance blocks, upper block triangle
    BlockVector gradient;          // sum of J^T e over all residuals
    BlockVector step;
    std::vector<std::uint64_t> residuals;
    int verbosity = 0;      // 0 silent, 1 compact, 2 detailed, 3 with timings
    int maxIterations = 0;  // 0 or less: evaluate only
    double tolerance = 0;   // step-size threshold (RMS of the reduced and of the eliminated step)
    double sigma0Value = 0;
    // After a solve: it ended at a minimum, its last step below the tolerance or no step left that
    // lowers the cost, rather than at its iteration limit (false for a run of no iteration).
    bool converged = false;

    // Reduced-system factorisations; keeps the symbolic analysis across iterations of one solve.
    std::unique_ptr<SparseCholesky> cholesky;
};

}  // namespace SFM

// Minimises solver.problem's cost; the problem is left at the final parameters. progress (may be
// null) receives 100 * i / maxIterations before iteration i and 100 at the end.
// Returns true when the minimisation ran. Fails: false when the problem has no blocks (nothing
// evaluated, sigma0 untouched), when every iteration failed to solve the reduced system (the
// parameters are unchanged), or when a requested covariance cannot be computed ("LM singular S"
// printed; parameters and sigma0 keep the minimisation's results). Throws std::runtime_error
// ("<kernel>: wrong dimensions") for inconsistent block sizes and passes on the problem's
// exceptions, after the parallel loop in which they arose.
[[nodiscard]] bool bundle_adjust(SFM::SparseLMSolver& solver, SFM::Progress* progress);

}  // namespace orb
