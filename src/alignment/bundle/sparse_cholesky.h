#pragma once

// Sparse Cholesky solving of the solver's reduced normal matrix S through CHOLMOD. S is a
// BlockSparseMatrix holding its upper block triangle (square blocks on the diagonal: row and
// column sizes equal); it is handed to CHOLMOD as a symmetric matrix with its lower triangle
// stored. Processors without AVX use CHOLMOD's simplicial factorisation, others its automatic
// choice. For systems of up to kSerialCholmodOrder unknowns CHOLMOD runs on the calling thread
// alone: the OpenMP regions it would open (copies whose results do not depend on the team) run
// as one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/bundle/block_sparse.h"

namespace orb {

// Order up to which CHOLMOD's OpenMP regions run as one thread (see sparse_cholesky.cpp).
constexpr std::uint64_t kSerialCholmodOrder = 2000;

// Solves S x = b by a fresh analysis and factorisation. b and x hold n values, n the sum of S's
// row sizes (x may not alias b). Returns true and writes x on success.
// Fails: false, x untouched, when S is not square-blocked (row and column sizes differ), is not
// positive definite, or CHOLMOD cannot allocate or solve. No message is printed.
[[nodiscard]] bool solveCholmod(const BlockSparseMatrix& S, const double* b, double* x);

// Fills every stored block (i, j) of K with block (i, j) of S^-1 (one solve per scalar row of each
// block row of K that stores a block, all from one factorisation). K's pattern is over the same
// block sizes as S. Fails: false when S cannot be factorised or a solve fails; K's values are then
// unspecified.
[[nodiscard]] bool computeCovariance(const BlockSparseMatrix& S, BlockSparseMatrix& K);

// Repeated solves of matrices that share one block pattern, as the solver's iterations do: the
// symbolic analysis (ordering and elimination tree) is kept while the scalar pattern of S stays
// the same, so every later solve only factorises numerically. The results are those of
// solveCholmod.
// Owns: a CHOLMOD workspace and factor, freed by the destructor.
// Threads: one thread at a time.
class SparseCholesky {
  public:
    SparseCholesky();
    ~SparseCholesky();
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    // As solveCholmod.
    [[nodiscard]] bool solve(const BlockSparseMatrix& S, const double* b, double* x);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb
