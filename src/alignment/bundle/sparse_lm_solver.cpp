#include "alignment/bundle/sparse_lm_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "alignment/bundle/internal/schur.h"
#include "alignment/bundle/sparse_cholesky.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace SFM {

SparseLMSolver::SparseLMSolver() = default;
SparseLMSolver::~SparseLMSolver() = default;

void SparseLMSolver::requestCovariance(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
    reducedCount = problem->reducedBlockCount();
    reducedSizes.resize(reducedCount);
    for (std::uint64_t i = 0; i < reducedCount; ++i) {
        reducedSizes[i] = problem->blockSize(i);
    }
    std::vector<std::vector<std::uint64_t>> columns(reducedCount);
    for (const auto& [i, j] : pairs) {
        if (i < reducedCount && j < reducedCount) {
            columns[std::min(i, j)].push_back(std::max(i, j));
        }
    }
    for (auto& row : columns) {
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
    }
    covariance.setPattern(reducedSizes, reducedSizes, columns);
}

BlockRef SparseLMSolver::covarianceBlock(std::uint64_t i, std::uint64_t j) {
    if (i >= covariance.rowSizes.size() || j >= covariance.colSizes.size()) {
        return {};
    }
    return covariance.block(i, j);
}

}  // namespace SFM

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

// Below this many values the vector loops run on the calling thread.
constexpr std::int64_t kParallelValues = 1 << 16;

// Values per partial sum of dotAndNorm. The partition is fixed by n alone, and the partial sums
// are added in order, so the sums are the same bits for any team size and schedule (an OpenMP
// reduction combines the threads' sums in whatever order they finish). Up to one chunk the sum
// is the plain left-to-right one.
constexpr std::int64_t kSumChunk = 1 << 14;

// g . d and |g|^2 over n values.
void dotAndNorm(const double* g, const double* d, std::uint64_t n, double& dot, double& norm) {
    const std::int64_t count = static_cast<std::int64_t>(n);
    const std::int64_t chunks = (count + kSumChunk - 1) / kSumChunk;
    std::vector<double> partDot(static_cast<std::size_t>(chunks), 0.0);
    std::vector<double> partNorm(static_cast<std::size_t>(chunks), 0.0);
    const int threads = count >= kParallelValues ? internal::loopThreads() : 1;
    internal::parallelFor(partDot.size(), 1, threads, [&](std::size_t part) {
        const auto c = static_cast<std::int64_t>(part);
        const std::int64_t end = std::min(count, (c + 1) * kSumChunk);
        double sumDot = 0, sumNorm = 0;
        for (std::int64_t k = c * kSumChunk; k < end; ++k) {
            sumDot += g[k] * d[k];
            sumNorm += g[k] * g[k];
        }
        partDot[part] = sumDot;
        partNorm[part] = sumNorm;
    });
    double sumDot = 0, sumNorm = 0;
    for (std::size_t c = 0; c < partDot.size(); ++c) {
        sumDot += partDot[c];
        sumNorm += partNorm[c];
    }
    dot = sumDot;
    norm = sumNorm;
}

void halveStep(double* d, std::uint64_t n) {
    const int threads =
        static_cast<std::int64_t>(n) >= kParallelValues ? internal::loopThreads() : 1;
    internal::parallelFor(n, internal::evenChunk(n, threads), threads,
                          [&](std::size_t k) { d[k] *= 0.5; });
}

// Maximum number of line-search trials: alpha runs 1, 1/2, ..., 2^-33.
constexpr int kLineSearchTrials = 34;
// Armijo constant of the sufficient-decrease test.
constexpr double kArmijo = 0.001;
// Damping after the first failed factorisation, and its growth per further failure.
constexpr double kFirstDamping = 0.001;
constexpr double kDampingGrowth = 10.0;

}  // namespace

