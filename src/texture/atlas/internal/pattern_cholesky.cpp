#include "texture/atlas/internal/pattern_cholesky.h"

#include "foundation/cpu_features.h"

#include <omp.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <numeric>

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

// Supernodes are merged where CHOLMOD's relaxed amalgamation allows up to these column counts
// (its defaults are 4, 16 and 48): fewer, larger dense blocks, whose BLAS calls and OpenMP regions
// cost less than the few explicit zeros they add (about a tenth off the factorisation of a large
// chart's Newton system with ATLAS).
constexpr std::size_t kRelaxedColumns[3] = {8, 32, 64};

struct PatternCholesky::State {
    cholmod_common common{};
    // The matrix CHOLMOD factorises (see inOrder).
    cholmod_sparse* matrix = nullptr;
    cholmod_factor* symbolic = nullptr;
    // The supernodal factor, refactorised in place at every solve.
    cholmod_factor* numeric = nullptr;
    // Simplicial LDLt, analysed the first time a supernodal LLt fails.
    cholmod_factor* fallback = nullptr;
    std::size_t n = 0;
    // Repeated solves: the matrix in elimination order, its upper triangle, which CHOLMOD
    // factorises as it is, without permuting and transposing it each time. One solve: the lower
    // triangle as given, CHOLMOD permuting it.
    bool inOrder = true;
    std::vector<int> perm;          // unknown eliminated k-th (the identity for one solve)
    std::vector<std::size_t> slot;  // each pattern entry's place in `matrix`

    State() {
        cholmod_start(&common);
        common.print = 0;  // failures are reported by the result, never printed
        // In try-catch mode a matrix that is not positive definite shows only in the status.
        common.try_catch = 1;
        std::copy(std::begin(kRelaxedColumns), std::end(kRelaxedColumns), common.nrelax);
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
    // The symbolic factor of `matrix` in the order of `symbolic` (already postordered),
    // supernodal or simplicial as `choice`.
    cholmod_factor* analyzeInOrder(int choice) {
        common.supernodal = choice;
        common.nmethods = 1;
        common.postorder = 0;
        if (inOrder) {
            common.method[0].ordering = CHOLMOD_NATURAL;
            return cholmod_analyze(matrix, &common);
        }
        common.method[0].ordering = CHOLMOD_GIVEN;
        return cholmod_analyze_p(matrix, static_cast<int*>(symbolic->Perm), nullptr, 0, &common);
    }
    // One solve: the lower triangle as given becomes the matrix, analysed in CHOLMOD's order or
    // in `order` (then postordered), CHOLMOD permuting it at the factorisation.
    bool analyzeAsGiven(const std::vector<std::int32_t>& start,
                        const std::vector<std::int32_t>& rows,
                        const std::vector<std::int32_t>& order, int choice) {
        const std::size_t size = start.size() - 1, entries = rows.size();
        matrix = cholmod_allocate_sparse(size, size, std::max<std::size_t>(entries, 1), 1, 1, -1,
                                         CHOLMOD_REAL, &common);
        if (matrix == nullptr) {
            return false;
        }
        std::copy(start.begin(), start.end(), static_cast<int*>(matrix->p));
        std::copy(rows.begin(), rows.end(), static_cast<int*>(matrix->i));
        std::fill_n(static_cast<double*>(matrix->x), entries, 0.0);
        common.supernodal = choice;
        common.postorder = 1;
        if (order.empty()) {
            common.nmethods = 0;  // CHOLMOD's default choice of ordering
            symbolic = cholmod_analyze(matrix, &common);
        } else {
            common.nmethods = 1;
            common.method[0].ordering = CHOLMOD_GIVEN;
            std::vector<int> given(order.begin(), order.end());
            symbolic = cholmod_analyze_p(matrix, given.data(), nullptr, 0, &common);
        }
        if (symbolic == nullptr) {
            cholmod_free_sparse(&matrix, &common);
            return false;
        }
        perm.resize(size);
        std::iota(perm.begin(), perm.end(), 0);
        slot.resize(entries);
        std::iota(slot.begin(), slot.end(), std::size_t(0));
        n = size;
        return true;
    }
    // Factorises `factor` (a copy of a symbolic factor, or the supernodal factor again) and
    // solves for the right-hand side B (in the order of elimination); false when CHOLMOD fails or
    // finds the matrix not positive definite.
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
        x.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            x[std::size_t(perm[k])] = solution[k];
        }
        cholmod_free_dense(&X, &common);
        return true;
    }
    // A fresh factorisation from a copy of `analysed`, freed afterwards.
    bool solveFresh(const cholmod_factor* analysed, cholmod_dense* B, std::vector<double>& x) {
        cholmod_factor* L = cholmod_copy_factor(const_cast<cholmod_factor*>(analysed), &common);
        const bool ok = L != nullptr && factorizeAndSolve(L, B, x);
        cholmod_free_factor(&L, &common);
        return ok;
    }
};

