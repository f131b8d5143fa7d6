/*
 * Lays out blocks of doubles in flat arrays and runs small dense products on them. In both
 * containers a block's offset is the running sum of the sizes before it, so finding a block needs
 * no allocation of its own. A matrix gets its structure from setPattern, block() then hands out
 * pointers into values, and the kernels work on such raw pointers with explicit dimensions.
 * Resizing or setting a new pattern may move the storage, so pointers must be fetched again
 * afterwards. The kernels check dimensions before their first write, so a throw leaves the output
 * as it was.
 */
#include "alignment/bundle/block_sparse.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "alignment/bundle/internal/block_kernels.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The tests compare the whole message, so renaming a kernel also means changing the string it
// passes here.
[[noreturn]] void wrongDimensions(const char* kernel) {
    throw std::runtime_error(std::string(kernel) + ": wrong dimensions");
}

}  // namespace

void BlockVector::resize(const std::vector<std::uint64_t>& blockSizes) {
    // The extra entry marks the end of the last block, which blockLength reads as offsets[k + 1].
    // Sizes {2, 0, 3} give offsets {0, 2, 2, 5}; the empty block shares its offset with the next
    // one.
    offsets.resize(blockSizes.size() + 1);
    std::uint64_t total = 0;
    offsets[0] = 0;
    for (std::size_t k = 0; k < blockSizes.size(); ++k) {
        total += blockSizes[k];
        offsets[k + 1] = total;
    }
    // Values are kept by flat position, not by block: going from {2, 3} to {4, 3} turns the first
    // two values of block 1 into the tail of block 0.
    values.resize(total, 0.0);
    size = total;
    // Taken after the resize, because growth can move the storage.
    data = total == 0 ? nullptr : values.data();
}

void BlockSparseMatrix::setPattern(const std::vector<std::uint64_t>& rows,
                                   const std::vector<std::uint64_t>& cols,
                                   const std::vector<unsigned char>& pattern) {
    // Scanning j upwards yields the ascending, repeat-free lists that the other overload demands.
    // The size of pattern is not checked, so it must hold a byte for every row and column pair.
    std::vector<std::vector<std::uint64_t>> columns(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < cols.size(); ++j) {
            if (pattern[i * cols.size() + j] != 0) {
                columns[i].push_back(j);
            }
        }
    }
    setPattern(rows, cols, columns);
}

void BlockSparseMatrix::setPattern(const std::vector<std::uint64_t>& rows,
                                   const std::vector<std::uint64_t>& cols,
                                   const std::vector<std::vector<std::uint64_t>>& columns) {
    if (columns.size() != rows.size()) {
        throw std::invalid_argument("BlockSparseMatrix::setPattern: one column list per row");
    }
    // The first pass only validates and counts. No member changes until every list has passed, so
    // std::invalid_argument leaves the old structure usable.
    std::size_t blocks = 0;
    std::uint64_t valueCount = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t k = 0; k < columns[i].size(); ++k) {
            const std::uint64_t j = columns[i][k];
            // The comparison with the previous column is >=, so a repeat is refused as well as a
            // step back. The binary search in block() relies on this order.
            if (j >= cols.size() || (k > 0 && columns[i][k - 1] >= j)) {
                throw std::invalid_argument(
                    "BlockSparseMatrix::setPattern: columns must be ascending and in range");
            }
            valueCount += rows[i] * cols[j];
        }
        blocks += columns[i].size();
    }
    rowSizes = rows;
    colSizes = cols;
    // Old values stay at their flat positions, which may belong to other blocks under the new
    // pattern. Call setZero before accumulating into a changed pattern.
    values.resize(valueCount, 0.0);
    blockOffsets.resize(blocks);
    colIndex.resize(blocks);
    rowStart.resize(rows.size() + 1);
    // Here b counts blocks and offset counts doubles. Sizes {2, 3, 1} with lists {0, 2}, {1, 2},
    // {2} give offsets 0, 4, 6, 15, 18 and row starts 0, 2, 4, 5.
    std::size_t b = 0;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rowStart[i] = b;
        for (const std::uint64_t j : columns[i]) {
            blockOffsets[b] = offset;
            colIndex[b] = j;
            offset += rows[i] * cols[j];
            ++b;
        }
    }
    rowStart[rows.size()] = b;
}

