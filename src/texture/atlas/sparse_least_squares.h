#pragma once

// Sparse matrices and least-squares solves behind the chart flattenings: a row-wise sparse matrix,
// its transpose and products, CHOLMOD's solve of normal equations, and a small least-squares
// problem builder.
//
// Threads: a matrix is changed by one thread at a time, const use from many is fine; every solve
// uses its own CHOLMOD workspace, so independent solves may run at once. Fails: false with the
// unknowns unchanged (see each solve).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace orb {

// One stored entry of a sparse row: its value and column.
struct SparseEntry {
    double value = 0.0;
    std::uint64_t column = 0;
};

// The entries of one row, unordered unless sorted. A row filled by SparseMatrix::setRow may name
// one column twice (the values add up in every product); one filled by SparseMatrix::add never.
using SparseRow = std::vector<SparseEntry>;

// A row-wise sparse matrix of doubles: only stored entries count, a missing entry is zero. Serves
// the normal equations of the chart flattenings.
// Threads: none of its own; one thread changes a matrix at a time, const use from many is fine.
class SparseMatrix {
  public:
    SparseMatrix() = default;
    SparseMatrix(std::uint64_t rows, std::uint64_t columns) { resize(rows, columns); }

    // Frees every row and creates `rows` empty rows of `columns` columns.
    void resize(std::uint64_t rows, std::uint64_t columns);
    // Frees every row and sets both dimensions to 0.
    void clear();
    // Empties every row, keeping the dimensions.
    void clearRows();

    // Adds `value` at (row, column): sums into an existing entry of that column, else appends one.
    // Does nothing for a value equal to zero (a NaN is added) or an index outside the matrix.
    void add(std::int32_t row, std::int32_t column, double value);
    // Replaces `row` by a copy of `count` entries in the given order. Every column must lie below
    // the column count. Fails: false, changing nothing, when row is not below the row count.
    [[nodiscard]] bool setRow(std::uint64_t row, const SparseEntry* entries, std::size_t count);

    std::uint64_t rows() const { return rows_.size(); }
    std::uint64_t columns() const { return columns_; }
    const SparseRow& row(std::uint64_t index) const { return rows_[index]; }
    // The total number of stored entries.
    std::uint64_t nonZeros() const;
    // Sorts the entries of every row by ascending column (equal columns in unspecified order).
    void sortRows();

    // y = M x; x holds one value per column, y is resized to the row count.
    void multiply(const std::vector<double>& x, std::vector<double>& y) const;
    // y = S x for a symmetric S of which only the entries with column >= row are stored or read.
    void multiplySymmetric(const std::vector<double>& x, std::vector<double>& y) const;

    // Serialised form, host byte order (little-endian): row count and column count (int32), then
    // per row its entry count (int32) and per entry its column (int32) and value (double).
    // Fails: write gives false when the stream fails or a dimension does not fit in int32 (the
    // stream may then hold a partial matrix); read gives false on a short, damaged or failing
    // stream (negative dimension, column outside the matrix), leaving the matrix unchanged. read
    // allocates only as its data arrives, so a crafted count cannot claim more memory than the
    // stream holds.
    [[nodiscard]] bool write(std::ostream& out) const;
    [[nodiscard]] bool read(std::istream& in);

  private:
    std::uint64_t columns_ = 0;
    std::vector<SparseRow> rows_;
};

// Mt becomes the columns(M) x rows(M) transpose of M; each row of Mt lists its entries in
// ascending order of M's row.
void transpose(const SparseMatrix& M, SparseMatrix& Mt);

// P = M Mt for Mt the transpose of M; P is rows(M) x rows(M), each row's entries in the order in
// which their columns were first reached (not sorted). Duplicate columns add up.
void multiplyByTranspose(const SparseMatrix& M, const SparseMatrix& Mt, SparseMatrix& P);

// Solves N x = b for a square, symmetric, positive definite N through CHOLMOD (32-bit indices, a
// fresh workspace per call, so independent solves may run on different threads). Only one triangle
// of N is used (row i's entries with column >= i); each row's entries may come in any order
// and may repeat a column (repeats add up). allowSupernodal lets CHOLMOD pick a supernodal
// factorisation when the processor has AVX; otherwise the factorisation is simplicial.
// Fails: false, x unchanged, for a non-square N, b or x not of N's size, an entry outside N, a
// matrix too large for 32-bit indices, a failed allocation, or a matrix CHOLMOD finds not
// positive definite (a singular one). The simplicial factorisation is LDLt, so a nonsingular
// indefinite matrix may still be solved; normal equations are never indefinite.
[[nodiscard]] bool solveCholesky(const SparseMatrix& N, std::vector<double>& x,
                                 const std::vector<double>& b, bool allowSupernodal);

// A variable of a least-squares problem. Callers set `value` and `locked` before
// SparseLeastSquares::prepare and read `value` after the solve.
struct LeastSquaresVariable {
    double value = 0.0;
    // Position among the free variables; -1 until prepare numbers the variable.
    std::int64_t freeIndex = -1;
    bool locked = false;
};

// A sparse linear least-squares problem over variables some of which are locked to given values,
// filled equation by equation and solved through the normal equations.
// Call order: construct, lock variables (value and flag), prepare, addRow for each equation, solve,
// read the values. prepare may run again, which starts the equations over.
// Threads: one problem is used by one thread; solve works out the normal equations in blocks of
// columns on the atlas's idle threads or on foundation's worker pool (internal/chart_loops.h), the
// result the same whoever works out which block.
// Fails: solve gives false when the factorisation fails (too few locked variables to fix the
// solution makes AtA singular) or when an equation was refused (more equations than declared, a
// variable index outside the problem, addRow before prepare); the free variables then keep the
// values they had when prepare ran.
class SparseLeastSquares {
  public:
    // Room for `rows` equations over `variables` variables, each 0, free and unnumbered.
    SparseLeastSquares(std::uint64_t rows, std::uint64_t variables);

    LeastSquaresVariable& variable(std::uint64_t index) { return variables_[index]; }
    const LeastSquaresVariable& variable(std::uint64_t index) const { return variables_[index]; }
    std::uint64_t variableCount() const { return variables_.size(); }
    std::uint64_t freeCount() const { return x_.size(); }

    // Numbers the free variables in variable order, takes their values as start values and starts
    // the equations over.
    void prepare();
    // Adds the equation sum(entries[i].value * variable(entries[i].column)) = rhs: locked terms
    // move to the right-hand side, which is returned; free terms form the next row.
    double addRow(const SparseEntry* entries, std::size_t count, double rhs);
    // Orders the free variables for the factorisation by `ranks`, one per variable (lower ranks
    // eliminated first, equal ranks in variable order), instead of by CHOLMOD's own ordering: a
    // problem over a part of a larger one keeps the larger one's order (see Chart::vertexRanks).
    // Ranks of another size than the variable count are ignored.
    void setEliminationRanks(std::vector<std::uint32_t> ranks);
    // Minimises |A x - b|^2 over the free variables and writes their values. The normal equations
    // are factorised supernodally where that pays (see internal/pattern_cholesky.h).
    [[nodiscard]] bool solve();

  private:
    std::uint64_t declaredRows_;
    std::vector<LeastSquaresVariable> variables_;
    std::vector<double> x_;
    SparseMatrix A_;
    std::vector<double> b_;
    std::uint64_t equations_ = 0;
    bool refused_ = false;
    std::vector<SparseEntry> scratch_;
    std::vector<std::uint32_t> ranks_;

    // The free variables' indices in the order of their ranks; empty without ranks.
    std::vector<std::int32_t> eliminationOrder() const;
};

}  // namespace orb
