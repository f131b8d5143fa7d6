#include "alignment/bundle/sparse_cholesky.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "alignment/bundle/internal/cholmod_matrix.h"
#include "foundation/cpu_features.h"

namespace orb {

namespace internal {

void startCholmod(cholmod_common* common) {
    cholmod_start(common);
    if ((cpuFeatures() & kCpuAvx) == 0) {
        common->supernodal = CHOLMOD_SIMPLICIAL;
    }
}

cholmod_sparse* toCholmodSparse(const BlockSparseMatrix& S, cholmod_common* common) {
    const std::size_t blockRows = S.rowSizes.size();
    if (S.colSizes.size() != blockRows || S.rowStart.size() != blockRows + 1 ||
        !std::equal(S.rowSizes.begin(), S.rowSizes.end(), S.colSizes.begin())) {
        return nullptr;
    }
    std::vector<std::uint64_t> start(blockRows + 1, 0);
    for (std::size_t i = 0; i < blockRows; ++i) {
        start[i + 1] = start[i] + S.rowSizes[i];
    }
    const std::uint64_t n = start[blockRows];
    // Exact entry count of the upper triangle, checked against the stored values first.
    std::uint64_t estimate = 0;
    for (std::size_t i = 0; i < blockRows; ++i) {
        for (std::uint64_t k = S.rowStart[i]; k < S.rowStart[i + 1]; ++k) {
            const std::uint64_t j = S.colIndex[k];
            if (j >= blockRows || (k > S.rowStart[i] && S.colIndex[k - 1] >= j)) {
                return nullptr;
            }
            const std::uint64_t size = S.rowSizes[i] * S.colSizes[j];
            if (S.blockOffsets[k] + size > S.values.size()) {
                return nullptr;
            }
            if (j == i) {
                estimate += S.rowSizes[i] * (S.rowSizes[i] + 1) / 2;
            } else if (j > i) {
                estimate += size;
            }
        }
    }
    if (n > static_cast<std::uint64_t>(INT_MAX) || estimate > static_cast<std::uint64_t>(INT_MAX)) {
        return nullptr;
    }
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, estimate, 1, 1, -1, CHOLMOD_REAL, common);
    if (A == nullptr) {
        return nullptr;
    }
    int* p = static_cast<int*>(A->p);
    int* rowIndex = static_cast<int*>(A->i);
    double* x = static_cast<double*>(A->x);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < blockRows; ++i) {
        const std::uint64_t si = S.rowSizes[i];
        for (std::uint64_t e = 0; e < si; ++e) {
            const std::uint64_t c = start[i] + e;
            p[c] = static_cast<int>(count);
            for (std::uint64_t k = S.rowStart[i]; k < S.rowStart[i + 1]; ++k) {
                const std::uint64_t j = S.colIndex[k];
                if (j < i) {
                    continue;
                }
                const std::uint64_t sj = S.colSizes[j];
                const double* blockValues = S.values.data() + S.blockOffsets[k];
                for (std::uint64_t o = 0; o < sj; ++o) {
                    if (start[j] + o < c) {
                        continue;
                    }
                    if (count >= estimate) {
                        // More entries than counted: refuse rather than write past the matrix.
                        cholmod_free_sparse(&A, common);
                        return nullptr;
                    }
                    x[count] = blockValues[e * sj + o];
                    rowIndex[count] = static_cast<int>(start[j] + o);
                    ++count;
                }
            }
        }
    }
    p[n] = static_cast<int>(count);
    if (count != estimate) {
        cholmod_free_sparse(&A, common);
        return nullptr;
    }
    return A;
}

}  // namespace internal

namespace {

// Up to kSerialCholmodOrder unknowns CHOLMOD's own OpenMP regions run on the calling thread
// (SerialOpenMp). Its supernodal factorisation clears and fills every large supernode in OpenMP
// teams of a thread count fixed when it was built, whatever the caller's setting: plain copies, so
// one thread gives the same bits, while starting those teams and their spinning threads cost a
// small, nearly dense reduced system (a few dozen cameras, one large supernode) a hundred times its
// arithmetic on a busy machine. Above this order the dense arithmetic is large enough that a BLAS
// built with OpenMP threads, which the same setting would hold to one thread, may pay for its
// teams. While it lives, OpenMP regions opened on the calling thread run as one thread when
// `serial`; the setting is the calling thread's own, restored on leaving.
class SerialOpenMp {
  public:
    explicit SerialOpenMp(bool serial) : serial_(serial), saved_(omp_get_max_active_levels()) {
        if (serial_) {
            omp_set_max_active_levels(0);
        }
    }
    ~SerialOpenMp() {
        if (serial_) {
            omp_set_max_active_levels(saved_);
        }
    }
    SerialOpenMp(const SerialOpenMp&) = delete;
    SerialOpenMp& operator=(const SerialOpenMp&) = delete;

  private:
    bool serial_;
    int saved_;
};

cholmod_dense* toCholmodDense(const double* values, std::size_t n, cholmod_common* common) {
    cholmod_dense* B = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, common);
    if (B != nullptr && n > 0) {
        std::memcpy(B->x, values, n * sizeof(double));
    }
    return B;
}

// Numeric factorisation of A into L; the try-catch mode turns "not positive definite" into a
// status instead of an error report.
bool factorize(cholmod_sparse* A, cholmod_factor* L, cholmod_common* common) {
    common->try_catch = 1;
    const int ok = cholmod_factorize(A, L, common);
    common->try_catch = 0;
    return ok != 0 && common->status != CHOLMOD_NOT_POSDEF && L->minor == L->n;
}

std::uint64_t scalarSize(const std::vector<std::uint64_t>& sizes) {
    std::uint64_t n = 0;
    for (const std::uint64_t s : sizes) {
        n += s;
    }
    return n;
}

}  // namespace