// A block missing from the pattern still reports its sizes, so callers must test data. With only
// the upper triangle stored, asking for (1, 0) gives null, not the transpose of (0, 1).
BlockRef BlockSparseMatrix::block(std::uint64_t i, std::uint64_t j) {
    BlockRef ref;
    ref.rows = rowSizes[i];
    ref.cols = colSizes[j];
    const auto first = colIndex.begin() + static_cast<std::ptrdiff_t>(rowStart[i]);
    const auto last = colIndex.begin() + static_cast<std::ptrdiff_t>(rowStart[i + 1]);
    // The search finds the first column not below j, so the equality test is needed to tell a hit
    // from a gap.
    const auto it = std::lower_bound(first, last, j);
    if (it != last && *it == j) {
        const std::uint64_t offset = blockOffsets[static_cast<std::size_t>(it - colIndex.begin())];
        // A stored block without rows or columns takes no values, so as the last block its offset
        // equals values.size(). The second condition admits it; a non-empty block there would run
        // past the end.
        if (offset < values.size() || (ref.rows * ref.cols == 0 && offset <= values.size())) {
            ref.data = values.data() + offset;
        }
    }
    return ref;
}

void BlockSparseMatrix::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

void matrix_add_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols, double diagonalFactor) {
    if (aCols != bCols || mRows != aRows || mCols != bRows) {
        wrongDimensions("matrix_add_ABt");
    }
    const std::size_t k = aCols;
    if (k == 2) {
        // Two-row residuals (image projections) are the common case.
        internal::addABt2(M, mRows, mCols, A, B);
    } else {
        for (std::size_t r = 0; r < mRows; ++r) {
            for (std::size_t c = 0; c < mCols; ++c) {
                double s = 0;
                for (std::size_t q = 0; q < k; ++q) {
                    // Row c of B is column c of B^T, so both factors are read along consecutive
                    // values.
                    s += A[r * k + q] * B[c * k + q];
                }
                M[r * mCols + c] += s;
            }
        }
    }
    if (diagonalFactor != 1.0) {
        // Scale the product's diagonal only: add (factor - 1) times its diagonal once more.
        const std::size_t n = std::min(mRows, mCols);
        // The diagonal is recomputed from A and B because M already holds earlier contributions
        // that must not be scaled. With a product entry of 4 and a factor of 1.5, the first pass
        // added 4 and this adds 2.
        for (std::size_t d = 0; d < n; ++d) {
            double s = 0;
            for (std::size_t q = 0; q < k; ++q) {
                s += A[d * k + q] * B[d * k + q];
            }
            M[d * mCols + d] += (diagonalFactor - 1.0) * s;
        }
    }
}

void matrix_sub_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols) {
    if (aCols != bCols || mRows != aRows || mCols != bRows) {
        wrongDimensions("matrix_sub_ABt");
    }
    const std::size_t k = aCols;
    if (k == 3) {
        // Three-parameter eliminated blocks (points) are the common case.
        internal::subABt3(M, mRows, mCols, A, B);
        return;
    }
    for (std::size_t r = 0; r < mRows; ++r) {
        for (std::size_t c = 0; c < mCols; ++c) {
            double s = 0;
            for (std::size_t q = 0; q < k; ++q) {
                s += A[r * k + q] * B[c * k + q];
            }
            // The sum is completed before it is subtracted; taking the terms off one by one would
            // round differently from what the bit-exact test expects.
            M[r * mCols + c] -= s;
        }
    }
}

