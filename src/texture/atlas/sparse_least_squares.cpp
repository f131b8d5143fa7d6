/*
 * Collects weighted linear equations over variables, some of them locked, and solves them in the
 * least-squares sense through the normal equations At A x = At b. SparseLeastSquares needs prepare
 * first, which numbers the free variables and empties the system, then one addRow per equation,
 * then solve, which writes the results back into the variables. SparseMatrix holds the equations
 * as one entry list per row and also offers products, transposition and a binary stream form.
 * solveCholesky is a separate route that hands a ready symmetric matrix to CHOLMOD.
 */
#include "texture/atlas/sparse_least_squares.h"

#include "foundation/cpu_features.h"
#include "texture/atlas/internal/chart_loops.h"
#include "texture/atlas/internal/pattern_cholesky.h"

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace orb {

// Drops every stored entry even when the size stays the same. Clearing before the resize is what
// guarantees that the new rows start empty.
void SparseMatrix::resize(std::uint64_t rows, std::uint64_t columns) {
    rows_.clear();
    rows_.shrink_to_fit();
    rows_.resize(rows);
    columns_ = columns;
}

void SparseMatrix::clear() {
    resize(0, 0);
}

// Keeps the matrix dimensions, unlike clear, and asks each row to give its memory back.
void SparseMatrix::clearRows() {
    for (SparseRow& row : rows_) {
        row.clear();
        row.shrink_to_fit();
    }
}

// Accumulates into an existing entry, so a column added through here appears once per row. Zero
// values and positions outside the matrix are ignored without a report. The search is linear in
// the row's length, and an entry whose sum cancels to zero stays stored.
void SparseMatrix::add(std::int32_t row, std::int32_t column, double value) {
    if (value == 0.0 || row < 0 || column < 0 || static_cast<std::uint64_t>(row) >= rows() ||
        static_cast<std::uint64_t>(column) >= columns_) {
        return;
    }
    SparseRow& entries = rows_[row];
    for (SparseEntry& e : entries) {
        if (e.column == static_cast<std::uint64_t>(column)) {
            e.value += value;
            return;
        }
    }
    entries.push_back({value, static_cast<std::uint64_t>(column)});
}

// Replaces the row with the entries exactly as given. Only the row index is checked: column order,
// repeated columns and column range remain the caller's concern.
bool SparseMatrix::setRow(std::uint64_t row, const SparseEntry* entries, std::size_t count) {
    if (row >= rows()) {
        return false;
    }
    rows_[row].assign(entries, entries + count);
    return true;
}

// Counts stored entries, so explicit zeros and repeated columns are included.
std::uint64_t SparseMatrix::nonZeros() const {
    std::uint64_t count = 0;
    for (const SparseRow& row : rows_) {
        count += row.size();
    }
    return count;
}

void SparseMatrix::sortRows() {
    for (SparseRow& row : rows_) {
        std::sort(row.begin(), row.end(),
                  [](const SparseEntry& a, const SparseEntry& b) { return a.column < b.column; });
    }
}

// x needs one value per column, which is not checked. y is overwritten before x is read, so the
// two must be different vectors.
void SparseMatrix::multiply(const std::vector<double>& x, std::vector<double>& y) const {
    y.assign(rows(), 0.0);
    for (std::uint64_t i = 0; i < rows(); ++i) {
        double sum = 0.0;
        for (const SparseEntry& e : rows_[i]) {
            sum += e.value * x[e.column];
        }
        y[i] = sum;
    }
}

// Reads only entries on or above the diagonal and mirrors those above it, so whatever is stored
// below has no effect. With rows (2, 1) and (-, 3) and x = (1, 2), row 0 gives y0 = 2 + 2 = 4 and
// adds 1 to y1, then row 1 adds 6, so y = (4, 7).
void SparseMatrix::multiplySymmetric(const std::vector<double>& x, std::vector<double>& y) const {
    y.assign(rows(), 0.0);
    for (std::uint64_t i = 0; i < rows(); ++i) {
        for (const SparseEntry& e : rows_[i]) {
            if (e.column < i) {
                continue;
            }
            y[i] += e.value * x[e.column];
            // The diagonal has no mirror image, and adding it here too would count it twice.
            if (e.column > i) {
                y[e.column] += e.value * x[i];
            }
        }
    }
}

namespace {

// Row counts, columns and offsets are narrowed to 32-bit integers for the stream form and for the
// solvers, so sizes are compared with this limit before the casts.
constexpr std::uint64_t kInt32Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Copies the value's bytes as they lie in memory, so the stream follows the byte order of the
// machine that wrote it.
template <class T>
void writeValue(std::ostream& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

template <class T>
bool readValue(std::istream& in, T& value) {
    char bytes[sizeof(T)];
    if (!in.read(bytes, sizeof(T))) {
        return false;
    }
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

}  // namespace

// The layout is row count, column count, then for each row its entry count followed by column and
// value pairs. An oversized row is noticed only when it is reached, so a false result can leave a
// partial matrix in the stream.
bool SparseMatrix::write(std::ostream& out) const {
    if (rows() > kInt32Max || columns_ > kInt32Max) {
        return false;
    }
    writeValue(out, static_cast<std::int32_t>(rows()));
    writeValue(out, static_cast<std::int32_t>(columns_));
    for (const SparseRow& row : rows_) {
        if (row.size() > kInt32Max) {
            return false;
        }
        writeValue(out, static_cast<std::int32_t>(row.size()));
        for (const SparseEntry& e : row) {
            writeValue(out, static_cast<std::int32_t>(e.column));
            writeValue(out, e.value);
        }
    }
    return static_cast<bool>(out.flush());
}

bool SparseMatrix::read(std::istream& in) {
    std::int32_t rowCount = 0;
    std::int32_t columnCount = 0;
    if (!readValue(in, rowCount) || !readValue(in, columnCount) || rowCount < 0 ||
        columnCount < 0) {
        return false;
    }
    // Rows and entries grow as they are read: a count the stream cannot back runs out of data
    // before it can claim memory.
    std::vector<SparseRow> rows;
    for (std::int32_t r = 0; r < rowCount; ++r) {
        std::int32_t count = 0;
        if (!readValue(in, count)) {
            return false;
        }
        SparseRow row;
        for (std::int32_t k = 0; k < count; ++k) {
            std::int32_t column = 0;
            double value = 0.0;
            // The column bound is enforced here because the products and transpose index with
            // stored columns unchecked.
            if (!readValue(in, column) || !readValue(in, value) || column < 0 ||
                column >= columnCount) {
                return false;
            }
            row.push_back({value, static_cast<std::uint64_t>(column)});
        }
        rows.push_back(std::move(row));
    }
    // The members change only once everything has been read, so a failed read leaves the previous
    // matrix intact.
    rows_ = std::move(rows);
    columns_ = static_cast<std::uint64_t>(columnCount);
    return true;
}

// Counts the entries of each column first so that every new row is reserved once at its final
// size. The columns of M's entries must lie below M.columns().
void transpose(const SparseMatrix& M, SparseMatrix& Mt) {
    std::vector<std::size_t> counts(M.columns(), 0);
    for (std::uint64_t r = 0; r < M.rows(); ++r) {
        for (const SparseEntry& e : M.row(r)) {
            ++counts[e.column];
        }
    }
    std::vector<SparseRow> rows(M.columns());
    for (std::uint64_t c = 0; c < M.columns(); ++c) {
        rows[c].reserve(counts[c]);
    }
    // Visiting M's rows in ascending order leaves each row of Mt sorted by column, even where M's
    // own rows are not sorted.
    for (std::uint64_t r = 0; r < M.rows(); ++r) {
        for (const SparseEntry& e : M.row(r)) {
            rows[e.column].push_back({e.value, r});
        }
    }
    Mt.resize(M.columns(), M.rows());
    for (std::uint64_t c = 0; c < M.columns(); ++c) {
        (void)Mt.setRow(c, rows[c].data(), rows[c].size());  // c lies within Mt
    }
}

// Computes P = M Mt row by row: each entry of row j of M scales the matching row of Mt into a
// dense accumulator. With M rows (1, 2) and (0, 3), row 0 of P is (1 + 4, 2 * 3) = (5, 6). P is
// emptied first, so it must be neither M nor Mt. Its rows come out in the order the columns were
// first met, not sorted.
void multiplyByTranspose(const SparseMatrix& M, const SparseMatrix& Mt, SparseMatrix& P) {
    const std::uint64_t n = M.rows();
    P.resize(n, n);
    std::vector<double> accumulator(n, 0.0);
    std::vector<std::uint64_t> marker(n, 0);
    std::vector<std::uint64_t> touched;
    SparseRow row;
    for (std::uint64_t j = 0; j < n; ++j) {
        touched.clear();
        for (const SparseEntry& a : M.row(j)) {
            for (const SparseEntry& b : Mt.row(a.column)) {
                // Storing j + 1 marks a column as seen for this row only, so the markers need no
                // reset between rows, and 0 can stand for never seen.
                if (marker[b.column] != j + 1) {
                    marker[b.column] = j + 1;
                    touched.push_back(b.column);
                }
                accumulator[b.column] += a.value * b.value;
            }
        }
        row.clear();
        for (std::uint64_t c : touched) {
            row.push_back({accumulator[c], c});
            // Clearing just the touched sums keeps the cost per row tied to its entries rather
            // than to n.
            accumulator[c] = 0.0;
        }
        (void)P.setRow(j, row.data(), row.size());  // j lies within P
    }
}

namespace {

// CHOLMOD's compressed columns: row i of N becomes column i, its entries sorted by row index with
// repeated columns summed, because the matrix is handed over declared sorted. Entries in the
// ignored triangle are passed too, as CHOLMOD skips them itself.
struct CompressedColumns {
    std::vector<int> pointers;
    std::vector<int> indices;
    std::vector<double> values;
};

bool compressColumns(const SparseMatrix& N, CompressedColumns& out) {
    const std::uint64_t n = N.rows();
    out.pointers.assign(1, 0);
    out.pointers.reserve(n + 1);
    SparseRow sorted;
    for (std::uint64_t i = 0; i < n; ++i) {
        sorted = N.row(i);
        std::sort(sorted.begin(), sorted.end(),
                  [](const SparseEntry& a, const SparseEntry& b) { return a.column < b.column; });
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            if (sorted[k].column >= n) {
                return false;
            }
            // Sorting has put equal columns next to each other, and the last stored value belongs
            // to the previous one, so it takes the sum. Columns 2, 0, 2 with values 1, 4, 3 become
            // indices 0, 2 with values 4, 4.
            if (k > 0 && sorted[k].column == sorted[k - 1].column) {
                out.values.back() += sorted[k].value;
                continue;
            }
            out.indices.push_back(static_cast<int>(sorted[k].column));
            out.values.push_back(sorted[k].value);
        }
        // Tested before the cast below, so each offset stored in pointers fits an int.
        if (out.indices.size() > kInt32Max) {
            return false;
        }
        out.pointers.push_back(static_cast<int>(out.indices.size()));
    }
    return true;
}

// Factorises and solves; the caller owns the workspace and frees A and B.
bool factorizeAndSolve(cholmod_sparse* A, cholmod_dense* B, std::vector<double>& x,
                       cholmod_common* common) {
    cholmod_factor* L = cholmod_analyze(A, common);
    if (L == nullptr) {
        return false;
    }
    // In try-catch mode a matrix that is not positive definite shows only in the status.
    common->try_catch = 1;
    const int factorized = cholmod_factorize(A, L, common);
    // cholmod_factorize can return true for a matrix that is not positive definite. The status and
    // `minor`, which equals n only when no column failed, catch that case before the solve.
    bool ok = factorized != 0 && common->status != CHOLMOD_NOT_POSDEF && L->minor == L->n;
    if (ok) {
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, common);
        ok = X != nullptr;
        if (ok) {
            const auto* solution = static_cast<const double*>(X->x);
            // The solution belongs to CHOLMOD and is freed below, so it is copied out first. x is
            // left alone on the failing paths.
            x.assign(solution, solution + A->nrow);
        }
        cholmod_free_dense(&X, common);
    }
    cholmod_free_factor(&L, common);
    return ok;
}

// Solves with N given as CHOLMOD's compressed columns.
bool solveCompressed(std::uint64_t n, const CompressedColumns& columns, std::vector<double>& x,
                     const std::vector<double>& b, bool allowSupernodal) {
    cholmod_common common;
    cholmod_start(&common);
    common.print = 0;  // failures are reported by the result, never printed
    // The supernodal method needs both the caller's permission and the AVX flag. Otherwise the
    // simplicial one is forced.
    if (!allowSupernodal || (cpuFeatures() & kCpuAvx) == 0) {
        common.supernodal = CHOLMOD_SIMPLICIAL;
    }
    bool ok = false;
    // The flags declare the columns sorted and packed, and -1 makes CHOLMOD read the lower
    // triangle. Since row i of N was stored as column i, that is the upper triangle of N.
    cholmod_sparse* A =
        cholmod_allocate_sparse(n, n, columns.values.size(), 1, 1, -1, CHOLMOD_REAL, &common);
    cholmod_dense* B = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, &common);
    if (A != nullptr && B != nullptr) {
        std::copy(columns.pointers.begin(), columns.pointers.end(), static_cast<int*>(A->p));
        std::copy(columns.indices.begin(), columns.indices.end(), static_cast<int*>(A->i));
        std::copy(columns.values.begin(), columns.values.end(), static_cast<double*>(A->x));
        std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
        ok = factorizeAndSolve(A, B, x, &common);
    }
    // These calls accept null pointers, so a failed allocation takes the same path. They still use
    // the workspace, so cholmod_finish has to come last.
    cholmod_free_sparse(&A, &common);
    cholmod_free_dense(&B, &common);
    cholmod_finish(&common);
    return ok;
}

// The normal equations At A x = At b of a matrix whose rows are sorted, solved without forming At
// or At A as row vectors: A is listed by column once, and the lower triangle of At A goes straight
// into compressed columns. Every entry is summed in the order a product of At with A sums it. The
// factorisation eliminates the unknowns in `order` (empty: CHOLMOD's own ordering).
bool solveNormalEquations(const SparseMatrix& A, const std::vector<double>& b,
                          std::vector<double>& x, const std::vector<std::int32_t>& order) {
    const std::uint64_t n = A.columns();
    if (b.size() != A.rows() || x.size() != n || n > kInt32Max) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    // A by column: the rows and values of column c in [start[c], start[c + 1]), rows ascending.
    std::vector<std::size_t> start(n + 1, 0);
    // Counts go one place to the right so that the running sum below turns them into starting
    // offsets. Columns with 2, 0 and 3 entries give 0, 2, 0, 3 and then 0, 2, 2, 5, where the
    // empty column has the range [2, 2).
    for (std::uint64_t r = 0; r < A.rows(); ++r) {
        for (const SparseEntry& e : A.row(r)) {
            if (e.column >= n) {
                return false;
            }
            ++start[e.column + 1];
        }
    }
    for (std::uint64_t c = 0; c < n; ++c) {
        start[c + 1] += start[c];
    }
    std::vector<std::uint64_t> byColumnRow(start[n]);
    std::vector<double> byColumnValue(start[n]);
    {
        // Separate write positions advance per column, leaving start intact for the products
        // below.
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::uint64_t r = 0; r < A.rows(); ++r) {
            for (const SparseEntry& e : A.row(r)) {
                const std::size_t slot = next[e.column]++;
                byColumnRow[slot] = r;
                byColumnValue[slot] = e.value;
            }
        }
    }
    // The columns in blocks, each block's entries kept apart and joined in column order: every
    // entry is summed the same way whichever thread works out its block.
    constexpr std::uint64_t kColumnsPerBlock = 2048;
    // Rounds up so that a partly filled last block counts: 5000 columns give 7047 / 2048 = 3
    // blocks.
    const std::uint64_t blocks = (n + kColumnsPerBlock - 1) / kColumnsPerBlock;
    std::vector<double> rhs(n, 0.0);
    std::vector<std::vector<std::int32_t>> blockIndices(blocks), blockCounts(blocks);
    std::vector<std::vector<double>> blockValues(blocks);
    // Each range writes only its own block's vectors and its own elements of rhs, so no locking is
    // needed. For A with rows (1, 2) and (0, 3) and b = (5, 6), column 0 yields 1, 2 with rhs 5.
    // Column 1 skips the entry above the diagonal and yields 4 + 9 = 13 with rhs 10 + 18 = 28.
    internal::chartLoop(n, kColumnsPerBlock, [&](std::size_t begin, std::size_t end) {
        // By column of At A, all zero (and unmarked) between columns.
        thread_local std::vector<double> accumulator;
        thread_local std::vector<char> marked;
        thread_local std::vector<std::uint64_t> touched;
        // The buffers outlive the call on their thread and only grow, so they can be longer than
        // n. Their zero state must therefore hold between calls as well as between columns.
        if (accumulator.size() < n) {
            accumulator.resize(n, 0.0);
            marked.resize(n, 0);
        }
        // Relies on each range lying within one block. Two ranges sharing a block would append to
        // the same vectors.
        const std::size_t block = begin / kColumnsPerBlock;
        std::vector<std::int32_t>& out = blockIndices[block];
        std::vector<double>& outValues = blockValues[block];
        try {
            for (std::uint64_t j = begin; j < end; ++j) {
                touched.clear();
                double sum = 0.0;
                for (std::size_t t = start[j]; t < start[j + 1]; ++t) {
                    const double a = byColumnValue[t];
                    sum += a * b[byColumnRow[t]];
                    for (const SparseEntry& e : A.row(byColumnRow[t])) {
                        if (e.column < j) {
                            continue;  // the upper triangle, which the solve does not read
                        }
                        // The mark is kept apart from the sum because a sum may pass through zero.
                        // Testing the value instead could list a column twice.
                        if (marked[e.column] == 0) {
                            marked[e.column] = 1;
                            touched.push_back(e.column);
                        }
                        accumulator[e.column] += a * e.value;
                    }
                }
                rhs[j] = sum;
                // Row indices must ascend within a column. The diagonal comes first whenever the
                // column has entries, since each row visited contains column j itself.
                std::sort(touched.begin(), touched.end());
                for (const std::uint64_t c : touched) {
                    out.push_back(static_cast<std::int32_t>(c));
                    outValues.push_back(accumulator[c]);
                    accumulator[c] = 0.0;
                    marked[c] = 0;
                }
                blockCounts[block].push_back(static_cast<std::int32_t>(touched.size()));
            }
        } catch (...) {
            // A failed allocation left sums and marks behind.
            std::fill(accumulator.begin(), accumulator.end(), 0.0);
            std::fill(marked.begin(), marked.end(), 0);
            // Passed on after the cleanup, so the caller learns of the failure while this thread's
            // buffers are fit for the next use.
            throw;
        }
    });
    std::uint64_t total = 0;
    for (const std::vector<std::int32_t>& part : blockIndices) {
        total += part.size();
    }
    // Offsets are 32-bit, so the total is checked before any of them is summed up.
    if (total > kInt32Max) {
        return false;
    }
    std::vector<std::int32_t> pointers, indices;
    std::vector<double> values;
    pointers.reserve(n + 1);
    pointers.push_back(0);
    indices.reserve(total);
    values.reserve(total);
    for (std::uint64_t block = 0; block < blocks; ++block) {
        indices.insert(indices.end(), blockIndices[block].begin(), blockIndices[block].end());
        values.insert(values.end(), blockValues[block].begin(), blockValues[block].end());
        // Turns the entry counts into running offsets across block boundaries. Counts 2 and 1 give
        // pointers 0, 2, 3.
        for (const std::int32_t count : blockCounts[block]) {
            pointers.push_back(pointers.back() + count);
        }
    }
    internal::PatternCholesky solver(internal::PatternCholesky::Solves::once);
    return solver.analyze(pointers, indices, order) && solver.solve(values, rhs, x);
}

}  // namespace

