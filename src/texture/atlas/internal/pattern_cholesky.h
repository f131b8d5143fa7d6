#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orb::internal {

// Repeated solves of symmetric positive definite systems that share one sparsity pattern (the
// Newton steps of one chart's angle-based flattening): the pattern is analysed (fill-reducing
// order, elimination tree) once, each solve then factorises new values through CHOLMOD with a
// simplicial factorisation, as solveCholesky does for a fresh matrix, and gives the same result.
// The pattern is the lower triangle in compressed columns: column j lists its rows, all >= j, in
// ascending order, in [start[j], start[j + 1]).
// Owns: its CHOLMOD workspace, matrix and symbolic factor. Threads: one thread uses an instance.
// Fails: false, x unchanged, when the pattern is malformed or too large for 32-bit indices, an
// allocation fails, or the matrix is not positive definite.
class PatternCholesky {
  public:
    PatternCholesky();
    ~PatternCholesky();
    PatternCholesky(const PatternCholesky&) = delete;
    PatternCholesky& operator=(const PatternCholesky&) = delete;

    // Takes the pattern and analyses it.
    [[nodiscard]] bool analyze(const std::vector<std::int32_t>& start,
                               const std::vector<std::int32_t>& rows);
    // Solves S x = b for the matrix S of the analysed pattern with `values` (one per pattern
    // entry, in its order).
    [[nodiscard]] bool solve(const std::vector<double>& values, const std::vector<double>& b,
                             std::vector<double>& x);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb::internal