namespace {

// The fill-reducing order of the lower triangle `lower` (CHOLMOD's own, or `order`), postordered
// as CHOLMOD's analysis leaves it; empty on a failure.
std::vector<int> eliminationOrder(cholmod_sparse* lower, const std::vector<std::int32_t>& order,
                                  cholmod_common& common) {
    common.supernodal = CHOLMOD_SIMPLICIAL;  // only the order is wanted here
    common.postorder = 1;
    cholmod_factor* analysed = nullptr;
    if (order.empty()) {
        common.nmethods = 0;  // CHOLMOD's default choice of ordering
        analysed = cholmod_analyze(lower, &common);
    } else {
        common.nmethods = 1;
        common.method[0].ordering = CHOLMOD_GIVEN;
        std::vector<int> given(order.begin(), order.end());
        analysed = cholmod_analyze_p(lower, given.data(), nullptr, 0, &common);
    }
    std::vector<int> perm;
    if (analysed != nullptr) {
        const auto* p = static_cast<const int*>(analysed->Perm);
        perm.assign(p, p + analysed->n);
    }
    cholmod_free_factor(&analysed, &common);
    return perm;
}

}  // namespace

PatternCholesky::PatternCholesky(Solves solves) : state_(std::make_unique<State>()) {
    state_->inOrder = solves == Solves::repeated;
}

PatternCholesky::~PatternCholesky() = default;

bool PatternCholesky::analyze(const std::vector<std::int32_t>& start,
                              const std::vector<std::int32_t>& rows,
                              const std::vector<std::int32_t>& order) {
    State& s = *state_;
    s.clear();
    if (!lowerPatternValid(start, rows)) {
        return false;
    }
    const std::size_t n = start.size() - 1, entries = rows.size();
    if (!order.empty() && !isPermutation(order, n)) {
        return false;
    }
    const int choice = (cpuFeatures() & kCpuAvx) != 0 ? CHOLMOD_AUTO : CHOLMOD_SIMPLICIAL;
    if (!s.inOrder) {
        return s.analyzeAsGiven(start, rows, order, choice);
    }
    cholmod_sparse* lower = cholmod_allocate_sparse(n, n, std::max<std::size_t>(entries, 1), 1, 1,
                                                    -1, CHOLMOD_PATTERN, &s.common);
    if (lower == nullptr) {
        return false;
    }
    std::copy(start.begin(), start.end(), static_cast<int*>(lower->p));
    std::copy(rows.begin(), rows.end(), static_cast<int*>(lower->i));
    s.perm = eliminationOrder(lower, order, s.common);
    cholmod_free_sparse(&lower, &s.common);
    if (s.perm.size() != n) {
        return false;
    }
    // Entry (r, j) of the lower triangle is entry (min, max) of the upper triangle of the matrix
    // in elimination order; placed by column, rows ascending (counted by row first, then stably
    // by column).
    std::vector<int> place(n);
    for (std::size_t k = 0; k < n; ++k) {
        place[std::size_t(s.perm[k])] = int(k);
    }
    std::vector<int> upperRow(entries), upperColumn(entries);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::int32_t e = start[j]; e < start[j + 1]; ++e) {
            const int a = place[std::size_t(rows[std::size_t(e)])], b = place[j];
            upperRow[std::size_t(e)] = std::min(a, b);
            upperColumn[std::size_t(e)] = std::max(a, b);
        }
    }
    const auto countingSort = [&](const std::vector<int>& key, const std::vector<std::size_t>& in) {
        std::vector<std::size_t> first(n + 1, 0), out(in.size());
        for (const std::size_t e : in) {
            ++first[std::size_t(key[e]) + 1];
        }
        for (std::size_t k = 0; k < n; ++k) {
            first[k + 1] += first[k];
        }
        for (const std::size_t e : in) {
            out[first[std::size_t(key[e])]++] = e;
        }
        return out;
    };
    std::vector<std::size_t> byRow(entries);
    std::iota(byRow.begin(), byRow.end(), std::size_t(0));
    const std::vector<std::size_t> sorted =
        countingSort(upperColumn, countingSort(upperRow, byRow));
    s.matrix = cholmod_allocate_sparse(n, n, std::max<std::size_t>(entries, 1), 1, 1, 1,
                                       CHOLMOD_REAL, &s.common);
    if (s.matrix == nullptr) {
        return false;
    }
    auto* p = static_cast<int*>(s.matrix->p);
    auto* i = static_cast<int*>(s.matrix->i);
    std::fill_n(p, n + 1, 0);
    s.slot.resize(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t e = sorted[k];
        i[k] = upperRow[e];
        ++p[upperColumn[e] + 1];
        s.slot[e] = k;
    }
    for (std::size_t k = 0; k < n; ++k) {
        p[k + 1] += p[k];
    }
    std::fill_n(static_cast<double*>(s.matrix->x), entries, 0.0);
    s.symbolic = s.analyzeInOrder(choice);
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
    if (s.symbolic == nullptr || b.size() != s.n || values.size() != s.slot.size()) {
        return false;
    }
    auto* stored = static_cast<double*>(s.matrix->x);
    for (std::size_t e = 0; e < values.size(); ++e) {
        stored[s.slot[e]] = values[e];
    }
    cholmod_dense* B = cholmod_allocate_dense(s.n, 1, s.n, CHOLMOD_REAL, &s.common);
    if (B == nullptr) {
        return false;
    }
    auto* rhs = static_cast<double*>(B->x);
    for (std::size_t k = 0; k < s.n; ++k) {
        rhs[k] = b[std::size_t(s.perm[k])];
    }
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
            // LDLt in the same order solves what LLt cannot: a matrix that rounding left barely
            // indefinite.
            if (s.fallback == nullptr) {
                s.fallback = s.analyzeInOrder(CHOLMOD_SIMPLICIAL);
            }
            ok = s.fallback != nullptr && s.solveFresh(s.fallback, B, x);
        }
    }
    cholmod_free_dense(&B, &s.common);
    return ok;
}

}  // namespace orb::internal