namespace {

// Parameter counts of the reduced (a) and the eliminated (b) blocks.
struct ParameterCounts {
    std::uint64_t npa = 0;
    std::uint64_t npb = 0;
};

// Block counts and sizes of the problem, into the solver; false when the problem has no block.
[[nodiscard]] bool readBlockSizes(SFM::SparseLMSolver& solver, ParameterCounts& counts) {
    SFM::Problem& problem = *solver.problem;
    solver.reducedCount = problem.reducedBlockCount();
    solver.eliminatedCount = problem.eliminatedBlockCount();
    solver.blockCount = solver.reducedCount + solver.eliminatedCount;
    if (solver.blockCount == 0) {
        return false;
    }
    const std::uint64_t nr = solver.reducedCount;
    solver.blockSizes.resize(solver.blockCount);
    for (std::uint64_t i = 0; i < solver.blockCount; ++i) {
        solver.blockSizes[i] = problem.blockSize(i);
        (i < nr ? counts.npa : counts.npb) += solver.blockSizes[i];
    }
    solver.reducedSizes.assign(solver.blockSizes.begin(),
                               solver.blockSizes.begin() + static_cast<std::ptrdiff_t>(nr));
    return true;
}

// Row a lists, ascending and once each, every block b >= a that shares a group with a; group g
// holds members[groupStart[g]] .. members[groupStart[g + 1] - 1]. Each row is collected through
// the groups of its block with a mark per column, rather than by sorting every pair of every
// group: a block seen by thousands of points would otherwise sort thousands of copies of a pair.
std::vector<std::vector<std::uint64_t>> blockPairs(std::uint64_t nr,
                                                   const std::vector<std::size_t>& members,
                                                   const std::vector<std::size_t>& groupStart) {
    // The groups of each block (a block listed twice in a group lists the group twice).
    std::vector<std::size_t> groupsStart(nr + 1, 0);
    for (const std::size_t b : members) {
        ++groupsStart[b + 1];
    }
    for (std::uint64_t b = 0; b < nr; ++b) {
        groupsStart[b + 1] += groupsStart[b];
    }
    std::vector<std::size_t> groupsOf(members.size());
    {
        std::vector<std::size_t> next(groupsStart.begin(), groupsStart.end() - 1);
        for (std::size_t g = 0; g + 1 < groupStart.size(); ++g) {
            for (std::size_t k = groupStart[g]; k < groupStart[g + 1]; ++k) {
                groupsOf[next[members[k]]++] = g;
            }
        }
    }
    std::vector<std::vector<std::uint64_t>> columns(nr);
    std::vector<std::uint64_t> markedFor(nr, nr);  // the row that last listed the column
    for (std::uint64_t a = 0; a < nr; ++a) {
        std::vector<std::uint64_t>& row = columns[a];
        for (std::size_t i = groupsStart[a]; i < groupsStart[a + 1]; ++i) {
            const std::size_t g = groupsOf[i];
            for (std::size_t k = groupStart[g]; k < groupStart[g + 1]; ++k) {
                const std::size_t b = members[k];
                if (b >= a && markedFor[b] != a) {
                    markedFor[b] = a;
                    row.push_back(b);
                }
            }
        }
        std::sort(row.begin(), row.end());
    }
    return columns;
}

// Sets up S (its occupancy), the right-hand side, gradient, step and residual list; returns the
// number of observations.
std::uint64_t prepareSystems(SFM::SparseLMSolver& solver) {
    SFM::Problem& problem = *solver.problem;
    const std::uint64_t nr = solver.reducedCount;
    const std::uint64_t ne = solver.eliminatedCount;
    // Occupancy of S, kept as sorted column lists per block row: memory grows with the pairs of
    // blocks that meet in a residual, not with nr^2. First the groups of reduced blocks that meet:
    // the blocks of each plain residual and those coupled through each eliminated block.
    std::vector<std::size_t> members;
    std::vector<std::size_t> groupStart{0};
    std::uint64_t nobs = 0;
    std::vector<std::size_t> list, blocks;
    (void)problem.residualList(list);  // the count is the list's size
    for (const std::size_t r : list) {
        problem.blocksOfResidual(r, blocks);
        for (const std::size_t b : blocks) {
            if (b < nr) {
                members.push_back(b);
            }
        }
        groupStart.push_back(members.size());
        nobs += problem.residualSize(r);
    }
    {
        std::vector<std::size_t> resids;
        for (std::uint64_t e = 0; e < ne; ++e) {
            problem.residualsOfBlock(e, resids);
            const std::size_t first = members.size();
            for (const std::size_t r : resids) {
                problem.blocksOfPairResidual(e, r, blocks);
                for (const std::size_t b : blocks) {
                    if (b < nr && std::find(members.begin() + static_cast<std::ptrdiff_t>(first),
                                            members.end(), b) == members.end()) {
                        members.push_back(b);
                    }
                }
                nobs += problem.pairResidualSize(e, r);
            }
            groupStart.push_back(members.size());
        }
    }
    const std::vector<std::vector<std::uint64_t>> columns = blockPairs(nr, members, groupStart);
    solver.schur.setPattern(solver.reducedSizes, solver.reducedSizes, columns);
    solver.reducedRhs.resize(solver.reducedSizes);
    solver.gradient.resize(solver.blockSizes);
    solver.step.resize(solver.blockSizes);
    solver.residuals.clear();
    (void)problem.residualList(list);  // the count is the list's size
    solver.residuals.assign(list.begin(), list.end());
    if (!solver.cholesky) {
        solver.cholesky = std::make_unique<SparseCholesky>();
    }
    return nobs;
}

// The error per observation of a cost.
struct ObservationError {
    std::uint64_t redundancy = 0;

