#include "texture/atlas/internal/simplicial_factorization.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "foundation/block_pool.h"

namespace orb::internal {

namespace {

thread_local IdleThreads* gIdleThreads = nullptr;

// Below this estimate of a factorisation's work (its squared column counts summed) the threads'
// start and the tree's planning cost more than they save.
constexpr double kWorkSharedAtLeast = 2e7;
// A subtree of less than this share of the work, per thread, is one part.
constexpr double kPartsPerThread = 16;

// Rows [begin, end) of the permuted matrix, computed by one cholmod_rowfac call once the parts
// below them are done: a subtree of the elimination tree, or a chain of it (each row the one
// child of the next).
struct Part {
    int begin = 0;
    int end = 0;
    int parent = -1;    // the part its top row's parent belongs to, -1 at a root
    int children = 0;   // parts below it not yet done
};

// The parts of the factorisation of S (the permuted upper triangle that cholmod_rowfac reads), or
// none when the work is small or the elimination tree is not in postorder.
std::vector<Part> planParts(cholmod_sparse* S, const cholmod_factor* L, int threads,
                            cholmod_common* common) {
    const auto n = static_cast<int>(L->n);
    std::vector<int> parent(static_cast<std::size_t>(n));
    if (n < 2 || !cholmod_etree(S, parent.data(), common)) {
        return {};
    }
    const auto* counts = static_cast<const int*>(L->ColCount);
    std::vector<double> below(static_cast<std::size_t>(n));  // work of each subtree
    std::vector<int> size(static_cast<std::size_t>(n), 1), kids(static_cast<std::size_t>(n), 0);
    double total = 0;
    for (int j = 0; j < n; ++j) {
        const std::size_t u = static_cast<std::size_t>(j);
        below[u] += double(counts[j]) * double(counts[j]);
        const int p = parent[u];
        if (p >= 0 && p <= j) {
            return {};  // not a topological order: left to CHOLMOD
        }
        if (p >= 0) {
            below[static_cast<std::size_t>(p)] += below[u];
            size[static_cast<std::size_t>(p)] += size[u];
            ++kids[static_cast<std::size_t>(p)];
        } else {
            total += below[u];
        }
    }
    // Postorder: the subtree of j is the rows [j - size + 1, j], its children's subtrees tiling
    // all of it but j, in order.
    std::vector<int> covered(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
        const int p = parent[static_cast<std::size_t>(j)];
        if (p >= 0) {
            const int first = p - size[static_cast<std::size_t>(p)] + 1;
            const int own = j - size[static_cast<std::size_t>(j)] + 1;
            if (own != first + covered[static_cast<std::size_t>(p)]) {
                return {};
            }
            covered[static_cast<std::size_t>(p)] += size[static_cast<std::size_t>(j)];
        }
    }
    if (total < kWorkSharedAtLeast) {
        return {};
    }
    const double small = total / (kPartsPerThread * std::max(1, threads));
    std::vector<int> partOf(static_cast<std::size_t>(n), -1);
    std::vector<Part> parts;
    for (int j = n - 1; j >= 0; --j) {
        if (partOf[static_cast<std::size_t>(j)] >= 0) {
            continue;
        }
        const int p = parent[static_cast<std::size_t>(j)];
        Part part;
        part.parent = p >= 0 ? partOf[static_cast<std::size_t>(p)] : -1;
        part.end = j + 1;
        int k = j;
        if (below[static_cast<std::size_t>(j)] < small) {
            k = j - size[static_cast<std::size_t>(j)] + 1;  // the whole subtree
        } else {
            while (kids[static_cast<std::size_t>(k)] == 1 &&
                   below[static_cast<std::size_t>(k - 1)] >= small) {
                --k;  // the single child is row k - 1 in postorder
            }
        }
        part.begin = k;
        const int index = static_cast<int>(parts.size());
        for (int r = k; r <= j; ++r) {
            partOf[static_cast<std::size_t>(r)] = index;
        }
        parts.push_back(part);
    }
    for (const Part& part : parts) {
        if (part.parent >= 0) {
            ++parts[static_cast<std::size_t>(part.parent)].children;
        }
    }
    if (parts.size() < 2) {
        return {};
    }
    return parts;
}

// Room for every column's entries as the analysis counted them, columns in order: no part ever
// has to move a column (which would touch the others' storage).
bool columnsHaveRoom(const cholmod_factor* L) {
    if (!L->is_monotonic || L->is_super || L->xtype == CHOLMOD_PATTERN) {
        return false;
    }
    const auto* p = static_cast<const int*>(L->p);
    const auto* counts = static_cast<const int*>(L->ColCount);
    const auto n = static_cast<std::size_t>(L->n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t end = j + 1 < n ? static_cast<std::size_t>(p[j + 1]) : L->nzmax;
        if (end < static_cast<std::size_t>(p[j]) + static_cast<std::size_t>(counts[j])) {
            return false;
        }
    }
    return true;
}

// The parts handed out as they become ready; every participant a CHOLMOD workspace of its own.
int factorizeParts(cholmod_sparse* S, cholmod_factor* L, std::vector<Part>& parts, int threads,
                   cholmod_common* common) {
    std::mutex mutex;
    std::condition_variable changed;
    // Parts whose children are done, first in first out; room for all, so nothing is allocated
    // while the threads work (a share's work must not throw).
    std::vector<int> ready;
    ready.reserve(parts.size());
    std::size_t taken = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].children == 0) {
            ready.push_back(static_cast<int>(i));
        }
    }
    std::size_t done = 0;
    int status = CHOLMOD_OK;
    const auto work = [&](int) noexcept {
        cholmod_common own;
        cholmod_start(&own);
        own.print = 0;
        own.try_catch = 1;
        own.dbound = common->dbound;
        own.grow0 = common->grow0;
        own.grow1 = common->grow1;
        own.grow2 = common->grow2;
        double beta[2] = {0.0, 0.0};
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return taken < ready.size() || done == parts.size() || status != CHOLMOD_OK;
            });
            if (taken == ready.size() || status != CHOLMOD_OK) {
                break;
            }
            const int index = ready[taken++];
            lock.unlock();
            const Part& part = parts[static_cast<std::size_t>(index)];
            const bool ok = cholmod_rowfac(S, nullptr, beta, static_cast<std::size_t>(part.begin),
                                           static_cast<std::size_t>(part.end), L, &own) != 0 &&
                            own.status == CHOLMOD_OK;
            lock.lock();
            ++done;
            if (!ok) {
                status = own.status != CHOLMOD_OK ? own.status : CHOLMOD_INVALID;
            } else if (part.parent >= 0 &&
                       --parts[static_cast<std::size_t>(part.parent)].children == 0) {
                ready.push_back(part.parent);
            }
            changed.notify_all();
        }
        lock.unlock();
        cholmod_finish(&own);
    };
    if (IdleThreads* idle = idleThreadsHere()) {
        idle->share(threads - 1, work);
    } else {
        runBlocks(static_cast<std::size_t>(threads), threads,
                  [&](std::size_t, int slot) { work(slot); });
    }
    common->status = status;
    return status >= CHOLMOD_OK ? 1 : 0;
}

}  // namespace