// Solves N x = b for a symmetric positive definite N, of which only the upper triangle counts. x
// must already have n elements. It keeps its contents when the result is false, and an empty
// system succeeds at once.
bool solveCholesky(const SparseMatrix& N, std::vector<double>& x, const std::vector<double>& b,
                   bool allowSupernodal) {
    const std::uint64_t n = N.rows();
    if (n != N.columns() || b.size() != n || x.size() != n || n > kInt32Max) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    CompressedColumns columns;
    if (!compressColumns(N, columns)) {
        return false;
    }
    return solveCompressed(n, columns, x, b, allowSupernodal);
}

SparseLeastSquares::SparseLeastSquares(std::uint64_t rows, std::uint64_t variables)
    : declaredRows_(rows), variables_(variables) {}

// Starts a new system: earlier equations and any refusal are forgotten. Locks have to be set
// before this call, because it fixes which variables are unknowns. With the second of three
// variables locked, the free indices are 0, -1, 1.
void SparseLeastSquares::prepare() {
    std::int64_t next = 0;
    for (LeastSquaresVariable& v : variables_) {
        v.freeIndex = v.locked ? -1 : next++;
    }
    x_.assign(static_cast<std::size_t>(next), 0.0);
    for (const LeastSquaresVariable& v : variables_) {
        if (v.freeIndex >= 0) {
            // Seeding with the current values gives solve something meaningful to write back when
            // it is refused before solving.
            x_[v.freeIndex] = v.value;
        }
    }
    b_.assign(declaredRows_, 0.0);
    A_.resize(declaredRows_, x_.size());
    equations_ = 0;
    refused_ = false;
}