void matrix_mul_ABt(double* M, std::size_t mRows, std::size_t mCols, const double* A,
                    std::size_t aRows, std::size_t aCols, const double* B, std::size_t bRows,
                    std::size_t bCols) {
    if (aCols != bCols || bRows != bCols || mRows != aRows || mCols != bRows) {
        wrongDimensions("matrix_mul_ABt");
    }
    const std::size_t k = aCols;
    for (std::size_t r = 0; r < mRows; ++r) {
        for (std::size_t c = 0; c < mCols; ++c) {
            double s = 0;
            for (std::size_t q = 0; q < k; ++q) {
                s += A[r * k + q] * B[c * k + q];
            }
            // M is overwritten while A and B are still being read, so it must not share storage
            // with either.
            M[r * mCols + c] = s;
        }
    }
}

void vector_add_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength) {
    if (aCols != bLength || aRows != yLength) {
        wrongDimensions("vector_add_Ab");
    }
    for (std::size_t r = 0; r < aRows; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < aCols; ++c) {
            s += A[r * aCols + c] * b[c];
        }
        y[r] += s;
    }
}

void vector_sub_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength) {
    if (aCols != bLength || aRows != yLength) {
        wrongDimensions("vector_sub_Ab");
    }
    for (std::size_t r = 0; r < aRows; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < aCols; ++c) {
            s += A[r * aCols + c] * b[c];
        }
        y[r] -= s;
    }
}

void vector_mul_Ab(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                   std::size_t aCols, const double* b, std::size_t bLength) {
    if (aCols != bLength || aRows != yLength) {
        wrongDimensions("vector_mul_Ab");
    }
    for (std::size_t r = 0; r < aRows; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < aCols; ++c) {
            s += A[r * aCols + c] * b[c];
        }
        // y must not be the same storage as b, since later rows still read all of b. With no
        // columns, y becomes zero.
        y[r] = s;
    }
}

void vector_sub_Atb(double* y, std::size_t yLength, const double* A, std::size_t aRows,
                    std::size_t aCols, const double* b, std::size_t bLength) {
    if (aRows != bLength || aCols != yLength) {
        wrongDimensions("vector_sub_Atb");
    }
    // Walks A row by row and spreads each b[r] over y, which avoids striding down columns. The
    // dimension check is therefore swapped: b matches the rows of A and y its columns.
    for (std::size_t r = 0; r < aRows; ++r) {
        for (std::size_t c = 0; c < aCols; ++c) {
            y[c] -= A[r * aCols + c] * b[r];
        }
    }
}

bool matrix_invert(double* A, std::size_t rows, std::size_t cols) {
    if (rows != cols || rows > 4) {
        wrongDimensions("matrix_invert");
    }
    // Results are built here and copied over A at the very end, which is what keeps A intact on
    // failure. Sixteen values fit the largest size, 4 x 4.
    double out[16];
    switch (rows) {
        case 0:
            return true;
        case 1:
            // The reciprocal of a tiny non-zero value can overflow: 1e-310 would give infinity, so
            // it is refused too.
            if (A[0] == 0 || !std::isfinite(1.0 / A[0])) {
                return false;
            }
            out[0] = 1.0 / A[0];
            break;
        case 2: {
            const double det = A[0] * A[3] - A[1] * A[2];
            // Only an exact zero stops here, as for {1, 2, 2, 4} with 4 - 4. A nearly singular
            // block goes on and fails only if its inverse overflows.
            if (det == 0) {
                return false;
            }
            const double s = 1.0 / det;
            out[0] = A[3] * s;
            out[1] = -A[1] * s;
            out[2] = -A[2] * s;
            out[3] = A[0] * s;
            break;
        }
        case 3:
            if (!invert3x3(A, out)) {
                return false;
            }
            break;
        // Only size 4 reaches this, as larger sizes were refused above.
        default:
            if (!invert4x4(A, out)) {
                return false;
            }
            break;
    }
    const std::size_t n = rows * rows;
    // Also catches NaN input, which passes the zero tests because NaN compares unequal to 0.
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(out[k])) {
            return false;
        }
    }
    std::copy(out, out + n, A);
    return true;
}

}  // namespace orb