IdleThreads* idleThreadsHere() {
    return gIdleThreads;
}

ScopedIdleThreads::ScopedIdleThreads(IdleThreads* threads) : outer_(gIdleThreads) {
    gIdleThreads = threads;
}

ScopedIdleThreads::~ScopedIdleThreads() {
    gIdleThreads = outer_;
}

int factorizeSimplicial(cholmod_sparse* A, cholmod_factor* L, cholmod_common* common) {
    const int threads =
        idleThreadsHere() != nullptr ? idleThreadsHere()->threads() : loopThreads();
    if (A == nullptr || L == nullptr || threads <= 1 || A->stype >= 0 || L->is_super ||
        L->xtype != CHOLMOD_PATTERN || A->xtype != CHOLMOD_REAL || A->nrow != L->n ||
        A->ncol != L->n || !common->final_asis) {
        return cholmod_factorize(A, L, common);
    }
    // As cholmod_factorize prepares a simplicial factorisation: S = A(p, p)', whose upper
    // triangle cholmod_rowfac reads, and the symbolic factor made numeric with exactly the room
    // its columns were counted for.
    common->status = CHOLMOD_OK;
    int* perm = L->ordering == CHOLMOD_NATURAL ? nullptr : static_cast<int*>(L->Perm);
    cholmod_sparse* S = cholmod_ptranspose(A, 2, perm, nullptr, 0, common);
    if (S == nullptr) {
        return 0;
    }
    std::vector<Part> parts = planParts(S, L, threads, common);
    double beta[2] = {0.0, 0.0};
    const std::size_t grow2 = common->grow2;
    L->is_ll = common->final_ll ? 1 : 0;
    if (common->final_pack) {
        common->grow2 = 0;
    }
    int result = 0;
    if (parts.empty()) {
        result = cholmod_rowfac(S, nullptr, beta, 0, L->n, L, common);
        common->grow2 = grow2;
    } else {
        (void)cholmod_rowfac(S, nullptr, beta, 0, 0, L, common);  // no row yet: status says
        common->grow2 = grow2;
        if (common->status != CHOLMOD_OK) {
            result = 0;
        } else if (!columnsHaveRoom(L)) {
            result = cholmod_rowfac(S, nullptr, beta, 0, L->n, L, common);
        } else {
            result = factorizeParts(S, L, parts, threads, common);
        }
    }
    cholmod_free_sparse(&S, common);
    return result;
}

}  // namespace orb::internal