// Entries name variables, while the stored row names free indices. Constant terms move to the
// right side: 2p + 3q = 10 with q locked at 2 is stored as 2p = 4, and 4 is returned. A row whose
// variables are all locked still takes up one equation.
double SparseLeastSquares::addRow(const SparseEntry* entries, std::size_t count, double rhs) {
    scratch_.clear();
    bool valid = true;
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].column >= variables_.size()) {
            valid = false;
            continue;
        }
        const LeastSquaresVariable& v = variables_[entries[k].column];
        // A variable without a free index has no column in the matrix, so it counts as a constant
        // even if it was unlocked after prepare.
        if (v.locked || v.freeIndex < 0) {
            rhs -= entries[k].value * v.value;
        } else {
            scratch_.push_back({entries[k].value, static_cast<std::uint64_t>(v.freeIndex)});
        }
    }
    // An equation that cannot be placed would silently change the problem: remember it so that
    // solve reports failure instead.
    if (!valid || equations_ >= A_.rows() ||
        !A_.setRow(equations_, scratch_.data(), scratch_.size())) {
        refused_ = true;
        return rhs;
    }
    b_[equations_] = rhs;
    ++equations_;
    return rhs;
}

// Takes one rank per variable, locked ones included, with lower ranks eliminated first. The ranks
// stay in force across later calls to prepare.
void SparseLeastSquares::setEliminationRanks(std::vector<std::uint32_t> ranks) {
    ranks_ = std::move(ranks);
}

