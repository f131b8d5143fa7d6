#include <algorithm>
#include <atomic>
#include <numeric>
#include <ostream>
#include <vector>

#include "alignment/bundle/internal/block_kernels.h"
#include "alignment/bundle/internal/schur.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb::internal {

namespace {

// Loop items per chunk. The loops that accumulate into per-part sums deal the chunks out
// round-robin to the parts (as a static schedule would to a team): which part sums which item, and
// so every rounding, depends only on the number of parts, never on timing.
constexpr int kChunk = 100;
// Parts of the reduced system's build, whatever the thread count: the parts are summed apart and
// added in part order, so the adjustment is the same bits on a machine of any core count. Each
// part holds a copy of S's values (14 MB for 1,000 cameras on a grid), hence no more than 8;
// threads beyond that leave the build no faster.
constexpr std::size_t kReducedParts = 8;
// Below this many loop items a parallel region costs more than it saves.
constexpr std::int64_t kParallelItems = 256;

// Offset of stored block (i, j) of S's pattern in its values, or -1.
std::int64_t blockOffset(const BlockSparseMatrix& S, std::uint64_t i, std::uint64_t j) {
    const auto first = S.colIndex.begin() + static_cast<std::ptrdiff_t>(S.rowStart[i]);
    const auto last = S.colIndex.begin() + static_cast<std::ptrdiff_t>(S.rowStart[i + 1]);
    const auto it = std::lower_bound(first, last, j);
    if (it == last || *it != j) {
        return -1;
    }
    return static_cast<std::int64_t>(
        S.blockOffsets[static_cast<std::size_t>(it - S.colIndex.begin())]);
}

// The first position in [at, end) of `index` (ascending) whose block column is not below j,
// searched forward from `at`: one comparison when it is the next stored block (the rows of a
// dense block of cameras), a galloping search otherwise.
std::uint64_t forwardTo(const std::vector<std::uint64_t>& index, std::uint64_t at,
                        std::uint64_t end, std::uint64_t j) {
    if (at >= end || index[at] >= j) {
        return at;
    }
    // index[at] < j throughout.
    std::uint64_t step = 1;
    while (at + step < end && index[at + step] < j) {
        at += step;
        step *= 2;
    }
    const auto first = index.begin() + static_cast<std::ptrdiff_t>(at + 1);
    const auto last = index.begin() + static_cast<std::ptrdiff_t>(std::min(at + step + 1, end));
    return static_cast<std::uint64_t>(std::lower_bound(first, last, j) - index.begin());
}

// S'(a, b) += Ja^T Jb with a <= b, which the occupancy pattern guarantees to be stored.
void addToS(const BlockSparseMatrix& S, double* values, std::uint64_t a, std::uint64_t b,
            const double* ja, const double* jb, std::uint64_t sa, std::uint64_t sb,
            std::uint64_t rows, double damping) {
    const std::int64_t offset = blockOffset(S, a, b);
    if (offset < 0) {
        throw std::runtime_error("matrix_add_ABt: wrong dimensions");
    }
    matrix_add_ABt(values + offset, sa, sb, ja, sa, rows, jb, sb, rows, a == b ? damping : 1.0);
}

// M += A B^T as matrix_add_ABt, taking its kernel directly for two-row residuals (the image
// projections of every point), whose blocks the callers here size themselves.
void addProduct(double* M, std::size_t mRows, std::size_t mCols, const double* A, std::size_t aRows,
                std::size_t aCols, const double* B, std::size_t bRows, std::size_t bCols) {
    if (aCols == 2 && bCols == 2 && aRows == mRows && bRows == mCols) {
        addABt2(M, mRows, mCols, A, B);
    } else {
        matrix_add_ABt(M, mRows, mCols, A, aRows, aCols, B, bRows, bCols);
    }
}

void warnSingular(std::uint64_t singular) {
    if (singular > 0) {
        logOut() << "Warning: inverted " << singular << " singular matrices" << std::endl;
    }
}

// Jacobian and value buffers of one residual, sized on demand and reused.
struct ResidualBuffers {
    std::vector<std::size_t> blocks;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> offsets;  // jacobian offset of each listed block
    std::vector<double> values;
    std::vector<double> jacobian;

    void shape(const SFM::SparseLMSolver& solver, std::size_t rows) {
        sizes.resize(blocks.size());
        offsets.resize(blocks.size());
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            sizes[k] = blocks[k] < solver.blockSizes.size() ? solver.blockSizes[blocks[k]] : 0;
            offsets[k] = total * rows;
            total += sizes[k];
        }
        values.assign(rows, 0.0);
        jacobian.assign(total * rows, 0.0);
    }
};

