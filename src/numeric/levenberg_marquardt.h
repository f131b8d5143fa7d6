#pragma once

// Non-linear least-squares drivers (classic Levenberg-Marquardt).
//
// Both drivers minimise E = sum of squared residuals, residual = observation - model value, with
// the model evaluated through caller callbacks. All vectors and matrices are row-major arrays of
// doubles. Neither driver throws: every outcome is an integer result, 0 meaning success (the run
// ended on the change threshold or the iteration limit). Callbacks return 0 to continue; any other
// value stops the run at once and is returned, with the parameters holding the last accepted
// values. Callers build the records value-initialised (`LMProblem p{};`) and set only the fields
// they use.
//
// Trace (logOut(), only when asked): verbosity 1 prints one line per run (an opening text,
// one character per attempt, the start and end rms); verbosity 2 or more prints one line per step.
//
// Threads: a run keeps its state in the caller's records and calls the callbacks on the calling
// thread; runs on different records may go at once.

#include <cstddef>
#include <cstdint>

namespace orb {

struct LMProblem;
struct SparseLMProblem;

// Writes the residualCount model values for `parameters` into `out`. Non-zero stops the run.
using LMResidualsFn = int (*)(const LMProblem& problem, const double* parameters, double* out);
// Writes the derivatives of the model values by the parameters into `out`: with jacobianByRows
// non-zero, residualCount rows of parameterCount values (row i = derivatives of model value i);
// otherwise parameterCount rows of residualCount values (row j = derivatives by parameter j).
// Non-zero stops the run.
using LMJacobianFn = int (*)(const LMProblem& problem, const double* parameters, double* out,
                             int jacobianByRows);
// Forms the trial parameters from the current ones and the step (for parameters on a manifold);
// newParameters never aliases parameters or step.
using LMUpdateFn = void (*)(const LMProblem& problem, double* newParameters,
                            const double* parameters, const double* step);

// Dense problem record. The driver reads it and writes only `parameters`.
struct LMProblem {
    std::uint64_t parameterCount = 0;  // n
    std::uint64_t residualCount = 0;   // m
    std::int32_t jacobianByRows = 0;   // layout of the analytic Jacobian (see LMJacobianFn)
    double* parameters = nullptr;      // n start values in, solution out (updated in place)
    // m observations; null means residual i = -model value i (the model is driven to zero).
    const double* observations = nullptr;
    LMResidualsFn residuals = nullptr;  // required
    LMJacobianFn jacobian = nullptr;    // null: forward differences, one evaluation per parameter
    LMUpdateFn update = nullptr;        // null: trial = parameters + step
    void* context = nullptr;            // caller's data for the callbacks, never touched
    std::int32_t verbosity = 0;         // <= 0 silent, 1 one line per run, >= 2 one line per step
    double threshold = 0;  // relative parameter change at or below which an accepted step ends
    std::int32_t maxIterations = 0;  // limit on attempts, accepted and rejected together
};

// Runs the dense driver: additive damping (J^T J + lambda I) delta = J^T r, lambda starting at
// 0.001, divided by 10 after an accepted step (strictly lower error) and multiplied by 10 after a
// refused one. Numeric differentiation, when no jacobian is given, perturbs each stored parameter
// by max(1e-6, 1e-4 |x_j|), so a non-additive `update` should come with an analytic Jacobian.
// Returns 0 on a normal end, the first non-zero callback value, or 1 when the working memory cannot
// be allocated (or the problem has no residuals callback / no parameter array); nothing is
// evaluated then.
[[nodiscard]] int levenbergMarquardt(const LMProblem& problem);

// Writes the blockCount x blockResidualCount model values, block after block; block i's values may
// depend only on the shared parameters and block i's own parameters. Non-zero stops the run.
using SparseLMResidualsFn = int (*)(const SparseLMProblem& problem, const double* shared,
                                    const double* blocks, double* out);
// Writes the Jacobian in block layout: for each block i in order, sharedCount rows of
// blockResidualCount values (row j: derivatives of block i's values by shared parameter j), then
// blockDof rows of blockResidualCount values (row k: by block i's own degree of freedom k);
// (sharedCount + blockDof) * blockResidualCount values per block. Non-zero stops the run.
using SparseLMJacobianFn = int (*)(const SparseLMProblem& problem, const double* shared,
                                   const double* blocks, double* out);
// Forms trial parameters: newShared (sharedCount values) and newBlocks (blockCount x blockStride)
// from the current values and the steps (sharedCount and blockCount x blockDof values).
using SparseLMUpdateFn = void (*)(const SparseLMProblem& problem, double* newShared,
                                  double* newBlocks, const double* shared, const double* blocks,
                                  const double* sharedStep, const double* blockSteps);

// Block problem record: a few shared parameters and many independent blocks (the arrow structure
// of bundle problems). The driver writes `shared`, `blocks` and, when set, `sharedCovariance`.
struct SparseLMProblem {
    std::uint64_t sharedCount = 0;         // na
    std::uint64_t blockDof = 0;            // nb, degrees of freedom of each block
    std::uint64_t blockStride = 0;         // ns, stored values per block (nb unless `update` maps)
    std::uint64_t blockResidualCount = 0;  // mr, residuals of each block
    std::uint64_t blockCount = 0;          // np
    double* shared = nullptr;              // na values, updated in place
    double* blocks = nullptr;              // np x ns values, block after block, updated in place
    const double* observations = nullptr;  // np x mr values, required
    // When set, receives at the end the na x na pseudo-inverse of the undamped reduced normal
    // matrix U - sum W_i V_i^-1 W_i^T.
    double* sharedCovariance = nullptr;
    void* reserved[2] = {nullptr, nullptr};   // never written; leave null
    SparseLMResidualsFn residuals = nullptr;  // required
    SparseLMJacobianFn jacobian = nullptr;    // null: forward differences in block layout
    SparseLMUpdateFn update = nullptr;        // null: value + step (then ns must equal nb)
    void* context = nullptr;                  // caller's data
    // Scratch of levenbergMarquardtSparseWorkspaceSize bytes (8-byte aligned); null: the driver
    // allocates and frees its own.
    void* workspace = nullptr;
    std::int32_t verbosity = 0;
    double threshold = 0;
    std::int32_t maxIterations = 0;
};

// Size in bytes of the scratch memory that levenbergMarquardtSparse needs for this problem:
// 8 x (np(mr(na + nb) + 2 na nb + ns) + M(2M + 3) + np mr + 4 na + 2 nb np + M + 2(na^2 + nb^2
// np)), M = max(na, nb), plus 8 x (np + 2 np mr) when no jacobian callback is set. Returns 0 when
// the size does not fit in size_t.
std::size_t levenbergMarquardtSparseWorkspaceSize(const SparseLMProblem& problem);

// Runs the block driver: per linearisation U = sum A_i^T A_i, V_i = B_i^T B_i, W_i = A_i^T B_i;
// each attempt damps the diagonals multiplicatively by (1 + lambda), eliminates the blocks (3x3 and
// 4x4 closed-form inverses, pseudo-inverses for other sizes), solves the reduced shared system by
// Cholesky and back-substitutes per block. Returns 0 on a normal end, the first non-zero callback
// value, 1 when the working memory cannot be allocated (also when required fields are missing, when
// ns != nb without an update callback, or when ns < nb without a jacobian callback, since those
// would index outside the block arrays), 2 when the iteration limit was reached with the last
// attempt refused because a block matrix could not be inverted. Without shared parameters
// (na = 0) the reduced system is empty and only the blocks are solved.
[[nodiscard]] int levenbergMarquardtSparse(const SparseLMProblem& problem);

}  // namespace orb
