#include "texture/atlas/internal/simplicial_factorization.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace orb::internal {
namespace simplicial_factorization_test {

// The lower triangle (stype -1, compressed columns) of a random symmetric matrix on an n x n grid
// of unknowns coupled to their neighbours within two cells, as a flattening's Newton system
// couples a vertex to its rings: its factor fills like theirs. Diagonally dominant when
// `diagonal` is large; the diagonal of unknown `zero` is 0 when given.
cholmod_sparse* gridMatrix(int n, std::uint32_t seed, double diagonal, int zero,
                           cholmod_common* c) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<int> start{0}, rows;
    std::vector<double> values;
    const int count = n * n;
    for (int j = 0; j < count; ++j) {
        const int x = j % n, y = j / n;
        for (int r = j; r < count; ++r) {
            const int rx = r % n, ry = r / n;
            if (ry > y + 2) {
                break;
            }
            if (std::abs(rx - x) > 2) {
                continue;
            }
            rows.push_back(r);
            values.push_back(r == j ? (j == zero ? 0.0 : diagonal + value(random)) : value(random));
        }
        start.push_back(static_cast<int>(rows.size()));
    }
    cholmod_sparse* A = cholmod_allocate_sparse(static_cast<std::size_t>(count),
                                                static_cast<std::size_t>(count), rows.size(), 1,
                                                1, -1, CHOLMOD_REAL, c);
    std::memcpy(A->p, start.data(), start.size() * sizeof(int));
    std::memcpy(A->i, rows.data(), rows.size() * sizeof(int));
    std::memcpy(A->x, values.data(), values.size() * sizeof(double));
    return A;
}

// Idle threads of the atlas's kind: `helpers` threads of their own join every share.
class TestIdleThreads final : public IdleThreads {
  public:
    explicit TestIdleThreads(int helpers) : helpers_(helpers) {}
    void share(int extra, const std::function<void(int)>& work) override {
        std::vector<std::thread> joined;
        for (int k = 1; k <= std::min(extra, helpers_); ++k) {
            joined.emplace_back([&work, k] { work(k); });
        }
        work(0);
        for (std::thread& t : joined) {
            t.join();
        }
        ++shares;
    }
    int threads() const override { return helpers_ + 1; }
    int shares = 0;

  private:
    int helpers_;
};

struct Factored {
    int result = 0;
    int status = 0;
    std::size_t minor = 0;
    std::vector<int> p, i, nz;
    std::vector<double> x, solution;
};

// The factor of A by `factorize` and the solution for a right-hand side of ones.
template <class Factorize>
Factored factorWith(cholmod_sparse* A, cholmod_factor* symbolic, cholmod_common* c,
                    Factorize factorize) {
    Factored out;
    cholmod_factor* L = cholmod_copy_factor(symbolic, c);
    out.result = factorize(A, L);
    out.status = c->status;
    out.minor = L->minor;
    const std::size_t n = L->n;
    const int entries = static_cast<const int*>(L->p)[n];
    out.p.assign(static_cast<const int*>(L->p), static_cast<const int*>(L->p) + n + 1);
    out.nz.assign(static_cast<const int*>(L->nz), static_cast<const int*>(L->nz) + n);
    out.i.assign(static_cast<const int*>(L->i), static_cast<const int*>(L->i) + entries);
    out.x.assign(static_cast<const double*>(L->x), static_cast<const double*>(L->x) + entries);
    if (out.status == CHOLMOD_OK && L->minor == n) {
        cholmod_dense* B = cholmod_ones(n, 1, CHOLMOD_REAL, c);
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, c);
        out.solution.assign(static_cast<const double*>(X->x),
                            static_cast<const double*>(X->x) + n);
        cholmod_free_dense(&X, c);
        cholmod_free_dense(&B, c);
    }
    cholmod_free_factor(&L, c);
    return out;
}

void expectSame(const Factored& a, const Factored& b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.minor, b.minor);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.nz, b.nz);
    EXPECT_EQ(a.i, b.i);
    ASSERT_EQ(a.x.size(), b.x.size());
    EXPECT_EQ(std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(double)), 0);
    ASSERT_EQ(a.solution.size(), b.solution.size());
    EXPECT_EQ(std::memcmp(a.solution.data(), b.solution.data(), a.solution.size() * sizeof(double)),
              0);
}