std::vector<std::int32_t> SparseLeastSquares::eliminationOrder() const {
    std::vector<std::int32_t> order;
    // Without a rank for every variable the order stays empty, which leaves the ordering to the
    // solver.
    if (ranks_.size() != variables_.size()) {
        return order;
    }
    std::vector<std::uint64_t> free;
    free.reserve(x_.size());
    for (std::uint64_t i = 0; i < variables_.size(); ++i) {
        if (variables_[i].freeIndex >= 0) {
            free.push_back(i);
        }
    }
    // A stable sort keeps equal ranks in variable order, so the result is repeatable. With ranks
    // 5, 1, 3 and the second variable locked, the free variables 0 and 2 sort to 2, 0, giving the
    // free indices 1, 0.
    std::stable_sort(free.begin(), free.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return ranks_[a] < ranks_[b]; });
    order.reserve(free.size());
    for (const std::uint64_t i : free) {
        order.push_back(static_cast<std::int32_t>(variables_[i].freeIndex));
    }
    return order;
}

bool SparseLeastSquares::solve() {
    bool ok = !refused_;
    if (ok) {
        A_.sortRows();
        ok = solveNormalEquations(A_, b_, x_, eliminationOrder());
    }
    // Runs on failure too. After a refused row x_ still holds the values taken in prepare, so the
    // free variables return to those, and callers must check the result to tell the cases apart.
    for (LeastSquaresVariable& v : variables_) {
        if (v.freeIndex >= 0 && static_cast<std::size_t>(v.freeIndex) < x_.size()) {
            v.value = x_[v.freeIndex];
        }
    }
    return ok;
}

}  // namespace orb