// One part of the reduced system's loops: its sums of S, of the reduced gradient (gA) and of the
// point corrections of the right-hand side (cA), and the scratch its items reuse.
// Borrows: the solver and the part's sums.
class ReducedSystemPart {
  public:
    ReducedSystemPart(SFM::SparseLMSolver& solver, double damping, std::vector<double>& S,
                      std::vector<double>& gA, std::vector<double>& cA,
                      std::atomic<std::uint64_t>& singular)
        : solver(solver),
          problem(*solver.problem),
          damping(damping),
          nr(solver.reducedCount),
          offsetsA(solver.reducedRhs.offsets),
          S(S),
          gA(gA),
          cA(cA),
          singular(singular) {}

    // Eliminated block e: its pair residuals, then its Schur complement.
    void eliminate(std::uint64_t e) {
        const std::uint64_t m = solver.blockSizes[nr + e];
        double* gb = solver.gradient.blockData(nr + e);
        accumulatePairs(e, m, gb);
        if (m == 0) {
            return;
        }
        subtractCoupling(m, gb);
    }

    // Plain residual ri of the solver's list, over reduced blocks.
    void addResidual(std::size_t ri);

  private:
    // The pair residuals of eliminated block e (m parameters) into S, W, V and the gradients.
    void accumulatePairs(std::uint64_t e, std::uint64_t m, double* gb);
    // S -= W V^-1 W^T and c -= W V^-1 gb over the blocks coupled through the eliminated block,
    // with V damped and inverted here; a singular V leaves the coupling out.
    void subtractCoupling(std::uint64_t m, double* gb);

    SFM::SparseLMSolver& solver;
    SFM::Problem& problem;
    const double damping;
    const std::uint64_t nr;
    const std::vector<std::uint64_t>& offsetsA;
    std::vector<double>& S;
    std::vector<double>& gA;
    std::vector<double>& cA;
    std::atomic<std::uint64_t>& singular;
    ResidualBuffers buf;
    std::vector<std::size_t> resids;
    std::vector<std::uint64_t> coupled;  // global index of each coupled block
    std::vector<std::uint64_t> coupledSize;
    std::vector<std::uint64_t> coupledOffset;  // into W
    std::vector<double> W, V, Y;
    std::vector<std::size_t> ascending;  // positions in `coupled`, by block number
};

void ReducedSystemPart::accumulatePairs(std::uint64_t e, std::uint64_t m, double* gb) {
    V.assign(m * m, 0.0);
    problem.residualsOfBlock(e, resids);
    coupled.clear();
    coupledSize.clear();
    coupledOffset.clear();
    W.clear();
    // The coupled blocks first, so W can be sized once.
    for (const std::size_t r : resids) {
        problem.blocksOfPairResidual(e, r, buf.blocks);
        for (const std::size_t b : buf.blocks) {
            if (b < nr && std::find(coupled.begin(), coupled.end(), b) == coupled.end()) {
                coupled.push_back(b);
                coupledSize.push_back(solver.blockSizes[b]);
                coupledOffset.push_back(W.size());
                W.resize(W.size() + solver.blockSizes[b] * m, 0.0);
            }
        }
    }
    for (const std::size_t r : resids) {
        const std::size_t rows = problem.pairResidualSize(e, r);
        problem.blocksOfPairResidual(e, r, buf.blocks);
        buf.shape(solver, rows);
        problem.evaluateResidualPair(e, r, nullptr, buf.values.data(), buf.jacobian.data());
        const std::size_t count = buf.blocks.size();
        for (std::size_t o = 0; o < count; ++o) {
            const std::uint64_t a = buf.blocks[o];
            const std::uint64_t sa = buf.sizes[o];
            const double* ja = buf.jacobian.data() + buf.offsets[o];
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t b = buf.blocks[k];
                const std::uint64_t sb = buf.sizes[k];
                const double* jb = buf.jacobian.data() + buf.offsets[k];
                if (a < nr && b < nr) {
                    if (b >= a) {
                        addToS(solver.schur, S.data(), a, b, ja, jb, sa, sb, rows, damping);
                    }
                } else if (a < b) {
                    const std::size_t local = static_cast<std::size_t>(
                        std::find(coupled.begin(), coupled.end(), a) - coupled.begin());
                    addProduct(W.data() + coupledOffset[local], sa, m, ja, sa, rows, jb, sb, rows);
                } else if (a == b) {
                    addProduct(V.data(), m, m, jb, sb, rows, jb, sb, rows);
                }
            }
            if (a < nr) {
                vector_add_Ab(gA.data() + offsetsA[a], sa, ja, sa, rows, buf.values.data(), rows);
            } else {
                vector_add_Ab(gb, m, ja, sa, rows, buf.values.data(), rows);
            }
        }
    }
}