class SimplicialFactorization : public ::testing::Test {
  protected:
    void SetUp() override {
        cholmod_start(&c_);
        c_.print = 0;
        c_.supernodal = CHOLMOD_SIMPLICIAL;
    }
    void TearDown() override { cholmod_finish(&c_); }
    cholmod_common c_{};
};

TEST_F(SimplicialFactorization, SharedOutGivesCholmodsFactorToTheBit) {
    // Grids of 70^2 and 90^2 unknowns (work enough to be shared out), on the worker pool with 1,
    // 2, 4 and 7 threads and with idle threads joining: the factor, its minor and a solution are
    // those of cholmod_factorize.
    for (const int n : {70, 90}) {
        SCOPED_TRACE(n);
        cholmod_sparse* A = gridMatrix(n, 17u + std::uint32_t(n), 30.0, -1, &c_);
        cholmod_factor* symbolic = cholmod_analyze(A, &c_);
        ASSERT_NE(symbolic, nullptr);
        c_.try_catch = 1;
        const Factored reference =
            factorWith(A, symbolic, &c_, [&](cholmod_sparse* a, cholmod_factor* l) {
                return cholmod_factorize(a, l, &c_);
            });
        ASSERT_EQ(reference.status, CHOLMOD_OK);
        ASSERT_EQ(reference.solution.size(), std::size_t(n * n));
        const int before = omp_get_max_threads();
        for (const int threads : {1, 2, 4, 7}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            expectSame(factorWith(A, symbolic, &c_,
                                  [&](cholmod_sparse* a, cholmod_factor* l) {
                                      return factorizeSimplicial(a, l, &c_);
                                  }),
                       reference);
        }
        omp_set_num_threads(before);
        TestIdleThreads idle(3);
        {
            const ScopedIdleThreads scope(&idle);
            EXPECT_EQ(idleThreadsHere(), &idle);
            expectSame(factorWith(A, symbolic, &c_,
                                  [&](cholmod_sparse* a, cholmod_factor* l) {
                                      return factorizeSimplicial(a, l, &c_);
                                  }),
                       reference);
        }
        EXPECT_EQ(idleThreadsHere(), nullptr);
        EXPECT_EQ(idle.shares, 1);  // the tree was shared out, not left to CHOLMOD
        cholmod_free_factor(&symbolic, &c_);
        cholmod_free_sparse(&A, &c_);
    }
}

TEST_F(SimplicialFactorization, AZeroPivotFailsAsCholmodFails) {
    // The diagonal of an unknown deep in the tree is 0: both ways the factorisation reports the
    // matrix not positive definite, and a minor below the size.
    const int n = 80;
    cholmod_sparse* A = gridMatrix(n, 5u, 30.0, 0, &c_);
    cholmod_factor* symbolic = cholmod_analyze(A, &c_);
    ASSERT_NE(symbolic, nullptr);
    c_.try_catch = 1;
    const Factored reference =
        factorWith(A, symbolic, &c_, [&](cholmod_sparse* a, cholmod_factor* l) {
            return cholmod_factorize(a, l, &c_);
        });
    TestIdleThreads idle(3);
    const ScopedIdleThreads scope(&idle);
    const Factored shared =
        factorWith(A, symbolic, &c_, [&](cholmod_sparse* a, cholmod_factor* l) {
            return factorizeSimplicial(a, l, &c_);
        });
    EXPECT_EQ(shared.status, reference.status);
    EXPECT_EQ(reference.status, CHOLMOD_NOT_POSDEF);
    EXPECT_LT(reference.minor, std::size_t(n * n));
    EXPECT_LT(shared.minor, std::size_t(n * n));
    EXPECT_EQ(idle.shares, 1);
    cholmod_free_factor(&symbolic, &c_);
    cholmod_free_sparse(&A, &c_);
}

}  // namespace simplicial_factorization_test
}  // namespace orb::internal
