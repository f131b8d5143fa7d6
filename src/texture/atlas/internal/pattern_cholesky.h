#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orb::internal {

// Repeated solves of symmetric positive definite systems that share one sparsity pattern (the
// Newton steps of one chart's angle-based flattening, the normal equations of a least-squares
// problem): the pattern is analysed (fill-reducing order, elimination tree, supernodes) once, each
// solve then factorises new values through CHOLMOD. The factorisation is supernodal (dense blocks
// through the machine's BLAS) where CHOLMOD finds it pays and the processor has AVX, simplicial
// LDLt otherwise; a supernodal LLt that meets a pivot that is not positive is done again as
// simplicial LDLt, so every system that one of the two solves is solved.
// The pattern is the lower triangle in compressed columns: column j lists its rows, all >= j, in
// ascending order, in [start[j], start[j + 1]).
// The fill-reducing order is CHOLMOD's own, or one the caller gives (an order kept from a larger
// system of which this one is a part costs no ordering and fills no more than it did there).
// For repeated solves the matrix is kept in elimination order, so that CHOLMOD factorises it
// without permuting it each time; a solver for one solve analyses the matrix as it comes.
// Owns: its CHOLMOD workspace, matrix and factors. Threads: one thread uses an instance; CHOLMOD's
// own OpenMP regions run on the calling thread alone, so instances on the worker pool's threads
// never start OpenMP teams. The result does not depend on which thread solves.
// Fails: false, x unchanged, when the pattern or the order is malformed or too large for 32-bit
// indices, an allocation fails, or the matrix is not positive definite.
class PatternCholesky {
  public:
    // How many solves follow one analysis.
    enum class Solves { repeated, once };

    explicit PatternCholesky(Solves solves = Solves::repeated);
    ~PatternCholesky();
    PatternCholesky(const PatternCholesky&) = delete;
    PatternCholesky& operator=(const PatternCholesky&) = delete;

    // Takes the pattern and analyses it. `order`, when not empty, lists every unknown once, in
    // the order of elimination (the order is then only postordered); empty lets CHOLMOD choose.
    [[nodiscard]] bool analyze(const std::vector<std::int32_t>& start,
                               const std::vector<std::int32_t>& rows,
                               const std::vector<std::int32_t>& order = {});
    // Solves S x = b for the matrix S of the analysed pattern with `values` (one per pattern
    // entry, in its order).
    [[nodiscard]] bool solve(const std::vector<double>& values, const std::vector<double>& b,
                             std::vector<double>& x);
    // Whether the analysis chose the supernodal factorisation (false before an analysis).
    bool supernodal() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb::internal
