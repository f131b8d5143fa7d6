#pragma once

// Block containers and dense block kernels of the sparse Levenberg-Marquardt solver: a vector
// split into blocks, a block-sparse matrix that stores only the blocks of an occupancy pattern
// (each block dense and row-major), and the small products that build and reduce the normal
// equations.
//
// Jacobian blocks are stored transposed (J^T, parameters x residual rows, row-major), so
// matrix_add_ABt of two stored blocks gives Ja^T Jb, vector_add_Ab of a stored block and a residual
// gives Ja^T e, and vector_sub_Atb of a stored block and a step gives e - Ja d.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orb {

// A view of one dense row-major block. data is null when the block is not stored.
struct BlockRef {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    double* data = nullptr;
};

// A vector of doubles split into consecutive blocks: block k is values[offsets[k], offsets[k+1]).
// Threads: plain data; concurrent writers must touch different blocks.
struct BlockVector {
    // Offsets become 0, s0, s0 + s1, ...; values are resized to the sum, keeping present values
    // and zero-filling new ones. An empty list gives one offset 0, size 0 and a null data.
    void resize(const std::vector<std::uint64_t>& blockSizes);
    // First value of block k.
    double* blockData(std::size_t k) { return values.data() + offsets[k]; }
    const double* blockData(std::size_t k) const { return values.data() + offsets[k]; }
    std::uint64_t blockLength(std::size_t k) const { return offsets[k + 1] - offsets[k]; }

    std::uint64_t size = 0;
    double* data = nullptr;  // values.data(), or null when empty
    std::vector<double> values;
    std::vector<std::uint64_t> offsets;
};

// A matrix of block rows and block columns storing only the blocks of a pattern, each block dense
// and row-major at blockOffsets[k] of `values`. colIndex is ascending within a block row; the
// blocks of block row i are entries rowStart[i] .. rowStart[i+1]-1. The solver keeps symmetric
// matrices as their upper block triangle (blocks (i, j) with j >= i, diagonal blocks whole).
// Threads: plain data; concurrent writers must touch different blocks.
struct BlockSparseMatrix {
    // Dense occupancy pattern: `pattern` holds rowSizes.size() x colSizes.size() bytes, row-major,
    // non-zero for a stored block. Values already present are kept, new ones are zero.
    void setPattern(const std::vector<std::uint64_t>& rowSizes,
                    const std::vector<std::uint64_t>& colSizes,
                    const std::vector<unsigned char>& pattern);
    // The same from a sparse pattern: columns[i] lists the stored block columns of block row i,
    // ascending and without repeats. Memory grows with the stored blocks only.
    // Fails: std::invalid_argument when a list is unsorted, repeats or names a column out of range.
    void setPattern(const std::vector<std::uint64_t>& rowSizes,
                    const std::vector<std::uint64_t>& colSizes,
                    const std::vector<std::vector<std::uint64_t>>& columns);
    // Block (i, j): rows = rowSizes[i], cols = colSizes[j]; data null when (i, j) is not stored
    // (or its offset lies outside `values`). i and j must be in range.
    BlockRef block(std::uint64_t i, std::uint64_t j);
    // Every value becomes 0; the structure stays.
    void setZero();
    std::size_t blockCount() const { return colIndex.size(); }

    std::vector<std::uint64_t> rowSizes;
    std::vector<std::uint64_t> colSizes;
    std::vector<double> values;
    std::vector<std::uint64_t> blockOffsets;
    std::vector<std::uint64_t> colIndex;
    std::vector<std::uint64_t> rowStart;
};

// Dense block kernels. Matrices are row-major with the given rows and columns; vectors are given
// with their lengths. Each kernel checks its dimensions and throws std::runtime_error with
// "<kernel name>: wrong dimensions" when they disagree.

// M += A B^T (A: r x k, B: c x k, M: r x c). With diagonalFactor != 1 the product's diagonal is
// multiplied by it before the addition (the damping of a diagonal block).
void matrix_add_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols, double diagonalFactor = 1.0);
// M -= A B^T.
void matrix_sub_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols);
// M = A B^T with B square; M takes A.rows x B.rows.
void matrix_mul_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols);
// y += A b.
void vector_add_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength);
// y -= A b.
void vector_sub_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength);
// y = A b.
void vector_mul_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength);
// y -= A^T b.
void vector_sub_Atb(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                    std::size_t aCols, const double* b, std::size_t bLength);
// A <- A^-1 in place for a square block of 0 to 4 rows, in closed form. Returns false and leaves A
// untouched when A is singular (determinant exactly 0) or its inverse is not finite; size 0 is a
// success. Fails: "matrix_invert: wrong dimensions" for a non-square block or more than 4 rows.
[[nodiscard]] bool matrix_invert(double* A, std::size_t rows, std::size_t cols);

}  // namespace orb
