#include "texture/atlas/internal/pattern_cholesky.h"

#include "foundation/cpu_features.h"

#include <omp.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cstddef>

namespace orb::internal {
namespace {

// CHOLMOD's supernodal factorisation clears and fills large supernodes in OpenMP regions of a
// thread count fixed when it was built. While an instance lives on a thread, those regions run
// on that thread alone (max-active-levels is the calling thread's own setting): a chart solved on
// the worker pool must not start a spinning team of its own. Plain copies, so the bits are those
// of any team.
class SerialOpenMp {
  public:
    SerialOpenMp() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
    ~SerialOpenMp() { omp_set_max_active_levels(saved_); }
    SerialOpenMp(const SerialOpenMp&) = delete;
    SerialOpenMp& operator=(const SerialOpenMp&) = delete;

  private:
    int saved_;
};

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

// Every unknown of [0, n) exactly once.
bool isPermutation(const std::vector<std::int32_t>& order, std::size_t n) {
    if (order.size() != n) {
        return false;
    }
    std::vector<char> seen(n, 0);
    for (const std::int32_t k : order) {
        if (k < 0 || std::size_t(k) >= n || seen[std::size_t(k)] != 0) {
            return false;
        }
        seen[std::size_t(k)] = 1;
    }
    return true;
}

}  // namespace

struct PatternCholesky::State {
    cholmod_common common{};
    cholmod_sparse* matrix = nullptr;
    cholmod_factor* symbolic = nullptr;
    // The supernodal factor, refactorised in place at every solve.
    cholmod_factor* numeric = nullptr;
    // Simplicial LDLt in the same order, analysed the first time a supernodal LLt fails.
    cholmod_factor* fallback = nullptr;
    std::size_t n = 0;

    State() {
        cholmod_start(&common);
        common.print = 0;  // failures are reported by the result, never printed
        // In try-catch mode a matrix that is not positive definite shows only in the status.
        common.try_catch = 1;
    }
    ~State() {
        clear();
        cholmod_finish(&common);
    }
    void clear() {
        cholmod_free_factor(&fallback, &common);
        cholmod_free_factor(&numeric, &common);
        cholmod_free_factor(&symbolic, &common);
        cholmod_free_sparse(&matrix, &common);
        n = 0;
    }
    // Factorises `factor` (a copy of a symbolic factor, or the supernodal factor again) and
    // solves; false when CHOLMOD fails or finds the matrix not positive definite.
    bool factorizeAndSolve(cholmod_factor* factor, cholmod_dense* B, std::vector<double>& x) {
        const SerialOpenMp serial;
        const int factorized = cholmod_factorize(matrix, factor, &common);
        if (factorized == 0 || common.status == CHOLMOD_NOT_POSDEF || factor->minor != factor->n) {
            return false;
        }
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, factor, B, &common);
        if (X == nullptr) {
            return false;
        }
        const auto* solution = static_cast<const double*>(X->x);
        x.assign(solution, solution + n);
        cholmod_free_dense(&X, &common);
        return true;
    }
    // A fresh simplicial factorisation from a copy of `analysed`, freed afterwards.
    bool solveFresh(const cholmod_factor* analysed, cholmod_dense* B, std::vector<double>& x) {
        cholmod_factor* L = cholmod_copy_factor(const_cast<cholmod_factor*>(analysed), &common);
        const bool ok = L != nullptr && factorizeAndSolve(L, B, x);
        cholmod_free_factor(&L, &common);
        return ok;
    }
};

PatternCholesky::PatternCholesky() : state_(std::make_unique<State>()) {}

PatternCholesky::~PatternCholesky() = default;

bool PatternCholesky::analyze(const std::vector<std::int32_t>& start,
                              const std::vector<std::int32_t>& rows,
                              const std::vector<std::int32_t>& order) {
    State& s = *state_;
    s.clear();
    if (!lowerPatternValid(start, rows)) {
        return false;
    }
    const std::size_t n = start.size() - 1;
    if (!order.empty() && !isPermutation(order, n)) {
        return false;
    }
    s.matrix = cholmod_allocate_sparse(n, n, std::max<std::size_t>(rows.size(), 1), 1, 1, -1,
                                       CHOLMOD_REAL, &s.common);
    if (s.matrix == nullptr) {
        return false;
    }
    std::copy(start.begin(), start.end(), static_cast<int*>(s.matrix->p));
    std::copy(rows.begin(), rows.end(), static_cast<int*>(s.matrix->i));
    std::fill_n(static_cast<double*>(s.matrix->x), rows.size(), 0.0);
    s.common.supernodal = (cpuFeatures() & kCpuAvx) != 0 ? CHOLMOD_AUTO : CHOLMOD_SIMPLICIAL;
    if (order.empty()) {
        s.common.nmethods = 0;  // CHOLMOD's default choice of ordering
        s.symbolic = cholmod_analyze(s.matrix, &s.common);
    } else {
        s.common.nmethods = 1;
        s.common.method[0].ordering = CHOLMOD_GIVEN;
        std::vector<int> perm(order.begin(), order.end());
        s.symbolic = cholmod_analyze_p(s.matrix, perm.data(), nullptr, 0, &s.common);
    }
    if (s.symbolic == nullptr) {
        cholmod_free_sparse(&s.matrix, &s.common);
        return false;
    }
    s.n = n;
    return true;
}

bool PatternCholesky::supernodal() const {
    return state_->symbolic != nullptr && state_->symbolic->is_super != 0;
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
    if (B == nullptr) {
        return false;
    }
    std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
    bool ok = false;
    if (s.symbolic->is_super == 0) {
        // Each solve factorises a copy of the symbolic factor, as a fresh analysis would leave it.
        ok = s.solveFresh(s.symbolic, B, x);
    } else {
        if (s.numeric == nullptr) {
            s.numeric = cholmod_copy_factor(s.symbolic, &s.common);
        }
        ok = s.numeric != nullptr && s.factorizeAndSolve(s.numeric, B, x);
        if (!ok && s.numeric != nullptr && s.common.status == CHOLMOD_NOT_POSDEF) {
            // LDLt in the same (already postordered) order solves what LLt cannot: a matrix
            // that rounding left barely indefinite.
            if (s.fallback == nullptr) {
                s.common.supernodal = CHOLMOD_SIMPLICIAL;
                s.common.nmethods = 1;
                s.common.method[0].ordering = CHOLMOD_GIVEN;
                s.common.postorder = 0;
                s.fallback = cholmod_analyze_p(s.matrix, static_cast<int*>(s.symbolic->Perm),
                                               nullptr, 0, &s.common);
                s.common.postorder = 1;
            }
            ok = s.fallback != nullptr && s.solveFresh(s.fallback, B, x);
        }
    }
    cholmod_free_dense(&B, &s.common);
    return ok;
}

}  // namespace orb::internal