    double operator()(double cost) const {
        return redundancy > 0 ? std::sqrt(2.0 * cost / static_cast<double>(redundancy))
                              : std::numeric_limits<double>::quiet_NaN();
    }
};

// What the iterations leave: the last cost and the count of systems tried and of those that
// could not be solved.
struct IterationResult {
    double f = 0;
    int attempts = 0;
    int failedSolves = 0;
    bool converged = false;  // stopped by the step-size test or where no step lowers the cost
};

// The damped iterations from cost f0, each a reduced solve, a back substitution and a line
// search.
IterationResult iterate(SFM::SparseLMSolver& solver, SFM::Progress* progress,
                        const ParameterCounts& counts, const ObservationError& error, double f0) {
    SFM::Problem& problem = *solver.problem;
    double lambda = 0;
    double f = f0;
    int attempts = 0;
    int failedSolves = 0;
    bool converged = false;
    const std::uint64_t npa = counts.npa, npb = counts.npb;
    const std::uint64_t n = npa + npb;
    double* step = solver.step.values.data();
    for (int i = 0; i < solver.maxIterations;) {
        if (progress != nullptr) {
            progress->progress(100.0 * i / solver.maxIterations);
        }
        ++attempts;
        const Clock::time_point t0 = Clock::now();
        internal::buildReducedSystem(solver, 1.0 + lambda);
        const Clock::time_point t1 = Clock::now();
        if (!solver.cholesky->solve(solver.schur, solver.reducedRhs.values.data(), step)) {
            if (solver.verbosity >= 2) {
                logOut() << "LM singular S" << std::endl;
            } else if (solver.verbosity == 1) {
                logOut() << "!" << std::flush;
            }
            ++failedSolves;
            lambda = lambda == 0 ? kFirstDamping : kDampingGrowth * lambda;
            ++i;
            continue;
        }
        const Clock::time_point t2 = Clock::now();
        internal::backSubstitute(solver, 1.0 + lambda);
        const Clock::time_point t3 = Clock::now();

        double dot = 0, grad = 0;
        dotAndNorm(solver.gradient.values.data(), step, n, dot, grad);
        double alpha = 1;
        double fnew = f;
        bool accepted = false;
        for (int trial = 0; trial < kLineSearchTrials; ++trial) {
            const double c = problem.trialCost(step);
            fnew = c;
            if (c <= f - kArmijo * alpha * dot) {  // false for a cost that is not a number
                problem.applyUpdate(step);
                accepted = true;
                break;
            }
            halveStep(step, n);
            alpha *= 0.5;
        }
        double sumA = 0, sumB = 0;
        for (std::uint64_t k = 0; k < npa; ++k) {
            sumA += step[k] * step[k];
        }
        for (std::uint64_t k = npa; k < n; ++k) {
            sumB += step[k] * step[k];
        }
        const double da = std::sqrt(sumA / static_cast<double>(npa));
        const double db = std::sqrt(sumB / static_cast<double>(npb));
        const double df = error(f) - error(fnew);
        const Clock::time_point t4 = Clock::now();

        // Only an applied step counts as an update: the cost of a rejected trial is never taken.
        if (accepted && f > fnew) {
            if (solver.verbosity >= 2) {
                logOut() << "LM update, f=" << error(fnew) << ", df=" << df << ", da=" << da
                         << ", db=" << db << ", alpha=" << alpha << ", dot=" << dot
                         << ", grad=" << grad << std::endl;
            } else if (solver.verbosity == 1) {
                logOut() << "x" << std::flush;
            }
            lambda /= 10;
            const bool last = solver.tolerance > da && solver.tolerance > db;
            f = fnew;
            if (solver.verbosity >= 3) {
                logOut() << "time: " << seconds(t0, t4) << " sec (S: " << seconds(t0, t1)
                         << " dpa: " << seconds(t1, t2) << " dpb: " << seconds(t2, t3)
                         << " line: " << seconds(t3, t4) << ")" << std::endl;
            }
            ++i;
            if (last) {
                converged = true;
                break;
            }
            continue;
        }
        if (solver.verbosity >= 2) {
            logOut() << "LM skip, f=" << error(fnew) << ", df=" << df << std::endl;
        } else if (solver.verbosity == 1) {
            logOut() << "-" << std::flush;
        }
        converged = true;
        break;
    }
    return {f, attempts, failedSolves, converged};
}

// The covariance of the requested blocks at the solution, scaled by sigma0 squared.
[[nodiscard]] bool scaledCovariance(SFM::SparseLMSolver& solver) {
    internal::buildReducedSystem(solver, 1.0);
    if (!computeCovariance(solver.schur, solver.covariance)) {
        logOut() << "LM singular S" << std::endl;
        return false;
    }
    // Without redundancy the a-priori unit variance stands in for the undetermined sigma0.
    const double s2 =
        std::isfinite(solver.sigma0Value) ? solver.sigma0Value * solver.sigma0Value : 1.0;
    for (double& v : solver.covariance.values) {
        v *= s2;
    }
    return true;
}

}  // namespace