void ReducedSystemPart::subtractCoupling(std::uint64_t m, double* gb) {
    for (std::uint64_t d = 0; d < m; ++d) {
        V[d * m + d] *= damping;
    }
    if (!matrix_invert(V.data(), m, m)) {
        // Held for this step: the coupling stays out of S (see backSubstitute).
        ++singular;
        return;
    }
    // The coupled blocks in ascending order, so that each row of S is searched forward only.
    // Every block (gi, gj) takes one product here, so the order changes no value.
    ascending.resize(coupled.size());
    std::iota(ascending.begin(), ascending.end(), std::size_t{0});
    std::sort(ascending.begin(), ascending.end(),
              [this](std::size_t x, std::size_t y) { return coupled[x] < coupled[y]; });
    const BlockSparseMatrix& pattern = solver.schur;
    for (std::size_t i = 0; i < coupled.size(); ++i) {
        const std::uint64_t gi = coupled[i];
        const std::uint64_t si = coupledSize[i];
        Y.assign(si * m, 0.0);
        matrix_mul_ABt(Y.data(), si, m, W.data() + coupledOffset[i], si, m, V.data(), m, m);
        std::uint64_t at = pattern.rowStart[gi];
        const std::uint64_t end = pattern.rowStart[gi + 1];
        for (const std::size_t j : ascending) {
            const std::uint64_t gj = coupled[j];
            if (gj < gi) {
                continue;
            }
            at = forwardTo(pattern.colIndex, at, end, gj);
            if (at == end || pattern.colIndex[at] != gj) {
                throw std::runtime_error("matrix_sub_ABt: wrong dimensions");
            }
            double* block = S.data() + pattern.blockOffsets[at];
            if (m == 3) {
                // Y is si x 3 and W_j coupledSize[j] x 3 by construction: no checks to make.
                subABt3(block, si, coupledSize[j], Y.data(), W.data() + coupledOffset[j]);
            } else {
                matrix_sub_ABt(block, si, coupledSize[j], Y.data(), si, m,
                               W.data() + coupledOffset[j], coupledSize[j], m);
            }
        }
        vector_sub_Ab(cA.data() + offsetsA[gi], si, Y.data(), si, m, gb, m);
    }
}

void ReducedSystemPart::addResidual(std::size_t ri) {
    const std::size_t r = solver.residuals[ri];
    const std::size_t rows = problem.residualSize(r);
    problem.blocksOfResidual(r, buf.blocks);
    buf.shape(solver, rows);
    problem.evaluateResidual(r, nullptr, buf.values.data(), buf.jacobian.data());
    const std::size_t count = buf.blocks.size();
    for (std::size_t o = 0; o < count; ++o) {
        const std::uint64_t d = buf.blocks[o];
        if (d >= nr) {
            throw std::runtime_error("vector_add_Ab: wrong dimensions");
        }
        const double* jd = buf.jacobian.data() + buf.offsets[o];
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t c = buf.blocks[k];
            if (c <= d) {
                addToS(solver.schur, S.data(), c, d, buf.jacobian.data() + buf.offsets[k], jd,
                       buf.sizes[k], buf.sizes[o], rows, damping);
            }
        }
        vector_add_Ab(gA.data() + offsetsA[d], buf.sizes[o], jd, buf.sizes[o], rows,
                      buf.values.data(), rows);
    }
}

}  // namespace