bool solveCholmod(const BlockSparseMatrix& S, const double* b, double* x) {
    SparseCholesky solver;
    return solver.solve(S, b, x);
}

bool computeCovariance(const BlockSparseMatrix& S, BlockSparseMatrix& K) {
    const std::uint64_t n = scalarSize(S.colSizes);
    const SerialOpenMp serial(n <= kSerialCholmodOrder);
    cholmod_common common;
    internal::startCholmod(&common);
    cholmod_sparse* A = internal::toCholmodSparse(S, &common);
    cholmod_dense* B = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, &common);
    cholmod_factor* L = nullptr;
    bool ok = A != nullptr && B != nullptr && K.colSizes.size() == S.colSizes.size() &&
              K.rowSizes.size() == S.rowSizes.size();
    if (ok) {
        L = cholmod_analyze(A, &common);
        ok = L != nullptr && factorize(A, L, &common);
    }
    if (ok) {
        double* bx = static_cast<double*>(B->x);
        std::fill(bx, bx + n, 0.0);
        std::vector<std::uint64_t> colStart(K.colSizes.size() + 1, 0);
        for (std::size_t c = 0; c < K.colSizes.size(); ++c) {
            colStart[c + 1] = colStart[c] + K.colSizes[c];
        }
        std::uint64_t rowStart = 0;
        for (std::size_t f = 0; f < K.rowSizes.size() && ok; ++f) {
            const std::uint64_t rows = K.rowSizes[f];
            if (K.rowStart[f] != K.rowStart[f + 1]) {
                for (std::uint64_t i = 0; i < rows && ok; ++i) {
                    bx[rowStart + i] = 1.0;
                    cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &common);
                    bx[rowStart + i] = 0.0;
                    if (X == nullptr) {
                        ok = false;
                        break;
                    }
                    const double* xx = static_cast<const double*>(X->x);
                    for (std::uint64_t k = K.rowStart[f]; k < K.rowStart[f + 1]; ++k) {
                        const std::uint64_t c = K.colIndex[k];
                        double* block = K.values.data() + K.blockOffsets[k];
                        for (std::uint64_t q = 0; q < K.colSizes[c]; ++q) {
                            block[i * K.colSizes[c] + q] = xx[colStart[c] + q];
                        }
                    }
                    cholmod_free_dense(&X, &common);
                }
            }
            rowStart += rows;
        }
    }
    if (L != nullptr) {
        cholmod_free_factor(&L, &common);
    }
    if (A != nullptr) {
        cholmod_free_sparse(&A, &common);
    }
    if (B != nullptr) {
        cholmod_free_dense(&B, &common);
    }
    cholmod_finish(&common);
    return ok;
}

struct SparseCholesky::State {
    cholmod_common common;
    cholmod_factor* L = nullptr;
    // Scalar pattern (column pointers and row indices) the analysis in L was made for.
    std::vector<int> columnPointers;
    std::vector<int> rowIndices;

    State() { internal::startCholmod(&common); }
    ~State() {
        if (L != nullptr) {
            cholmod_free_factor(&L, &common);
        }
        cholmod_finish(&common);
    }

    bool samePattern(const cholmod_sparse* A) const {
        const int* p = static_cast<const int*>(A->p);
        const int* i = static_cast<const int*>(A->i);
        return columnPointers.size() == A->ncol + 1 &&
               std::equal(columnPointers.begin(), columnPointers.end(), p) &&
               rowIndices.size() == static_cast<std::size_t>(p[A->ncol]) &&
               std::equal(rowIndices.begin(), rowIndices.end(), i);
    }

    void rememberPattern(const cholmod_sparse* A) {
        const int* p = static_cast<const int*>(A->p);
        const int* i = static_cast<const int*>(A->i);
        columnPointers.assign(p, p + A->ncol + 1);
        rowIndices.assign(i, i + p[A->ncol]);
    }
};

SparseCholesky::SparseCholesky() : state_(std::make_unique<State>()) {}

SparseCholesky::~SparseCholesky() = default;

bool SparseCholesky::solve(const BlockSparseMatrix& S, const double* b, double* x) {
    const std::uint64_t n = scalarSize(S.rowSizes);
    const SerialOpenMp serial(n <= kSerialCholmodOrder);
    cholmod_common* common = &state_->common;
    cholmod_sparse* A = internal::toCholmodSparse(S, common);
    cholmod_dense* B = A != nullptr ? toCholmodDense(b, n, common) : nullptr;
    cholmod_dense* X = nullptr;
    bool ok = A != nullptr && B != nullptr;
    if (ok) {
        if (state_->L == nullptr || !state_->samePattern(A)) {
            if (state_->L != nullptr) {
                cholmod_free_factor(&state_->L, common);
            }
            state_->L = cholmod_analyze(A, common);
            if (state_->L != nullptr) {
                state_->rememberPattern(A);
            }
        }
        ok = state_->L != nullptr && factorize(A, state_->L, common);
        if (!ok && state_->L != nullptr) {
            // A failed numeric factorisation may leave L half-converted: start afresh next time.
            cholmod_free_factor(&state_->L, common);
        }
    }
    if (ok) {
        X = cholmod_solve(CHOLMOD_A, state_->L, B, common);
        ok = X != nullptr;
    }
    if (ok && n > 0) {
        // An empty system (every parameter held) may come with no solution array at all.
        std::memcpy(x, X->x, n * sizeof(double));
    }
    if (X != nullptr) {
        cholmod_free_dense(&X, common);
    }
    if (B != nullptr) {
        cholmod_free_dense(&B, common);
    }
    if (A != nullptr) {
        cholmod_free_sparse(&A, common);
    }
    return ok;
}

}  // namespace orb