bool bundle_adjust(SFM::SparseLMSolver& solver, SFM::Progress* progress) {
    SFM::Problem& problem = *solver.problem;
    ParameterCounts counts;
    if (!readBlockSizes(solver, counts)) {
        return false;
    }
    const std::uint64_t npa = counts.npa, npb = counts.npb;
    const std::uint64_t nobs = prepareSystems(solver);

    // The redundancy never wraps: with no more observations than parameters the error per
    // observation is undetermined (not a number), not a huge value.
    const std::uint64_t redundancy = nobs > npa + npb ? nobs - npa - npb : 0;
    const ObservationError error{redundancy};
    const double f0 = problem.trialCost(nullptr);
    if (solver.verbosity >= 2) {
        logOut() << "LM start, variance factor" << error(f0) << std::endl;
    } else if (solver.verbosity == 1) {
        logOut() << "adjusting: " << std::flush;
    }

    const auto [f, attempts, failedSolves, converged] =
        iterate(solver, progress, counts, error, f0);
    solver.converged = converged;

    if (solver.verbosity >= 2) {
        logOut() << "LM end, error " << error(f) << " per point" << std::endl;
    } else if (solver.verbosity == 1) {
        logOut() << " " << error(f0) << " -> " << error(f) << std::endl;
    }
    if (solver.verbosity >= 2) {
        logOut() << "bundle_adjust: " << error(f0) << " -> " << error(f) << std::endl;
    }
    if (progress != nullptr) {
        progress->progress(100.0);
    }
    solver.sigma0Value = error(f);
    if (attempts > 0 && failedSolves == attempts) {
        // Not one reduced system could be solved: nothing was minimised.
        return false;
    }
    if (solver.covariance.blockCount() == 0) {
        return true;
    }
    return scaledCovariance(solver);
}

}  // namespace orb