std::uint64_t buildReducedSystem(SFM::SparseLMSolver& solver, double damping) {
    const std::uint64_t ne = solver.eliminatedCount;
    const std::uint64_t npa = solver.reducedRhs.size;
    solver.schur.setZero();
    std::fill(solver.reducedRhs.values.begin(), solver.reducedRhs.values.end(), 0.0);
    std::fill(solver.gradient.values.begin(), solver.gradient.values.end(), 0.0);

    const std::size_t nres = solver.residuals.size();
    const bool parallel = static_cast<std::int64_t>(ne + nres) >= kParallelItems;
    // The parts depend on the problem alone; no more of them than the longer loop has chunks, as
    // the others would stay empty.
    const std::size_t chunks = (std::max<std::size_t>(ne, nres) + kChunk - 1) / kChunk;
    const std::size_t parts = parallel ? std::clamp<std::size_t>(chunks, 1, kReducedParts) : 1;
    const int threads = parallel ? std::min(loopThreads(), static_cast<int>(parts)) : 1;
    // Per-part accumulators, merged afterwards in part order.
    std::vector<std::vector<double>> localS(parts);
    std::vector<std::vector<double>> localG(parts);
    std::vector<std::vector<double>> localC(parts);
    std::atomic<std::uint64_t> singular{0};
    ExceptionHolder holder;

    // Each part goes to whichever thread is free: its sums do not depend on which.
    runBlocks(parts, threads, [&](std::size_t t, int) {
        std::vector<double>& S = localS[t];
        std::vector<double>& gA = localG[t];
        std::vector<double>& cA = localC[t];
        runCapturing(holder, [&] {
            S.assign(solver.schur.values.size(), 0.0);
            gA.assign(npa, 0.0);
            cA.assign(npa, 0.0);
        });
        ReducedSystemPart part(solver, damping, S, gA, cA, singular);
        forStaticChunks(ne, kChunk, parts, t,
                        [&](std::uint64_t e) { runCapturing(holder, [&] { part.eliminate(e); }); });
        // Plain residuals over reduced blocks.
        forStaticChunks(nres, kChunk, parts, t, [&](std::size_t ri) {
            runCapturing(holder, [&] { part.addResidual(ri); });
        });
    });

    if (!holder.failed()) {
        // Every value sums the parts in part order, and each part's sums hold the same items in
        // the same order on every run and every thread count.
        const std::size_t nS = solver.schur.values.size();
        double* sOut = solver.schur.values.data();
        double* gOut = solver.gradient.values.data();
        double* rOut = solver.reducedRhs.values.data();
        parallelFor(nS, evenChunk(nS, threads), threads, [&](std::size_t k) {
            double s = 0;
            for (std::size_t t = 0; t < parts; ++t) {
                s += localS[t][k];
            }
            sOut[k] = s;
        });
        for (std::uint64_t k = 0; k < npa; ++k) {
            double g = 0, c = 0;
            for (std::size_t t = 0; t < parts; ++t) {
                g += localG[t][k];
                c += localC[t][k];
            }
            gOut[k] += g;
            rOut[k] = g + c;
        }
    }
    warnSingular(singular.load());
    rethrowCaptured(holder);
    return singular.load();
}

std::uint64_t backSubstitute(SFM::SparseLMSolver& solver, double damping) {
    SFM::Problem& problem = *solver.problem;
    const std::uint64_t nr = solver.reducedCount;
    const std::uint64_t ne = solver.eliminatedCount;
    std::atomic<std::uint64_t> singular{0};
    ExceptionHolder holder;
    const int threads = static_cast<std::int64_t>(ne) >= kParallelItems ? loopThreads() : 1;
    // Scratch per slot of the pool.
    struct Scratch {
        ResidualBuffers buf;
        std::vector<std::size_t> resids;
        std::vector<double> V, rb;
    };
    std::vector<Scratch> scratch(static_cast<std::size_t>(std::max(1, threads)));
    parallelForSlots(ne, kChunk, threads, [&](std::uint64_t e, int slot) {
        ResidualBuffers& buf = scratch[static_cast<std::size_t>(slot)].buf;
        std::vector<std::size_t>& resids = scratch[static_cast<std::size_t>(slot)].resids;
        std::vector<double>& V = scratch[static_cast<std::size_t>(slot)].V;
        std::vector<double>& rb = scratch[static_cast<std::size_t>(slot)].rb;
        runCapturing(holder, [&] {
            const std::uint64_t m = solver.blockSizes[nr + e];
            double* out = solver.step.blockData(nr + e);
            std::fill(out, out + m, 0.0);
            V.assign(m * m, 0.0);
            rb.assign(m, 0.0);
            problem.residualsOfBlock(e, resids);
            for (const std::size_t r : resids) {
                const std::size_t rows = problem.pairResidualSize(e, r);
                problem.blocksOfPairResidual(e, r, buf.blocks);
                buf.shape(solver, rows);
                problem.evaluateResidualPair(e, r, nullptr, buf.values.data(), buf.jacobian.data());
                for (std::size_t o = 0; o < buf.blocks.size(); ++o) {
                    const std::uint64_t a = buf.blocks[o];
                    if (a < nr) {
                        vector_sub_Atb(buf.values.data(), rows,
                                       buf.jacobian.data() + buf.offsets[o], buf.sizes[o], rows,
                                       solver.step.blockData(a), buf.sizes[o]);
                    }
                }
                for (std::size_t o = 0; o < buf.blocks.size(); ++o) {
                    if (buf.blocks[o] >= nr) {
                        const double* je = buf.jacobian.data() + buf.offsets[o];
                        vector_add_Ab(rb.data(), m, je, buf.sizes[o], rows, buf.values.data(),
                                      rows);
                        addProduct(V.data(), m, m, je, buf.sizes[o], rows, je, buf.sizes[o], rows);
                    }
                }
            }
            if (m == 0) {
                return;
            }
            for (std::uint64_t d = 0; d < m; ++d) {
                V[d * m + d] *= damping;
            }
            if (!matrix_invert(V.data(), m, m)) {
                ++singular;
                return;  // held: zero step, consistent with the reduced system
            }
            vector_mul_Ab(out, m, V.data(), m, m, rb.data(), m);
        });
    });
    warnSingular(singular.load());
    rethrowCaptured(holder);
    return singular.load();
}

}  // namespace orb::internal
