#include "texture/atlas/internal/pattern_cholesky.h"

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cstddef>

namespace orb::internal {

struct PatternCholesky::State {
    cholmod_common common{};
    cholmod_sparse* matrix = nullptr;
    cholmod_factor* symbolic = nullptr;
    std::size_t n = 0;

    State() {
        cholmod_start(&common);
        common.print = 0;  // failures are reported by the result, never printed
        common.supernodal = CHOLMOD_SIMPLICIAL;
    }
    ~State() {
        cholmod_free_factor(&symbolic, &common);
        cholmod_free_sparse(&matrix, &common);
        cholmod_finish(&common);
    }
};

PatternCholesky::PatternCholesky() : state_(std::make_unique<State>()) {}

PatternCholesky::~PatternCholesky() = default;

namespace {

// Columns ascending and within the matrix, rows of each column ascending and at or below the
// diagonal.
bool lowerPatternValid(const std::vector<std::int32_t>& start,
                       const std::vector<std::int32_t>& rows) {
    if (start.empty() || start.front() != 0 || std::size_t(start.back()) != rows.size()) {
        return false;
    }
    const auto n = std::int64_t(start.size() - 1);
    for (std::int64_t j = 0; j < n; ++j) {
        if (start[std::size_t(j) + 1] < start[std::size_t(j)]) {
            return false;
        }
        for (std::int32_t k = start[std::size_t(j)]; k < start[std::size_t(j) + 1]; ++k) {
            const std::int32_t r = rows[std::size_t(k)];
            if (r < j || r >= n || (k > start[std::size_t(j)] && r <= rows[std::size_t(k) - 1])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool PatternCholesky::analyze(const std::vector<std::int32_t>& start,
                              const std::vector<std::int32_t>& rows) {
    State& s = *state_;
    cholmod_free_factor(&s.symbolic, &s.common);
    cholmod_free_sparse(&s.matrix, &s.common);
    s.n = 0;
    if (!lowerPatternValid(start, rows)) {
        return false;
    }
    const std::size_t n = start.size() - 1;
    s.matrix = cholmod_allocate_sparse(n, n, std::max<std::size_t>(rows.size(), 1), 1, 1, -1,
                                       CHOLMOD_REAL, &s.common);
    if (s.matrix == nullptr) {
        return false;
    }
    std::copy(start.begin(), start.end(), static_cast<int*>(s.matrix->p));
    std::copy(rows.begin(), rows.end(), static_cast<int*>(s.matrix->i));
    std::fill_n(static_cast<double*>(s.matrix->x), rows.size(), 0.0);
    s.symbolic = cholmod_analyze(s.matrix, &s.common);
    if (s.symbolic == nullptr) {
        cholmod_free_sparse(&s.matrix, &s.common);
        return false;
    }
    // In try-catch mode a matrix that is not positive definite shows only in the status.
    s.common.try_catch = 1;
    s.n = n;
    return true;
}

bool PatternCholesky::solve(const std::vector<double>& values, const std::vector<double>& b,
                            std::vector<double>& x) {
    State& s = *state_;
    if (s.symbolic == nullptr || b.size() != s.n ||
        values.size() != std::size_t(static_cast<const int*>(s.matrix->p)[s.n])) {
        return false;
    }
    std::copy(values.begin(), values.end(), static_cast<double*>(s.matrix->x));
    cholmod_dense* B = cholmod_allocate_dense(s.n, 1, s.n, CHOLMOD_REAL, &s.common);
    // Each solve factorises a copy of the symbolic factor, as a fresh analysis would leave it.
    cholmod_factor* L = cholmod_copy_factor(s.symbolic, &s.common);
    bool ok = B != nullptr && L != nullptr;
    if (ok) {
        std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
        const int factorized = cholmod_factorize(s.matrix, L, &s.common);
        ok = factorized != 0 && s.common.status != CHOLMOD_NOT_POSDEF && L->minor == L->n;
    }
    if (ok) {
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &s.common);
        ok = X != nullptr;
        if (ok) {
            const auto* solution = static_cast<const double*>(X->x);
            x.assign(solution, solution + s.n);
        }
        cholmod_free_dense(&X, &s.common);
    }
    cholmod_free_factor(&L, &s.common);
    cholmod_free_dense(&B, &s.common);
    return ok;
}

}  // namespace orb::internal
